#include "block_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

// --- The portable path: eight bytes in a plain word ---

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;

// The top bit of every byte of `word` that equals `c`, and nothing else.
inline std::uint64_t BytesEqual(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The top bits of the eight bytes gathered into the low eight bits, byte k's
// into bit k.
inline std::uint64_t GatherTopBits(std::uint64_t flags) {
    return ((flags >> 7) * 0x0102040810204080ULL) >> 56;
}

// Eight bytes with the first in the lowest byte, on any byte order.
inline std::uint64_t LoadLittle(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// The opens that may start a mark, of all the '<' in a chunk and the bytes
// that are a C or an E in either case.
inline std::uint64_t MarkOpens(std::uint64_t opens, std::uint64_t c_or_e) {
    return opens & (c_or_e >> 1 | std::uint64_t{1} << 63);
}

void MarkPortable(const char* text, std::size_t count, ChunkMarks* marks) {
    constexpr std::uint64_t kCaseBits = kOnes * 0x20;
    for (std::size_t c = 0; c < count; ++c, text += kChunk) {
        std::uint64_t breaks = 0;
        std::uint64_t opens = 0;
        std::uint64_t c_or_e = 0;
        for (std::size_t k = 0; k < kChunk / 8; ++k) {
            const std::uint64_t word = LoadLittle(text + 8 * k);
            const std::uint64_t b =
                BytesEqual(word, kCr) | BytesEqual(word, kLf) | BytesEqual(word, kCtrlZ);
            breaks |= GatherTopBits(b) << (8 * k);
            opens |= GatherTopBits(BytesEqual(word, '<')) << (8 * k);
            const std::uint64_t lower = word | kCaseBits;
            c_or_e |= GatherTopBits(BytesEqual(lower, 'c') | BytesEqual(lower, 'e')) << (8 * k);
        }
        marks[c] = {breaks, MarkOpens(opens, c_or_e)};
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
    for (std::size_t c = 0; c < chunks; ++c, text += kChunk) {
        std::uint64_t crs = 0;
        std::uint64_t lfs = 0;
        for (std::size_t k = 0; k < kChunk / 8; ++k) {
            const std::uint64_t word = LoadLittle(text + 8 * k);
            crs |= GatherTopBits(BytesEqual(word, kCr)) << (8 * k);
            lfs |= GatherTopBits(BytesEqual(word, kLf)) << (8 * k);
        }
        CountMasks(crs, lfs, count);
    }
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

void MarkSse2(const char* text, std::size_t count, ChunkMarks* marks) {
    const __m128i cr = _mm_set1_epi8(kCr);
    const __m128i lf = _mm_set1_epi8(kLf);
    const __m128i ctrl_z = _mm_set1_epi8(kCtrlZ);
    const __m128i open = _mm_set1_epi8('<');
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i lower_c = _mm_set1_epi8('c');
    const __m128i lower_e = _mm_set1_epi8('e');
    for (std::size_t c = 0; c < count; ++c, text += kChunk) {
        std::uint64_t breaks = 0;
        std::uint64_t opens = 0;
        std::uint64_t c_or_e = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
            const __m128i b =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                             _mm_cmpeq_epi8(v, ctrl_z));
            breaks |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(b))} << (16 * k);
            opens |= std::uint64_t{static_cast<std::uint16_t>(
                         _mm_movemask_epi8(_mm_cmpeq_epi8(v, open)))}
                     << (16 * k);
            const __m128i lower = _mm_or_si128(v, case_bit);
            const __m128i ce =
                _mm_or_si128(_mm_cmpeq_epi8(lower, lower_c), _mm_cmpeq_epi8(lower, lower_e));
            c_or_e |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(ce))} << (16 * k);
        }
        marks[c] = {breaks, MarkOpens(opens, c_or_e)};
    }
}

__attribute__((target("avx2"))) inline std::uint64_t Avx2Equal(__m256i v, __m256i c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, c)));
}

__attribute__((target("avx2"))) inline std::uint64_t Avx2Breaks(__m256i v) {
    const __m256i b = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(kCr)),
                                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kLf))),
                                      _mm256_cmpeq_epi8(v, _mm256_set1_epi8(kCtrlZ)));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(b));
}

__attribute__((target("avx2"))) inline std::uint64_t Avx2COrE(__m256i v) {
    const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
    const __m256i ce = _mm256_or_si256(_mm256_cmpeq_epi8(lower, _mm256_set1_epi8('c')),
                                       _mm256_cmpeq_epi8(lower, _mm256_set1_epi8('e')));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(ce));
}

