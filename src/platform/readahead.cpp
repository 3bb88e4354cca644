#include "platform/readahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {
namespace {

constexpr std::size_t kSmallestWindow = ReadAhead::kLargestServed;
constexpr std::size_t kLargestWindow = 2 * 1024 * 1024;
// Windows read ahead at once, each by a helper thread of its own: copying a
// volume in from the system cache takes a processor's time, so two helpers
// keep pace with an engine that examines every cluster.
constexpr std::size_t kWindowsAhead = 2;

}  // namespace

ReadAhead::ReadAhead(Device& device, std::uint64_t length) : m_device(device), m_length(length) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& thread : m_threads) thread.join();
}

bool ReadAhead::Read(std::uint64_t position, void* buffer, std::size_t size) {
    if (size == 0 || size > kLargestServed) return false;
    const Window& w = m_current;
    const bool inWindow = w.length > 0 && position >= w.start && position - w.start + size <= w.length;
    if (!inWindow) {
        const bool runsOn = w.length > 0 && position >= w.start && position <= w.start + w.length;
        if (TakeAhead(position, size)) {
            RequestAhead();
        } else {
            m_fill = runsOn ? std::min(m_fill * 2, kLargestWindow) : kSmallestWindow;
            if (!FillNow(position, size)) return false;
            // Streaming: from now on the next windows are read while this one is used.
            if (m_fill == kLargestWindow) RequestAhead();
        }
    }
    std::memcpy(buffer, m_current.data.get() + (position - m_current.start), size);
    return true;
}

bool ReadAhead::TakeAhead(std::uint64_t position, std::size_t size) {
    std::unique_lock lock(m_mutex);
    if (m_ahead.empty()) return false;
    Window& next = m_ahead.front();
    if (position < next.start || position + size > next.start + next.asked) {
        // The reads went elsewhere: what is being read ahead is of no use.
        ForgetAhead(lock);
        return false;
    }
    m_changed.wait(lock, [&] { return next.state == State::Ready || next.state == State::Failed; });
    const bool usable = next.state == State::Ready && position + size <= next.start + next.length;
    if (!usable) {
        ForgetAhead(lock);
        return false;
    }
    if (m_current.data) m_spare.push_back(std::move(m_current.data));
    m_current = std::move(next);
    m_ahead.pop_front();
    return true;
}

bool ReadAhead::FillNow(std::uint64_t position, std::size_t size) {
    if (!m_current.data) {
        std::lock_guard lock(m_mutex);
        m_current.data = NewBuffer();
        if (!m_current.data) return false;
    }
    m_current.length = 0;
    if (position >= m_length) return false;
    const std::size_t fill = static_cast<std::size_t>(std::min<std::uint64_t>(m_fill, m_length - position));
    std::size_t got = 0;
    // A window that cannot be filled (a bad sector beyond the request) leaves
    // the read to go straight to the device.
    if (m_device.ReadAt(position, m_current.data.get(), fill, got) != ERROR_SUCCESS) return false;
    m_current.start = position;
    m_current.length = got;
    return position - m_current.start + size <= m_current.length;
}

void ReadAhead::RequestAhead() {
    {
        std::lock_guard lock(m_mutex);
        std::uint64_t start = m_ahead.empty() ? m_current.start + m_current.length
                                              : m_ahead.back().start + m_ahead.back().asked;
        if (m_current.length == 0) return;
        while (m_ahead.size() < kWindowsAhead && start < m_length) {
            Window window;
            window.data = NewBuffer();
            if (!window.data) break;
            window.start = start;
            window.asked = static_cast<std::size_t>(std::min<std::uint64_t>(kLargestWindow, m_length - start));
            start += window.asked;
            m_ahead.push_back(std::move(window));
        }
        while (m_threads.size() < kWindowsAhead) m_threads.emplace_back([this] { Run(); });
    }
    m_changed.notify_all();
}

void ReadAhead::ForgetAhead(std::unique_lock<std::mutex>& lock) {
    // A helper may be reading into a window: wait until none is.
    m_changed.wait(lock, [&] {
        return std::none_of(m_ahead.begin(), m_ahead.end(), [](const Window& w) { return w.state == State::Reading; });
    });
    for (auto& window : m_ahead) m_spare.push_back(std::move(window.data));
    m_ahead.clear();
}

LargeBytes ReadAhead::NewBuffer() {
    if (!m_spare.empty()) {
        LargeBytes buffer = std::move(m_spare.back());
        m_spare.pop_back();
        return buffer;
    }
    return LargeBytes(static_cast<std::uint8_t*>(AllocateLarge(kLargestWindow)));
}

void ReadAhead::Drop() {
    std::unique_lock lock(m_mutex);
    ForgetAhead(lock);
    m_current.length = 0;
    m_fill = 0;
}

void ReadAhead::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        Window* job = nullptr;
        m_changed.wait(lock, [&] {
            if (m_stopping) return true;
            for (auto& window : m_ahead) {
                if (window.state == State::Waiting) {
                    job = &window;
                    return true;
                }
            }
            return false;
        });
        if (m_stopping) return;
        job->state = State::Reading;
        const std::uint64_t start = job->start;
        const std::size_t asked = job->asked;
        std::uint8_t* const into = job->data.get();
        lock.unlock();
        std::size_t got = 0;
        const DWORD error = m_device.ReadAt(start, into, asked, got);
        lock.lock();
        // Windows leave the queue only once no helper reads into them, so
        // `job` still points at this one.
        job->length = got;
        job->state = error == ERROR_SUCCESS ? State::Ready : State::Failed;
        m_changed.notify_all();
    }
}

}  // namespace platform
