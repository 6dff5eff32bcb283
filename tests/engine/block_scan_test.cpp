#include "engine/block_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace brevlan {
namespace {

std::string PathName(ScanPath path) {
    return path == ScanPath::kVector ? "vector" : "avx2";
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

bool IsBreak(char c) {
    return c == '\r' || c == '\n' || c == '\x1a';
}

// A line as the plain account finds it: where it ends, as the scanner tells,
// and the marks in it that make its record.
struct PlainLine : LineScan {
    bool end_of_record = false;
    std::size_t call_tag = std::string_view::npos;
};

// The line from `from` on, found byte by byte.
PlainLine PlainScanLine(std::string_view block, std::size_t from) {
    PlainLine line;
    line.end = from;
    while (line.end < block.size() && !IsBreak(block[line.end])) {
        ++line.end;
    }
    line.broken = line.end < block.size();
    const std::string text = Upper(block.substr(from, line.end - from));
    line.end_of_record = text.find("<EOR>") != std::string::npos;
    const std::size_t tag = text.find("<CALL:");
    line.call_tag = tag == std::string::npos ? tag : from + tag;
    return line;
}

// Scans the block line by line, each line after the break of the last, and
// compares every line with the plain account.
void ExpectSameLines(ScanPath path, std::string_view block) {
    BlockScanner scanner(path);
    scanner.Reset(block);
    std::size_t from = 0;
    for (;;) {
        const LineScan got = scanner.ScanLine(from);
        const PlainLine want = PlainScanLine(block, from);
        ASSERT_EQ(got.end, want.end) << PathName(path) << " from " << from;
        ASSERT_EQ(got.broken, want.broken) << PathName(path) << " from " << from;
        if (!got.broken) {
            return;
        }
        from = got.end + 1;
    }
}

// The record from `from` on, found line by line with the plain account: its
// lines through the first that holds "<EOR>", that a Ctrl-Z ends or that
// the block cuts off.
RecordScan PlainScanRecord(std::string_view block, std::size_t from) {
    RecordScan record;
    for (std::size_t line_start = from;;) {
        const PlainLine line = PlainScanLine(block, line_start);
        ++record.lines;
        if (record.call_tag == std::string_view::npos && line.call_tag != std::string_view::npos) {
            record.call_tag = line.call_tag;
            record.call_end = line.end;
        }
        record.end_of_record = line.end_of_record;
        if (!line.broken || line.end_of_record || block[line.end] == '\x1a') {
            record.end = line.end;
            record.broken = line.broken;
            return record;
        }
        line_start = line.end + 1;
        if (block[line.end] == '\r' && line_start < block.size() && block[line_start] == '\n') {
            ++line_start;
        }
    }
}

// Scans the block record by record, each after the break that ended the
// last, and compares every record with the plain account.
void ExpectSameRecords(ScanPath path, std::string_view block) {
    BlockScanner scanner(path);
    scanner.Reset(block);
    for (std::size_t from = 0;;) {
        const RecordScan got = scanner.ScanRecord(from);
        const RecordScan want = PlainScanRecord(block, from);
        const std::string where = PathName(path) + " record from " + std::to_string(from);
        ASSERT_EQ(got.end, want.end) << where;
        ASSERT_EQ(got.broken, want.broken) << where;
        ASSERT_EQ(got.lines, want.lines) << where;
        ASSERT_EQ(got.end_of_record, want.end_of_record) << where;
        ASSERT_EQ(got.call_tag, want.call_tag) << where;
        if (want.call_tag != std::string_view::npos) {
            ASSERT_EQ(got.call_end, want.call_end) << where;
        }
        // The same record when its CALL tag is not looked for.
        const RecordScan bare = scanner.ScanRecord(from, false);
        ASSERT_EQ(bare.end, want.end) << where << ", no calls";
        ASSERT_EQ(bare.broken, want.broken) << where << ", no calls";
        ASSERT_EQ(bare.lines, want.lines) << where << ", no calls";
        ASSERT_EQ(bare.end_of_record, want.end_of_record) << where << ", no calls";
        ASSERT_EQ(bare.call_tag, std::string_view::npos) << where << ", no calls";
        if (!got.broken || block[got.end] == '\x1a') {
            return;
        }
        from = got.end + 1;
        if (block[got.end] == '\r' && from < block.size() && block[from] == '\n') {
            ++from;
        }
    }
}

// Scans the block both ways.
void ExpectSameLinesAndRecords(ScanPath path, std::string_view block) {
    ExpectSameLines(path, block);
    ExpectSameRecords(path, block);
}

TEST(BlockScanTest, EveryPathMarksTheBytesThatMatter) {
    // Every byte value at every place of a chunk, among the bytes that look
    // like the marked ones when a comparison is made the wrong way ('<' + 128,
    // CR + 16, 'C' + 128). A '<' may start "<EOR>" where an E in either case
    // follows it, "<CALL:" where a C does, and either in a chunk's last byte.
    std::string text(std::size_t{64} * 300, 'x');
    std::mt19937 random(11);
    const std::string tricky = "\r\n\x1a<\x8d\x8a\xbc\x1d\x0c\x3e<<CcEe\xc3\xe5\x03\x45";
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = i < std::size_t{64} * 256 ? static_cast<char>((i / 64 + i) & 0xff)
                                            : tricky[random() % tricky.size()];
    }
    std::vector<ChunkMarks> want(text.size() / 64);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint64_t bit = std::uint64_t{1} << (i % 64);
        if (IsBreak(text[i])) {
            want[i / 64].breaks |= bit;
        }
        if (text[i] == '\n' && i > 0 && text[i - 1] == '\r') {
            want[i / 64].pairs |= bit;
        }
        if (text[i] == '\x1a') {
            want[i / 64].stops |= bit;
        }
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        const bool last_byte = i % 64 == 63;
        if (text[i] == '<' && (last_byte || next == 'E' || next == 'e')) {
            want[i / 64].end_opens |= bit;
        }
        if (text[i] == '<' && (last_byte || next == 'C' || next == 'c')) {
            want[i / 64].call_opens |= bit;
        }
    }
    for (const ScanPath path : UsableScanPaths()) {
        // Marked in pieces of up to 7 chunks, the CR before each piece told.
        std::vector<ChunkMarks> got(want.size());
        for (std::size_t c = 0; c < got.size(); c += 1 + c % 7) {
            const std::size_t count = std::min(1 + c % 7, got.size() - c);
            MarkChunks(path, text.data() + 64 * c, count, got.data() + c,
                       c > 0 && text[64 * c - 1] == '\r');
        }
        for (std::size_t c = 0; c < want.size(); ++c) {
            ASSERT_EQ(got[c].breaks, want[c].breaks) << PathName(path) << " chunk " << c;
            ASSERT_EQ(got[c].pairs, want[c].pairs) << PathName(path) << " chunk " << c;
            ASSERT_EQ(got[c].stops, want[c].stops) << PathName(path) << " chunk " << c;
            ASSERT_EQ(got[c].end_opens, want[c].end_opens) << PathName(path) << " chunk " << c;
            ASSERT_EQ(got[c].call_opens, want[c].call_opens) << PathName(path) << " chunk " << c;
        }
    }
}

