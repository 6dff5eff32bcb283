#include "large_memory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace brevlan {

namespace {

constexpr std::size_t kSmallPage = 4096;

// The size of an allocation's mapping: whole pages of `page` bytes.
std::size_t MappedSize(std::size_t bytes, std::size_t page = kLargePage) {
    return (bytes + page - 1) / page * page;
}

// Memory from AllocateLarge of `bytes` comes zeroed when it is mapped on its own.
void* AllocateZeroed(std::size_t bytes) {
    void* const memory = AllocateLarge(bytes);
    if (bytes < kFilledFrom) {
        std::memset(memory, 0, bytes);
    }
    return memory;
}

// A new mapping of `size` bytes (whole large pages) that starts at a large
// page's boundary: mapped with a large page's room to spare, the rest given
// back at once. Null where the system has no room.
char* MapAligned(std::size_t size, int protection, int flags) {
    if (size > std::numeric_limits<std::size_t>::max() - kLargePage) {
        return nullptr;
    }
    void* const mapped =
        ::mmap(nullptr, size + kLargePage, protection, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    char* const start = static_cast<char*>(mapped);
    const std::size_t skip =
        (kLargePage - reinterpret_cast<std::uintptr_t>(start) % kLargePage) % kLargePage;
    char* const memory = start + skip;
    if (skip > 0) {
        ::munmap(start, skip);
    }
    ::munmap(memory + size, kLargePage - skip);
    return memory;
}

// Asks for large pages for a large mapping: a hint only, without them the
// memory works as well.
void HintLargePages([[maybe_unused]] char* memory, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
    ::madvise(memory, size, MADV_HUGEPAGE);
#endif
}

// Moves the pages of a large mapping of `old_map` bytes to the start of a new
// one of `new_map` bytes, at a large page's boundary; the rest of it is new
// zero pages. Null, with nothing changed, where the system cannot.
void* MoveToLargerMapping(void* memory, std::size_t old_map, std::size_t new_map) {
#ifdef MREMAP_FIXED
    // Room held for the new mapping until the old pages are moved into it.
    char* const target = MapAligned(new_map, PROT_NONE, MAP_NORESERVE);
    if (target == nullptr) {
        return nullptr;
    }
    if (::mremap(memory, old_map, new_map, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
        ::munmap(target, new_map);
        return nullptr;
    }
    HintLargePages(target, new_map);
    return target;
#else
    (void)memory;
    (void)old_map;
    (void)new_map;
    return nullptr;
#endif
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
    if (bytes > std::numeric_limits<std::size_t>::max() - kLargePage) {
        throw std::bad_alloc();
    }
    const std::size_t size = MappedSize(bytes);
    char* const memory = MapAligned(size, PROT_READ | PROT_WRITE, 0);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    HintLargePages(memory, size);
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

void* ResizeLarge(void* memory, std::size_t old_bytes, std::size_t new_bytes) {
    if (memory == nullptr) {
        return AllocateZeroed(new_bytes);
    }
    if (old_bytes >= kLargeFrom && new_bytes > old_bytes) {
        // The bytes after the old ones in its last large page are zeroed
        // here; the pages after them come new.
        const std::size_t old_map = MappedSize(old_bytes);
        const std::size_t new_map = MappedSize(new_bytes);
        char* const bytes = static_cast<char*>(memory);
        std::memset(bytes + old_bytes, 0, std::min(old_map, new_bytes) - old_bytes);
        if (new_map == old_map) {
            return memory;
        }
        if (void* const moved = MoveToLargerMapping(memory, old_map, new_map)) {
            return moved;
        }
    }
    void* const resized = AllocateZeroed(new_bytes);
    std::memcpy(resized, memory, std::min(old_bytes, new_bytes));
    FreeLarge(memory, old_bytes);
    return resized;
}

}  // namespace brevlan
