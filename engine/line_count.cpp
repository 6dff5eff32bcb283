#include "line_count.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "ascii.h"
#include "avx2_compare.h"
#include "byte_vector.h"
#include "io_error.h"
#include "page_buffer.h"

namespace brevlan {

namespace {

// Every CR ends a line, and every LF but the one of a CR LF pair: whose byte
// before is a CR. The vector loops load each byte's byte before beside it, so
// they start at the text's second byte, and count in bytes that each take up
// to 255 line ends before they are summed.
constexpr std::size_t kGroup = 255;

// Counts from `at` on as far as whole vectors reach, a group of them at a
// time, stopping before a group that holds a NUL; returns where it stopped.
std::size_t CountVector(const char* text, std::size_t at, std::size_t size, std::int64_t& ends) {
    using vec::Bytes16;
    constexpr std::size_t kStep = sizeof(Bytes16);
    while (size - at >= kStep) {
        const std::size_t steps = std::min(kGroup, (size - at) / kStep);
        Bytes16 sums{};
        Bytes16 nuls{};
        for (std::size_t k = 0; k < steps; ++k) {
            const char* const p = text + at + k * kStep;
            const Bytes16 v = vec::Load(p);
            const Bytes16 before = vec::Load(p - 1);
            sums -= vec::Equal(v, kCr) | (vec::Equal(v, kLf) & ~vec::Equal(before, kCr));
            nuls |= vec::Equal(v, 0);
        }
        if (vec::Any(nuls)) {
            return at;
        }
        ends += static_cast<std::int64_t>(vec::SumBytes(sums));
        at += steps * kStep;
    }
    return at;
}

#ifdef BREVLAN_AVX2_SCAN
// As CountVector, 32 bytes at a time; a NUL is where the least byte seen is 0.
__attribute__((target("avx2"))) std::size_t CountAvx2(const char* text, std::size_t at,
                                                      std::size_t size, std::int64_t& ends) {
    constexpr std::size_t kStep = 32;
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    const __m256i zero = _mm256_setzero_si256();
    while (size - at >= kStep) {
        const std::size_t steps = std::min(kGroup, (size - at) / kStep);
        __m256i sums = zero;
        __m256i least = _mm256_set1_epi8(-1);
        for (std::size_t k = 0; k < steps; ++k) {
            const char* const p = text + at + k * kStep;
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
            const __m256i line_ends = _mm256_or_si256(
                _mm256_cmpeq_epi8(v, cr),
                _mm256_andnot_si256(_mm256_cmpeq_epi8(before, cr), _mm256_cmpeq_epi8(v, lf)));
            sums = _mm256_sub_epi8(sums, line_ends);
            least = _mm256_min_epu8(least, v);
        }
        if (Avx2Equal(least, zero) != 0) {
            return at;
        }
        const __m256i words = _mm256_sad_epu8(sums, zero);
        const __m128i pair =
            _mm_add_epi64(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
        ends += _mm_cvtsi128_si64(_mm_add_epi64(pair, _mm_unpackhi_epi64(pair, pair)));
        at += steps * kStep;
    }
    return at;
}
#endif

// Counts one byte; false at a NUL, which ends the text.
inline bool CountByte(char c, LineEndCount& count) {
    if (c == 0) {
        return false;
    }
    count.ends += c == kCr || (c == kLf && !count.previous_cr) ? 1 : 0;
    count.previous_cr = c == kCr;
    return true;
}

// Closes the descriptor on every way out; a failed close of a file that was
// only read changes nothing for the count.
class ReadOnlyFile {
  public:
    ReadOnlyFile(FileLayer& files, int fd) : files_(files), fd_(fd) {}
    ~ReadOnlyFile() { files_.Close(fd_); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  private:
    FileLayer& files_;
    int fd_;
};

}  // namespace

std::size_t CountLineEnds(ScanPath path, const char* text, std::size_t size, LineEndCount& count) {
    if (size == 0) {
        return 0;
    }
    if (!CountByte(text[0], count)) {
        return 0;
    }
    std::size_t at = 1;
#ifdef BREVLAN_AVX2_SCAN
    at = path == ScanPath::kAvx2 && CpuHasAvx2() ? CountAvx2(text, at, size, count.ends)
                                                 : CountVector(text, at, size, count.ends);
#else
    (void)path;
    at = CountVector(text, at, size, count.ends);
#endif
    count.previous_cr = text[at - 1] == kCr;
    for (; at < size; ++at) {
        if (!CountByte(text[at], count)) {
            return at;
        }
    }
    return size;
}

std::int64_t CountLines(const std::string& path, FileLayer& files) {
    int fd = -1;
    if (files.Open(path, fd) != 0) {
        throw std::runtime_error("Cannot open file " + path);
    }
    ReadOnlyFile guard(files, fd);

    // Blocks that stay in the CPU's cache between the kernel's copy and the count.
    const std::size_t block_size = files.BlockSize();
    const PageBuffer buffer(block_size);
    std::uint64_t position = 0;
    LineEndCount tally;
    const ScanPath scan_path = BestScanPath();
    char last = 0;  // the last byte of the text so far
    bool any_text = false;
    for (;;) {
        char* const text = buffer.For(position);
        std::size_t got = 0;
        if (int err = files.Read(fd, text, block_size, got); err != 0) {
            throw IoError::FromErrno(err);
        }
        if (got == 0) {
            break;
        }
        const std::size_t size = CountLineEnds(scan_path, text, got, tally);
        if (size > 0) {
            last = text[size - 1];
            any_text = true;
        }
        if (size < got) {
            break;  // the first NUL ends the text
        }
        position += got;
    }

    std::int64_t lines = tally.ends;
    if (any_text && last != kCr && last != kLf) {
        ++lines;  // a last line without a terminator
    }
    return lines;
}

}  // namespace brevlan
