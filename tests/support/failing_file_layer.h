#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
// operation (from any thread); on request, the n-th call of one operation fails once with a
// chosen errno instead.
//
// A failing call does nothing, with one exception: a failing Close still
// releases the descriptor, as the file layer promises.
//
// Typical use: run once with no failure planned to learn Calls(op), or which
// call is which from History(), then run again for each n in 1..Calls(op)
// with FailOnce(op, n, err).
class FailingFileLayer final : public FileLayer {
  public:
    // One call, as FailOnce counts it.
    struct Call {
        FileOp op;
        int nth;  // its number among the calls of `op`
        // The file it makes or works on: the number of the Open, Create or
        // CreateUnnamed call that made the descriptor, counted together from
        // 1 since construction (Reset does not start them again); 0 for a
        // call on a path.
        int file;
    };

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
    // Makes every Sync take at least this long, as on a slow disk.
    void SetSyncDelay(std::chrono::milliseconds delay) { sync_delay_ = delay; }
    // Makes the engine read and write through buffers of this size.
    void SetBlockSize(std::size_t size) { block_size_ = size; }
    std::size_t BlockSize() const override {
        return block_size_ != 0 ? block_size_ : real_.BlockSize();
    }

    // The number of calls of `op` so far, the failing one included.
    int Calls(FileOp op) const;
    // Every call so far, in order, the failing one included.
    const std::vector<Call>& History() const { return history_; }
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
    int Close(int fd) override;
    int Rename(const std::string& from, const std::string& to) override;
    int Link(const std::string& existing, const std::string& new_name) override;
    int Remove(const std::string& path) override;
    int Truncate(const std::string& path, off_t size) override;
    int Stat(const std::string& path, bool follow, FileInfo& info) override;
    int StatOpen(int fd, FileInfo& info) override;
    int ReadLink(const std::string& path, std::string& target) override;
    int CheckWritable(const std::string& path) override;

  private:
    // Counts a call of `op` on `file`; the errno to fail it with, or 0 to
    // pass it on.
    int Count(FileOp op, int file = 0);
    // Notes the descriptor that a call making `file` opened; passes on its result.
    int Opened(int err, int fd, int file);
    // The file an open descriptor belongs to, 0 if it is unknown.
    int FileOf(int fd) const;

    FileLayer& real_;
    // The counts and the descriptors, for a run that reads on two threads.
    mutable std::mutex mutex_;
    std::array<int, kAllFileOps.size()> calls_{};
    std::vector<Call> history_;
    int files_made_ = 0;
    std::map<int, int> file_of_fd_;  // the open descriptors
    bool planned_ = false;
    bool fired_ = false;
    bool like_fat_ = false;
    std::size_t block_size_ = 0;
    std::chrono::milliseconds sync_delay_{0};
    FileOp fail_op_ = FileOp::kOpen;
    int fail_nth_ = 0;
    int fail_err_ = 0;
};

}  // namespace brevlan::test
