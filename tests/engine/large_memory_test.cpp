#include "engine/large_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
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
    // Grown an element at a time, so that it crosses the threshold growing.
    for (std::size_t i = 0; i < count; ++i) {
        // NOLINTNEXTLINE(performance-inefficient-vector-operation)
        numbers.push_back(static_cast<std::uint32_t>(i));
    }
    std::vector<std::uint32_t> expected(count);
    std::iota(expected.begin(), expected.end(), 0U);
    EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), expected.begin()));
    numbers.resize(10);
    numbers.shrink_to_fit();
    EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), expected.begin()));
}

// Memory resized from every kind to every kind keeps its bytes, gets zeros
// after them, and is aligned where it is large: growing within a large page,
// into new large pages, out of the heap and of filled small pages, and
// shrinking.
TEST(LargeMemoryTest, ResizedMemoryKeepsItsBytesAndGetsZerosAfterThem) {
    const std::pair<std::size_t, std::size_t> resizes[] = {
        {0, 100},
        {100, 5000},
        {100, kFilledFrom + 1},
        {kFilledFrom + 1, kLargeFrom},
        {kLargeFrom, kLargePage},
        {kLargeFrom, kLargePage + 1},
        {kLargePage, 4 * kLargePage},
        {4 * kLargePage, 3 * kLargePage - 7},
        {3 * kLargePage, 100},
    };
    for (const auto& [old_size, new_size] : resizes) {
        SCOPED_TRACE(std::to_string(old_size) + " -> " + std::to_string(new_size));
        auto* memory =
            old_size == 0 ? nullptr : static_cast<unsigned char*>(AllocateLarge(old_size));
        for (std::size_t i = 0; i < old_size; ++i) {
            memory[i] = static_cast<unsigned char>(i * 7 + 1);
        }
        memory = static_cast<unsigned char*>(ResizeLarge(memory, old_size, new_size));
        ASSERT_NE(memory, nullptr);
        if (new_size >= kLargeFrom) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % kLargePage, 0U);
        }
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < new_size; ++i) {
            const auto want = i < old_size ? static_cast<unsigned char>(i * 7 + 1) : 0;
            wrong += memory[i] == want ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0U);
        FreeLarge(memory, new_size);
    }
}

TEST(LargeMemoryTest, ArrayGrowsKeepingItsElementsAndMoves) {
    LargeArray<std::uint64_t> numbers;
    EXPECT_TRUE(numbers.empty());
    std::size_t filled = 0;
    for (const std::size_t size : {std::size_t{10}, kLargeFrom / 8, kLargePage / 4, kLargePage}) {
        numbers.Resize(size);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < size; ++i) {
            wrong += numbers[i] == (i < filled ? i * 3 : 0) ? 0 : 1;
            numbers[i] = i * 3;
        }
        EXPECT_EQ(wrong, 0U) << size;
        filled = size;
    }
    LargeArray<std::uint64_t> moved(std::move(numbers));
    EXPECT_TRUE(numbers.empty());  // NOLINT(bugprone-use-after-move): a moved-from array is empty
    ASSERT_EQ(moved.size(), kLargePage);
    EXPECT_EQ(moved[kLargePage - 1], (kLargePage - 1) * 3);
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