TEST(BlockScanTest, TheBestPathIsUsable) {
    const std::vector<ScanPath> paths = UsableScanPaths();
    EXPECT_EQ(paths.front(), ScanPath::kVector);
    EXPECT_EQ(paths.back(), BestScanPath());
}

TEST(BlockScanTest, LinesAndMarksAsTheRulesHaveThem) {
    const std::string filler(58, 'a');
    const std::vector<std::string> blocks = {
        "",
        "no break at all",
        "<CALL:4>Q1AB <eor>\r\n<call:4>Q1AB <EOR>",
        // Two literals, so that the escape \x1a ends before "five".
        "one\rtwo\nthree\r\n\r\nfour\x1a"  // NOLINT(bugprone-suspicious-missing-comma)
        "five",
        // Marks in any letter case, and what only looks like one.
        "<EoH>\n<eOr>\n<CALL :3>ABC <CALL5>\n<EOR\n<E\xcfR>\n<EOR]\n<<eor>\n<cALl:1>X<call:1>Y",
        // A mark cut by a line break is none.
        "<EO\nR>\n<CALL\r:3>ABC\n<EOR\x1a>",
        // Marks and breaks across the 64-byte chunks.
        filler + "<EOR>" + filler + "\r\n" + filler + "<CALL:2>AB" + filler + "\n",
        filler + "....<EOR>",
        // The block ends inside a mark: the line holds none yet.
        "<CALL:5>Q1ABC <EO",
        "<CAL",
        std::string("NUL\0<EOR>\0", 10),
        // A record's CALL tag after its end mark, on the mark's line, and a
        // Ctrl-Z that ends a record before its mark.
        "<EOR> <CALL:1>A\r\n<BAND:3>20M\n<CALL:1>B\r\n<EOR>\n<CALL:1>C\x1a<EOR>",
        // CR LF pairs on the chunks' edges, and an LF CR that is two breaks.
        filler + "\r\r\n" + filler + "\n\r" + filler + "....\r\n<CALL:1>Z\r" + filler + "<eor>",
    };
    for (const ScanPath path : UsableScanPaths()) {
        for (const std::string& block : blocks) {
            SCOPED_TRACE(block);
            ExpectSameLinesAndRecords(path, block);
        }
    }
}

TEST(BlockScanTest, EveryCutOfALogScansLikeTheWhole) {
    // A log cut at every place, as a reader's buffer cuts it: each prefix is
    // scanned from every line start in it.
    std::string log = "header <ADIF_VER:5>3.1.0 <EOH>\r\n";
    for (int i = 0; i < 12; ++i) {
        log += "<CALL:5>Q" + std::to_string(i % 10) + "ABC\n<BAND:3>20M\n<eor>\n\n";
        log += "<call:4>Q1XY <BAND:3>40M <MODE:2>CW <EOR>\r\n";
    }
    for (const ScanPath path : UsableScanPaths()) {
        for (std::size_t cut = 0; cut <= log.size(); ++cut) {
            ExpectSameLinesAndRecords(path, std::string_view(log).substr(0, cut));
            if (HasFailure()) {
                FAIL() << PathName(path) << " at cut " << cut;
            }
        }
    }
}

TEST(BlockScanTest, AnyStartAndARescanOfTheSameBlock) {
    // A line asked for out of order, and again after a Reset, as a reader
    // does after a refill.
    std::string block;
    for (int i = 0; i < 400; ++i) {
        block += i % 7 == 0 ? "<CALL:3>ABC <EOR>\n" : "<NAME:4>Anna\r\n";
    }
    for (const ScanPath path : UsableScanPaths()) {
        BlockScanner scanner(path);
        scanner.Reset(block);
        for (const std::size_t from : {std::size_t{5000}, std::size_t{0}, std::size_t{4096},
                                       std::size_t{63}, block.size()}) {
            const LineScan got = scanner.ScanLine(from);
            const PlainLine want = PlainScanLine(block, from);
            EXPECT_EQ(got.end, want.end) << from;
        }
        scanner.Reset(std::string_view(block).substr(0, 100));
        EXPECT_EQ(scanner.ScanLine(90).end, 100U);
        EXPECT_FALSE(scanner.ScanLine(90).broken);
    }
}

}  // namespace
}  // namespace brevlan
