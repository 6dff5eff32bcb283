#include "block_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "byte_vector.h"
#include "bytes.h"

#if !defined(BREVLAN_PORTABLE_SCAN) && (defined(__x86_64__) || defined(_M_X64))
#define BREVLAN_X86_SCAN 1
#include <immintrin.h>
#endif

namespace brevlan {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;
constexpr std::size_t kChunk = 64;

// The marks of a chunk from its CRs, LFs, Ctrl-Zs, '<'s and the bytes that
// are a C, or an E, in either case; `cr_before` carries a CR in the last byte
// of the chunk before, and becomes whether this chunk ends with one.
inline std::uint64_t MarkOpens(std::uint64_t opens, std::uint64_t next) {
    return opens & (next >> 1 | std::uint64_t{1} << 63);
}

inline ChunkMarks MakeMarks(std::uint64_t crs, std::uint64_t lfs, std::uint64_t stops,
                            std::uint64_t opens, std::uint64_t cs, std::uint64_t es,
                            bool& cr_before) {
    const std::uint64_t pairs = lfs & (crs << 1 | (cr_before ? 1U : 0U));
    cr_before = (crs >> 63) != 0;
    return {crs | lfs | stops, pairs, stops, MarkOpens(opens, es), MarkOpens(opens, cs)};
}

// --- The generic path: 16 bytes at a time in generic vectors ---

void MarkPortable(const char* text, std::size_t count, ChunkMarks* marks, bool cr_before) {
    using vec::Bytes16;
    const Bytes16 case_bit = vec::Splat(0x20);
    for (std::size_t c = 0; c < count; ++c, text += kChunk) {
        const Bytes16 v[4] = {vec::Load(text), vec::Load(text + 16), vec::Load(text + 32),
                              vec::Load(text + 48)};
        const Bytes16 next[4] = {vec::OneEarlier(v[0], v[1]), vec::OneEarlier(v[1], v[2]),
                                 vec::OneEarlier(v[2], v[3]), vec::OneEarlier(v[3], Bytes16{})};
        Bytes16 crs[4];
        Bytes16 lfs[4];
        Bytes16 stops[4];
        Bytes16 end_opens[4];
        Bytes16 call_opens[4];
        for (std::size_t k = 0; k < 4; ++k) {
            crs[k] = vec::Equal(v[k], kCr);
            lfs[k] = vec::Equal(v[k], kLf);
            stops[k] = vec::Equal(v[k], kCtrlZ);
            const Bytes16 opens = vec::Equal(v[k], '<');
            const Bytes16 lower_next = next[k] | case_bit;
            end_opens[k] = opens & vec::Equal(lower_next, 'e');
            call_opens[k] = opens & vec::Equal(lower_next, 'c');
        }
        const std::uint64_t cr_bits = vec::Bits(crs[0], crs[1], crs[2], crs[3]);
        const std::uint64_t lf_bits = vec::Bits(lfs[0], lfs[1], lfs[2], lfs[3]);
        ChunkMarks& m = marks[c];
        m.stops = vec::Any(stops[0] | stops[1] | stops[2] | stops[3])
                      ? vec::Bits(stops[0], stops[1], stops[2], stops[3])
                      : 0;
        m.breaks = cr_bits | lf_bits | m.stops;
        m.pairs = lf_bits & (cr_bits << 1 | (cr_before ? 1U : 0U));
        m.end_opens = vec::Bits(end_opens[0], end_opens[1], end_opens[2], end_opens[3]);
        m.call_opens = vec::Bits(call_opens[0], call_opens[1], call_opens[2], call_opens[3]);
        // A '<' in the chunk's last byte has its next byte in the next chunk.
        if (text[kChunk - 1] == '<') {
            m.end_opens |= std::uint64_t{1} << 63;
            m.call_opens |= std::uint64_t{1} << 63;
        }
        cr_before = text[kChunk - 1] == kCr;
    }
}

// Adds one chunk's CR and LF bits to the count: an LF right after a CR (the
// CR's bit shifted up by one, or the last chunk's last byte) makes a pair.
inline void CountMasks(std::uint64_t crs, std::uint64_t lfs, LineEndCount& count) {
    const std::uint64_t after_cr = crs << 1 | (count.previous_cr ? 1U : 0U);
    count.cr += std::popcount(crs);
    count.lf += std::popcount(lfs);
    count.cr_lf += std::popcount(after_cr & lfs);
    count.previous_cr = (crs >> 63) != 0;
}

void CountPortable(const char* text, std::size_t chunks, LineEndCount& count) {
    using vec::Bytes16;
    for (std::size_t c = 0; c < chunks; ++c, text += kChunk) {
        const Bytes16 v[4] = {vec::Load(text), vec::Load(text + 16), vec::Load(text + 32),
                              vec::Load(text + 48)};
        CountMasks(vec::Bits(vec::Equal(v[0], kCr), vec::Equal(v[1], kCr), vec::Equal(v[2], kCr),
                             vec::Equal(v[3], kCr)),
                   vec::Bits(vec::Equal(v[0], kLf), vec::Equal(v[1], kLf), vec::Equal(v[2], kLf),
                             vec::Equal(v[3], kLf)),
                   count);
    }
}

// CopyAsOneLine a byte at a time; `cr_before` tells whether the byte before
// `text` was a CR, whose LF is then dropped.
std::size_t CopyBytes(const char* text, std::size_t size, char* out, bool cr_before) {
    char* const start = out;
    for (const char* const end = text + size; text != end; ++text) {
        const char c = *text;
        if (c == kLf && cr_before) {
            cr_before = false;
            continue;
        }
        cr_before = c == kCr;
        *out++ = c == kCr || c == kLf ? ' ' : c;
    }
    return static_cast<std::size_t>(out - start);
}

// CopyAsOneLine 16 bytes at a time. Each 16 are stored with their CRs and
// LFs made spaces; where the LF of a CR LF pair lies among them, only the
// bytes before it are kept and the next 16 start after it.
std::size_t CopyPortable(const char* text, std::size_t size, char* out) {
    using vec::Bytes16;
    const char* const first = text;
    char* const start = out;
    const Bytes16 space = vec::Splat(' ');
    Bytes16 cr_last{};  // its last byte: the byte before `text` is a CR
    while (size >= 16) {
        const Bytes16 v = vec::Load(text);
        const Bytes16 crs = vec::Equal(v, kCr);
        const Bytes16 lfs = vec::Equal(v, kLf);
        const Bytes16 breaks = crs | lfs;
        vec::Store(out, (v & ~breaks) | (space & breaks));
        const Bytes16 pairs = lfs & vec::OneLater(cr_last, crs);
        if (!vec::Any(pairs)) {
            text += 16;
            out += 16;
            size -= 16;
            cr_last = crs;
            continue;
        }
        const std::size_t lf_at = vec::FirstSet(pairs);
        text += lf_at + 1;
        out += lf_at;
        size -= lf_at + 1;
        cr_last = Bytes16{};
    }
    // The last bytes, fewer than 16: the last 16 of the text are stored once
    // more, ending where the copy ends, when none of them is a dropped LF,
    // as those already copied then stand where they are stored again.
    const auto done = [&] { return static_cast<std::size_t>(out - start); };
    if (size > 0 && text - first >= 16) {
        const char* const last = text + size - 16;
        const Bytes16 v = vec::Load(last);
        const Bytes16 crs = vec::Equal(v, kCr);
        const Bytes16 lfs = vec::Equal(v, kLf);
        const Bytes16 cr_at_last = vec::Flags(last[-1] == kCr);
        if (!vec::Any(lfs & vec::OneLater(cr_at_last, crs))) {
            const Bytes16 breaks = crs | lfs;
            vec::Store(out + size - 16, (v & ~breaks) | (space & breaks));
            return done() + size;
        }
    }
    return done() + CopyBytes(text, size, out, cr_last[15] != 0);
}

#ifdef BREVLAN_X86_SCAN

void CountSse2(const char* text, std::size_t chunks, LineEndCount& count) {
    const __m128i cr = _mm_set1_epi8(kCr);
    const __m128i lf = _mm_set1_epi8(kLf);
    for (std::size_t c = 0; c < chunks; ++c, text += kChunk) {
        std::uint64_t crs = 0;
        std::uint64_t lfs = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
            crs |=
                std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))}
                << (16 * k);
            lfs |=
                std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)))}
                << (16 * k);
        }
        CountMasks(crs, lfs, count);
    }
}

