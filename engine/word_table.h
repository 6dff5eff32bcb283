#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "census_key.h"

namespace brevlan::census {

// The calls of up to 7 bytes as words in one array, found by linear probing
// from the slot that the word's hash picks: a lookup reads one cache line,
// where a table with its control bytes apart reads two. A slot holds its
// word with kTakenBit set, or 0 when it is free; the table doubles when
// four fifths of its slots are taken. A fuller table makes searches longer,
// but those stay within a line or two, where a table twice the size would
// miss the cache twice as often: 8 bytes a word keep the table of a log of
// 400,000 calls within 4 MB.
class WordTable {
  public:
    // The slot of the word (without kMultiBit), added with the bits of
    // `word` and `first` as its first record when it is not in the table
    // yet, as `added` then tells. Throws std::bad_alloc. Always made part of
    // each tally, which calls it for nearly every record: a call of its own
    // costs a few nanoseconds a record.
    __attribute__((always_inline)) std::uint64_t& Find(std::uint64_t word, std::size_t hash,
                                                       std::uint32_t first, bool& added) {
        if (5 * (size_ + 1) > 4 * slots_.size()) {
            Grow();
        }
        const std::size_t mask = slots_.size() - 1;
        const std::uint64_t taken = word | kTakenBit;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            std::uint64_t& slot = slots_[i];
            if ((slot & ~kMultiBit) == taken) {
                added = false;
                return slot;
            }
            if (slot == 0) {
                slot = taken;
                firsts_[i] = first;
                ++size_;
                added = true;
                return slot;
            }
        }
    }
    // Asks for the slot that the hash picks, and its first record, which an
    // added word writes, to be brought into the cache.
    void Prefetch(std::size_t hash) const {
        if (!slots_.empty()) {
            const std::size_t i = hash & (slots_.size() - 1);
            __builtin_prefetch(slots_.data() + i);
            __builtin_prefetch(firsts_.data() + i, 1);
        }
    }
    // Hands every word in the table, with its kMultiBit, and its first
    // record to `each`.
    template <typename Each>
    void ForEach(Each each) const {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (const std::uint64_t slot = slots_[i]; slot != 0) {
                each(slot & ~kTakenBit, firsts_[i]);
            }
        }
    }

    // The bit that marks a slot as taken: words have a length of up to 7 in
    // the low bits of their top byte, so this one is free.
    static constexpr std::uint64_t kTakenBit = std::uint64_t{0x40} << 56;

  private:
    // The first table's slots, half a KiB of them: the table grows with the
    // log, so that a small log costs little memory and little time (every
    // walk through the table reads all of its slots).
    static constexpr std::size_t kFirstSlots = 64;

    // Doubles the slots, those of the old table kept at its front, and moves
    // each word, with its first record, to where the larger table looks for
    // it, in the order of the old slots, without a second table.
    //
    // A word placed so stays where it is: its search, from the slot that its
    // hash picks in the larger table to the slot where it lands, passes only
    // slots that are already done. A word whose hash picks the same slot of
    // the lower half as before lands at the latest where it was, as the
    // slots from there up to it were taken by words before it, which are
    // done. One whose hash now picks a slot of the upper half lands there,
    // among words moved, or past the last slot at the first ones, which are
    // done as well. Only the words that a search in the old table found past
    // its last slot, at its first slots, would break this: they are taken
    // out first and put back last.
    void Grow();

    // A power of two of them, or none before the first word.
    std::vector<std::uint64_t> slots_;
    // The number of the first record of each slot's word, beside the slot
    // rather than in it: 4 bytes a slot, which the split's set of one-QSO
    // records is made from.
    std::vector<std::uint32_t> firsts_;
    std::size_t size_ = 0;  // the slots taken
};

}  // namespace brevlan::census
