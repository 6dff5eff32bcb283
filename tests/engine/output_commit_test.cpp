// The two outputs from their creation to their commit, on this file system
// and on one like FAT (no files without a name, no hard links).

#include "engine/output_commit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/io_error.h"
#include "engine/log_splitter.h"
#include "support/failing_file_layer.h"
#include "support/temp_dir.h"

namespace brevlan::test {
namespace {

struct Outputs {
    explicit Outputs(bool like_fat, bool old_outputs) {
        if (like_fat) {
            files.LikeFat();
        }
        WriteFileBytes(log, "the log\r\n");
        if (old_outputs) {
            WriteFileBytes(one, "old one\r\n");
            WriteFileBytes(multi, "old multi\r\n");
            ::chmod(one.c_str(), 0640);
            ::chmod(multi.c_str(), 0604);
        }
        names = dir.Names();
    }
    FileInfo LogInfo() {
        FileInfo info;
        EXPECT_EQ(files.Stat(log, true, info), 0);
        return info;
    }
    void Write(OutputCommit& commit) {
        commit.OneQso().WriteLine("new one");
        commit.MultiQso().WriteLine("new multi");
    }

    FailingFileLayer files;
    TempDir dir;
    std::string log = dir.File("log.adi");
    std::string one = dir.File("log_1QSO.adi");
    std::string multi = dir.File("log_multi.adi");
    std::vector<std::string> names;
};

struct Ground {
    const char* name;
    bool like_fat;
};
const Ground kGrounds[] = {{"here", false}, {"like FAT", true}};

TEST(OutputCommit, ReplacesBothOutputsKeepingTheirPermissionBits) {
    for (const Ground& ground : kGrounds) {
        for (const bool old_outputs : {false, true}) {
            SCOPED_TRACE(std::string(ground.name) + (old_outputs ? ", over old outputs" : ""));
            Outputs outputs(ground.like_fat, old_outputs);
            NoProgress quiet;
            {
                OutputCommit commit(outputs.files, outputs.one, outputs.multi, outputs.LogInfo());
                outputs.Write(commit);
                if (!ground.like_fat) {
                    EXPECT_EQ(outputs.dir.Names(), outputs.names) << "files without a name";
                }
                commit.Finish(quiet);
                commit.Commit(quiet);
            }
            EXPECT_EQ(ReadFileBytes(outputs.one), "new one\r\n");
            EXPECT_EQ(ReadFileBytes(outputs.multi), "new multi\r\n");
            EXPECT_EQ(outputs.dir.Names(),
                      (std::vector<std::string>{"log.adi", "log_1QSO.adi", "log_multi.adi"}));
            if (old_outputs) {
                EXPECT_EQ(ModeOf(outputs.one), 0640u);
                EXPECT_EQ(ModeOf(outputs.multi), 0604u);
            }
        }
    }
}

// A large old output is given back in steps between which a window handles
// its events; a caller without events has it removed at once, as each step
// waits for the file system on its own.
TEST(OutputCommit, LargeOldOutputsAreCutInStepsOnlyForACallerWithEvents) {
    class Events final : public ProgressSink {
      public:
        void ReportProgress(std::int64_t, bool) override {}
        void ReportIdle() override { ++idle; }
        bool HandlesEvents() const override { return true; }
        int idle = 0;
    };
    for (const bool events : {false, true}) {
        SCOPED_TRACE(events ? "a window" : "no events");
        Outputs outputs(false, true);
        WriteFileBytes(outputs.one, std::string(std::size_t{40} << 20, 'o'));
        Events window;
        NoProgress quiet;
        ProgressSink& progress = events ? static_cast<ProgressSink&>(window) : quiet;
        {
            OutputCommit commit(outputs.files, outputs.one, outputs.multi, outputs.LogInfo());
            outputs.Write(commit);
            commit.Finish(progress);
            commit.Commit(progress);
        }
        EXPECT_EQ(outputs.files.Calls(FileOp::kTruncate) > 0, events);
        EXPECT_EQ(ReadFileBytes(outputs.one), "new one\r\n");
        EXPECT_EQ(outputs.dir.Names(),
                  (std::vector<std::string>{"log.adi", "log_1QSO.adi", "log_multi.adi"}));
    }
}

TEST(OutputCommit, OutputsLeftBeforeTheCommitLeaveNothing) {
    for (const Ground& ground : kGrounds) {
        SCOPED_TRACE(ground.name);
        Outputs outputs(ground.like_fat, true);
        NoProgress quiet;
        {
            OutputCommit commit(outputs.files, outputs.one, outputs.multi, outputs.LogInfo());
            outputs.Write(commit);
            commit.Finish(quiet);
        }
        EXPECT_EQ(outputs.dir.Names(), outputs.names);
        EXPECT_EQ(ReadFileBytes(outputs.one), "old one\r\n");
        EXPECT_EQ(ReadFileBytes(outputs.multi), "old multi\r\n");
    }
}

// A process that ends through exit() in the middle of a run (as the window
// does when its display goes away, the user logging out) leaves nothing
// either, not even on a file system whose new files need a name.
TEST(OutputCommit, AnExitDuringTheRunLeavesNothing) {
    for (const Ground& ground : kGrounds) {
        SCOPED_TRACE(ground.name);
        Outputs outputs(ground.like_fat, true);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OutputCommit commit(outputs.files, outputs.one, outputs.multi, outputs.LogInfo());
            outputs.Write(commit);
            commit.OneQso().WriteBuffered();
            std::exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        EXPECT_EQ(outputs.dir.Names(), outputs.names);
        EXPECT_EQ(ReadFileBytes(outputs.one), "old one\r\n");
        EXPECT_EQ(ReadFileBytes(outputs.multi), "old multi\r\n");
    }
}

// A caller that handles events (made on its own thread), and the disk it
// waits for: each Sync is held until the caller has been told a few times
// during it.
class SlowDisk final : public ProgressSink {
  public:
    // Holds the Sync under way; on the thread that syncs.
    void Hold() {
        std::unique_lock lock(mutex_);
        if (std::this_thread::get_id() == caller_) {
            synced_on_caller_thread_ = true;  // holding it would never end
            return;
        }
        told_during_sync_ = 0;
        syncing_ = true;
        // A guard only: a run that tells the caller nothing meanwhile
        // fails the test instead of hanging it.
        if (!told_.wait_for(lock, std::chrono::minutes(1),
                            [this] { return told_during_sync_ >= kTimesTold; })) {
            ++syncs_never_let_go_;
        }
        syncing_ = false;
        ++syncs_held_;
    }
    void ReportProgress(std::int64_t, bool) override {}
    void ReportIdle() override {
        const std::lock_guard lock(mutex_);
        told_elsewhere_ = told_elsewhere_ || std::this_thread::get_id() != caller_;
        if (syncing_) {
            ++told_during_sync_;
            told_.notify_all();
        }
    }
    bool HandlesEvents() const override { return true; }

