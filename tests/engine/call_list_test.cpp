/*
 * Checks CallList in its sorted and its unsorted kind through what callers see: the index an Add
 * returns, lookups, deletes, counts and the revision. Most tests fill a list with chosen texts and
 * compare its entries with a written-out order, running the same steps on both kinds where the
 * rules are shared. The last test drives a list and ReferenceList, a simple model, through the
 * same random operations and stops at the first difference. The rules behind both: a text counts
 * up to its first NUL, only a-z are folded for comparing, and At gives the text as it was added.
 */
#include "engine/call_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/ascii.h"
#include "support/call_lists.h"

namespace brevlan {
namespace {

using Kind = CallList::Kind;
using test::Entries;
using test::UpperAscii;

// Adds the texts in the order given, which decides where equal texts stand in a sorted list and
// where every text stands in an unsorted one.
CallList Filled(Kind kind, const std::vector<std::string>& texts) {
    CallList list(kind);
    for (const std::string& text : texts) {
        list.Add(text);
    }
    return list;
}

// Adding "B", "a", "b", "A", "B" shows the rule for equals: "a" goes before "B", "b" after "B",
// "A" between "a" and "B", and the last "B" to the end, giving a, A, B, b, B. The case with "_"
// and "[" fixes the direction of folding: both bytes lie between "Z" and "a", so folding to lower
// case would put them before the letters.
TEST(CallListTest, SortedListOrdersFoldedBytesAndKeepsEqualsInAdditionOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> adds;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"letter case ignored", {"q3c", "Q1A", "q2b"}, {"Q1A", "q2b", "q3c"}},
        {"equal texts in addition order", {"q1a", "Q1A", "Q1a"}, {"q1a", "Q1A", "Q1a"}},
        {"a new equal goes after the others", {"B", "a", "b", "A", "B"}, {"a", "A", "B", "b", "B"}},
        {"lower case sorts as upper case", {"_", "a", "[", "Z"}, {"a", "Z", "[", "_"}},
        {"digits and punctuation by byte", {"A", "9", "/", "-"}, {"-", "/", "9", "A"}},
        {"bytes above ASCII unsigned, not folded", {"\xE4", "z", "\xC4"}, {"z", "\xC4", "\xE4"}},
        {"only a-z folded",
         {"{", "`", "\xE1", "@", "[", "\xC1"},
         {"@", "[", "`", "{", "\xC1", "\xE1"}},
        {"a prefix first", {"ABC", "AB", "A", ""}, {"", "A", "AB", "ABC"}},
        {"texts longer than eight bytes",
         {"DL1ABCDEF/P", "dl1abcdef", "DL1ABCDE", "DL1ABCDEF/M", "DL1ABCDEF"},
         {"DL1ABCDE", "dl1abcdef", "DL1ABCDEF", "DL1ABCDEF/M", "DL1ABCDEF/P"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallList list(Kind::kSorted);
        for (const std::string& text : c.adds) {
            // The index holds only until the next Add, which may put a text in front of this one,
            // so it is checked at once.
            const std::int32_t index = list.Add(text);
            EXPECT_EQ(list.At(index), text);
        }
        EXPECT_EQ(Entries(list), c.expected);
    }
}

TEST(CallListTest, UnsortedListKeepsOrderOfAddition) {
    CallList list(Kind::kUnsorted);
    const std::vector<std::string> adds = {"b", "A", "a", "", "B", "A"};
    for (std::size_t i = 0; i < adds.size(); ++i) {
        // With no sorting, a new text goes to the end, so its index is the count before the call.
        EXPECT_EQ(list.Add(adds[i]), static_cast<std::int32_t>(i));
    }
    EXPECT_EQ(Entries(list), adds);
}

TEST(CallListTest, TextsCountUpToTheirFirstNul) {
    for (const Kind kind : {Kind::kSorted, Kind::kUnsorted}) {
        SCOPED_TRACE(kind == Kind::kSorted ? "sorted" : "unsorted");
        CallList list(kind);
        // The length is passed because a string made from the bare literal would already end at
        // the NUL, and the list would never see the bytes after it.
        list.Add(std::string("AB\0CD", 5));
        list.Add(std::string("\0X", 2));
        EXPECT_EQ(list.At(list.IndexOf("AB")), "AB");
        EXPECT_EQ(list.IndexOf(std::string("ab\0zz", 5)), list.IndexOf("AB"));
        EXPECT_EQ(list.IndexOf("AB\0"), list.IndexOf("AB"));
        // The text "\0X" is cut to the empty text, which is a real entry and must be found. Its
        // index is 0 in the sorted list and 1 in the unsorted one, so only -1 is ruled out.
        EXPECT_NE(list.IndexOf(""), -1);
        EXPECT_EQ(list.IndexOf("ABCD"), -1);
        EXPECT_EQ(list.IndexOf("X"), -1);
    }
}

TEST(CallListTest, KeepsLongTextsWholeThroughManyDeletes) {
    for (const Kind kind : {Kind::kSorted, Kind::kUnsorted}) {
        SCOPED_TRACE(kind == Kind::kSorted ? "sorted" : "unsorted");
        CallList list(kind);
        std::set<std::string, std::less<>> kept;
        for (int i = 0; i < 3000; ++i) {
            // The number in front adds one to four bytes, so the whole lengths fall on both sides
            // of 256. A kept text has an even i and so gets 254 or 256 filler bytes; all the
            // 5000-byte ones are among those deleted.
            const std::size_t length = std::vector<std::size_t>{254, 255, 256, 5000}[i % 4];
            std::string text = std::to_string(i) + std::string(length, 'x');
            if (i % 6 == 0) {
                kept.insert(text);
            }
            list.Add(text);
        }
        // Delete all but the kept ones, from the back.
        for (std::int32_t i = list.Count() - 1; i >= 0; --i) {
            if (kept.find(list.At(i)) == kept.end()) {
                list.Delete(i);
            }
        }
        ASSERT_EQ(list.Count(), static_cast<std::int32_t>(kept.size()));
        // A copy, since the letters are changed for the lookup: asking with "X" for a text stored
        // with "x" makes the comparison fold along the whole length.
        for (std::string text : kept) {
            std::transform(text.begin(), text.end(), text.begin(),
                           [](char c) { return c == 'x' ? 'X' : c; });
            const std::int32_t index = list.IndexOf(text);
            ASSERT_NE(index, -1);
            // The stored text still has its small letters, so it is the length that is compared; a
            // text cut short in storage would show here.
            EXPECT_EQ(list.At(index).size(), text.size());
        }
    }
}

TEST(CallListTest, IndexOfFindsTheFirstWholeTextIgnoringCase) {
    const std::vector<std::string> adds = {"K1ABC", "k1abc", "K1AB", "DL1X", ""};
    // Sorted: "", "DL1X", "K1AB", "K1ABC", "k1abc".
    struct Case {
        const char* text;
        std::int32_t sorted;
        std::int32_t unsorted;
    };
    const Case cases[] = {
        {"k1ABC", 3, 0}, {"K1AB", 2, 2},     {"", 0, 4},      {"dl1x", 1, 3},
        {"K1A", -1, -1}, {"K1ABCD", -1, -1}, {"L1X", -1, -1}, {" K1AB", -1, -1},
    };
    CallList sorted = Filled(Kind::kSorted, adds);
    CallList unsorted = Filled(Kind::kUnsorted, adds);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(sorted.IndexOf(c.text), c.sorted);
        EXPECT_EQ(unsorted.IndexOf(c.text), c.unsorted);
        EXPECT_EQ(sorted.Contains(c.text), c.sorted != -1);
        EXPECT_EQ(unsorted.Contains(c.text), c.unsorted != -1);
    }
    // A lookup in an empty list finds nothing, not even the empty text.
    EXPECT_EQ(CallList(Kind::kSorted).IndexOf(""), -1);
    EXPECT_EQ(CallList(Kind::kUnsorted).IndexOf("K1ABC"), -1);

