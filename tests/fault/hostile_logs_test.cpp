// Hostile logs, made at test time, run through the engine and through
// brevlan-split: neither may crash or hang, and brevlan-split's peak memory
// must stay below the longest line or record plus the lists plus a fixed
// margin.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/log_splitter.h"
#include "engine/messages.h"
#include "split_command.h"
#include "support/call_lists.h"
#include "support/split_model.h"
#include "support/temp_dir.h"
#include "whole_run.h"

namespace brevlan::test {
namespace {

// Allowance for everything in the process other than the longest text and the lists, so the
// measured peak must stay under longest text + entries * 256 + 64 MB.
constexpr long long kMargin = 64LL << 20;
constexpr long long kBytesPerListEntry = 256;  // the entry, its index slots and their share
// A log above this size gets no model run, so its maker must fill in the counts and list_entries
// itself. The 100 MB line and the ten million records, about 125 MB, are such logs.
constexpr long long kModelLimit = 32LL << 20;  // logs up to this size are compared with the model

// These 20 bytes open both outputs as well, so the makers add them to each expected output size.
const std::string kHeader = "ADIF export\r\n<EOH>\r\n";

// Writes a log through a large buffer and keeps count of what it wrote.
class LogWriter {
  public:
    explicit LogWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {
        if (file_ == nullptr) {
            throw std::runtime_error("cannot create " + path);
        }
        // The buffer has to be set before the first write to the stream.
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    }
    // Closes the file only when a throw in Put kept the maker from reaching Close. A failed flush
    // here goes unreported, so the makers call Close themselves.
    ~LogWriter() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    void Put(std::string_view bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
            throw std::runtime_error("cannot write the log");
        }
    }
    // Flushes the last buffered bytes, so the test sees the full size afterwards. The pointer is
    // cleared before the result is checked, which keeps the destructor from closing the stream
    // twice when this throws. Call it once, after the last Put.
    void Close() {
        if (std::fclose(std::exchange(file_, nullptr)) != 0) {
            throw std::runtime_error("cannot close the log");
        }
    }

