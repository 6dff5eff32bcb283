#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace brevlan {

// Memory for the bytes that reads and writes copy between a file's pages and
// this process, placed at the same offset within a page as the file position
// that they come from or go to.
//
// The kernel copies a read or a write with one string move, which is fastest
// when both sides share their offset within a page. A destination that lies a
// few bytes past its source's offset (as the allocator's large blocks do: they
// start 16 bytes into a page) makes every load of the copy wait for the store
// just before it, whose address aliases it within 4 KiB; on the benchmarks'
// AMD EPYC such a read took eight times as long as a read into a page.
class PageBuffer {
  public:
    static constexpr std::size_t kPageSize = 4096;

    PageBuffer() = default;
    // Room for `size` bytes at any offset within a page.
    explicit PageBuffer(std::size_t size)
        : block_(static_cast<char*>(::operator new[](size + kPageSize, kAlignment))) {}

    explicit operator bool() const { return block_ != nullptr; }
    // The place for `size` bytes (as given to the constructor) that start at
    // `file_position` of a file.
    char* For(std::uint64_t file_position) const {
        return block_.get() + file_position % kPageSize;
    }

  private:
    static constexpr std::align_val_t kAlignment{kPageSize};
    struct Free {
        void operator()(char* block) const noexcept { ::operator delete[](block, kAlignment); }
    };
    std::unique_ptr<char[], Free> block_;
};

}  // namespace brevlan