inline std::uint64_t Sse2Equal(__m128i v, __m128i c) {
    return static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, c)));
}

void MarkSse2(const char* text, std::size_t count, ChunkMarks* marks, bool cr_before) {
    const __m128i cr = _mm_set1_epi8(kCr);
    const __m128i lf = _mm_set1_epi8(kLf);
    const __m128i ctrl_z = _mm_set1_epi8(kCtrlZ);
    const __m128i open = _mm_set1_epi8('<');
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i lower_c = _mm_set1_epi8('c');
    const __m128i lower_e = _mm_set1_epi8('e');
    for (std::size_t c = 0; c < count; ++c, text += kChunk) {
        std::uint64_t crs = 0;
        std::uint64_t lfs = 0;
        std::uint64_t stops = 0;
        std::uint64_t opens = 0;
        std::uint64_t cs = 0;
        std::uint64_t es = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
            crs |= Sse2Equal(v, cr) << (16 * k);
            lfs |= Sse2Equal(v, lf) << (16 * k);
            stops |= Sse2Equal(v, ctrl_z) << (16 * k);
            opens |= Sse2Equal(v, open) << (16 * k);
            const __m128i lower = _mm_or_si128(v, case_bit);
            cs |= Sse2Equal(lower, lower_c) << (16 * k);
            es |= Sse2Equal(lower, lower_e) << (16 * k);
        }
        marks[c] = MakeMarks(crs, lfs, stops, opens, cs, es, cr_before);
    }
}

