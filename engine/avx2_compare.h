#pragma once

// The compare of the scanner's AVX2 path: where 32 bytes hold one value.

#include "scan_path.h"

#ifdef BREVLAN_AVX2_SCAN
#include <immintrin.h>

#include <cstdint>

namespace brevlan {

// Bit i set where byte i of `v` equals the byte of `c`.
__attribute__((target("avx2"))) inline std::uint64_t Avx2Equal(__m256i v, __m256i c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

}  // namespace brevlan
#endif
