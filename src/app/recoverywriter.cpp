#include "app/recoverywriter.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/fileobject.h"
#include "platform/handles.h"

namespace app {
namespace {

constexpr std::size_t kNameMax = 255;  // bytes in one name
constexpr int kMaxNumbered = 100000;  // "name (n)" tried before giving up

// `text` cut to `limit` bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The name split at its extension: "a.tar.gz" keeps ".gz"; a leading dot
// (".profile") or a trailing one ("_..") is no extension.
void SplitExtension(const std::string& name, std::string& stem, std::string& extension) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot > 32) {
        stem = name;
        extension.clear();
        return;
    }
    stem = name.substr(0, dot);
    extension = name.substr(dot);
}

// `stem` + `suffix`, the stem cut so that the whole fits one name.
std::string WithSuffix(const std::string& stem, const std::string& suffix) {
    return CutUtf8(stem, kNameMax - std::min(kNameMax - 1, suffix.size())) + suffix;
}

}  // namespace

std::string MakeSafeName(const std::string& name, DestinationKind kind) {
    const bool windows = kind == DestinationKind::Windows;
    std::string safe;
    safe.reserve(name.size());
    bool leadingDropped = false;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '?') {  // a character the code page lacked
            if (safe.empty()) leadingDropped = true;
            continue;
        }
        const bool forbidden = c == '/' || c == '\\' || u < 0x20 || u == 0x7F ||
                               (windows && (c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '*'));
        safe += forbidden ? '_' : c;
    }
    // "??.txt" is not made the hidden ".txt".
    if (leadingDropped && !safe.empty() && safe.front() == '.') safe.insert(safe.begin(), '_');
    if (safe.empty() || safe == "." || safe == "..") safe.insert(safe.begin(), '_');
    if (safe.size() > kNameMax) {
        // Too long for one name: the stem is cut, the extension kept.
        std::string stem, extension;
        SplitExtension(safe, stem, extension);
        safe = extension.empty() ? CutUtf8(safe, kNameMax) : WithSuffix(stem, extension);
    }
    if (windows) {
        // The system would drop them, and the name would not be this one.
        for (std::size_t i = safe.size(); i > 0 && (safe[i - 1] == '.' || safe[i - 1] == ' '); --i) safe[i - 1] = '_';
    }
    return safe;
}

DestinationKind KindOfFileSystemType(const std::string& type) {
    static const char* const windows[] = {"vfat", "msdos", "exfat", "ntfs", "ntfs3", "fuseblk"};
    for (const char* t : windows) {
        if (type == t) return DestinationKind::Windows;
    }
    if (type.rfind("fuse.", 0) == 0 || type.rfind("fuseblk.", 0) == 0) {
        const std::string sub = type.substr(type.find('.') + 1);
        if (sub.find("ntfs") != std::string::npos || sub.find("fat") != std::string::npos)
            return DestinationKind::Windows;
    }
    return DestinationKind::Posix;
}

DestinationKind DestinationKindOf(int folder) {
    struct statfs sf {};
    if (::fstatfs(folder, &sf) != 0) return DestinationKind::Posix;
    switch (static_cast<unsigned long>(sf.f_type)) {
    case 0x4d44:      // MSDOS_SUPER_MAGIC (vfat, msdos)
    case 0x2011BAB0:  // EXFAT_SUPER_MAGIC
    case 0x5346544e:  // NTFS_SB_MAGIC (ntfs)
    case 0x7366746e:  // ntfs3
        return DestinationKind::Windows;
    case 0x65735546:  // FUSE_SUPER_MAGIC: the mount table names what it serves
        break;
    default: return DestinationKind::Posix;
    }
    struct stat st {};
    if (::fstat(folder, &st) != 0) return DestinationKind::Posix;
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        // "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE ..."
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        if (numbers != device) continue;
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type;
        return KindOfFileSystemType(type);
    }
    // A FUSE file system the table does not name: the stricter rule costs
    // only characters.
    return DestinationKind::Windows;
}

std::string NumberedName(const std::string& name, int n) {
    std::string stem, extension;
    SplitExtension(name, stem, extension);
    return WithSuffix(stem, " (" + std::to_string(n) + ")" + extension);
}

// The process number in a temporary file's name, ".salvik-PID-N.part" with
// PID and N decimal numbers, or 0 for any other name.
static pid_t TemporaryOwner(const std::string& name) {
    const std::string head = ".salvik-", tail = ".part";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    const std::size_t dash = middle.find('-');
    if (dash == std::string::npos || dash == 0 || dash + 1 == middle.size() || dash > 9) return 0;
    auto digits = [](const std::string& text) {
        return !text.empty() && text.size() <= 10 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(middle.substr(0, dash)) || !digits(middle.substr(dash + 1))) return 0;
    return static_cast<pid_t>(std::stol(middle.substr(0, dash)));
}

