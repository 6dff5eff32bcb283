#include "engine/line_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/file_layer.h"
#include "engine/io_error.h"
#include "support/failing_file_layer.h"
#include "support/temp_dir.h"

namespace brevlan {
namespace {

using test::FailingFileLayer;
using test::FileOp;
using test::TempDir;
using test::WriteFileBytes;

// The reader works in blocks of this size; line ends that straddle two
// blocks are where a streaming count goes wrong.
constexpr std::size_t kBlock = kDefaultBlockSize;

std::int64_t CountOf(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.File("log.adi");
    WriteFileBytes(path, bytes);
    return CountLines(path);
}

struct CountCase {
    const char* name;
    std::string bytes;
    std::int64_t lines;
};

class LineCountRule : public testing::TestWithParam<CountCase> {};

TEST_P(LineCountRule, CountsLinesLikeTheProgressRangeNeedsThem) {
    EXPECT_EQ(CountOf(GetParam().bytes), GetParam().lines);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, LineCountRule,
    testing::Values(CountCase{"Empty", "", 0}, CountCase{"OneLineWithoutEnd", "abc", 1},
                    CountCase{"CrLf", "a\r\nb\r\n", 2},
                    CountCase{"LastLineWithoutEnd", "a\r\nb", 2}, CountCase{"LoneCr", "a\rb\r", 2},
                    CountCase{"LoneLf", "a\nb\nc", 3}, CountCase{"LfCrIsTwoEnds", "a\n\rb", 3},
                    CountCase{"OnlyLfCr", "\n\r", 2}, CountCase{"EmptyLines", "\r\n\r\n\r\n", 3},
                    CountCase{"CrCr", "\r\r", 2}, CountCase{"NulEndsText", "ab\0cd\r\nef"s, 1},
                    CountCase{"NulFirst", "\0a\r\nb"s, 0},
                    CountCase{"NulAfterEnd", "a\r\n\0b\r\n"s, 1},
                    CountCase{"CtrlZIsText", "a\r\n\x1a", 2},
                    CountCase{"CtrlZInLine", "a\x1a \r\nc", 2},
                    CountCase{"HighBytesAreText", "\xff\xfe\r\n\x80", 2}),
    [](const testing::TestParamInfo<CountCase>& case_info) { return case_info.param.name; });

// Line ends and the NUL at and around the edges of the read blocks.
TEST(LineCountBlocks, LineEndsAcrossBlockEdgesCountOnce) {
    const std::string filler(kBlock - 1, 'x');
    // CR as the last byte of a block, LF as the first of the next.
    EXPECT_EQ(CountOf(filler + "\r\n" + "y"), 2);
    // A lone CR at a block's end, text after it.
    EXPECT_EQ(CountOf(filler + "\r" + "y"), 2);
    // LF at a block's end, CR at the next one's start: two ends.
    EXPECT_EQ(CountOf(filler + "\n\r"), 2);
    // A NUL in the second block ends the text there.
    EXPECT_EQ(CountOf(std::string(kBlock, 'x') + "\r\nab"s + '\0' + "\r\n\r\n"), 2);
    // A file of exactly one block that ends with its terminator.
    EXPECT_EQ(CountOf(filler + "\n"), 1);
}

// Many short lines of every kind over several blocks, against a byte-by-byte
// reading of the rule.
TEST(LineCountBlocks, MatchesTheRuleOverManyBlocks) {
    std::string bytes;
    std::uint32_t state = 12345;
    const char pieces[] = {'a', 'Z', '\r', '\n', '\x1a', ' '};
    while (bytes.size() < 3 * kBlock + 17) {
        state = state * 1103515245u + 12345u;
        bytes += pieces[(state >> 16) % sizeof pieces];
    }
    std::int64_t expected = 0;
    bool pending = false;  // text since the last line end
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || (c == '\n' && (i == 0 || bytes[i - 1] != '\r'))) {
            ++expected;
            pending = false;
        } else if (c != '\n') {
            pending = true;
        }
    }
    expected += pending ? 1 : 0;
    EXPECT_EQ(CountOf(bytes), expected);
}

TEST(LineCountFailures, FileThatCannotBeOpenedNamesTheFile) {
    TempDir dir;
    const std::string path = dir.File("missing.adi");
    try {
        CountLines(path);
        FAIL() << "no error";
    } catch (const IoError&) {
        FAIL() << "an open failure is no I/O error here";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot open file " + path);
    }
}

TEST(LineCountFailures, EveryFailedReadIsAnIoErrorAndReleasesTheFile) {
    TempDir dir;
    const std::string path = dir.File("log.adi");
    WriteFileBytes(path, std::string(3 * kBlock, 'x') + "\r\n");
    // Four pieces on threads of their own: a failure in any of them counts.
    const CountSharing sharing{4, kBlock / 2, true};
    FailingFileLayer counter;
    ASSERT_EQ(CountLines(path, counter, sharing), 1);
    ASSERT_GE(counter.Calls(FileOp::kReadAt), 4);
    for (int nth = 1; nth <= counter.Calls(FileOp::kReadAt); ++nth) {
        FailingFileLayer files;
        files.FailOnce(FileOp::kReadAt, nth, EIO);
        try {
            CountLines(path, files, sharing);
            ADD_FAILURE() << "no error from read " << nth;
        } catch (const IoError& error) {
            EXPECT_EQ(error.Number(), EIO) << "read " << nth;
        }
        EXPECT_EQ(files.Calls(FileOp::kOpen), 1);
        EXPECT_EQ(files.Calls(FileOp::kClose), 1);
    }
}

