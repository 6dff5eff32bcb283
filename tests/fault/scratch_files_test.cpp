// brevlan-split on the file systems of memory sticks (FAT, exFAT, NTFS through
// FUSE), where a run's new files are hidden scratch files until they are
// complete, as these cannot make files without a name: what a killed run
// leaves goes with the next run, and a run beside another leaves the other's
// files alone. Both end byte for byte right.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fuse_volume.h"
#include "split_command.h"
#include "stopped_run.h"
#include "support/split_model.h"
#include "support/temp_dir.h"

namespace brevlan::test {
namespace {

const FuseKind kKinds[] = {FuseKind::kFat, FuseKind::kExfat, FuseKind::kNtfs};

// Runs `body` with the mount point of each kind of volume; skips, at the end,
// when a kind cannot be mounted on this machine.
void OnEachVolume(const std::function<void(const std::string& folder)>& body) {
    std::string not_run;
    int ran = 0;
    for (const FuseKind kind : kKinds) {
        SCOPED_TRACE(FuseKindName(kind));
        TempDir dir;
        FuseVolume volume(kind, RealPath(dir.Path()), 64);
        if (!volume.Missing().empty()) {
            not_run += std::string("\n  ") + FuseKindName(kind) + ": missing " + volume.Missing();
            continue;
        }
        if (!volume.Mounted()) {
            ADD_FAILURE() << volume.Error();
            continue;
        }
        ++ran;
        body(volume.Path());
    }
    if (!not_run.empty()) {
        GTEST_SKIP() << (ran > 0 ? "the other rows ran; " : "")
                     << "not run on this machine:" << not_run;
    }
}

// The scratch files in a folder: the names that begin with ".brevlan-".
std::vector<std::string> ScratchNames(const std::string& folder) {
    std::vector<std::string> names = FolderNames(folder);
    std::erase_if(names, [](const std::string& name) { return !name.starts_with(".brevlan-"); });
    return names;
}

// Whether the outputs of a log in the folder hold exactly what they must.
void ExpectSplit(const std::string& folder, const std::string& stem, const std::string& log) {
    const ModelRun want = ModelSplit(log);
    EXPECT_TRUE(ReadFileBytes(folder + "/" + stem + "_1QSO.adi") == want.one_qso_output)
        << stem << "_1QSO.adi is not as it must be";
    EXPECT_TRUE(ReadFileBytes(folder + "/" + stem + "_multi.adi") == want.multi_qso_output)
        << stem << "_multi.adi is not as it must be";
}

ChildOptions In(const std::string& folder) {
    ChildOptions options;
    options.cwd = folder;
    options.timeout_seconds = 300;
    return options;
}

TEST(ScratchFiles, TheRunAfterAKilledOneLeavesOnlyTheLogAndItsOutputs) {
    const std::string log = MakeContestLog(6);
    OnEachVolume([&](const std::string& folder) {
        WriteFileBytes(folder + "/field.adi", log);
        WriteFileBytes(folder + "/field_1QSO.adi", "an older one-QSO file\r\n");
        WriteFileBytes(folder + "/field_multi.adi", "an older multi-QSO file\r\n");
        {
            BackgroundSplit killed({"field.adi"}, In(folder));
            ASSERT_GT(killed.Pid(), 0) << "cannot start brevlan-split";
            ASSERT_TRUE(StopInSecondPass(killed, folder, folder + "/field.adi", log.size()))
                << "brevlan-split was not seen in its second pass";
            ASSERT_TRUE(killed.Signal(SIGKILL));
            EXPECT_EQ(killed.Wait().signal, SIGKILL);
        }
        ASSERT_FALSE(ScratchNames(folder).empty()) << "the killed run left nothing to remove";

        // At once: no time has to pass before what a killed run left goes.
        const ChildResult next = RunSplitCommand({"field.adi"}, In(folder));
        EXPECT_EQ(next.exit_status, 0) << Describe(next);
        EXPECT_EQ(FolderNames(folder),
                  (std::vector<std::string>{"field.adi", "field_1QSO.adi", "field_multi.adi"}));
        ExpectSplit(folder, "field", log);
    });
}

TEST(ScratchFiles, ARunBesideALiveOneLeavesItsFilesAlone) {
    const std::string first_log = MakeContestLog(6);
    const std::string second_log = MakeContestLog(1, 12);
    OnEachVolume([&](const std::string& folder) {
        WriteFileBytes(folder + "/first.adi", first_log);
        WriteFileBytes(folder + "/second.adi", second_log);
        BackgroundSplit first({"first.adi"}, In(folder));
        ASSERT_GT(first.Pid(), 0) << "cannot start brevlan-split";
        // Held while it writes its outputs, with its scratch files open.
        ASSERT_TRUE(StopInSecondPass(first, folder, folder + "/first.adi", first_log.size()))
            << "brevlan-split was not seen in its second pass";
        const std::vector<std::string> held = ScratchNames(folder);
        EXPECT_FALSE(held.empty()) << "the first run has no scratch file to keep";

        const ChildResult second = RunSplitCommand({"second.adi"}, In(folder));
        EXPECT_EQ(second.exit_status, 0) << Describe(second);
        EXPECT_EQ(ScratchNames(folder), held) << "the first run's scratch files were touched";

        first.Signal(SIGCONT);
        const ChildResult first_result = first.Wait();
        EXPECT_EQ(first_result.exit_status, 0) << Describe(first_result);
        EXPECT_EQ(FolderNames(folder),
                  (std::vector<std::string>{"first.adi", "first_1QSO.adi", "first_multi.adi",
                                            "second.adi", "second_1QSO.adi", "second_multi.adi"}));
        ExpectSplit(folder, "first", first_log);
        ExpectSplit(folder, "second", second_log);
    });
}

}  // namespace
}  // namespace brevlan::test
