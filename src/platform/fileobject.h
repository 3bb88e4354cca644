// The kernel object behind a file or volume handle.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/handles.h"
#include "platform/largebuffer.h"

namespace platform {

class FileObject final : public KernelObject {
public:
    FileObject(std::shared_ptr<Device> device, std::string target, bool volume, DWORD access, DWORD share,
               std::uintptr_t shareKey);
    ~FileObject() override;

    DWORD Read(void* buffer, DWORD size, DWORD& done);
    DWORD Write(const void* buffer, DWORD size, DWORD& done);
    // New position from a signed distance and a move method; 0 or a Win32 code.
    DWORD Seek(std::int64_t distance, DWORD method, std::uint64_t& position);

    Device& device() { return *m_device; }
    bool IsVolume() const { return m_volume; }
    DWORD Access() const { return m_access; }
    const std::string& Target() const { return m_target; }

private:
    std::mutex m_mutex;
    std::shared_ptr<Device> m_device;
    std::string m_target;  // what fault rules name: the path as opened underneath
    bool m_volume;
    DWORD m_access;
    DWORD m_share;
    std::uintptr_t m_shareKey;
    std::uint64_t m_position = 0;
    // A volume's length is fixed while it is open; asking the system for it on
    // every read would cost a call per sector.
    std::uint64_t m_volumeLength;

    // Read-ahead for volume handles: engines read a volume a cluster or a
    // sector at a time, and a window of the volume kept here spares them a
    // system call per read. The window starts small and doubles while reads
    // run on from its end, so scattered reads (a directory walk) do not pay
    // for a large read each, and a sequential pass (a deep scan) makes few
    // system calls. Any write through the handle drops it.
    bool ReadFromWindow(void* buffer, std::uint64_t size);
    LargeBytes m_window;
    std::uint64_t m_windowStart = 0;
    std::size_t m_windowLength = 0;
    std::size_t m_windowFill = 0;  // how much the next refill asks for
};

// Parses "\\.\X:" (either separator, any case); returns the upper-case letter or 0.
char VolumeLetterOfPath(const std::string& path);
// Converts Windows separators to "/".
std::string NativePath(const char* path);

}  // namespace platform
