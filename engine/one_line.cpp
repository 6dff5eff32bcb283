#include "one_line.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "ascii.h"
#include "byte_vector.h"

#ifdef BREVLAN_AVX2_SCAN
#include <immintrin.h>
#endif

namespace brevlan {

namespace {

// A byte at a time; `cr_before` tells whether the byte before `text` is a
// CR, whose LF is then dropped.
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

constexpr std::size_t kChunk = 64;

// Where the CRs and the LFs of 64 bytes of text are: bit i for byte i.
struct LineBreaks {
    std::uint64_t crs = 0;
    std::uint64_t lfs = 0;
};

// Copies the 64 bytes from `text` on to `to` with each CR and LF made a
// space, 16 bytes at a time in generic vectors; returns where they were.
inline LineBreaks SpaceVector(const char* text, char* to) {
    using vec::Bytes16;
    const Bytes16 space = vec::Splat(' ');
    Bytes16 crs[4];
    Bytes16 lfs[4];
    for (std::size_t k = 0; k < 4; ++k) {
        const Bytes16 v = vec::Load(text + 16 * k);
        crs[k] = vec::Equal(v, kCr);
        lfs[k] = vec::Equal(v, kLf);
        const Bytes16 breaks = crs[k] | lfs[k];
        vec::Store(to + 16 * k, (v & ~breaks) | (space & breaks));
    }
    return {vec::Bits(crs[0], crs[1], crs[2], crs[3]), vec::Bits(lfs[0], lfs[1], lfs[2], lfs[3])};
}

// Copies `length` bytes (at most 64) from `from`, which may be read 64 bytes
// on, to `to`, which has room for `room` bytes: in whole 16-byte stores while
// the room takes them, which may store bytes past `length` for the next
// piece to store over.
inline void CopyPiece(char* to, const char* from, std::size_t length, std::size_t room) {
    if (length <= 32 && room >= 32) {
        vec::Store(to, vec::Load(from));
        vec::Store(to + 16, vec::Load(from + 16));
    } else if (room >= 64) {
        for (std::size_t k = 0; k < 64; k += 16) {
            vec::Store(to + k, vec::Load(from + k));
        }
    } else {
        std::memcpy(to, from, length);
    }
}

// The copy of text that holds CR LF pairs, 64 bytes at a time: kSpace makes
// each 64 one line in a local copy and finds their CRs and LFs, and the
// pieces between the LFs of the pairs go to `out`, which has room for `room`
// bytes, at least `size`. The chunks' compares do not wait for one another,
// and where a piece goes is a sum of lengths; a copy that starts each step
// after the last pair's LF waits at every pair for the compares of the step
// before, which in lines of CR LF took it a third longer. The last bytes are the end of the
// last 64 of the text, or a copy padded with bytes that are no line end when
// the text is shorter. The byte before `text` is no CR.
template <LineBreaks (*kSpace)(const char*, char*)>
__attribute__((always_inline)) inline std::size_t CopyChunks(const char* text, std::size_t size,
                                                             char* out, std::size_t room) {
    // 64 bytes made one line, and room to read on: a piece's stores reach
    // past its end, and take the zeros there rather than what the stack held.
    alignas(32) char local[2 * kChunk];
    std::memset(local + kChunk, 0, kChunk);
    std::size_t stored = 0;
    bool cr_before = false;  // the byte before the chunk is a CR
    for (std::size_t base = 0; base < size; base += kChunk) {
        const char* chunk = text + base;
        std::size_t from = 0;      // the first byte of the 64 still to be copied
        std::size_t end = kChunk;  // one past the last
        char padded[kChunk];
        if (size - base < kChunk) {
            if (size >= kChunk) {
                from = kChunk - (size - base);
                chunk = text + size - kChunk;
            } else {
                std::memset(padded, 0, sizeof padded);
                std::memcpy(padded, chunk, size - base);
                chunk = padded;
                end = size - base;
            }
        }
        const LineBreaks breaks = kSpace(chunk, local);
        // Bytes before `from` were copied with the chunk before, which holds
        // the byte before the first that is copied now.
        std::uint64_t pairs =
            breaks.lfs & (breaks.crs << 1 | (cr_before ? 1U : 0U)) & ~std::uint64_t{0} << from;
        cr_before = (breaks.crs >> 63) != 0;
        for (; pairs != 0; pairs &= pairs - 1) {
            const auto lf = static_cast<std::size_t>(std::countr_zero(pairs));
            CopyPiece(out + stored, local + from, lf - from, room - stored);
            stored += lf - from;
            from = lf + 1;
        }
        CopyPiece(out + stored, local + from, end - from, room - stored);
        stored += end - from;
    }
    return stored;
}

// The chunks' copy of the rest of a text, apart from the loops that run
// before its first pair.
__attribute__((noinline)) std::size_t CopyChunksVector(const char* text, std::size_t size,
                                                       char* out, std::size_t room) {
    return CopyChunks<SpaceVector>(text, size, out, room);
}

// 16 bytes at a time, 32 while at least 32 are left, from `text` on, the
// whole text starting at `first`; `cr_before` tells whether the byte before
// `text` is a CR whose LF is still to be dropped (which, past `first`, is
// whether it is a CR at all: after a dropped LF, that LF is the byte before).
// Each 16 are stored with their CRs and LFs made spaces, which is all that
// lines of LF alone need; where the LF of a CR LF pair lies among them, only
// the bytes before it are kept, and CopyChunks copies the rest. `out` has
// room for `room` bytes. Returns the bytes stored from `out` on.
std::size_t CopyVector(const char* first, const char* text, std::size_t size, char* out,
                       bool cr_before, std::size_t room) {
    using vec::Bytes16;
    char* const start = out;
    const Bytes16 space = vec::Splat(' ');
    // Stores the 16 bytes `v` as they are copied; returns the flags of the
    // LFs among them that end a pair with the CR before them (`crs_before`
    // flags the bytes whose byte before is a CR).
    const auto store = [&space](char* to, Bytes16 v, Bytes16 crs_before) {
        const Bytes16 lfs = vec::Equal(v, kLf);
        const Bytes16 breaks = vec::Equal(v, kCr) | lfs;
        vec::Store(to, (v & ~breaks) | (space & breaks));
        return lfs & crs_before;
    };
    // Moves on past `kept` bytes that are stored and `dropped` that are not.
    const auto advance = [&](std::size_t kept, std::size_t dropped) {
        text += kept + dropped;
        out += kept;
        size -= kept + dropped;
    };
    // Stores the 16 bytes `offset` on; true when no pair ends among them,
    // else moves on past the bytes before the first pair's LF, and the LF.
    const auto step = [&](std::size_t offset, Bytes16 crs_before) {
        const Bytes16 pairs = store(out + offset, vec::Load(text + offset), crs_before);
        if (!vec::Any(pairs)) {
            return true;
        }
        advance(offset + vec::FirstSet(pairs), 1);
        return false;
    };
    // The first 16 take the byte before them from `cr_before`; the others
    // load theirs. From the first pair on, the chunks take the rest.
    const auto stored = [&] { return static_cast<std::size_t>(out - start); };
    if (text == first && size >= 16) {
        if (!step(0, vec::OneLater(vec::Flags(cr_before), vec::Equal(vec::Load(text), kCr)))) {
            return stored() + CopyChunksVector(text, size, out, room - stored());
        }
        advance(16, 0);
    }
    while (size >= 32) {
        if (!step(0, vec::Equal(vec::Load(text - 1), kCr)) ||
            !step(16, vec::Equal(vec::Load(text + 15), kCr))) {
            return stored() + CopyChunksVector(text, size, out, room - stored());
        }
        advance(32, 0);
    }
    while (size >= 16) {
        if (!step(0, vec::Equal(vec::Load(text - 1), kCr))) {
            return stored() + CopyChunksVector(text, size, out, room - stored());
        }
        advance(16, 0);
    }
    // The last bytes, fewer than 16. When none of the last 16 of the text is
    // a dropped LF, those 16 are stored once more, ending where the copy
    // ends, as those already copied then stand where they are stored again.
    // Else the same steps run on a copy of the last bytes, with the byte
    // before them, padded with zeros (no line end), while the room takes 16
    // bytes at `out`: those past the copy's end are no part of it.
    if (size > 0 && text - first >= 16) {
        const char* const last = text + size - 16;
        const Bytes16 v = vec::Load(last);
        const Bytes16 crs = vec::Equal(v, kCr);
        const Bytes16 lfs = vec::Equal(v, kLf);
        if (!vec::Any(lfs & vec::OneLater(vec::Flags(last[-1] == kCr), crs))) {
            const Bytes16 breaks = crs | lfs;
            vec::Store(out + size - 16, (v & ~breaks) | (space & breaks));
            return stored() + size;
        }
        alignas(16) char padded[64];
        char* const at = padded + 16;  // where text[0] goes, text[-1] before it
        vec::Store(at + size - 16, v);
        vec::Store(at + size, Bytes16{});
        vec::Store(at + size + 16, Bytes16{});
        const char* from = at;
        while (room - stored() >= 16) {
            const Bytes16 pairs = store(out, vec::Load(from), vec::Equal(vec::Load(from - 1), kCr));
            if (!vec::Any(pairs)) {
                return stored() + size;
            }
            const std::size_t kept = vec::FirstSet(pairs);
            from += kept + 1;
            advance(kept, 1);
        }
    }
    return stored() + CopyBytes(text, size, out, text != first ? text[-1] == kCr : cr_before);
}

#ifdef BREVLAN_AVX2_SCAN

// As SpaceVector, 32 bytes at a time.
__attribute__((target("avx2"))) inline LineBreaks SpaceAvx2(const char* text, char* to) {
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    const __m256i space = _mm256_set1_epi8(' ');
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
    const __m256i lo_cr = _mm256_cmpeq_epi8(lo, cr);
    const __m256i lo_lf = _mm256_cmpeq_epi8(lo, lf);
    const __m256i hi_cr = _mm256_cmpeq_epi8(hi, cr);
    const __m256i hi_lf = _mm256_cmpeq_epi8(hi, lf);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                        _mm256_blendv_epi8(lo, space, _mm256_or_si256(lo_cr, lo_lf)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32),
                        _mm256_blendv_epi8(hi, space, _mm256_or_si256(hi_cr, hi_lf)));
    const auto lo_crs = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo_cr));
    const auto hi_crs = static_cast<std::uint32_t>(_mm256_movemask_epi8(hi_cr));
    const auto lo_lfs = static_cast<std::uint32_t>(_mm256_movemask_epi8(lo_lf));
    const auto hi_lfs = static_cast<std::uint32_t>(_mm256_movemask_epi8(hi_lf));
    return {lo_crs | std::uint64_t{hi_crs} << 32, lo_lfs | std::uint64_t{hi_lfs} << 32};
}

