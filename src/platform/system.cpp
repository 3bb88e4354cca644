#include "platform/system.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drivemap.h"
#include "platform/fileobject.h"
#include "platform/lasterror.h"
#include "platform/vwin32.h"

namespace platform {
namespace {

std::atomic<bool> g_win9x{false};
std::mutex g_moduleMutex;
std::string g_moduleFileName;

DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
    // Returns the length copied, or the size needed (with the NUL) when it does not fit.
    if (!buffer || size <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

}  // namespace

void SetWindows9xFamily(bool on) { g_win9x = on; }

void SetModuleFileName(const std::string& path) {
    std::lock_guard lock(g_moduleMutex);
    g_moduleFileName = path;
}
bool IsWindows9xFamily() { return g_win9x; }

bool IsDosDevicePath(const std::string& path) {
    if (path.size() != 10) return false;
    std::string lower;
    for (char c : path) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::replace(lower.begin(), lower.end(), '/', '\\');
    return lower == "\\\\.\\vwin32";
}

HANDLE OpenDosDevice(const std::string&) {
    // Only the Windows 9x family has the device.
    if (!IsWindows9xFamily()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    return OpenDosDeviceObject();
}

}  // namespace platform

using namespace platform;

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOA)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof(OSVERSIONINFOA) - sizeof(DWORD));
    if (IsWindows9xFamily()) {
        info->dwMajorVersion = 4;
        info->dwMinorVersion = 10;
        info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    } else {
        info->dwMajorVersion = 6;
        info->dwMinorVersion = 1;
        info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    }
    return TRUE;
}

DWORD GetModuleFileNameA(HINSTANCE, LPSTR lpFilename, DWORD nSize) {
    char path[4096];
    ssize_t n = -1;
    {
        std::lock_guard lock(g_moduleMutex);
        if (!g_moduleFileName.empty() && g_moduleFileName.size() < sizeof path) {
            n = static_cast<ssize_t>(g_moduleFileName.size());
            std::memcpy(path, g_moduleFileName.data(), g_moduleFileName.size());
        }
    }
    if (n < 0) n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n < 0) {
        SetLastError(Win32FromErrno(errno));
        return 0;
    }
    path[n] = '\0';
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (static_cast<DWORD>(n) >= nSize) {
        // Cut and terminated, as Windows does, with the size as the result.
        std::memcpy(lpFilename, path, nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path, static_cast<std::size_t>(n) + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(n);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    // The system folder lies on the drive that holds "/"; when that device is
    // not in the drive map the text starts with a separator, so no drive letter
    // ever equals its first character.
    std::string text = "\\Windows\\System32";
    for (const auto& e : DriveMap::Instance().Entries()) {
        if (e.system) {
            text = std::string(1, e.letter) + ":" + text;
            break;
        }
    }
    return CopyOut(text, lpBuffer, uSize);
}

namespace {

// The private temporary folder of this run, made on first use.
std::mutex g_tempMutex;
std::string g_tempFolder;

}  // namespace

DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
    // A folder private to this run of the program, made on first use with
    // owner-only access: the shared temporary folder is writable by everyone,
    // and a predictable name there invites a link attack.
    std::string folder;
    {
        std::lock_guard lock(g_tempMutex);
        if (g_tempFolder.empty()) {
            const char* base = std::getenv("TMPDIR");
            std::string pattern = std::string(base && *base ? base : "/tmp") + "/salvik-XXXXXX";
            if (char* made = ::mkdtemp(pattern.data())) {
                g_tempFolder = std::string(made) + "/";
            } else {
                SetLastError(Win32FromErrno(errno));
                return 0;
            }
        }
        folder = g_tempFolder;
    }
    return CopyOut(folder, lpBuffer, nBufferLength);
}

void platform::RemoveTempFolder() {
    std::lock_guard lock(g_tempMutex);
    if (g_tempFolder.empty()) return;
    // Only what the program itself put there: plain files, one level deep.
    if (DIR* dir = ::opendir(g_tempFolder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") ::unlinkat(::dirfd(dir), name.c_str(), 0);
        }
        ::closedir(dir);
    }
    ::rmdir(g_tempFolder.c_str());
    g_tempFolder.clear();
}
