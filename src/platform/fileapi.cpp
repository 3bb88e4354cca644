// CreateFileA and its companions over POSIX files, block devices and the drive map.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/confined.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "platform/fileobject.h"
#include "platform/lasterror.h"
#include "platform/system.h"
#include "platform/win32.h"

namespace platform {
namespace {

// Open-file sharing, as Windows enforces it between handles: an open that asks
// for access another handle does not share, or that does not share access
// another handle holds, fails with ERROR_SHARING_VIOLATION.
struct ShareEntry {
    DWORD access;
    DWORD share;
};
std::mutex g_shareMutex;
std::multimap<std::uintptr_t, ShareEntry> g_shares;

bool Conflicts(const ShareEntry& a, const ShareEntry& b) {
    auto denies = [](const ShareEntry& holder, const ShareEntry& asker) {
        if ((asker.access & GENERIC_READ) && !(holder.share & FILE_SHARE_READ)) return true;
        if ((asker.access & GENERIC_WRITE) && !(holder.share & FILE_SHARE_WRITE)) return true;
        return false;
    };
    return denies(a, b) || denies(b, a);
}

bool AcquireShare(std::uintptr_t key, DWORD access, DWORD share) {
    std::lock_guard lock(g_shareMutex);
    const ShareEntry asked{access, share};
    const auto [first, last] = g_shares.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (Conflicts(it->second, asked)) return false;
    }
    g_shares.emplace(key, asked);
    return true;
}

void ReleaseShare(std::uintptr_t key, DWORD access, DWORD share) {
    std::lock_guard lock(g_shareMutex);
    const auto [first, last] = g_shares.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (it->second.access == access && it->second.share == share) {
            g_shares.erase(it);
            return;
        }
    }
}

std::uintptr_t ShareKey(const struct stat& st) {
    return static_cast<std::uintptr_t>(st.st_dev) * 1000003u ^ static_cast<std::uintptr_t>(st.st_ino);
}

constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