__attribute__((target("avx2"))) inline std::uint64_t Avx2Equal(__m256i v, __m256i c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

// Where the 32 bytes hold the letter `lower` in either case.
__attribute__((target("avx2"))) inline std::uint64_t Avx2Letter(__m256i v, char lower) {
    return Avx2Equal(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8(lower));
}

__attribute__((target("avx2"))) void MarkAvx2(const char* text, std::size_t count,
                                              ChunkMarks* marks, bool cr_before) {
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    const __m256i ctrl_z = _mm256_set1_epi8(kCtrlZ);
    const __m256i open = _mm256_set1_epi8('<');
    for (std::size_t c = 0; c < count; ++c, text += kChunk) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
        marks[c] = MakeMarks(Avx2Equal(lo, cr) | Avx2Equal(hi, cr) << 32,
                             Avx2Equal(lo, lf) | Avx2Equal(hi, lf) << 32,
                             Avx2Equal(lo, ctrl_z) | Avx2Equal(hi, ctrl_z) << 32,
                             Avx2Equal(lo, open) | Avx2Equal(hi, open) << 32,
                             Avx2Letter(lo, 'c') | Avx2Letter(hi, 'c') << 32,
                             Avx2Letter(lo, 'e') | Avx2Letter(hi, 'e') << 32, cr_before);
    }
}

__attribute__((target("avx2,popcnt"))) void CountAvx2(const char* text, std::size_t chunks,
                                                      LineEndCount& count) {
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    for (std::size_t c = 0; c < chunks; ++c, text += kChunk) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
        const std::uint64_t crs = Avx2Equal(lo, cr) | Avx2Equal(hi, cr) << 32;
        const std::uint64_t lfs = Avx2Equal(lo, lf) | Avx2Equal(hi, lf) << 32;
        const std::uint64_t after_cr = crs << 1 | (count.previous_cr ? 1U : 0U);
        count.cr += __builtin_popcountll(crs);
        count.lf += __builtin_popcountll(lfs);
        count.cr_lf += __builtin_popcountll(after_cr & lfs);
        count.previous_cr = (crs >> 63) != 0;
    }
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
}

