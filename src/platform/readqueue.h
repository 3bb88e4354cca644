// Blocks of a volume read ahead by helper threads and handed back in the order
// they were asked for. Copying a volume in from the system takes a processor's
// time; with the copy on helpers, the thread that examines the data works on
// one block while the next ones are read.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/largebuffer.h"

namespace platform {

class ReadQueue {
public:
    // Reads `size` bytes at `offset` into `into`: true, with the count read in
    // `got`, when the read worked.
    using Reader = std::function<bool(std::uint64_t offset, std::uint8_t* into, std::size_t size, std::size_t& got)>;

    struct Block {
        std::uint64_t offset = 0;
        std::size_t size = 0;  // bytes asked for
        std::size_t got = 0;   // bytes read, when `read`
        bool read = false;     // a helper read it into `data`
        Buffer data;
    };

    // One helper thread per reader; no block is larger than `largest` bytes.
    ReadQueue(std::vector<Reader> readers, std::size_t largest);
    ~ReadQueue();
    ReadQueue(const ReadQueue&) = delete;
    ReadQueue& operator=(const ReadQueue&) = delete;

    // Queues a block; one not `wanted` (or any, without readers) comes back
    // unread, in its place in the order.
    void Submit(std::uint64_t offset, std::size_t size, bool wanted = true);
    std::size_t Queued() const;
    // What was asked of the first queued block (false when none is), and
    // where the last one ends.
    bool Front(std::uint64_t& offset, std::size_t& size) const;
    std::uint64_t End() const;
    // The first queued block, once the helpers are done with it; false when
    // none is queued. Recycle gives a block's memory back for later blocks.
    bool Take(Block& block);
    void Recycle(Block&& block);
    // Drops every queued block, waiting for a helper still reading one.
    void Clear();

private:
    enum class State { Queued, Reading, Done };
    struct Entry {
        Block block;
        State state = State::Queued;
    };
    void Work(const Reader& reader);

    const std::size_t m_largest;
    std::vector<Reader> m_readers;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_queue;
    std::vector<Buffer> m_spare;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

// How the readers below leave the system's page cache. Recovery of one file
// may read the same bytes again (`Keep`). A deep scan reads the volume once
// (`Pass`): the system reads nothing ahead for it, and each read gives back
// what it had to bring in from the medium while what was cached before stays,
// so a scan of a disk larger than memory leaves next to nothing of it cached
// and a scan of a cached volume costs no transfer.
enum class CacheUse { Keep, Pass };

// Readers for a queue's helpers, each through a handle of its own on the
// volume behind `volume` (a file pointer of its own): `count` of them, fewer
// (none) when the volume cannot be reopened.
std::vector<ReadQueue::Reader> VolumeReaders(void* volume, int count, CacheUse use = CacheUse::Keep);

}  // namespace platform
