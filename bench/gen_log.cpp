// brevlan_gen_log [--shape=SHAPE] RECORDS OUT [VARIANT]
//
// Writes a made-up but realistic ADIF log for the benchmarks: a short
// header, then RECORDS records of about 200 bytes of fields each. About 40%
// as many distinct calls as records; 70% of them are worked once, the rest
// twice or more, a few of them thousands of times. Some records use
// lower-case field names and a few carry a data-type indicator on their CALL
// field, so that the reader's less common paths are taken as well.
//
// SHAPE is how the records are laid out in lines, as the loggers out there
// write them:
//   classic  (the default) CR LF; most records on one line, some spread over
//            two or three lines, now and then an empty line between records
//   fields   LF only; one field a line, the end-of-record mark on a line of
//            its own and an empty line after it
//   records  CR LF; one record a line
//   mixed    CR LF; about half the records one field a line, the others one
//            record a line
//
// The output depends only on RECORDS, VARIANT and SHAPE: the generator uses
// its own random numbers and no library distribution.

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
  public:
    explicit Random(std::uint64_t variant) : state_(variant) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // A number in [0, n); n > 0. The bias of the modulo is far below 2^-32.
    std::uint64_t Below(std::uint64_t n) { return Next() % n; }
    std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) { return lo + Below(hi - lo + 1); }
    // True with a chance of `per_mille` in 1000.
    bool Chance(unsigned per_mille) { return Below(1000) < per_mille; }
    template <typename T, std::size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Below(N)];
    }

  private:
    std::uint64_t state_;
};

constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

std::string MakeCall(Random& random) {
    std::string call;
    const int prefix = random.Chance(300) ? 1 : 2;
    for (int i = 0; i < prefix; ++i) {
        call += kLetters[random.Below(26)];
    }
    call += static_cast<char>('0' + random.Below(10));
    // Suffixes of two and three letters are the common ones.
    const std::uint64_t roll = random.Below(100);
    const int suffix = roll < 10 ? 1 : roll < 45 ? 2 : 3;
    for (int i = 0; i < suffix; ++i) {
        call += kLetters[random.Below(26)];
    }
    if (random.Chance(30)) {
        call += random.Chance(500) ? "/P" : "/M";
    }
    return call;
}

