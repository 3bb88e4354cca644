#include "platform/faults.h"

#include <atomic>
#include <cstring>
#include <sys/mman.h>
#include <mutex>
#include <new>
#include <vector>

namespace platform {
namespace {

struct Rule {
    std::string target;
    IoKind kind;
    std::uint64_t offset;
    DWORD code;
};

std::mutex g_mutex;
std::vector<Rule> g_rules;
std::atomic<bool> g_haveRules{false};
std::atomic<int> g_allocationCountdown{0};

}  // namespace

namespace faults {

void FailAt(const std::string& target, IoKind kind, std::uint64_t offset, DWORD code) {
    std::lock_guard lock(g_mutex);
    g_rules.push_back({target, kind, offset, code});
    g_haveRules = true;
}

void FailAllocation(int nth) { g_allocationCountdown = nth; }

void Clear() {
    std::lock_guard lock(g_mutex);
    g_rules.clear();
    g_haveRules = false;
    g_allocationCountdown = 0;
}

std::optional<DWORD> Check(const std::string& target, IoKind kind, std::uint64_t offset, std::uint64_t size) {
    if (!g_haveRules || size == 0) return std::nullopt;
    std::lock_guard lock(g_mutex);
    for (const auto& r : g_rules) {
        if (r.kind == kind && r.target == target && r.offset >= offset && r.offset - offset < size) return r.code;
    }
    return std::nullopt;
}

}  // namespace faults

std::unique_ptr<std::uint8_t[]> Allocate(std::size_t size, bool zeroed) {
    int countdown = g_allocationCountdown.load();
    while (countdown > 0 && !g_allocationCountdown.compare_exchange_weak(countdown, countdown - 1)) {
    }
    if (countdown == 1) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (buffer && size >= (8u << 20)) {
        // A large buffer (a whole MFT, a FAT) is touched page by page as it is
        // filled; in huge pages that costs a few hundred faults, not tens of
        // thousands. The memory is fresh from the system, so nothing is lost.
        const auto start = (reinterpret_cast<std::uintptr_t>(buffer.get()) + 4095) & ~std::uintptr_t{4095};
        const auto end = (reinterpret_cast<std::uintptr_t>(buffer.get()) + size) & ~std::uintptr_t{4095};
        if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    if (buffer && zeroed) std::memset(buffer.get(), 0, size);
    if (!buffer) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return buffer;
}

}  // namespace platform