    static constexpr int kTimesTold = 3;
    std::mutex mutex_;
    std::condition_variable told_;
    const std::thread::id caller_ = std::this_thread::get_id();
    bool syncing_ = false;
    int told_during_sync_ = 0;
    int syncs_held_ = 0;
    int syncs_never_let_go_ = 0;
    bool synced_on_caller_thread_ = false;
    bool told_elsewhere_ = false;
};

// Making the outputs durable can take long on a slow disk: the caller is told
// again and again, on its own thread, that it may handle its events while the
// disk is busy (a window stays alive), and a failure of it still comes out of
// Finish. No clock decides the outcome, so neither a busy machine nor a fast
// one can fail it.
TEST(OutputCommit, TheCallerMayHandleEventsWhileTheDiskCatchesUp) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the second Sync fails" : "both Syncs succeed");
        Outputs outputs(false, true);
        SlowDisk disk;
        outputs.files.HoldSyncs([&disk] { disk.Hold(); });
        OutputCommit commit(outputs.files, outputs.one, outputs.multi, outputs.LogInfo());
        outputs.Write(commit);
        if (fails) {
            outputs.files.FailOnce(FileOp::kSync, outputs.files.Calls(FileOp::kSync) + 2, EIO);
            EXPECT_THROW(commit.Finish(disk), IoError);
        } else {
            commit.Finish(disk);
        }
        EXPECT_FALSE(disk.synced_on_caller_thread_) << "the caller waited for the disk";
        EXPECT_EQ(disk.syncs_never_let_go_, 0) << "the caller was not told while the disk wrote";
        EXPECT_GE(disk.syncs_held_, 1);
        EXPECT_FALSE(disk.told_elsewhere_) << "told on a thread other than the caller's";
    }
}

