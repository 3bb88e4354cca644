#include "platform/readqueue.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sched.h>
#include <utility>

#include "platform/faults.h"
#include "platform/fileobject.h"
#include "platform/win32.h"

namespace platform {

ReadQueue::ReadQueue(std::vector<Reader> readers, std::size_t largest)
    : m_largest(largest), m_readers(std::move(readers)) {
    for (const Reader& reader : m_readers) m_threads.emplace_back([this, &reader] { Work(reader); });
}

ReadQueue::ReadQueue(std::vector<Reader> readers, std::size_t largest, Sifting sifting)
    : m_largest(largest), m_readers(std::move(readers)), m_sifting(std::move(sifting)) {
    m_sifting.unit = std::max<std::size_t>(m_sifting.unit, 1);
    m_copiers = std::min(m_readers.size(), static_cast<std::size_t>(CopyingHelpers()));
    for (const Reader& reader : m_readers) m_threads.emplace_back([this, &reader] { Work(reader); });
}

ReadQueue::~ReadQueue() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    for (auto& thread : m_threads) thread.join();
}

void ReadQueue::Submit(std::uint64_t offset, std::size_t size, bool wanted) {
    Entry entry;
    entry.block.offset = offset;
    entry.block.size = size;
    if (!wanted || m_threads.empty() || size == 0 || size > m_largest) {
        entry.state = State::Done;
    } else if (m_sifting.sift && m_sifting.hole && m_sifting.hole(offset, size)) {
        // Zeros, read or not: nothing for the sift, nothing to copy.
        entry.state = State::Done;
        entry.block.read = entry.block.sifted = true;
        entry.block.got = size;
    }
    const bool queued = entry.state == State::Queued;
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(entry));
    }
    if (queued) m_work.notify_one();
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
    m_done.wait(lock, [&] { return m_queue.front().state == State::Done; });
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
    m_done.wait(lock, [&] {
        return std::none_of(m_queue.begin(), m_queue.end(), [](const Entry& e) { return e.state == State::Reading; });
    });
    for (auto& entry : m_queue) {
        if (entry.block.data) m_spare.push_back(std::move(entry.block.data));
    }
    m_queue.clear();
}

bool ReadQueue::ReadSifted(const Reader& reader, Block& block, std::vector<std::uint8_t>& piece, bool fromCache) {
    // Small enough for the processor's cache, large enough that a request
    // costs little beside its bytes; whole units.
    constexpr std::size_t kPieceBytes = 256 << 10;
    const std::size_t unit = m_sifting.unit;
    block.marks.clear();
    if (m_sifting.inPlace) {
        // Room for a mark a unit: the sift never allocates while it looks.
        block.marks.reserve(block.size / unit + 1);
        const bool seen = m_sifting.inPlace(block.offset, block.size, [&](const std::uint8_t* bytes) {
            m_sifting.sift(bytes, block.size, block.marks);
            for (const std::uint32_t mark : block.marks) {
                if (mark >= block.size) break;
                std::memcpy(block.data.get() + mark, bytes + mark, std::min(m_sifting.reach, block.size - mark));
            }
        });
        if (seen) {
            block.got = block.size;
            block.sifted = true;
            return true;
        }
        block.marks.clear();
    }
    if (!fromCache) {
        // From the medium: one large request, then the sift over what it brought.
        if (!reader(block.offset, block.data.get(), block.size, block.got) || block.got != block.size) return false;
        m_sifting.sift(block.data.get(), block.size, block.marks);
        block.sifted = true;
        return true;
    }
    piece.resize(std::max<std::size_t>(1, (kPieceBytes + unit - 1) / unit) * unit);
    std::vector<std::uint32_t> found;
    std::size_t needed = 0;  // what the marks so far need of the block reaches this far
    for (std::size_t at = 0; at < block.size;) {
        const std::size_t n = std::min(piece.size(), block.size - at);
        std::size_t got = 0;
        if (!reader(block.offset + at, piece.data(), n, got) || got != n) return false;
        const std::size_t end = at + n;
        // What earlier marks need of this piece.
        if (needed > at) std::memcpy(block.data.get() + at, piece.data(), std::min(needed, end) - at);
        found.clear();
        m_sifting.sift(piece.data(), n, found);
        for (const std::uint32_t mark : found) {
            const std::size_t place = at + mark;
            if (mark >= n) break;
            block.marks.push_back(static_cast<std::uint32_t>(place));
            const std::size_t from = std::max(needed, place);
            needed = std::max(needed, std::min(block.size, place + m_sifting.reach));
            if (from < std::min(needed, end))
                std::memcpy(block.data.get() + from, piece.data() + (from - at), std::min(needed, end) - from);
        }
        at = end;
    }
    block.got = block.size;
    block.sifted = true;
    return true;
}

