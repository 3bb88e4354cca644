// Shell calls: file type names and icon indexes for the item list, path helpers,
// and opening a recovered file with the desktop's default application.
//
// Type names come from the freedesktop shared MIME database through
// QMimeDatabase, always in English (the program's texts are English); an
// extension the database does not know is named the way Explorer names it,
// "QQQ File".

#include "platform/shell.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QFile>
#include <QLocale>
#include <QMimeDatabase>
#include <QMimeType>
#include <QStandardPaths>
#include <QString>
#include <QXmlStreamReader>

extern char** environ;

namespace {

// Only its address matters: it makes kSystemImageList a token nothing else has.
char g_systemImageListTag;

// ---------------------------------------------------------------------------
// The system image list: icon names by index, shared by all threads.
// ---------------------------------------------------------------------------
struct IconEntry {
    std::string name;
    std::string fallback;
};

class ImageList {
public:
    ImageList()
        : entries_{{"text-x-generic", "text-x-generic"}, {"folder", "folder"}, {"drive-harddisk", "drive-harddisk"}} {}

    int IndexFor(const std::string& name, const std::string& fallback) {
        std::lock_guard lock(mutex_);
        const auto it = byName_.find(name);
        if (it != byName_.end()) return it->second;
        const int index = static_cast<int>(entries_.size());
        entries_.push_back({name, fallback.empty() ? name : fallback});
        byName_.emplace(name, index);
        return index;
    }

    IconEntry Entry(int index) const {
        std::lock_guard lock(mutex_);
        if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return {};
        return entries_[static_cast<std::size_t>(index)];
    }

private:
    mutable std::mutex mutex_;
    std::vector<IconEntry> entries_;
    std::map<std::string, int> byName_;
};

ImageList& SystemImageList() {
    static ImageList list;
    return list;
}

// ---------------------------------------------------------------------------
// Type names
// ---------------------------------------------------------------------------

// QMimeType::comment() picks the translation for the default locale's UI
// languages (LANGUAGE included). When those are not English, the untranslated
// comment is read from the type's own file in the database (mime/<type>.xml,
// written by update-mime-database), where it is the <comment> without xml:lang.
bool UiLanguageIsEnglish() {
    const QStringList languages = QLocale().uiLanguages();
    if (languages.isEmpty()) return true;
    const QString& first = languages.first();
    return first == u"C" || first == u"POSIX" || first.startsWith(u"en");
}

QString UntranslatedComment(const QMimeType& type) {
    const QString file =
        QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("mime/%1.xml").arg(type.name()));
    if (file.isEmpty()) return {};
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) return {};
    QXmlStreamReader xml(&input);
    while (xml.readNextStartElement()) {
        if (xml.name() != u"mime-type") {
            xml.skipCurrentElement();
            continue;
        }
        while (xml.readNextStartElement()) {
            if (xml.name() == u"comment" && !xml.attributes().hasAttribute(QLatin1StringView("xml:lang"))) {
                return xml.readElementText();
            }
            xml.skipCurrentElement();
        }
    }
    return {};
}

// English comments by MIME type name; looked up once per type.
std::string EnglishComment(const QMimeType& type) {
    static std::mutex mutex;
    static std::map<QString, std::string> cache;
    {
        std::lock_guard lock(mutex);
        const auto it = cache.find(type.name());
        if (it != cache.end()) return it->second;
    }
    QString comment;
    if (!UiLanguageIsEnglish()) comment = UntranslatedComment(type);
    if (comment.isEmpty()) comment = type.comment();
    // comment() falls back to the type's own name when the database has no text.
    if (comment == type.name()) comment.clear();
    std::string text = comment.trimmed().toStdString();
    std::lock_guard lock(mutex);
    cache.emplace(type.name(), text);
    return text;
}

// "QQQ File" for ".qqq", "File" without an extension, as Explorer words it.
std::string UnknownTypeName(const std::string& extension) {
    if (extension.size() <= 1) return "File";
    return QString::fromStdString(extension.substr(1)).toUpper().toStdString() + " File";
}

struct FileKind {
    std::string typeName;
    int icon = platform::kIconGenericFile;
};

FileKind LookUpKindOfFile(const std::string& fileName);

