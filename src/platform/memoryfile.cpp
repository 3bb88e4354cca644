#include "platform/memoryfile.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/device.h"
#include "platform/fileobject.h"
#include "platform/handles.h"

namespace platform {

class BoundedMemoryDevice final : public Device {
public:
    explicit BoundedMemoryDevice(std::uint64_t limit) : m_limit(limit) {}

    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override {
        std::lock_guard lock(m_mutex);
        done = 0;
        if (offset >= m_bytes.size()) return ERROR_SUCCESS;
        done = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_bytes.size() - offset));
        std::memcpy(buffer, m_bytes.data() + offset, done);
        return ERROR_SUCCESS;
    }
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) override {
        std::lock_guard lock(m_mutex);
        done = 0;
        if (size == 0) return ERROR_SUCCESS;
        if (offset >= m_limit) {
            m_reached = true;
            return ERROR_OPERATION_ABORTED;
        }
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(size, m_limit - offset));
        if (offset + keep > m_bytes.size()) m_bytes.resize(static_cast<std::size_t>(offset + keep));
        std::memcpy(m_bytes.data() + offset, buffer, keep);
        done = keep;
        if (keep < size) {
            m_reached = true;
            return ERROR_OPERATION_ABORTED;
        }
        return ERROR_SUCCESS;
    }
    std::uint64_t Length() const override {
        std::lock_guard lock(m_mutex);
        return m_bytes.size();
    }
    bool Writable() const override { return true; }
    DWORD SetLength(std::uint64_t length) override {
        std::lock_guard lock(m_mutex);
        if (length > m_limit) {
            m_bytes.resize(static_cast<std::size_t>(m_limit));
            m_reached = true;
            return ERROR_OPERATION_ABORTED;
        }
        m_bytes.resize(static_cast<std::size_t>(length));
        return ERROR_SUCCESS;
    }

    std::vector<std::uint8_t> Bytes() const {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::vector<std::uint8_t> Take() {
        std::lock_guard lock(m_mutex);
        return std::move(m_bytes);
    }
    bool Reached() const {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_limit;
    bool m_reached = false;
};

MemoryFile::MemoryFile(std::uint64_t limit, const std::atomic<bool>* stop)
    : m_device(std::make_shared<BoundedMemoryDevice>(limit)) {
    // No other handle ever opens it: its own address keeps it apart in the
    // share table.
    const auto key = reinterpret_cast<std::uintptr_t>(m_device.get());
    auto object = std::make_shared<FileObject>(m_device, "memory", false, GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, key);
    object->SetStopFlag(stop);
    m_handle = AddHandle(std::move(object));
}

MemoryFile::~MemoryFile() { RemoveHandle(m_handle); }

std::vector<std::uint8_t> MemoryFile::Bytes() const { return m_device->Bytes(); }
std::vector<std::uint8_t> MemoryFile::TakeBytes() { return m_device->Take(); }
bool MemoryFile::ReachedLimit() const { return m_device->Reached(); }

}  // namespace platform
