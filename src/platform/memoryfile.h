// A file held in memory, for reading an item's bytes without writing them
// anywhere: a handle the engines write into as into a recovered file, with
// a bound on what it keeps. A write that reaches past the bound keeps what
// fits and fails with ERROR_OPERATION_ABORTED, so the engine stops there;
// every write fails so once the stop flag is set.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win32.h"

namespace platform {

class BoundedMemoryDevice;

class MemoryFile {
public:
    // `limit`: the most bytes kept; `stop`: when set, every write fails.
    explicit MemoryFile(std::uint64_t limit, const std::atomic<bool>* stop = nullptr);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Read and write access, seekable; INVALID_HANDLE_VALUE never.
    HANDLE Handle() const { return m_handle; }
    // What was written, up to the file's length (holes are zeros).
    std::vector<std::uint8_t> Bytes() const;
    std::vector<std::uint8_t> TakeBytes();
    // A write or a length reached past the bound (and was cut there).
    bool ReachedLimit() const;

private:
    std::shared_ptr<BoundedMemoryDevice> m_device;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

}  // namespace platform
