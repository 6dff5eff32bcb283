#include "engine/call_census.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/io_error.h"
#include "support/ascii.h"
#include "support/call_lists.h"

namespace brevlan {
namespace {

using test::Entries;
using test::UpperAscii;

// Whether the census counts the call (up to its first NUL, a-z folded) as
// worked once: whether its one-QSO list, in byte order, holds it.
bool IsOneQso(const CallCensus& census, std::string_view call) {
    const CallList& list = census.OneQso();
    const std::string folded = UpperAscii(call.substr(0, call.find('\0')));
    std::int32_t low = 0;
    std::int32_t high = list.Count();
    while (low < high) {
        const std::int32_t middle = low + (high - low) / 2;
        if (list.At(middle) < folded) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < list.Count() && list.At(low) == folded;
}

// The numbers of a census's one-QSO records, as a plain vector.
std::vector<std::uint64_t> Numbers(RecordSet records) {
    std::vector<std::uint64_t> plain;
    for (std::uint64_t i = 0; i < records.Size(); ++i) {
        if (records.Holds(i)) {
            plain.push_back(i);
        }
    }
    return plain;
}

TEST(CallCensusTest, OneQsoCallsInByteOrderOfTheFoldedTexts) {
    struct Case {
        const char* name;
        std::vector<std::string> calls;  // each tallied once
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"letter case ignored", {"q3c", "Q1A", "q2b"}, {"Q1A", "Q2B", "Q3C"}},
        {"lower case sorts as upper case", {"_", "a", "[", "Z"}, {"A", "Z", "[", "_"}},
        {"digits and punctuation by byte", {"A", "9", "/", "-"}, {"-", "/", "9", "A"}},
        {"bytes above ASCII unsigned, not folded", {"\xE4", "z", "\xC4"}, {"Z", "\xC4", "\xE4"}},
        {"only a-z folded",
         {"{", "`", "\xE1", "@", "[", "\xC1"},
         {"@", "[", "`", "{", "\xC1", "\xE1"}},
        {"a prefix first", {"ABC", "AB", "A", ""}, {"", "A", "AB", "ABC"}},
        {"short and long texts together",
         {"DL1ABCDEFGHIJKL/P", "dl1abcdefghijkl", "DL1ABCDE", "DL1ABCDEFGHIJKLM", "\x01",
          "dl1abcd"},
         {"\x01", "DL1ABCD", "DL1ABCDE", "DL1ABCDEFGHIJKL", "DL1ABCDEFGHIJKL/P",
          "DL1ABCDEFGHIJKLM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallCensus census;
        for (const std::string& call : c.calls) {
            census.Tally(call);
        }

        EXPECT_EQ(Entries(census.OneQso()), c.expected);
        EXPECT_EQ(census.OneQsoCount(), static_cast<std::int64_t>(c.expected.size()));
        EXPECT_EQ(census.MultiQso().Count(), 0);
    }
}

TEST(CallCensusTest, ASecondRecordMovesTheCallToTheEndOfTheMultiQsoList) {
    CallCensus census;
    for (const char* call : {"Q1B", "Q1A", "q1c", "Q1D", "q1b", "Q1C", "Q1B", "Q1A", "Q1E"}) {
        census.Tally(call);
    }

    EXPECT_EQ(Entries(census.OneQso()), (std::vector<std::string>{"Q1D", "Q1E"}));
    EXPECT_EQ(Entries(census.MultiQso()), (std::vector<std::string>{"Q1B", "Q1C", "Q1A"}));
    EXPECT_EQ(census.OneQsoCount(), 2) << "the count without the list";
    EXPECT_EQ(Numbers(census.OneQsoRecords()), (std::vector<std::uint64_t>{3, 8}))
        << "the records of Q1D and Q1E";
    EXPECT_TRUE(IsOneQso(census, "q1d"));
    EXPECT_FALSE(IsOneQso(census, "Q1B"));
    EXPECT_FALSE(IsOneQso(census, "Q9ZZ")) << "a call never tallied";
}

TEST(CallCensusTest, CallsCountUpToTheirFirstNul) {
    CallCensus census;
    census.Tally(std::string("AB\0CD", 5));
    census.Tally(std::string("\0X", 2));
    census.Tally(std::string("DL1ABCDEFGHIJKLMN\0Q", 19));

    EXPECT_EQ(Entries(census.OneQso()), (std::vector<std::string>{"", "AB", "DL1ABCDEFGHIJKLMN"}));
    EXPECT_TRUE(IsOneQso(census, std::string("ab\0zz", 5)));
    EXPECT_TRUE(IsOneQso(census, ""));
    EXPECT_TRUE(IsOneQso(census, "dl1abcdefghijklmn"));
    EXPECT_FALSE(IsOneQso(census, "ABCD"));
    EXPECT_FALSE(IsOneQso(census, "X"));
}

// Texts that differ in one byte beside the letters, in ASCII or above it, at
// the start, at the end and across the lengths where a call stops being kept
// as one word (7 bytes) and in place (15 bytes).
TEST(CallCensusTest, TalliesTellApartCallsThatDifferLittle) {
    const std::vector<std::string> calls = {"DL1ABCDE",
                                            "K1ABCDE",
                                            "DL1ABCDEF/P",
                                            "`K1A",
                                            "K1A{",
                                            "\xE1/",
                                            "K1ABCDEFGHIJKLM",
                                            "K1ABCDEFGHIJKLMN",
                                            "K1ABCDEFGHIJKLMNOPQRSTU"};
    struct Case {
        const char* text;
        bool found;
    };
    const Case cases[] = {
        {"dl1abcde", true},
        {"k1abcde", true},
        {"K1ABCD", false},
        {"K1ABCDEG", false},
        {"DL1ABCDEF/p", true},
        {"DL1ABCDEF", false},
        {"DL1ABCD", false},
        {"`k1a", true},
        {"@K1A", false},
        {"k1a{", true},
        {"K1A[", false},
        {"\xC1/", false},
        {"\xE1/", true},
        {"k1abcdefghijklm", true},
        {"K1ABCDEFGHIJKL", false},
        {"K1ABCDEFGHIJKLm", true},
        {"k1abcdefghijklmn", true},
        {"K1ABCDEFGHIJKLMO", false},
        {"K1ABCDEFGHIJKLMNOPQRSTu", true},
        {"K1ABCDEFGHIJKLMNOPQRSTV", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CallCensus census;
        for (const std::string& call : calls) {
            census.Tally(call);
        }
        census.Tally(c.text);
        // The same call as one before moves it to the multi-QSO list; any
        // other is one more one-QSO call.
        const auto before = static_cast<std::int64_t>(calls.size());
        EXPECT_EQ(census.OneQsoCount(), c.found ? before - 1 : before + 1);
        EXPECT_EQ(census.MultiQso().Count(), c.found ? 1 : 0);
        EXPECT_EQ(IsOneQso(census, c.text), !c.found);
    }
}

TEST(CallCensusTest, ClearForgetsEveryCallAndEveryChangeMovesTheRevision) {
    CallCensus census;
    census.Tally("Q1A");
    census.Tally("Q1A");
    census.Tally("Q1B");

    const std::uint64_t one = census.OneQso().Revision();
    const std::uint64_t multi = census.MultiQso().Revision();
    census.Clear();
    EXPECT_NE(census.OneQso().Revision(), one);
    EXPECT_NE(census.MultiQso().Revision(), multi);
    EXPECT_EQ(census.OneQso().Count(), 0);
    EXPECT_EQ(census.MultiQso().Count(), 0);
    EXPECT_FALSE(IsOneQso(census, "Q1B"));
    EXPECT_EQ(census.OneQso().At(0), "");
    census.Tally("Q1A");

    EXPECT_EQ(Entries(census.OneQso()), std::vector<std::string>{"Q1A"});
    EXPECT_EQ(census.OneQso().At(-1), "");
    EXPECT_EQ(census.OneQso().At(1), "");
}

// The census as a plain count: each call up to its first NUL, upper-cased.
struct PlainCount {
    std::map<std::string, int> count;
    std::vector<std::string> multi;         // in the order of their second records
    std::vector<std::string> record_calls;  // of each record, by number

    void Tally(const std::string& call) {
        const std::string key = UpperAscii(call.substr(0, call.find('\0')));
        record_calls.push_back(key);
        if (++count[key] == 2) {
            multi.push_back(key);
        }
    }
    // The numbers of the records whose calls have one record.
    std::vector<std::uint64_t> OneRecords() const {
        std::vector<std::uint64_t> records;
        for (std::size_t i = 0; i < record_calls.size(); ++i) {
            if (count.at(record_calls[i]) == 1) {
                records.push_back(i);
            }
        }
        return records;
    }
    std::vector<std::string> One() const {
        std::vector<std::string> one;
        for (const auto& [key, n] : count) {
            if (n == 1) {
                one.push_back(key);
            }
        }
        return one;
    }
};

// Random calls from a small alphabet, so that case variants, shared prefixes,
// NULs and calls on both sides of 15 bytes come up, against a plain count.
TEST(CallCensusTest, MatchesAPlainCountOverRandomCalls) {
    const std::string alphabet = "aAbB1/\xE4";
    std::mt19937 rng(3);
    const auto random_call = [&] {
        std::string text(std::uniform_int_distribution<std::size_t>(0, 20)(rng), 'x');
        for (char& c : text) {
            c = alphabet[rng() % alphabet.size()];
        }
        if (rng() % 16 == 0) {
            text.insert(text.size() / 2, 1, '\0');
        }
        return text;
    };
    for (int round = 0; round < 2; ++round) {
        CallCensus census;
        if (round == 1) {
            census.Tally("left over");
            census.Clear();
        }
        PlainCount plain;
        std::vector<std::string> calls;
        for (int i = 0; i < 20000; ++i) {
            // Draw again from the calls so far, so that many come two or more times.
            const std::string call =
                !calls.empty() && rng() % 2 == 0 ? calls[rng() % calls.size()] : random_call();
            calls.push_back(call);
            census.Tally(call);
            plain.Tally(call);
            if (i == 9999) {
                // Looked at halfway as well, as the window does: the calls
                // added and removed since are merged into the order.
                ASSERT_EQ(Entries(census.OneQso()), plain.One());
                ASSERT_EQ(Numbers(census.OneQsoRecords()), plain.OneRecords());
            }
        }

        ASSERT_EQ(Entries(census.OneQso()), plain.One());
        ASSERT_EQ(Entries(census.MultiQso()), plain.multi);
        ASSERT_EQ(Numbers(census.OneQsoRecords()), plain.OneRecords());
        for (int i = 0; i < 2000; ++i) {
            const std::string call = i % 2 == 0 ? calls[rng() % calls.size()] : random_call();
            const auto it = plain.count.find(UpperAscii(call.substr(0, call.find('\0'))));
            ASSERT_EQ(IsOneQso(census, call), it != plain.count.end() && it->second == 1) << call;
        }
    }
}

// Enough calls of up to 7 bytes for the table of words to double many
// times, for ten sets of calls that place their words in different slots (a
// search that runs past the table's last slot to its first, which its growth
// must mind, comes up in most of the growths): every call is found as
// often as it was tallied, with its first record, and the lists are as a
// plain count has them.
TEST(CallCensusTest, ManyCallsSurviveTheTablesGrowth) {
    constexpr std::uint32_t kCalls = 220000;
    const auto call_of = [](std::uint32_t n) {
        std::string text(7, '0');
        for (std::size_t i = 0; i < text.size(); ++i, n /= 36) {
            text[i] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[n % 36];
        }
        return text;
    };
    for (std::uint32_t offset = 0; offset < 10 * kCalls; offset += kCalls) {
        SCOPED_TRACE(offset);
        CallCensus census;
        for (std::uint32_t n = 0; n < kCalls; ++n) {
            census.Tally(call_of(offset + n));
        }
        // Every third call a second time, in reverse order.
        std::vector<std::string> multi;
        for (std::uint32_t n = kCalls; n-- > 0;) {
            if (n % 3 == 0) {
                census.Tally(call_of(offset + n));
                multi.push_back(call_of(offset + n));
            }
        }
        std::size_t wrong = 0;
        for (std::uint32_t n = 0; n < kCalls; ++n) {
            wrong += IsOneQso(census, call_of(offset + n)) == (n % 3 != 0) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0U);
        EXPECT_FALSE(IsOneQso(census, call_of(offset + kCalls)));
        EXPECT_EQ(census.OneQsoCount(), kCalls - (kCalls + 2) / 3);
        EXPECT_EQ(Entries(census.MultiQso()), multi);
        // Record n is call n's first; the second records are never one-QSO ones.
        const RecordSet one_qso = census.OneQsoRecords();
        ASSERT_EQ(one_qso.Size(), kCalls + multi.size());
        std::size_t wrong_records = 0;
        for (std::uint64_t n = 0; n < one_qso.Size(); ++n) {
            wrong_records += one_qso.Holds(n) == (n < kCalls && n % 3 != 0) ? 0 : 1;
        }
        EXPECT_EQ(wrong_records, 0U);
    }
}

// A key reads the call eight bytes at a time; one byte changed in every place
// of a word and of a 16-byte key, to every value, must fold only a-z, and only
// in its own place.
TEST(CallCensusTest, EveryByteInEveryPlaceFoldsAsFoldUpperDoes) {
    for (const std::string base : {"K1ABCDE", "K1ABCDEFGHIJKLM"}) {
        for (std::size_t place = 0; place < base.size(); ++place) {
            SCOPED_TRACE(base.substr(0, place) + "_");
            CallCensus census;
            PlainCount plain;
            for (int byte = 1; byte < 256; ++byte) {
                std::string call = base;
                call[place] = static_cast<char>(byte);
                census.Tally(call);
                plain.Tally(call);
            }
            ASSERT_EQ(Entries(census.OneQso()), plain.One());
            ASSERT_EQ(Entries(census.MultiQso()), plain.multi);
        }
    }
}

// Two pages, the second unreadable: a call placed so that it ends at the
// first's end shows any read beyond it as a crash.
class PageEdge {
  public:
    PageEdge() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void* pages =
            mmap(nullptr, 2 * size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages != MAP_FAILED) {
            pages_ = static_cast<char*>(pages);
            if (mprotect(pages_ + size_, size_, PROT_NONE) != 0) {
                munmap(pages_, 2 * size_);
                pages_ = nullptr;
            }
        }
    }
    ~PageEdge() {
        if (pages_ != nullptr) {
            munmap(pages_, 2 * size_);
        }
    }
    PageEdge(const PageEdge&) = delete;
    PageEdge& operator=(const PageEdge&) = delete;

    bool Ready() const { return pages_ != nullptr; }
    // The text, copied to end where readable memory does.
    std::string_view Place(std::string_view text) {
        char* const at = pages_ + size_ - text.size();
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

  private:
    std::size_t size_;
    char* pages_ = nullptr;
};

TEST(CallKeyTest, ReadsNoByteBeyondTheCall) {
    PageEdge edge;
    ASSERT_TRUE(edge.Ready());
    const std::string long_call = "dl1abcdefghijklmnopqrstu";
    std::vector<std::string> calls;
    for (std::size_t length = 0; length <= long_call.size(); ++length) {
        calls.push_back(long_call.substr(0, length));
    }
    calls.emplace_back("dl\0", 3);
    calls.emplace_back("dl1abcdefg\0", 11);
    calls.emplace_back("\0", 1);

    CallCensus census;
    for (const std::string& call : calls) {
        const CallKey key(edge.Place(call));
        census.Prefetch(key);
        census.Tally(key);
    }

    // Those with a NUL are calls seen before: "DL", "DL1ABCDEFG" and "".
    EXPECT_EQ(Entries(census.MultiQso()), (std::vector<std::string>{"DL", "DL1ABCDEFG", ""}));
    EXPECT_EQ(census.OneQsoCount(), static_cast<std::int64_t>(calls.size()) - 6);
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        const bool once = call.find('\0') == std::string::npos && call.size() != 0 &&
                          call.size() != 2 && call.size() != 10;
        EXPECT_EQ(IsOneQso(census, call), once);
    }
}

// Not under a sanitizer, which reserves more address space than any limit leaves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A census whose tables can grow no more, in a child limited to a little
// more memory than it has: ListFullError, not a crash.
TEST(CallCensusDeathTest, RunningOutOfMemoryIsListFullError) {
    const auto run = [] {
        std::ifstream statm("/proc/self/statm");
        std::uint64_t pages = 0;
        statm >> pages;
        const auto in_use = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
        const rlimit limit{in_use + (std::uint64_t{48} << 20), RLIM_INFINITY};
        if (setrlimit(RLIMIT_AS, &limit) != 0) {
            _exit(3);
        }
        CallCensus census;
        try {
            char call[] = "AAAAAAA";
            for (std::uint64_t n = 0; n < (std::uint64_t{1} << 35); ++n) {
                for (std::size_t i = 0; i < 7; ++i) {
                    call[i] = static_cast<char>('0' + (n >> (5 * i) & 31));
                }
                census.Tally(call);
            }
        } catch (const ListFullError&) {
            _exit(0);
        } catch (...) {
            _exit(2);
        }
        _exit(1);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace brevlan
