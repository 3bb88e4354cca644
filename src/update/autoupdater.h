// The self-update: asks the update server for the newest version number,
// compares it with the running program file's version, and on the user's word
// downloads the new program file, checks that it is signed by the running
// program's publisher, and swaps it in for the next start, with the server's
// readme beside it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32.h"

namespace update {

// The folder on the update server that holds "update.txt", the program file
// and "readme.txt": a build setting (SALVIK_UPDATE_URL), HTTPS, ending in "/".
extern const char* const kUpdateBaseUrl;

// Outcome codes of RunUpdate.
enum UpdateOutcome : int {
    kUpdated = 0,                // program switched and readme stored
    kNoConnection = 1,           // no Internet handle, or no connection to the server
    kRemoteFileUnavailable = 2,  // one of the three remote files cannot be opened
    kConfigDownloadFailure = 3,  // "update.txt" gave no data, or no version number
    kFileDownloadFailure = 4,    // a file cannot be stored, or the download is not trusted
    kNoExecutableVersion = 5,    // the running program file has no version
    kNoUpdate = 6,               // the server's version is not newer
    kDeclined = 7,               // the user answered No
    kFileSwitchFailure = 8,      // the program files could not be switched
    kUpdatedWithoutReadme = 9,   // program switched, but the readme could not be had
    kStopped = 10,               // platform::RequestInternetStop (a signal): nothing was switched
};

// Names of the files the update leaves in the program's folder.
inline constexpr const char* kBackupFileName = "OldExecutable.bak";
inline constexpr const char* kReadmeFileName = "readme.txt";
inline constexpr const char* kVersionFileName = "update.txt";
inline constexpr const char* kAgentName = "AutoUpdateAgent";

class CAutoUpdater {
public:
    // Opens the Internet session (the system's proxy settings).
    CAutoUpdater();
    virtual ~CAutoUpdater();
    CAutoUpdater(const CAutoUpdater&) = delete;
    CAutoUpdater& operator=(const CAutoUpdater&) = delete;

    // The whole check against the server folder `cstrUrl` (ending in "/");
    // returns an UpdateOutcome. Temporary folders that killed runs left are
    // removed first. A stop (platform::RequestInternetStop) before the
    // program files are switched ends it with kStopped and nothing changed.
    int RunUpdate(const std::string& cstrUrl);
    // What failed, in a sentence or two, for the outcome's message; empty
    // when the outcome says it all (an update, none needed, declined).
    const std::string& Reason() const { return m_reason; }

    // TRUE when the session is open and the system reports a connection to the
    // update server (set by RunUpdate) without sending it anything.
    BOOL IsOnline();
    // A handle to read the URL's body (a fresh copy, no cache), null on failure.
    HINTERNET OpenRemoteFile(LPCSTR lpszUrl);
    // One read of at most dwBufSize - 1 bytes; TRUE when at least one arrived.
    BOOL ReadRemoteText(HINTERNET hRemote, char* pBuf, DWORD dwBufSize);
    // Stores the whole remote file at the local path; TRUE when all of it was
    // stored. A file that fails or grows past `limit` bytes is removed, and
    // Reason() says why.
    BOOL SaveRemoteFile(HINTERNET hRemote, LPCSTR lpszLocalPath, std::uint64_t limit);

    // The file version of a program file as "a.b.c.d", or the empty text.
    static std::string ReadFileVersion(LPCSTR lpszFile);
    // 1 when the first version is newer, -1 when older, 0 when equal; -21 or
    // -22 when the first or the second text is malformed.
    static int CompareVersionTexts(const std::string& cstrFirst, const std::string& cstrSecond);
    // TRUE when every character is a decimal digit (the empty text included).
    static BOOL IsAllDigits(const std::string& cstrText);
    // The full path of the running program file; empty when it does not fit 260 characters.
    static std::string GetProgramPath();
    // Moves the program aside to "OldExecutable.bak" (deleting an older
    // backup) and the new file into its place. When the new file cannot be
    // moved in, the backup is moved back so the program path never stays
    // empty, and the result is FALSE.
    static BOOL ReplaceProgramFile(const std::string& cstrExecutable, const std::string& cstrUpdateFile);

private:
    // Sets Reason() for a remote file that could not be opened.
    void RemoteFailure(const std::string& name);

    HINTERNET m_hInternet = nullptr;
    std::string m_reason;
};

// Shows the outcome's message box (none for kDeclined, kStopped or an unknown
// code); a reason follows the outcome's own text after a blank line.
void ShowUpdateOutcome(int nOutcome, const std::string& reason = {});

// The readme is stored under this name beside the program and renamed to
// kReadmeFileName only when it is whole.
inline constexpr const char* kReadmePartName = "readme.txt.part";

// Runs the check against `cstrBaseUrl` and shows its outcome; returns the
// outcome, or -1 when the system is not of the NT family (nothing is done).
int RunUpdateCheck(const std::string& cstrBaseUrl);

// The about box's "Update Check" button: RunUpdateCheck with kUpdateBaseUrl.
// Runs on the calling (user-interface) thread until the check has ended and
// its message box has been answered; it does not close the about box.
void OnUpdateCheck();

}  // namespace update