    // With the first of two equals gone, the other one is found.
    unsorted.Delete(0);
    EXPECT_EQ(unsorted.IndexOf("K1ABC"), 0);
    EXPECT_EQ(unsorted.At(0), "k1abc");
    // The sorted list loses its second equal first: "K1ABC" stays at index 3 when "k1abc" at 4
    // goes, and only the next delete makes the lookup fail.
    sorted.Delete(4);
    EXPECT_EQ(sorted.IndexOf("K1ABC"), 3);
    sorted.Delete(3);
    EXPECT_EQ(sorted.IndexOf("K1ABC"), -1);
}

// Texts that share their first 8 bytes, or differ in one byte beside the
// letters in ASCII or above it: at the start, at the end of the first 8 bytes
// and after them.
TEST(CallListTest, LookupsTellApartTextsThatDifferLittle) {
    const std::vector<std::string> adds = {"DL1ABCDE",    "DL1ABCDEF/P", "`K1A",  "K1A{",
                                           "DL1ABCD`",    "DL1ABCDEF/`", "\xE1/", "K1ABCDEFGH",
                                           "K1ABCDEFGHI", "K1ABCDE"};
    struct Case {
        const char* text;
        bool found;
    };
    // Several misses differ from an entry only in the bit that tells "a" from "A": "@" is 0x40 and
    // "`" 0x60, "[" is 0x5B and "{" 0x7B, \xC1 and \xE1 likewise. A fold that changed this bit in
    // bytes other than a-z would find them.
    const Case cases[] = {
        {"dl1abcde", true},     {"DL1ABCDEF/p", true}, {"DL1ABCDEF", false},
        {"DL1ABCD", false},     {"DL1ABCDE/", false},  {"`k1a", true},
        {"@K1A", false},        {"k1a{", true},        {"K1A[", false},
        {"DL1ABCD@", false},    {"dl1abcd`", true},    {"DL1ABCDEF/@", false},
        {"DL1ABCDEF/`", true},  {"\xC1/", false},      {"\xE1/", true},
        {"K1ABCDEFG", false},   {"k1abcdefgh", true},  {"K1ABCDEFGHI", true},
        {"K1ABCDEFGHJ", false}, {"K1ABCDEF", false},
    };
    for (const Kind kind : {Kind::kSorted, Kind::kUnsorted}) {
        SCOPED_TRACE(kind == Kind::kSorted ? "sorted" : "unsorted");
        const CallList list = Filled(kind, adds);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(list.Contains(c.text), c.found);
            const std::int32_t index = list.IndexOf(c.text);
            ASSERT_EQ(index != -1, c.found);
            if (c.found) {
                // At returns the text with the letter case it was added in, so both sides are
                // folded before they are compared.
                EXPECT_EQ(UpperAscii(list.At(index)), UpperAscii(c.text));
            }
        }
    }
}