// The lines of a text by the rule, the text ending at its first NUL.
std::int64_t LinesByRule(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::int64_t lines = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        lines += bytes[i] == '\r' || (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) ? 1 : 0;
    }
    return lines + (bytes.empty() || bytes.back() == '\r' || bytes.back() == '\n' ? 0 : 1);
}

// A file shared out in pieces counts as one: edges between the CR and the
// LF of a pair, at a NUL, and right after one, wherever they fall.
TEST(LineCountPieces, PiecesCountAsTheWholeText) {
    const std::string texts[] = {
        "a\r\nb\rc\n\rd\r\n\r\ne",           "\r\n\r\n\r\n\r\n",
        "ab\r\ncd\r\n"s + '\0' + "ef\r\ngh", "ab\r"s + '\0' + "\ncd\r\n",
        "x\r\n"s + '\0' + '\0' + "\r\n",
    };
    for (const std::string& text : texts) {
        TempDir dir;
        const std::string path = dir.File("log.adi");
        WriteFileBytes(path, text);
        for (std::size_t parts = 1; parts <= text.size() + 1; ++parts) {
            for (const bool threads : {false, true}) {
                EXPECT_EQ(CountLines(path, SystemFiles(), {parts, 1, threads}), LinesByRule(text))
                    << testing::PrintToString(text) << " in " << parts << " pieces";
            }
        }
    }
}

// A logger that appends while the count reads: the last piece reads on to
// the end, past the size that the file had when the count began.
TEST(LineCountPieces, LinesAppendedWhileCountingAreCounted) {
    TempDir dir;
    const std::string path = dir.File("log.adi");
    const std::string first = std::string(5000, 'x') + "\r\n";
    WriteFileBytes(path, first);
    FailingFileLayer files;
    files.After(FileOp::kStatOpen, 1, [&](int) { WriteFileBytes(path, first + "y\r\nz\r\n"); });
    EXPECT_EQ(CountLines(path, files, {3, 1, false}), 3);
}

LineEndCount CountByRule(const std::string& text) {
    LineEndCount count;
    for (const char c : text) {
        count.ends += c == '\r' || (c == '\n' && !count.previous_cr) ? 1 : 0;
        count.previous_cr = c == '\r';
    }
    return count;
}

std::string PathName(ScanPath path) {
    return path == ScanPath::kVector ? "vector" : "avx2";
}

TEST(LineCountPaths, EveryPathCountsLineEndsAcrossPieces) {
    // CR LF pairs at chunk edges and split between two pieces, among bytes
    // next to CR and LF in value.
    std::mt19937 random(5);
    const std::string bytes_used =
        "\r\n\x0b\x0c\x8d\x8a"
        "a";
    // Longer than three of the vector loops' groups of 255 steps.
    std::string text(64 * 400 + 37, 'x');
    for (char& c : text) {
        c = bytes_used[random() % bytes_used.size()];
    }
    const LineEndCount want = CountByRule(text);
    for (const ScanPath path : UsableScanPaths()) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64},
                                        std::size_t{65}, std::size_t{1000}, text.size()}) {
            LineEndCount got;
            for (std::size_t at = 0; at < text.size(); at += piece) {
                CountLineEnds(path, text.data() + at, std::min(piece, text.size() - at), got);
            }
            EXPECT_EQ(got.ends, want.ends) << PathName(path) << " piece " << piece;
        }
    }
}

TEST(LineCountPaths, EveryPathStopsAtTheFirstNul) {
    std::string text;
    while (text.size() < 20000) {
        text += "ab\r\ncd\r\ref\n";
    }
    // The first bytes, the edges of a vector and of a group of either path's
    // steps (16 and 32 bytes, 255 of them), and the last byte.
    for (const std::size_t nul : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                                  std::size_t{33}, std::size_t{4080}, std::size_t{4081},
                                  std::size_t{8160}, std::size_t{8161}, text.size() - 1}) {
        std::string with_nul = text;
        with_nul[nul] = '\0';
        with_nul[nul + (nul + 1 < text.size() ? 1 : 0)] = '\0';  // a second NUL changes nothing
        const LineEndCount want = CountByRule(text.substr(0, nul));
        for (const ScanPath path : UsableScanPaths()) {
            LineEndCount got;
            EXPECT_EQ(CountLineEnds(path, with_nul.data(), with_nul.size(), got), nul)
                << PathName(path) << " NUL at " << nul;
            EXPECT_EQ(got.ends, want.ends) << PathName(path) << " NUL at " << nul;
        }
    }
}

}  // namespace
}  // namespace brevlan
