// The kernel object behind a file or volume handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/device.h"
#include "platform/handles.h"
#include "platform/readahead.h"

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
    // Ends the file at the current position; 0 or a Win32 code.
    DWORD SetEnd();

    Device& device() { return *m_device; }
    const std::shared_ptr<Device>& SharedDevice() const { return m_device; }
    std::uintptr_t ShareKey() const { return m_shareKey; }
    bool IsVolume() const { return m_volume; }
    DWORD Access() const { return m_access; }
    const std::string& Target() const { return m_target; }
    // Writes fail with ERROR_OPERATION_ABORTED once `stop` is set.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }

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

    // Volume handles read through a window of the volume (see readahead.h).
    std::unique_ptr<ReadAhead> m_readAhead;
    const std::atomic<bool>* m_stop = nullptr;
};

// Parses "\\.\X:" (either separator, any case); returns the upper-case letter or 0.
char VolumeLetterOfPath(const std::string& path);
// Converts Windows separators to "/".
std::string NativePath(const char* path);

}  // namespace platform