// A scan asks about every file it lists, mostly about the same few extensions:
// the answers are kept by extension, since asking the MIME database costs far
// more than a scan's other work per file.
FileKind KindOfFile(const std::string& fileName) {
    const std::string extension = PathFindExtensionA(fileName.c_str());
    const bool byExtension = fileName.empty() || !extension.empty();
    if (!byExtension) return LookUpKindOfFile(fileName);
    static std::mutex mutex;
    static std::map<std::string, FileKind> known;
    {
        std::lock_guard lock(mutex);
        if (const auto it = known.find(extension); it != known.end()) return it->second;
    }
    FileKind kind = LookUpKindOfFile(fileName);
    std::lock_guard lock(mutex);
    known.emplace(extension, kind);
    return kind;
}

FileKind LookUpKindOfFile(const std::string& fileName) {
    const std::string extension = PathFindExtensionA(fileName.c_str());
    FileKind kind{UnknownTypeName(extension), platform::kIconGenericFile};

    // QMimeDatabase may be used from any thread; each call has its own instance.
    const QMimeDatabase database;
    // Callers often pass the extension alone (".txt"), which the MIME database
    // would take for a hidden file without one: give it a name in front.
    const std::string lookup = (!fileName.empty() && fileName == extension) ? "file" + extension : fileName;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(lookup), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return kind;

    if (std::string comment = EnglishComment(type); !comment.empty()) kind.typeName = std::move(comment);
    const QString iconName = type.iconName().isEmpty() ? type.genericIconName() : type.iconName();
    if (!iconName.isEmpty()) {
        kind.icon = SystemImageList().IndexFor(iconName.toStdString(), type.genericIconName().toStdString());
    }
    return kind;
}

// Copies at most capacity - 1 bytes and a NUL, never cutting a UTF-8 sequence.
void CopyTruncated(char* destination, std::size_t capacity, const std::string& text) {
    std::size_t length = text.size();
    if (length >= capacity) {
        length = capacity - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(destination, text.data(), length);
    destination[length] = '\0';
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "E:\", "E:/" or "E:".
bool IsDriveRoot(const char* path) {
    const auto letter = static_cast<unsigned char>(path[0]);
    if (!((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) || path[1] != ':') return false;
    return path[2] == '\0' || (IsSeparator(path[2]) && path[3] == '\0');
}

std::string WithSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

// The last component without its trailing separators.
std::string DisplayName(const char* path) {
    std::string name = PathFindFileNameA(path);
    while (name.size() > 1 && IsSeparator(name.back())) name.pop_back();
    return name;
}

// ---------------------------------------------------------------------------
// Opening files
// ---------------------------------------------------------------------------
constexpr std::intptr_t kSeErrFileNotFound = 2;
constexpr std::intptr_t kSeErrAccessDenied = 5;
constexpr std::intptr_t kSeErrOutOfMemory = 8;
constexpr std::intptr_t kSeErrNoAssociation = 31;
constexpr std::intptr_t kShellExecuteSuccess = 42;

HINSTANCE ShellResult(std::intptr_t value) { return reinterpret_cast<HINSTANCE>(value); }

bool EqualsNoCase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    }
    return *a == *b;
}

// "https://...", "mailto:..." and the like go to xdg-open as they are. A scheme
// has at least two characters, so "C:\x" is a path.
bool IsUrl(const std::string& target) {
    const std::size_t colon = target.find(':');
    if (colon == std::string::npos || colon < 2) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(target[i]);
        const bool schemeChar = std::isalnum(c) || c == '+' || c == '-' || c == '.';
        if (!schemeChar || (i == 0 && !std::isalpha(c))) return false;
    }
    return target.compare(colon, 3, "://") == 0 || target.compare(0, colon, "mailto") == 0;
}

// Reaps a started program on a thread of its own, so it leaves no zombie.
void Reap(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
        }
    }).detach();
}

// Starts xdg-open on `target` as the invoking user: a child that takes that
// user's groups and ids, goes to the user's home and runs xdg-open there with
// the user's environment, never through a shell. Everything the child needs
// is made before the fork; after it only system calls run.
int SpawnXdgOpenAs(const platform::InvokingUser& user, const std::string& target) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0) count = 0;
    }
    groups.resize(static_cast<std::size_t>(std::max(count, 0)));
    if (groups.empty()) groups.push_back(user.gid);

    std::vector<std::string> environment = platform::InvokingUserEnvironment(user);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The program is looked for on the PATH given to the user, before the fork.
    std::string program;
    std::string path = "/usr/local/bin:/usr/bin:/bin";
    for (const std::string& entry : environment) {
        if (entry.rfind("PATH=", 0) == 0) path = entry.substr(5);
    }
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string candidate = path.substr(start, end - start) + "/xdg-open";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0) {
            program = candidate;
            break;
        }
        start = end + 1;
    }
    if (program.empty()) return ENOENT;
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        if (devnull >= 0) ::close(devnull);
        return error;
    }
    if (pid == 0) {
        sigset_t noSignals;
        sigemptyset(&noSignals);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        ::setsid();
        if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
            ::_exit(126);
        // Root is not to be had back.
        if (::setuid(0) == 0) ::_exit(126);
        if (::chdir(user.home.c_str()) != 0 && ::chdir("/") != 0) ::_exit(126);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    if (devnull >= 0) ::close(devnull);
    Reap(pid);
    return 0;
}

