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
    // Picks out, on the helper that reads a block, the places in `size` bytes
    // of it worth the examining thread's closer look, appended to `marks` as
    // offsets into those bytes in ascending order. Helpers sift blocks side by side while the
    // examining thread works on one block at a time, and it looks at nothing
    // else of a sifted block.
    using Sift = std::function<void(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint32_t>& marks)>;
    struct Sifting {
        Sift sift;
        // The sift looks at whole units of this many bytes (a cluster, an entry) ...
        std::size_t unit = 1;
        // ... and what the examining thread needs of a place is this many bytes from it.
        std::size_t reach = 1;
        // Whether the system's cache holds a stretch: a block it does not
        // hold is read whole, in one request to the medium, and sifted then
        // (see VolumeSifting).
        std::function<bool(std::uint64_t offset, std::size_t size)> cached;
        // For a sift that looks at few of the bytes: runs the look given over a
        // block seen in place where the cache holds it (false where it could
        // not), which spares the copy; the sift then must not allocate (the
        // marks have room for one a unit).
        std::function<bool(std::uint64_t offset, std::size_t size, const std::function<void(const std::uint8_t*)>& look)>
            inPlace;
        // Whether a stretch reads as zeros without being read (a hole of a
        // sparse image). Zeros hold nothing a sift looks for: a block that is
        // all hole comes back sifted with no marks and no data, at once.
        std::function<bool(std::uint64_t offset, std::size_t size)> hole;
    };

    struct Block {
        std::uint64_t offset = 0;
        std::size_t size = 0;  // bytes asked for
        std::size_t got = 0;   // bytes read, when `read`
        bool read = false;     // a helper read it into `data`
        Buffer data;
        // What the sift picked out, when it went over the block (`sifted`):
        // of a sifted block that was read, only the `reach` bytes from each
        // mark are in `data`.
        // A sifted block that lay in a hole has no marks and may have no `data`.
        std::vector<std::uint32_t> marks;
        bool sifted = false;
        bool Whole() const { return read && got == size; }
    };

    // One helper thread per reader; no block is larger than `largest` bytes.
    ReadQueue(std::vector<Reader> readers, std::size_t largest);
    // Helpers that sift each block as they read it: a piece at a time into
    // memory of their own small enough to stay in the processor's cache, where
    // the sift looks at it at once; only what the examining thread needs of
    // it is copied on into the block. A scan that looks at every byte of what
    // it reads (in a few places only in the end) costs about what copying the
    // bytes costs, spread over the helpers.
    ReadQueue(std::vector<Reader> readers, std::size_t largest, Sifting sifting);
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
    // Reads and sifts a block in pieces, as told above (`fromCache`: the
    // system's cache holds it; otherwise it is read whole); false when a
    // read failed.
    bool ReadSifted(const Reader& reader, Block& block, std::vector<std::uint8_t>& piece, bool fromCache);

    Sifting m_sifting;
    // Sifting helpers copying from the cache at once, at most m_copiers.
    class CopySlot {
    public:
        explicit CopySlot(ReadQueue& queue);
        ~CopySlot();
        CopySlot(const CopySlot&) = delete;
        CopySlot& operator=(const CopySlot&) = delete;

    private:
        ReadQueue& m_queue;
    };
    std::mutex m_copyMutex;
    std::condition_variable m_copyFree;
    std::size_t m_copying = 0;
    std::size_t m_copiers = 1;
    mutable std::mutex m_mutex;
    // Helpers wait on `m_work` for a queued block, the examining thread on
    // `m_done` for the first one: each is woken only for what it waits for.
    std::condition_variable m_work;
    std::condition_variable m_done;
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

// How many helper threads a deep scan's queue runs, from the processors this
// process may run on (sched_getaffinity): one fewer than those, four at the
// least and eight at the most, of which no more than CopyingHelpers copy
// from the cache at once (the others wait for the medium meanwhile). A
// helper spends its time copying from the system's cache or waiting for the
// medium; with the cache asked what it
// holds by counting (no mapping made and taken down for each request, which
// made helpers wait on one another), more helpers scan a cached volume faster
// up to about eight on the 15-core machine (fat32-big: 0.098 s with four, 0.093
// s with eight, 0.123 s with two; cat 0.106 s).
int ScanHelpers();
// How many of a sifting queue's helpers copy from the system's cache at once:
// one fewer than the processors, two at the least and eight at the most.
int CopyingHelpers();
// How many blocks a scan keeps in flight for `helpers` helpers: enough that
// every helper has one to read while the examining thread works through
// those done, never fewer than `least`.
std::size_t BlocksAhead(int helpers, std::size_t least);

// Readers for a queue's helpers, each through a handle of its own on the
// volume behind `volume` (a file pointer of its own): `count` of them, fewer
// (none) when the volume cannot be reopened.
std::vector<ReadQueue::Reader> VolumeReaders(void* volume, int count, CacheUse use = CacheUse::Keep);
// Puts `size` bytes of the volume behind `volume` at `offset` in place at `at`
// where the system's cache holds them: mapped copy-on-write, with no copy
// (see MapCachedAt in pagecache.h). False where it could not (a volume in
// memory, pages not cached, offsets off page boundaries, a read meant to
// fail), with `at` fresh zeroed memory: the caller reads the bytes then.
bool MapVolumeCached(void* volume, std::uint64_t offset, std::size_t size, std::uint8_t* at);
// A sifting of the volume behind `volume`: `sift` over units of `unit` bytes,
// `reach` bytes handed on from each mark, told what the system's cache holds
// of the volume and, with `inPlace`, looking at what it holds in place (see
// Device::LookAtCached). Without such a device, every block is read in pieces.
ReadQueue::Sifting VolumeSifting(void* volume, ReadQueue::Sift sift, std::size_t unit, std::size_t reach,
                                 bool inPlace = false);

}  // namespace platform