void ReadQueue::Work(const Reader& reader) {
    std::vector<std::uint8_t> piece;  // this helper's own, for sifting
    std::unique_lock lock(m_mutex);
    for (;;) {
        Entry* job = nullptr;
        m_work.wait(lock, [&] {
            if (m_stopping) return true;
            const auto it = std::find_if(m_queue.begin(), m_queue.end(),
                                         [](const Entry& e) { return e.state == State::Queued; });
            job = it == m_queue.end() ? nullptr : &*it;
            return job != nullptr;
        });
        if (m_stopping) return;
        // Entries leave the queue only once done, so `job` stays valid.
        job->state = State::Reading;
        Block block;
        block.offset = job->block.offset;
        block.size = job->block.size;
        lock.unlock();
        // A sifted block the system's cache holds is copied from it, which
        // takes a processor: no more helpers copy at once than there are
        // processors for them (the others are there for the medium). A
        // helper waits for its turn before it takes memory for the block:
        // fresh memory costs the system its zeroing, and waiting helpers
        // would hold it for nothing.
        const bool fromCache = !m_sifting.sift || !m_sifting.cached || m_sifting.cached(block.offset, block.size);
        std::optional<CopySlot> slot;
        if (m_sifting.sift && fromCache) slot.emplace(*this);
        Buffer spare;
        lock.lock();
        if (!m_spare.empty()) {
            spare = std::move(m_spare.back());
            m_spare.pop_back();
        }
        lock.unlock();
        // Blocks of 2 MiB and more are mappings of their own that start on a
        // page boundary, as reads past the cache need; smaller ones would
        // come from malloc, at any address, and be read through the cache.
        constexpr std::size_t kAligned = 2u << 20;
        block.data = spare ? std::move(spare)
                           : Buffer(static_cast<std::uint8_t*>(AllocateLarge(std::max(m_largest, kAligned))));
        if (!block.data) {
            block.read = false;
        } else if (m_sifting.sift) {
            block.read = ReadSifted(reader, block, piece, fromCache);
        } else {
            block.read = reader(block.offset, block.data.get(), block.size, block.got);
        }
        if (!block.read) block.got = 0;
        lock.lock();
        job->block = std::move(block);
        job->state = State::Done;
        // The examining thread waits for the first block only; Clear waits
        // for every helper.
        m_done.notify_all();
    }
}

ReadQueue::CopySlot::CopySlot(ReadQueue& queue) : m_queue(queue) {
    std::unique_lock lock(m_queue.m_copyMutex);
    m_queue.m_copyFree.wait(lock, [&] { return m_queue.m_copying < m_queue.m_copiers; });
    ++m_queue.m_copying;
}

ReadQueue::CopySlot::~CopySlot() {
    {
        std::lock_guard lock(m_queue.m_copyMutex);
        --m_queue.m_copying;
    }
    m_queue.m_copyFree.notify_one();
}

namespace {

int Processors() {
    int cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
    if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
    return cores;
}

}  // namespace

int CopyingHelpers() {
    // One processor is left to the examining thread, the others copy; past
    // eight, the copies from the cache meet the memory's limit, not the
    // processors'. Two at the least, side by side with the examining thread.
    return std::clamp(Processors() - 1, 2, 8);
}

int ScanHelpers() {
    // As many as copy from the cache, and four at the least: a helper
    // waiting for the medium costs no processor time, and with only one or
    // two requests out at once a fast medium waits for the scan (exfat-big
    // from a cold cache on two processors: about 1.7 x cat with two helpers,
    // about 1.0 to 1.5 x with four). Of those, only CopyingHelpers copy from
    // the cache at once.
    return std::max(CopyingHelpers(), 4);
}

std::size_t BlocksAhead(int helpers, std::size_t least) {
    return std::max<std::size_t>(least, 2 * static_cast<std::size_t>(std::max(helpers, 1)) + 2);
}

ReadQueue::Sifting VolumeSifting(void* volume, ReadQueue::Sift sift, std::size_t unit, std::size_t reach,
                                 bool inPlace) {
    ReadQueue::Sifting sifting{std::move(sift), unit, reach, {}, {}, {}};
    const auto file = volume == INVALID_HANDLE_VALUE || volume == nullptr ? nullptr
                                                                          : LookupHandleAs<FileObject>(volume);
    if (!file) return sifting;
    const std::shared_ptr<Device> device = file->SharedDevice();
    sifting.cached = [device](std::uint64_t offset, std::size_t size) { return device->Cached(offset, size); };
    sifting.hole = [device, target = file->Target()](std::uint64_t offset, std::size_t size) {
        // A read meant to fail is left to the reader, which reports it.
        if (faults::Check(target, IoKind::Read, offset, size)) return false;
        return device->Hole(offset, size);
    };
    if (inPlace) {
        sifting.inPlace = [device, target = file->Target()](std::uint64_t offset, std::size_t size,
                                                            const std::function<void(const std::uint8_t*)>& look) {
            // A read meant to fail is left to the reader, which reports it.
            if (faults::Check(target, IoKind::Read, offset, size)) return false;
            return device->LookAtCached(offset, size, look);
        };
    }
    return sifting;
}

bool MapVolumeCached(void* volume, std::uint64_t offset, std::size_t size, std::uint8_t* at) {
    if (volume == INVALID_HANDLE_VALUE || volume == nullptr) return false;
    const auto file = LookupHandleAs<FileObject>(volume);
    if (!file) return false;
    // A read meant to fail is left to the reader, which reports it.
    if (faults::Check(file->Target(), IoKind::Read, offset, size)) return false;
    return file->device().MapCached(offset, size, at);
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