  private:
    std::FILE* file_;
};

// What a log should give; -1 where only the model or the engine knows.
struct Expected {
    bool header_ok = true;
    // A value of -1 here also skips the whole comparison of maker and model, header_ok included.
    // The test then takes the model's answers as the expected ones.
    long long one_qso_calls = -1;
    long long multi_qso_records = -1;
    long long one_qso_size = -1;  // bytes of each output
    long long multi_qso_size = -1;
    // Used only for the memory bound, so several makers give a round figure at or above the true
    // length.
    long long longest = 0;       // longest line or record text
    long long list_entries = 0;  // entries of both lists together
};

// The name becomes part of the test's name, and make writes the log to the path and returns what
// it should give.
struct HostileLog {
    const char* name;
    std::function<Expected(const std::string& path)> make;
};

Expected OneHundredMegabyteLine(const std::string& path) {
    LogWriter out(path);
    out.Put(kHeader);
    // The declared length equals the 100 chunks of 1,048,576 bytes written below, so the comment
    // field ends just before the final " <EOR>".
    const std::string head = "<CALL:5>Q1ABC <COMMENT:104857600>";
    out.Put(head);
    const std::string chunk(1 << 20, 'm');
    for (int i = 0; i < 100; ++i) {
        out.Put(chunk);
    }
    out.Put(" <EOR>\r\n");
    out.Close();
    Expected e;
    e.one_qso_calls = 1;
    e.multi_qso_records = 0;
    // In an output a record takes one byte before its text and two after it. Here the text is 33
    // bytes of head, 104,857,600 of comment and 6 of " <EOR>", which with the leading byte makes
    // 104,857,640.
    e.longest = 1 + static_cast<long long>(head.size()) + (100LL << 20) + 6;
    e.one_qso_size = static_cast<long long>(kHeader.size()) + e.longest + 2;
    e.multi_qso_size = static_cast<long long>(kHeader.size());
    e.list_entries = 1;
    return e;
}

// 16 MB without a line end or a header, so the whole file is one line and the run has to be
// refused.
Expected NulBytes(const std::string& path) {
    LogWriter out(path);
    const std::string chunk(1 << 20, '\0');
    for (int i = 0; i < 16; ++i) {
        out.Put(chunk);
    }
    out.Close();
    Expected e;
    e.header_ok = false;
    e.longest = 16LL << 20;
    return e;
}

// NUL bytes in every part of the records, the calls included.
Expected HeaderThenNulBytes(const std::string& path) {
    LogWriter out(path);
    out.Put(kHeader);
    std::string block(4096, '\0');
    for (int i = 0; i < 4096; ++i) {
        out.Put(block);
        const std::string n = std::to_string(i % 100);
        // Pads the number with NULs to two bytes, so that every call has the four bytes its tag
        // declares: 7 gives Q, NUL, 7, NUL and 42 gives Q, NUL, 4, 2. The 4096 records thus share
        // 100 calls.
        out.Put("<CALL:4>Q" + std::string(1, '\0') + n + std::string(2 - n.size(), '\0') +
                " <EOR>\r\n");
    }
    out.Close();
    Expected e;
    // The 32 covers the 18 bytes of call tag, call and end mark, and the line end.
    e.longest = 4096 + 32;
    return e;
}

// Random bytes; with `header`, a valid header first and no Ctrl-Z, so that
// the whole file is read.
Expected RandomBytes(const std::string& path, bool header) {
    LogWriter out(path);
    if (header) {
        out.Put(kHeader);
    }
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937_64 random(20240611);
    std::string chunk(1 << 20, '\0');
    for (int i = 0; i < 16; ++i) {
        for (char& c : chunk) {
            c = static_cast<char>(random() & 0xff);
            if (header && c == '\x1a') {
                c = 'z';
            }
        }
        out.Put(chunk);
    }
    out.Close();
    Expected e;
    // Random bytes may hold few line ends or none that count, so the whole random part is taken as
    // the upper limit.
    e.longest = 16LL << 20;
    return e;
}

// A valid header, then random pieces of ADIF: tags, marks, lengths of every
// form, line ends of every kind and random bytes other than Ctrl-Z.
Expected TokenSoup(const std::string& path) {
    using namespace std::string_view_literals;
    // The NUL entry needs the sv suffix: made from a plain literal, the view would stop at the NUL
    // and be empty.
    static const std::string_view kTokens[] = {
        "<CALL:",   "<call:", "<Call:", "<EOR>",     "<eor>",      "<EOH>",       ">",
        "<",        ":",      "S",      " ",         "5",          "-",           "+",
        "$",        "0x",     "x",      "7",         "2147483647", "-2147483648", "99999999999",
        "FFFFFFFF", "Q1ABC",  "q1abc",  "Q\xc4\x80", "\xff",       "\r",          "\n",
        "\r\n",     "\n\r",   "\0"sv,
    };
    LogWriter out(path);
    out.Put(kHeader);
    std::mt19937 random(7);
    std::string soup;
    while (soup.size() < (16u << 20)) {
        // With 31 tokens the pick runs from 0 to 38, and the upper eight values give a random
        // byte, about one piece in five.
        const auto pick = random() % (std::size(kTokens) + 8);
        if (pick < std::size(kTokens)) {
            soup += kTokens[pick];
        } else {
            auto c = static_cast<char>(random() & 0xff);
            soup += c == '\x1a' ? 'z' : c;
        }
    }
    out.Put(soup);
    out.Close();
    Expected e;
    e.longest = static_cast<long long>(soup.size());
    return e;
}

// The first record holds the one call worked once. The rest repeat an empty call, A in both cases
// and B, so the lists stay at four entries however many records pass, and memory that grows with
// the record count would show.
Expected TenMillionTinyRecords(const std::string& path) {
    static const char* const kRecords[] = {"<EOR>", "<CALL:1>A<EOR>", "<call:1>a<eor>",
                                           "<CALL:1>B<EOR>"};
    static const char* const kEnds[] = {"\r\n", "\r", "\n"};
    constexpr long long kCount = 10'000'000;
    LogWriter out(path);
    out.Put(kHeader);
    Expected e;
    e.one_qso_calls = 1;
    e.multi_qso_records = kCount - 1;
    e.one_qso_size = static_cast<long long>(kHeader.size()) + 1 + 15 + 2;
    e.multi_qso_size = static_cast<long long>(kHeader.size());
    out.Put("<CALL:2>ZZ<EOR>\r\n");
    std::string batch;
    for (long long i = 1; i < kCount; ++i) {
        // The steps of 4 and 3 share no factor, so each record form meets each line end within
        // twelve records.
        const char* record = kRecords[i % 4];
        batch += record;
        batch += kEnds[i % 3];
        // Adds the record's size in the output, where the line end is two bytes whatever it was in
        // the log: the 14 bytes of "<CALL:1>A<EOR>" become 17.
        e.multi_qso_size += 1 + static_cast<long long>(std::strlen(record)) + 2;
        if (batch.size() > (1u << 20)) {
            out.Put(batch);
            batch.clear();
        }
    }
    out.Put(batch);
    out.Close();
    // The 15 bytes of the first record, the longest one, and the byte before it.
    e.longest = 16;
    e.list_entries = 4;
    return e;
}

Expected RecordOfAMillionLines(const std::string& path) {
    LogWriter out(path);
    out.Put(kHeader);
    out.Put("<CALL:4>Q1AA\r\n");
    std::string batch;
    // With the call line before and the end mark after, these lines bring the first record to
    // exactly 1,000,000 lines.
    for (int i = 0; i < 999'998; ++i) {
        batch += "<F:1>x\r\n";
        if (batch.size() > (1u << 20)) {
            out.Put(batch);
            batch.clear();
        }
    }
    out.Put(batch);
    out.Put("<EOR>\r\n<CALL:4>Q2BB <EOR>\r\n");
    out.Close();
    Expected e;
    e.one_qso_calls = 2;
    e.multi_qso_records = 0;
    // Each line counts as its text plus one joining byte: 12 + 1 for the call, 6 + 1 for each
    // field and 5 + 1 for the end mark, 7,000,005 in all.
    e.longest = 13 + 999'998LL * 7 + 6;
    e.list_entries = 2;
    return e;
}

Expected CallLengthExtremes(const std::string& path) {
    LogWriter out(path);
    out.Put(kHeader);
    out.Put("<CALL:2147483647>Q1AA <BAND:3>20M <EOR>\r\n");  // the rest of the record
    out.Put("<CALL:-2147483648>Q2BB <EOR>\r\n");             // empty
    out.Put("<CALL:-2147483648>Q2BB <EOR>\r\n");
    out.Put("<CALL:2147483648>Q3CC <EOR>\r\n");   // out of range: empty
    out.Put("<CALL:$7FFFFFFF>Q4DD <EOR>\r\n");    // the rest of the record
    out.Put("<CALL:0x80000000>Q5EE <EOR>\r\n");   // -2147483648: empty
    out.Put("<CALL:-2147483649>Q6FF <EOR>\r\n");  // out of range: empty
    out.Close();
    Expected e;
    // The two calls that take the rest of their record differ and occur once each. The other five
    // records all have the empty call, which makes one entry in the multi-QSO list and three
    // entries in both lists together.
    e.one_qso_calls = 2;
    e.multi_qso_records = 5;
    e.longest = 64;
    e.list_entries = 3;
    return e;
}

// 100,000 calls that differ only in their bytes above 127; the first half of
// them is worked twice.
Expected NonAsciiCalls(const std::string& path) {
    constexpr int kCalls = 100'000;
    // Writes the number as three base-128 digits, lowest first, each moved above 127: 300 gives
    // 0xAC, 0x82, 0x80. Three digits reach 2,097,151, so no two of the 100,000 calls are equal.
    const auto call = [](int i) {
        std::string text = "Q1";
        for (int digit = 0; digit < 3; ++digit) {
            text += static_cast<char>(0x80 + i % 128);
            i /= 128;
        }
        return text;
    };
    LogWriter out(path);
    out.Put(kHeader);
    std::string batch;
    for (int i = 0; i < kCalls + kCalls / 2; ++i) {
        // Spread the calls so that the sorted list is built out of order.
        const int n = static_cast<int>((static_cast<long long>(i % kCalls) * 7919) % kCalls);
        // 7919 shares no factor with 100,000, so each pass meets a call at most once: i = 1 gives
        // 7919 and i = 13 gives 2947. The last 50,000 rounds repeat the first 50,000 calls.
        batch += "<CALL:5>" + call(n) + " <EOR>\r\n";
    }
    out.Put(batch);
    out.Close();
    Expected e;
    e.one_qso_calls = kCalls / 2;
    e.multi_qso_records = kCalls;
    e.longest = 32;
    e.list_entries = kCalls;
    return e;
}

const HostileLog kLogs[] = {
    {"OneHundredMegabyteLine", OneHundredMegabyteLine},
    {"NulBytes", NulBytes},
    {"HeaderThenNulBytes", HeaderThenNulBytes},
    {"RandomBytes", [](const std::string& path) { return RandomBytes(path, false); }},
    {"HeaderThenRandomBytes", [](const std::string& path) { return RandomBytes(path, true); }},
    {"TokenSoup", TokenSoup},
    {"TenMillionTinyRecords", TenMillionTinyRecords},
    {"RecordOfAMillionLines", RecordOfAMillionLines},
    {"CallLengthExtremes", CallLengthExtremes},
    {"NonAsciiCalls", NonAsciiCalls},
};

// GoogleTest finds this by its name and argument type and prints the log's name for a parameter
// instead of the raw bytes of the struct.
void PrintTo(const HostileLog& log, std::ostream* out) {
    *out << log.name;
}

long long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Compares block by block, so that outputs of 100 MB need only two 1 MB buffers. A file that
// cannot be opened makes the result false, and two empty files are equal.
bool SameBytes(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa != nullptr && fb != nullptr;
    std::vector<char> ba(1 << 20);
    std::vector<char> bb(1 << 20);
    while (same) {
        const std::size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const std::size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<long>(na), bb.begin());
        if (na == 0) {
            break;
        }
    }
    if (fa != nullptr) {
        std::fclose(fa);
    }
    if (fb != nullptr) {
        std::fclose(fb);
    }
    return same;
}