// Each step of the commit that names or moves a file, failing once: both
// names keep what they had, and nothing else is left in the folder. A
// failure of a hard link for the old file's second name is survived by
// moving the old file instead.
TEST(OutputCommit, AFailedStepOfTheCommitPutsBothOldFilesBack) {
    for (const Ground& ground : kGrounds) {
        for (const FileOp op : {FileOp::kLinkOpen, FileOp::kLink, FileOp::kRename}) {
            for (int nth = 1; nth <= 4; ++nth) {
                SCOPED_TRACE(std::string(ground.name) + ": " + std::string(FileOpName(op)) + " #" +
                             std::to_string(nth));
                Outputs outputs(ground.like_fat, true);
                NoProgress quiet;
                bool failed = false;
                {
                    OutputCommit commit(outputs.files, outputs.one, outputs.multi,
                                        outputs.LogInfo());
                    outputs.Write(commit);
                    commit.Finish(quiet);
                    outputs.files.FailOnce(op, outputs.files.Calls(op) + nth, EIO);
                    try {
                        commit.Commit(quiet);
                    } catch (const IoError& error) {
                        failed = true;
                        EXPECT_EQ(error.Number(), 5);
                    }
                }
                if (!outputs.files.Fired()) {
                    continue;  // the commit makes fewer such calls
                }
                if (failed) {
                    EXPECT_NE(op, FileOp::kLink) << "a failed link must be survived";
                    EXPECT_EQ(ReadFileBytes(outputs.one), "old one\r\n");
                    EXPECT_EQ(ReadFileBytes(outputs.multi), "old multi\r\n");
                    EXPECT_EQ(ModeOf(outputs.one), 0640u);
                    EXPECT_EQ(outputs.dir.Names(), outputs.names);
                } else {
                    EXPECT_EQ(op, FileOp::kLink) << "a failure went unnoticed";
                    EXPECT_EQ(ReadFileBytes(outputs.one), "new one\r\n");
                    EXPECT_EQ(ReadFileBytes(outputs.multi), "new multi\r\n");
                    EXPECT_EQ(outputs.dir.Names(), outputs.names);
                }
            }
        }
    }
}

// Where each operation of a commit stands in the file layer's history.
struct CommitOrder {
    explicit CommitOrder(const FailingFileLayer& files, const std::string& one,
                         const std::string& multi) {
        const auto& history = files.History();
        std::vector<int> outputs;  // the files of the one-QSO and the multi-QSO output
        for (std::size_t i = 0; i < history.size(); ++i) {
            const FailingFileLayer::Call& call = history[i];
            const int at = static_cast<int>(i);
            if (call.op == FileOp::kCreate || call.op == FileOp::kCreateUnnamed) {
                outputs.push_back(call.file);
            } else if (call.op == FileOp::kSync) {
                (call.file == outputs.at(0) ? one_synced : multi_synced) = at;
            } else if (call.op == FileOp::kRename && (call.path == one || call.path == multi)) {
                (call.path == one ? one_moved : multi_moved) = at;
            } else if (call.op == FileOp::kSyncFolder) {
                folders_synced.push_back(at);
                folders.insert(files.PathOf(call.file));
            }
            const bool names_or_writes =
                call.op == FileOp::kRename || call.op == FileOp::kLink ||
                call.op == FileOp::kLinkOpen || call.op == FileOp::kCreate ||
                call.op == FileOp::kCreateUnnamed || call.op == FileOp::kWrite;
            if (names_or_writes) {
                last_naming_or_writing = at;
            }
        }
    }
    int one_synced = -1;
    int multi_synced = -1;
    int one_moved = -1;
    int multi_moved = -1;
    std::vector<int> folders_synced;
    std::set<std::string> folders;
    int last_naming_or_writing = -1;
};