bool HasAvx512() {
    static const bool has = HasAvx2() && __builtin_cpu_supports("avx512f") != 0 &&
                            __builtin_cpu_supports("avx512bw") != 0;
    return has;
}

// AVX-512VBMI2, which can squeeze bytes out of a vector (Ice Lake and later, Zen 4).
bool HasVbmi2() {
    static const bool has = HasAvx512() && __builtin_cpu_supports("avx512vbmi2") != 0;
    return has;
}

__attribute__((target("avx512f,avx512bw"))) void MarkAvx512(const char* text, std::size_t count,
                                                            ChunkMarks* marks, bool cr_before) {
    const __m512i cr = _mm512_set1_epi8(kCr);
    const __m512i lf = _mm512_set1_epi8(kLf);
    const __m512i ctrl_z = _mm512_set1_epi8(kCtrlZ);
    const __m512i open = _mm512_set1_epi8('<');
    const __m512i case_bit = _mm512_set1_epi8(0x20);
    const __m512i lower_c = _mm512_set1_epi8('c');
    const __m512i lower_e = _mm512_set1_epi8('e');
    for (std::size_t c = 0; c < count; ++c, text += kChunk) {
        const __m512i v = _mm512_loadu_si512(text);
        const __m512i lower = _mm512_or_si512(v, case_bit);
        const std::uint64_t cs = _mm512_cmpeq_epi8_mask(lower, lower_c);
        const std::uint64_t es = _mm512_cmpeq_epi8_mask(lower, lower_e);
        marks[c] = MakeMarks(_mm512_cmpeq_epi8_mask(v, cr), _mm512_cmpeq_epi8_mask(v, lf),
                             _mm512_cmpeq_epi8_mask(v, ctrl_z), _mm512_cmpeq_epi8_mask(v, open), cs,
                             es, cr_before);
    }
}

// CopyAsOneLine 64 bytes at a time, the last ones through masked loads and
// stores, which touch no byte outside the text and its room. Each block has
// its CRs and LFs made spaces; where it holds the LF of a CR LF pair, the
// LFs of its pairs are squeezed out of it in one compress.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) std::size_t CopyAvx512(
    const char* text, std::size_t size, char* out) {
    const __m512i cr = _mm512_set1_epi8(kCr);
    const __m512i lf = _mm512_set1_epi8(kLf);
    const __m512i space = _mm512_set1_epi8(' ');
    char* const start = out;
    std::uint64_t cr_before = 0;
    while (size > 0) {
        const std::size_t take = std::min<std::size_t>(size, 64);
        const std::uint64_t valid = take == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << take) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(valid, text);
        const std::uint64_t crs = _mm512_cmpeq_epi8_mask(v, cr);
        const std::uint64_t lfs = _mm512_cmpeq_epi8_mask(v, lf);
        const __m512i copy = _mm512_mask_blend_epi8(crs | lfs, v, space);
        const std::uint64_t pairs = lfs & (crs << 1 | cr_before);
        if (pairs == 0) {
            _mm512_mask_storeu_epi8(out, valid, copy);
            out += take;
        } else {
            const std::uint64_t keep = valid & ~pairs;
            const auto kept = static_cast<std::size_t>(__builtin_popcountll(keep));
            _mm512_mask_storeu_epi8(out, (std::uint64_t{1} << kept) - 1,
                                    _mm512_maskz_compress_epi8(keep, copy));
            out += kept;  // fewer than 64: a pair's LF is gone
        }
        text += take;
        size -= take;
        cr_before = crs >> 63;
    }
    return static_cast<std::size_t>(out - start);
}

// Where a copy of CopyAsOneLine in wide blocks stands. Each block is stored
// with its CRs and LFs made spaces; where an LF of a CR LF pair lies in it,
// only the bytes before that LF are kept and the next block starts after it.
struct WideCopy {
    const char* text;         // the next byte to copy
    std::size_t size;         // the bytes left to copy
    char* out;                // where it goes
    char* start;              // where the copy began
    std::uint32_t cr_before;  // the byte before `text` is a CR

