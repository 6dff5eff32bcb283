#include "large_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace brevlan {

namespace {

// The size of a large allocation's mapping: whole large pages.
std::size_t MappedSize(std::size_t bytes) {
    return (bytes + kLargePage - 1) / kLargePage * kLargePage;
}

}  // namespace

void* AllocateLarge(std::size_t bytes) {
    if (bytes < kLargeFrom) {
        return ::operator new(bytes);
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
    if (bytes < kLargeFrom) {
        ::operator delete(memory);
        return;
    }
    ::munmap(memory, MappedSize(bytes));
}

}  // namespace brevlan
