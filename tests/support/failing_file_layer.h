#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/file_layer.h"
#include "engine/page_buffer.h"

namespace brevlan::test {

// The operations of the file layer, one per member function.
enum class FileOp {
    kOpen,
    kCreate,
    kCreateUnnamed,
    kLinkOpen,
    kRead,
    kReadAt,
    kWrite,
    kSync,
    kSyncFolder,
    kOpenFolder,
    kListFolder,
    kLock,
    kDuplicate,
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

inline constexpr std::array<FileOp, 22> kAllFileOps = {
    FileOp::kOpen,       FileOp::kCreate,        FileOp::kCreateUnnamed, FileOp::kLinkOpen,
    FileOp::kRead,       FileOp::kReadAt,        FileOp::kWrite,         FileOp::kSync,
    FileOp::kSyncFolder, FileOp::kOpenFolder,    FileOp::kListFolder,    FileOp::kLock,
    FileOp::kDuplicate,  FileOp::kClose,         FileOp::kRename,        FileOp::kLink,
    FileOp::kRemove,     FileOp::kTruncate,      FileOp::kStat,          FileOp::kStatOpen,
    FileOp::kReadLink,   FileOp::kCheckWritable,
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
        // The file it makes or works on: the number of the Open, Create,
        // CreateUnnamed, OpenFolder or Duplicate call that made the
        // descriptor, counted together from 1 since construction (Reset does
        // not start them again); 0 for a call on a path.
        int file;
        // The name it makes or works on (for Rename and Link, the new one).
        std::string path;
    };

    explicit FailingFileLayer(FileLayer& real = SystemFiles());

    // Makes the `nth` call (1-based, counted since construction or the last
    // Reset) of `op` fail with `err`. Replaces any earlier plan.
    void FailOnce(FileOp op, int nth, int err);
    // Runs `hook` once, with the result, right after the `nth` call of `op`
    // (Create, Lock or StatOpen) has been passed on and before the result goes back: to
    // hold the caller there while a test does something else.
    void After(FileOp op, int nth, std::function<void(int err)> hook);
    // Zeroes the counts and drops the plan.
    void Reset();
    // From now on, behaves like a FAT file system: files without a name
    // cannot be made (EOPNOTSUPP), hard links are refused (EPERM), and so is
    // a move over a name in use (EEXIST, as fusefat 0.3 does). Such refusals
    // are not counted as calls.
    void LikeFat() { like_fat_ = true; }
    // Runs `hold` in every Sync that is not made to fail, on the thread
    // that syncs, before the real layer is asked: a test holds the sync
    // there for as long as a slow disk would.
    void HoldSyncs(std::function<void()> hold) { hold_sync_ = std::move(hold); }
    // Runs `hold` in every ReadAt that is not made to fail, on the thread
    // that reads, before the real layer is asked.
    void HoldReadsAt(std::function<void()> hold) { hold_read_at_ = std::move(hold); }
    // Makes the engine read and write through buffers of this size.
    void SetBlockSize(std::size_t size) { block_size_ = size; }
    std::size_t BlockSize() const override {
        return block_size_ != 0 ? block_size_ : real_.BlockSize();
    }

    // The number of calls of `op` so far, the failing one included.
    int Calls(FileOp op) const;
    // Every call so far, in order, the failing one included.
    const std::vector<Call>& History() const { return history_; }
    // The name that `file` was opened, created or last given (LinkOpen) by.
    std::string PathOf(int file) const;
    // Whether the planned failure has happened.
    bool Fired() const { return fired_; }
    // The reads and writes so far whose memory does not lie at the same
    // offset within a page as the file position that they read from or
    // write to, which the kernel copies slowly (engine/page_buffer.h).
    int MisplacedTransfers() const;

    int Open(const std::string& path, int& fd) override;
    int Create(const std::string& path, mode_t mode, bool exact, int& fd) override;
    int CreateUnnamed(const std::string& folder, mode_t mode, bool exact, int& fd) override;
    int LinkOpen(int fd, const std::string& new_name) override;
    int Read(int fd, char* buffer, std::size_t size, std::size_t& got) override;
    int ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
               std::size_t& got) override;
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
    int OpenFolder(const std::string& path, int& fd) override;
    int ListFolder(const std::string& path, std::vector<std::string>& names) override;
    int SyncFolder(int fd) override;
    int Lock(int fd, FileLock lock, bool wait) override;
    int Duplicate(int fd, int& copy) override;

  private:
    // Counts a call of `op` on `file` or `path`; the errno to fail it with,
    // or 0 to pass it on.
    int Count(FileOp op, int file = 0, const std::string& path = {});
    // Notes the descriptor that a call making `file` opened; passes on its result.
    int Opened(int err, int fd, int file);
    // The file an open descriptor belongs to, 0 if it is unknown.
    int FileOf(int fd) const;
    // Runs the hook planned for this call of `op`, if any; passes on `err`.
    int Passed(FileOp op, int err);
    // Follows the file position of `fd` over `size` bytes read into or
    // written from `memory`.
    void Transferred(int fd, const char* memory, std::size_t size);
    // Checks the place of `memory` that `size` bytes were read into from `offset`.
    void TransferredAt(const char* memory, std::size_t size, std::uint64_t offset);

    FileLayer& real_;
    // The counts and the descriptors, for a run that reads on two threads.
    mutable std::mutex mutex_;
    std::array<int, kAllFileOps.size()> calls_{};
    std::vector<Call> history_;
    std::atomic<int> files_made_ = 0;
    std::map<int, int> file_of_fd_;  // the open descriptors
    std::map<int, std::string> path_of_file_;
    std::map<int, std::uint64_t> position_of_fd_;  // of the descriptors read or written
    int misplaced_ = 0;
    bool planned_ = false;
    bool fired_ = false;
    bool like_fat_ = false;
    std::size_t block_size_ = 0;
    std::function<void()> hold_sync_;
    std::function<void()> hold_read_at_;
    FileOp hook_op_ = FileOp::kOpen;
    int hook_nth_ = 0;
    std::function<void(int)> hook_;
    FileOp fail_op_ = FileOp::kOpen;
    int fail_nth_ = 0;
    int fail_err_ = 0;
};

}  // namespace brevlan::test