    // After a block of kWidth bytes whose CRs and LFs are `crs` and `lfs`
    // has been stored at `out`.
    template <unsigned kWidth>
    void Advance(std::uint32_t crs, std::uint32_t lfs) {
        const std::uint32_t pairs = lfs & (crs << 1 | cr_before);
        if (pairs == 0) {
            text += kWidth;
            out += kWidth;
            size -= kWidth;
            cr_before = crs >> (kWidth - 1);
            return;
        }
        const auto lf_at = static_cast<std::size_t>(std::countr_zero(pairs));
        text += lf_at + 1;
        out += lf_at;
        size -= lf_at + 1;
        cr_before = 0;
    }
    // The bytes copied so far.
    std::size_t Done() const { return static_cast<std::size_t>(out - start); }
};

// The 16 bytes with those of `is_break` made spaces.
inline __m128i Sse2Spaces(__m128i v, __m128i is_break) {
    return _mm_or_si128(_mm_andnot_si128(is_break, v), _mm_and_si128(is_break, _mm_set1_epi8(' ')));
}

// CopyAsOneLine 16 bytes at a time, `first` being where the whole text
// starts.
std::size_t CopySse2(const char* first, WideCopy copy) {
    const __m128i cr = _mm_set1_epi8(kCr);
    const __m128i lf = _mm_set1_epi8(kLf);
    while (copy.size >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(copy.text));
        const __m128i is_cr = _mm_cmpeq_epi8(v, cr);
        const __m128i is_lf = _mm_cmpeq_epi8(v, lf);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(copy.out),
                         Sse2Spaces(v, _mm_or_si128(is_cr, is_lf)));
        copy.Advance<16>(static_cast<std::uint32_t>(_mm_movemask_epi8(is_cr)),
                         static_cast<std::uint32_t>(_mm_movemask_epi8(is_lf)));
    }
    // The last bytes, fewer than 16: the last 16 of the text are stored once
    // more, ending where the copy ends, when none of them is a dropped LF,
    // as those already copied then stand where they are stored again.
    const char* const text = copy.text;
    const std::size_t size = copy.size;
    char* const out = copy.out;
    if (size > 0 && text - first >= 16) {
        const char* const last = text + size - 16;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
        const __m128i is_cr = _mm_cmpeq_epi8(v, cr);
        const __m128i is_lf = _mm_cmpeq_epi8(v, lf);
        const auto crs = static_cast<std::uint32_t>(_mm_movemask_epi8(is_cr));
        const auto lfs = static_cast<std::uint32_t>(_mm_movemask_epi8(is_lf));
        const std::uint32_t pairs = lfs & (crs << 1 | (last[-1] == kCr ? 1U : 0U));
        if (pairs == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - 16),
                             Sse2Spaces(v, _mm_or_si128(is_cr, is_lf)));
            return copy.Done() + size;
        }
    }
    return copy.Done() + CopyBytes(text, size, out, copy.cr_before != 0);
}

// CopyAsOneLine 32 bytes at a time as CopySse2 does 16, which takes the rest.
__attribute__((target("avx2"))) std::size_t CopyAvx2(const char* text, std::size_t size,
                                                     char* out) {
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    const __m256i space = _mm256_set1_epi8(' ');
    WideCopy copy{text, size, out, out, 0};
    while (copy.size >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(copy.text));
        const __m256i is_cr = _mm256_cmpeq_epi8(v, cr);
        const __m256i is_lf = _mm256_cmpeq_epi8(v, lf);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(copy.out),
                            _mm256_blendv_epi8(v, space, _mm256_or_si256(is_cr, is_lf)));
        copy.Advance<32>(static_cast<std::uint32_t>(_mm256_movemask_epi8(is_cr)),
                         static_cast<std::uint32_t>(_mm256_movemask_epi8(is_lf)));
    }
    // The rest is copied in SSE2 code, which runs slowly while the upper
    // halves of the wide registers hold anything.
    _mm256_zeroupper();
    return CopySse2(text, copy);
}

#endif

