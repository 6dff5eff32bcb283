#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_layer.h"
#include "engine/io_error.h"
#include "engine/line_count.h"
#include "engine/log_splitter.h"
#include "support/call_lists.h"
#include "support/failing_file_layer.h"
#include "support/sample_logs.h"
#include "support/temp_dir.h"

namespace brevlan {
namespace {

using test::Entries;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Records every report it gets.
class RecordingProgress final : public ProgressSink {
  public:
    void ReportProgress(std::int64_t line_count, bool pump) override {
        reports.emplace_back(line_count, pump);
    }
    // Line count and pump flag of each report, in the order of arrival. Nothing clears the list,
    // so a second run with the same recorder adds to it.
    std::vector<std::pair<std::int64_t, bool>> reports;
};

// Hands the reports of each pass to a recorder of its own.
class PassRecorder final : public RunObserver {
  public:
    PassRecorder(RecordingProgress& census, RecordingProgress& split)
        : census_(census), split_(split) {}
    // Later reports go to the recorder chosen here until the next pass begins, which is how one
    // observer keeps the counts of the two passes apart.
    void PassBegins(Pass pass, const LogSplitter&, std::uint64_t) override {
        current_ = pass == Pass::kCensus ? &census_ : &split_;
    }
    void ReportProgress(std::int64_t line_count, bool pump) override {
        current_->ReportProgress(line_count, pump);
    }

  private:
    // Held by reference: both recorders must outlive this object.
    RecordingProgress& census_;
    RecordingProgress& split_;
    // Set from the start, so that a report arriving before any pass has begun still has a recorder
    // to go to.
    RecordingProgress* current_ = &census_;
};

}  // namespace

// The sharing in a test's name, as gtest prints its parameter.
void PrintTo(const SplitSharing& sharing, std::ostream* out) {
    *out << sharing.workers << " workers, pieces of " << sharing.piece_bytes << " bytes";
}

namespace {

const SplitSharing kOneThread{1, 0};
const SplitSharing kSmallPieces{3, 64};  // a piece for every record or two (with small blocks)

// A log in a temporary folder and a complete run over it, as the Start command
// does it: on one thread, or shared out in pieces of a few records.
class SplitRun : public testing::TestWithParam<SplitSharing> {
  protected:
    SplitRun() {
        splitter_.ShareSplit(GetParam());
        if (GetParam().workers > 1) {
            // Blocks of a record or less, so that the census can mark a
            // piece's start after nearly every record.
            files_.SetBlockSize(32);
        }
    }

    void Write(const std::string& bytes) { WriteFileBytes(log_, bytes); }

    // Header check, census and split; false when the header check fails.
    bool Run() {
        // The source is named again for every run, because one test may rewrite the log and run
        // several times.
        splitter_.Source().Assign(log_);
        PassRecorder recorder(census_progress_, split_progress_);
        // When the splitter throws, this assignment does not happen and the report of the run
        // before stays in place.
        result_ = splitter_.Run(one_, multi_, recorder);
        return result_.header_ok;
    }

