#include "platform/system.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <string_view>
#include <vector>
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
            // The process id in the name lets a later run find the folder of
            // a run that was killed (RemoveStaleTempFolders).
            std::string pattern = std::string(base && *base ? base : "/tmp") + "/salvik-" +
                                  std::to_string(::getpid()) + "-XXXXXX";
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

namespace {

// Removes the plain files in the folder `name` of `parent` (one level: the
// program puts nothing deeper) and then the folder.
void RemoveFolderOfFiles(int parent, const std::string& name) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* dir = ::fdopendir(fd)) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string file = entry->d_name;
            if (file != "." && file != "..") ::unlinkat(::dirfd(dir), file.c_str(), 0);
        }
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

bool platform::IsTempFolderName(const std::string& name, long* pid) {
    constexpr std::string_view prefix = "salvik-";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::size_t digits = prefix.size();
    const std::size_t dash = name.find('-', digits);
    if (dash == std::string::npos || dash == digits || dash - digits > 10 || name.size() != dash + 7) return false;
    for (std::size_t i = digits; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
    }
    for (std::size_t i = dash + 1; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    if (pid) *pid = std::stol(name.substr(digits, dash - digits));
    return true;
}

int platform::RemoveStaleTempFolders() {
    const char* base = std::getenv("TMPDIR");
    const std::string folder = base && *base ? base : "/tmp";
    const int parent = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return 0;
    std::vector<std::string> stale;
    if (DIR* dir = ::fdopendir(::dup(parent))) {
        while (const dirent* entry = ::readdir(dir)) {
            long pid = 0;
            const std::string name = entry->d_name;
            if (!IsTempFolderName(name, &pid) || pid <= 0 || pid == ::getpid()) continue;
            struct stat st {};
            if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_uid != ::geteuid())
                continue;
            // Only a folder whose process is gone: a running one keeps its own.
            if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            stale.push_back(name);
        }
        ::closedir(dir);
    }
    for (const auto& name : stale) RemoveFolderOfFiles(parent, name);
    ::close(parent);
    return static_cast<int>(stale.size());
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