// Up to eight bytes from p on, the first in the lowest byte; zeros past `end`.
inline std::uint64_t WordAt(const char* p, const char* end) {
    const std::ptrdiff_t left = end - p;
    return left >= 8 ? LoadLittle(p) : LoadUpTo8(p, static_cast<std::size_t>(left));
}

// A mark as a mask and a pattern over the word of bytes from its '<' on:
// letters match in either case (the mask clears their case bit), the other
// bytes exactly. None of a mark's bytes is a line break, so a mark that
// matches lies inside its line; and bytes past the block load as zeros,
// which no mark holds.
struct MarkPattern {
    std::uint64_t mask;
    std::uint64_t pattern;
};

constexpr MarkPattern MakeMark(std::string_view upper) {
    MarkPattern mark{0, 0};
    for (std::size_t i = 0; i < upper.size(); ++i) {
        const auto c = static_cast<unsigned char>(upper[i]);
        const std::uint64_t byte_mask = c >= 'A' && c <= 'Z' ? 0xDF : 0xFF;
        mark.mask |= byte_mask << (8 * i);
        mark.pattern |= std::uint64_t{c} << (8 * i);
    }
    return mark;
}

constexpr MarkPattern kEndOfRecord = MakeMark("<EOR>");
constexpr MarkPattern kEndOfHeader = MakeMark("<EOH>");
constexpr MarkPattern kCallTag = MakeMark("<CALL:");

inline bool Matches(std::uint64_t word, MarkPattern mark) {
    return (word & mark.mask) == mark.pattern;
}

}  // namespace

ScanPath BestScanPath() {
#ifdef BREVLAN_X86_SCAN
    if (HasAvx512()) {
        return ScanPath::kAvx512;
    }
    return HasAvx2() ? ScanPath::kAvx2 : ScanPath::kSse2;
#else
    return ScanPath::kPortable;
#endif
}

std::vector<ScanPath> UsableScanPaths() {
    std::vector<ScanPath> paths{ScanPath::kPortable};
#ifdef BREVLAN_X86_SCAN
    paths.push_back(ScanPath::kSse2);
    if (HasAvx2()) {
        paths.push_back(ScanPath::kAvx2);
    }
    if (HasAvx512()) {
        paths.push_back(ScanPath::kAvx512);
    }
#endif
    return paths;
}

void MarkChunks(ScanPath path, const char* text, std::size_t count, ChunkMarks* marks,
                bool cr_before) {
    switch (path) {
#ifdef BREVLAN_X86_SCAN
        case ScanPath::kAvx512:
            if (HasAvx512()) {
                MarkAvx512(text, count, marks, cr_before);
                return;
            }
            break;
        case ScanPath::kAvx2:
            if (HasAvx2()) {
                MarkAvx2(text, count, marks, cr_before);
                return;
            }
            break;
        case ScanPath::kSse2:
            MarkSse2(text, count, marks, cr_before);
            return;
#endif
        default:
            break;
    }
    MarkPortable(text, count, marks, cr_before);
}

std::size_t CopyAsOneLine(ScanPath path, std::string_view text, char* out) {
    switch (path) {
#ifdef BREVLAN_X86_SCAN
        case ScanPath::kAvx512:
            // Without VBMI2, the CR LF pairs would cost a store each.
            if (HasVbmi2()) {
                return CopyAvx512(text.data(), text.size(), out);
            }
            [[fallthrough]];
        case ScanPath::kAvx2:
            if (HasAvx2()) {
                return CopyAvx2(text.data(), text.size(), out);
            }
            break;
        case ScanPath::kSse2:
            return CopySse2(text.data(), WideCopy{text.data(), text.size(), out, out, 0});
#endif
        default:
            break;
    }
    return CopyPortable(text.data(), text.size(), out);
}

