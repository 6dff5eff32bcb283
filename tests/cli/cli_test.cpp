/*
 * Runs the built programs as child processes and checks what a user would see of them: the exit
 * status, the two output streams and the files left in the folder. Each test has its own temporary
 * folder, which is also the child's working directory, so logs are given by bare names and the
 * outputs are looked for beside them. The splitter's tests start it through RunSplit and mostly
 * share one small log. The test of the window's program calls RunProgram itself and is built only
 * where BREVLAN_PATH is defined.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "brevlan/version.h"
#include "engine/messages.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace brevlan {
namespace {

using test::ChildOptions;
using test::ChildResult;
using test::ReadFileBytes;
using test::RunProgram;
using test::TempDir;
using test::WriteFileBytes;

// Runs brevlan-split with the arguments in `cwd`; with an address space of at
// most `address_space` bytes where that is not 0.
ChildResult RunSplit(const TempDir& cwd, const std::vector<std::string>& args,
                     std::uint64_t address_space = 0) {
    ChildOptions options;
    options.cwd = cwd.Path();
    options.address_space = address_space;
    return RunProgram(BREVLAN_SPLIT_PATH, args, options);
}

// Q2BB stands here twice, in different letter case, and counts as one call with two records. A
// split therefore gives 1 record to the one-QSO output (Q1AA) and 2 to the multi-QSO output.
const char* const kLog =
    "ADIF export\r\n<EOH>\r\n"
    "<CALL:4>Q1AA <EOR>\r\n<CALL:4>Q2BB <EOR>\r\n<CALL:4>q2bb <EOR>\r\n";

TEST(BrevlanSplit, SplitsTheLogAndPrintsTheSummary) {
    TempDir dir;
    WriteFileBytes(dir.File("Field.adi"), kLog);
    const ChildResult run = RunSplit(dir, {"Field.adi"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.err, "");
    // The summary gives the output names in capitals, while the files read below keep the letter
    // case of the log's name.
    EXPECT_EQ(run.out,
              "Selection is finished!\n"
              "1 records with 1 QSO is saved in FIELD_1QSO.ADI file.\n"
              "\n"
              "2 records with multiple QSOs are saved in FIELD_MULTI.ADI file.\n");
    // Header lines are copied as they are, but each record is written with a space in front, so
    // the expected bytes differ from the log's by that space.
    EXPECT_EQ(ReadFileBytes(dir.File("Field_1QSO.adi")),
              "ADIF export\r\n<EOH>\r\n <CALL:4>Q1AA <EOR>\r\n");
    EXPECT_EQ(ReadFileBytes(dir.File("Field_multi.adi")),
              "ADIF export\r\n<EOH>\r\n <CALL:4>Q2BB <EOR>\r\n <CALL:4>q2bb <EOR>\r\n");
}

TEST(BrevlanSplit, FailuresGoToStandardError) {
    TempDir dir;
    WriteFileBytes(dir.File("nohdr.adi"), "no header\r\n<CALL:4>Q1AA <EOR>\r\n");
    // Status 1 stands for a log that could not be split, 2 for a command line that is refused.
    // With a single log the message does not name it. In the last case a.adi does not exist
    // either, yet only the option is reported: the arguments are checked before a log is opened.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"missing.adi"}, 1, "brevlan-split: File not found.\n"},
        {{"nohdr.adi"}, 1, "brevlan-split: " + std::string(kNoHeaderMessage) + "\n"},
        {{"."}, 1, "brevlan-split: File access denied.\n"},
        {{}, 2, "usage: brevlan-split [--help] [--version] LOG...\n"},
        {{"a.adi", "--frobnicate"},
         2,
         "brevlan-split: unknown option --frobnicate\n"
         "usage: brevlan-split [--help] [--version] LOG...\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ChildResult run = RunSplit(dir, c.args);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"nohdr.adi"})) << "no file may be created";
}

TEST(BrevlanSplit, SplitsSeveralLogsAndGoesOnAfterAFailure) {
    TempDir dir;
    WriteFileBytes(dir.File("a.adi"), kLog);
    WriteFileBytes(dir.File("b.adi"), "ADIF\r\n<EOH>\r\n<CALL:4>Q3CC <EOR>\r\n");
    WriteFileBytes(dir.File("nohdr.adi"), "no header\r\n<CALL:4>Q1AA <EOR>\r\n");
    const std::string summary_a =
        "Selection is finished!\n"
        "1 records with 1 QSO is saved in A_1QSO.ADI file.\n"
        "\n"
        "2 records with multiple QSOs are saved in A_MULTI.ADI file.\n";
    const std::string summary_b =
        "Selection is finished!\n"
        "1 records with 1 QSO is saved in B_1QSO.ADI file.\n"
        "\n"
        "0 records with multiple QSOs are saved in B_MULTI.ADI file.\n";

    const ChildResult all = RunSplit(dir, {"a.adi", "b.adi"});
    EXPECT_EQ(all.exit_status, 0);
    // The blank line belongs between two summaries, not to either, so one summary alone has none
    // after it.
    EXPECT_EQ(all.out, summary_a + "\n" + summary_b);
    EXPECT_EQ(all.err, "");

    // Failures in front, between and after: the others are still split, and
    // the summaries stay one blank line apart.
    const ChildResult some = RunSplit(dir, {"missing.adi", "a.adi", "nohdr.adi", "b.adi", "x.adi"});
    // One failed log is enough for status 1, even though two others were split.
    EXPECT_EQ(some.exit_status, 1);
    EXPECT_EQ(some.out, summary_a + "\n" + summary_b);
    // With several logs each message names its log, in the order of the arguments.
    EXPECT_EQ(some.err,
              "brevlan-split: missing.adi: File not found.\n"
              "brevlan-split: nohdr.adi: " +
                  std::string(kNoHeaderMessage) + "\n" + "brevlan-split: x.adi: File not found.\n");
    // Both runs wrote this file, and it still holds its record once: a second run replaces old
    // outputs and does not append to them.
    EXPECT_EQ(ReadFileBytes(dir.File("b_1QSO.adi")), "ADIF\r\n<EOH>\r\n <CALL:4>Q3CC <EOR>\r\n");
    // Without a call that occurs twice, the multi-QSO output is still made and holds the header
    // alone.
    EXPECT_EQ(ReadFileBytes(dir.File("b_multi.adi")), "ADIF\r\n<EOH>\r\n");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"a.adi", "a_1QSO.adi", "a_multi.adi", "b.adi",
                                                     "b_1QSO.adi", "b_multi.adi", "nohdr.adi"}));
}

TEST(BrevlanSplit, ALogNamedLikeAnOptionAfterDoubleDash) {
    TempDir dir;
    WriteFileBytes(dir.File("-log.adi"), kLog);
    // After the double dash an argument is a log's name, even with a dash in front.
    const ChildResult run = RunSplit(dir, {"--", "-log.adi"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(dir.File("-log_1QSO.adi")),
              "ADIF export\r\n<EOH>\r\n <CALL:4>Q1AA <EOR>\r\n");
}

TEST(BrevlanSplit, HelpAndVersion) {
    TempDir dir;
    const ChildResult version = RunSplit(dir, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, std::string("brevlan-split ") + kVersion + "\n");
    const ChildResult help = RunSplit(dir, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    // A search with rfind from position 0 can match only at the start, so this checks the first
    // words and leaves the rest of the help text free.
    EXPECT_EQ(help.out.rfind("usage: brevlan-split", 0), 0u);
    EXPECT_EQ(help.err, "");
}

// A line longer than the memory left (here a file of 1 GiB of NULs without
// a line end, under a limit of 256 MiB) is told as such, not by the
// standard library's name for the failure.
TEST(BrevlanSplit, ALineLongerThanTheMemoryLeft) {
#ifdef BREVLAN_SANITIZED
    GTEST_SKIP() << "a sanitizer reserves more address space than the limit";
#else
    TempDir dir;
    {
        const int fd = ::open(dir.File("huge.adi").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // a hole: no disk space taken
        ::close(fd);
    }
    // The limit is 268435456 bytes, a quarter of the file's single line, so no buffer can hold
    // that line whole.
    const ChildResult run = RunSplit(dir, {"huge.adi"}, std::uint64_t{256} << 20);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "brevlan-split: Out of memory.\n");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"huge.adi"}));
#endif
}

TEST(BrevlanSplit, AnOutputThatIsTheLogIsRefused) {
    TempDir dir;
    WriteFileBytes(dir.File("Field.adi"), kLog);
    // The hard link gives the log a second name, the very one that the multi-QSO output would get.
    // Writing that output would overwrite the log while it is being read, so the run must fail and
    // leave the log's bytes alone.
    ASSERT_EQ(::link(dir.File("Field.adi").c_str(), dir.File("Field_multi.adi").c_str()), 0);
    const ChildResult run = RunSplit(dir, {"Field.adi"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "brevlan-split: I/O error 32.\n");
    EXPECT_EQ(ReadFileBytes(dir.File("Field.adi")), kLog);
}

#ifdef BREVLAN_PATH
// The window's command line, as far as it is read before any window exists.
TEST(Brevlan, CommandLineWithoutAWindow) {
    TempDir dir;
    const std::string usage = "usage: brevlan [--help] [--version] [LOG]\n";
    // No log is ever created here, so "a.adi" with --help shows that help is given without the log
    // being needed.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out_start;
        std::string err;
    } cases[] = {
        {{"--version"}, 0, std::string("brevlan ") + kVersion + "\n", ""},
        {{"--help"}, 0, usage, ""},
        {{"a.adi", "--help"}, 0, usage, ""},
        {{"a.adi", "b.adi"}, 2, "", "brevlan: only one log at a time\n" + usage},
        {{"--frobnicate"}, 2, "", "brevlan: unknown option --frobnicate\n" + usage},
        {{"-platform", "offscreen"}, 2, "", "brevlan: unknown option -platform\n" + usage},
    };
    ChildOptions in_dir;
    in_dir.cwd = dir.Path();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ChildResult run = RunProgram(BREVLAN_PATH, c.args, in_dir);
        EXPECT_EQ(run.exit_status, c.status);
        EXPECT_EQ(run.out.substr(0, c.out_start.size()), c.out_start);
        // An empty out_start matches any output in the line above, so this check is what catches
        // text on standard output when only an error is expected.
        EXPECT_EQ(run.out.empty(), c.out_start.empty());
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_TRUE(dir.Names().empty());
}
#endif

}  // namespace
}  // namespace brevlan
