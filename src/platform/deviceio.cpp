// DeviceIoControl: the volume lock around a wipe, the compression request on
// recovered files, and the requests of the Windows 9x DOS device.
#include "platform/fileobject.h"
#include "platform/handles.h"
#include "platform/lasterror.h"
#include "platform/vwin32.h"
#include "platform/win32.h"

using namespace platform;

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, OVERLAPPED*) {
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
    case FSCTL_SET_COMPRESSION:
        // The file systems here have no compression flag that a program sets.
        return Fail(ERROR_INVALID_FUNCTION);
    default:
        return Fail(ERROR_INVALID_FUNCTION);
    }
}
