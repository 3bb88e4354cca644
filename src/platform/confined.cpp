/*
 * Folders hold an open descriptor, and names are created, renamed or removed relative to that
 * descriptor, so moving the folder's path elsewhere does not redirect later work. OpenDestination
 * supplies the first Folder, and CreateFolderBeneath turns a parent into a child Folder for the
 * next level down. The joined path text serves fault rules and error codes; the system calls
 * beneath a parent get the descriptor and a single component. Failures travel back as Win32 codes,
 * while HandToInvokingUser works on a bare descriptor and reports nothing.
 */
#include "platform/confined.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/faults.h"
#include "platform/fileobject.h"
#include "platform/lasterror.h"

namespace platform {
namespace {

// The NUL test matters because c_str() would end there: "a\0b" would pass as a whole string but
// reach the kernel as "a".
bool IsComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// openat2 confined beneath `dir` with no link anywhere on the way; where the
// kernel lacks it, openat with O_NOFOLLOW does the same for a single component.
int OpenConfined(int dir, const std::string& name, int flags, mode_t mode) {
#ifdef SYS_openat2
    // Shared by all calls and never reset: after one refusal the process goes straight to openat.
    static std::atomic<bool> s_missing{false};
    if (!s_missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
        // openat2 rejects a nonzero mode with EINVAL unless a file is being created, whereas
        // openat just ignores it.
        how.mode = (flags & O_CREAT) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        int fd;
        do {
            fd = static_cast<int>(::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how));
        } while (fd < 0 && errno == EINTR);
        // Other errors, such as EEXIST or ELOOP, are real answers about the name and must not be
        // retried by the weaker call.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
        // Not offered here (an old kernel, or a filter that refuses it).
        s_missing = true;
    }
#endif
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

DWORD CodeOf(int error, const std::string& path) {
    // A link where a name was asked for is refused like a folder in the way.
    if (error == ELOOP) return ERROR_ACCESS_DENIED;
    if (error == EEXIST) return ERROR_ALREADY_EXISTS;
    if (error == EISDIR) return ERROR_ACCESS_DENIED;
    return Win32FromErrnoForPath(error, path);
}

bool ParseId(const char* text, unsigned long& id) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    id = std::strtoul(text, &end, 10);
    // The whole text must be digits to its end, so "1000x" fails. 4294967295 is excluded because
    // as a 32-bit id it is -1, which fchown takes as "leave unchanged".
    return errno == 0 && end && *end == '\0' && id < 0xFFFFFFFFul;
}

}  // namespace

Folder::~Folder() {
    if (m_fd >= 0) ::close(m_fd);
}

// The source is set to -1 so that just one of the two destructors closes the descriptor.
Folder::Folder(Folder&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) { other.m_fd = -1; }

