#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_layer.h"

namespace brevlan::test {

// One read-only file held in memory. Each read returns fewer bytes than asked
// for, in a pattern chosen by the fuzzer, so that line ends and marks fall on
// every possible boundary of the reader's buffer.
class MemoryFileLayer final : public FileLayer {
  public:
    MemoryFileLayer(std::string_view bytes, unsigned pattern) : bytes_(bytes), pattern_(pattern) {}

    // Small buffers: the pieces cross them often, and no input pays for
    // buffers of the real size.
    std::size_t BlockSize() const override { return 1024; }

    int Open(const std::string&, int& fd) override {
        fd = 3;
        pos_ = 0;
        reads_ = 0;
        return 0;
    }
    int Read(int, char* buffer, std::size_t size, std::size_t& got) override {
        // Sizes 1 to 8, or the whole request, in a pattern set by the input.
        const unsigned step = (pattern_ >> ((reads_++ % 4) * 2)) & 3;
        std::size_t want = step == 3 ? size : std::size_t{1} + (pattern_ + reads_) % 8;
        want = std::min(std::min(want, size), bytes_.size() - pos_);
        std::memcpy(buffer, bytes_.data() + pos_, want);
        pos_ += want;
        got = want;
        return 0;
    }
    int ReadAt(int, char* buffer, std::size_t size, std::uint64_t offset,
               std::size_t& got) override {
        // As Read, in a pattern that the offset picks, so that threads may
        // read at once.
        const unsigned step = (pattern_ >> ((offset % 4) * 2)) & 3;
        std::size_t want = step == 3 ? size : std::size_t{1} + (pattern_ + offset) % 8;
        got = offset < bytes_.size()
                  ? std::min(std::min(want, size), static_cast<std::size_t>(bytes_.size() - offset))
                  : 0;
        if (got > 0) {
            std::memcpy(buffer, bytes_.data() + offset, got);
        }
        return 0;
    }
    int Close(int) override { return 0; }
    int StatOpen(int, FileInfo& info) override {
        info = FileInfo{};
        info.size = static_cast<off_t>(bytes_.size());
        info.mode = 0100644;
        return 0;
    }
    int Create(const std::string&, mode_t, bool, int&) override { return EROFS; }
    int CreateUnnamed(const std::string&, mode_t, bool, int&) override { return EROFS; }
    int LinkOpen(int, const std::string&) override { return EROFS; }
    int Sync(int) override { return EBADF; }
    int Write(int, const char*, std::size_t) override { return EBADF; }
    int Rename(const std::string&, const std::string&) override { return EROFS; }
    int Link(const std::string&, const std::string&) override { return EROFS; }
    int Remove(const std::string&) override { return EROFS; }
    int Truncate(const std::string&, off_t) override { return EROFS; }
    int Stat(const std::string&, bool, FileInfo&) override { return ENOENT; }
    int ReadLink(const std::string&, std::string&) override { return EINVAL; }
    int CheckWritable(const std::string&) override { return EROFS; }
    int OpenFolder(const std::string&, int&) override { return EROFS; }
    int ListFolder(const std::string&, std::vector<std::string>&) override { return EROFS; }
    int SyncFolder(int) override { return EBADF; }
    int Lock(int, FileLock, bool) override { return EBADF; }
    int Duplicate(int, int&) override { return EBADF; }

  private:
    std::string_view bytes_;
    unsigned pattern_;
    std::size_t pos_ = 0;
    unsigned reads_ = 0;
};

}  // namespace brevlan::test
