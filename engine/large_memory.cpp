#include "large_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace brevlan {

namespace {

constexpr std::size_t kSmallPage = 4096;

// The size of an allocation's mapping: whole pages of `page` bytes.
std::size_t MappedSize(std::size_t bytes, std::size_t page = kLargePage) {
    return (bytes + page - 1) / page * page;
}

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    if (bytes < kFilledFrom) {
        return ::operator new(bytes);
    }
    if (bytes < kLargeFrom) {
        // Filled as it is mapped: a page fault costs a virtual machine far
        // more than the system's filling of the page in the same call.
        void* const mapped = ::mmap(nullptr, MappedSize(bytes, kSmallPage), PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapped == MAP_FAILED) {
            throw std::bad_alloc();
        }
        return mapped;
    }
    if (bytes > std::numeric_limits<std::size_t>::max() - 2 * kLargePage) {
        throw std::bad_alloc();
    }
    // Mapped with a large page's room to spare, so that the part kept starts
    // at a large page's boundary; the rest is given back at once.
    const std::size_t size = MappedSize(bytes);
    void* const mapped = ::mmap(nullptr, size + kLargePage, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    char* const start = static_cast<char*>(mapped);
    const std::size_t skip =
        (kLargePage - reinterpret_cast<std::uintptr_t>(start) % kLargePage) % kLargePage;
    char* const memory = start + skip;
    if (skip > 0) {
        ::munmap(start, skip);
    }
    ::munmap(memory + size, kLargePage - skip);
#ifdef MADV_HUGEPAGE
    // A hint only: without large pages the memory works as well.
    ::madvise(memory, size, MADV_HUGEPAGE);
#endif
    return memory;
}

void FreeLarge(void* memory, std::size_t bytes) noexcept {
    if (memory == nullptr) {
        return;
    }
    if (bytes < kFilledFrom) {
        ::operator delete(memory);
        return;
    }
    ::munmap(memory, bytes < kLargeFrom ? MappedSize(bytes, kSmallPage) : MappedSize(bytes));
}

}  // namespace brevlan
