// Memory for large, long-lived buffers (the volume read-ahead window, the
// found-item list): a block of 2 MiB or more is aligned to the huge-page size
// and backed by huge pages where the system has them, so filling it costs a few
// page faults instead of one per 4 KiB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace platform {

// Returns nullptr when the memory is not there. Free with FreeLarge. With
// `zeroed` the bytes read as zeros (a large block always does: it is fresh).
void* AllocateLarge(std::size_t size, bool zeroed = false) noexcept;
void FreeLarge(void* p) noexcept;
// Resizes a block of AllocateLarge, keeping its bytes; a large block is
// remapped, not copied. Returns nullptr, leaving the block as it was, when the
// memory is not there.
void* ReallocateLarge(void* p, std::size_t size) noexcept;

// A block of AllocateLarge that is a mapping of its own whatever its size
// (see MappedBytes), its bytes read as zeros: memory that pages of a file
// are to be mapped over. Freed with FreeLarge.
void* AllocateLargeMapping(std::size_t size) noexcept;

// The bytes from `p` (a block of AllocateLarge) to the end of the block's own
// mapping, page-aligned at `p` and beyond the size asked for up to the next
// huge-page boundary; 0 for a small block, which shares memory with others
// (no page of it may be mapped over). Pages of a mapped block may be mapped
// over by other mappings of this process (MAP_FIXED): ReallocateLarge and
// FreeLarge take the block as one still.
std::size_t MappedBytes(const void* p) noexcept;

struct LargeDelete {
    void operator()(void* p) const noexcept { FreeLarge(p); }
};
// A block of AllocateLarge; the engines' buffers (Allocate in faults.h) are too.
using Buffer = std::unique_ptr<std::uint8_t[], LargeDelete>;

// An allocator for containers that grow large, such as the list's row table.
template <typename T>
struct LargeAllocator {
    using value_type = T;
    LargeAllocator() = default;
    template <typename U>
    LargeAllocator(const LargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        void* p = AllocateLarge(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { FreeLarge(p); }
    template <typename U>
    bool operator==(const LargeAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace platform
