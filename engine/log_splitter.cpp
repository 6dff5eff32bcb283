#include "log_splitter.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <utility>

#include "io_error.h"
#include "log_text.h"
#include "output_file.h"

namespace brevlan {

void TallyCall(std::string_view call, CallList& one_qso, CallList& multi_qso) {
    // Whether a call is in a list is asked of the hash index alone; only the
    // move at the second record needs the entry's position.
    if (multi_qso.Contains(call)) {
        return;
    }
    if (!one_qso.Contains(call)) {
        one_qso.Add(call);
        return;
    }
    one_qso.Delete(one_qso.IndexOf(call));
    multi_qso.Add(call);
}

std::string MakeOutputName(std::string_view base_name, std::string_view marker) {
    const std::size_t keep = base_name.size() > 4 ? base_name.size() - 4 : 0;
    std::string name;
    name.reserve(base_name.size() + marker.size());
    name.append(base_name.substr(0, keep));
    name.append(marker);
    name.append(base_name.substr(keep));
    return name;
}

std::string SummaryText(std::int64_t one_qso_calls, std::string_view one_qso_name,
                        std::int64_t multi_qso_records, std::string_view multi_qso_name) {
    const auto upper = [](std::string_view name) {
        std::string text(name);
        for (char& c : text) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - ('a' - 'A'));
            }
        }
        return text;
    };
    return "Selection is finished!\n" + std::to_string(one_qso_calls) +
           " records with 1 QSO is saved in " + upper(one_qso_name) + " file.\n\n" +
           std::to_string(multi_qso_records) + " records with multiple QSOs are saved in " +
           upper(multi_qso_name) + " file.";
}

namespace {

constexpr int kMaxSymlinkDepth = 40;
constexpr int kMaxNameAttempts = 100;
// How much of a replaced output is given back to the file system at a time.
constexpr off_t kReleaseStep = 16 * 1024 * 1024;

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

// One output being written: a scratch file beside the output's name, moved
// over that name once it is complete.
class PendingOutput {
  public:
    PendingOutput(FileLayer& files, OutputTarget target)
        : files_(files), target_(std::move(target)), file_(files) {}
    ~PendingOutput() { Discard(); }

    void Create() {
        const mode_t mode = target_.exists ? (target_.info.mode & 07777) : 0666;
        const std::string folder = FolderOf(target_.path);
        for (int attempt = 0;; ++attempt) {
            const std::string name = ScratchName(folder);
            try {
                file_.Create(name, mode, target_.exists);
                scratch_ = name;
                return;
            } catch (const IoError&) {
                if (attempt == kMaxNameAttempts || !NameTaken(name)) {
                    throw;
                }
            }
        }
    }

    OutputFile& File() { return file_; }
    const OutputTarget& Target() const { return target_; }

    // Moves the complete scratch file over the output's name.
    void MoveInPlace() {
        if (const int err = files_.Rename(scratch_, target_.path); err != 0) {
            throw IoError::FromErrno(err, IoContext::kCreate);
        }
        scratch_.clear();
    }

    // Gives the file that bears the output's name a second, scratch name, so
    // that it can be put back; false when the folder does not allow it.
    bool KeepOldFile() {
        if (!target_.exists) {
            return false;
        }
        const std::string folder = FolderOf(target_.path);
        for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
            const std::string name = ScratchName(folder);
            const int err = files_.Link(target_.path, name);
            if (err == 0) {
                backup_ = name;
                return true;
            }
            if (err != EEXIST) {
                return false;
            }
        }
        return false;
    }

    // Puts the old file back under the output's name after a later failure.
    void RestoreOldFile() noexcept {
        if (!backup_.empty()) {
            if (files_.Rename(backup_, target_.path) == 0) {
                backup_.clear();
            }
        } else if (!target_.exists) {
            files_.Remove(target_.path);
        }
    }

    // Drops the second name of the old file once the new one is in place. The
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

    // Closes and removes whatever is left of the scratch and backup names.
    void Discard() noexcept {
        file_.Abandon();
        if (!scratch_.empty()) {
            files_.Remove(scratch_);
            scratch_.clear();
        }
        if (!backup_.empty()) {
            files_.Remove(backup_);
            backup_.clear();
        }
    }

