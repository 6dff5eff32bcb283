#include "line_count.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "io_error.h"

namespace brevlan {

namespace {

// Closes the descriptor on every way out; a failed close of a file that was
// only read changes nothing for the count.
class ReadOnlyFile {
  public:
    ReadOnlyFile(FileLayer& files, int fd) : files_(files), fd_(fd) {}
    ~ReadOnlyFile() { files_.Close(fd_, false); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  private:
    FileLayer& files_;
    int fd_;
};

// Line ends seen so far. Every CR and every LF ends a line, except the LF of
// a CR LF pair; the three are counted apart so that the loops need no branch
// per byte.
struct Tally {
    std::int64_t cr = 0;
    std::int64_t lf = 0;
    std::int64_t cr_lf = 0;
    bool previous_cr = false;  // the last byte counted was a CR

    void Add(const unsigned char* bytes, std::size_t size);
};

constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// The top bit of every byte of `word` that equals `c`, and nothing else.
inline std::uint64_t BytesEqual(std::uint64_t word, unsigned char c) {
    const std::uint64_t x = word ^ (kOnes * c);
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The number of bytes flagged by BytesEqual (at most eight top bits set).
inline std::int64_t FlagCount(std::uint64_t flags) {
    return static_cast<std::int64_t>((((flags >> 7) * kOnes) >> 56) & 0xff);
}

void Tally::Add(const unsigned char* bytes, std::size_t size) {
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time: byte k of a word is bits 8k to 8k+7, so
        // shifting the CR flags up by eight lines each one up with the byte
        // that follows it.
        for (; i + 8 <= size; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            const std::uint64_t crs = BytesEqual(word, '\r');
            const std::uint64_t lfs = BytesEqual(word, '\n');
            const std::uint64_t after_cr = (crs << 8) | (previous_cr ? 0x80U : 0U);
            cr += FlagCount(crs);
            lf += FlagCount(lfs);
            cr_lf += FlagCount(after_cr & lfs);
            previous_cr = (crs >> 63) != 0;
        }
    }
    for (; i < size; ++i) {
        const unsigned char c = bytes[i];
        cr += c == '\r';
        lf += c == '\n';
        cr_lf += previous_cr && c == '\n';
        previous_cr = c == '\r';
    }
}

}  // namespace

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
    Tally tally;
    unsigned char last = 0;  // the last byte of the text so far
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
            tally.Add(bytes, size);
            last = bytes[size - 1];
            any_text = true;
        }
        if (nul != nullptr) {
            break;
        }
    }

    std::int64_t lines = tally.cr + tally.lf - tally.cr_lf;
    if (any_text && last != '\r' && last != '\n') {
        ++lines;  // a last line without a terminator
    }
    return lines;
}

}  // namespace brevlan
