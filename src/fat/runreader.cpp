#include "fat/runreader.h"

#include <utility>

namespace fat {
namespace {

// Copying a volume in from the system cache takes a processor's time; two
// helpers keep pace with a scan that examines every free cluster.
constexpr int kHelpers = 2;

}  // namespace

RunReader::RunReader(HANDLE volume, std::size_t largestRun) : m_largestRun(largestRun) {
    if (volume == INVALID_HANDLE_VALUE || volume == nullptr) return;
    for (int i = 0; i < kHelpers; ++i) {
        // Each helper has a file pointer of its own.
        HANDLE h = ReOpenFile(volume, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
        if (h == INVALID_HANDLE_VALUE) break;
        m_handles.push_back(h);
    }
    for (HANDLE h : m_handles) m_threads.emplace_back([this, h] { Work(h); });
}

RunReader::~RunReader() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& thread : m_threads) thread.join();
    for (HANDLE h : m_handles) CloseHandle(h);
}

void RunReader::Submit(std::uint32_t firstCluster, std::size_t clusters, std::uint64_t offset, std::size_t bytes) {
    {
        std::lock_guard lock(m_mutex);
        Entry entry;
        entry.run.firstCluster = firstCluster;
        entry.run.clusters = clusters;
        entry.run.offset = offset;
        entry.run.bytes = m_threads.empty() || bytes > m_largestRun ? 0 : bytes;
        if (entry.run.bytes == 0) entry.state = State::Done;
        m_queue.push_back(std::move(entry));
    }
    m_changed.notify_all();
}

std::size_t RunReader::Queued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool RunReader::Take(Run& run) {
    std::unique_lock lock(m_mutex);
    if (m_queue.empty()) return false;
    m_changed.wait(lock, [&] { return m_queue.front().state == State::Done; });
    run = std::move(m_queue.front().run);
    m_queue.pop_front();
    return true;
}

void RunReader::Recycle(Run&& run) {
    if (!run.data) return;
    std::lock_guard lock(m_mutex);
    m_spare.push_back(std::move(run.data));
}

void RunReader::Work(HANDLE handle) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        Entry* job = nullptr;
        m_changed.wait(lock, [&] {
            if (m_stopping) return true;
            for (auto& entry : m_queue) {
                if (entry.state == State::Queued) {
                    job = &entry;
                    return true;
                }
            }
            return false;
        });
        if (m_stopping) return;
        // Entries leave the queue only once done, so `job` stays valid.
        job->state = State::Reading;
        platform::LargeBytes data;
        if (!m_spare.empty()) {
            data = std::move(m_spare.back());
            m_spare.pop_back();
        }
        const std::uint64_t offset = job->run.offset;
        const std::size_t bytes = job->run.bytes;
        lock.unlock();
        if (!data) data.reset(static_cast<std::uint8_t*>(platform::AllocateLarge(m_largestRun)));
        bool ok = false;
        if (data) {
            LONG high = static_cast<LONG>(offset >> 32);
            const DWORD low = SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
            DWORD got = 0;
            ok = !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) &&
                 ReadFile(handle, data.get(), static_cast<DWORD>(bytes), &got, nullptr) && got == bytes;
        }
        lock.lock();
        job->run.data = std::move(data);
        job->run.read = ok;
        job->state = State::Done;
        m_changed.notify_all();
    }
}

}  // namespace fat