__attribute__((target("avx2"))) void MarkAvx2(const char* text, std::size_t count,
                                              ChunkMarks* marks) {
    const __m256i open = _mm256_set1_epi8('<');
    for (std::size_t c = 0; c < count; ++c, text += kChunk) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
        const std::uint64_t opens = Avx2Equal(lo, open) | Avx2Equal(hi, open) << 32;
        marks[c] = {Avx2Breaks(lo) | Avx2Breaks(hi) << 32,
                    MarkOpens(opens, Avx2COrE(lo) | Avx2COrE(hi) << 32)};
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

#endif

// Up to eight bytes from p on, the first in the lowest byte; zeros past `end`.
inline std::uint64_t LoadUpTo8(const char* p, const char* end) {
    if (end - p >= 8) {
        return LoadLittle(p);
    }
    std::uint64_t word = 0;
    for (std::ptrdiff_t i = 0; i < end - p; ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    return word;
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
#endif
    return paths;
}

void MarkChunks(ScanPath path, const char* text, std::size_t count, ChunkMarks* marks) {
    switch (path) {
#ifdef BREVLAN_X86_SCAN
        case ScanPath::kAvx2:
            if (HasAvx2()) {
                MarkAvx2(text, count, marks);
                return;
            }
            break;
        case ScanPath::kSse2:
            MarkSse2(text, count, marks);
            return;
#endif
        default:
            break;
    }
    MarkPortable(text, count, marks);
}

void CountLineEnds(ScanPath path, const char* text, std::size_t size, LineEndCount& count) {
    const std::size_t chunks = size / kChunk;
    switch (path) {
#ifdef BREVLAN_X86_SCAN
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
    window_first_ = chunk;
    window_count_ = 0;
    if (chunk < whole) {
        window_count_ = std::min(kWindowChunks, whole - chunk);
        MarkChunks(path_, block_.data() + chunk * kChunk, window_count_, window_);
    } else {
        char tail[kChunk] = {};
        const std::size_t start = chunk * kChunk;
        if (start < block_.size()) {
            std::memcpy(tail, block_.data() + start, block_.size() - start);
        }
        MarkChunks(path_, tail, 1, window_);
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
        std::uint64_t opens = marks.opens & from_mask;
        if (breaks != 0) {
            opens &= (breaks & (~breaks + 1)) - 1;  // only those before the break
        }
        for (; opens != 0; opens &= opens - 1) {
            const char* open = data + chunk * kChunk + std::countr_zero(opens);
            const std::uint64_t word = LoadUpTo8(open, end);
            line.end_of_record |= Matches(word, kEndOfRecord);
            line.end_of_header |= Matches(word, kEndOfHeader);
            if (line.call_tag == std::string_view::npos && Matches(word, kCallTag)) {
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

RecordScan BlockScanner::ScanRecord(std::size_t from, std::vector<std::string_view>& lines) {
    RecordScan record;
    const std::size_t first_line = lines.size();

    const char* const data = block_.data();
    const char* const end = data + block_.size();
    std::size_t line_start = from;
    std::size_t chunk = from / kChunk;
    std::uint64_t from_mask = ~std::uint64_t{0} << (from % kChunk);
    // The LF of a CR LF pair whose CR ended the chunk before; it ends no line.
    bool lf_carried = false;
    for (; chunk * kChunk < block_.size(); ++chunk, from_mask = ~std::uint64_t{0}) {
        const std::size_t base = chunk * kChunk;
        const ChunkMarks& marks = Marks(chunk);
        std::uint64_t breaks = marks.breaks & from_mask;
        std::uint64_t opens = marks.opens & from_mask;
        if (lf_carried) {
            breaks &= ~std::uint64_t{1};
            lf_carried = false;
        }
        for (;;) {
            // The marks of the line up to its break, or to the chunk's end.
            const std::uint64_t before =
                breaks == 0 ? ~std::uint64_t{0} : (breaks & (~breaks + 1)) - 1;
            for (std::uint64_t o = opens & before; o != 0; o &= o - 1) {
                const char* open = data + base + std::countr_zero(o);
                const std::uint64_t word = LoadUpTo8(open, end);
                record.end_of_record |= Matches(word, kEndOfRecord);
                if (record.call_line == std::string_view::npos && Matches(word, kCallTag)) {
                    record.call_line = lines.size() - first_line;
                    record.call_tag = static_cast<std::size_t>(open - data) - line_start;
                }
            }
            opens &= ~before;
            if (breaks == 0) {
                break;
            }
            const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(breaks));
            breaks &= breaks - 1;
            lines.emplace_back(data + line_start, at - line_start);
            const char brk = data[at];
            if (record.end_of_record || brk == kCtrlZ) {
                record.end = at;
                record.broken = true;
                return record;
            }
            line_start = at + 1;
            if (brk == kCr && line_start < block_.size() && data[line_start] == kLf) {
                if (line_start - base < kChunk) {
                    breaks &= ~(std::uint64_t{1} << (line_start - base));
                } else {
                    lf_carried = true;
                }
                ++line_start;
            }
        }
    }
    lines.emplace_back(data + line_start, block_.size() - line_start);
    record.end = block_.size();
    return record;
}

}  // namespace brevlan
