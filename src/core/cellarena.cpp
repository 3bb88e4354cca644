#include "core/cellarena.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace core {
namespace {

constexpr std::size_t kFirstChunk = 64 * 1024;
constexpr std::size_t kLargestChunk = 8 * 1024 * 1024;

}  // namespace

std::string_view CellArena::Store(std::string_view text) {
    if (m_chunks.empty() || m_chunks.back().size - m_used < text.size()) {
        // Chunks double up to 8 MiB, so a small list stays small and a big
        // one lives in huge pages.
        const std::size_t previous = m_chunks.empty() ? 0 : m_chunks.back().size;
        const std::size_t size = std::max(text.size(), std::clamp(previous * 2, kFirstChunk, kLargestChunk));
        platform::Buffer data(static_cast<std::uint8_t*>(platform::AllocateLarge(size)));
        if (!data) throw std::bad_alloc();
        m_chunks.push_back({std::move(data), size});
        m_used = 0;
    }
    char* at = reinterpret_cast<char*>(m_chunks.back().data.get()) + m_used;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    m_used += text.size();
    return {at, text.size()};
}

void CellArena::Clear() {
    if (m_chunks.size() > 1) m_chunks.erase(m_chunks.begin() + 1, m_chunks.end());
    m_used = 0;
}

}  // namespace core
