// Every file operation of a whole run failing once, through the file layer's
// seam: the run must end with the error's number and message, the log must be
// untouched, files that bore the output names must keep what they had, and no
// scratch file may stay behind.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/failing_file_layer.h"
#include "support/temp_dir.h"
#include "whole_run.h"

namespace brevlan::test {
namespace {

// A log large enough that every pass reads it in several pieces and every
// output is written in several pieces, with one record longer than the write
// buffer, calls worked once and more than once, and trailing lines.
std::string TableLog() {
    std::string log = "ADIF export from the fault table\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n";
    const std::string filler(150, 'x');
    for (int i = 0; i < 3000; ++i) {
        const std::string call = "Q" + std::to_string(i % 2000) + "T";  // 0..999 twice
        log += "<CALL:" + std::to_string(call.size()) + ">" + call + " <COMMENT:150>" + filler;
        log += (i % 7 == 0) ? "\r\n<BAND:3>20M <EOR>\r\n" : " <EOR>\r\n";
        if (i == 1500) {
            log += "<CALL:4>Q9ZZ <COMMENT:300000>" + std::string(300000, 'y') + " <EOR>\r\n";
        }
    }
    log += "<CALL:4>Q8YY no end of record\r\n";
    return log;
}

struct ErrorCase {
    int err;
    const char* name;
    int number;
    const char* message;
};

// Three errnos that take three different paths through the mapping: one with a
// number of its own, one that keeps the system's number, one that shares it.
const ErrorCase kErrors[] = {
    {ENOSPC, "ENOSPC", 101, "Disk full"},
    {EIO, "EIO", 5, "I/O error 5"},
    {EACCES, "EACCES", 5, "File access denied"},
};

constexpr const char* kOldOne = "old one-QSO output\r\n";
constexpr const char* kOldMulti = "old multi-QSO output\r\n";
constexpr mode_t kOldOneMode = 0640;
constexpr mode_t kOldMultiMode = 0604;

// What bears the output names before the run.
enum class Outputs {
    kNone,
    kFiles,     // files with contents and permission bits of their own
    kSymlinks,  // symbolic links (one relative, one absolute) to such files in a subfolder
};

const char* OutputsName(Outputs outputs) {
    switch (outputs) {
        case Outputs::kNone:
            return "IntoAnEmptyFolder";
        case Outputs::kFiles:
            return "OverExistingOutputs";
        case Outputs::kSymlinks:
            return "ThroughSymbolicLinks";
    }
    return "?";
}

void PrintTo(Outputs outputs, std::ostream* out) {
    *out << OutputsName(outputs);
}

// One folder with the log and what the scenario puts under the output names.
struct RunFolder {
    explicit RunFolder(Outputs outputs) : kind(outputs) {
        WriteFileBytes(log, TableLog());
        std::string one_file = one;
        std::string multi_file = multi;
        if (kind == Outputs::kSymlinks) {
            ::mkdir(targets.c_str(), 0755);
            one_file = targets + "/one.adi";
            multi_file = targets + "/multi.adi";
            ::symlink("targets/one.adi", one.c_str());
            ::symlink(multi_file.c_str(), multi.c_str());
        }
        if (kind != Outputs::kNone) {
            WriteFileBytes(one_file, kOldOne);
            WriteFileBytes(multi_file, kOldMulti);
            ::chmod(one_file.c_str(), kOldOneMode);
            ::chmod(multi_file.c_str(), kOldMultiMode);
        }
        names = Names();
    }

    // The names in the folder and in its subfolder of link targets.
    std::vector<std::string> Names() const {
        std::vector<std::string> all = dir.Names();
        if (kind == Outputs::kSymlinks) {
            for (const auto& name : FolderNames(targets)) {
                all.push_back("targets/" + name);
            }
        }
        return all;
    }