TEST(CallListTest, DeleteMovesLaterEntriesUpAndIgnoresIndexesOutOfRange) {
    for (const Kind kind : {Kind::kSorted, Kind::kUnsorted}) {
        SCOPED_TRACE(kind == Kind::kSorted ? "sorted" : "unsorted");
        CallList list = Filled(kind, {"A", "B", "C", "D"});
        const std::uint64_t before = list.Revision();
        // The nearest indexes outside 0 to 3. A delete that removes nothing must leave the
        // revision alone too.
        list.Delete(-1);
        list.Delete(4);
        EXPECT_EQ(list.Revision(), before);
        EXPECT_EQ(list.Count(), 4);

        list.Delete(1);
        EXPECT_NE(list.Revision(), before);
        EXPECT_EQ(Entries(list), (std::vector<std::string>{"A", "C", "D"}));
        EXPECT_EQ(list.IndexOf("C"), 1);
        EXPECT_EQ(list.IndexOf("B"), -1);
        // Deleting from the back and then the front leaves "C" alone; removing that as well checks
        // that an emptied list still answers lookups and takes a new text at index 0.
        list.Delete(2);
        list.Delete(0);
        EXPECT_EQ(Entries(list), (std::vector<std::string>{"C"}));
        list.Delete(0);
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.IndexOf("C"), -1);
        EXPECT_EQ(list.Add("B"), 0);
    }
}

