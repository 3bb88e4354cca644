#include "platform/readqueue.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "platform/faults.h"
#include "platform/fileobject.h"
#include "platform/win32.h"

namespace platform {

ReadQueue::ReadQueue(std::vector<Reader> readers, std::size_t largest)
    : m_largest(largest), m_readers(std::move(readers)) {
    for (const Reader& reader : m_readers) m_threads.emplace_back([this, &reader] { Work(reader); });
}

ReadQueue::~ReadQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void ReadQueue::Submit(std::uint64_t offset, std::size_t size, bool wanted) {
    {
        std::lock_guard lock(m_mutex);
        Entry entry;
        entry.block.offset = offset;
        entry.block.size = size;
        if (!wanted || m_threads.empty() || size == 0 || size > m_largest) entry.state = State::Done;
        m_queue.push_back(std::move(entry));
    }
    m_changed.notify_all();
}

std::size_t ReadQueue::Queued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool ReadQueue::Front(std::uint64_t& offset, std::size_t& size) const {
    std::lock_guard lock(m_mutex);
    if (m_queue.empty()) return false;
    offset = m_queue.front().block.offset;
    size = m_queue.front().block.size;
    return true;
}

std::uint64_t ReadQueue::End() const {
    std::lock_guard lock(m_mutex);
    return m_queue.empty() ? 0 : m_queue.back().block.offset + m_queue.back().block.size;
}

bool ReadQueue::Take(Block& block) {
    std::unique_lock lock(m_mutex);
    if (m_queue.empty()) return false;
    m_changed.wait(lock, [&] { return m_queue.front().state == State::Done; });
    block = std::move(m_queue.front().block);
    m_queue.pop_front();
    return true;
}

void ReadQueue::Recycle(Block&& block) {
    if (!block.data) return;
    std::lock_guard lock(m_mutex);
    m_spare.push_back(std::move(block.data));
}

void ReadQueue::Clear() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        return std::none_of(m_queue.begin(), m_queue.end(), [](const Entry& e) { return e.state == State::Reading; });
    });
    for (auto& entry : m_queue) {
        if (entry.block.data) m_spare.push_back(std::move(entry.block.data));
    }
    m_queue.clear();
}

void ReadQueue::Work(const Reader& reader) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        Entry* job = nullptr;
        m_changed.wait(lock, [&] {
            if (m_stopping) return true;
            const auto it = std::find_if(m_queue.begin(), m_queue.end(),
                                         [](const Entry& e) { return e.state == State::Queued; });
            job = it == m_queue.end() ? nullptr : &*it;
            return job != nullptr;
        });
        if (m_stopping) return;
        // Entries leave the queue only once done, so `job` stays valid.
        job->state = State::Reading;
        Buffer data;
        if (!m_spare.empty()) {
            data = std::move(m_spare.back());
            m_spare.pop_back();
        }
        const std::uint64_t offset = job->block.offset;
        const std::size_t size = job->block.size;
        lock.unlock();
        if (!data) data.reset(static_cast<std::uint8_t*>(AllocateLarge(m_largest)));
        std::size_t got = 0;
        const bool read = data && reader(offset, data.get(), size, got);
        lock.lock();
        job->block.data = std::move(data);
        job->block.got = read ? got : 0;
        job->block.read = read;
        job->state = State::Done;
        m_changed.notify_all();
    }
}

std::vector<ReadQueue::Reader> VolumeReaders(void* volume, int count, CacheUse use) {
    std::vector<ReadQueue::Reader> readers;
    if (volume == INVALID_HANDLE_VALUE || volume == nullptr) return readers;
    if (use == CacheUse::Pass) {
        const auto file = LookupHandleAs<FileObject>(volume);
        if (!file) return readers;
        // The readers go to the device straight, past the handle's read-ahead
        // window: their requests are large already, and a window would read
        // more than was asked. The device is told of the scan while any of
        // its readers lives.
        file->device().AdviseReads(ReadPattern::Planned);
        const std::shared_ptr<Device> device(file->SharedDevice().get(), [keep = file->SharedDevice()](Device* d) {
            d->AdviseReads(ReadPattern::Normal);
        });
        const std::string target = file->Target();
        for (int i = 0; i < count; ++i) {
            readers.push_back([device, target](std::uint64_t offset, std::uint8_t* into, std::size_t size,
                                               std::size_t& got) {
                got = 0;
                if (faults::Check(target, IoKind::Read, offset, size)) return false;
                return device->ReadLeavingCache(offset, into, size, got) == ERROR_SUCCESS && got == size;
            });
        }
        return readers;
    }
    for (int i = 0; i < count; ++i) {
        HANDLE h = ReOpenFile(volume, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
        if (h == INVALID_HANDLE_VALUE) break;
        const std::shared_ptr<void> handle(h, [](HANDLE closing) { CloseHandle(closing); });
        readers.push_back([handle](std::uint64_t offset, std::uint8_t* into, std::size_t size, std::size_t& got) {
            LONG high = static_cast<LONG>(offset >> 32);
            const DWORD low = SetFilePointer(handle.get(), static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
            if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return false;
            DWORD read = 0;
            const bool ok = ReadFile(handle.get(), into, static_cast<DWORD>(size), &read, nullptr);
            got = read;
            return ok && read == size;
        });
    }
    return readers;
}

}  // namespace platform