void CountLineEnds(ScanPath path, const char* text, std::size_t size, LineEndCount& count) {
    const std::size_t chunks = size / kChunk;
    switch (path) {
#ifdef BREVLAN_X86_SCAN
        case ScanPath::kAvx512:  // counting is bound by memory, not by the width
        case ScanPath::kAvx2:
            if (HasAvx2()) {
                CountAvx2(text, chunks, count);
                break;
            }
            CountSse2(text, chunks, count);
            break;
        case ScanPath::kSse2:
            CountSse2(text, chunks, count);
            break;
#endif
        default:
            CountPortable(text, chunks, count);
            break;
    }
    for (std::size_t i = chunks * kChunk; i < size; ++i) {
        const char c = text[i];
        count.cr += c == kCr ? 1 : 0;
        count.lf += c == kLf ? 1 : 0;
        count.cr_lf += count.previous_cr && c == kLf ? 1 : 0;
        count.previous_cr = c == kCr;
    }
}

BlockScanner::BlockScanner(ScanPath path) : path_(path) {}

void BlockScanner::Reset(std::string_view block) {
    block_ = block;
    window_first_ = 0;
    window_count_ = 0;
}

const ChunkMarks& BlockScanner::Marks(std::size_t chunk) {
    if (chunk - window_first_ < window_count_) {
        return window_[chunk - window_first_];
    }
    // Whole chunks are marked in place; a last, partial one from a copy
    // padded with zeros, which are no mark.
    const std::size_t whole = block_.size() / kChunk;
    const std::size_t start = chunk * kChunk;
    const bool cr_before = start > 0 && start <= block_.size() && block_[start - 1] == kCr;
    window_first_ = chunk;
    window_count_ = 0;
    if (chunk < whole) {
        window_count_ = std::min(kWindowChunks, whole - chunk);
        MarkChunks(path_, block_.data() + start, window_count_, window_, cr_before);
    } else {
        char tail[kChunk] = {};
        if (start < block_.size()) {
            std::memcpy(tail, block_.data() + start, block_.size() - start);
        }
        MarkChunks(path_, tail, 1, window_, cr_before);
        window_count_ = 1;
    }
    return window_[0];
}

LineScan BlockScanner::ScanLine(std::size_t from) {
    LineScan line;
    const char* const data = block_.data();
    const char* const end = data + block_.size();
    std::size_t chunk = from / kChunk;
    std::uint64_t from_mask = ~std::uint64_t{0} << (from % kChunk);
    for (;;) {
        if (chunk * kChunk >= block_.size()) {
            line.end = block_.size();
            return line;
        }
        const ChunkMarks& marks = Marks(chunk);
        const std::uint64_t breaks = marks.breaks & from_mask;
        // Only the opens before the break count.
        const std::uint64_t before = from_mask & ((breaks & (~breaks + 1)) - 1);
        for (std::uint64_t opens = marks.end_opens & before; opens != 0; opens &= opens - 1) {
            const std::uint64_t word = WordAt(data + chunk * kChunk + std::countr_zero(opens), end);
            line.end_of_record |= Matches(word, kEndOfRecord);
            line.end_of_header |= Matches(word, kEndOfHeader);
        }
        for (std::uint64_t opens = marks.call_opens & before;
             line.call_tag == std::string_view::npos && opens != 0; opens &= opens - 1) {
            const char* open = data + chunk * kChunk + std::countr_zero(opens);
            if (Matches(WordAt(open, end), kCallTag)) {
                line.call_tag = static_cast<std::size_t>(open - data);
            }
        }
        if (breaks != 0) {
            line.end = chunk * kChunk + static_cast<std::size_t>(std::countr_zero(breaks));
            line.broken = line.end < block_.size();
            line.end = std::min(line.end, block_.size());
            return line;
        }
        ++chunk;
        from_mask = ~std::uint64_t{0};
    }
}

// ScanRecord's work, made in two functions: one for CPUs that count a word's
// bits in one instruction (every one with AVX2 or AVX-512), one for the others.
// Without kCalls, the CALL tags are not looked for.
struct RecordScanning {
    template <bool kCalls, typename Popcount>
    __attribute__((always_inline)) static inline RecordScan Scan(BlockScanner& scanner,
                                                                 std::size_t from,
                                                                 Popcount popcount);
};