// Starts xdg-open on `target` without a shell; a thread reaps it so it leaves no
// zombie. Under pkexec or sudo it runs as the user who asked, never as root.
// Returns 0 or the errno of the failed start.
int SpawnXdgOpen(const std::string& target) {
    if (const auto user = platform::FindInvokingUser()) return SpawnXdgOpenAs(*user, target);
    if (::geteuid() == 0 && (std::getenv("PKEXEC_UID") || std::getenv("SUDO_UID"))) {
        // Started for a user this system does not know: nothing runs as root
        // in that user's stead.
        return EPERM;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The viewer must not read the console's input.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Worker threads may block signals; the child starts with none blocked, and
    // in a session of its own so that Ctrl+C on the console does not reach it.
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    short flags = POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_SETSID
    flags |= POSIX_SPAWN_SETSID;
#endif
    posix_spawnattr_setflags(&attributes, flags);

    char program[] = "xdg-open";
    std::string argument = target;
    char* argv[] = {program, argument.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) return error;
    Reap(pid);
    return 0;
}

bool ParseUserId(const char* text, unsigned long& id) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    id = std::strtoul(text, &end, 10);
    return errno == 0 && end && *end == '\0' && id < 0xFFFFFFFFul;
}

}  // namespace

namespace platform {

HIMAGELIST const kSystemImageList = &g_systemImageListTag;

std::string SystemIconName(int index) { return SystemImageList().Entry(index).name; }

std::string SystemIconFallbackName(int index) { return SystemImageList().Entry(index).fallback; }

std::optional<InvokingUser> FindInvokingUser() {
    if (::geteuid() != 0) return std::nullopt;
    unsigned long uid = 0;
    if (!ParseUserId(std::getenv("PKEXEC_UID"), uid) && !ParseUserId(std::getenv("SUDO_UID"), uid))
        return std::nullopt;
    if (uid == 0) return std::nullopt;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    InvokingUser user;
    user.uid = found->pw_uid;
    user.gid = found->pw_gid;
    user.name = found->pw_name ? found->pw_name : "";
    user.home = found->pw_dir && *found->pw_dir ? found->pw_dir : "/";
    if (user.name.empty()) return std::nullopt;
    return user;
}

std::vector<std::string> InvokingUserEnvironment(const InvokingUser& user) {
    std::vector<std::string> out;
    auto keep = [&out](const char* name) {
        if (const char* value = std::getenv(name)) out.push_back(std::string(name) + "=" + value);
    };
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "LANG", "LANGUAGE", "LC_ALL",
                             "LC_MESSAGES", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE", "DESKTOP_SESSION"})
        keep(name);
    const char* path = std::getenv("PATH");
    out.push_back(std::string("PATH=") + (path && *path ? path : "/usr/local/bin:/usr/bin:/bin"));
    out.push_back("HOME=" + user.home);
    out.push_back("USER=" + user.name);
    out.push_back("LOGNAME=" + user.name);
    // The user's runtime folder holds the session bus the desktop listens on.
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    struct stat st {};
    if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == user.uid) {
        out.push_back("XDG_RUNTIME_DIR=" + runtime);
        const std::string bus = runtime + "/bus";
        if (::stat(bus.c_str(), &st) == 0) out.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus);
    }
    return out;
}

}  // namespace platform