// The outputs are synced, then moved over their names, then each folder is
// synced once; nothing is named, moved or written after that, when the
// commit has succeeded. For outputs in one folder (also when their names
// reach it by two paths), and in two.
TEST(OutputCommit, TheNamesAreMadeDurableLastOfAll) {
    for (const Ground& ground : kGrounds) {
        for (const bool old_outputs : {false, true}) {
            // Where the multi-QSO output goes: beside the other, beside it by
            // another path, in a subfolder.
            for (const char* multi_name :
                 {"log_multi.adi", "./log_multi.adi", "sub/log_multi.adi"}) {
                const bool two_folders = std::string(multi_name).starts_with("sub/");
                SCOPED_TRACE(std::string(ground.name) + (old_outputs ? ", over old outputs" : "") +
                             ", multi-QSO output " + multi_name);
                Outputs outputs(ground.like_fat, old_outputs);
                const std::string multi = outputs.dir.File(multi_name);
                if (two_folders) {
                    ASSERT_EQ(::mkdir(outputs.dir.File("sub").c_str(), 0755), 0);
                    if (old_outputs) {
                        WriteFileBytes(multi, "old multi\r\n");
                    }
                }
                NoProgress quiet;
                {
                    OutputCommit commit(outputs.files, outputs.one, multi, outputs.LogInfo());
                    outputs.Write(commit);
                    commit.Finish(quiet);
                    commit.Commit(quiet);
                }
                const CommitOrder order(outputs.files, outputs.one, multi);
                ASSERT_GE(order.one_synced, 0);
                ASSERT_GE(order.multi_synced, 0);
                EXPECT_LT(order.one_synced, order.one_moved);
                EXPECT_LT(order.multi_synced, order.multi_moved);
                ASSERT_EQ(order.folders_synced.size(), two_folders ? 2u : 1u) << "each folder once";
                if (two_folders) {
                    EXPECT_EQ(order.folders, (std::set<std::string>{outputs.dir.Path() + "/",
                                                                    outputs.dir.Path() + "/sub/"}));
                }
                for (const int synced : order.folders_synced) {
                    EXPECT_GT(synced, std::max(order.one_moved, order.multi_moved));
                    EXPECT_GT(synced, order.last_naming_or_writing);
                }
                EXPECT_EQ(ReadFileBytes(multi), "new multi\r\n");
            }
        }
    }
}

// A whole run reports its success (the end of its second pass, after which
// the window and the command show the summary) only after the folder sync.
TEST(OutputCommit, ARunEndsOnlyOnceTheNamesAreDurable) {
    class EndOfSplit final : public RunObserver {
      public:
        explicit EndOfSplit(const FailingFileLayer& files) : files_(files) {}
        void PassEnds(Pass pass) override {
            if (pass == Pass::kSplit) {
                calls_at_end = files_.History().size();
            }
        }
        std::size_t calls_at_end = 0;

      private:
        const FailingFileLayer& files_;
    };
    for (const Ground& ground : kGrounds) {
        SCOPED_TRACE(ground.name);
        Outputs outputs(ground.like_fat, true);
        WriteFileBytes(outputs.log, "header\r\n<EOH>\r\n<CALL:4>Q1AA <EOR>\r\n");
        LogSplitter splitter(outputs.files);
        splitter.Source().Assign(outputs.log);
        EndOfSplit observer(outputs.files);
        ASSERT_TRUE(splitter.Run(outputs.one, outputs.multi, observer).header_ok);
        const CommitOrder order(outputs.files, outputs.one, outputs.multi);
        ASSERT_EQ(order.folders_synced.size(), 1u);
        EXPECT_GT(order.folders_synced[0], std::max(order.one_moved, order.multi_moved));
        EXPECT_LT(static_cast<std::size_t>(order.folders_synced[0]), observer.calls_at_end);
    }
}

