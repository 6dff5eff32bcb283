#pragma once

#include <cstdint>

namespace brevlan {

// Records by their numbers, a bit for each, in memory that its maker owns.
class RecordSet {
  public:
    RecordSet(const std::uint64_t* bits, std::uint64_t size) : bits_(bits), size_(size) {}
    // The records it may hold: those numbered below it.
    std::uint64_t Size() const { return size_; }
    bool Holds(std::uint64_t record) const {
        return record < size_ && (bits_[record / 64] >> (record % 64) & 1) != 0;
    }

  private:
    const std::uint64_t* bits_;
    std::uint64_t size_;
};

}  // namespace brevlan
