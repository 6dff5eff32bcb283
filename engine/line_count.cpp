#include "line_count.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "block_scan.h"
#include "io_error.h"

namespace brevlan {

namespace {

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
    LineEndCount tally;  // every CR and every LF ends a line, but the LF of a CR LF
    const ScanPath scan_path = BestScanPath();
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
            CountLineEnds(scan_path, buffer.get(), size, tally);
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