// A folder sync that fails is an I/O error like any other, and both names
// get their old files back, also when the other folder was synced already;
// one that the file system cannot do is no failure.
TEST(OutputCommit, AFailedFolderSyncPutsBothOldFilesBack) {
    struct Case {
        int err;
        bool two_folders;
        int nth;     // which folder sync fails
        int number;  // 0: the commit goes on
        const char* message;
    };
    const Case cases[] = {
        {EIO, false, 1, 5, "I/O error 5"}, {ENOSPC, false, 1, 101, "Disk full"},
        {EIO, true, 1, 5, "I/O error 5"},  {EIO, true, 2, 5, "I/O error 5"},
        {EINVAL, false, 1, 0, nullptr},    {ENOTSUP, false, 1, 0, nullptr},
        {EPERM, true, 2, 0, nullptr},
    };
    for (const Ground& ground : kGrounds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(ground.name) + ": " + std::strerror(c.err) + " in sync #" +
                         std::to_string(c.nth) + (c.two_folders ? " of two folders" : ""));
            Outputs outputs(ground.like_fat, true);
            std::string multi = outputs.multi;
            if (c.two_folders) {
                ASSERT_EQ(::mkdir(outputs.dir.File("sub").c_str(), 0755), 0);
                multi = outputs.dir.File("sub/log_multi.adi");
                WriteFileBytes(multi, "old multi\r\n");
            }
            const std::vector<std::string> names = outputs.dir.Names();
            NoProgress quiet;
            int number = 0;
            std::string message;
            {
                OutputCommit commit(outputs.files, outputs.one, multi, outputs.LogInfo());
                outputs.Write(commit);
                commit.Finish(quiet);
                outputs.files.FailOnce(FileOp::kSyncFolder, c.nth, c.err);
                try {
                    commit.Commit(quiet);
                } catch (const IoError& error) {
                    number = error.Number();
                    message = error.what();
                }
            }
            ASSERT_TRUE(outputs.files.Fired());
            EXPECT_EQ(number, c.number) << message;
            const bool failed = c.number != 0;
            if (failed) {
                EXPECT_EQ(message, c.message);
            }
            EXPECT_EQ(ReadFileBytes(outputs.one), failed ? "old one\r\n" : "new one\r\n");
            EXPECT_EQ(ReadFileBytes(multi), failed ? "old multi\r\n" : "new multi\r\n");
            EXPECT_EQ(outputs.dir.Names(), names);
            if (c.two_folders) {
                EXPECT_EQ(FolderNames(outputs.dir.File("sub")),
                          std::vector<std::string>{"log_multi.adi"});
            }
        }
    }
}

// Holds a lock on a file as another run would, for as long as it lives.
class LockedFile {
  public:
    explicit LockedFile(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
    }
    ~LockedFile() { ::close(fd_); }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

  private:
    int fd_;
};

// Whether every name of `names` is in the folder.
bool AllThere(const std::vector<std::string>& names, const std::vector<std::string>& folder) {
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::find(folder.begin(), folder.end(), name) != folder.end();
    });
}

// Before it creates its files, a run removes the scratch files that no run
// holds, and leaves alone those that a run holds (another run's under way,
// in this process or another), and every other name.
TEST(OutputCommit, ScratchFilesThatNoRunHoldsGoBeforeTheRunWrites) {
    for (const Ground& ground : kGrounds) {
        SCOPED_TRACE(ground.name);
        Outputs outputs(ground.like_fat, true);
        TempDir& dir = outputs.dir;
        NoProgress quiet;
        WriteFileBytes(dir.File("other.adi"), "the other log\r\n");
        // Another run, under way while this one starts.
        OutputCommit other(outputs.files, dir.File("other_1QSO.adi"), dir.File("other_multi.adi"),
                           outputs.LogInfo());
        other.OneQso().WriteLine("other one");
        other.MultiQso().WriteLine("other multi");

        const std::vector<std::string> left = {".brevlan-0badf00d.tmp", ".brevlan-00000001.tmp"};
        for (const std::string& name : left) {
            WriteFileBytes(dir.File(name), "left by a killed run");
        }
        const LockedFile held(dir.File(".brevlan-12345678.tmp"));
        for (const char* name : {".brevlan-0BADF00D.tmp", ".brevlan-0badf00.tmp",
                                 ".brevlan-0badf00d.tmp~", "brevlan-0badf00d.tmp"}) {
            WriteFileBytes(dir.File(name), "not a scratch file");
        }
        ASSERT_EQ(::mkdir(dir.File(".brevlan-00000000.tmp").c_str(), 0755), 0);
        ASSERT_EQ(::symlink("log.adi", dir.File(".brevlan-22222222.tmp").c_str()), 0);
        std::vector<std::string> kept = dir.Names();
        for (const std::string& name : left) {
            std::erase(kept, name);
        }
        {
            OutputCommit commit(outputs.files, outputs.one, outputs.multi, outputs.LogInfo());
            const std::vector<std::string> now = dir.Names();
            EXPECT_TRUE(AllThere(kept, now)) << "a name went that must stay";
            EXPECT_EQ(now.size(), kept.size() + (ground.like_fat ? 2 : 0))
                << "a scratch file left by a killed run stays";
            outputs.Write(commit);
            commit.Finish(quiet);
            commit.Commit(quiet);
        }
        other.Finish(quiet);
        other.Commit(quiet);
        EXPECT_EQ(ReadFileBytes(outputs.one), "new one\r\n");
        EXPECT_EQ(ReadFileBytes(outputs.multi), "new multi\r\n");
        EXPECT_EQ(ReadFileBytes(dir.File("other_1QSO.adi")), "other one\r\n");
        EXPECT_EQ(ReadFileBytes(dir.File("other_multi.adi")), "other multi\r\n");
    }
}

