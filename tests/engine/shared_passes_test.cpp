// The census of a large log may read its later part on a second thread;
// these tests force that on small logs, at every byte where the later part
// may be looked for, and compare each run with one read by one thread.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "engine/file_layer.h"
#include "engine/io_error.h"
#include "engine/log_splitter.h"
#include "engine/stop_signals.h"
#include "support/call_lists.h"
#include "support/failing_file_layer.h"
#include "support/temp_dir.h"

namespace brevlan {
namespace {

using test::Entries;
using test::FailingFileLayer;
using test::FileOp;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Keeps the last line count of the census.
class LastCount final : public RunObserver {
  public:
    void PassBegins(Pass pass, const LogSplitter&, std::uint64_t) override { pass_ = pass; }
    void ReportProgress(std::int64_t line_count, bool) override {
        EXPECT_GE(line_count, pass_ == Pass::kCensus ? census_lines : split_lines);
        (pass_ == Pass::kCensus ? census_lines : split_lines) = line_count;
    }
    std::int64_t census_lines = 0;
    std::int64_t split_lines = 0;

  private:
    Pass pass_ = Pass::kCensus;
};

// What a run leaves, to compare runs with.
struct Outcome {
    std::vector<std::string> one_qso;
    std::vector<std::string> multi_qso;
    std::int64_t multi_qso_records = 0;
    std::int64_t census_lines = 0;
    std::int64_t split_lines = 0;
    std::string one_output;
    std::string multi_output;

    bool operator==(const Outcome&) const = default;
};

class SharedPasses : public testing::Test {
  protected:
    SharedPasses() {
        // Small reads: the census has read little past the header when the
        // later part is looked for, wherever that is.
        files_.SetBlockSize(8);
    }

    // A whole run; `later_from` 0 reads the census in one piece.
    Outcome Run(std::uint64_t later_from) {
        LogSplitter splitter(files_);
        const bool shared = later_from != 0;
        splitter.SharePasses({shared ? 1U : 0U, shared, later_from});
        splitter.Source().Assign(log_);
        LastCount count;
        Outcome outcome;
        outcome.multi_qso_records = splitter.Run(one_, multi_, count).multi_qso_records;
        outcome.one_qso = Entries(splitter.OneQso());
        outcome.multi_qso = Entries(splitter.MultiQso());
        outcome.census_lines = count.census_lines;
        outcome.split_lines = count.split_lines;
        outcome.one_output = ReadFileBytes(one_);
        outcome.multi_output = ReadFileBytes(multi_);
        return outcome;
    }

