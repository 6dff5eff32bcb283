#include "output_commit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "io_error.h"

namespace brevlan {

namespace {

constexpr int kMaxSymlinkDepth = 40;
constexpr int kMaxNameAttempts = 100;
// How often a caller that handles events is told that it may, while the
// outputs are made durable.
constexpr auto kIdleInterval = std::chrono::milliseconds(10);
// How much of a replaced output is given back to the file system at a time.
constexpr off_t kReleaseStep = off_t{16} * 1024 * 1024;

// The folder part of a path, with its final "/", or "" for a bare name.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name for a scratch file in the given folder that nothing bears yet is
// picked by trying; the name is short so that it fits wherever the output fits.
std::string ScratchName(const std::string& folder) {
    // One generator a thread, so that runs on two threads never share one.
    thread_local std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        std::hash<std::thread::id>()(std::this_thread::get_id()));
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".brevlan-%08llx.tmp",
                  static_cast<unsigned long long>(random() & 0xffffffffULL));
    return folder + suffix;
}

// Where an output goes: the name with its symbolic links followed, and what
// bears that name now.
struct OutputTarget {
    std::string path;
    bool exists = false;
    FileInfo info;
};

OutputTarget ResolveTarget(FileLayer& files, const std::string& name) {
    OutputTarget target;
    target.path = name;
    for (int depth = 0;; ++depth) {
        FileInfo info;
        const int err = files.Stat(target.path, false, info);
        if (err == ENOENT) {
            return target;  // a new file; its folder is checked when it is created
        }
        if (err != 0) {
            throw IoError::FromErrno(err, IoContext::kCreate);
        }
        if (!info.IsSymlink()) {
            target.exists = true;
            target.info = info;
            return target;
        }
        if (depth == kMaxSymlinkDepth) {
            throw IoError::FromErrno(ELOOP, IoContext::kCreate);
        }
        std::string link;
        if (const int link_err = files.ReadLink(target.path, link); link_err != 0) {
            throw IoError::FromErrno(link_err, IoContext::kCreate);
        }
        target.path = (!link.empty() && link.front() == '/') ? link : FolderOf(target.path) + link;
    }
}

