#include "engine/split_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace brevlan {
namespace {

// A log of any length keeps at most kMostMarks marks, each one of those it
// was told of, and the pieces between them about equally long.
TEST(PieceMarks, StayFewAndWholeForALogOfAnySize) {
    constexpr std::uint64_t kHeaderEnd = 100;
    constexpr std::uint64_t kRecordBytes = 7;
    PieceMarks marks;
    marks.Start(kHeaderEnd, 10);
    for (std::uint64_t records = 1; records <= 200000; ++records) {
        marks.Note(kHeaderEnd + records * kRecordBytes, records,
                   static_cast<std::int64_t>(2 * records));
    }
    const std::vector<PieceMark>& m = marks.Marks();
    ASSERT_LE(m.size(), PieceMarks::kMostMarks);
    ASSERT_GT(m.size(), PieceMarks::kMostMarks / 2);
    EXPECT_EQ(m.front().offset, kHeaderEnd);
    EXPECT_EQ(m.front().records, 0U);
    std::uint64_t shortest = UINT64_MAX;
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < m.size(); ++i) {
        EXPECT_EQ(m[i].offset, kHeaderEnd + m[i].records * kRecordBytes) << i;
        EXPECT_EQ(m[i].lines, static_cast<std::int64_t>(2 * m[i].records)) << i;
        ASSERT_GT(m[i].offset, m[i - 1].offset) << i;
        shortest = std::min(shortest, m[i].offset - m[i - 1].offset);
        longest = std::max(longest, m[i].offset - m[i - 1].offset);
    }
    EXPECT_LE(longest, 2 * shortest);
}

}  // namespace
}  // namespace brevlan
