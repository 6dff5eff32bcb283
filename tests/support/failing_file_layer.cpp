/*
 * Stands between the engine and a real file layer, to record calls and inject one planned error.
 * An operation first passes through Count, which numbers it and returns either the planned errno
 * or 0; on 0 the real layer is asked. Calls that make a descriptor take a new file number and note
 * it with Opened, so that later calls on the descriptor find their file through FileOf. One mutex
 * guards counts, history and maps, and it is never held during a call of the real layer or a hook.
 */
#include "support/failing_file_layer.h"

#include <cerrno>
#include <utility>

namespace brevlan::test {

std::string_view FileOpName(FileOp op) {
    switch (op) {
        case FileOp::kOpen:
            return "Open";
        case FileOp::kCreate:
            return "Create";
        case FileOp::kCreateUnnamed:
            return "CreateUnnamed";
        case FileOp::kLinkOpen:
            return "LinkOpen";
        case FileOp::kRead:
            return "Read";
        case FileOp::kReadAt:
            return "ReadAt";
        case FileOp::kWrite:
            return "Write";
        case FileOp::kSync:
            return "Sync";
        case FileOp::kSyncFolder:
            return "SyncFolder";
        case FileOp::kOpenFolder:
            return "OpenFolder";
        case FileOp::kListFolder:
            return "ListFolder";
        case FileOp::kLock:
            return "Lock";
        case FileOp::kDuplicate:
            return "Duplicate";
        case FileOp::kClose:
            return "Close";
        case FileOp::kRename:
            return "Rename";
        case FileOp::kLink:
            return "Link";
        case FileOp::kRemove:
            return "Remove";
        case FileOp::kTruncate:
            return "Truncate";
        case FileOp::kStat:
            return "Stat";
        case FileOp::kStatOpen:
            return "StatOpen";
        case FileOp::kReadLink:
            return "ReadLink";
        case FileOp::kCheckWritable:
            return "CheckWritable";
    }
    // The switch has no default, so a compiler that checks enum switches can point at a new
    // operation without a name here.
    return "?";
}

FailingFileLayer::FailingFileLayer(FileLayer& real) : real_(real) {}

// Takes no lock, so the plan belongs before the run, while no other thread uses the layer. The
// number must still lie ahead: after three writes since the last Reset, a plan for write 2 never
// fires, because Count compares for equality.
void FailingFileLayer::FailOnce(FileOp op, int nth, int err) {
    planned_ = true;
    fired_ = false;
    fail_op_ = op;
    fail_nth_ = nth;
    fail_err_ = err;
}

void FailingFileLayer::After(FileOp op, int nth, std::function<void(int err)> hook) {
    const std::lock_guard lock(mutex_);
    hook_op_ = op;
    hook_nth_ = nth;
    hook_ = std::move(hook);
}

int FailingFileLayer::Passed(FileOp op, int err) {
    std::function<void(int)> hook;
    {
        const std::lock_guard lock(mutex_);
        // At or past the number, not just equal, since another thread may have raised the count
        // between Count and this check. A planned failure returns before it gets here: with both
        // FailOnce and After set for Lock 1, the hook runs at Lock 2.
        if (hook_ && op == hook_op_ && calls_[static_cast<std::size_t>(op)] >= hook_nth_) {
            // Emptied under the lock, so two threads cannot both take the hook.
            hook = std::exchange(hook_, nullptr);
        }
    }
    // Run without the lock: the hook may block for long or call this layer itself, which would
    // deadlock on the mutex.
    if (hook) {
        hook(err);
    }
    return err;
}

// Open descriptors, their positions, the file numbers, a hook still waiting and the FAT behaviour
// all outlast a Reset. Like FailOnce it takes no lock, so no other thread may be using the layer.
void FailingFileLayer::Reset() {
    calls_.fill(0);
    history_.clear();
    planned_ = false;
    fired_ = false;
    misplaced_ = 0;
}

int FailingFileLayer::Calls(FileOp op) const {
    const std::lock_guard lock(mutex_);
    return calls_[static_cast<std::size_t>(op)];
}

std::string FailingFileLayer::PathOf(int file) const {
    const std::lock_guard lock(mutex_);
    const auto found = path_of_file_.find(file);
    return found == path_of_file_.end() ? std::string() : found->second;
}

int FailingFileLayer::Count(FileOp op, int file, const std::string& path) {
    const std::lock_guard lock(mutex_);
    // Calls on a descriptor alone come with an empty path and leave the file's name as it is. An
    // unnamed file is first known by its folder, then by the name LinkOpen gives. File 0 is shared
    // by the calls on paths, so no name is kept for it.
    if (!path.empty() && file != 0) {
        path_of_file_[file] = path;
    }
    const int n = ++calls_[static_cast<std::size_t>(op)];
    history_.push_back(Call{op, n, file, path});
    if (planned_ && !fired_ && op == fail_op_ && n == fail_nth_) {
        fired_ = true;
        return fail_err_;
    }
    return 0;
}

int FailingFileLayer::Opened(int err, int fd, int file) {
    const std::lock_guard lock(mutex_);
    // Only a successful call has a descriptor to note; an entry left under the same number is
    // overwritten.
    if (err == 0) {
        file_of_fd_[fd] = file;
    }
    return err;
}

int FailingFileLayer::FileOf(int fd) const {
    const std::lock_guard lock(mutex_);
    const auto found = file_of_fd_.find(fd);
    return found == file_of_fd_.end() ? 0 : found->second;
}

int FailingFileLayer::Open(const std::string& path, int& fd) {
    // Taken before the call can fail, so a failure does not shift the numbers: if the second of
    // three opens fails, the third is still file 3.
    const int file = ++files_made_;
    if (const int err = Count(FileOp::kOpen, file, path); err != 0) {
        fd = -1;
        return err;
    }
    const int err = real_.Open(path, fd);
    return Opened(err, fd, file);
}

int FailingFileLayer::Create(const std::string& path, mode_t mode, bool exact, int& fd) {
    const int file = ++files_made_;
    if (const int err = Count(FileOp::kCreate, file, path); err != 0) {
        fd = -1;
        return err;
    }
    const int err = real_.Create(path, mode, exact, fd);
    // Opened goes first, so the descriptor is already known when a hook runs.
    return Passed(FileOp::kCreate, Opened(err, fd, file));
}

int FailingFileLayer::CreateUnnamed(const std::string& folder, mode_t mode, bool exact, int& fd) {
    // Refused before a file number is taken or the call is counted, so neither sequence has a gap
    // from it.
    if (like_fat_) {
        fd = -1;
        return EOPNOTSUPP;
    }
    const int file = ++files_made_;
    if (const int err = Count(FileOp::kCreateUnnamed, file, folder); err != 0) {
        fd = -1;
        return err;
    }
    const int err = real_.CreateUnnamed(folder, mode, exact, fd);
    return Opened(err, fd, file);
}

int FailingFileLayer::LinkOpen(int fd, const std::string& new_name) {
    if (const int err = Count(FileOp::kLinkOpen, FileOf(fd), new_name); err != 0) {
        return err;
    }
    return real_.LinkOpen(fd, new_name);
}

int FailingFileLayer::Sync(int fd) {
    if (const int err = Count(FileOp::kSync, FileOf(fd)); err != 0) {
        return err;
    }
    if (hold_sync_) {
        hold_sync_();
    }
    return real_.Sync(fd);
}

int FailingFileLayer::Read(int fd, char* buffer, std::size_t size, std::size_t& got) {
    if (const int err = Count(FileOp::kRead, FileOf(fd)); err != 0) {
        got = 0;
        return err;
    }
    const int err = real_.Read(fd, buffer, size, got);
    // Follows what was really read: a short read moves the position by got, not by size.
    if (err == 0) {
        Transferred(fd, buffer, got);
    }
    return err;
}

int FailingFileLayer::ReadAt(int fd, char* buffer, std::size_t size, std::uint64_t offset,
                             std::size_t& got) {
    if (const int err = Count(FileOp::kReadAt, FileOf(fd)); err != 0) {
        got = 0;
        return err;
    }
    if (hold_read_at_) {
        hold_read_at_();
    }
    const int err = real_.ReadAt(fd, buffer, size, offset, got);
    // Checked against the offset given; the position followed for Read and Write stays where it
    // was.
    if (err == 0) {
        TransferredAt(buffer, got, offset);
    }
    return err;
}

int FailingFileLayer::Write(int fd, const char* data, std::size_t size) {
    if (const int err = Count(FileOp::kWrite, FileOf(fd)); err != 0) {
        return err;
    }
    const int err = real_.Write(fd, data, size);
    // Write reports no partial amount, so the position moves by the full size on success and not
    // at all on an error.
    if (err == 0) {
        Transferred(fd, data, size);
    }
    return err;
}

void FailingFileLayer::Transferred(int fd, const char* memory, std::size_t size) {
    const std::lock_guard lock(mutex_);
    // A descriptor seen for the first time starts at position 0.
    std::uint64_t& position = position_of_fd_[fd];
    // Memory and position match when their difference is a whole number of pages: memory 100 bytes
    // into a page fits a position two pages and 100 bytes into the file, but not one at a page's
    // start. A transfer of nothing, as at the end of a file, is not judged.
    if (size > 0 &&
        (reinterpret_cast<std::uintptr_t>(memory) - position) % PageBuffer::kPageSize != 0) {
        ++misplaced_;
    }
    position += size;
}

void FailingFileLayer::TransferredAt(const char* memory, std::size_t size, std::uint64_t offset) {
    const std::lock_guard lock(mutex_);
    if (size > 0 &&
        (reinterpret_cast<std::uintptr_t>(memory) - offset) % PageBuffer::kPageSize != 0) {
        ++misplaced_;
    }
}

int FailingFileLayer::MisplacedTransfers() const {
    const std::lock_guard lock(mutex_);
    return misplaced_;
}

int FailingFileLayer::Close(int fd) {
    const int err = Count(FileOp::kClose, FileOf(fd));
    const int real_err = real_.Close(fd);  // the descriptor goes in any case
    const std::lock_guard lock(mutex_);
    // The system hands out closed descriptor numbers again; a leftover entry would give the next
    // file this one's number and position.
    file_of_fd_.erase(fd);
    position_of_fd_.erase(fd);
    // The planned error wins over the real one.
    return err != 0 ? err : real_err;
}

int FailingFileLayer::Rename(const std::string& from, const std::string& to) {
    // Asks the real layer directly, so this look does not count as a Stat. If it fails for
    // whatever reason, the name is taken as free and the move goes on.
    if (FileInfo taken; like_fat_ && real_.Stat(to, false, taken) == 0) {
        return EEXIST;
    }
    if (const int err = Count(FileOp::kRename, 0, to); err != 0) {
        return err;
    }
    return real_.Rename(from, to);
}

int FailingFileLayer::Link(const std::string& existing, const std::string& new_name) {
    if (like_fat_) {
        return EPERM;
    }
    if (const int err = Count(FileOp::kLink, 0, new_name); err != 0) {
        return err;
    }
    return real_.Link(existing, new_name);
}

int FailingFileLayer::Remove(const std::string& path) {
    if (const int err = Count(FileOp::kRemove, 0, path); err != 0) {
        return err;
    }
    return real_.Remove(path);
}

int FailingFileLayer::Truncate(const std::string& path, off_t size) {
    if (const int err = Count(FileOp::kTruncate, 0, path); err != 0) {
        return err;
    }
    return real_.Truncate(path, size);
}

// On a planned failure info is left as the caller passed it.
int FailingFileLayer::Stat(const std::string& path, bool follow, FileInfo& info) {
    if (const int err = Count(FileOp::kStat, 0, path); err != 0) {
        return err;
    }
    return real_.Stat(path, follow, info);
}

int FailingFileLayer::StatOpen(int fd, FileInfo& info) {
    if (const int err = Count(FileOp::kStatOpen, FileOf(fd)); err != 0) {
        return err;
    }
    // The hook runs with info already filled in, so what a test changes on disk meanwhile does not
    // show in it.
    return Passed(FileOp::kStatOpen, real_.StatOpen(fd, info));
}

int FailingFileLayer::ReadLink(const std::string& path, std::string& target) {
    if (const int err = Count(FileOp::kReadLink, 0, path); err != 0) {
        return err;
    }
    return real_.ReadLink(path, target);
}

int FailingFileLayer::CheckWritable(const std::string& path) {
    if (const int err = Count(FileOp::kCheckWritable, 0, path); err != 0) {
        return err;
    }
    return real_.CheckWritable(path);
}

// Folders draw on the same file numbers as files, which lets the history tie a SyncFolder to the
// folder opened.
int FailingFileLayer::OpenFolder(const std::string& path, int& fd) {
    const int file = ++files_made_;
    if (const int err = Count(FileOp::kOpenFolder, file, path); err != 0) {
        fd = -1;
        return err;
    }
    const int err = real_.OpenFolder(path, fd);
    return Opened(err, fd, file);
}

int FailingFileLayer::ListFolder(const std::string& path, std::vector<std::string>& names) {
    if (const int err = Count(FileOp::kListFolder, 0, path); err != 0) {
        return err;
    }
    return real_.ListFolder(path, names);
}

// Counted apart from Sync, and not held by HoldSyncs.
int FailingFileLayer::SyncFolder(int fd) {
    if (const int err = Count(FileOp::kSyncFolder, FileOf(fd)); err != 0) {
        return err;
    }
    return real_.SyncFolder(fd);
}

int FailingFileLayer::Lock(int fd, FileLock lock, bool wait) {
    if (const int err = Count(FileOp::kLock, FileOf(fd)); err != 0) {
        return err;
    }
    // After a successful lock the hook runs with the lock already taken.
    return Passed(FileOp::kLock, real_.Lock(fd, lock, wait));
}

int FailingFileLayer::Duplicate(int fd, int& copy) {
    const int file = ++files_made_;
    // The copy gets a file number of its own but inherits the name of the source. PathOf and
    // FileOf each release the mutex before Count takes it, as it cannot be locked twice by one
    // thread. An unknown descriptor gives file 0 and so an empty name.
    if (const int err = Count(FileOp::kDuplicate, file, PathOf(FileOf(fd))); err != 0) {
        copy = -1;
        return err;
    }
    const int err = real_.Duplicate(fd, copy);
    return Opened(err, copy, file);
}

}  // namespace brevlan::test
