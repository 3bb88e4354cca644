// The one place through which a recovery run writes: the destination folder is
// opened once, every folder and file is created beneath it by name (see
// platform/confined.h), and each file is written under a temporary name and
// moved to its own name only when it is whole. A name that is taken gets the
// next free "name (2).ext"; what a failed or stopped file had is kept as
// "name.partial". The writer also keeps the run's tally: the items that could
// not be written and the notes the final message gives.
#pragma once

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "platform/confined.h"
#include "platform/win32.h"

namespace app {

// What the destination's file system lets a name hold.
enum class DestinationKind {
    Posix,    // anything but "/" and NUL (ext4, tmpfs, btrfs, xfs, ...)
    Windows,  // FAT, exFAT and NTFS: no < > : " | ? * \ or control
              // characters, and no dot or blank at the end
};

// A name from the volume made safe as one component of a destination path, from
// exactly the text that is written: "?" (a character the code page lacked)
// removed, separators, NUL and other control characters turned into "_", never
// empty, "." or "..", and cut to the 255 bytes a name may have, on a whole
// UTF-8 character, the extension kept (the stem is cut). Removing "?"s never leaves a hidden name that was not one:
// "?"s at the start that a "." follows become one "_" ("??.txt" is "_.txt").
// For a Windows destination, < > : " | * are "_" too, and so is each dot or
// blank at the end ("a:b" is "a_b", "notes." is "notes_").
std::string MakeSafeName(const std::string& name, DestinationKind kind = DestinationKind::Posix);

// The kind of a mount's file system type as /proc/self/mountinfo names it
// ("vfat", "exfat", "ntfs3", "fuseblk", "fuse.exfat", ...).
DestinationKind KindOfFileSystemType(const std::string& type);
// The kind of the file system that holds the open folder `folder`: its
// statfs type, and for a FUSE file system its type in the mount table.
DestinationKind DestinationKindOf(int folder);

// "name (n).ext" for n >= 2, the extension kept and the whole within 255 bytes.
std::string NumberedName(const std::string& name, int n);

class RecoveryWriter {
public:
    // `stop` ends the file being written at its next write.
    explicit RecoveryWriter(const std::atomic<bool>& stop) : m_stop(stop) {}

    // Opens the destination the user chose and learns its file system's
    // kind, and removes what recoveries that were killed left there
    // (RemoveLeftTemporaries). 0 or a Win32 code.
    DWORD Open(const std::string& destination);
    // Removes the temporary files of writers that no longer run from the
    // destination folder: regular files (never a link, a folder or what a
    // link names) named exactly ".salvik-PID-N.part" whose PID is no running
    // process. Gives the names removed.
    std::vector<std::string> RemoveLeftTemporaries();
    const platform::Folder& Root() const { return m_root; }
    DestinationKind Kind() const { return m_kind; }
    // A name from the volume as this destination can hold it. Every call
    // below that takes a name applies it, so a name made safe by the Posix
    // rule is made safe for the destination too.
    std::string SafeName(const std::string& name) const { return MakeSafeName(name, m_kind); }

    // What `name` (made safe) is in `parent` now.
    platform::Occupant OccupantOf(const platform::Folder& parent, const std::string& name) const;
    // True when this run wrote `name` into `parent`.
    bool WrittenThisRun(const platform::Folder& parent, const std::string& name) const;

    // Creates folder `name` in `parent`, under the next free name when it is
    // taken; `finalName` gets the name it took. 0 or a Win32 code.
    DWORD MakeFolder(const platform::Folder& parent, const std::string& name, platform::Folder& folder,
                     std::string& finalName);

    // A file being written: the engine writes through `handle`.
    struct File {
        HANDLE handle = INVALID_HANDLE_VALUE;
        const platform::Folder* parent = nullptr;
        std::string temporary;  // its name while it is written
        std::string name;       // the name it is meant to take
        bool replace = false;   // the user agreed to replace what has that name
        bool readOnly = false;
    };
    // Starts file `name` in `parent` under a temporary name. 0 or a Win32 code.
    DWORD BeginFile(const platform::Folder& parent, const std::string& name, bool replace, bool readOnly, File& file);
    // The path by which another call can write the temporary file (it lies
    // beneath the folder's descriptor, so no link on the way can move it).
    static std::string TemporaryPath(const File& file);
    // Sets the last-write time (when given), hands the file to the invoking
    // user and moves it to its name, or to the next free one when that is taken
    // and was not to be replaced; `finalName` gets the name. 0 or a Win32 code
    // (the temporary file is then kept as a partial one).
    DWORD CommitFile(File& file, const FILETIME* lastWrite, std::string& finalName);
    // Ends a file that cannot be finished: what it holds is kept as
    // "name.partial" (or another `suffix`; the name it took is returned), an
    // empty one is removed.
    std::string AbandonFile(File& file, const std::string& suffix = ".partial");
    // Removes the temporary file without keeping anything.
    void DiscardFile(File& file);

    // The run's tally.
    void Failed(const std::string& item) { m_failed.push_back(item); }
    void Note(const std::string& text) { m_notes.push_back(text); }
    const std::vector<std::string>& FailedItems() const { return m_failed; }
    const std::vector<std::string>& Notes() const { return m_notes; }
    // True once this run has put anything (a file, a folder, a partial file)
    // into the destination.
    bool WroteAnything() const { return !m_written.empty(); }

private:
    // Moves `from` to `name`, or to the next free numbered name; `taken` gets it.
    DWORD MoveToFreeName(const platform::Folder& parent, const std::string& from, const std::string& name,
                         std::string& taken);
    void Remember(const platform::Folder& parent, const std::string& name);

    const std::atomic<bool>& m_stop;
    platform::Folder m_root;
    DestinationKind m_kind = DestinationKind::Posix;
    std::set<std::string> m_written;  // paths written in this run
    std::vector<std::string> m_failed;
    std::vector<std::string> m_notes;
    unsigned m_temporaries = 0;
};

}  // namespace app
