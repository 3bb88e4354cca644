// Read-ahead for a volume handle. Engines read a volume a cluster or a sector
// at a time; a window of the volume kept here spares them a system call per
// read. The window starts small and doubles while reads run on from its end,
// so scattered reads (a directory walk) do not pay for a large read each. Once
// reads stream through the volume (a deep scan), helper threads fill the next
// windows while the engine works through the current one (see readqueue.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/device.h"
#include "platform/readqueue.h"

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
    bool FillNow(std::uint64_t position, std::size_t size);
    bool TakeAhead(std::uint64_t position, std::size_t size);
    void RequestAhead();

    Device& m_device;
    const std::uint64_t m_length;
    // The window being read from: its bytes are `got` bytes at `offset`.
    ReadQueue::Block m_current;
    std::size_t m_capacity = 0;  // the bytes m_current.data holds
    std::size_t m_fill = 0;      // how much the last refill asked for
    // The windows being read ahead; made when reads first stream, so a handle
    // read here and there never starts a thread.
    std::unique_ptr<ReadQueue> m_ahead;
};

}  // namespace platform