template <bool kCalls, typename Popcount>
RecordScan RecordScanning::Scan(BlockScanner& scanner, std::size_t from, Popcount popcount) {
    const char* const data = scanner.block_.data();
    const std::size_t size = scanner.block_.size();
    const char* const end = data + size;
    std::size_t line_ends = 0;  // those before the record's end
    bool end_of_record = false;
    std::size_t call_tag = std::string_view::npos;
    std::size_t call_end = size;
    bool call_line_open = false;  // the end of the CALL tag's line is still to be found
    std::size_t chunk = from / kChunk;
    std::uint64_t from_mask = ~std::uint64_t{0} << (from % kChunk);
    for (; chunk * kChunk < size; ++chunk, from_mask = ~std::uint64_t{0}) {
        const std::size_t base = chunk * kChunk;
        const ChunkMarks& marks = scanner.Marks(chunk);
        const std::uint64_t breaks = marks.breaks & from_mask;
        // The record ends at the first break after its "<EOR>", or at a
        // Ctrl-Z before one; `last` is that break's bit, if it is in this
        // chunk, and 0 otherwise, so that `last - 1` has the bits before it.
        std::uint64_t last = 0;
        if (end_of_record) {
            last = breaks & (~breaks + 1);
        } else {
            const std::uint64_t stops = marks.stops & from_mask;
            last = stops & (~stops + 1);
            for (std::uint64_t o = marks.end_opens & from_mask & (last - 1); o != 0; o &= o - 1) {
                if (Matches(WordAt(data + base + std::countr_zero(o), end), kEndOfRecord)) {
                    end_of_record = true;
                    const std::uint64_t after = breaks & ~((o & (~o + 1)) - 1);
                    last = after & (~after + 1);
                    break;
                }
            }
        }
        const std::uint64_t inside = last - 1;
        if (call_line_open && breaks != 0) {
            call_end = base + static_cast<std::size_t>(std::countr_zero(breaks));
            call_line_open = false;
        }
        if (kCalls && call_tag == std::string_view::npos) {
            for (std::uint64_t o = marks.call_opens & from_mask & inside; o != 0; o &= o - 1) {
                const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(o));
                if (Matches(WordAt(data + at, end), kCallTag)) {
                    call_tag = at;
                    // The tag's line ends at the first break after it.
                    const std::uint64_t after = breaks & ~(o ^ (o - 1));
                    call_line_open = after == 0;
                    if (after != 0) {
                        call_end = base + static_cast<std::size_t>(std::countr_zero(after));
                    }
                    break;
                }
            }
        }
        line_ends += static_cast<std::size_t>(popcount(breaks & ~marks.pairs & inside));
        if (last != 0) {
            return {base + static_cast<std::size_t>(std::countr_zero(last)),
                    true,
                    end_of_record,
                    line_ends + 1,
                    call_tag,
                    call_end};
        }
    }
    return {size, false, end_of_record, line_ends + 1, call_tag, call_end};
}

namespace {

template <bool kCalls>
RecordScan ScanRecordPlain(BlockScanner& scanner, std::size_t from) {
    return RecordScanning::Scan<kCalls>(scanner, from,
                                        [](std::uint64_t bits) { return std::popcount(bits); });
}

#ifdef BREVLAN_X86_SCAN
template <bool kCalls>
__attribute__((target("popcnt"))) RecordScan ScanRecordPopcnt(BlockScanner& scanner,
                                                              std::size_t from) {
    return RecordScanning::Scan<kCalls>(
        scanner, from, [](std::uint64_t bits) { return __builtin_popcountll(bits); });
}
#endif

}  // namespace

RecordScan BlockScanner::ScanRecord(std::size_t from, bool calls) {
#ifdef BREVLAN_X86_SCAN
    // Every CPU with AVX2 counts a word's bits in one instruction.
    if (path_ == ScanPath::kAvx2 || path_ == ScanPath::kAvx512) {
        return calls ? ScanRecordPopcnt<true>(*this, from) : ScanRecordPopcnt<false>(*this, from);
    }
#endif
    return calls ? ScanRecordPlain<true>(*this, from) : ScanRecordPlain<false>(*this, from);
}

}  // namespace brevlan
