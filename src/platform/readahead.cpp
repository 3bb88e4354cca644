#include "platform/readahead.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kSmallestWindow = ReadAhead::kLargestServed;
constexpr std::size_t kLargestWindow = 2 * 1024 * 1024;
// Windows read ahead at once, each by a helper thread of its own: two helpers
// keep pace with an engine that examines every cluster.
constexpr std::size_t kWindowsAhead = 2;

}  // namespace

ReadAhead::ReadAhead(Device& device, std::uint64_t length) : m_device(device), m_length(length) {}

ReadAhead::~ReadAhead() = default;

bool ReadAhead::Read(std::uint64_t position, void* buffer, std::size_t size) {
    if (size == 0 || size > kLargestServed) return false;
    const ReadQueue::Block& w = m_current;
    const bool inWindow = w.got > 0 && position >= w.offset && position - w.offset + size <= w.got;
    if (!inWindow) {
        const bool runsOn = w.got > 0 && position >= w.offset && position <= w.offset + w.got;
        if (TakeAhead(position, size)) {
            RequestAhead();
        } else {
            m_fill = runsOn ? std::min(m_fill * 2, kLargestWindow) : kSmallestWindow;
            if (!FillNow(position, size)) return false;
            // Streaming: from now on the next windows are read while this one is used.
            if (m_fill == kLargestWindow) RequestAhead();
        }
    }
    std::memcpy(buffer, m_current.data.get() + (position - m_current.offset), size);
    return true;
}

bool ReadAhead::TakeAhead(std::uint64_t position, std::size_t size) {
    std::uint64_t offset = 0;
    std::size_t asked = 0;
    if (!m_ahead || !m_ahead->Front(offset, asked)) return false;
    ReadQueue::Block next;
    if (position >= offset && position + size <= offset + asked && m_ahead->Take(next) && next.read &&
        position + size <= next.offset + next.got) {
        // A window smaller than the helpers' goes, never into their spares.
        if (m_capacity < kLargestWindow) m_current.data.reset();
        m_ahead->Recycle(std::move(m_current));
        m_current = std::move(next);
        m_capacity = kLargestWindow;
        return true;
    }
    // The reads went elsewhere, or the window could not be read: what is
    // being read ahead is of no use.
    m_ahead->Recycle(std::move(next));
    m_ahead->Clear();
    return false;
}

bool ReadAhead::FillNow(std::uint64_t position, std::size_t size) {
    if (!m_current.data || m_capacity < m_fill) {
        // The window grows with the reads: a handle read here and there (a
        // boot sector, a table) never pays for the huge page of a streaming
        // window, which the system zeroes whole at its first touch.
        const std::size_t capacity = m_fill < kLargestWindow ? m_fill : kLargestWindow;
        m_current.data.reset(static_cast<std::uint8_t*>(AllocateLarge(capacity)));
        m_capacity = m_current.data ? capacity : 0;
        if (!m_current.data) return false;
    }
    m_current.got = 0;
    if (position >= m_length) return false;
    const std::size_t fill = static_cast<std::size_t>(std::min<std::uint64_t>(m_fill, m_length - position));
    std::size_t got = 0;
    // A window that cannot be filled (a bad sector beyond the request) leaves
    // the read to go straight to the device.
    if (m_device.ReadAt(position, m_current.data.get(), fill, got) != ERROR_SUCCESS) return false;
    m_current.offset = position;
    m_current.got = got;
    return position - m_current.offset + size <= m_current.got;
}

void ReadAhead::RequestAhead() {
    if (m_current.got == 0) return;
    if (!m_ahead) {
        std::vector<ReadQueue::Reader> readers(
            kWindowsAhead, [this](std::uint64_t offset, std::uint8_t* into, std::size_t size, std::size_t& got) {
                return m_device.ReadAt(offset, into, size, got) == ERROR_SUCCESS;
            });
        m_ahead = std::make_unique<ReadQueue>(std::move(readers), kLargestWindow);
    }
    std::uint64_t start = m_ahead->Queued() == 0 ? m_current.offset + m_current.got : m_ahead->End();
    while (m_ahead->Queued() < kWindowsAhead && start < m_length) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kLargestWindow, m_length - start));
        m_ahead->Submit(start, size);
        start += size;
    }
}

void ReadAhead::Drop() {
    if (m_ahead) m_ahead->Clear();
    m_current.got = 0;
    m_fill = 0;
}

}  // namespace platform
