// brevlan-split ended by a signal in the middle of its second pass (Ctrl-C,
// a logout, a closed terminal, kill -9) leaves the log's folder as it was:
// no file of its own, the old outputs untouched.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "fuse_volume.h"
#include "split_command.h"
#include "stopped_run.h"
#include "support/temp_dir.h"

namespace brevlan::test {
namespace {

// Made once for the whole test: big enough that the second pass takes many
// of the run's steps (StopInSecondPass) even on a fast disk, and smaller for
// FAT through FUSE, which is slow.
const std::string& BigLog() {
    static const std::string log = MakeContestLog(96);
    return log;
}
const std::string& SmallLog() {
    static const std::string log = MakeContestLog(6);
    return log;
}

TEST(Signals, ARunEndedInItsSecondPassLeavesTheFolderAsItWas) {
    struct Case {
        int signal;
        bool on_fat;  // FAT through FUSE: no unnamed files, so named scratch files
    };
    const std::string old_one = "an older one-QSO file\r\n";
    const std::string old_multi = "an older multi-QSO file\r\n";
    std::string not_run;  // the rows this machine cannot run, and why
    int ran = 0;
    for (const Case& c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false},
                          Case{SIGKILL, false}, Case{SIGTERM, true}}) {
        SCOPED_TRACE(std::string("SIG") + ::sigabbrev_np(c.signal) + (c.on_fat ? " on FAT" : ""));
        TempDir dir;
        std::optional<FuseVolume> volume;
        std::string folder = RealPath(dir.Path());
        if (c.on_fat) {
            volume.emplace(FuseKind::kFat, folder, 64);
            if (!volume->Missing().empty()) {
                not_run += "\n  SIGTERM on FAT: missing " + volume->Missing();
                continue;
            }
            if (!volume->Mounted()) {
                ADD_FAILURE() << volume->Error();
                continue;
            }
            folder = volume->Path();
        }
        ++ran;
        const std::string& log = c.on_fat ? SmallLog() : BigLog();
        const std::string log_path = folder + "/field.adi";
        const std::string one = folder + "/field_1QSO.adi";
        const std::string multi = folder + "/field_multi.adi";
        WriteFileBytes(log_path, log);
        WriteFileBytes(one, old_one);
        WriteFileBytes(multi, old_multi);
        ::chmod(one.c_str(), 0640);  // where the file system keeps the bits
        ::chmod(multi.c_str(), 0604);
        const std::vector<std::string> names = FolderNames(folder);
        const mode_t one_mode = ModeOf(one);
        const mode_t multi_mode = ModeOf(multi);

        ChildOptions options;
        options.cwd = folder;
        options.timeout_seconds = 300;
        BackgroundSplit run({"field.adi"}, options);
        ASSERT_GT(run.Pid(), 0) << "cannot start brevlan-split";
        if (!StopInSecondPass(run, folder, log_path, log.size()) || !run.Signal(c.signal)) {
            run.Signal(SIGCONT);
            const ChildResult early = run.Wait();
            ADD_FAILURE() << (early.exit_status == 0
                                  ? "brevlan-split finished before it was seen in its second pass: "
                                  : "brevlan-split ended before its second pass: ")
                          << Describe(early);
            continue;
        }
        run.Signal(SIGCONT);  // the signal takes effect as the run goes on
        const ChildResult result = run.Wait();
        if (c.signal == SIGKILL) {
            EXPECT_EQ(result.signal, SIGKILL) << Describe(result);
        } else {
            EXPECT_EQ(result.exit_status, 128 + c.signal) << Describe(result);
            EXPECT_EQ(result.err, "brevlan-split: interrupted\n");
        }
        EXPECT_EQ(FolderNames(folder), names);
        EXPECT_EQ(ReadFileBytes(one), old_one);
        EXPECT_EQ(ReadFileBytes(multi), old_multi);
        EXPECT_EQ(ModeOf(one), one_mode);
        EXPECT_EQ(ModeOf(multi), multi_mode);
    }
    if (!not_run.empty()) {
        GTEST_SKIP() << (ran > 0 ? "the other rows ran; " : "")
                     << "not run on this machine:" << not_run;
    }
}

}  // namespace
}  // namespace brevlan::test
