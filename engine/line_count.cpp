#include "line_count.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "ascii.h"
#include "avx2_compare.h"
#include "byte_vector.h"
#include "io_error.h"

namespace brevlan {

namespace {

constexpr std::size_t kChunk = 64;

// Adds the CR and LF bits of 64 bytes to the count: an LF right after a CR
// (the CR's bit shifted up by one, or the last byte counted) makes a pair,
// whose LF ends no line of its own.
template <typename Popcount>
__attribute__((always_inline)) inline void CountMasks(std::uint64_t crs, std::uint64_t lfs,
                                                      LineEndCount& count, Popcount popcount) {
    const std::uint64_t pairs = lfs & (crs << 1 | (count.previous_cr ? 1U : 0U));
    count.ends += popcount((crs | lfs) & ~pairs);
    count.previous_cr = (crs >> 63) != 0;
}

// 64 bytes at a time in generic vectors.
void CountVector(const char* text, std::size_t chunks, LineEndCount& count) {
    using vec::Bytes16;
    for (std::size_t c = 0; c < chunks; ++c, text += kChunk) {
        const Bytes16 v[4] = {vec::Load(text), vec::Load(text + 16), vec::Load(text + 32),
                              vec::Load(text + 48)};
        CountMasks(vec::Bits(vec::Equal(v[0], kCr), vec::Equal(v[1], kCr), vec::Equal(v[2], kCr),
                             vec::Equal(v[3], kCr)),
                   vec::Bits(vec::Equal(v[0], kLf), vec::Equal(v[1], kLf), vec::Equal(v[2], kLf),
                             vec::Equal(v[3], kLf)),
                   count, [](std::uint64_t bits) { return std::popcount(bits); });
    }
}

#ifdef BREVLAN_AVX2_SCAN
// 64 bytes at a time in two AVX2 compares of each byte sought.
__attribute__((target("avx2,popcnt"))) void CountAvx2(const char* text, std::size_t chunks,
                                                      LineEndCount& count) {
    const __m256i cr = _mm256_set1_epi8(kCr);
    const __m256i lf = _mm256_set1_epi8(kLf);
    for (std::size_t c = 0; c < chunks; ++c, text += kChunk) {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
        CountMasks(Avx2Equal(lo, cr) | Avx2Equal(hi, cr) << 32,
                   Avx2Equal(lo, lf) | Avx2Equal(hi, lf) << 32, count,
                   [](std::uint64_t bits) { return __builtin_popcountll(bits); });
    }
}
#endif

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

void CountLineEnds(ScanPath path, const char* text, std::size_t size, LineEndCount& count) {
    const std::size_t chunks = size / kChunk;
#ifdef BREVLAN_AVX2_SCAN
    if (path == ScanPath::kAvx2 && CpuHasAvx2()) {
        CountAvx2(text, chunks, count);
    } else {
        CountVector(text, chunks, count);
    }
#else
    (void)path;
    CountVector(text, chunks, count);
#endif
    for (std::size_t i = chunks * kChunk; i < size; ++i) {
        const char c = text[i];
        count.ends += c == kCr || (c == kLf && !count.previous_cr) ? 1 : 0;
        count.previous_cr = c == kCr;
    }
}

std::int64_t CountLines(const std::string& path, FileLayer& files) {
    int fd = -1;
    if (files.Open(path, fd) != 0) {
        throw std::runtime_error("Cannot open file " + path);
    }
    ReadOnlyFile guard(files, fd);

    // The count does nothing else with the bytes, so it reads them in
    // larger pieces than the passes.
    const std::size_t block_size = 4 * files.BlockSize();
    auto buffer = std::make_unique_for_overwrite<char[]>(block_size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
    LineEndCount tally;
    const ScanPath scan_path = BestScanPath();
    char last = 0;  // the last byte of the text so far
    bool any_text = false;

    for (;;) {
        std::size_t got = 0;
        if (int err = files.Read(fd, buffer.get(), block_size, got); err != 0) {
            throw IoError::FromErrno(err);
        }
        if (got == 0) {
            break;
        }
        // The first NUL ends the text.
        const void* nul = std::memchr(bytes, 0, got);
        const std::size_t size =
            nul != nullptr
                ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes)
                : got;
        if (size > 0) {
            CountLineEnds(scan_path, buffer.get(), size, tally);
            last = buffer[size - 1];
            any_text = true;
        }
        if (nul != nullptr) {
            break;
        }
    }

    std::int64_t lines = tally.ends;
    if (any_text && last != kCr && last != kLf) {
        ++lines;  // a last line without a terminator
    }
    return lines;
}

}  // namespace brevlan
