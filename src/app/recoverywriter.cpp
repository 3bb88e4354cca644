#include "app/recoverywriter.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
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

std::string MakeSafeName(const std::string& name) {
    std::string safe;
    safe.reserve(name.size());
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '?') continue;  // a character the code page lacked
        safe += (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) ? '_' : c;
    }
    if (safe.empty() || safe == "." || safe == "..") safe.insert(safe.begin(), '_');
    return CutUtf8(safe, kNameMax);
}

std::string NumberedName(const std::string& name, int n) {
    std::string stem, extension;
    SplitExtension(name, stem, extension);
    return WithSuffix(stem, " (" + std::to_string(n) + ")" + extension);
}

DWORD RecoveryWriter::Open(const std::string& destination) { return platform::OpenDestination(destination, m_root); }

platform::Occupant RecoveryWriter::OccupantOf(const platform::Folder& parent, const std::string& name) const {
    return platform::OccupantOf(parent, name);
}

bool RecoveryWriter::WrittenThisRun(const platform::Folder& parent, const std::string& name) const {
    return m_written.count(parent.PathOf(name)) != 0;
}

void RecoveryWriter::Remember(const platform::Folder& parent, const std::string& name) {
    m_written.insert(parent.PathOf(name));
}

DWORD RecoveryWriter::MakeFolder(const platform::Folder& parent, const std::string& name, platform::Folder& folder,
                                 std::string& finalName) {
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
        const HANDLE handle = platform::AdoptFile(fd, parent.PathOf(name), &m_stop);
        if (handle == INVALID_HANDLE_VALUE) {
            platform::RemoveBeneath(parent, temporary);
            return ERROR_INVALID_HANDLE;
        }
        file.handle = handle;
        file.parent = &parent;
        file.temporary = std::move(temporary);
        file.name = name;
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
