/*
 * Checks the path from raw log bytes to a callsign: cutting the bytes into lines, finding the end
 * of the header, converting a field's length text and taking the call out of a record. The reader
 * tests write their bytes to a file in a temporary folder and go through Assign, Open and then
 * ReadLine, since the line ends and the end of the data are settled while reading. The text
 * functions get their strings directly, mostly from tables of input and expected result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/io_error.h"
#include "engine/log_text.h"
#include "engine/source_log.h"
#include "support/temp_dir.h"

namespace brevlan {
namespace {

using test::TempDir;
using test::WriteFileBytes;

// Every line of a file as the log reader returns it.
std::vector<std::string> ReadAllLines(const std::string& bytes) {
    TempDir dir;
    WriteFileBytes(dir.File("log.adi"), bytes);
    SourceLog log;
    log.Assign(dir.File("log.adi"));
    log.Open();
    std::vector<std::string> lines;
    // Reads before asking for the end, so an empty file still gives one empty line, as the last
    // cases of LineEnds expect.
    do {
        log.ReadLine();
        lines.push_back(log.CurrentLine());
    } while (!log.AtEnd());
    return lines;
}

// CR LF, a lone CR and a lone LF each end one line, but LF CR is two ends, hence the empty line in
// "a\n\rb". The byte 0x1A ends the text wherever it stands, while a NUL is ordinary data.
TEST(SourceLog, LineEnds) {
    using Lines = std::vector<std::string>;
    // The literal after \x1a is split because a following b would be read as another hex digit.
    // The case with a NUL passes its length, 5, as a plain literal would stop at the NUL.
    const struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\r\n", {"a", "b"}},
        {"a\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\n\n", {"a", ""}},
        {"a\x1a"
         "b\r\n",
         {"a"}},
        {"a\r\n\x1a", {"a"}},
        {"a\r\x1a\nb", {"a"}},
        {std::string("a\0b\r\n", 5), {std::string("a\0b", 3)}},
        {"", {""}},
        {"\x1a", {""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << testing::PrintToString(c.bytes);
    }
}

TEST(SourceLog, LinesLongerThanTheReadBufferAreReadWhole) {
    const std::string long_line(1'000'000, 'x');
    // Each long line spans several buffer fills; the three lines end by a lone CR, by CR LF and by
    // the end of the file.
    const std::string bytes = long_line + "\r" + long_line + "\r\n" + "end";
    EXPECT_EQ(ReadAllLines(bytes), (std::vector<std::string>{long_line, long_line, "end"}));
}

TEST(SourceLog, CrLfSplitAcrossTheReadBufferIsOneLineEnd) {
    // The reader fills 256 KiB at a time; put the CR at the buffer's last byte.
    const std::string first(256 * 1024 - 1, 'a');
    // The CR is at offset 262143 and the LF at 262144, the first byte of the next fill. A reader
    // that forgot the CR between fills would return an extra empty line before "b".
    EXPECT_EQ(ReadAllLines(first + "\r\nb"), (std::vector<std::string>{first, "b"}));
}

TEST(SourceLog, AfterTheEndReadsGiveEmptyLines) {
    TempDir dir;
    WriteFileBytes(dir.File("log.adi"), "only\r\n");
    SourceLog log;
    log.Assign(dir.File("log.adi"));
    log.Open();
    log.ReadLine();
    EXPECT_EQ(log.CurrentLine(), "only");
    EXPECT_TRUE(log.AtEnd());
    // Reading past the end must clear the current line, not keep "only", and must not throw.
    log.ReadLine();
    EXPECT_EQ(log.CurrentLine(), "");
    EXPECT_TRUE(log.AtEnd());
    log.Open();  // reopening starts from the first byte again
    log.ReadLine();
    EXPECT_EQ(log.CurrentLine(), "only");
}

TEST(SourceLog, OpeningErrors) {
    SourceLog unbound;
    try {
        unbound.Open();
        FAIL() << "opened a log with no name";
    } catch (const IoError& error) {
        EXPECT_EQ(error.Number(), 102);
        EXPECT_STREQ(error.what(), "I/O error 102");
    }

    TempDir dir;
    SourceLog missing;
    missing.Assign(dir.File("missing.adi"));
    try {
        missing.Open();
        FAIL() << "opened a missing file";
    } catch (const IoError& error) {
        EXPECT_EQ(error.Number(), 2);
        EXPECT_STREQ(error.what(), "File not found");
    }
}

bool ScanHeaderOf(const std::string& bytes, std::string* last_line = nullptr) {
    TempDir dir;
    WriteFileBytes(dir.File("log.adi"), bytes);
    SourceLog log;
    log.Assign(dir.File("log.adi"));
    log.Open();
    const bool found = ScanHeader(log);
    // The line left current shows how far the scan went.
    if (last_line != nullptr) {
        *last_line = log.CurrentLine();
    }
    return found;
}

TEST(ScanHeader, NeedsTheMarkAndOneMoreLine) {
    const struct {
        const char* bytes;
        bool found;
    } cases[] = {
        {"hdr\r\n<EOH>\r\n<CALL:4>Q1AA <EOR>\r\n", true},
        {"hdr\r\n<eoh>\r\n\r\n", true},             // an empty line is enough
        {"hdr\r\n<EoH>\r\nx", true},                // any letter case
        {"hdr <eoh> <call:4>Q1AA <eor>\nx", true},  // LF ends the header line
        {"hdr\r\n<EOH>\r\n", false},                // nothing follows the header
        {"hdr\r\n<EOH>", false},
        {"hdr\r\n<EOH>\r\n\x1a", false},  // a Ctrl-Z is no line
        {"hdr\r\n<EOH>\r\n\x1a<CALL:4>Q1AA <EOR>\r\n", false},
        {"hdr\r\nno mark\r\n", false},
        {"", false},
        {"<EO\r\nH>\r\nx", false},  // a mark never spans lines
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScanHeaderOf(c.bytes), c.found) << testing::PrintToString(c.bytes);
    }
}

TEST(ScanHeader, StopsAtTheFirstMarkLine) {
    std::string last;
    // The second mark tells a scan that stops at once from one that runs on to the last mark.
    ASSERT_TRUE(ScanHeaderOf("a\r\nb <EOH> tail\r\nc <eoh>\r\nd\r\n", &last));
    EXPECT_EQ(last, "b <EOH> tail");
}

// Only spaces may lead, and a sign goes with decimal digits only. A colon or NUL after the digits
// ends the number; other trailing characters, even a space, make it invalid. Hex takes up to eight
// significant digits as a 32-bit pattern, so $FFFFFFFF is -1, while decimal values out of range
// are refused.
TEST(ConvertLength, Forms) {
    const struct {
        std::string text;
        std::optional<std::int32_t> value;
    } cases[] = {
        {"5", 5},
        {"07", 7},
        {" 5", 5},
        {"   +5", 5},
        {"-3", -3},
        {"0", 0},
        {"-0", 0},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"00000000000000000012", 12},
        {"$5", 5},
        {"x1F", 31},
        {"X1f", 31},
        {"0x10", 16},
        {"0XfF", 255},
        {"$FFFFFFFF", -1},
        {"$80000000", -2147483647 - 1},
        {"$000000001", 1},  // leading zeros are not significant
        {"7:S", 7},         // data-type indicator
        {"6:s:x", 6},
        {std::string("5\0junk", 6), 5},
        {"5 ", std::nullopt},
        {"\t5", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"-$5", std::nullopt},
        {"+0x5", std::nullopt},
        {"$123456789", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"5a", std::nullopt},
        {"$5g", std::nullopt},
        {":5", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertLength(c.text), c.value) << testing::PrintToString(c.text);
    }
}

// A length beyond the record is cut to what is left, even at 2147483647, and a negative or invalid
// one gives an empty call. In " QSO 5>Q1ABC <EOR>" the five characters " QSO " go, "5" is the
// length and the call follows the ">". In " no tag <EOR>" the same steps leave "ag <EOR" as the
// length, which is no number.
TEST(ExtractCall, TakesTheFirstCallField) {
    const struct {
        std::string record;
        std::string call;
    } cases[] = {
        {" <call:5>q1abc <eor>", "Q1ABC"},
        {" <CALL:07>Q2DEF/P <EOR>", "Q2DEF/P"},
        {" <CALL: 5>Q1ABC", "Q1ABC"},
        {" <CALL:5 >Q1ABC", ""},
        {" <CALL:7:S>Q2DEF/P", "Q2DEF/P"},
        {" <CALL:$5>Q1ABC", "Q1ABC"},
        {" <CALL:-3>Q1A", ""},
        {" <CALL:3>Q1ABC", "Q1A"},
        {" <CALL:5> Q1ABC", " Q1AB"},
        {" <CALL:40>Q1ABC <BAND:3>20m <eor>", "Q1ABC <BAND:3>20M <EOR>"},
        {" <CALL:5", ""},
        {" <CALL:2147483647>Q1A", "Q1A"},
        {" <CALL:-2147483648>Q1A", ""},
        {" <BAND:3>20M <CALL:4>q1aa <CALL:4>Q2BB", "Q1AA"},
        {" <Call:4>\xe4q1a <eor>", "\xe4Q1A"},  // only a-z change case
        {" <CALL:6>Q1A BC", "Q1A BC"},          // a value across lines holds the space
        {" <MY_CALL:4>Q9ZZ <CALL:4>Q1AA <EOR>", "Q1AA"},
        {" <COMMENT:12><CALL:4>Q9ZZ <CALL:4>Q1AA", "Q9ZZ"},  // plain text search
        // Without a tag the first five characters go, then up to the first ">".
        {" QSO 5>Q1ABC <EOR>", "Q1ABC"},
        {" no tag <EOR>", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExtractCall(c.record), c.call) << testing::PrintToString(c.record);
    }
}

TEST(FindNoCase, MatchesAsciiLettersInAnyCase) {
    EXPECT_EQ(FindNoCase("ab<eOr>", "<EOR>"), 2u);
    // The partial match at 0 fails at the space, and the search must go on to find the one at 4.
    EXPECT_EQ(FindNoCase("<eo <eor>", "<EOR>"), 4u);
    EXPECT_EQ(FindNoCase("<e\xd3r>", "<EOR>"), std::string_view::npos);
    // The text is shorter than the pattern, so the search must not compare beyond its end.
    EXPECT_EQ(FindNoCase("<EO", "<EOR>"), std::string_view::npos);
    EXPECT_FALSE(HasEndOfHeader("<EOR>"));
}

}  // namespace
}  // namespace brevlan
