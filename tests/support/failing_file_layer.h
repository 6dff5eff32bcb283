#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/file_layer.h"

namespace brevlan::test {

// The operations of the file layer, one per member function.
enum class FileOp {
    kOpen,
    kCreate,
    kCreateUnnamed,
    kLinkOpen,
    kRead,
    kWrite,
    kSync,
    kClose,
    kRename,
    kLink,
    kRemove,
    kTruncate,
    kStat,
    kStatOpen,
    kReadLink,
    kCheckWritable,
};

inline constexpr std::array<FileOp, 16> kAllFileOps = {
    FileOp::kOpen,   FileOp::kCreate,   FileOp::kCreateUnnamed, FileOp::kLinkOpen,
    FileOp::kRead,   FileOp::kWrite,    FileOp::kSync,          FileOp::kClose,
    FileOp::kRename, FileOp::kLink,     FileOp::kRemove,        FileOp::kTruncate,
    FileOp::kStat,   FileOp::kStatOpen, FileOp::kReadLink,      FileOp::kCheckWritable,
};

// "Open", "Create", ... as the member function is named.
std::string_view FileOpName(FileOp op);

// Passes every call on to a real file layer and counts the calls of each
// operation; on request, the n-th call of one operation fails once with a
// chosen errno instead.
//
// A failing call does nothing, with one exception: a failing Close still
// releases the descriptor, as the file layer promises.
//
// Typical use: run once with no failure planned to learn Calls(op), then run
// again for each n in 1..Calls(op) with FailOnce(op, n, err).
class FailingFileLayer final : public FileLayer {
  public:
    explicit FailingFileLayer(FileLayer& real = SystemFiles());

    // Makes the `nth` call (1-based, counted since construction or the last
    // Reset) of `op` fail with `err`. Replaces any earlier plan.
    void FailOnce(FileOp op, int nth, int err);
    // Zeroes the counts and drops the plan.
    void Reset();
    // From now on, behaves like a FAT file system: files without a name
    // cannot be made (EOPNOTSUPP) and hard links are refused (EPERM). Such
    // refusals are not counted as calls.
    void LikeFat() { like_fat_ = true; }
    // Makes the engine read and write through buffers of this size.
    void SetBlockSize(std::size_t size) { block_size_ = size; }
    std::size_t BlockSize() const override {
        return block_size_ != 0 ? block_size_ : real_.BlockSize();
    }

    // The number of calls of `op` so far, the failing one included.
    int Calls(FileOp op) const;
    // Whether the planned failure has happened.
    bool Fired() const { return fired_; }

    int Open(const std::string& path, int& fd) override;
    int Create(const std::string& path, mode_t mode, bool exact, int& fd) override;
    int CreateUnnamed(const std::string& folder, mode_t mode, bool exact, int& fd) override;
    int LinkOpen(int fd, const std::string& new_name) override;
    int Read(int fd, char* buffer, std::size_t size, std::size_t& got) override;
    int Write(int fd, const char* data, std::size_t size) override;
    void StartWriteback(int fd) override { real_.StartWriteback(fd); }  // cannot fail
    int Sync(int fd) override;
    int Close(int fd, bool sync) override;
    int Rename(const std::string& from, const std::string& to) override;
    int Link(const std::string& existing, const std::string& new_name) override;
    int Remove(const std::string& path) override;
    int Truncate(const std::string& path, off_t size) override;
    int Stat(const std::string& path, bool follow, FileInfo& info) override;
    int StatOpen(int fd, FileInfo& info) override;
    int ReadLink(const std::string& path, std::string& target) override;
    int CheckWritable(const std::string& path) override;

  private:
    // Counts a call of `op`; the errno to fail it with, or 0 to pass it on.
    int Count(FileOp op);

    FileLayer& real_;
    std::array<int, kAllFileOps.size()> calls_{};
    bool planned_ = false;
    bool fired_ = false;
    bool like_fat_ = false;
    std::size_t block_size_ = 0;
    FileOp fail_op_ = FileOp::kOpen;
    int fail_nth_ = 0;
    int fail_err_ = 0;
};

}  // namespace brevlan::test