HANDLE Publish(std::shared_ptr<Device> device, std::string target, bool volume, DWORD access, DWORD share,
               std::uintptr_t key) {
    if (!AcquireShare(key, access, share)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    return AddHandle(std::make_shared<FileObject>(std::move(device), std::move(target), volume, access, share, key));
}

HANDLE OpenVolume(char letter, DWORD access, DWORD share) {
    // The Windows 9x family has no volume devices; its disks are reached
    // through the DOS device.
    if (IsWindows9xFamily()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const auto entry = DriveMap::Instance().Find(letter);
    if (!entry) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const bool wantWrite = (access & GENERIC_WRITE) != 0;
    if (const auto code = faults::Check(entry->source, wantWrite ? IoKind::OpenForWrite : IoKind::OpenForRead, 0, 1)) {
        SetLastError(*code);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    auto device = OpenDriveDevice(*entry, access, &error);
    if (!device) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (entry->memory) {
        return Publish(std::move(device), entry->source, true, access, share,
                       reinterpret_cast<std::uintptr_t>(entry->memory.get()));
    }
    struct stat st {};
    ::fstat(device->Descriptor(), &st);
    // The partitions of one image are volumes of their own, each shared apart.
    const std::uintptr_t key = ShareKey(st) ^ static_cast<std::uintptr_t>(entry->offset * 0x9E3779B97F4A7C15ull);
    return Publish(std::move(device), entry->source, true, access, share, key);
}

int OpenFlags(DWORD access, DWORD disposition, bool& ok) {
    ok = true;
    int flags = O_CLOEXEC;
    const bool r = access & GENERIC_READ, w = access & GENERIC_WRITE;
    flags |= (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
    switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: ok = false;
    }
    return flags;
}

}  // namespace

FileObject::FileObject(std::shared_ptr<Device> device, std::string target, bool volume, DWORD access, DWORD share,
                       std::uintptr_t shareKey)
    : m_device(std::move(device)), m_target(std::move(target)), m_volume(volume), m_access(access),
      m_share(share), m_shareKey(shareKey), m_volumeLength(volume ? m_device->Length() : 0) {
    if (m_volume) m_readAhead = std::make_unique<ReadAhead>(*m_device, m_volumeLength);
}

FileObject::~FileObject() { ReleaseShare(m_shareKey, m_access, m_share); }

DWORD FileObject::Read(void* buffer, DWORD size, DWORD& done) {
    std::lock_guard lock(m_mutex);
    done = 0;
    if (!(m_access & GENERIC_READ)) return ERROR_ACCESS_DENIED;
    std::uint64_t want = size;
    if (m_volume) {
        // A volume ends at its last sector: a read that starts there fails, one
        // that runs past it returns what lies before the end.
        const std::uint64_t length = m_volumeLength;
        if (m_position >= length) return size == 0 ? ERROR_SUCCESS : ERROR_SECTOR_NOT_FOUND;
        want = std::min<std::uint64_t>(want, length - m_position);
    }
    if (const auto code = faults::Check(m_target, IoKind::Read, m_position, want)) return *code;
    if (m_readAhead && m_readAhead->Read(m_position, buffer, static_cast<std::size_t>(want))) {
        m_position += want;
        done = static_cast<DWORD>(want);
        return ERROR_SUCCESS;
    }
    std::size_t got = 0;
    const DWORD error = m_device->ReadAt(m_position, buffer, static_cast<std::size_t>(want), got);
    if (error != ERROR_SUCCESS) return error;
    m_position += got;
    done = static_cast<DWORD>(got);
    return ERROR_SUCCESS;
}

DWORD FileObject::Write(const void* buffer, DWORD size, DWORD& done) {
    std::lock_guard lock(m_mutex);
    done = 0;
    if (!(m_access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
    if (m_stop && m_stop->load()) return ERROR_OPERATION_ABORTED;
    std::uint64_t want = size;
    bool cut = false;
    if (m_volume) {
        const std::uint64_t length = m_volumeLength;
        if (m_position >= length) return size == 0 ? ERROR_SUCCESS : ERROR_SECTOR_NOT_FOUND;
        if (want > length - m_position) {
            want = length - m_position;
            cut = true;
        }
    }
    if (const auto code = faults::Check(m_target, IoKind::Write, m_position, want)) return *code;
    if (m_readAhead) m_readAhead->Drop();
    std::size_t put = 0;
    const DWORD error = m_device->WriteAt(m_position, buffer, static_cast<std::size_t>(want), put);
    m_position += put;
    done = static_cast<DWORD>(put);
    if (error != ERROR_SUCCESS) return error;
    return cut ? ERROR_DISK_FULL : ERROR_SUCCESS;
}

DWORD FileObject::Seek(std::int64_t distance, DWORD method, std::uint64_t& position) {
    std::lock_guard lock(m_mutex);
    std::int64_t base = 0;
    switch (method) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<std::int64_t>(m_position); break;
    case FILE_END: base = static_cast<std::int64_t>(m_device->Length()); break;
    default: return ERROR_INVALID_PARAMETER;
    }
    if ((distance < 0 && base + distance < 0)) return ERROR_NEGATIVE_SEEK;
    m_position = static_cast<std::uint64_t>(base + distance);
    position = m_position;
    return ERROR_SUCCESS;
}

DWORD FileObject::SetEnd() {
    std::lock_guard lock(m_mutex);
    if (!(m_access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
    if (m_volume) return ERROR_ACCESS_DENIED;
    if (const auto code = faults::Check(m_target, IoKind::Write, m_position, 0)) return *code;
    return m_device->SetLength(m_position);
}

char VolumeLetterOfPath(const std::string& path) {
    // \\.\X:  (six characters)
    if (path.size() != 6) return 0;
    auto sep = [](char c) { return c == '\\' || c == '/'; };
    if (!sep(path[0]) || !sep(path[1]) || path[2] != '.' || !sep(path[3]) || path[5] != ':') return 0;
    const unsigned char letter = static_cast<unsigned char>(path[4]);
    return std::isalpha(letter) ? static_cast<char>(std::toupper(letter)) : 0;
}

std::string NativePath(const char* path) {
    std::string native = path ? path : "";
    std::replace(native.begin(), native.end(), '\\', '/');
    return native;
}

}  // namespace platform

using namespace platform;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, SECURITY_ATTRIBUTES*,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    if (!lpFileName || !*lpFileName) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::string name = lpFileName;
    if (const char letter = VolumeLetterOfPath(name)) {
        if (dwCreationDisposition != OPEN_EXISTING) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        return OpenVolume(letter, dwDesiredAccess, dwShareMode);
    }
    if (IsDosDevicePath(name)) return OpenDosDevice(name);

    bool ok = false;
    const int flags = OpenFlags(dwDesiredAccess, dwCreationDisposition, ok);
    if (!ok) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string path = NativePath(lpFileName);
    if (dwDesiredAccess & GENERIC_WRITE) {
        if (const auto code = faults::Check(path, IoKind::OpenForWrite, 0, 1)) {
            SetLastError(*code);
            return INVALID_HANDLE_VALUE;
        }
    }
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    // Read-only on creation becomes permission bits; other attributes have no
    // equivalent here and are dropped.
    const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) {
        // Windows refuses to open a folder as a file with "access denied", and
        // says "the file exists" to a CREATE_NEW that finds one.
        SetLastError(errno == EISDIR   ? ERROR_ACCESS_DENIED
                     : errno == EEXIST ? ERROR_FILE_EXISTS
                                       : Win32FromErrnoForPath(errno, path));
        return INVALID_HANDLE_VALUE;
    }
    struct stat st {};
    ::fstat(fd, &st);
    if (S_ISDIR(st.st_mode) && !(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto device = std::make_shared<PosixDevice>(fd, (dwDesiredAccess & GENERIC_WRITE) != 0, S_ISBLK(st.st_mode));
    HANDLE h = Publish(std::move(device), path, S_ISBLK(st.st_mode), dwDesiredAccess, dwShareMode, ShareKey(st));
    if (h == INVALID_HANDLE_VALUE) return h;
    const bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
    SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

HANDLE platform::AdoptFile(int fd, const std::string& target, const std::atomic<bool>* stop) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD access = GENERIC_READ | GENERIC_WRITE;
    if (!AcquireShare(ShareKey(st), access, 0)) {
        ::close(fd);
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    auto object = std::make_shared<FileObject>(std::make_shared<PosixDevice>(fd, true, false), target, false, access,
                                               0, ShareKey(st));
    object->SetStopFlag(stop);
    return AddHandle(std::move(object));
}

HANDLE ReOpenFile(HANDLE hOriginalFile, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD) {
    const auto file = LookupHandleAs<FileObject>(hOriginalFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    // The device underneath was opened for the original's access only.
    if ((dwDesiredAccess & ~file->Access() & (GENERIC_READ | GENERIC_WRITE)) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = Publish(file->SharedDevice(), file->Target(), file->IsVolume(), dwDesiredAccess, dwShareMode,
                       file->ShareKey());
    if (h != INVALID_HANDLE_VALUE) SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead, OVERLAPPED*) {
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
    const auto file = LookupHandleAs<FileObject>(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE);
    if (!lpBuffer && nNumberOfBytesToRead) return Fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    const DWORD error = file->Read(lpBuffer, nNumberOfBytesToRead, done);
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    if (error != ERROR_SUCCESS) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               OVERLAPPED*) {
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    const auto file = LookupHandleAs<FileObject>(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE);
    if (!lpBuffer && nNumberOfBytesToWrite) return Fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    const DWORD error = file->Write(lpBuffer, nNumberOfBytesToWrite, done);
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    if (error != ERROR_SUCCESS) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
    const auto file = LookupHandleAs<FileObject>(hFile);
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the distance is a signed 32-bit value.
    std::int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh) {
        distance = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                             static_cast<std::uint32_t>(lDistanceToMove));
    }
    std::uint64_t position = 0;
    const DWORD error = file->Seek(distance, dwMoveMethod, position);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_SET_FILE_POINTER;
    }
    if (!lpDistanceToMoveHigh && position > 0xFFFFFFFFull) {
        // A 32-bit caller cannot be told a position beyond 4 GiB.
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
    // INVALID_SET_FILE_POINTER is also a valid low part; callers tell it apart by
    // the last error, which is therefore cleared on success.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position & 0xFFFFFFFFu);
}

BOOL SetEndOfFile(HANDLE hFile) {
    const auto file = LookupHandleAs<FileObject>(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE);
    if (const DWORD error = file->SetEnd()) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
    if (!RemoveHandle(hObject)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, SECURITY_ATTRIBUTES*) {
    const std::string path = NativePath(lpPathName);
    if (path.empty()) return Fail(ERROR_PATH_NOT_FOUND);
    if (::mkdir(path.c_str(), 0777) != 0) {
        // A missing parent folder is a missing path, not a missing file.
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(errno));
    }
    return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
    const auto file = LookupHandleAs<FileObject>(hFile);
    if (!file) return Fail(ERROR_INVALID_HANDLE);
    const int fd = file->device().Descriptor();
    if (fd < 0) return Fail(ERROR_INVALID_FUNCTION);
    // This file system keeps no settable creation time; the other two map to
    // the access and modification times.
    (void)lpCreationTime;
    auto toTimespec = [](const FILETIME* ft) {
        timespec ts{};
        if (!ft) {
            ts.tv_nsec = UTIME_OMIT;
            return ts;
        }
        const std::int64_t ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) |
                                                             ft->dwLowDateTime);
        constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;
        const std::int64_t rel = ticks - kTicksTo1970;
        std::int64_t sec = rel / 10000000, rem = rel % 10000000;
        if (rem < 0) {
            rem += 10000000;
            --sec;
        }
        ts.tv_sec = static_cast<time_t>(sec);
        ts.tv_nsec = static_cast<long>(rem * 100);
        return ts;
    };
    const timespec times[2] = {toTimespec(lpLastAccessTime), toTimespec(lpLastWriteTime)};
    if (::futimens(fd, times) != 0) return FailWithErrno(errno);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR lpFileName) {
    const std::string path = NativePath(lpFileName);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (::unlink(path.c_str()) != 0) return Fail(Win32FromErrnoForPath(errno, path));
    return TRUE;
}

namespace {

bool CopyFileContents(const std::string& from, const std::string& to, DWORD& error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = Win32FromErrnoForPath(errno, from);
        return false;
    }
    struct stat st {};
    ::fstat(in, &st);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        error = Win32FromErrnoForPath(errno, to);
        ::close(in);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0) {
                error = Win32FromErrno(errno);
                ok = false;
            }
            break;
        }
        ssize_t off = 0;
        while (off < n) {
            const ssize_t w = ::write(out, buffer.data() + off, static_cast<std::size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = w < 0 ? Win32FromErrno(errno) : ERROR_DISK_FULL;
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok) break;
    }
    ::fchmod(out, st.st_mode & 07777);
    if (::close(out) != 0 && ok) {
        error = Win32FromErrno(errno);
        ok = false;
    }
    ::close(in);
    if (!ok) ::unlink(to.c_str());
    return ok;
}

}  // namespace

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
    const std::string from = NativePath(lpExistingFileName);
    const std::string to = NativePath(lpNewFileName);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return Fail(Win32FromErrnoForPath(errno, from));
    if (const auto code = faults::Check(from, IoKind::Move, 0, 1)) return Fail(*code);
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING) && ::access(to.c_str(), F_OK) == 0) return Fail(ERROR_ALREADY_EXISTS);
    if (::rename(from.c_str(), to.c_str()) == 0) return TRUE;
    if (errno != EXDEV) return Fail(Win32FromErrnoForPath(errno, to));
    if (!(dwFlags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    // Across file systems: copy, then remove the original.
    DWORD error = ERROR_SUCCESS;
    if (!CopyFileContents(from, to, error)) return Fail(error);
    if (::unlink(from.c_str()) != 0) return Fail(Win32FromErrno(errno));
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    const std::string path = NativePath(lpFileName);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(Win32FromErrnoForPath(errno, path));
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

DWORD GetLogicalDriveStringsA(DWORD nBufferLength, LPSTR lpBuffer) {
    std::string all;
    for (const auto& e : DriveMap::Instance().Entries()) {
        all += e.letter;
        all += ":\\";
        all += '\0';
    }
    const DWORD needed = static_cast<DWORD>(all.size() + 1);
    if (!lpBuffer || nBufferLength < needed) return needed;
    std::memcpy(lpBuffer, all.data(), all.size());
    lpBuffer[all.size()] = '\0';
    return static_cast<DWORD>(all.size());
}
