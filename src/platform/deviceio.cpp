// DeviceIoControl: the volume lock around a wipe, the compression request on
// recovered files, and the requests of the Windows 9x DOS device.
#include <cstring>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "platform/fileobject.h"
#include "platform/handles.h"
#include "platform/lasterror.h"
#include "platform/vwin32.h"
#include "platform/win32.h"

using namespace platform;

// Handles that belong to the DOS device leave early for their own handler. Others must be a
// FileObject, and each case below either returns through Fail with a code or clears the last error
// and returns TRUE.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, OVERLAPPED*) {
    // Cleared before any check, so a refused request never leaves an old count behind. In the
    // switch below only the length request stores another value.
    if (lpBytesReturned) *lpBytesReturned = 0;
    const auto object = LookupHandle(hDevice);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (IsDosDeviceObject(object)) {
        return DosDeviceControl(object, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                                lpBytesReturned);
    }
    const auto file = std::dynamic_pointer_cast<FileObject>(object);
    if (!file) return Fail(ERROR_INVALID_HANDLE);
    switch (dwIoControlCode) {
    case FSCTL_LOCK_VOLUME: {
        if (!file->IsVolume()) return Fail(ERROR_INVALID_PARAMETER);
        const DWORD code = file->device().Lock();
        if (code != ERROR_SUCCESS) return Fail(code);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    case FSCTL_UNLOCK_VOLUME:
        if (!file->IsVolume()) return Fail(ERROR_INVALID_PARAMETER);
        file->device().Unlock();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    case IOCTL_DISK_GET_LENGTH_INFO: {
        if (!file->IsVolume()) return Fail(ERROR_INVALID_PARAMETER);
        // The size is checked before anything is written, so a buffer that is too small stays
        // untouched. The result is built in a local and copied by bytes, which asks no alignment
        // of the caller's buffer.
        if (!lpOutBuffer || nOutBufferSize < sizeof(GET_LENGTH_INFORMATION)) return Fail(ERROR_INSUFFICIENT_BUFFER);
        GET_LENGTH_INFORMATION info{static_cast<LONGLONG>(file->device().Length())};
        std::memcpy(lpOutBuffer, &info, sizeof info);
        if (lpBytesReturned) *lpBytesReturned = sizeof info;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    case FSCTL_SET_COMPRESSION: {
        // The file's compression flag, on file systems that keep one (btrfs,
        // for one); elsewhere the request is not supported, as on FAT.
        if (!lpInBuffer || nInBufferSize < sizeof(USHORT)) return Fail(ERROR_INVALID_PARAMETER);
        USHORT format = 0;
        std::memcpy(&format, lpInBuffer, sizeof format);
        const int fd = file->device().Descriptor();
        int flags = 0;
        // The flags word also holds the file's other attributes, so it is read first and written
        // back with one bit changed. A negative descriptor is turned away before ioctl sees it.
        if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return Fail(ERROR_INVALID_FUNCTION);
        // Format 0 clears the compression bit and any other value sets it.
        flags = format == 0 ? (flags & ~FS_COMPR_FL) : (flags | FS_COMPR_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) return Fail(ERROR_INVALID_FUNCTION);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}
