/*
 * Tests CPU features at run time; the AVX2 answer decides which scan paths are chosen or listed.
 */
#include "scan_path.h"

namespace brevlan {

#ifdef BREVLAN_AVX2_SCAN
bool CpuHasAvx2() {
    // Asked on the first call only; later calls reuse the stored answer.
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}
#endif

#if defined(__x86_64__)
bool CpuHasPopcnt() {
    static const bool has = __builtin_cpu_supports("popcnt") != 0;
    return has;
}
#endif

ScanPath BestScanPath() {
#ifdef BREVLAN_AVX2_SCAN
    if (CpuHasAvx2()) {
        return ScanPath::kAvx2;
    }
#endif
    return ScanPath::kVector;
}

std::vector<ScanPath> UsableScanPaths() {
    // This path needs no CPU check, so the list is never empty.
    std::vector<ScanPath> paths{ScanPath::kVector};
#ifdef BREVLAN_AVX2_SCAN
    if (CpuHasAvx2()) {
        paths.push_back(ScanPath::kAvx2);
    }
#endif
    return paths;
}

}  // namespace brevlan
