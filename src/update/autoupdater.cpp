#include "update/autoupdater.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/codesign.h"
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
    // The connection that matters is the one to the update server.
    platform::SetConnectionCheckUrl(cstrUrl);
    if (!IsOnline()) return kNoConnection;

    std::string URL = cstrUrl + kVersionFileName;
    RemoteFile remote(OpenRemoteFile(URL.c_str()));
    if (!remote) return kRemoteFileUnavailable;
    char pBuf[kBufferSize];
    std::memset(pBuf, 0, sizeof pBuf);
    const BOOL gotText = ReadRemoteText(remote.get(), pBuf, sizeof pBuf);
    remote.reset();
    if (!gotText) return kConfigDownloadFailure;

    const std::string executable = GetProgramPath();
    const std::string fileVersion = ReadFileVersion(executable.c_str());
    if (fileVersion.empty()) return kNoExecutableVersion;

    const std::string updateVersion = pBuf;  // up to the first NUL
    if (CompareVersionTexts(updateVersion, fileVersion) != 1) return kNoUpdate;

    if (AfxMessageBox("Update Now?", MB_YESNO | MB_ICONQUESTION) != IDYES) return kDeclined;

    // The temporary folder is private to this run of the program, so nobody
    // else can put a file or a link where the download goes.
    char path[MAX_PATH + 1] = {};
    const DWORD pathLength = GetTempPathA(MAX_PATH, path);
    if (pathLength == 0 || pathLength > MAX_PATH) return kFileDownloadFailure;
    const std::string directory = path;
    const std::size_t lastSeparator = LastSeparator(executable);
    const std::string fileName = lastSeparator == std::string::npos ? executable : executable.substr(lastSeparator + 1);

    URL = cstrUrl + UrlSegment(fileName);
    remote.reset(OpenRemoteFile(URL.c_str()));
    if (!remote) return kRemoteFileUnavailable;
    const std::string updateFileLocation = directory + fileName;
    const BOOL saved = SaveRemoteFile(remote.get(), updateFileLocation.c_str(), kProgramLimit);
    remote.reset();
    if (!saved) return kFileDownloadFailure;

    // Only a file signed by the running program's publisher takes its place.
    // A refused file is removed; it is never run.
    const platform::TrustResult trust = platform::VerifySamePublisher(updateFileLocation, executable);
    if (trust != platform::TrustResult::Trusted) {
        DeleteFileA(updateFileLocation.c_str());
        return kFileDownloadFailure;
    }
    // The file must be the version the server announced, and newer than the
    // running one: a signed older program is never put back in its place.
    const std::string downloadedVersion = ReadFileVersion(updateFileLocation.c_str());
    if (downloadedVersion.empty() || CompareVersionTexts(downloadedVersion, updateVersion) != 0 ||
        CompareVersionTexts(downloadedVersion, fileVersion) != 1) {
        DeleteFileA(updateFileLocation.c_str());
        return kFileDownloadFailure;
    }
    // The new program file runs at the next start: it gets the permissions
    // (execute included) of the file it replaces.
    std::error_code ec;
    const auto permissions = std::filesystem::status(executable, ec).permissions();
    if (!ec) std::filesystem::permissions(updateFileLocation, permissions, ec);
    if (ec) {
        DeleteFileA(updateFileLocation.c_str());
        return kFileDownloadFailure;
    }

    if (!ReplaceProgramFile(executable, updateFileLocation)) return kFileSwitchFailure;

    // The program is updated from here on; a readme that cannot be had is
    // said as that, not as a failed update.
    URL = cstrUrl + kReadmeFileName;
    remote.reset(OpenRemoteFile(URL.c_str()));
    if (!remote) return kUpdatedWithoutReadme;
    const std::string newFile = SiblingPath(executable, kReadmeFileName);
    const BOOL readmeSaved = SaveRemoteFile(remote.get(), newFile.c_str(), kReadmeLimit);
    remote.reset();
    if (!readmeSaved) return kUpdatedWithoutReadme;
    return kUpdated;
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
    if (hFile == INVALID_HANDLE_VALUE) return FALSE;
    // A download that fails, or grows past its limit, leaves nothing behind.
    auto fail = [&] {
        CloseHandle(hFile);
        DeleteFileA(lpszLocalPath);
        return FALSE;
    };
    std::vector<char> pBuf(kBufferSize);
    std::uint64_t total = 0;
    for (;;) {
        DWORD dwNumRead = 0;
        if (!InternetReadFile(hRemote, pBuf.data(), kBufferSize, &dwNumRead)) return fail();
        if (dwNumRead == 0) {
            CloseHandle(hFile);
            return TRUE;
        }
        total += dwNumRead;
        if (total > limit) return fail();
        DWORD dwNumWritten = 0;
        if (!WriteFile(hFile, pBuf.data(), dwNumRead, &dwNumWritten, nullptr) || dwNumWritten < dwNumRead)
            return fail();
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

void ShowUpdateOutcome(int nOutcome) {
    switch (nOutcome) {
    case kUpdated: AfxMessageBox(core::LoadString(core::IDS_UPDATED).c_str(), MB_ICONINFORMATION); break;
    case kNoConnection:
    case kRemoteFileUnavailable:
        AfxMessageBox(core::LoadString(core::IDS_NO_CONNECTION).c_str(), MB_ICONINFORMATION);
        break;
    case kConfigDownloadFailure: AfxMessageBox("ConfigDownloadFailure!", MB_ICONERROR); break;
    case kFileDownloadFailure: AfxMessageBox("FileDownloadFailure!", MB_ICONERROR); break;
    case kNoExecutableVersion: AfxMessageBox("NoExecutableVersion!", MB_ICONERROR); break;
    case kNoUpdate: AfxMessageBox(core::LoadString(core::IDS_NO_UPDATE).c_str(), MB_ICONINFORMATION); break;
    case kFileSwitchFailure: AfxMessageBox("FileSwitchFailure!", MB_ICONERROR); break;
    case kUpdatedWithoutReadme:
        AfxMessageBox((core::LoadString(core::IDS_UPDATED) + "\n\n" + kReadmeFileName + " could not be downloaded.").c_str(),
                      MB_ICONINFORMATION);
        break;
    default: break;  // declined, or a code of no meaning: nothing to say
    }
}

int RunUpdateCheck(const std::string& cstrBaseUrl) {
    if (!app::g_bIsNT) return -1;
    CAutoUpdater updater;
    const int nOutcome = updater.RunUpdate(cstrBaseUrl);
    ShowUpdateOutcome(nOutcome);
    return nOutcome;
}

void OnUpdateCheck() { RunUpdateCheck(kUpdateBaseUrl); }

}  // namespace update
