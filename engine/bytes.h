#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace brevlan {

// A word as it lies in memory turned to one with its first byte lowest, or
// back, on any byte order.
inline std::uint64_t LowestFirst(std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) {
        return __builtin_bswap64(word);
    }
    return word;
}

inline std::uint32_t LowestFirst32(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) {
        return __builtin_bswap32(word);
    }
    return word;
}

// Eight bytes from `bytes` on as a word with the first byte lowest.
inline std::uint64_t LoadLittle(const char* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, sizeof word);
    return LowestFirst(word);
}

// The first `size` bytes at `bytes`, at most 8 of them, as a word with the
// first byte lowest and zeros above the last. Reads those bytes only, in at
// most two loads: they may end where readable memory does.
inline std::uint64_t LoadUpTo8(const char* bytes, std::size_t size) {
    if (size >= 8) {
        return LoadLittle(bytes);
    }
    if (size >= 4) {
        // Two loads that overlap unless there are 8 bytes.
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&last, bytes + size - 4, 4);
        return std::uint64_t{LowestFirst32(first)} | std::uint64_t{LowestFirst32(last)}
                                                         << (8 * (size - 4));
    }
    if (size == 0) {
        return 0;
    }
    const auto byte = [bytes](std::size_t i) {
        return std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
    };
    return byte(0) | byte(size / 2) | byte(size - 1);
}

}  // namespace brevlan
