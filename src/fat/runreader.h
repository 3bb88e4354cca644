// Reads runs of free clusters ahead of the deep scan, on helper threads with
// a handle of their own, so that copying the next runs in from the volume and
// examining the current one go on side by side. The reader only speeds the
// scan up: a run it could not read comes back unread, and the scan reads it
// as it always would.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/largebuffer.h"
#include "platform/win32.h"

namespace fat {

class RunReader {
public:
    struct Run {
        std::uint32_t firstCluster = 0;
        std::size_t clusters = 0;
        std::uint64_t offset = 0;  // byte offset on the volume
        std::size_t bytes = 0;     // 0: not to be read ahead
        bool read = false;         // a helper read all of it into `data`
        platform::LargeBytes data;
    };

    // Reopens `volume` for the helpers, which read runs of at most
    // `largestRun` bytes; with no handle (or when reopening fails) every run
    // comes back unread.
    RunReader(HANDLE volume, std::size_t largestRun);
    ~RunReader();
    RunReader(const RunReader&) = delete;
    RunReader& operator=(const RunReader&) = delete;

    // Queues a run; `bytes` 0 queues it unread, in its place in the order.
    void Submit(std::uint32_t firstCluster, std::size_t clusters, std::uint64_t offset, std::size_t bytes);
    std::size_t Queued() const;
    // The oldest queued run once the helpers are done with it; false when
    // none is queued. Give the run back with Recycle to reuse its memory.
    bool Take(Run& run);
    void Recycle(Run&& run);

private:
    enum class State { Queued, Reading, Done };
    struct Entry {
        Run run;
        State state = State::Queued;
    };
    void Work(HANDLE handle);

    const std::size_t m_largestRun;
    std::vector<HANDLE> m_handles;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Entry> m_queue;
    std::vector<platform::LargeBytes> m_spare;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace fat