TEST(CallListTest, ClearEmptiesTheListAndEveryChangeMovesTheRevision) {
    for (const Kind kind : {Kind::kSorted, Kind::kUnsorted}) {
        SCOPED_TRACE(kind == Kind::kSorted ? "sorted" : "unsorted");
        CallList list(kind);
        EXPECT_EQ(list.GetKind(), kind);
        std::uint64_t last = list.Revision();
        // Tells whether the revision has moved since the last call and takes the new value as the
        // base for the next, so each check covers just the steps between two calls.
        const auto changed = [&] {
            const bool moved = list.Revision() != last;
            last = list.Revision();
            return moved;
        };
        list.Add("A");
        EXPECT_TRUE(changed());
        list.Add("A");
        EXPECT_TRUE(changed());
        list.Delete(0);
        EXPECT_TRUE(changed());
        list.IndexOf("A");
        list.At(0);
        EXPECT_FALSE(changed());
        list.Clear();
        EXPECT_TRUE(changed());
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.IndexOf("A"), -1);
        EXPECT_EQ(list.Add("b"), 0);
        EXPECT_EQ(list.IndexOf("B"), 0);
    }
}

// A plain model of the list: linear search and stable insertion.
class ReferenceList {
  public:
    explicit ReferenceList(Kind kind) : kind_(kind) {}

    std::int32_t Count() const { return static_cast<std::int32_t>(order_.size()); }
    // The index must be in range, as nothing checks it. The reference points into texts_, so an
    // Add may make it invalid.
    const std::string& At(std::int32_t index) const { return texts_[order_[index]].text; }

    // Stores the text first and then inserts its number into order_, because the comparison in
    // upper_bound looks the new text up by that number. upper_bound gives the place after all
    // equals: with "a" and "A" in the list, another "a" lands at index 2. Strings compare their
    // bytes as unsigned, so \xE4 sorts after ASCII.
    std::int32_t Add(std::string_view text) {
        const std::string_view cut = text.substr(0, text.find('\0'));
        texts_.push_back({std::string(cut), UpperAscii(cut)});
        const std::size_t added = texts_.size() - 1;
        auto at = order_.end();
        if (kind_ == Kind::kSorted) {
            at = std::upper_bound(
                order_.begin(), order_.end(), added,
                [&](std::size_t a, std::size_t b) { return texts_[a].folded < texts_[b].folded; });
        }
        const auto placed = order_.insert(at, added);
        return static_cast<std::int32_t>(placed - order_.begin());
    }

    // Removes only the number; the text stays in texts_, so the other numbers in order_ remain
    // right.
    void Delete(std::int32_t index) {
        if (index >= 0 && index < Count()) {
            order_.erase(order_.begin() + index);
        }
    }

    std::int32_t IndexOf(std::string_view text) const {
        const std::string folded = UpperAscii(text.substr(0, text.find('\0')));
        for (std::size_t i = 0; i < order_.size(); ++i) {
            if (texts_[order_[i]].folded == folded) {
                return static_cast<std::int32_t>(i);
            }
        }
        return -1;
    }

    void Clear() { order_.clear(); }

  private:
    struct Text {
        std::string text;
        std::string folded;
    };

    Kind kind_;
    std::vector<Text> texts_;         // every text ever added
    std::vector<std::size_t> order_;  // the list, as indexes into texts_
};

