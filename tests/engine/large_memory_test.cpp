#include "engine/large_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

namespace brevlan {
namespace {

// Every byte of memory of each size can be written and read back, and large
// memory starts at a large page's boundary, around the thresholds and the
// page sizes where the rounding could go wrong.
TEST(LargeMemoryTest, EverySizeIsWholeAndLargeMemoryIsAligned) {
    const std::size_t sizes[] = {1,
                                 kFilledFrom - 1,
                                 kFilledFrom,
                                 kFilledFrom + 4095,
                                 kFilledFrom + 4097,
                                 kLargeFrom - 1,
                                 kLargeFrom,
                                 kLargePage - 1,
                                 kLargePage,
                                 kLargePage + 1,
                                 3 * kLargePage - 5};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        auto* const memory = static_cast<unsigned char*>(AllocateLarge(size));
        ASSERT_NE(memory, nullptr);
        if (size >= kLargeFrom) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % kLargePage, 0U);
        }
        for (std::size_t i = 0; i < size; ++i) {
            memory[i] = static_cast<unsigned char>(i * 7);
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < size; ++i) {
            wrong += memory[i] == static_cast<unsigned char>(i * 7) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0U);
        FreeLarge(memory, size);
    }
}

// A container that grows from heap memory into large memory and back keeps
// its elements.
TEST(LargeMemoryTest, ContainerKeepsItsElementsAcrossTheThreshold) {
    std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> numbers;
    const std::size_t count = 3 * kLargePage / sizeof(std::uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
        numbers.push_back(static_cast<std::uint32_t>(i));
    }
    std::vector<std::uint32_t> expected(count);
    std::iota(expected.begin(), expected.end(), 0U);
    EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), expected.begin()));
    numbers.resize(10);
    numbers.shrink_to_fit();
    EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), expected.begin()));
}

TEST(LargeMemoryTest, BufferMovesItsBytes) {
    LargeBuffer buffer(kLargeFrom);
    std::memset(buffer.get(), 'x', buffer.size());
    LargeBuffer moved(std::move(buffer));
    EXPECT_FALSE(buffer);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved[kLargeFrom - 1], 'x');
    LargeBuffer other(16);
    other = std::move(moved);
    EXPECT_EQ(other.size(), kLargeFrom);
    EXPECT_EQ(other[0], 'x');
}

}  // namespace
}  // namespace brevlan