Folder& Folder::operator=(Folder&& other) noexcept {
    // Without this test, assigning a Folder to itself would close the descriptor it goes on
    // holding.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

std::string Folder::PathOf(const std::string& name) const {
    // "/" and "a" give "/a", "/mnt/x" and "a" give "/mnt/x/a"; an empty path gives the bare name.
    if (m_path.empty() || m_path.back() == '/') return m_path + name;
    return m_path + "/" + name;
}

DWORD OpenDestination(const std::string& path, Folder& folder) {
    const std::string native = NativePath(path.c_str());
    if (native.empty()) return ERROR_PATH_NOT_FOUND;
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOTDIR ? ERROR_DIRECTORY : Win32FromErrnoForPath(errno, native);
    folder = Folder(fd, native);
    return ERROR_SUCCESS;
}

Occupant OccupantOf(const Folder& parent, const std::string& name) {
    struct stat st {};
    if (::fstatat(parent.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Occupant::None;
    // The link itself is examined, so a link to a folder counts as Other.
    return S_ISDIR(st.st_mode) ? Occupant::Folder : Occupant::Other;
}

DWORD CreateFolderBeneath(const Folder& parent, const std::string& name, Folder& folder) {
    if (!IsComponent(name)) return ERROR_INVALID_NAME;
    const std::string path = parent.PathOf(name);
    if (const auto code = faults::Check(path, IoKind::OpenForWrite, 0, 1)) return *code;
    if (::mkdirat(parent.Descriptor(), name.c_str(), 0755) != 0) return CodeOf(errno, path);
    // mkdirat returns no descriptor, so the name is opened again, confined, in case a link has
    // taken its place. If this fails, the new folder stays on disk and `folder` is unchanged.
    const int fd = OpenConfined(parent.Descriptor(), name, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return CodeOf(errno, path);
    folder = Folder(fd, path);
    return ERROR_SUCCESS;
}

int CreateFileBeneath(const Folder& parent, const std::string& name, bool readOnly, DWORD& error) {
    error = ERROR_SUCCESS;
    if (!IsComponent(name)) {
        error = ERROR_INVALID_NAME;
        return -1;
    }
    const std::string path = parent.PathOf(name);
    if (const auto code = faults::Check(path, IoKind::OpenForWrite, 0, 1)) {
        error = *code;
        return -1;
    }
    // A mode of 0444 limits later opens only; this descriptor can still write.
    const int fd = OpenConfined(parent.Descriptor(), name, O_RDWR | O_CREAT | O_EXCL, readOnly ? 0444 : 0666);
    // Handled before CodeOf, which would turn EEXIST into ERROR_ALREADY_EXISTS, the code used for
    // folders and renames.
    if (fd < 0) error = errno == EEXIST ? ERROR_FILE_EXISTS : CodeOf(errno, path);
    return fd;
}

DWORD RenameBeneath(const Folder& parent, const std::string& from, const std::string& to, bool replace) {
    if (!IsComponent(from) || !IsComponent(to)) return ERROR_INVALID_NAME;
    const int dir = parent.Descriptor();
    if (const auto code = faults::Check(parent.PathOf(to), IoKind::Move, 0, 1)) return *code;
    if (replace) {
        // A folder of that name is never replaced, empty or not.
        if (OccupantOf(parent, to) == Occupant::Folder) return ERROR_ACCESS_DENIED;
        if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) return CodeOf(errno, parent.PathOf(to));
        return ERROR_SUCCESS;
    }
    // The kernel checks and renames in one step, so no other process can take `to` in between.
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return ERROR_SUCCESS;
    if (errno != EINVAL && errno != ENOSYS) return CodeOf(errno, parent.PathOf(to));
    // A file system without the no-replace rename: a hard link cannot replace
    // either; where links are not offered either, look first.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
        ::unlinkat(dir, from.c_str(), 0);
        return ERROR_SUCCESS;
    }
    // Still the errno of linkat: the name is taken.
    if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
    if (OccupantOf(parent, to) != Occupant::None) return ERROR_ALREADY_EXISTS;
    if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) return CodeOf(errno, parent.PathOf(to));
    return ERROR_SUCCESS;
}

void RemoveBeneath(const Folder& parent, const std::string& name) {
    // With flags 0 unlinkat refuses folders, so this removes files and links only. A failure is
    // not reported.
    if (IsComponent(name)) ::unlinkat(parent.Descriptor(), name.c_str(), 0);
}

void HandToInvokingUser(int fd, bool folder, bool readOnly) {
    // Changing a file's owner needs root, so an ordinary run ends here.
    if (fd < 0 || ::geteuid() != 0) return;
    unsigned long uid = 0, gid = 0;
    bool haveGid = false;
    if (ParseId(std::getenv("PKEXEC_UID"), uid)) {
        // pkexec names the user only; the group is the user's own.
        if (const passwd* user = ::getpwuid(static_cast<uid_t>(uid))) {
            gid = user->pw_gid;
            haveGid = true;
        }
    } else if (ParseId(std::getenv("SUDO_UID"), uid)) {
        // A missing or malformed SUDO_GID still lets the owner change; the group is then passed as
        // -1 and stays as it is.
        haveGid = ParseId(std::getenv("SUDO_GID"), gid);
    } else {
        return;
    }
    if (uid == 0) return;
    // The mode is set only after the owner has changed. fchmod ignores the umask, so a file
    // created as 0600 under umask 077 ends as 0644.
    if (::fchown(fd, static_cast<uid_t>(uid), haveGid ? static_cast<gid_t>(gid) : static_cast<gid_t>(-1)) != 0) return;
    ::fchmod(fd, folder ? 0755 : readOnly ? 0444 : 0644);
}

}  // namespace platform