// A run that creates its scratch files while another starts: the other
// cannot look for files left behind until the new ones are locked, however
// long the first takes between creating and locking one. The first run is
// held right after its first creation until the other has tried to take the
// folder for itself.
TEST(OutputCommit, AScratchFileIsNeverSeenBeforeItIsLocked) {
    Outputs outputs(true, true);  // like FAT: named scratch files
    TempDir& dir = outputs.dir;
    WriteFileBytes(dir.File("other.adi"), "the other log\r\n");
    const FileInfo log_info = outputs.LogInfo();
    FailingFileLayer other_files;
    other_files.LikeFat();
    std::optional<OutputCommit> other;
    std::thread other_start;
    std::mutex mutex;
    std::condition_variable changed;
    bool other_tried = false;
    int other_folder_lock = -1;
    other_files.After(FileOp::kLock, 1, [&](int err) {
        const std::lock_guard lock(mutex);
        other_tried = true;
        other_folder_lock = err;
        changed.notify_all();
    });
    outputs.files.After(FileOp::kCreate, 1, [&](int) {
        other_start = std::thread([&] {
            try {
                other.emplace(other_files, dir.File("other_1QSO.adi"), dir.File("other_multi.adi"),
                              log_info);
            } catch (const IoError&) {
                const std::lock_guard lock(mutex);
                other_tried = true;
                changed.notify_all();
            }
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return other_tried; });
    });
    NoProgress quiet;
    {
        OutputCommit commit(outputs.files, outputs.one, outputs.multi, log_info);
        other_start.join();
        EXPECT_EQ(other_folder_lock, EWOULDBLOCK) << "the other run had the folder to itself";
        ASSERT_TRUE(other.has_value());
        outputs.Write(commit);
        commit.Finish(quiet);
        commit.Commit(quiet);
    }
    other->OneQso().WriteLine("other one");
    other->MultiQso().WriteLine("other multi");
    other->Finish(quiet);
    other->Commit(quiet);
    other.reset();
    EXPECT_EQ(ReadFileBytes(outputs.one), "new one\r\n");
    EXPECT_EQ(ReadFileBytes(outputs.multi), "new multi\r\n");
    EXPECT_EQ(ReadFileBytes(dir.File("other_1QSO.adi")), "other one\r\n");
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"log.adi", "log_1QSO.adi", "log_multi.adi", "other.adi",
                                        "other_1QSO.adi", "other_multi.adi"}));
}

// A run killed while it writes leaves its scratch files (where the file
// system has no files without a name), and the next run removes them.
TEST(OutputCommit, TheRunAfterAKilledOneRemovesWhatItLeft) {
    for (const Ground& ground : kGrounds) {
        SCOPED_TRACE(ground.name);
        Outputs outputs(ground.like_fat, true);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            OutputCommit commit(outputs.files, outputs.one, outputs.multi, outputs.LogInfo());
            outputs.Write(commit);
            commit.Finish(*std::make_unique<NoProgress>());
            ::raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(outputs.dir.Names().size(), outputs.names.size() + (ground.like_fat ? 2 : 0));
        NoProgress quiet;
        {
            OutputCommit commit(outputs.files, outputs.one, outputs.multi, outputs.LogInfo());
            outputs.Write(commit);
            commit.Finish(quiet);
            commit.Commit(quiet);
        }
        EXPECT_EQ(outputs.dir.Names(), outputs.names);
        EXPECT_EQ(ReadFileBytes(outputs.one), "new one\r\n");
    }
}

}  // namespace
}  // namespace brevlan::test
