// Read-ahead for a volume handle. Engines read a volume a cluster or a sector
// at a time; a window of the volume kept here spares them a system call per
// read. The window starts small and doubles while reads run on from its end,
// so scattered reads (a directory walk) do not pay for a large read each. Once
// reads stream through the volume (a deep scan), helper threads fill the next
// windows while the engine works through the current one, so copying the
// volume in from the system and examining it run side by side.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/device.h"
#include "platform/largebuffer.h"

namespace platform {

class ReadAhead {
public:
    ReadAhead(Device& device, std::uint64_t length);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Largest read served from the window; larger reads go to the device.
    static constexpr std::size_t kLargestServed = 64 * 1024;

    // Copies `size` bytes at `position` into `buffer` through the window.
    // False when the window cannot serve them (too large, or the device
    // failed while filling it): the caller then reads the device itself.
    bool Read(std::uint64_t position, void* buffer, std::size_t size);
    // Forgets everything read ahead; called before every write.
    void Drop();

private:
    enum class State { Waiting, Reading, Ready, Failed };
    struct Window {
        LargeBytes data;
        std::uint64_t start = 0;
        std::size_t asked = 0;
        std::size_t length = 0;
        State state = State::Waiting;
    };

    bool FillNow(std::uint64_t position, std::size_t size);
    bool TakeAhead(std::uint64_t position, std::size_t size);
    void RequestAhead();
    void ForgetAhead(std::unique_lock<std::mutex>& lock);
    LargeBytes NewBuffer();
    void Run();

    Device& m_device;
    const std::uint64_t m_length;

    // The window being read from; only the reading thread touches it.
    Window m_current;
    std::size_t m_fill = 0;  // how much the last refill asked for

    // Windows being read ahead, in volume order, guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Window> m_ahead;
    std::vector<LargeBytes> m_spare;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace platform
