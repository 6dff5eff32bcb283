#pragma once

#include <cstdint>
#include <vector>

namespace brevlan {

// The ways the scanner can look at bytes.
enum class ScanPath : std::uint8_t {
    kVector,  // 16 bytes at a time in generic vectors, on every CPU
    kAvx2,    // 32 bytes at a time, on x86-64 CPUs that have AVX2
};

// The fastest path that this CPU and this build can run. A build with
// BREVLAN_PORTABLE_SCAN has the vector path alone, the one that arm64 runs.
ScanPath BestScanPath();
// Every path that this CPU and this build can run, the vector one first.
std::vector<ScanPath> UsableScanPaths();

}  // namespace brevlan

#if !defined(BREVLAN_PORTABLE_SCAN) && defined(__x86_64__)
#define BREVLAN_AVX2_SCAN 1

namespace brevlan {

// Whether this CPU runs AVX2 code.
bool CpuHasAvx2();

}  // namespace brevlan
#endif

#if defined(__x86_64__)
namespace brevlan {

// Whether this CPU counts the bits of a word in one instruction (POPCNT).
bool CpuHasPopcnt();

}  // namespace brevlan
#endif