    TempDir dir_;
    FailingFileLayer files_;
    std::string log_ = dir_.File("Field.adi");
    std::string one_ = MakeOutputName(log_, kOneQsoMarker);
    std::string multi_ = MakeOutputName(log_, kMultiQsoMarker);
};

// The numbers of the reads, among `calls`, of the files whose opening
// `picked` picks by its number among the openings.
std::vector<int> ReadsOfOpenings(const std::vector<FailingFileLayer::Call>& calls,
                                 const std::function<bool(int nth)>& picked) {
    std::vector<int> files;
    std::vector<int> reads;
    for (const FailingFileLayer::Call& call : calls) {
        if (call.op == FileOp::kOpen && picked(call.nth)) {
            files.push_back(call.file);
        }
        if (call.op == FileOp::kRead &&
            std::find(files.begin(), files.end(), call.file) != files.end()) {
            reads.push_back(call.nth);
        }
    }
    return reads;
}

struct LogCase {
    const char* what;
    std::string records;
};

const std::string kHeader = "h\r\n<EOH>\r\n";

// Logs with what the reading of a part of a log may get wrong.
std::vector<LogCase> TrickyLogs() {
    return {
        {"CR LF, records over lines, marks in any case",
         "<CALL:4>Q1AA\r\n<BAND:3>20M <EOR>\r\n<call:4>q2bb <eor>\r\n<Call:4>Q3CC\r\n<eOr>\r\n"
         "<CALL:4>Q2BB <EOR>\r\n<CALL:4>Q3cc <EOR>\r\n<CALL:4>Q4DD <EOR>\r\n<CALL:4>Q1AA "
         "<EOR>\r\n"},
        {"lone LF, lone CR and LF CR",
         "<CALL:2>Q1\n<EOR>\n<CALL:2>Q2\r<EOR>\r<CALL:2>Q1 <EOR>\n\r<CALL:2>Q3 <EOR>\n"
         "<CALL:2>Q2 <EOR>\r<CALL:2>Q4\n\r<EOR>\n<CALL:2>Q3 <EOR>"},
        {"a value over a line end, long calls, a NUL, empty and missing calls",
         "<CALL:6>Q1\r\nAA <EOR>\r\n<CALL:9>Q123456AB <EOR>\r\n<CALL:17>Q1234567890ABCDEF <EOR>\r\n"
         "<CALL:3>Q5" +
             std::string(1, '\0') +
             " <EOR>\r\n<CALL:0> <EOR>\r\n<BAND:3>20M <EOR>\r\n"
             "<CALL:9>q123456ab <EOR>\r\n<CALL:2>Q5 <EOR>\r\n<CALL:17>Q1234567890ABCDEF <EOR>\r\n"
             "<CALL:6>Q1 AA <EOR>\r\n<CALL:0> <EOR>\r\n"},
        {"two marks on a line, blank lines, lines after the last record",
         "<CALL:2>Q1 <EOR><CALL:2>Q2 <EOR>\r\n\r\n\r\n<CALL:2>Q2 <EOR>\r\n<CALL:2>Q3 <EOR>\r\n"
         "<CALL:2>Q1 <EOR>\r\n<CALL:2>Q9\r\n"},
        {"a Ctrl-Z ends the log",
         "<CALL:2>Q1 <EOR>\r\n<CALL:2>Q2 <EOR>\r\n<CALL:2>Q1 <EOR>\r\n\x1a<CALL:2>Q2 <EOR>\r\n"
         "<CALL:2>Q3 <EOR>\r\n<CALL:2>Q3 <EOR>\r\n"},
        {"a Ctrl-Z in a record",
         "<CALL:2>Q1 <EOR>\r\n<CALL:2>Q2 <EOR>\r\n<CALL:2>Q2 \x1a<EOR>\r\n"},
        {"a long record, records of one line",
         "<CALL:2>Q1 <BAND:3>20M\r\n<MODE:2>CW\r\n<NAME:4>Anna\r\n<COMMENT:5>tnx 73\r\n"
         "<EOR>\r\n<CALL:2>Q2 <EOR>\r\n<CALL:2>Q1 <EOR>\r\n<CALL:2>Q3 <EOR>\r\n"},
    };
}

TEST_F(SharedPasses, EveryPlaceOfTheLaterPartGivesTheSameRun) {
    for (const LogCase& c : TrickyLogs()) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(log_, kHeader + c.records);
        const Outcome whole = Run(0);
        int shared = 0;
        for (std::uint64_t from = 1; from <= c.records.size(); ++from) {
            SCOPED_TRACE("later part from byte " + std::to_string(from) + " after the header");
            files_.Reset();
            EXPECT_EQ(Run(from), whole);
            shared += files_.Calls(FileOp::kSeek) > 0 ? 1 : 0;
        }
        // Most places must have been read so, or the test proves little.
        EXPECT_GT(shared, static_cast<int>(c.records.size()) / 2);
    }
}

TEST_F(SharedPasses, AFailedReadOfTheLaterPartFailsTheRunButNotTheLookForIt) {
    std::string log = "h\r\n<EOH>\r\n";
    for (int i = 0; i < 40; ++i) {
        log += "<CALL:4>Q" + std::to_string(i % 7) + "AA <BAND:3>20M <EOR>\r\n";
    }
    WriteFileBytes(log_, log);
    const Outcome whole = Run(0);
    constexpr std::uint64_t kFrom = 300;

    // Which reads are the later part's: those of the second opening.
    files_.Reset();
    ASSERT_EQ(Run(kFrom), whole);
    const std::vector<int> later_reads =
        ReadsOfOpenings(files_.History(), [](int nth) { return nth == 2; });
    ASSERT_GT(later_reads.size(), 10U);

    // A read that fails while the later part is looked for only makes the
    // census read the log in one piece; one that fails in its census fails
    // the run, and the old outputs stay.
    int failed_runs = 0;
    for (const int nth : later_reads) {
        SCOPED_TRACE("read #" + std::to_string(nth));
        WriteFileBytes(one_, "old one\r\n");
        files_.Reset();
        files_.FailOnce(FileOp::kRead, nth, EIO);
        try {
            EXPECT_EQ(Run(kFrom), whole);
        } catch (const IoError& e) {
            ++failed_runs;
            EXPECT_EQ(e.Number(), IoError::FromErrno(EIO).Number());
            EXPECT_EQ(ReadFileBytes(one_), "old one\r\n");
        }
        EXPECT_TRUE(files_.Fired());
    }
    EXPECT_GT(failed_runs, 5);

    files_.Reset();
    files_.FailOnce(FileOp::kSeek, 1, EIO);
    EXPECT_EQ(Run(kFrom), whole);
    EXPECT_TRUE(files_.Fired());
}

TEST_F(SharedPasses, AStopEndsBothParts) {
    std::string log = "h\r\n<EOH>\r\n";
    for (int i = 0; i < 40; ++i) {
        log += "<CALL:4>Q" + std::to_string(i) + "AA <EOR>\r\n";
    }
    WriteFileBytes(log_, log);
    std::atomic<int> caught = SIGINT;
    LogSplitter splitter(files_);
    splitter.SharePasses({1, true, 300});
    splitter.WatchForStop(&caught);
    splitter.Source().Assign(log_);
    RunObserver quiet;
    EXPECT_THROW(splitter.Run(one_, multi_, quiet), InterruptedError);
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"Field.adi"});
}

// Whether the log is in memory decides whether the census is shared: a file
// just written is, in whole and in any part, and one whose pages were given
// back is not (where the file system gives them back: tmpfs keeps them).
TEST(SystemFilesTest, TellWhetherALogIsInMemory) {
    TempDir dir;
    const std::string path = dir.Path() + "/big.adi";
    const std::size_t size = std::size_t{8} << 20;  // more pages than are asked for one by one
    WriteFileBytes(path, std::string(size, 'x'));
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsync(fd), 0);
    FileLayer& files = SystemFiles();
    EXPECT_TRUE(files.IsCached(fd, 0, size));
    EXPECT_TRUE(files.IsCached(fd, 12345, size / 3));
    EXPECT_FALSE(files.IsCached(fd, 0, 0));

    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::vector<unsigned char> resident(size / 4096);
    ASSERT_EQ(::mincore(map, size, resident.data()), 0);
    ::munmap(map, size);
    const auto kept = std::count_if(resident.begin(), resident.end(),
                                    [](unsigned char flags) { return (flags & 1) != 0; });
    if (kept == 0) {
        EXPECT_FALSE(files.IsCached(fd, 0, size));
        EXPECT_FALSE(files.IsCached(fd, 12345, size / 3));
    }
    ::close(fd);
    if (kept != 0) {
        GTEST_SKIP() << "this file system kept " << kept << " of the file's pages in memory";
    }
}

}  // namespace
}  // namespace brevlan
