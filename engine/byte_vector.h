#pragma once

// Sixteen bytes at a time in GCC's generic vectors, which GCC and clang lower
// to NEON on arm64, to SSE2 on x86-64 and to plain words where the CPU has no
// vector unit. The scanner's inner loops are written once on this interface;
// only Bits, Any and FirstSet, which turn flags into bits, have a form of each
// instruction set's own.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes.h"

#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define BREVLAN_BITS_NEON 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#define BREVLAN_BITS_SSE2 1
#endif

namespace brevlan::vec {

typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef std::uint64_t Words16 __attribute__((vector_size(16)));

inline Bytes16 Load(const char* bytes) {
    Bytes16 v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

inline void Store(char* bytes, Bytes16 v) {
    std::memcpy(bytes, &v, sizeof v);
}

inline Bytes16 Splat(char c) {
    return Bytes16{} + static_cast<unsigned char>(c);
}

// 0xFF in every byte when `set`, 0 in every byte otherwise.
inline Bytes16 Flags(bool set) {
    return set ? ~Bytes16{} : Bytes16{};
}

// 0xFF in every byte of `v` that equals `c`, 0 in the others.
inline Bytes16 Equal(Bytes16 v, char c) {
    return std::bit_cast<Bytes16>(v == Splat(c));
}

// The 16 bytes from `before`'s last on: that byte, then `v`'s first 15. On a
// CPU that keeps a word's first byte lowest, the bytes move up by one within
// each word, and a word's top byte into the next word.
inline Bytes16 OneLater(Bytes16 before, Bytes16 v) {
    if constexpr (std::endian::native == std::endian::little) {
        const Words16 words = std::bit_cast<Words16>(v);
        const Words16 below = __builtin_shufflevector(std::bit_cast<Words16>(before), words, 1, 2);
        return std::bit_cast<Bytes16>(words << 8 | below >> 56);
    } else {
        return __builtin_shufflevector(before, v, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
                                       27, 28, 29, 30);
    }
}

// The 16 bytes from `v`'s second on, then `after`'s first.
inline Bytes16 OneEarlier(Bytes16 v, Bytes16 after) {
    if constexpr (std::endian::native == std::endian::little) {
        const Words16 words = std::bit_cast<Words16>(v);
        const Words16 above = __builtin_shufflevector(words, std::bit_cast<Words16>(after), 1, 2);
        return std::bit_cast<Bytes16>(words >> 8 | above << 56);
    } else {
        return __builtin_shufflevector(v, after, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                       16);
    }
}

// Whether any byte of `flags` (each 0 or 0xFF) is set.
inline bool Any(Bytes16 flags) {
#ifdef BREVLAN_BITS_SSE2
    return _mm_movemask_epi8(std::bit_cast<__m128i>(flags)) != 0;
#elif defined(BREVLAN_BITS_NEON)
    return vmaxvq_u8(std::bit_cast<uint8x16_t>(flags)) != 0;
#else
    const Words16 words = std::bit_cast<Words16>(flags);
    return (words[0] | words[1]) != 0;
#endif
}

// The sum of the bytes of `v`.
inline std::uint64_t SumBytes(Bytes16 v) {
    const auto sum = [](std::uint64_t word) {
        constexpr std::uint64_t kEvenBytes = 0x00FF00FF00FF00FF;
        word = (word & kEvenBytes) + (word >> 8 & kEvenBytes);
        word += word >> 16;
        word += word >> 32;
        return word & 0xFFFF;
    };
    const Words16 words = std::bit_cast<Words16>(v);
    return sum(words[0]) + sum(words[1]);
}

// The place of the first byte of `flags` (each 0 or 0xFF) that is set;
// `flags` has one. SSE2 takes a bit of each byte in one instruction, NEON
// four bits of each in one narrowing shift.
inline std::size_t FirstSet(Bytes16 flags) {
#ifdef BREVLAN_BITS_SSE2
    return static_cast<std::size_t>(
        std::countr_zero(static_cast<unsigned>(_mm_movemask_epi8(std::bit_cast<__m128i>(flags)))));
#elif defined(BREVLAN_BITS_NEON) && defined(__AARCH64EL__)
    const uint8x8_t nibbles = vshrn_n_u16(std::bit_cast<uint16x8_t>(flags), 4);
    return static_cast<std::size_t>(
               std::countr_zero(vget_lane_u64(vreinterpret_u64_u8(nibbles), 0))) /
           4;
#else
    const Words16 words = std::bit_cast<Words16>(flags);
    const std::uint64_t low = LowestFirst(words[0]);
    return low != 0 ? static_cast<std::size_t>(std::countr_zero(low)) / 8
                    : 8 + static_cast<std::size_t>(std::countr_zero(LowestFirst(words[1]))) / 8;
#endif
}

// Each byte the sum of two neighbours: the pairs of `a`, then those of `b`.
inline Bytes16 AddPairs(Bytes16 a, Bytes16 b) {
#ifdef BREVLAN_BITS_NEON
    return std::bit_cast<Bytes16>(
        vpaddq_u8(std::bit_cast<uint8x16_t>(a), std::bit_cast<uint8x16_t>(b)));
#else
    return __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28,
                                   30) +
           __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
#endif
}

// 64 bytes of flags (each 0 or 0xFF), the first in `f0`, as 64 bits: byte i
// of the 64 to bit i. SSE2 takes the top bits of 16 bytes in one instruction.
// Elsewhere each byte keeps the bit of its place among eight, and three
// rounds of pairwise sums (one instruction each in NEON) gather the eight of
// each group into a byte.
inline std::uint64_t Bits(Bytes16 f0, Bytes16 f1, Bytes16 f2, Bytes16 f3) {
#ifdef BREVLAN_BITS_SSE2
    // pmovmskb leaves the upper bits clear: no mask to 16 bits is needed.
    const auto bits = [](Bytes16 f) {
        return std::uint64_t{
            static_cast<std::uint32_t>(_mm_movemask_epi8(std::bit_cast<__m128i>(f)))};
    };
    return bits(f0) | bits(f1) << 16 | bits(f2) << 32 | bits(f3) << 48;
#else
    const Bytes16 place = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    const Bytes16 quarters =
        AddPairs(AddPairs(f0 & place, f1 & place), AddPairs(f2 & place, f3 & place));
    const Bytes16 bytes = AddPairs(quarters, quarters);
    return LowestFirst(std::bit_cast<Words16>(bytes)[0]);
#endif
}

}  // namespace brevlan::vec
