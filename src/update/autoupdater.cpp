#include "update/autoupdater.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/codesign.h"
#include "platform/errortext.h"
#include "platform/internet.h"
#include "platform/system.h"

#ifndef SALVIK_UPDATE_URL
#error "SALVIK_UPDATE_URL must name the update server's folder"
#endif

namespace update {

const char* const kUpdateBaseUrl = SALVIK_UPDATE_URL;

namespace {

// The flags of every request: a fresh copy from the server, never a cached one.
constexpr DWORD kOpenFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_HYPERLINK | INTERNET_FLAG_NEED_FILE;
static_assert(kOpenFlags == 0x80000C10u);

constexpr DWORD kBufferSize = 4096;

// The most each download may bring: a readme is text, and a program file of
// this kind is a few MiB; anything larger is not what the server should send.
constexpr std::uint64_t kReadmeLimit = 1u << 20;
constexpr std::uint64_t kProgramLimit = 256u << 20;

// Removes the run's private temporary folder when the check ends, however it ends.
struct TempFolderCleanup {
    ~TempFolderCleanup() { platform::RemoveTempFolder(); }
};

// Paths here may use either separator.
std::size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// The folder part of a path (without its final separator) joined with a
// name, with the separator the path itself uses.
std::string SiblingPath(const std::string& path, const char* name) {
    const std::size_t at = LastSeparator(path);
    if (at == std::string::npos) return name;
    return path.substr(0, at) + path[at] + name;
}

// A file name as one segment of a URL: bytes other than letters, digits and
// "-._~" are percent-encoded, so a blank or "#" in the name reaches the server
// as part of the name.
std::string UrlSegment(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A version number piece as digits without leading zeros (what atoi would
// make of it, but exact for any length).
std::string NumberOf(const std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

int CompareNumbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() > b.size() ? 1 : -1;
    const int c = a.compare(b);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

// Splits a version text into the four numbers, most significant first, the
// missing less significant ones 0. Empty pieces (dots in a row or at either
// end) are skipped. False for no piece, a fifth piece, or a piece that is not
// all digits.
bool ParseVersion(const std::string& text, std::string (&wVer)[4]) {
    for (auto& v : wVer) v.assign(1, '0');
    int element = 3;  // element 3 is the most significant
    int pieces = 0;
    std::size_t context = 0;
    while (context < text.size()) {
        const std::size_t dot = text.find('.', context);
        const std::size_t end = dot == std::string::npos ? text.size() : dot;
        const std::string piece = text.substr(context, end - context);
        context = end + 1;
        if (piece.empty()) continue;
        if (element < 0 || !CAutoUpdater::IsAllDigits(piece)) return false;
        wVer[element--] = NumberOf(piece);
        ++pieces;
    }
    return pieces > 0;
}

// A system error code in words.
std::string SystemText(DWORD code) {
    const char* text = platform::SystemErrorText(code);
    return text ? std::string(text) : "error " + std::to_string(code);
}

// Why the last Internet call of this thread failed: the layer's words, or the
// system text of its code.
std::string InternetReason() {
    std::string text = platform::LastInternetErrorText();
    if (text.empty()) text = SystemText(GetLastError());
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Reads the body of "update.txt": at most kBufferSize - 1 bytes are a version
// text; one byte more makes the text kBufferSize bytes long, which no version
// number is. False when a read fails.
bool ReadVersionText(HINTERNET remote, std::string& text) {
    text.clear();
    char buffer[kBufferSize];
    while (text.size() < kBufferSize) {
        DWORD got = 0;
        if (!InternetReadFile(remote, buffer, static_cast<DWORD>(kBufferSize - text.size()), &got)) return false;
        if (got == 0) break;
        text.append(buffer, got);
    }
    return true;
}

// The version number that the body of "update.txt" holds: the whole body,
// less one line end after it; empty when the body is anything else (a NUL,
// other text around the number, a page of HTML, a second line).
std::string VersionOfText(std::string text) {
    if (text.size() >= kBufferSize) return {};
    if (text.size() >= 1 && text.back() == '\n') text.pop_back();
    if (text.size() >= 1 && text.back() == '\r') text.pop_back();
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return {};
    if (CAutoUpdater::CompareVersionTexts(text, "0") == -21) return {};
    return text;
}

std::string TrustReason(platform::TrustResult trust, const std::string& fileName) {
    switch (trust) {
    case platform::TrustResult::Unsigned: return "The downloaded " + fileName + " is not signed.";
    case platform::TrustResult::BadSignature:
        return "The signature of the downloaded " + fileName + " is bad: the file was altered after signing, or forged.";
    case platform::TrustResult::OtherPublisher:
        return "The downloaded " + fileName + " is signed with another key than the running program's publisher's.";
    case platform::TrustResult::NoTrustAnchor:
        return "The running program file is not signed, so no download can be trusted.";
    case platform::TrustResult::Unreadable: return "The downloaded " + fileName + " could not be read to check it.";
    case platform::TrustResult::Trusted: break;
    }
    return {};
}

struct InternetHandleCloser {
    void operator()(void* h) const {
        if (h) InternetCloseHandle(h);
    }
};
using RemoteFile = std::unique_ptr<void, InternetHandleCloser>;

}  // namespace

CAutoUpdater::CAutoUpdater() {
    m_hInternet = InternetOpenA(kAgentName, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
}

CAutoUpdater::~CAutoUpdater() {
    if (m_hInternet) InternetCloseHandle(m_hInternet);
}

int CAutoUpdater::RunUpdate(const std::string& cstrUrl) {
    const TempFolderCleanup cleanup;
    m_reason.clear();
    // What a killed run left in its temporary folder goes first.
    platform::RemoveStaleTempFolders();
    const auto stopped = [] { return platform::InternetStopRequested(); };
    // The connection that matters is the one to the update server.
    platform::SetConnectionCheckUrl(cstrUrl);
    if (!IsOnline()) {
        m_reason = m_hInternet ? "The name of the update server (" + platform::UrlHostName(cstrUrl) +
                                     ") could not be resolved."
                               : std::string("The Internet library (libcurl) could not be loaded.");
        return kNoConnection;
    }

    std::string URL = cstrUrl + kVersionFileName;
    RemoteFile remote(OpenRemoteFile(URL.c_str()));
    if (!remote) {
        if (stopped()) return kStopped;
        RemoteFailure(kVersionFileName);
        return kRemoteFileUnavailable;
    }
    std::string versionText;
    const bool gotText = ReadVersionText(remote.get(), versionText);
    remote.reset();
    if (stopped()) return kStopped;
    if (!gotText) {
        m_reason = std::string("update.txt could not be read: ") + InternetReason() + ".";
        return kConfigDownloadFailure;
    }
    if (versionText.empty()) {
        m_reason = "update.txt on the server is empty.";
        return kConfigDownloadFailure;
    }
    const std::string updateVersion = VersionOfText(versionText);
    if (updateVersion.empty()) {
        m_reason = "update.txt on the server does not hold a version number (such as 2.4.8): it is garbled.";
        return kConfigDownloadFailure;
    }

    const std::string executable = GetProgramPath();
    const std::string fileVersion = ReadFileVersion(executable.c_str());
    if (fileVersion.empty()) return kNoExecutableVersion;

    if (CompareVersionTexts(updateVersion, fileVersion) != 1) return kNoUpdate;

    if (AfxMessageBox("Update Now?", MB_YESNO | MB_ICONQUESTION) != IDYES) return kDeclined;
    if (stopped()) return kStopped;

    // The temporary folder is private to this run of the program, so nobody
    // else can put a file or a link where the download goes.
    char path[MAX_PATH + 1] = {};
    const DWORD pathLength = GetTempPathA(MAX_PATH, path);
    if (pathLength == 0 || pathLength > MAX_PATH) {
        m_reason = "No private temporary folder could be made: " + SystemText(GetLastError());
        return kFileDownloadFailure;
    }
    const std::string directory = path;
    const std::size_t lastSeparator = LastSeparator(executable);
    const std::string fileName = lastSeparator == std::string::npos ? executable : executable.substr(lastSeparator + 1);

    URL = cstrUrl + UrlSegment(fileName);
    remote.reset(OpenRemoteFile(URL.c_str()));
    if (!remote) {
        if (stopped()) return kStopped;
        RemoteFailure(fileName);
        return kRemoteFileUnavailable;
    }
    const std::string updateFileLocation = directory + fileName;
    const BOOL saved = SaveRemoteFile(remote.get(), updateFileLocation.c_str(), kProgramLimit);
    remote.reset();
    if (stopped()) return kStopped;
    if (!saved) {
        m_reason = "The program file " + fileName + " could not be downloaded: " + m_reason;
        return kFileDownloadFailure;
    }

    // Only a file signed by the running program's publisher takes its place.
    // A refused file is removed; it is never run.
    const platform::TrustResult trust = platform::VerifySamePublisher(updateFileLocation, executable);
    if (trust != platform::TrustResult::Trusted) {
        DeleteFileA(updateFileLocation.c_str());
        m_reason = TrustReason(trust, fileName);
        return kFileDownloadFailure;
    }
    // The file must be the version the server announced, and newer than the
    // running one: a signed older program is never put back in its place.
    const std::string downloadedVersion = ReadFileVersion(updateFileLocation.c_str());
    if (downloadedVersion.empty() || CompareVersionTexts(downloadedVersion, updateVersion) != 0 ||
        CompareVersionTexts(downloadedVersion, fileVersion) != 1) {
        DeleteFileA(updateFileLocation.c_str());
        if (downloadedVersion.empty())
            m_reason = "The downloaded " + fileName + " carries no version.";
        else if (CompareVersionTexts(downloadedVersion, fileVersion) != 1)
            m_reason = "The downloaded " + fileName + " is version " + downloadedVersion +
                       ", not newer than the running " + fileVersion + ": an older or equal program is no update.";
        else
            m_reason = "The downloaded " + fileName + " is version " + downloadedVersion + ", not the " +
                       updateVersion + " that update.txt announced.";
        return kFileDownloadFailure;
    }
    // The new program file runs at the next start: it gets the permissions
    // (execute included) of the file it replaces.
    std::error_code ec;
    const auto permissions = std::filesystem::status(executable, ec).permissions();
    if (!ec) std::filesystem::permissions(updateFileLocation, permissions, ec);
    if (ec) {
        DeleteFileA(updateFileLocation.c_str());
        m_reason = "The downloaded " + fileName + " could not be given the program's permissions: " + ec.message() + ".";
        return kFileDownloadFailure;
    }

    // The last point at which a stop leaves everything as it was.
    if (stopped()) return kStopped;
    if (!ReplaceProgramFile(executable, updateFileLocation)) {
        m_reason = SystemText(GetLastError());
        return kFileSwitchFailure;
    }

    // The program is updated from here on; a readme that cannot be had is
    // said as that, not as a failed update. The new readme is stored beside
    // the old one, which it replaces only when it is whole.
    URL = cstrUrl + kReadmeFileName;
    remote.reset(OpenRemoteFile(URL.c_str()));
    if (!remote) {
        RemoteFailure(kReadmeFileName);
        return kUpdatedWithoutReadme;
    }
    const std::string readme = SiblingPath(executable, kReadmeFileName);
    const std::string part = SiblingPath(executable, kReadmePartName);
    const BOOL readmeSaved = SaveRemoteFile(remote.get(), part.c_str(), kReadmeLimit);
    remote.reset();
    if (!readmeSaved) return kUpdatedWithoutReadme;
    if (!MoveFileExA(part.c_str(), readme.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        m_reason = "It could not be stored as " + readme + ": " + SystemText(GetLastError());
        DeleteFileA(part.c_str());
        return kUpdatedWithoutReadme;
    }
    return kUpdated;
}

void CAutoUpdater::RemoteFailure(const std::string& name) {
    m_reason = "Could not get " + name + " from the server: " + InternetReason() + ".";
}

BOOL CAutoUpdater::IsOnline() {
    DWORD dwFlags = 0;
    return m_hInternet != nullptr && InternetGetConnectedState(&dwFlags, 0);
}

HINTERNET CAutoUpdater::OpenRemoteFile(LPCSTR lpszUrl) {
    return InternetOpenUrlA(m_hInternet, lpszUrl, nullptr, 0, kOpenFlags, 0);
}

BOOL CAutoUpdater::ReadRemoteText(HINTERNET hRemote, char* pBuf, DWORD dwBufSize) {
    if (!pBuf || dwBufSize < 2) return FALSE;
    DWORD dwReadSizeOut = 0;
    if (!InternetReadFile(hRemote, pBuf, dwBufSize - 1, &dwReadSizeOut)) return FALSE;
    return dwReadSizeOut > 0;
}

BOOL CAutoUpdater::SaveRemoteFile(HINTERNET hRemote, LPCSTR lpszLocalPath, std::uint64_t limit) {
    HANDLE hFile = CreateFileA(lpszLocalPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        m_reason = std::string("It could not be stored as ") + lpszLocalPath + ": " + SystemText(GetLastError());
        return FALSE;
    }
    // A download that fails, or grows past its limit, leaves nothing behind.
    auto fail = [&](std::string reason) {
        const DWORD error = GetLastError();
        CloseHandle(hFile);
        DeleteFileA(lpszLocalPath);
        m_reason = std::move(reason);
        SetLastError(error);
        return FALSE;
    };
    std::vector<char> pBuf(kBufferSize);
    std::uint64_t total = 0;
    for (;;) {
        DWORD dwNumRead = 0;
        if (!InternetReadFile(hRemote, pBuf.data(), kBufferSize, &dwNumRead))
            return fail("The transfer failed: " + InternetReason() + ".");
        if (dwNumRead == 0) {
            if (!CloseHandle(hFile)) {
                m_reason = std::string("It could not be stored as ") + lpszLocalPath + ": " + SystemText(GetLastError());
                DeleteFileA(lpszLocalPath);
                return FALSE;
            }
            return TRUE;
        }
        total += dwNumRead;
        if (total > limit)
            return fail("It is larger than the " + std::to_string(limit >> 20) + " MiB such a file may have.");
        DWORD dwNumWritten = 0;
        if (!WriteFile(hFile, pBuf.data(), dwNumRead, &dwNumWritten, nullptr) || dwNumWritten < dwNumRead)
            return fail(std::string("It could not be stored as ") + lpszLocalPath + ": " + SystemText(GetLastError()));
    }
}

std::string CAutoUpdater::ReadFileVersion(LPCSTR lpszFile) {
    DWORD dwHandle = 0;
    const DWORD dwSize = GetFileVersionInfoSizeA(lpszFile, &dwHandle);
    if (dwSize == 0) return {};
    std::vector<BYTE> pData(dwSize);
    if (!GetFileVersionInfoA(lpszFile, dwHandle, dwSize, pData.data())) return {};
    LPVOID pVerInfo = nullptr;
    UINT uLen = 0;
    if (!VerQueryValueA(pData.data(), "\\", &pVerInfo, &uLen) || !pVerInfo || uLen < sizeof(VS_FIXEDFILEINFO))
        return {};
    const auto* info = static_cast<const VS_FIXEDFILEINFO*>(pVerInfo);
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(info->dwFileVersionMS >> 16),
                  static_cast<int>(info->dwFileVersionMS & 0xFFFF), static_cast<int>(info->dwFileVersionLS >> 16),
                  static_cast<int>(info->dwFileVersionLS & 0xFFFF));
    return text;
}

int CAutoUpdater::CompareVersionTexts(const std::string& cstrFirst, const std::string& cstrSecond) {
    std::string wVer1[4], wVer2[4];
    if (!ParseVersion(cstrFirst, wVer1)) return -21;
    if (!ParseVersion(cstrSecond, wVer2)) return -22;
    for (int i = 3; i >= 0; --i) {
        const int c = CompareNumbers(wVer1[i], wVer2[i]);
        if (c != 0) return c;
    }
    return 0;
}

BOOL CAutoUpdater::IsAllDigits(const std::string& cstrText) {
    for (char c : cstrText) {
        if (c < '0' || c > '9') return FALSE;
    }
    return TRUE;
}

std::string CAutoUpdater::GetProgramPath() {
    char szPath[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {};  // a cut path names another file
    return szPath;
}

BOOL CAutoUpdater::ReplaceProgramFile(const std::string& cstrExecutable, const std::string& cstrUpdateFile) {
    const std::string backupFile = SiblingPath(cstrExecutable, kBackupFileName);
    DeleteFileA(backupFile.c_str());  // usually there is none
    if (!MoveFileExA(cstrExecutable.c_str(), backupFile.c_str(), MOVEFILE_COPY_ALLOWED)) return FALSE;
    if (MoveFileExA(cstrUpdateFile.c_str(), cstrExecutable.c_str(), MOVEFILE_COPY_ALLOWED)) return TRUE;
    // The new file did not arrive: the old program goes back under its name
    // (over anything a broken copy left there), so the path keeps a program.
    const DWORD error = GetLastError();
    MoveFileExA(backupFile.c_str(), cstrExecutable.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
    SetLastError(error);
    return FALSE;
}

void ShowUpdateOutcome(int nOutcome, const std::string& reason) {
    const auto say = [&](std::string text, UINT type) {
        if (!reason.empty()) text += "\n\n" + reason;
        AfxMessageBox(text.c_str(), type);
    };
    switch (nOutcome) {
    case kUpdated: say(core::LoadString(core::IDS_UPDATED), MB_ICONINFORMATION); break;
    case kNoConnection:
    case kRemoteFileUnavailable: say(core::LoadString(core::IDS_NO_CONNECTION), MB_ICONINFORMATION); break;
    case kConfigDownloadFailure: say("ConfigDownloadFailure!", MB_ICONERROR); break;
    case kFileDownloadFailure: say("FileDownloadFailure!", MB_ICONERROR); break;
    case kNoExecutableVersion: say("NoExecutableVersion!", MB_ICONERROR); break;
    case kNoUpdate: say(core::LoadString(core::IDS_NO_UPDATE), MB_ICONINFORMATION); break;
    case kFileSwitchFailure: say("FileSwitchFailure!", MB_ICONERROR); break;
    case kUpdatedWithoutReadme: {
        std::string text = core::LoadString(core::IDS_UPDATED) + "\n\n" + kReadmeFileName + " could not be downloaded.";
        if (!reason.empty()) text += " " + reason;
        AfxMessageBox(text.c_str(), MB_ICONINFORMATION);
        break;
    }
    default: break;  // declined, stopped, or a code of no meaning: nothing to say
    }
}

int RunUpdateCheck(const std::string& cstrBaseUrl) {
    if (!app::g_bIsNT) return -1;
    CAutoUpdater updater;
    const int nOutcome = updater.RunUpdate(cstrBaseUrl);
    ShowUpdateOutcome(nOutcome, updater.Reason());
    return nOutcome;
}

void OnUpdateCheck() { RunUpdateCheck(kUpdateBaseUrl); }

}  // namespace update