  private:
    bool NameTaken(const std::string& name) {
        FileInfo info;
        return files_.Stat(name, false, info) == 0;
    }

    FileLayer& files_;
    OutputTarget target_;
    OutputFile file_;
    std::string scratch_;
    std::string backup_;
};

// Moves both complete outputs over their names; if the second move fails the
// first output's old file is put back, so that both names keep what they had.
// The old files keep a second name until both moves are done, which also
// keeps the moves themselves quick.
void MoveBothInPlace(PendingOutput& first, PendingOutput& second, ProgressSink& progress) {
    first.KeepOldFile();
    second.KeepOldFile();
    first.MoveInPlace();
    progress.ReportIdle();
    try {
        second.MoveInPlace();
    } catch (...) {
        first.RestoreOldFile();
        throw;
    }
    progress.ReportIdle();
    first.ForgetOldFile(progress);
    second.ForgetOldFile(progress);
}

}  // namespace

LogSplitter::LogSplitter(FileLayer& files) : files_(files), source_(files) {}

bool LogSplitter::ReadRecordLine(ProgressSink& progress, std::int64_t line_count) {
    // The line is read straight onto the end of the record text, after its
    // space, rather than read apart and copied there.
    record_text_.push_back(' ');
    const std::size_t start = record_text_.size();
    source_.ReadLineInto(record_text_);
    progress.ReportProgress(line_count, true);
    return HasEndOfRecord(std::string_view(record_text_).substr(start));
}

bool LogSplitter::OpenAndScanHeader() {
    source_.Open();
    return ScanHeader(source_);
}

void LogSplitter::TakeCensus(ProgressSink& progress) {
    one_qso_.Clear();
    multi_qso_.Clear();
    record_text_.clear();
    std::int64_t line_count = 0;
    for (;;) {
        if (ReadRecordLine(progress, ++line_count)) {
            TallyCall(ExtractCall(record_text_), one_qso_, multi_qso_);
            record_text_.clear();
        }
        if (source_.AtEnd()) {
            break;
        }
    }
}

SplitResult LogSplitter::WriteSplit(const std::string& one_qso_name,
                                    const std::string& multi_qso_name, ProgressSink& progress) {
    SplitResult result;
    try {
        source_.Open();
        const FileInfo source_info = source_.OpenFileInfo();
        PendingOutput one(files_, ResolveTarget(files_, one_qso_name));
        PendingOutput multi(files_, ResolveTarget(files_, multi_qso_name));
        if (one.Target().path == multi.Target().path) {
            throw IoError(kErrSharingViolation);
        }
        CheckTarget(files_, one.Target(), source_info, &multi.Target());
        CheckTarget(files_, multi.Target(), source_info, &one.Target());
        one.Create();
        multi.Create();

        // The header lines go to both outputs.
        std::int64_t line_count = 0;
        for (;;) {
            source_.ReadLine();
            progress.ReportProgress(++line_count, false);
            const std::string& line = source_.CurrentLine();
            one.File().WriteLine(line);
            multi.File().WriteLine(line);
            if (HasEndOfHeader(line) || source_.AtEnd()) {
                break;
            }
        }

        // Each complete record goes, as one line, to the output of its call.
        result.completed = !source_.AtEnd();
        record_text_.clear();
        while (result.completed) {
            if (ReadRecordLine(progress, ++line_count)) {
                if (!one_qso_.Contains(ExtractCall(record_text_))) {
                    multi.File().WriteLine(record_text_);
                    ++result.multi_qso_records;
                } else {
                    one.File().WriteLine(record_text_);
                }
                record_text_.clear();
            }
            if (source_.AtEnd()) {
                break;
            }
        }
        // Lines after the last end-of-record mark belong to no record.
        record_text_.clear();

        source_.Close();
        progress.ReportIdle();
        one.File().Close();
        progress.ReportIdle();
        multi.File().Close();
        progress.ReportIdle();
        MoveBothInPlace(one, multi, progress);
    } catch (...) {
        source_.CloseQuietly();
        throw;
    }
    if (!result.completed) {
        result.multi_qso_records = 0;
    }
    return result;
}

}  // namespace brevlan
