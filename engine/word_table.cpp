#include "word_table.h"

#include <utility>

namespace brevlan::census {

void WordTable::Grow() {
    if (slots_.empty()) {
        firsts_.resize(kFirstSlots);
        slots_.resize(kFirstSlots);
        return;
    }
    const std::size_t old_size = slots_.size();
    std::size_t wrapped_count = 0;
    if (slots_[old_size - 1] != 0) {
        while (slots_[wrapped_count] != 0) {
            ++wrapped_count;
        }
    }
    // What can fail comes first, so that a table that cannot grow stays as
    // it was (the first records may be longer than its slots then).
    std::vector<std::pair<std::uint64_t, std::uint32_t>> wrapped;
    wrapped.reserve(wrapped_count);
    firsts_.resize(2 * old_size);
    slots_.resize(2 * old_size);
    for (std::size_t i = 0; i < wrapped_count; ++i) {
        wrapped.emplace_back(std::exchange(slots_[i], 0), firsts_[i]);
    }
    const std::size_t mask = slots_.size() - 1;
    const auto place = [&](std::uint64_t slot, std::uint32_t first) {
        std::size_t j = WordHash()(slot & ~kTakenBit) & mask;
        while (slots_[j] != 0) {
            j = (j + 1) & mask;
        }
        slots_[j] = slot;
        firsts_[j] = first;
    };
    for (std::size_t i = wrapped_count; i < old_size; ++i) {
        if (slots_[i] != 0) {
            place(std::exchange(slots_[i], 0), firsts_[i]);
        }
    }
    for (const auto& [slot, first] : wrapped) {
        place(slot, first);
    }
}

}  // namespace brevlan::census
