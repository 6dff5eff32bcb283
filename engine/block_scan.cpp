#include "block_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ascii.h"
#include "avx2_compare.h"
#include "byte_vector.h"
#include "bytes.h"

namespace brevlan {

namespace {

constexpr std::size_t kChunk = 64;

// The Ctrl-Zs of a chunk. A Ctrl-Z is rare: the loop below only tells
// whether its chunk has one, and their bits are gathered here.
inline std::uint64_t StopBits(const char* text) {
    return vec::Bits(vec::Equal(vec::Load(text), kCtrlZ), vec::Equal(vec::Load(text + 16), kCtrlZ),
                     vec::Equal(vec::Load(text + 32), kCtrlZ),
                     vec::Equal(vec::Load(text + 48), kCtrlZ));
}

// 64 bytes at a time in generic vectors. A '<' may start a mark where the
// byte after it is a C or an E in either case; the bytes loaded one place
// later put each byte's next in its place. Every chunk but the last has its
// last byte's next where the next chunk starts; the last chunk's last 16
// bytes are moved down by one instead, which leaves its last byte without
// one. Either way a '<' in a chunk's last byte is marked whatever follows it.
template <bool kCalls>
void MarkVector(const char* text, std::size_t count, ChunkMarks* marks, bool cr_before) {
    using vec::Bytes16;
    const Bytes16 case_bit = vec::Splat(0x20);
    for (std::size_t c = 0; c < count; ++c, text += kChunk) {
        const Bytes16 v[4] = {vec::Load(text), vec::Load(text + 16), vec::Load(text + 32),
                              vec::Load(text + 48)};
        const Bytes16 next[4] = {
            vec::Load(text + 1), vec::Load(text + 17), vec::Load(text + 33),
            c + 1 < count ? vec::Load(text + 49) : vec::OneEarlier(v[3], Bytes16{})};
        Bytes16 crs[4];
        Bytes16 lfs[4];
        Bytes16 any_stop{};
        Bytes16 end_opens[4];
        Bytes16 call_opens[4];
        for (std::size_t k = 0; k < 4; ++k) {
            crs[k] = vec::Equal(v[k], kCr);
            lfs[k] = vec::Equal(v[k], kLf);
            any_stop |= vec::Equal(v[k], kCtrlZ);
            const Bytes16 opens = vec::Equal(v[k], '<');
            const Bytes16 lower_next = next[k] | case_bit;
            end_opens[k] = opens & vec::Equal(lower_next, 'e');
            call_opens[k] = kCalls ? opens & vec::Equal(lower_next, 'c') : Bytes16{};
        }
        const std::uint64_t cr_bits = vec::Bits(crs[0], crs[1], crs[2], crs[3]);
        const std::uint64_t lf_bits = vec::Bits(lfs[0], lfs[1], lfs[2], lfs[3]);
        ChunkMarks& m = marks[c];
        m.stops = 0;
        if (vec::Any(any_stop)) [[unlikely]] {
            m.stops = StopBits(text);
        }
        m.breaks = cr_bits | lf_bits | m.stops;
        m.pairs = lf_bits & (cr_bits << 1 | (cr_before ? 1U : 0U));
        m.end_opens = vec::Bits(end_opens[0], end_opens[1], end_opens[2], end_opens[3]);
        m.call_opens =
            kCalls ? vec::Bits(call_opens[0], call_opens[1], call_opens[2], call_opens[3]) : 0;
        if (text[kChunk - 1] == '<') {
            m.end_opens |= std::uint64_t{1} << 63;
            m.call_opens |= kCalls ? std::uint64_t{1} << 63 : 0;
        }
        cr_before = text[kChunk - 1] == kCr;
    }
}

#ifdef BREVLAN_AVX2_SCAN

// The '<' of a chunk that may start a mark whose next byte is one of `next`
// (C, or E, in either case): those followed by such a byte, and one in the
// chunk's last byte, whose next byte lies in the next chunk.
inline std::uint64_t MarkOpens(std::uint64_t opens, std::uint64_t next) {
    return opens & (next >> 1 | std::uint64_t{1} << 63);
}

// The marks of a chunk from its CRs, LFs, Ctrl-Zs, '<'s and the bytes that
// are a C, or an E, in either case; `cr_before` carries a CR in the last byte
// of the chunk before, and becomes whether this chunk ends with one.
template <bool kCalls>
inline ChunkMarks MakeMarks(std::uint64_t crs, std::uint64_t lfs, std::uint64_t stops,
                            std::uint64_t opens, std::uint64_t cs, std::uint64_t es,
                            bool& cr_before) {
    const std::uint64_t pairs = lfs & (crs << 1 | (cr_before ? 1U : 0U));
    cr_before = (crs >> 63) != 0;
    return {crs | lfs | stops, pairs, stops, MarkOpens(opens, es),
            kCalls ? MarkOpens(opens, cs) : 0};
}

// Where the 32 bytes hold the letter `lower` in either case.
__attribute__((target("avx2"))) inline std::uint64_t Avx2Letter(__m256i v, char lower) {
    return Avx2Equal(_mm256_or_si256(v, _mm256_set1_epi8(0x20)), _mm256_set1_epi8(lower));
}

// 64 bytes at a time in two AVX2 compares of each byte sought.
template <bool kCalls>
__attribute__((target("avx2"))) void MarkAvx2(const char* text, std::size_t count,
                                              ChunkMarks* marks, bool cr_before) {
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    const __m256i ctrl_z = _mm256_set1_epi8(kCtrlZ);
    const __m256i open = _mm256_set1_epi8('<');
    for (std::size_t c = 0; c < count; ++c, text += kChunk) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
        marks[c] = MakeMarks<kCalls>(Avx2Equal(lo, cr) | Avx2Equal(hi, cr) << 32,
                                     Avx2Equal(lo, lf) | Avx2Equal(hi, lf) << 32,
                                     Avx2Equal(lo, ctrl_z) | Avx2Equal(hi, ctrl_z) << 32,
                                     Avx2Equal(lo, open) | Avx2Equal(hi, open) << 32,
                                     kCalls ? Avx2Letter(lo, 'c') | Avx2Letter(hi, 'c') << 32 : 0,
                                     Avx2Letter(lo, 'e') | Avx2Letter(hi, 'e') << 32, cr_before);
    }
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
constexpr MarkPattern kCallTag = MakeMark("<CALL:");

inline bool Matches(std::uint64_t word, MarkPattern mark) {
    return (word & mark.mask) == mark.pattern;
}

}  // namespace

void MarkChunks(ScanPath path, const char* text, std::size_t count, ChunkMarks* marks,
                bool cr_before, bool calls) {
#ifdef BREVLAN_AVX2_SCAN
    if (path == ScanPath::kAvx2 && CpuHasAvx2()) {
        calls ? MarkAvx2<true>(text, count, marks, cr_before)
              : MarkAvx2<false>(text, count, marks, cr_before);
        return;
    }
#endif
    (void)path;
    calls ? MarkVector<true>(text, count, marks, cr_before)
          : MarkVector<false>(text, count, marks, cr_before);
}

void BlockScanner::Reset(std::string_view block) {
    block_ = block;
    window_first_ = 0;
    window_count_ = 0;
}

const ChunkMarks& BlockScanner::MarkWindow(std::size_t chunk, bool calls) {
    // Whole chunks are marked in place; a last, partial one from a copy
    // padded with zeros, which are no mark.
    const std::size_t whole = block_.size() / kChunk;
    const std::size_t start = chunk * kChunk;
    const bool cr_before = start > 0 && start <= block_.size() && block_[start - 1] == kCr;
    window_first_ = chunk;
    window_count_ = 0;
    window_calls_ = calls;
    if (chunk < whole) {
        window_count_ = std::min(kWindowChunks, whole - chunk);
        MarkChunks(path_, block_.data() + start, window_count_, window_, cr_before, calls);
    } else {
        char tail[kChunk] = {};
        if (start < block_.size()) {
            std::memcpy(tail, block_.data() + start, block_.size() - start);
        }
        MarkChunks(path_, tail, 1, window_, cr_before, calls);
        window_count_ = 1;
    }
    return window_[0];
}

LineScan BlockScanner::ScanLine(std::size_t from) {
    LineScan line;
    std::size_t chunk = from / kChunk;
    std::uint64_t from_mask = ~std::uint64_t{0} << (from % kChunk);
    for (;;) {
        if (chunk * kChunk >= block_.size()) {
            line.end = block_.size();
            return line;
        }
        const ChunkMarks& marks = Marks(chunk, false);
        const std::uint64_t breaks = marks.breaks & from_mask;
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

// ScanRecord's work, made in two functions: one for x86-64 CPUs that count a
// word's bits in one instruction (POPCNT), one for the others. (arm64 counts
// them in vector instructions that every arm64 CPU has.)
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
        const ChunkMarks& marks = scanner.Marks(chunk, kCalls);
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

#if defined(__x86_64__)
template <bool kCalls>
__attribute__((target("popcnt"))) RecordScan ScanRecordPopcnt(BlockScanner& scanner,
                                                              std::size_t from) {
    return RecordScanning::Scan<kCalls>(
        scanner, from, [](std::uint64_t bits) { return __builtin_popcountll(bits); });
}
#endif

}  // namespace

BlockScanner::BlockScanner(ScanPath path)
    : scan_with_calls_(ScanRecordPlain<true>),
      scan_without_calls_(ScanRecordPlain<false>),
      path_(path) {
#if defined(__x86_64__)
    if (CpuHasPopcnt()) {
        scan_with_calls_ = ScanRecordPopcnt<true>;
        scan_without_calls_ = ScanRecordPopcnt<false>;
    }
#endif
}

}  // namespace brevlan