__attribute__((target("avx2"), noinline)) std::size_t CopyChunksAvx2(const char* text,
                                                                     std::size_t size, char* out,
                                                                     std::size_t room) {
    return CopyChunks<SpaceAvx2>(text, size, out, room);
}

// 32 bytes at a time as CopyVector does 16, which takes the rest.
__attribute__((target("avx2"))) std::size_t CopyAvx2(const char* text, std::size_t size, char* out,
                                                     std::size_t room) {
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    const __m256i space = _mm256_set1_epi8(' ');
    const char* const first = text;
    char* const start = out;
    std::uint32_t cr_before = 0;  // the byte before `text` is a CR
    while (size >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        const __m256i is_cr = _mm256_cmpeq_epi8(v, cr);
        const __m256i is_lf = _mm256_cmpeq_epi8(v, lf);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_blendv_epi8(v, space, _mm256_or_si256(is_cr, is_lf)));
        const auto crs = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_cr));
        const auto lfs = static_cast<std::uint32_t>(_mm256_movemask_epi8(is_lf));
        const std::uint32_t pairs = lfs & (crs << 1 | cr_before);
        if (pairs == 0) {
            text += 32;
            out += 32;
            size -= 32;
            cr_before = crs >> 31;
            continue;
        }
        const auto lf_at = static_cast<std::size_t>(std::countr_zero(pairs));
        text += lf_at + 1;
        out += lf_at;
        size -= lf_at + 1;
        const auto stored = static_cast<std::size_t>(out - start);
        return stored + CopyChunksAvx2(text, size, out, room - stored);
    }
    // The rest is copied in 16-byte code, which runs slowly while the upper
    // halves of the wide registers hold anything.
    _mm256_zeroupper();
    return static_cast<std::size_t>(out - start) +
           CopyVector(first, text, size, out, cr_before != 0,
                      room - static_cast<std::size_t>(out - start));
}

#endif

}  // namespace

std::size_t CopyAsOneLine(ScanPath path, std::string_view text, char* out, std::size_t room) {
#ifdef BREVLAN_AVX2_SCAN
    if (path == ScanPath::kAvx2 && CpuHasAvx2()) {
        return CopyAvx2(text.data(), text.size(), out, room);
    }
#endif
    (void)path;
    return CopyVector(text.data(), text.data(), text.size(), out, false, room);
}

std::size_t FormatRecord(ScanPath path, std::string_view text, std::size_t lines, char* out,
                         std::size_t room) {
    out[0] = ' ';
    std::size_t size = 1 + text.size();
    if (lines == 1) {
        std::memcpy(out + 1, text.data(), text.size());  // no line end to make a space
    } else {
        size = 1 + CopyAsOneLine(path, text, out + 1, room - 1);
    }
    out[size] = '\r';
    out[size + 1] = '\n';
    return size + 2;
}

}  // namespace brevlan