// Supported: SHGFI_USEFILEATTRIBUTES (FILE_ATTRIBUTE_DIRECTORY for a folder,
// anything else for a file named by its extension; nothing on disk is read),
// SHGFI_TYPENAME, SHGFI_DISPLAYNAME, SHGFI_SYSICONINDEX and SHGFI_ICON (both
// give iIcon; there are no icon handles, hIcon is null) and SHGFI_SMALLICON
// (one index serves both sizes). Without SHGFI_USEFILEATTRIBUTES a drive root
// ("E:\") is a local disk and any other path is looked up on disk.
DWORD_PTR SHGetFileInfoA(LPCSTR pszPath, DWORD dwFileAttributes, SHFILEINFOA* psfi, UINT cbFileInfo, UINT uFlags) {
    if (pszPath == nullptr || psfi == nullptr || (uFlags & SHGFI_PIDL) != 0) return 0;

    enum class Kind { File, Folder, Drive };
    Kind kind = Kind::File;
    if (uFlags & SHGFI_USEFILEATTRIBUTES) {
        kind = (dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
    } else if (IsDriveRoot(pszPath)) {
        kind = Kind::Drive;
    } else {
        struct stat st {};
        if (::stat(WithSlashes(pszPath).c_str(), &st) != 0) return 0;
        kind = S_ISDIR(st.st_mode) ? Kind::Folder : Kind::File;
    }

    FileKind info;
    std::string displayName;
    switch (kind) {
    case Kind::Drive:
        info = {"Local Disk", platform::kIconDrive};
        displayName = std::string("Local Disk (") + static_cast<char>(std::toupper(static_cast<unsigned char>(pszPath[0]))) + ":)";
        break;
    case Kind::Folder:
        info = {"File folder", platform::kIconFolder};
        displayName = DisplayName(pszPath);
        break;
    case Kind::File:
        displayName = DisplayName(pszPath);
        info = KindOfFile(displayName);
        break;
    }

    if (uFlags & SHGFI_TYPENAME) CopyTruncated(psfi->szTypeName, sizeof psfi->szTypeName, info.typeName);
    if (uFlags & SHGFI_DISPLAYNAME) CopyTruncated(psfi->szDisplayName, sizeof psfi->szDisplayName, displayName);
    if (uFlags & (SHGFI_SYSICONINDEX | SHGFI_ICON)) psfi->iIcon = info.icon;
    if (uFlags & SHGFI_ICON) psfi->hIcon = nullptr;
    if (uFlags & SHGFI_SYSICONINDEX) return reinterpret_cast<DWORD_PTR>(platform::kSystemImageList);
    return 1;
}

LPSTR PathFindExtensionA(LPCSTR pszPath) {
    if (pszPath == nullptr) return nullptr;
    const char* dot = nullptr;
    const char* p = pszPath;
    for (; *p != '\0'; ++p) {
        if (*p == '.') {
            dot = p;
        } else if (IsSeparator(*p)) {
            dot = nullptr;
        }
    }
    return const_cast<LPSTR>(dot != nullptr ? dot : p);
}

// The name starts after the last '\', '/' or ':' that is followed by something
// other than another separator, so "c:\dir\" gives "dir\" as Windows does.
LPSTR PathFindFileNameA(LPCSTR pszPath) {
    if (pszPath == nullptr) return nullptr;
    const char* name = pszPath;
    for (const char* p = pszPath; *p != '\0'; ++p) {
        const bool separator = IsSeparator(*p) || *p == ':';
        if (separator && p[1] != '\0' && !IsSeparator(p[1])) name = p + 1;
    }
    return const_cast<LPSTR>(name);
}

// "open", "explore" and no verb start xdg-open on the file, folder or URL and
// return at once. Errors are the classic small values: 2 for a missing target
// or a missing xdg-open, 31 for any other verb.
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        int nShowCmd) {
    if (lpOperation != nullptr && *lpOperation != '\0' && !EqualsNoCase(lpOperation, "open") &&
        !EqualsNoCase(lpOperation, "explore")) {
        return ShellResult(kSeErrNoAssociation);
    }
    if (lpFile == nullptr || *lpFile == '\0') return ShellResult(kSeErrFileNotFound);

    std::string target = lpFile;
    if (!IsUrl(target)) {
        target = WithSlashes(std::move(target));
        if (target.front() != '/' && lpDirectory != nullptr && *lpDirectory != '\0') {
            std::string directory = WithSlashes(lpDirectory);
            if (directory.back() != '/') directory += '/';
            target = directory + target;
        }
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0) return ShellResult(kSeErrFileNotFound);
    }

    switch (SpawnXdgOpen(target)) {
    case 0:
        return ShellResult(kShellExecuteSuccess);
    case ENOMEM:
    case EAGAIN:
        return ShellResult(kSeErrOutOfMemory);
    case EACCES:
        return ShellResult(kSeErrAccessDenied);
    default:
        return ShellResult(kSeErrFileNotFound);
    }
}
