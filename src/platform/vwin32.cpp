// The Windows 9x DOS device "\\.\vwin32" over the drive map (see vwin32.h).
#include "platform/vwin32.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>
#include <utility>

#include "platform/device.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "platform/handles.h"
#include "platform/lasterror.h"
#include "platform/system.h"

namespace platform {
namespace {

// ---------------------------------------------------------------------------
// 32-bit DOS addresses for buffers
// ---------------------------------------------------------------------------
struct Region {
    std::uint8_t* base;
    std::size_t size;
};

std::mutex g_addressMutex;
std::map<DWORD, Region> g_regions;  // by address
// Addresses are handed out from here upward, each region at least 64 KiB apart,
// so that no address is 0 and a stale address is unlikely to name a new region.
DWORD g_nextAddress = 0x00100000;

// ---------------------------------------------------------------------------
// Requests seen, for tests
// ---------------------------------------------------------------------------
std::mutex g_recordMutex;
bool g_recording = false;
std::vector<DosRequestRecord> g_records;
int g_failLocks = 0;

class DosDeviceObject final : public KernelObject {
public:
    // The volume behind a DOS drive number (1 = A:), opened on first use.
    std::shared_ptr<Device> Drive(DWORD number, std::string& source) {
        if (number < 1 || number > 26) return nullptr;
        const char letter = static_cast<char>('A' + number - 1);
        const auto entry = DriveMap::Instance().Find(letter);
        if (!entry) return nullptr;
        source = entry->source;
        std::lock_guard lock(m_mutex);
        auto& device = m_devices[letter];
        if (!device) {
            if (entry->memory) {
                device = entry->memory;
            } else {
                bool writable = true;
                int fd = ::open(entry->source.c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0) {
                    writable = false;
                    fd = ::open(entry->source.c_str(), O_RDONLY | O_CLOEXEC);
                }
                if (fd < 0) return nullptr;
                device = std::make_shared<PosixDevice>(fd, writable, entry->kind == VolumeKind::BlockDevice);
            }
        }
        return device;
    }

private:
    std::mutex m_mutex;
    std::map<char, std::shared_ptr<Device>> m_devices;
};

// The sector size DOS uses for a drive: the boot sector's own, or 512.
std::size_t SectorSizeOf(Device& device) {
    std::uint8_t field[2] = {};
    std::size_t done = 0;
    if (device.ReadAt(0x0B, field, 2, done) != ERROR_SUCCESS || done != 2) return 512;
    const std::size_t size = field[0] | (field[1] << 8);
    if (size < 512 || size > 16384 || (size & (size - 1)) != 0) return 512;
    return size;
}

// Reads or writes the packet's sectors; true when the transfer succeeded.
bool DiskTransfer(DosDeviceObject& dos, DWORD drive, DWORD packetAddress, bool write) {
    const auto* packet = static_cast<const DISKIO*>(ResolveDosAddress(packetAddress, sizeof(DISKIO)));
    if (!packet) return false;
    DISKIO request;
    std::memcpy(&request, packet, sizeof request);
    std::string source;
    const auto device = dos.Drive(drive, source);
    if (!device || request.wSectors == 0) return false;
    const std::size_t sectorSize = SectorSizeOf(*device);
    const std::size_t bytes = sectorSize * request.wSectors;
    void* buffer = ResolveDosAddress(request.dwBuffer, bytes);
    if (!buffer) return false;
    const std::uint64_t offset = static_cast<std::uint64_t>(request.dwStartSector) * sectorSize;
    if (offset + bytes > device->Length()) return false;
    if (faults::Check(source, write ? IoKind::Write : IoKind::Read, offset, bytes)) return false;
    std::size_t done = 0;
    const DWORD error = write ? device->WriteAt(offset, buffer, bytes, done) : device->ReadAt(offset, buffer, bytes, done);
    return error == ERROR_SUCCESS && done == bytes;
}

}  // namespace

DosBuffer::DosBuffer(void* buffer, std::size_t size) {
    std::lock_guard lock(g_addressMutex);
    const std::size_t span = ((size + 0xFFFF) & ~static_cast<std::size_t>(0xFFFF)) + 0x10000;
    if (g_nextAddress > 0xFFFFFFFFu - span) g_nextAddress = 0x00100000;
    m_address = g_nextAddress;
    g_nextAddress += static_cast<DWORD>(span);
    g_regions[m_address] = Region{static_cast<std::uint8_t*>(buffer), size};
}

DosBuffer::~DosBuffer() {
    std::lock_guard lock(g_addressMutex);
    g_regions.erase(m_address);
}

void* ResolveDosAddress(DWORD address, std::size_t size) {
    std::lock_guard lock(g_addressMutex);
    auto it = g_regions.upper_bound(address);
    if (it == g_regions.begin()) return nullptr;
    --it;
    const std::size_t offset = address - it->first;
    if (offset > it->second.size || size > it->second.size - offset) return nullptr;
    return it->second.base + offset;
}

bool IsDosDeviceObject(const std::shared_ptr<KernelObject>& object) {
    return std::dynamic_pointer_cast<DosDeviceObject>(object) != nullptr;
}

BOOL DosDeviceControl(const std::shared_ptr<KernelObject>& device, DWORD code, void* inBuffer, DWORD inSize,
                      void* outBuffer, DWORD outSize, DWORD* returned) {
    const auto dos = std::dynamic_pointer_cast<DosDeviceObject>(device);
    if (!dos) return Fail(ERROR_INVALID_HANDLE);
    if (!inBuffer || inSize < sizeof(DIOC_REGISTERS) || !outBuffer || outSize < sizeof(DIOC_REGISTERS))
        return Fail(ERROR_INVALID_PARAMETER);
    DIOC_REGISTERS reg;
    std::memcpy(&reg, inBuffer, sizeof reg);
    bool lockFails = false;
    {
        std::lock_guard lock(g_recordMutex);
        if (g_recording) g_records.push_back({code, reg});
        if (code == VWIN32_DIOC_DOS_IOCTL && (reg.reg_ECX & 0xFF) == 0x4A && g_failLocks > 0) {
            --g_failLocks;
            lockFails = true;
        }
    }
    bool ok = false;
    switch (code) {
    case VWIN32_DIOC_DOS_DRIVEINFO:
        // int 21h 7305h: EDX the drive (1 = A:), ESI bit 0 set for a write.
        if ((reg.reg_EAX & 0xFFFF) == 0x7305 && reg.reg_ECX == 0xFFFFFFFFu)
            ok = DiskTransfer(*dos, reg.reg_EDX & 0xFF, reg.reg_EBX, (reg.reg_ESI & 1) != 0);
        break;
    case VWIN32_DIOC_DOS_INT25:
        // Absolute disk read: AL the drive (0 = A:), CX 0xFFFF for the packet form.
        if ((reg.reg_ECX & 0xFFFF) == 0xFFFF) ok = DiskTransfer(*dos, (reg.reg_EAX & 0xFF) + 1, reg.reg_EBX, false);
        break;
    case VWIN32_DIOC_DOS_IOCTL:
        if ((reg.reg_EAX & 0xFFFF) == 0x440D) {
            const DWORD minor = reg.reg_ECX & 0xFF;
            std::string source;
            const auto volume = dos->Drive(reg.reg_EBX & 0xFF, source);
            if (volume && minor == 0x4A) ok = !lockFails && volume->Lock() == ERROR_SUCCESS;
            if (volume && minor == 0x6A) {
                volume->Unlock();
                ok = true;
            }
        }
        break;
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
    if (ok) {
        reg.reg_Flags &= ~CARRY_FLAG;
    } else {
        reg.reg_Flags |= CARRY_FLAG;
    }
    std::memcpy(outBuffer, &reg, sizeof reg);
    if (returned) *returned = sizeof reg;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

HANDLE OpenDosDeviceObject() { return AddHandle(std::make_shared<DosDeviceObject>()); }

void StartRecordingDosRequests() {
    std::lock_guard lock(g_recordMutex);
    g_recording = true;
    g_records.clear();
    g_failLocks = 0;
}

std::vector<DosRequestRecord> TakeDosRequests() {
    std::lock_guard lock(g_recordMutex);
    g_recording = false;
    return std::exchange(g_records, {});
}

void FailDosLocks(int count) {
    std::lock_guard lock(g_recordMutex);
    g_failLocks = count;
}

}  // namespace platform
