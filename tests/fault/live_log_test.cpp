// A log that its logging program appends to while the split runs, and a run
// asked to stop: at every moment the run either splits the log as it is, or
// ends with everything as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "engine/io_error.h"
#include "engine/log_splitter.h"
#include "engine/messages.h"
#include "engine/stop_signals.h"
#include "support/failing_file_layer.h"
#include "support/split_model.h"
#include "support/temp_dir.h"

namespace brevlan::test {
namespace {

// A log of some hundred records over one and two lines, with calls worked once.
std::string LiveLog() {
    std::string log = "Live log\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n";
    for (int i = 0; i < 300; ++i) {
        const std::string call = "Q" + std::to_string(i % 200) + "L";
        log += "<CALL:" + std::to_string(call.size()) + ">" + call + " <BAND:3>20M";
        log += (i % 5 == 0) ? "\r\n<EOR>\r\n" : " <EOR>\r\n";
    }
    return log;
}

// A QSO of a call that the log has only once so far, as a logger appends it.
constexpr const char* kAppended = "<CALL:4>Q7L <BAND:3>40M <EOR>\r\n";

void Append(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// Where in a run the observer acts.
struct Moment {
    const char* what;
    Pass pass;
    std::int64_t line;  // in the pass (or the first report past it); 0: when it begins, -1: ends
};

const Moment kMoments[] = {
    {"as the census begins", Pass::kCensus, 0},
    {"early in the census", Pass::kCensus, 2},
    {"at the census's last line", Pass::kCensus, -1},
    {"between the passes", Pass::kSplit, 0},
    {"in the header copy", Pass::kSplit, 2},
    {"in the split's records", Pass::kSplit, 200},
    {"after the split's last line", Pass::kSplit, -1},
};

// Calls `act` once, at the moment.
class ActingObserver final : public RunObserver {
  public:
    ActingObserver(Moment moment, std::function<void()> act)
        : moment_(moment), act_(std::move(act)) {}
    void PassBegins(Pass pass, const LogSplitter&, std::uint64_t) override {
        pass_ = pass;
        ActAt(0);
    }
    void ReportProgress(std::int64_t line_count, bool) override { ActAt(line_count); }
    // The split's last line has been read when the outputs are closed.
    void ReportIdle() override { ActAt(-1); }
    void PassEnds(Pass) override { ActAt(-1); }
    bool Acted() const { return acted_; }

  private:
    void ActAt(std::int64_t line) {
        // A count may pass over a line: a record's lines come in one report.
        const bool at = moment_.line > 0 ? line >= moment_.line : line == moment_.line;
        if (!acted_ && pass_ == moment_.pass && at) {
            acted_ = true;
            act_();
        }
    }
    Moment moment_;
    std::function<void()> act_;
    Pass pass_ = Pass::kCensus;
    bool acted_ = false;
};

struct Folder {
    Folder() {
        WriteFileBytes(log, LiveLog());
        WriteFileBytes(one, "old one-QSO output\r\n");
        WriteFileBytes(multi, "old multi-QSO output\r\n");
    }
    TempDir dir;
    std::string log = dir.File("live.adi");
    std::string one = MakeOutputName(log, kOneQsoMarker);
    std::string multi = MakeOutputName(log, kMultiQsoMarker);
};

// The outputs are those of the log as it ends, or the run was refused and
// the folder, hidden files included, is as it was.
void ExpectSplitOrRefusal(const Folder& folder, bool refused) {
    if (refused) {
        EXPECT_EQ(ReadFileBytes(folder.one), "old one-QSO output\r\n");
        EXPECT_EQ(ReadFileBytes(folder.multi), "old multi-QSO output\r\n");
    } else {
        const ModelRun model = ModelSplit(ReadFileBytes(folder.log));
        EXPECT_EQ(ReadFileBytes(folder.one), model.one_qso_output);
        EXPECT_EQ(ReadFileBytes(folder.multi), model.multi_qso_output);
    }
    EXPECT_EQ(folder.dir.Names(),
              (std::vector<std::string>{"live.adi", "live_1QSO.adi", "live_multi.adi"}));
}

// Reads a log, when `small_blocks`, in pieces of 64 bytes, so that its lines
// cross the pieces as a large log's cross its blocks.
void ReadInPieces(FailingFileLayer& files, bool small_blocks) {
    if (small_blocks) {
        files.SetBlockSize(64);
    }
}

// A whole run of the folder's log through `files`, with `act` done at the
// moment; true when the run was refused because the log changed.
bool RunRefused(const Folder& folder, FailingFileLayer& files, bool small_blocks,
                const Moment& moment, std::function<void()> act) {
    ReadInPieces(files, small_blocks);
    LogSplitter splitter(files);
    splitter.Source().Assign(folder.log);
    ActingObserver observer(moment, std::move(act));
    bool refused = false;
    try {
        splitter.Run(folder.one, folder.multi, observer);
    } catch (const LogChangedError& error) {
        refused = true;
        EXPECT_STREQ(error.what(), kLogChangedMessage);
    }
    EXPECT_TRUE(observer.Acted());
    EXPECT_FALSE(splitter.Source().IsOpen());
    return refused;
}

// Calls `run` at every moment of a run, through a file layer like ext4's and
// one like FAT's, reading the log in whole blocks and in small pieces.
void AtEveryMoment(
    const std::function<void(const Moment&, FailingFileLayer& files, bool small_blocks)>& run) {
    for (const bool like_fat : {false, true}) {
        for (const bool small_blocks : {false, true}) {
            for (const Moment& moment : kMoments) {
                SCOPED_TRACE(std::string(moment.what) + (like_fat ? " (like FAT)" : "") +
                             (small_blocks ? " (small blocks)" : ""));
                FailingFileLayer files;
                if (like_fat) {
                    files.LikeFat();
                }
                run(moment, files, small_blocks);
            }
        }
    }
}

TEST(LiveLog, AnAppendAtAnyMomentGivesARightSplitOrTheRefusal) {
    AtEveryMoment([](const Moment& moment, FailingFileLayer& files, bool small_blocks) {
        const Folder folder;
        const bool refused = RunRefused(folder, files, small_blocks, moment,
                                        [&folder] { Append(folder.log, kAppended); });
        // An append once the census has begun reading can never be split by
        // that census.
        EXPECT_TRUE(refused);
        ExpectSplitOrRefusal(folder, refused);
    });
}

TEST(LiveLog, ALogCutOrReplacedDuringTheSplitIsRefused) {
    const struct {
        const char* what;
        std::function<void(const Folder&)> change;
    } changes[] = {
        {"cut", [](const Folder& f) { ASSERT_EQ(::truncate(f.log.c_str(), 100), 0); }},
        {"replaced by a copy",
         [](const Folder& f) {
             WriteFileBytes(f.dir.File("copy"), ReadFileBytes(f.log));
             ASSERT_EQ(::rename(f.dir.File("copy").c_str(), f.log.c_str()), 0);
         }},
    };
    for (const auto& change : changes) {
        for (const Moment& moment : kMoments) {
            if (moment.pass != Pass::kSplit) {
                continue;
            }
            SCOPED_TRACE(std::string(change.what) + " " + moment.what);
            const Folder folder;
            FailingFileLayer files;
            const bool refused =
                RunRefused(folder, files, false, moment, [&] { change.change(folder); });
            // Even a copy of the same bytes: the log's file lost its name.
            EXPECT_TRUE(refused);
            ExpectSplitOrRefusal(folder, refused);
        }
    }
}

// A stop asked for by a signal, at every moment of a run: the run ends with
// InterruptedError, and nothing it made is left.
TEST(Interruption, AStopAtAnyMomentLeavesTheFolderAsItWas) {
    AtEveryMoment([](const Moment& moment, FailingFileLayer& files, bool small_blocks) {
        const Folder folder;
        std::atomic<int> caught{0};
        ReadInPieces(files, small_blocks);
        LogSplitter splitter(files);
        splitter.WatchForStop(&caught);
        splitter.Source().Assign(folder.log);
        ActingObserver observer(moment, [&caught] { caught = SIGTERM; });
        try {
            splitter.Run(folder.one, folder.multi, observer);
            ADD_FAILURE() << "the run went on to its end";
        } catch (const InterruptedError& interrupted) {
            EXPECT_EQ(interrupted.Signal(), SIGTERM);
        }
        EXPECT_FALSE(splitter.Source().IsOpen());
        ExpectSplitOrRefusal(folder, true);
    });
}

}  // namespace
}  // namespace brevlan::test
