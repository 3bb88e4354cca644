// The Windows 9x DOS device "\\.\vwin32": DOS disk requests carried by
// DeviceIoControl in a block of registers. Only the requests the FAT engine
// sends are served: extended absolute disk read and write (int 21h 7305h),
// absolute disk read (int 25h) and the logical volume lock and unlock
// (int 21h 440Dh, minor codes 4Ah and 6Ah), against the drives of the drive map.
//
// DOS addresses are 32 bits wide. A buffer that a request names (the transfer
// packet in EBX, the data buffer in the packet) is first given a 32-bit
// address with DosBuffer, which stays valid while that object lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <memory>

#include "platform/handles.h"
#include "platform/win32.h"

// The registers in and out of a request; bit 0 of reg_Flags is the carry flag,
// set when the request failed.
struct DIOC_REGISTERS {
    DWORD reg_EBX;
    DWORD reg_EDX;
    DWORD reg_ECX;
    DWORD reg_EAX;
    DWORD reg_EDI;
    DWORD reg_ESI;
    DWORD reg_Flags;
};
static_assert(sizeof(DIOC_REGISTERS) == 28);

// The transfer packet of 7305h and int 25h: 10 bytes, no gaps.
#pragma pack(push, 1)
struct DISKIO {
    DWORD dwStartSector;
    WORD wSectors;
    DWORD dwBuffer;
};
#pragma pack(pop)
static_assert(sizeof(DISKIO) == 10);

constexpr DWORD VWIN32_DIOC_DOS_IOCTL = 1;
constexpr DWORD VWIN32_DIOC_DOS_INT25 = 2;
constexpr DWORD VWIN32_DIOC_DOS_INT26 = 3;
constexpr DWORD VWIN32_DIOC_DOS_DRIVEINFO = 6;
constexpr DWORD CARRY_FLAG = 0x1;

namespace platform {

// Gives a buffer a 32-bit DOS address for as long as the object lives.
class DosBuffer {
public:
    DosBuffer(void* buffer, std::size_t size);
    ~DosBuffer();
    DosBuffer(const DosBuffer&) = delete;
    DosBuffer& operator=(const DosBuffer&) = delete;
    DWORD Address() const { return m_address; }

private:
    DWORD m_address;
};

// The buffer behind a DOS address, if `size` bytes from `address` lie inside
// one; null otherwise.
void* ResolveDosAddress(DWORD address, std::size_t size);

// Whether a handle's object is the DOS device, and serving one request on it
// (DeviceIoControl dispatches here).
bool IsDosDeviceObject(const std::shared_ptr<KernelObject>& object);
BOOL DosDeviceControl(const std::shared_ptr<KernelObject>& device, DWORD code, void* inBuffer, DWORD inSize,
                      void* outBuffer, DWORD outSize, DWORD* returned);
// A new handle on the DOS device.
HANDLE OpenDosDeviceObject();

// What the DOS device was asked, for tests: every request's control code and
// the registers it came with, in order.
struct DosRequestRecord {
    DWORD code;
    DIOC_REGISTERS in;
};
void StartRecordingDosRequests();
std::vector<DosRequestRecord> TakeDosRequests();
// Makes the next `count` lock requests (440Dh, 4Ah) fail with the carry flag.
void FailDosLocks(int count);

}  // namespace platform