    Outputs kind;
    TempDir dir;
    std::string log = dir.File("field.adi");
    std::string one = MakeOutputName(log, kOneQsoMarker);
    std::string multi = MakeOutputName(log, kMultiQsoMarker);
    std::string targets = dir.File("targets");
    std::vector<std::string> names;  // before the run
};

std::string Join(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += (text.empty() ? "" : " ") + name;
    }
    return text;
}

// Whether the `nth` Close of a run closed a descriptor through which nothing
// was read or written: a folder, a second descriptor that holds a lock, or
// an opening of an old output that locks it.
bool HoldsNoData(const FailingFileLayer& files, int nth, const std::string& log) {
    int file = 0;
    for (const FailingFileLayer::Call& call : files.History()) {
        if (call.op == FileOp::kClose && call.nth == nth) {
            file = call.file;
        }
    }
    for (const FailingFileLayer::Call& call : files.History()) {
        if (call.file == file && file != 0) {
            return call.op == FileOp::kOpenFolder || call.op == FileOp::kDuplicate ||
                   (call.op == FileOp::kOpen && call.path != log);
        }
    }
    return false;
}

// The file systems the table runs on: this one, and one like FAT, which can
// make neither files without a name nor hard links.
enum class Ground { kHere, kLikeFat };

void PrintTo(Ground ground, std::ostream* out) {
    *out << (ground == Ground::kLikeFat ? "like FAT" : "here");
}

// The split on the run's thread, or shared out in pieces of 64 KiB.
const SplitSharing kSharings[] = {{1, 0}, {3, std::uint64_t{64} * 1024}};

class FaultTable : public testing::TestWithParam<std::tuple<Outputs, Ground, SplitSharing>> {};

TEST_P(FaultTable, EveryFileOperationFailingOnceLosesNothing) {
    const Outputs outputs = std::get<0>(GetParam());
    const bool like_fat = std::get<1>(GetParam()) == Ground::kLikeFat;
    const SplitSharing sharing = std::get<2>(GetParam());
    const bool existing_outputs = outputs != Outputs::kNone;
    const std::string log_bytes = TableLog();

    // A clean run counts the calls of each operation and gives the outputs
    // that a run which survives a failure must produce.
    FailingFileLayer counter;
    if (like_fat) {
        counter.LikeFat();
    }
    std::string want_one;
    std::string want_multi;
    std::vector<std::string> want_names;
    {
        RunFolder folder(outputs);
        const RunOutcome clean =
            RunWholeSplit(counter, folder.log, folder.one, folder.multi, sharing);
        ASSERT_TRUE(clean.succeeded) << clean.message;
        ASSERT_GT(clean.multi_qso_records, 0);
        ASSERT_GT(clean.one_qso_calls, 0);
        want_one = ReadFileBytes(folder.one);
        want_multi = ReadFileBytes(folder.multi);
        want_names = folder.Names();
        if (existing_outputs) {
            ASSERT_EQ(ModeOf(folder.one), kOldOneMode) << "a replaced file keeps its bits";
            ASSERT_EQ(ModeOf(folder.multi), kOldMultiMode);
        }
        if (outputs == Outputs::kSymlinks) {
            ASSERT_TRUE(IsSymlink(folder.one) && IsSymlink(folder.multi))
                << "a link was replaced instead of its target";
        }
    }
    ASSERT_GE(counter.Calls(FileOp::kRead) + counter.Calls(FileOp::kReadAt), 6)
        << "the log should be read in several pieces";
    if (sharing.workers > 1) {
        ASSERT_GE(counter.Calls(FileOp::kReadAt), 6) << "the split should share the log out";
    }
    ASSERT_GE(counter.Calls(FileOp::kWrite), 4) << "the outputs should be written in pieces";

    int cases = 0;
    for (const FileOp op : kAllFileOps) {
        for (int nth = 1; nth <= counter.Calls(op); ++nth) {
            for (const ErrorCase& error : kErrors) {
                ++cases;
                const std::string what = std::string(FileOpName(op)) + " #" + std::to_string(nth) +
                                         " failing with " + error.name;
                RunFolder folder(outputs);
                FailingFileLayer files;
                if (like_fat) {
                    files.LikeFat();
                }
                files.FailOnce(op, nth, error.err);
                const RunOutcome run =
                    RunWholeSplit(files, folder.log, folder.one, folder.multi, sharing);
                ASSERT_TRUE(files.Fired()) << what << ": the run took another course";

                std::vector<std::string> faults;
                const auto check = [&faults](bool ok, const std::string& fault) {
                    if (!ok) {
                        faults.push_back(fault);
                    }
                };
                if (run.succeeded) {
                    // Only the second name that guards an old output may fail
                    // unnoticed: in its making, or once both outputs are in
                    // place, in the release of the old file (its status, its
                    // cutting down, its removal); and so may the search for
                    // scratch files left by other runs, and the closing of a
                    // descriptor that only held a lock or a folder. The run
                    // must then be complete.
                    check(op == FileOp::kLink || op == FileOp::kRemove || op == FileOp::kStat ||
                              op == FileOp::kTruncate || op == FileOp::kListFolder ||
                              (op == FileOp::kClose && HoldsNoData(files, nth, folder.log)),
                          "reported success");
                    check(ReadFileBytes(folder.one) == want_one, "one-QSO output is wrong");
                    check(ReadFileBytes(folder.multi) == want_multi, "multi-QSO output is wrong");
                    check(folder.Names() == want_names, "folder holds [" + Join(folder.Names()) +
                                                            "], not [" + Join(want_names) + "]");
                    if (existing_outputs) {
                        check(ModeOf(folder.one) == kOldOneMode &&
                                  ModeOf(folder.multi) == kOldMultiMode,
                              "a replaced output lost its permission bits");
                    }
                    if (outputs == Outputs::kSymlinks) {
                        check(IsSymlink(folder.one) && IsSymlink(folder.multi),
                              "a link was replaced");
                    }
                } else {
                    check(run.io_error, "ended without an I/O error: " + run.message);
                    check(run.number == error.number, "number " + std::to_string(run.number) +
                                                          ", not " + std::to_string(error.number));
                    check(run.message == error.message,
                          "message \"" + run.message + "\", not \"" + error.message + "\"");
                    if (existing_outputs) {
                        check(ReadFileBytes(folder.one) == kOldOne, "old one-QSO output changed");
                        check(ReadFileBytes(folder.multi) == kOldMulti,
                              "old multi-QSO output changed");
                        check(ModeOf(folder.one) == kOldOneMode &&
                                  ModeOf(folder.multi) == kOldMultiMode,
                              "permission bits of an old output changed");
                    }
                    if (outputs == Outputs::kSymlinks) {
                        check(IsSymlink(folder.one) && IsSymlink(folder.multi),
                              "a link was replaced");
                    }
                    check(folder.Names() == folder.names, "folder holds [" + Join(folder.Names()) +
                                                              "], not [" + Join(folder.names) +
                                                              "]");
                }
                check(ReadFileBytes(folder.log) == log_bytes, "the log changed");
                if (!faults.empty()) {
                    std::string text;
                    for (const auto& fault : faults) {
                        text += "\n  " + fault;
                    }
                    ADD_FAILURE() << what << ":" << text;
                }
            }
        }
    }
    RecordProperty("cases", cases);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FaultTable,
    testing::Combine(testing::Values(Outputs::kNone, Outputs::kFiles, Outputs::kSymlinks),
                     testing::Values(Ground::kHere, Ground::kLikeFat),
                     testing::ValuesIn(kSharings)),
    [](const testing::TestParamInfo<std::tuple<Outputs, Ground, SplitSharing>>& param) {
        return std::string(OutputsName(std::get<0>(param.param))) +
               (std::get<1>(param.param) == Ground::kLikeFat ? "OnFat" : "") +
               (std::get<2>(param.param).workers > 1 ? "InPieces" : "");
    });

}  // namespace
}  // namespace brevlan::test
