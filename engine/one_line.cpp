#include "one_line.h"

#include <bit>
#include <cstdint>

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

// 16 bytes at a time, 32 while at least 32 are left, from `text` on, the
// whole text starting at `first`; `cr_before` tells whether the byte before
// `text` is a CR whose LF is still to be dropped (which, past `first`, is
// whether it is a CR at all: after a dropped LF, that LF is the byte before).
// Each 16 are stored with their CRs and LFs made spaces; where the LF of a
// CR LF pair lies among them, only the bytes before it are kept and the next
// 16 start after it. `out` has room for `room` bytes. Returns the bytes
// stored from `out` on.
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
    // load theirs.
    if (text == first && size >= 16 &&
        step(0, vec::OneLater(vec::Flags(cr_before), vec::Equal(vec::Load(text), kCr)))) {
        advance(16, 0);
    }
    while (size >= 32) {
        if (step(0, vec::Equal(vec::Load(text - 1), kCr)) &&
            step(16, vec::Equal(vec::Load(text + 15), kCr))) {
            advance(32, 0);
        }
    }
    while (size >= 16) {
        if (step(0, vec::Equal(vec::Load(text - 1), kCr))) {
            advance(16, 0);
        }
    }
    // The last bytes, fewer than 16. When none of the last 16 of the text is
    // a dropped LF, those 16 are stored once more, ending where the copy
    // ends, as those already copied then stand where they are stored again.
    // Else the same steps run on a copy of the last bytes, with the byte
    // before them, padded with zeros (no line end), while the room takes 16
    // bytes at `out`: those past the copy's end are no part of it.
    const auto stored = [&] { return static_cast<std::size_t>(out - start); };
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

// 32 bytes at a time as CopyVector does 16, which takes the rest.
__attribute__((target("avx2"))) std::size_t CopyAvx2(const char* text, std::size_t size,
                                                     char* out) {
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    const __m256i space = _mm256_set1_epi8(' ');
    const char* const first = text;
    char* const start = out;
    const std::size_t room = size;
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
        cr_before = 0;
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

std::size_t CopyAsOneLine(ScanPath path, std::string_view text, char* out) {
#ifdef BREVLAN_AVX2_SCAN
    if (path == ScanPath::kAvx2 && CpuHasAvx2()) {
        return CopyAvx2(text.data(), text.size(), out);
    }
#endif
    (void)path;
    return CopyVector(text.data(), text.data(), text.size(), out, false, text.size());
}

}  // namespace brevlan