// Random operations against the model, on texts from a small alphabet so that
// equal texts, case variants, shared prefixes and long texts all come up, and
// with phases of growth and shrinking so that the list's storage splits, joins
// and drops deleted entries many times.
TEST(CallListTest, MatchesAPlainListOverRandomOperations) {
    const std::string alphabet = "aAbB1/\xE4";
    for (const Kind kind : {Kind::kSorted, Kind::kUnsorted}) {
        SCOPED_TRACE(kind == Kind::kSorted ? "sorted" : "unsorted");
        std::mt19937 rng(kind == Kind::kSorted ? 1 : 2);
        const auto random_text = [&] {
            std::string text(std::uniform_int_distribution<std::size_t>(0, 11)(rng), 'x');
            for (char& c : text) {
                c = alphabet[std::uniform_int_distribution<std::size_t>(0,
                                                                        alphabet.size() - 1)(rng)];
            }
            // About one text in 16 gets a NUL in its middle, so that only its first half counts;
            // an empty text becomes a lone NUL and counts as empty.
            if (rng() % 16 == 0) {
                text.insert(text.size() / 2, 1, '\0');
            }
            return text;
        };
        CallList list(kind);
        ReferenceList model(kind);
        constexpr int kOperations = 60000;
        constexpr int kPhase = 6000;
        for (int op = 0; op < kOperations; ++op) {
            const bool growing = (op / kPhase) % 2 == 0;
            // Of 1000 rolls, a growing phase gives 650 to adds, 98 to deletes, 1 to a run of
            // deletes and 8 to a run of adds; a shrinking phase gives 150, 598, 7 and 2. The other
            // 243 are lookups in both.
            const auto roll = static_cast<unsigned>(rng() % 1000);
            const auto random_index = [&] {
                // Both ends of the range, -1 and the count, are no valid index, so deletes that
                // must do nothing come up as well.
                return std::uniform_int_distribution<std::int32_t>(-1, model.Count())(rng);
            };
            if (op == kOperations / 2) {
                // This operation is the first after a growing phase, so Clear meets a list that
                // has had time to fill.
                list.Clear();
                model.Clear();
            } else if (roll < (growing ? 650u : 150u)) {
                const std::string text = random_text();
                ASSERT_EQ(list.Add(text), model.Add(text)) << "op " << op;
            } else if (roll < 748) {
                const std::int32_t index = random_index();
                list.Delete(index);
                model.Delete(index);
            } else if (roll < (growing ? 749u : 755u)) {
                // A run of deletes at the front, the back or one place in
                // between empties one chunk beside full ones.
                const unsigned where = static_cast<unsigned>(rng() % 3);
                // Drawn once for the whole run: each delete moves the next entry to the same
                // index. When the entries behind it run out, both lists ignore the remaining
                // deletes.
                const std::int32_t middle = random_index();
                for (int i = 0; i < 100; ++i) {
                    const std::int32_t index = where == 0   ? 0
                                               : where == 1 ? model.Count() - 1
                                                            : middle;
                    list.Delete(index);
                    model.Delete(index);
                }
            } else if (roll < 757) {
                // A run of adds at one place in the sorted order fills one chunk.
                const std::string base = random_text();
                for (int i = 0; i < 100; ++i) {
                    // The shared beginning keeps the texts close together in the sorted order. If
                    // base holds a NUL, all 100 are cut there and are equal.
                    const std::string text = base + random_text();
                    ASSERT_EQ(list.Add(text), model.Add(text)) << "op " << op;
                }
            } else {
                const std::string text = random_text();
                ASSERT_EQ(list.IndexOf(text), model.IndexOf(text)) << "op " << op;
                ASSERT_EQ(list.Contains(text), model.IndexOf(text) != -1) << "op " << op;
            }
            ASSERT_EQ(list.Count(), model.Count()) << "op " << op;
            // Compares all entries after operations 999, 1999 and so on; the last such check falls
            // on the final operation.
            if (op % 1000 == 999) {
                for (std::int32_t i = 0; i < model.Count(); ++i) {
                    ASSERT_EQ(list.At(i), model.At(i)) << "op " << op << " index " << i;
                }
            }
        }
    }
}

}  // namespace
}  // namespace brevlan
