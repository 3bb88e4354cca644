// Writing beneath one folder: the destination of a recovery is opened once and
// every folder and file is created relative to it, one name at a time, without
// following a symbolic link and without leaving it. Names given here are single
// components that the caller has made safe already; one that is not ("", ".",
// "..", a "/") is refused.
#pragma once

#include <atomic>
#include <string>

#include "platform/win32.h"

namespace platform {

// An open folder (a descriptor) and the path it was reached by, for messages.
class Folder {
public:
    Folder() = default;
    Folder(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Descriptor() const { return m_fd; }
    const std::string& Path() const { return m_path; }
    // The path of `name` inside this folder, for messages.
    std::string PathOf(const std::string& name) const;

private:
    int m_fd = -1;
    std::string m_path;
};

// What a name inside a folder is now, never following a link.
enum class Occupant { None, Folder, Other };

// Opens the folder the user chose (links in that path are the user's own and
// are followed). 0 or a Win32 code.
DWORD OpenDestination(const std::string& path, Folder& folder);

Occupant OccupantOf(const Folder& parent, const std::string& name);

// Creates folder `name` in `parent` and opens it; ERROR_ALREADY_EXISTS when the
// name is taken (by anything). 0 or a Win32 code.
DWORD CreateFolderBeneath(const Folder& parent, const std::string& name, Folder& folder);

// Creates a new file `name` in `parent` (never an existing one) for writing and
// returns its descriptor, or -1 with `error` set (ERROR_FILE_EXISTS when taken).
int CreateFileBeneath(const Folder& parent, const std::string& name, bool readOnly, DWORD& error);

// Renames `from` to `to` inside `parent`. Without `replace` an existing `to`
// is never replaced (ERROR_ALREADY_EXISTS); with it a file or link of that name
// is replaced (a link itself, never what it points to). 0 or a Win32 code.
DWORD RenameBeneath(const Folder& parent, const std::string& from, const std::string& to, bool replace);

// Removes file `name` from `parent`; nothing when it is not there.
void RemoveBeneath(const Folder& parent, const std::string& name);

// A file handle over `fd` (taken over) whose writes fail with
// ERROR_OPERATION_ABORTED once `stop` is set; fault rules name it `target`.
HANDLE AdoptFile(int fd, const std::string& target, const std::atomic<bool>* stop);

// When the program was started for another user through pkexec or sudo
// (PKEXEC_UID, SUDO_UID), hands what `fd` names to that user with the usual
// mode (0755 folders, 0644 files, 0444 read-only files). Nothing otherwise.
void HandToInvokingUser(int fd, bool folder, bool readOnly);

}  // namespace platform
