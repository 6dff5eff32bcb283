#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <utility>

namespace brevlan {

// Memory for the engine's large buffers and tables, in large pages where the
// system has them.
//
// Every small page of new memory costs a page fault when it is first touched,
// and a fault costs far more than the page's bytes: on a virtual machine as
// much as 10 µs or more, which for the few megabytes a run of a large log
// fills makes a good part of its system time. Memory of kLargeFrom bytes or
// more is therefore mapped on its own, in whole large pages of 2 MiB, and the
// system is asked to back it with large pages: one fault for each. Where it
// has none, the memory gets small pages, as any other. Memory of kFilledFrom
// bytes up to kLargeFrom, such as the read and write buffers, is mapped on its
// own in small pages that the system fills in one go when it maps them,
// rather than in a fault each. Smaller memory comes from the heap as ever.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;
inline constexpr std::size_t kLargeFrom = std::size_t{1} << 20;
inline constexpr std::size_t kFilledFrom = std::size_t{64} << 10;

// `bytes` of memory, their contents undefined. Throws std::bad_alloc.
void* AllocateLarge(std::size_t bytes);
// Gives back memory from AllocateLarge, with the same size.
void FreeLarge(void* memory, std::size_t bytes) noexcept;

// An allocator that takes its memory from AllocateLarge, for the containers
// that grow to megabytes.
template <typename T>
struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <typename U>
    explicit(false) LargeAllocator(const LargeAllocator<U>& /*other*/) {}

    T* allocate(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(AllocateLarge(count * sizeof(T)));
    }
    void deallocate(T* memory, std::size_t count) noexcept { FreeLarge(memory, count * sizeof(T)); }

    friend bool operator==(const LargeAllocator&, const LargeAllocator&) { return true; }
};

// A buffer of bytes from AllocateLarge that it owns; empty when made without
// a size or moved from.
class LargeBuffer {
  public:
    LargeBuffer() = default;
    explicit LargeBuffer(std::size_t size)
        : bytes_(static_cast<char*>(AllocateLarge(size))), size_(size) {}
    ~LargeBuffer() { FreeLarge(bytes_, size_); }
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
    LargeBuffer(LargeBuffer&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    LargeBuffer& operator=(LargeBuffer&& other) noexcept {
        if (this != &other) {
            FreeLarge(bytes_, size_);
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    char* get() const { return bytes_; }
    char& operator[](std::size_t index) const { return bytes_[index]; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return bytes_ != nullptr; }

  private:
    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace brevlan