class HostileLogs : public testing::TestWithParam<HostileLog> {};

TEST_P(HostileLogs, NeitherCrashesNorHangsNorGrows) {
    const HostileLog& hostile = GetParam();
    TempDir dir;
    const std::string log = dir.File("field.adi");
    Expected want = hostile.make(log);
    const long long log_size = FileSize(log);

    // The model, for logs small enough to hold in memory several times over.
    std::optional<ModelRun> model;
    if (log_size <= kModelLimit) {
        model = ModelSplit(ReadFileBytes(log));
        // Where the maker gave counts, they and the model check each other before the model's
        // values replace them below, so a mistake in either one shows up here and not as a fault
        // of the engine.
        if (want.one_qso_calls >= 0) {
            EXPECT_EQ(model->header_ok, want.header_ok) << "the model disagrees with the maker";
            EXPECT_EQ(static_cast<long long>(model->one_qso.size()), want.one_qso_calls)
                << "the model disagrees with the log's maker";
            EXPECT_EQ(model->multi_qso_records, want.multi_qso_records);
        }
        want.header_ok = model->header_ok;
        want.one_qso_calls = static_cast<long long>(model->one_qso.size());
        want.multi_qso_records = model->multi_qso_records;
        want.list_entries = static_cast<long long>(model->one_qso.size() + model->multi_qso.size());
    }

    // The engine, in this process.
    const std::string engine_one = dir.File("engine_1QSO.adi");
    // Names other than those brevlan-split derives from field.adi, so both pairs of outputs can
    // lie in one folder and be compared.
    const std::string engine_multi = dir.File("engine_multi.adi");
    // Lives to the end of the test, as its lists are compared with the model's after the run.
    LogSplitter splitter;
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome engine = RunWholeSplit(splitter, log, engine_one, engine_multi);
    const double engine_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(engine.header_ok, want.header_ok);
    if (want.header_ok) {
        ASSERT_TRUE(engine.succeeded) << engine.message;
    }

    // brevlan-split, as a process of its own.
    ChildOptions options;
    // The command runs inside the folder and is given a bare file name, so the summary it prints
    // can be compared with bare output names.
    options.cwd = dir.Path();
    const ChildResult cli = RunSplitCommand({"field.adi"}, options);
    ASSERT_TRUE(cli.started && !cli.timed_out && cli.signal == 0) << Describe(cli);

    const std::string one = dir.File("field_1QSO.adi");
    const std::string multi = dir.File("field_multi.adi");
    if (model && model->header_ok) {
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both values on a failure, and
        // these can be many megabytes.
        EXPECT_TRUE(Entries(splitter.OneQso()) == model->one_qso) << "one-QSO list";
        EXPECT_TRUE(Entries(splitter.MultiQso()) == model->multi_qso) << "multi-QSO list";
        EXPECT_TRUE(ReadFileBytes(one) == model->one_qso_output) << "one-QSO output";
        EXPECT_TRUE(ReadFileBytes(multi) == model->multi_qso_output) << "multi-QSO output";
    }

    if (want.header_ok) {
        EXPECT_EQ(engine.one_qso_calls, want.one_qso_calls);
        EXPECT_EQ(engine.multi_qso_records, want.multi_qso_records);
        EXPECT_EQ(cli.exit_status, 0) << Describe(cli);
        EXPECT_EQ(cli.out, SummaryText(want.one_qso_calls, "field_1QSO.adi", want.multi_qso_records,
                                       "field_multi.adi") +
                               "\n");
        EXPECT_TRUE(SameBytes(one, engine_one)) << "brevlan-split and the engine differ";
        EXPECT_TRUE(SameBytes(multi, engine_multi)) << "brevlan-split and the engine differ";
        // Only the two logs too large for the model give sizes. For the others the bytes were
        // compared with the model's above.
        if (want.one_qso_size >= 0) {
            EXPECT_EQ(FileSize(one), want.one_qso_size);
            EXPECT_EQ(FileSize(multi), want.multi_qso_size);
        }
        // The exact list also shows that neither run left a temporary file behind.
        EXPECT_EQ(dir.Names(),
                  (std::vector<std::string>{"engine_1QSO.adi", "engine_multi.adi", "field.adi",
                                            "field_1QSO.adi", "field_multi.adi"}));
    } else {
        EXPECT_EQ(cli.exit_status, 1);
        EXPECT_EQ(cli.err, "brevlan-split: " + std::string(kNoHeaderMessage) + "\n");
        // A refused log must leave no output, neither from the engine nor from the command.
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"field.adi"});
    }

    // For the 100,000 non-ASCII calls this is 32 + 25,600,000 + 67,108,864 bytes, about 88 MB.
    const long long bound = want.longest + want.list_entries * kBytesPerListEntry + kMargin;
    std::cout << "[ MEASURED ] " << hostile.name << ": log " << (log_size >> 20) << " MB, engine "
              << engine_seconds << " s, brevlan-split " << cli.seconds << " s, peak "
              << (cli.max_rss_kb >> 10) << " MB, bound " << (bound >> 20) << " MB\n";
    RecordProperty("peak_kb", static_cast<int>(cli.max_rss_kb));
#ifndef BREVLAN_SANITIZED
    // Left out of sanitizer builds, because the sanitizers' own memory counts towards the peak.
    // The figures are still printed and recorded there.
    EXPECT_LT(cli.max_rss_kb * 1024LL, bound)
        << "brevlan-split's peak memory exceeds the longest line or record ("
        << (want.longest >> 10) << " kB) plus the lists plus " << (kMargin >> 20) << " MB";
#endif
}

INSTANTIATE_TEST_SUITE_P(Logs, HostileLogs, testing::ValuesIn(kLogs),
                         [](const testing::TestParamInfo<HostileLog>& param) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique, so a new entry in kLogs must keep to
                             // that.
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace brevlan::test