// `distinct` different calls, in the order in which they were made.
std::vector<std::string> MakeCalls(std::size_t distinct, Random& random) {
    std::vector<std::string> calls;
    calls.reserve(distinct);
    std::unordered_set<std::string> seen;
    seen.reserve(distinct * 2);
    while (calls.size() < distinct) {
        std::string call = MakeCall(random);
        if (seen.insert(call).second) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

// The call index of every record, in log order. Calls [0, once) are worked
// once; the others at least twice, with extra records falling off as 1/rank
// so that the first few are worked very often.
std::vector<std::uint32_t> MakeSequence(std::uint64_t records, std::uint64_t once,
                                        std::uint64_t multi, Random& random) {
    std::vector<std::uint32_t> sequence;
    sequence.reserve(records);
    for (std::uint64_t i = 0; i < once; ++i) {
        sequence.push_back(static_cast<std::uint32_t>(i));
    }
    const std::uint64_t extra = records - once - 2 * multi;
    if (multi > 0) {
        // Integer weights, so that no floating-point rounding can change the log.
        std::vector<std::uint64_t> weights(multi);
        std::uint64_t total = 0;
        for (std::uint64_t k = 0; k < multi; ++k) {
            weights[k] = (std::uint64_t{1} << 32) / (k + 1);
            total += weights[k];
        }
        std::uint64_t given = 0;
        std::vector<std::uint64_t> counts(multi);
        for (std::uint64_t k = 0; k < multi; ++k) {
            // extra < 2^27 and weights[k] <= 2^32: the product fits.
            counts[k] = 2 + extra * weights[k] / total;
            given += counts[k] - 2;
        }
        // What rounding down left over goes one by one to the busiest calls.
        for (std::uint64_t k = 0; given < extra; k = (k + 1) % multi, ++given) {
            ++counts[k];
        }
        for (std::uint64_t k = 0; k < multi; ++k) {
            for (std::uint64_t n = 0; n < counts[k]; ++n) {
                sequence.push_back(static_cast<std::uint32_t>(once + k));
            }
        }
    }
    // Fisher-Yates, with our own random numbers.
    for (std::size_t i = sequence.size(); i > 1; --i) {
        std::swap(sequence[i - 1], sequence[random.Below(i)]);
    }
    return sequence;
}

struct Band {
    const char* name;
    unsigned low_khz;
    unsigned high_khz;
};

constexpr Band kBands[] = {
    {"160M", 1810, 1990},  {"80M", 3500, 3790},   {"40M", 7000, 7190},    {"40M", 7000, 7190},
    {"30M", 10100, 10140}, {"20M", 14000, 14340}, {"20M", 14000, 14340},  {"20M", 14000, 14340},
    {"17M", 18068, 18158}, {"15M", 21000, 21440}, {"15M", 21000, 21440},  {"12M", 24890, 24980},
    {"10M", 28000, 29690}, {"6M", 50000, 50500},  {"2M", 144000, 144490},
};

constexpr const char* kModes[] = {"SSB", "SSB", "SSB", "CW", "CW", "FT8", "FT8", "RTTY", "FM"};

constexpr const char* kNames[] = {
    "Anna",  "Bert", "Carla", "Dirk", "Elsa",  "Frank",  "Greta",  "Hugo",  "Ines",   "Jonas",
    "Karin", "Lars", "Mira",  "Nils", "Olga",  "Paul",   "Rosa",   "Sven",  "Tilda",  "Ulf",
    "Vera",  "Walt", "Yara",  "Zeno", "Marta", "Pieter", "Ingrid", "Tomas", "Helena", "Bruno",
    "Agnes", "Erik", "Luca",  "Nora", "Oskar", "Petra",  "Rolf",   "Selma", "Viktor", "Wilma",
};

constexpr const char* kComments[] = {
    "",
    "",
    "tnx fer QSO",
    "nice signal, 73",
    "first QSO on this band",
    "QSB, copy was hard at times",
    "portable station in the hills",
    "contest exchange complete",
    "weak but readable, rig 100 W and a dipole",
    "sked from last week",
    "QRM from a nearby station",
    "mobile, car on the motorway",
    "good ears, tnx",
    "pse QSL via bureau",
    "new grid square for me",
    "long path, very stable",
    "heard on the cluster",
    "club station, operator on the key",
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
}

struct Field {
    std::string text;
    bool is_call;
};

std::string Tag(std::string_view name, std::string_view value, bool lower) {
    std::string tag = "<";
    for (char c : name) {
        tag += lower && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    tag += ':';
    tag += std::to_string(value.size());
    tag += '>';
    tag += value;
    return tag;
}

enum class Shape { kClassic, kFields, kRecords, kMixed };

class LogWriter {
  public:
    LogWriter(std::FILE* out, Random& random, Shape shape)
        : out_(out),
          random_(random),
          shape_(shape),
          line_end_(shape == Shape::kFields ? "\n" : "\r\n") {}

    void Header(std::uint64_t records, std::uint64_t variant) {
        Line("Benchmark log written by brevlan_gen_log: " + std::to_string(records) +
             " records, variant " + std::to_string(variant));
        Line(Tag("ADIF_VER", "3.1.0", false));
        Line(Tag("PROGRAMID", "brevlan_gen_log", false));
        Line(Tag("PROGRAMVERSION", "1.0.0.0", false));
        Line("<EOH>");
    }

    void Record(std::string_view call) {
        // Mostly a few minutes between contacts, now and then a longer pause.
        seconds_ += random_.Chance(20) ? random_.Between(3600, 86400) : random_.Between(20, 400);
        int year = 0;
        unsigned month = 0;
        unsigned day = 0;
        CivilFromDays(static_cast<std::int64_t>(seconds_ / 86400), year, month, day);
        const std::uint64_t second_of_day = seconds_ % 86400;
        char date[16];
        char time[16];
        std::snprintf(date, sizeof date, "%04d%02u%02u", year, month, day);
        std::snprintf(time, sizeof time, "%02u%02u%02u",
                      static_cast<unsigned>(second_of_day / 3600),
                      static_cast<unsigned>(second_of_day / 60 % 60),
                      static_cast<unsigned>(second_of_day % 60));

        const Band& band = random_.Pick(kBands);
        const std::string mode = random_.Pick(kModes);
        const auto khz = static_cast<unsigned>(random_.Between(band.low_khz, band.high_khz));
        char freq[24];
        std::snprintf(freq, sizeof freq, "%u.%03u", khz / 1000, khz % 1000);
        const bool cw = mode == "CW" || mode == "RTTY";
        const std::string sent = std::to_string(random_.Between(3, 5)) +
                                 std::to_string(random_.Between(5, 9)) + (cw ? "9" : "");
        const std::string rcvd = std::to_string(random_.Between(3, 5)) +
                                 std::to_string(random_.Between(5, 9)) + (cw ? "9" : "");

        const bool lower = random_.Chance(60);
        std::string call_value(call);
        if (random_.Chance(30)) {
            for (char& c : call_value) {
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
        }
        std::string call_tag = Tag("CALL", call_value, lower);
        if (random_.Chance(10)) {
            call_tag.insert(call_tag.find('>'), ":S");
        }

        fields_.clear();
        fields_.push_back({std::move(call_tag), true});
        fields_.push_back({Tag("QSO_DATE", date, lower), false});
        fields_.push_back({Tag("TIME_ON", time, lower), false});
        fields_.push_back({Tag("BAND", band.name, lower), false});
        fields_.push_back({Tag("MODE", mode, lower), false});
        fields_.push_back({Tag("FREQ", freq, lower), false});
        fields_.push_back({Tag("RST_SENT", sent, lower), false});
        fields_.push_back({Tag("RST_RCVD", rcvd, lower), false});
        fields_.push_back({Tag("NAME", random_.Pick(kNames), lower), false});
        fields_.push_back({Tag("STATION_CALLSIGN", "Q9ZZZ", lower), false});
        const std::string_view comment = random_.Pick(kComments);
        if (!comment.empty()) {
            fields_.push_back({Tag("COMMENT", comment, lower), false});
        }
        fields_.push_back({lower ? "<eor>" : "<EOR>", false});

        if (shape_ == Shape::kFields || (shape_ == Shape::kMixed && random_.Chance(500))) {
            for (const Field& field : fields_) {
                Line(field.text);
            }
            if (shape_ == Shape::kFields) {
                Line("");
            }
            return;
        }
        if (shape_ != Shape::kClassic) {
            line_.clear();
            for (const Field& field : fields_) {
                if (!line_.empty()) {
                    line_ += ' ';
                }
                line_ += field.text;
            }
            Line(line_);
            return;
        }

        // Where the record's line breaks go: before one or two of its fields
        // (never the first, so the call stays on the record's first line).
        std::size_t break_a = 0;
        std::size_t break_b = 0;
        const std::uint64_t roll = random_.Below(1000);
        if (roll < 60) {
            break_a = 1 + random_.Below(fields_.size() - 1);
        } else if (roll < 75) {
            break_a = 1 + random_.Below(fields_.size() / 2);
            break_b = fields_.size() / 2 + random_.Below(fields_.size() - fields_.size() / 2);
        }

        if (random_.Chance(10)) {
            Line("");
        }
        line_.clear();
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (i != 0 && (i == break_a || i == break_b)) {
                Line(line_);
                line_.clear();
            } else if (i != 0) {
                line_ += ' ';
            }
            line_ += fields_[i].text;
        }
        Line(line_);
    }

    bool Failed() const { return failed_; }

  private:
    void Line(std::string_view text) {
        if (std::fwrite(text.data(), 1, text.size(), out_) != text.size() ||
            std::fwrite(line_end_.data(), 1, line_end_.size(), out_) != line_end_.size()) {
            failed_ = true;
        }
    }

    std::FILE* out_;
    Random& random_;
    Shape shape_;
    std::string_view line_end_;
    std::uint64_t seconds_ = 1420070400;  // 2015-01-01 00:00:00
    std::vector<Field> fields_;
    std::string line_;
    bool failed_ = false;
};

bool ParseNumber(const char* text, std::uint64_t& value) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

int Usage() {
    std::fputs(
        "usage: brevlan_gen_log [--shape=classic|fields|records|mixed] RECORDS OUT "
        "[VARIANT]\n",
        stderr);
    return 2;
}

bool ParseShape(std::string_view text, Shape& shape) {
    constexpr struct {
        std::string_view name;
        Shape shape;
    } kShapes[] = {{"classic", Shape::kClassic},
                   {"fields", Shape::kFields},
                   {"records", Shape::kRecords},
                   {"mixed", Shape::kMixed}};
    for (const auto& entry : kShapes) {
        if (text == entry.name) {
            shape = entry.shape;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Shape shape = Shape::kClassic;
    constexpr std::string_view kShapeOption = "--shape=";
    if (argc > 1 && std::string_view(argv[1]).starts_with(kShapeOption)) {
        if (!ParseShape(std::string_view(argv[1]).substr(kShapeOption.size()), shape)) {
            return Usage();
        }
        --argc;
        ++argv;
    }
    if (argc < 3 || argc > 4) {
        return Usage();
    }
    std::uint64_t records = 0;
    std::uint64_t variant = 1;
    if (!ParseNumber(argv[1], records) || records == 0 || records > 100000000 ||
        (argc == 4 && !ParseNumber(argv[3], variant))) {
        return Usage();
    }

    // 40% as many distinct calls as records, 70% of them worked once.
    const std::uint64_t distinct = records * 2 / 5;
    std::uint64_t once = distinct * 7 / 10;
    std::uint64_t multi = distinct - once;
    if (once + 2 * multi > records || multi == 0) {
        once = records;
        multi = 0;
    }

    Random random(variant);
    const std::vector<std::string> calls = MakeCalls(once + multi, random);
    const std::vector<std::uint32_t> sequence = MakeSequence(records, once, multi, random);

    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "brevlan_gen_log: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    static char buffer[1 << 20];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
    LogWriter writer(out, random, shape);
    writer.Header(records, variant);
    for (std::uint32_t index : sequence) {
        writer.Record(calls[index]);
    }
    const bool failed = writer.Failed() | (std::fclose(out) != 0);
    if (failed) {
        std::fprintf(stderr, "brevlan_gen_log: writing %s failed\n", argv[2]);
        return 1;
    }
    return 0;
}
