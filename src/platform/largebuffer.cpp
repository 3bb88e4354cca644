#include "platform/largebuffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace platform {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

void* AllocateLarge(std::size_t size) noexcept {
    if (size < kHugePage) return std::malloc(size == 0 ? 1 : size);
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    if (rounded < size) return nullptr;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (p) ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void FreeLarge(void* p) noexcept { std::free(p); }

}  // namespace platform
