#include "platform/largebuffer.h"

#include "platform/pagecache.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kPage = 4096;

// Every block starts with a header just before the bytes handed out. A small
// block comes from malloc; a large one is a mapping of its own that starts on a
// huge-page boundary, one page before its bytes, so that it is a single
// mapping the system can back with huge pages and grow without copying.
struct Header {
    std::size_t mapped;  // bytes mapped from the start of the page before; 0 for malloc
    std::size_t size;    // bytes asked for
};
constexpr std::size_t kSmallPrefix = 16;
static_assert(sizeof(Header) == kSmallPrefix);

Header* HeaderOf(void* p) { return reinterpret_cast<Header*>(static_cast<char*>(p) - sizeof(Header)); }

std::size_t MappedSize(std::size_t size) {
    const std::size_t total = size + kPage;
    if (total < size) return 0;
    return (total + kHugePage - 1) / kHugePage * kHugePage;
}

void* MapLarge(std::size_t size, bool headerAlone = false) {
    const std::size_t mapped = MappedSize(size);
    if (mapped == 0 || mapped + kHugePage < mapped) return nullptr;
    // Map a huge page more than needed and trim both ends to a boundary.
    void* raw = ::mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const auto base = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (base > start) ::munmap(raw, base - start);
    const std::size_t tail = start + mapped + kHugePage - (base + mapped);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(base + mapped), tail);
    ::madvise(reinterpret_cast<void*>(base), mapped, MADV_HUGEPAGE);
    // The header's page alone: writing it then zeroes one page, not the huge
    // page around it, of which other mappings may take the rest.
    if (headerAlone) ::madvise(reinterpret_cast<void*>(base), kPage, MADV_NOHUGEPAGE);
    char* bytes = reinterpret_cast<char*>(base) + kPage;
    *HeaderOf(bytes) = {mapped, size};
    return bytes;
}

void* MallocSmall(std::size_t size, bool zeroed) {
    if (size > static_cast<std::size_t>(-1) - kSmallPrefix) return nullptr;
    char* raw = static_cast<char*>(zeroed ? std::calloc(1, size + kSmallPrefix) : std::malloc(size + kSmallPrefix));
    if (!raw) return nullptr;
    char* bytes = raw + kSmallPrefix;
    *HeaderOf(bytes) = {0, size};
    return bytes;
}

// Moves `length` bytes of mappings at `from` to `to` (both page-aligned), page
// tables and all, without copying a byte: a stretch that several mappings make
// up (pages of a file mapped over a block) moves piece by piece, each split
// in two until it is one mapping. A piece the system will not move is copied
// and given back. `to` is memory of this process the move may replace.
void MovePieces(char* from, char* to, std::size_t length) {
    if (length == 0) return;
    if (::mremap(from, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, to) != MAP_FAILED) return;
    if (errno == EFAULT && length > kPage) {
        const std::size_t half = length / 2 / kPage * kPage;
        if (half > 0) {
            MovePieces(from, to, half);
            MovePieces(from + half, to + half, length - half);
            return;
        }
    }
    std::memcpy(to, from, length);
    ::munmap(from, length);
}

}  // namespace

void* AllocateLargeMapping(std::size_t size) noexcept { return MapLarge(std::max<std::size_t>(size, 1), true); }

std::size_t MappedBytes(const void* p) noexcept {
    if (!p) return 0;
    const Header header = *reinterpret_cast<const Header*>(static_cast<const char*>(p) - sizeof(Header));
    return header.mapped == 0 ? 0 : header.mapped - kPage;
}

void* AllocateLarge(std::size_t size, bool zeroed) noexcept {
    return size >= kHugePage ? MapLarge(size) : MallocSmall(size, zeroed);
}

void FreeLarge(void* p) noexcept {
    if (!p) return;
    const Header header = *HeaderOf(p);
    if (header.mapped == 0)
        std::free(static_cast<char*>(p) - kSmallPrefix);
    else {
        // Unwatched first: the address may be mapped again at once.
        ForgetMappedPages(static_cast<char*>(p) - kPage, header.mapped);
        ::munmap(static_cast<char*>(p) - kPage, header.mapped);
    }
}

void* ReallocateLarge(void* p, std::size_t size) noexcept {
    if (!p) return AllocateLarge(size);
    const Header header = *HeaderOf(p);
    if (header.mapped != 0 && size >= kHugePage) {
        const std::size_t mapped = MappedSize(size);
        if (mapped == 0) return nullptr;
        // A tail given back is unwatched first: its addresses may be mapped again at once.
        if (header.mapped > mapped) ForgetMappedPages(static_cast<char*>(p) - kPage + mapped, header.mapped - mapped);
        // Remapping moves the pages, not their bytes.
        void* moved = ::mremap(static_cast<char*>(p) - kPage, header.mapped, mapped, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED && errno == EFAULT) {
            // Several mappings make up the block (pages of a file mapped
            // over it): a fresh block, and the pieces moved into it.
            char* fresh = static_cast<char*>(MapLarge(size));
            if (!fresh) return nullptr;
            const std::size_t keep = std::min(header.mapped, mapped);
            MovePieces(static_cast<char*>(p) - kPage, fresh - kPage, keep);
            if (header.mapped > keep) ::munmap(static_cast<char*>(p) - kPage + keep, header.mapped - keep);
            moved = fresh - kPage;
        }
        if (moved == MAP_FAILED) return nullptr;
        // Pages of a file mapped in place are watched where they are now.
        MovedMappedPages(static_cast<char*>(p) - kPage, std::min(header.mapped, mapped), moved);
        char* bytes = static_cast<char*>(moved) + kPage;
        *HeaderOf(bytes) = {mapped, size};
        return bytes;
    }
    if (header.mapped == 0 && size < kHugePage) {
        char* raw = static_cast<char*>(std::realloc(static_cast<char*>(p) - kSmallPrefix, size + kSmallPrefix));
        if (!raw) return nullptr;
        char* bytes = raw + kSmallPrefix;
        HeaderOf(bytes)->size = size;
        return bytes;
    }
    void* fresh = AllocateLarge(size);
    if (!fresh) return nullptr;
    std::memcpy(fresh, p, std::min(header.size, size));
    FreeLarge(p);
    return fresh;
}

}  // namespace platform
