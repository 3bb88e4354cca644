#include "platform/faults.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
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

namespace {

// True when an injected failure takes this allocation.
bool InjectedAllocationFailure() {
    int countdown = g_allocationCountdown.load();
    while (countdown > 0 && !g_allocationCountdown.compare_exchange_weak(countdown, countdown - 1)) {
    }
    return countdown == 1;
}

}  // namespace

Buffer Allocate(std::size_t size, bool zeroed) {
    if (InjectedAllocationFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A large buffer (a whole MFT, a FAT) lives in huge pages where the system
    // has them: filling it then costs a few hundred page faults, not tens of
    // thousands.
    Buffer buffer(static_cast<std::uint8_t*>(AllocateLarge(size, zeroed)));
    if (!buffer) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return buffer;
}

Buffer AllocateMappable(std::size_t size) {
    if (InjectedAllocationFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Buffer buffer(static_cast<std::uint8_t*>(AllocateLargeMapping(size)));
    if (!buffer) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return buffer;
}

bool Reallocate(Buffer& buffer, std::size_t size) {
    if (InjectedAllocationFailure()) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    void* grown = ReallocateLarge(buffer.get(), size);
    if (!grown) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    (void)buffer.release();
    buffer.reset(static_cast<std::uint8_t*>(grown));
    return true;
}

}  // namespace platform
