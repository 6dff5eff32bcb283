// The two outputs from their creation to their commit, on this file system
// and on one like FAT (no files without a name, no hard links).

#include "engine/output_commit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/io_error.h"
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

}  // namespace
}  // namespace brevlan::test
