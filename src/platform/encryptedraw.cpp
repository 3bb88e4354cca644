// The raw encrypted-file interface, import side.
//
// An import receives the raw image of an encrypted file (headers, encryption
// metadata and the still-encrypted data, in the layout the export produces)
// from a caller's callback. This platform has no file-system encryption to
// hand the image to, so the import stores the image unchanged under the name
// asked for; a system with the interface can import it from there. Reading an
// export is not possible: files here have no encrypted raw form.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/faults.h"
#include "platform/fileobject.h"
#include "platform/lasterror.h"
#include "platform/win32.h"

namespace {

// What the callback gets to fill per call.
constexpr ULONG kImportBufferSize = 64 * 1024;

struct ImportContext {
    int fd;
    std::string path;           // as fault rules name it
    std::uint64_t written = 0;  // bytes stored so far
};

}  // namespace

using namespace platform;

DWORD OpenEncryptedFileRawA(LPCSTR lpFileName, ULONG ulFlags, PVOID* pvContext) {
    if (pvContext == nullptr) return ERROR_INVALID_PARAMETER;
    *pvContext = nullptr;
    if (lpFileName == nullptr) return ERROR_INVALID_PARAMETER;
    // Only a plain file import is possible; exports and folder imports are not.
    if (ulFlags != CREATE_FOR_IMPORT) return ERROR_NOT_SUPPORTED;
    if (*lpFileName == '\0') return ERROR_PATH_NOT_FOUND;

    const std::string path = NativePath(lpFileName);
    if (const auto code = faults::Check(path, IoKind::OpenForWrite, 0, 1)) return *code;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A folder in the way reads as "access denied", as for CreateFileA.
        return errno == EISDIR ? ERROR_ACCESS_DENIED : Win32FromErrnoForPath(errno, path);
    }
    *pvContext = new ImportContext{fd, path};
    return ERROR_SUCCESS;
}

DWORD WriteEncryptedFileRaw(PFE_IMPORT_FUNC pfImportCallback, PVOID pvCallbackContext, PVOID pvContext) {
    if (pfImportCallback == nullptr || pvContext == nullptr) return ERROR_INVALID_PARAMETER;
    auto& context = *static_cast<ImportContext*>(pvContext);
    const auto buffer = Allocate(kImportBufferSize);
    if (!buffer) return ERROR_NOT_ENOUGH_MEMORY;
    for (;;) {
        ULONG length = kImportBufferSize;
        if (const DWORD result = pfImportCallback(buffer.get(), pvCallbackContext, &length)) return result;
        if (length == 0) return ERROR_SUCCESS;  // the callback has no more data
        if (length > kImportBufferSize) return ERROR_INVALID_PARAMETER;
        if (const auto code = faults::Check(context.path, IoKind::Write, context.written, length)) return *code;
        ssize_t put;
        do {
            put = ::write(context.fd, buffer.get(), length);
        } while (put < 0 && errno == EINTR);
        if (put < 0) return Win32FromErrno(errno);
        context.written += static_cast<std::uint64_t>(put);
        // A write that stores only part of the data means the medium is full.
        if (static_cast<ULONG>(put) != length) return ERROR_DISK_FULL;
    }
}

void CloseEncryptedFileRaw(PVOID pvContext) {
    if (pvContext == nullptr) return;
    auto* context = static_cast<ImportContext*>(pvContext);
    ::close(context->fd);
    delete context;
}

bool EncryptedRawImportDecrypts() { return false; }