// Refuses an output that must not be replaced: the source log itself, the
// other output, a folder, or a file that may not be written.
void CheckTarget(FileLayer& files, const OutputTarget& target, const FileInfo& source,
                 const OutputTarget* other) {
    if (!target.exists) {
        return;
    }
    if (target.info.SameFileAs(source) ||
        (other != nullptr && other->exists && target.info.SameFileAs(other->info))) {
        throw IoError(kErrSharingViolation);
    }
    if (target.info.IsDirectory()) {
        throw IoError(kErrAccessDenied);
    }
    if (const int err = files.CheckWritable(target.path); err != 0) {
        throw IoError::FromErrno(err);
    }
    if ((target.info.mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        throw IoError(kErrAccessDenied);  // read-only, even for a user who may override it
    }
}

bool NameTaken(FileLayer& files, const std::string& name) {
    FileInfo info;
    return files.Stat(name, false, info) == 0;
}

// Whether a name is one that ScratchName makes.
bool IsScratchName(std::string_view name) {
    constexpr std::string_view kPrefix = ".brevlan-";
    constexpr std::string_view kSuffix = ".tmp";
    constexpr std::size_t kDigits = 8;
    if (name.size() != kPrefix.size() + kDigits + kSuffix.size() || !name.starts_with(kPrefix) ||
        !name.ends_with(kSuffix)) {
        return false;
    }
    const std::string_view digits = name.substr(kPrefix.size(), kDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Whether a failed lock only says that the file system keeps no locks, or
// none of this kind: NFS, which turns them into locks of the whole file,
// grants an exclusive one only on a file open for writing (EBADF).
bool NoLocks(int err) {
    return err == ENOLCK || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL ||
           err == EBADF;
}

// Whether a failed folder sync only says that the file system cannot make a
// folder's names durable on request (some FUSE and network file systems).
bool NoFolderSync(int err) {
    return err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP || err == EPERM;
}

// The lock of one opening of a file, held through a descriptor of its own
// until Release: a sign to every other run that the file is in use.
class HeldLock {
  public:
    explicit HeldLock(FileLayer& files) : files_(files) {}
    ~HeldLock() { Release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

    // Locks the opening of `fd`, which the caller closes when it likes: the
    // lock stays with a duplicate of it. Where the file system keeps no
    // locks, nothing is held. Throws IoError.
    void Take(int fd) {
        if (const int err = files_.Lock(fd, FileLock::kExclusive, false); err != 0) {
            if (NoLocks(err)) {
                return;
            }
            throw IoError::FromErrno(err);
        }
        if (const int err = files_.Duplicate(fd, fd_); err != 0) {
            fd_ = -1;
            throw IoError::FromErrno(err);
        }
    }
    // Opens the file of that name and locks it; another run that holds it
    // makes this fail with error 32. Throws IoError.
    void TakeNamed(const std::string& path) {
        int fd = -1;
        if (const int err = files_.Open(path, fd); err != 0) {
            throw IoError::FromErrno(err);
        }
        const int err = files_.Lock(fd, FileLock::kExclusive, false);
        if (err != 0 && !NoLocks(err)) {
            files_.Close(fd);
            throw err == EWOULDBLOCK ? IoError(kErrSharingViolation) : IoError::FromErrno(err);
        }
        fd_ = fd;
    }
    void Release() noexcept {
        if (fd_ >= 0) {
            files_.Close(std::exchange(fd_, -1));
        }
    }

  private:
    FileLayer& files_;
    int fd_ = -1;
};

}  // namespace

// The folder of one output, or of both: open for the whole run, locked while
// the run creates its new files there, and synced once the outputs bear
// their names there.
//
// A run's scratch files (hidden, named by ScratchName) are locked for as
// long as they bear such a name. A file is locked before it gets one, or, when
// it is created under one, created and locked while the run holds the
// folder's lock, which runs that create their files share. A run that holds
// the folder's lock alone thus sees no scratch file between its creation and
// its locking, and any scratch file that it can lock then was left by a run
// that ended without removing it (killed, or cut off by a power failure).
// Such files are removed before the run creates its own.
class OutputCommit::Folder {
  public:
    // Opens the folder (`path` ends with "/", or is empty for the working
    // folder). Throws IoError.
    Folder(FileLayer& files, std::string path) : files_(files), path_(std::move(path)) {
        if (const int err = files_.OpenFolder(Listed(), fd_); err != 0) {
            fd_ = -1;
            throw IoError::FromErrno(err, IoContext::kCreate);
        }
    }
    ~Folder() {
        if (fd_ >= 0) {
            files_.Close(fd_);
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // Whether the other object opened the same folder. Throws IoError.
    bool SameAs(Folder& other) { return Info().SameFileAs(other.Info()); }

    // Takes the folder's lock for creating new files there, alone when no
    // other run holds it, and then removes the scratch files that no run
    // holds; else beside the other runs that create theirs, waiting while
    // one sweeps. Where the file system keeps no locks, neither is done.
    // Throws IoError.
    void BeginCreating() {
        const int err = files_.Lock(fd_, FileLock::kExclusive, false);
        if (err == 0) {
            locked_ = true;
            Sweep();
            return;
        }
        if (NoLocks(err)) {
            return;
        }
        if (err != EWOULDBLOCK) {
            throw IoError::FromErrno(err);
        }
        if (const int shared = files_.Lock(fd_, FileLock::kShared, true); shared != 0) {
            if (NoLocks(shared)) {
                return;
            }
            throw IoError::FromErrno(shared);
        }
        locked_ = true;
    }
    // Releases the lock: the new files are locked themselves. Throws IoError.
    void EndCreating() {
        if (std::exchange(locked_, false)) {
            if (const int err = files_.Lock(fd_, FileLock::kNone, false); err != 0) {
                throw IoError::FromErrno(err);
            }
        }
    }

    // Makes the names in the folder durable. Where the file system cannot,
    // the run goes on without. Throws IoError.
    void Sync() {
        if (const int err = files_.SyncFolder(fd_); err != 0 && !NoFolderSync(err)) {
            throw IoError::FromErrno(err);
        }
    }
    void SyncQuietly() noexcept { files_.SyncFolder(fd_); }

  private:
    std::string Listed() const { return path_.empty() ? std::string(".") : path_; }

    FileInfo Info() {
        FileInfo info;
        if (const int err = files_.StatOpen(fd_, info); err != 0) {
            throw IoError::FromErrno(err);
        }
        return info;
    }

    // Removes the scratch files of the folder that no run holds. Cleaning up
    // after others is no part of the run's own job: whatever fails here
    // leaves that file, or the rest, for a later run.
    void Sweep() noexcept {
        std::vector<std::string> names;
        if (files_.ListFolder(Listed(), names) != 0) {
            return;
        }
        for (const std::string& name : names) {
            if (IsScratchName(name)) {
                RemoveIfLeft(path_ + name);
            }
        }
    }
    void RemoveIfLeft(const std::string& path) noexcept {
        FileInfo named;
        if (files_.Stat(path, false, named) != 0 || !S_ISREG(named.mode)) {
            return;  // a folder, a link, a pipe: nothing a run made
        }
        int fd = -1;
        if (files_.Open(path, fd) != 0) {
            return;
        }
        FileInfo opened;
        if (files_.Lock(fd, FileLock::kExclusive, false) == 0 && files_.StatOpen(fd, opened) == 0 &&
            opened.SameFileAs(named)) {
            files_.Remove(path);
        }
        files_.Close(fd);
    }

    FileLayer& files_;
    std::string path_;
    int fd_ = -1;
    bool locked_ = false;
};

namespace {

// The outputs under way in this process, for a process that ends through
// exit() while one is. A library may end it so: the window's toolkit does
// when its display goes away, as when the user logs out. exit() runs no
// destructor of the objects on the stack, only the handlers given to
// atexit, and where the file system has no files without a name (FAT), a
// run's new files would stay behind as hidden scratch files. This is the
// one piece of state that the process keeps outside the objects that own
// it, as nothing else reaches an exit handler.
class OutputsUnderWay {
  public:
    static OutputsUnderWay& Get() {
        static OutputsUnderWay outputs;
        // Registered once the object is made, the handler runs before the
        // object is destroyed.
        [[maybe_unused]] static const bool registered =
            std::atexit([] { Get().DiscardAll(); }) == 0;
        return outputs;
    }
    void Add(OutputCommit::Output* output) {
        const std::lock_guard lock(mutex_);
        outputs_.insert(output);
    }
    void Remove(OutputCommit::Output* output) {
        const std::lock_guard lock(mutex_);
        outputs_.erase(output);
    }

  private:
    void DiscardAll();  // after OutputCommit::Output

    std::mutex mutex_;
    std::set<OutputCommit::Output*> outputs_;
};

}  // namespace

// One output: its new file, and what it takes to move that file over the
// output's name and, after a failure, to put the old file back.
class OutputCommit::Output {
  public:
    Output(FileLayer& files, OutputTarget target)
        : files_(files),
          target_(std::move(target)),
          file_(files),
          new_file_lock_(files),
          old_file_lock_(files) {
        OutputsUnderWay::Get().Add(this);
    }
    ~Output() {
        OutputsUnderWay::Get().Remove(this);
        Discard();
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    OutputFile& File() { return file_; }
    const OutputTarget& Target() const { return target_; }

    // A file without a name in the output's folder, or else a hidden
    // scratch file there; locked, as every scratch name it bears will be. A
    // file that replaces another gets its permission bits. Call while the
    // folder's lock is held (Folder::BeginCreating).
    void Create() {
        const mode_t mode = target_.exists ? (target_.info.mode & 07777) : 0666;
        const std::string folder = FolderOf(target_.path);
        if (file_.CreateUnnamed(folder.empty() ? std::string(".") : folder, mode, target_.exists)) {
            new_file_lock_.Take(file_.Descriptor());
            return;
        }
        for (int attempt = 0;; ++attempt) {
            const std::string name = ScratchName(folder);
            try {
                file_.Create(name, mode, target_.exists);
                scratch_ = name;
                new_file_lock_.Take(file_.Descriptor());
                return;
            } catch (const IoError&) {
                if (!scratch_.empty()) {
                    throw;  // created, but not locked
                }
                if (attempt == kMaxNameAttempts || !NameTaken(files_, name)) {
                    throw;
                }
            }
        }
    }

    // Gives a finished file without a name a scratch name, and closes it.
    void Name() {
        if (scratch_.empty()) {
            for (int attempt = 0;; ++attempt) {
                const std::string name = ScratchName(FolderOf(target_.path));
                if (file_.GiveName(name)) {
                    scratch_ = name;
                    break;
                }
                if (attempt == kMaxNameAttempts) {
                    throw IoError::FromErrno(EEXIST, IoContext::kCreate);
                }
            }
        }
        file_.Close();
    }

    // Gives the file that bears the output's name a second, scratch name, so
    // that it can be put back: by a hard link where the file system has
    // them, else by moving it there, which leaves the output's name free.
    // The old file is locked before it gets its second name, a scratch
    // name, so that no other run takes it for a scratch file left behind.
    void KeepOldFile() {
        if (!target_.exists) {
            return;
        }
        if (S_ISREG(target_.info.mode)) {
            old_file_lock_.TakeNamed(target_.path);
        }
        const std::string folder = FolderOf(target_.path);
        for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
            const std::string name = ScratchName(folder);
            const int err = files_.Link(target_.path, name);
            if (err == 0) {
                backup_ = name;
                return;
            }
            if (err != EEXIST) {
                break;  // no hard links here
            }
        }
        for (int attempt = 0;; ++attempt) {
            const std::string name = ScratchName(folder);
            if (NameTaken(files_, name) && attempt < kMaxNameAttempts) {
                continue;
            }
            if (const int err = files_.Rename(target_.path, name); err != 0) {
                throw IoError::FromErrno(err, IoContext::kCreate);
            }
            backup_ = name;
            backup_is_only_name_ = true;
            return;
        }
    }

    // Moves the complete file over the output's name.
    void MoveInPlace() {
        if (const int err = files_.Rename(scratch_, target_.path); err != 0) {
            throw IoError::FromErrno(err, IoContext::kCreate);
        }
        scratch_.clear();
        moved_ = true;
        new_file_lock_.Release();  // it bears no scratch name again
    }

    // After a later failure: the output's name gets back the file it had.
    void Rollback() noexcept {
        if (moved_) {
            if (!backup_.empty()) {
                int err = files_.Rename(backup_, target_.path);
                if (err == EEXIST && files_.Remove(target_.path) == 0) {
                    // A file system that moves no file over a name in use
                    // (fusefat 0.3): the new file goes first.
                    err = files_.Rename(backup_, target_.path);
                }
                if (err == 0) {
                    backup_.clear();
                    moved_ = false;
                }
            } else if (files_.Remove(target_.path) == 0) {
                moved_ = false;  // the name was free before the run
            }
        } else if (backup_is_only_name_ && files_.Rename(backup_, target_.path) == 0) {
            backup_.clear();
        }
    }

    // The run has succeeded: the old file's second name is no longer needed.
    void Release() noexcept { done_ = true; }

    // Drops the old file's second name once the new one is in place. The
    // run has succeeded by then, so a failure here only leaves that name for
    // Discard to try once more. Giving a large file's blocks back to the file
    // system takes a while; for a caller that handles events (a window), when
    // no other name shares the old file, it is cut down in steps first, so
    // that the events are handled between. Each step waits for the file
    // system on its own, so a caller without events has it removed at once.
    void ForgetOldFile(ProgressSink& progress) noexcept {
        if (backup_.empty()) {
            return;
        }
        FileInfo info;
        if (progress.HandlesEvents() && files_.Stat(backup_, false, info) == 0 &&
            S_ISREG(info.mode) && info.links == 1) {
            for (off_t size = info.size - kReleaseStep; size > 0; size -= kReleaseStep) {
                if (files_.Truncate(backup_, size) != 0) {
                    break;
                }
                progress.ReportIdle();
            }
        }
        if (files_.Remove(backup_) == 0) {
            backup_.clear();
            old_file_lock_.Release();
        }
    }

    // Closes and removes what the run made. A second name that has become the
    // only name of the old file (after a failure that could not be undone)
    // stays: a hidden file is better than a lost log.
    void Discard() noexcept {
        file_.Abandon();
        if (!scratch_.empty()) {
            files_.Remove(scratch_);
            scratch_.clear();
        }
        const bool old_file_still_named = !moved_ && !backup_is_only_name_;
        if (!backup_.empty() && (done_ || old_file_still_named)) {
            files_.Remove(backup_);
            backup_.clear();
        }
        new_file_lock_.Release();
        old_file_lock_.Release();
    }

  private:
    FileLayer& files_;
    OutputTarget target_;
    OutputFile file_;
    std::string scratch_;  // the new file's name until it is moved; empty while it has none
    std::string backup_;   // the old file's second name
    bool backup_is_only_name_ = false;
    bool moved_ = false;
    bool done_ = false;
    HeldLock new_file_lock_;
    HeldLock old_file_lock_;
};

void OutputsUnderWay::DiscardAll() {
    const std::lock_guard lock(mutex_);
    for (OutputCommit::Output* output : outputs_) {
        output->Discard();
    }
    outputs_.clear();
}

OutputCommit::OutputCommit(FileLayer& files, const std::string& one_qso_name,
                           const std::string& multi_qso_name, const FileInfo& source) {
    one_ = std::make_unique<Output>(files, ResolveTarget(files, one_qso_name));
    multi_ = std::make_unique<Output>(files, ResolveTarget(files, multi_qso_name));
    if (one_->Target().path == multi_->Target().path) {
        throw IoError(kErrSharingViolation);
    }
    CheckTarget(files, one_->Target(), source, &multi_->Target());
    CheckTarget(files, multi_->Target(), source, &one_->Target());
    // One folder at a time, so that no two runs can wait for each other.
    one_folder_ = std::make_unique<Folder>(files, FolderOf(one_->Target().path));
    const std::string multi_folder = FolderOf(multi_->Target().path);
    if (multi_folder != FolderOf(one_->Target().path)) {
        multi_folder_ = std::make_unique<Folder>(files, multi_folder);
        if (multi_folder_->SameAs(*one_folder_)) {
            multi_folder_.reset();
        }
    }
    one_folder_->BeginCreating();
    one_->Create();
    if (!multi_folder_) {
        multi_->Create();
    }
    one_folder_->EndCreating();
    if (multi_folder_) {
        multi_folder_->BeginCreating();
        multi_->Create();
        multi_folder_->EndCreating();
    }
}

OutputCommit::~OutputCommit() = default;

OutputFile& OutputCommit::OneQso() {
    return one_->File();
}

OutputFile& OutputCommit::MultiQso() {
    return multi_->File();
}

void OutputCommit::Finish(ProgressSink& progress) {
    one_->File().WriteBuffered();
    multi_->File().WriteBuffered();
    progress.ReportIdle();
    const auto make_durable = [this] {
        one_->File().MakeDurable();
        multi_->File().MakeDurable();
    };
    if (!progress.HandlesEvents()) {
        make_durable();
        progress.ReportIdle();
        return;
    }
    // Making the outputs durable waits for the disk to write what it has not
    // written yet, which takes long on a slow one (or after a fast pass).
    // For a caller that handles events, the wait is spent on a thread of its
    // own while the caller is told, every few milliseconds, that it may
    // handle them: a window stays alive meanwhile. Nothing else uses the
    // files until it is over.
    std::future<void> durable = std::async(std::launch::async, make_durable);
    while (durable.wait_for(kIdleInterval) != std::future_status::ready) {
        progress.ReportIdle();  // may throw: the future still waits for the work
    }
    durable.get();
    progress.ReportIdle();
}

void OutputCommit::Commit(ProgressSink& progress) {
    one_->Name();
    multi_->Name();
    try {
        one_->KeepOldFile();
        multi_->KeepOldFile();
        one_->MoveInPlace();
        progress.ReportIdle();
        multi_->MoveInPlace();
        // Until the folders are written back, a power cut or a stick pulled
        // out can still leave the old names; the run has succeeded only now.
        one_folder_->Sync();
        if (multi_folder_) {
            multi_folder_->Sync();
        }
    } catch (...) {
        multi_->Rollback();
        one_->Rollback();
        one_folder_->SyncQuietly();
        if (multi_folder_) {
            multi_folder_->SyncQuietly();
        }
        throw;
    }
    one_->Release();
    multi_->Release();
    progress.ReportIdle();
    one_->ForgetOldFile(progress);
    multi_->ForgetOldFile(progress);
}

}  // namespace brevlan
