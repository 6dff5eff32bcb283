#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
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
// Memory from AllocateLarge (or null, with a size of 0) made `new_bytes`
// long: its first bytes, up to either size, are kept, and those after its old
// size are zero. Large memory that grows keeps its pages, which are moved
// rather than copied, and only the new bytes take new pages. Throws
// std::bad_alloc; the memory is unchanged then.
void* ResizeLarge(void* memory, std::size_t old_bytes, std::size_t new_bytes);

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

// An array of plain elements in memory from AllocateLarge that it owns,
// which grows in place (ResizeLarge); empty when made or moved from.
template <typename T>
class LargeArray {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    LargeArray() = default;
    ~LargeArray() { FreeLarge(data_, size_ * sizeof(T)); }
    LargeArray(const LargeArray&) = delete;
    LargeArray& operator=(const LargeArray&) = delete;
    LargeArray(LargeArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    LargeArray& operator=(LargeArray&& other) noexcept {
        if (this != &other) {
            FreeLarge(data_, size_ * sizeof(T));
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    // Makes it `count` elements long: those it had are kept, new ones are
    // zero bytes. Throws std::bad_alloc; the array is unchanged then.
    void Resize(std::size_t count) {
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        data_ = static_cast<T*>(ResizeLarge(data_, size_ * sizeof(T), count * sizeof(T)));
        size_ = count;
    }

    T* data() { return data_; }
    const T* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t index) { return data_[index]; }
    const T& operator[](std::size_t index) const { return data_[index]; }

  private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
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