std::vector<std::string> RecoveryWriter::RemoveLeftTemporaries() {
    std::vector<std::string> removed;
    const int fd = ::openat(m_root.Descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return removed;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return removed;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    for (const std::string& name : names) {
        const pid_t owner = TemporaryOwner(name);
        if (owner <= 0 || owner == ::getpid()) continue;
        // A writer that still runs keeps its file; EPERM means it runs as
        // another user.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        struct stat st {};
        if (::fstatat(m_root.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        platform::RemoveBeneath(m_root, name);
        removed.push_back(name);
    }
    return removed;
}

DWORD RecoveryWriter::Open(const std::string& destination) {
    const DWORD code = platform::OpenDestination(destination, m_root);
    if (code == ERROR_SUCCESS) {
        m_kind = DestinationKindOf(m_root.Descriptor());
        RemoveLeftTemporaries();
    }
    return code;
}

platform::Occupant RecoveryWriter::OccupantOf(const platform::Folder& parent, const std::string& name) const {
    return platform::OccupantOf(parent, SafeName(name));
}

bool RecoveryWriter::WrittenThisRun(const platform::Folder& parent, const std::string& name) const {
    return m_written.count(parent.PathOf(SafeName(name))) != 0;
}

void RecoveryWriter::Remember(const platform::Folder& parent, const std::string& name) {
    m_written.insert(parent.PathOf(name));
}

DWORD RecoveryWriter::MakeFolder(const platform::Folder& parent, const std::string& given, platform::Folder& folder,
                                 std::string& finalName) {
    const std::string name = SafeName(given);
    for (int n = 1; n <= kMaxNumbered; ++n) {
        finalName = n == 1 ? name : NumberedName(name, n);
        const DWORD code = platform::CreateFolderBeneath(parent, finalName, folder);
        if (code == ERROR_ALREADY_EXISTS) continue;
        if (code != ERROR_SUCCESS) return code;
        platform::HandToInvokingUser(folder.Descriptor(), true, false);
        Remember(parent, finalName);
        return ERROR_SUCCESS;
    }
    return ERROR_ALREADY_EXISTS;
}

DWORD RecoveryWriter::BeginFile(const platform::Folder& parent, const std::string& name, bool replace, bool readOnly,
                                File& file) {
    file = File{};
    for (;;) {
        std::string temporary = ".salvik-" + std::to_string(::getpid()) + "-" + std::to_string(++m_temporaries) + ".part";
        DWORD error = ERROR_SUCCESS;
        // Written while it grows; the final mode comes with the move.
        const int fd = platform::CreateFileBeneath(parent, temporary, false, error);
        if (fd < 0) {
            if (error == ERROR_FILE_EXISTS) continue;
            return error;
        }
        const HANDLE handle = platform::AdoptFile(fd, parent.PathOf(SafeName(name)), &m_stop);
        if (handle == INVALID_HANDLE_VALUE) {
            platform::RemoveBeneath(parent, temporary);
            return ERROR_INVALID_HANDLE;
        }
        file.handle = handle;
        file.parent = &parent;
        file.temporary = std::move(temporary);
        file.name = SafeName(name);
        file.replace = replace;
        file.readOnly = readOnly;
        return ERROR_SUCCESS;
    }
}

std::string RecoveryWriter::TemporaryPath(const File& file) {
    return "/proc/self/fd/" + std::to_string(file.parent->Descriptor()) + "/" + file.temporary;
}

DWORD RecoveryWriter::MoveToFreeName(const platform::Folder& parent, const std::string& from, const std::string& name,
                                     std::string& taken) {
    for (int n = 1; n <= kMaxNumbered; ++n) {
        taken = n == 1 ? name : NumberedName(name, n);
        const DWORD code = platform::RenameBeneath(parent, from, taken, false);
        if (code == ERROR_ALREADY_EXISTS) continue;
        return code;
    }
    return ERROR_ALREADY_EXISTS;
}

DWORD RecoveryWriter::CommitFile(File& file, const FILETIME* lastWrite, std::string& finalName) {
    if (file.handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    if (lastWrite) SetFileTime(file.handle, nullptr, nullptr, lastWrite);
    if (const auto object = platform::LookupHandleAs<platform::FileObject>(file.handle)) {
        const int fd = object->device().Descriptor();
        if (file.readOnly) ::fchmod(fd, 0444);
        platform::HandToInvokingUser(fd, false, file.readOnly);
    }
    CloseHandle(file.handle);
    file.handle = INVALID_HANDLE_VALUE;

    const platform::Folder& parent = *file.parent;
    DWORD code = ERROR_SUCCESS;
    finalName = file.name;
    if (file.replace && !WrittenThisRun(parent, file.name)) {
        code = platform::RenameBeneath(parent, file.temporary, file.name, true);
    } else {
        code = MoveToFreeName(parent, file.temporary, file.name, finalName);
    }
    if (code != ERROR_SUCCESS) return code;
    file.temporary.clear();
    Remember(parent, finalName);
    return ERROR_SUCCESS;
}

std::string RecoveryWriter::AbandonFile(File& file, const std::string& suffix) {
    if (!file.parent || file.temporary.empty()) return {};
    if (file.handle != INVALID_HANDLE_VALUE) {
        if (const auto object = platform::LookupHandleAs<platform::FileObject>(file.handle))
            platform::HandToInvokingUser(object->device().Descriptor(), false, false);
        CloseHandle(file.handle);
        file.handle = INVALID_HANDLE_VALUE;
    }
    const platform::Folder& parent = *file.parent;
    struct stat st {};
    std::string kept;
    if (::fstatat(parent.Descriptor(), file.temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size > 0 &&
        MoveToFreeName(parent, file.temporary, WithSuffix(file.name, suffix), kept) == ERROR_SUCCESS) {
        Remember(parent, kept);
    } else {
        platform::RemoveBeneath(parent, file.temporary);
        kept.clear();
    }
    file.temporary.clear();
    return kept;
}

void RecoveryWriter::DiscardFile(File& file) {
    if (file.handle != INVALID_HANDLE_VALUE) {
        CloseHandle(file.handle);
        file.handle = INVALID_HANDLE_VALUE;
    }
    if (file.parent && !file.temporary.empty()) platform::RemoveBeneath(*file.parent, file.temporary);
    file.temporary.clear();
}

}  // namespace app