    TempDir dir_;
    std::string log_ = dir_.File("Field.adi");
    std::string one_ = MakeOutputName(log_, kOneQsoMarker);
    std::string multi_ = MakeOutputName(log_, kMultiQsoMarker);
    test::FailingFileLayer files_;
    LogSplitter splitter_{files_};
    RecordingProgress census_progress_;
    RecordingProgress split_progress_;
    RunReport result_;
};

using test::kEightLineLog;

// Three lines, each ending in CR LF. The tests that split the sample log expect these very bytes
// at the top of both outputs, so this text has to match that log's header.
const char* const kHeader = "ADIF export\r\n<ADIF_VER:5>3.1.0\r\n<EOH>\r\n";

TEST_P(SplitRun, EightLineLog) {
    Write(kEightLineLog);
    ASSERT_TRUE(Run());
    EXPECT_EQ(Entries(splitter_.OneQso()), std::vector<std::string>{"Q1AA"});
    EXPECT_EQ(Entries(splitter_.MultiQso()), std::vector<std::string>{"Q2BB"});
    EXPECT_TRUE(result_.header_ok);
    EXPECT_EQ(result_.multi_qso_records, 2);
    EXPECT_EQ(ReadFileBytes(one_), std::string(kHeader) + " <CALL:4>Q1AA <BAND:3>20M <EOR>\r\n");
    EXPECT_EQ(ReadFileBytes(multi_), std::string(kHeader) +
                                         " <call:4>Q2BB <band:3>40m <eor>\r\n"
                                         " <CALL:4>Q2BB <BAND:3>80M <EOR>\r\n");
    if (GetParam().workers > 1) {
        EXPECT_GE(files_.Calls(test::FileOp::kReadAt), 3) << "the log was not shared out";
    }
}

TEST(SummaryText, NamesBothOutputsInCapitals) {
    // The wording stays the same for any number, so "1 records" is expected. The names are put in
    // capitals for the text.
    EXPECT_EQ(SummaryText(1, "/home/q1aa/Field_1QSO.adi", 2, "/home/q1aa/Field_multi.adi"),
              "Selection is finished!\n"
              "1 records with 1 QSO is saved in /HOME/Q1AA/FIELD_1QSO.ADI file.\n"
              "\n"
              "2 records with multiple QSOs are saved in /HOME/Q1AA/FIELD_MULTI.ADI file.");
    // The byte E4 lies outside ASCII and must come through unchanged while the letters after it
    // are raised.
    EXPECT_EQ(SummaryText(0, "\xe4_1QSO.adi", 0, "x"),
              "Selection is finished!\n0 records with 1 QSO is saved in \xe4_1QSO.ADI file.\n\n"
              "0 records with multiple QSOs are saved in X file.");
}

TEST_P(SplitRun, ProgressCountsEveryLineOfEachPass) {
    using Reports = std::vector<std::pair<std::int64_t, bool>>;
    Write(kEightLineLog);
    ASSERT_TRUE(Run());
    // The census counts from the line after the header, a record's lines at
    // a time, always letting events in.
    EXPECT_EQ(census_progress_.reports, (Reports{{2, true}, {3, true}, {5, true}}));
    // The split counts every line; the header copy, a line at a time, lets no
    // events in. Shared out, the records' lines are told as their pieces are
    // written, and at the latest when all are.
    const Reports header{{1, false}, {2, false}, {3, false}};
    const Reports& split = split_progress_.reports;
    ASSERT_GT(split.size(), header.size());
    EXPECT_EQ(Reports(split.begin(), split.begin() + 3), header);
    if (GetParam().workers == 1) {
        EXPECT_EQ(Reports(split.begin() + 3, split.end()),
                  (Reports{{5, true}, {6, true}, {8, true}}));
    }
    for (std::size_t i = 3; i < split.size(); ++i) {
        EXPECT_GT(split[i].first, split[i - 1].first);
        EXPECT_TRUE(split[i].second);
    }
    EXPECT_EQ(split.back().first, 8);
}

TEST_P(SplitRun, LineEndsOfAnyKindBecomeCrLf) {
    const struct {
        const char* name;
        std::string log;
    } cases[] = {
        {"lone CR", "h\r<EOH>\r<CALL:2>Q1\r<EOR>\r<CALL:2>Q2 <EOR>\r<CALL:2>Q2 <EOR>"},
        {"lone LF", "h\n<EOH>\n<CALL:2>Q1\n<EOR>\n<CALL:2>Q2 <EOR>\n<CALL:2>Q2 <EOR>\n"},
        {"mixed", "h\n<EOH>\r\n<CALL:2>Q1\r<EOR>\n\r<CALL:2>Q2 <EOR>\r\n<CALL:2>Q2 <EOR>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.log);
        ASSERT_TRUE(Run());
        const bool empty_line = std::string(c.name) == "mixed";  // LF CR gives an empty line
        EXPECT_EQ(ReadFileBytes(one_), "h\r\n<EOH>\r\n <CALL:2>Q1 <EOR>\r\n");
        EXPECT_EQ(ReadFileBytes(multi_), std::string("h\r\n<EOH>\r\n") + (empty_line ? "  " : " ") +
                                             "<CALL:2>Q2 <EOR>\r\n <CALL:2>Q2 <EOR>\r\n");
    }
}

TEST_P(SplitRun, CensusOrderAndCase) {
    Write(
        "h <eoh> <CALL:1>Z <EOR>\r\n"  // a record on the header line is not counted
        "<CALL:1>A <EOR>\r\n<CALL:1>b <EOR>\r\n<CALL:1>B <EOR>\r\n<CALL:1>C <EOR>\r\n"
        "<CALL:1>a <EOR>\r\n<CALL:3>Q3C <EOR>\r\n<CALL:3>Q1A <EOR>\r\n<CALL:3>q2b <EOR>\r\n"
        "<CALL:1>B <EOR>\r\n");
    ASSERT_TRUE(Run());
    EXPECT_EQ(Entries(splitter_.OneQso()), (std::vector<std::string>{"C", "Q1A", "Q2B", "Q3C"}));
    EXPECT_EQ(Entries(splitter_.MultiQso()), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(result_.multi_qso_records, 5);
}

TEST_P(SplitRun, RecordsAfterTheLastMarkAndBlankLinesAreDropped) {
    Write(std::string(kHeader) + "<CALL:2>Q1 <EOR>\r\n\r\n<CALL:2>Q2 <EOR>\r\n\r\n<CALL:2>Q3\r\n");
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadFileBytes(one_),
              std::string(kHeader) + " <CALL:2>Q1 <EOR>\r\n  <CALL:2>Q2 <EOR>\r\n");
    EXPECT_EQ(ReadFileBytes(multi_), kHeader);
    EXPECT_EQ(result_.multi_qso_records, 0);
}

TEST_P(SplitRun, TwoMarksOnOneLineAreOneRecord) {
    Write(std::string(kHeader) + "<CALL:2>Q1 <EOR><CALL:2>Q2 <EOR>\r\n<CALL:2>Q2 <EOR>\r\n");
    ASSERT_TRUE(Run());
    EXPECT_EQ(Entries(splitter_.OneQso()), (std::vector<std::string>{"Q1", "Q2"}));
    EXPECT_EQ(ReadFileBytes(one_), std::string(kHeader) +
                                       " <CALL:2>Q1 <EOR><CALL:2>Q2 <EOR>\r\n"
                                       " <CALL:2>Q2 <EOR>\r\n");
}

TEST_P(SplitRun, EmptyCallsAreTalliedLikeAnyOther) {
    // One record with a bad length: its empty call is worked once.
    Write(std::string(kHeader) + "<CALL:x>Q1 <EOR>\r\n<CALL:2>Q2 <EOR>\r\n");
    ASSERT_TRUE(Run());
    EXPECT_EQ(Entries(splitter_.OneQso()), (std::vector<std::string>{"", "Q2"}));
    EXPECT_EQ(result_.multi_qso_records, 0);
    // Two of them: the empty call has two records.
    Write(std::string(kHeader) + "<CALL:x>Q1 <EOR>\r\n<CALL:5 >Q2 <EOR>\r\n");
    ASSERT_TRUE(Run());
    EXPECT_EQ(Entries(splitter_.MultiQso()), std::vector<std::string>{""});
    EXPECT_EQ(result_.multi_qso_records, 2);
}

TEST_P(SplitRun, HeaderOnlyAndEmptyLogs) {
    const struct {
        const char* log;
        bool passes;
    } cases[] = {
        {"", false},
        {"h\r\n<EOH>\r\n", false},
        {"h\n<eoh>\n", false},
        {"h\r\n<EOH>\r\n\r\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.log)));
        ::unlink(one_.c_str());
        ::unlink(multi_.c_str());
        Write(c.log);
        EXPECT_EQ(Run(), c.passes);
        EXPECT_EQ(::access(one_.c_str(), F_OK) == 0, c.passes);
        if (c.passes) {
            EXPECT_EQ(splitter_.OneQso().Count(), 0);
            EXPECT_EQ(ReadFileBytes(multi_), "h\r\n<EOH>\r\n");
        }
    }
}

TEST_P(SplitRun, ExistingOutputsAreReplacedAndKeepTheirPermissions) {
    WriteFileBytes(one_, std::string(100'000, 'o'));
    ASSERT_EQ(::chmod(one_.c_str(), 0640), 0);
    Write(kEightLineLog);
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadFileBytes(one_), std::string(kHeader) + " <CALL:4>Q1AA <BAND:3>20M <EOR>\r\n");
    struct stat st = {};
    ASSERT_EQ(::stat(one_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir_.Names(),
              (std::vector<std::string>{"Field.adi", "Field_1QSO.adi", "Field_multi.adi"}));
}

TEST_P(SplitRun, LargeReplacedOutputsAreReleasedButOtherNamesKeepTheirContent) {
    // Old outputs larger than the step in which replaced files are given back;
    // one of them has a second name elsewhere, which must keep its bytes.
    const std::string old_one(40 << 20, 'o');
    const std::string old_multi(40 << 20, 'm');
    WriteFileBytes(one_, old_one);
    WriteFileBytes(multi_, old_multi);
    TempDir elsewhere;
    const std::string other_name = elsewhere.File("kept.adi");
    ASSERT_EQ(::link(multi_.c_str(), other_name.c_str()), 0);
    Write(kEightLineLog);
    ASSERT_TRUE(Run());
    EXPECT_EQ(ReadFileBytes(one_), std::string(kHeader) + " <CALL:4>Q1AA <BAND:3>20M <EOR>\r\n");
    EXPECT_EQ(ReadFileBytes(other_name), old_multi);
    EXPECT_EQ(dir_.Names(),
              (std::vector<std::string>{"Field.adi", "Field_1QSO.adi", "Field_multi.adi"}));
}

TEST_P(SplitRun, ASymlinkedOutputReplacesItsTarget) {
    TempDir elsewhere;
    const std::string target = elsewhere.File("kept.adi");
    WriteFileBytes(target, "old");
    ASSERT_EQ(::symlink(target.c_str(), one_.c_str()), 0);
    Write(kEightLineLog);
    ASSERT_TRUE(Run());
    struct stat st = {};
    ASSERT_EQ(::lstat(one_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(target), std::string(kHeader) + " <CALL:4>Q1AA <BAND:3>20M <EOR>\r\n");
}

TEST_P(SplitRun, AnOutputThatIsTheSourceIsRefused) {
    Write(kEightLineLog);
    const struct {
        const char* name;
        int (*make)(const char* source, const char* output);
    } cases[] = {
        {"hard link", [](const char* s, const char* o) { return ::link(s, o); }},
        {"symlink", [](const char* s, const char* o) { return ::symlink(s, o); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(multi_.c_str());
        ASSERT_EQ(c.make(log_.c_str(), multi_.c_str()), 0);
        try {
            Run();
            FAIL() << "wrote over the source";
        } catch (const IoError& error) {
            EXPECT_EQ(error.Number(), 32);
            EXPECT_STREQ(error.what(), "I/O error 32");
        }
        EXPECT_EQ(ReadFileBytes(log_), kEightLineLog);
        EXPECT_FALSE(splitter_.Source().IsOpen());
        EXPECT_EQ(::access(one_.c_str(), F_OK), -1) << "nothing may be created";
    }
}

TEST_P(SplitRun, RefusedOutputs) {
    Write(kEightLineLog);
    ASSERT_EQ(::mkdir(one_.c_str(), 0755), 0);
    try {
        Run();
        FAIL() << "replaced a folder";
    } catch (const IoError& error) {
        EXPECT_EQ(error.Number(), 5);
        EXPECT_STREQ(error.what(), "File access denied");
    }
    ASSERT_EQ(::rmdir(one_.c_str()), 0);

    WriteFileBytes(multi_, "read-only");
    ASSERT_EQ(::chmod(multi_.c_str(), 0444), 0);
    EXPECT_THROW(Run(), IoError);
    EXPECT_EQ(ReadFileBytes(multi_), "read-only");

    splitter_.Source().Assign(log_);
    ASSERT_TRUE(splitter_.OpenAndScanHeader());
    NoProgress quiet;
    splitter_.TakeCensus(quiet);
    try {
        splitter_.WriteSplit(dir_.File("missing/x_1QSO.adi"), dir_.File("missing/x_multi.adi"),
                             quiet);
        FAIL() << "wrote into a missing folder";
    } catch (const IoError& error) {
        EXPECT_EQ(error.Number(), 3);
        EXPECT_STREQ(error.what(), "Invalid filename");
    }
    EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"Field.adi", "Field_multi.adi"}));
}

// A log cut, appended to or rewritten after the census: the run is refused,
// and the old outputs stay as they were.
TEST_P(SplitRun, ALogThatChangesBetweenThePassesIsRefused) {
    const std::string appended = std::string(kEightLineLog) + "<CALL:4>Q1AA <EOR>\r\n";
    std::string same_size = kEightLineLog;
    same_size[same_size.find("<CALL:") + 8] ^= 1;  // another call of the same length
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut in its header", kHeader},
        {"a record appended", appended},
        {"rewritten in place, same size", same_size},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write(kEightLineLog);
        // The log's time lies far back, so that a rewrite in place shows a
        // new time even on a file system whose clock ticks coarsely.
        const timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, log_.c_str(), long_ago, 0), 0);
        WriteFileBytes(one_, "old one\r\n");
        WriteFileBytes(multi_, "old multi\r\n");
        splitter_.Source().Assign(log_);
        ASSERT_TRUE(splitter_.OpenAndScanHeader());
        NoProgress quiet;
        splitter_.TakeCensus(quiet);
        splitter_.Source().Close();
        if (c.bytes.size() == std::string(kEightLineLog).size()) {
            // Rewritten in place: same file, same size, new time.
            std::FILE* f = std::fopen(log_.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
            std::fclose(f);
        } else {
            Write(c.bytes);
        }
        EXPECT_THROW(splitter_.WriteSplit(one_, multi_, quiet), LogChangedError);
        EXPECT_EQ(ReadFileBytes(one_), "old one\r\n");
        EXPECT_EQ(ReadFileBytes(multi_), "old multi\r\n");
        EXPECT_EQ(dir_.Names(),
                  (std::vector<std::string>{"Field.adi", "Field_1QSO.adi", "Field_multi.adi"}));
        EXPECT_FALSE(splitter_.Source().IsOpen());
    }
}

INSTANTIATE_TEST_SUITE_P(Sharing, SplitRun, testing::Values(kOneThread, kSmallPieces),
                         [](const testing::TestParamInfo<SplitSharing>& param) {
                             return param.param.workers == 1 ? "OneThread" : "InSmallPieces";
                         });

// Shared out, the run's thread tells no line of the records before a piece
// is written, however long the workers take, and lets its caller handle
// events meanwhile: the workers' reads are held until it has been idle twice.
// The bytes read, which the command's bar shows, follow the pieces written.
TEST(SharedSplit, TellsOnlyTheLinesOfPiecesWrittenAndIsIdleMeanwhile) {
    TempDir dir;
    const std::string log = dir.File("Field.adi");
    WriteFileBytes(log, kEightLineLog);

    // Counts the split's idle reports and records its line reports.
    class Observer final : public RunObserver {
      public:
        void PassBegins(Pass pass, const LogSplitter& splitter, std::uint64_t) override {
            in_split_ = pass == Pass::kSplit;
            splitter_ = &splitter;
        }
        void ReportProgress(std::int64_t line_count, bool pump) override {
            if (in_split_) {
                reports.emplace_back(line_count, pump);
                bytes.push_back(splitter_->BytesRead());
            }
        }
        void ReportIdle() override {
            if (in_split_) {
                idle.fetch_add(1);
            }
        }
        std::vector<std::pair<std::int64_t, bool>> reports;
        std::vector<std::uint64_t> bytes;  // read by then, as a byte-counting bar shows them
        std::atomic<int> idle{0};

      private:
        bool in_split_ = false;
        const LogSplitter* splitter_ = nullptr;
    } observer;

    test::FailingFileLayer files;
    files.SetBlockSize(32);
    files.HoldReadsAt([&observer] {
        // A guard against a hang, not a measure: the run's thread is idle
        // every few milliseconds.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (observer.idle.load() < 2 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    LogSplitter splitter(files);
    splitter.ShareSplit(kSmallPieces);
    splitter.Source().Assign(log);
    ASSERT_TRUE(
        splitter
            .Run(MakeOutputName(log, kOneQsoMarker), MakeOutputName(log, kMultiQsoMarker), observer)
            .header_ok);
    EXPECT_GE(observer.idle.load(), 2);
    using Reports = std::vector<std::pair<std::int64_t, bool>>;
    const Reports& split = observer.reports;
    ASSERT_GE(split.size(), 4U);
    EXPECT_EQ(Reports(split.begin(), split.begin() + 3),
              (Reports{{1, false}, {2, false}, {3, false}}));
    for (std::size_t i = 3; i < split.size(); ++i) {
        EXPECT_GT(split[i].first, split[i - 1].first) << i;
        EXPECT_TRUE(split[i].second) << i;
    }
    EXPECT_EQ(split.back().first, 8);
    // The bytes read grow with the pieces written, up to the whole log.
    for (std::size_t i = 3; i < observer.bytes.size(); ++i) {
        EXPECT_GT(observer.bytes[i], observer.bytes[i - 1]) << i;
    }
    EXPECT_EQ(observer.bytes.back(), std::string(kEightLineLog).size());
}

// The kernel copies a read or a write many times slower when the memory lies
// a few bytes past the file position's offset within a page; every transfer
// of a split and of Browse's count keeps the two at the same offset, also
// after records of odd lengths have left part of a block for the next.
TEST(PagePlacement, ReadsAndWritesShareTheirFilePositionsOffsetInAPage) {
    TempDir dir;
    const std::string log = dir.File("Field.adi");
    std::string bytes = kHeader;
    for (int i = 0; bytes.size() < 5 * kDefaultBlockSize; ++i) {
        const std::string call = "Q" + std::to_string(i % 7919) + std::string(i % 13, 'X');
        bytes += "<CALL:" + std::to_string(call.size()) + ">" + call + "\n<BAND:3>20M <EOR>\r\n";
    }
    WriteFileBytes(log, bytes);
    for (const SplitSharing& sharing : {kOneThread, SplitSharing{3, kDefaultBlockSize / 3}}) {
        SCOPED_TRACE(sharing.workers);
        test::FailingFileLayer files;
        LogSplitter splitter(files);
        splitter.ShareSplit(sharing);
        splitter.Source().Assign(log);
        RecordingProgress census;
        RecordingProgress split;
        PassRecorder recorder(census, split);
        ASSERT_TRUE(splitter
                        .Run(MakeOutputName(log, kOneQsoMarker),
                             MakeOutputName(log, kMultiQsoMarker), recorder)
                        .header_ok);
        CountLines(log, files, {3, kDefaultBlockSize, true});
        EXPECT_GT(files.Calls(test::FileOp::kRead) + files.Calls(test::FileOp::kReadAt), 15);
        EXPECT_GT(files.Calls(test::FileOp::kWrite), 5);
        EXPECT_EQ(files.MisplacedTransfers(), 0);
    }
}

// The place is counted from the end and the dot plays no part: FIELD.adif is cut before adif, so
// the marker follows the dot, and FIELD without an extension is cut after the F. With four
// characters or fewer the marker goes in front, and an empty name gives the marker alone.
TEST(MakeOutputName, InsertsBeforeTheLastFourCharacters) {
    const struct {
        const char* base;
        const char* one;
        const char* multi;
    } cases[] = {
        {"C:\\LOGS\\FIELD.ADI", "C:\\LOGS\\FIELD_1QSO.ADI", "C:\\LOGS\\FIELD_multi.ADI"},
        {"C:\\LOGS\\FIELD.adif", "C:\\LOGS\\FIELD._1QSOadif", "C:\\LOGS\\FIELD._multiadif"},
        {"C:\\LOGS\\FIELD", "C:\\LOGS\\F_1QSOIELD", "C:\\LOGS\\F_multiIELD"},
        {"/home/q1aa/logs/field.adi", "/home/q1aa/logs/field_1QSO.adi",
         "/home/q1aa/logs/field_multi.adi"},
        {"A.AD", "_1QSOA.AD", "_multiA.AD"},
        {"AB", "_1QSOAB", "_multiAB"},
        {"", "_1QSO", "_multi"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeOutputName(c.base, kOneQsoMarker), c.one);
        EXPECT_EQ(MakeOutputName(c.base, kMultiQsoMarker), c.multi);
    }
}

}  // namespace
}  // namespace brevlan
