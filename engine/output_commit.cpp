#include "output_commit.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <utility>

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
    static std::mt19937_64 random(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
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

}  // namespace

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
        : files_(files), target_(std::move(target)), file_(files) {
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
    // scratch file there. A file that replaces another gets its permission
    // bits.
    void Create() {
        const mode_t mode = target_.exists ? (target_.info.mode & 07777) : 0666;
        const std::string folder = FolderOf(target_.path);
        if (file_.CreateUnnamed(folder.empty() ? std::string(".") : folder, mode, target_.exists)) {
            return;
        }
        for (int attempt = 0;; ++attempt) {
            const std::string name = ScratchName(folder);
            try {
                file_.Create(name, mode, target_.exists);
                scratch_ = name;
                return;
            } catch (const IoError&) {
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
    void KeepOldFile() {
        if (!target_.exists) {
            return;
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
    }

    // After a later failure: the output's name gets back the file it had.
    void Rollback() noexcept {
        if (moved_) {
            if (!backup_.empty()) {
                if (files_.Rename(backup_, target_.path) == 0) {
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
    // system takes a while; when no other name shares the old file, it is cut
    // down in steps first, so that the caller can handle its events between.
    void ForgetOldFile(ProgressSink& progress) noexcept {
        if (backup_.empty()) {
            return;
        }
        FileInfo info;
        if (files_.Stat(backup_, false, info) == 0 && S_ISREG(info.mode) && info.links == 1) {
            for (off_t size = info.size - kReleaseStep; size > 0; size -= kReleaseStep) {
                if (files_.Truncate(backup_, size) != 0) {
                    break;
                }
                progress.ReportIdle();
            }
        }
        if (files_.Remove(backup_) == 0) {
            backup_.clear();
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
    one_->Create();
    multi_->Create();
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
    } catch (...) {
        multi_->Rollback();
        one_->Rollback();
        throw;
    }
    one_->Release();
    multi_->Release();
    progress.ReportIdle();
    one_->ForgetOldFile(progress);
    multi_->ForgetOldFile(progress);
}

}  // namespace brevlan
