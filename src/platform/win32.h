// Salvik's stand-ins for the Windows calls the engines and the dialog make.
//
// Names, argument order, results and error codes follow the documented Win32
// behaviour so that engine code reads like the platform code it replaces; the
// types and constants are our own definitions. Everything runs on POSIX.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using BOOL = int;
using BOOLEAN = std::uint8_t;
using UCHAR = unsigned char;
using USHORT = std::uint16_t;
using CHAR = char;
using WCHAR = char16_t;
using HANDLE = void*;
using HLOCAL = void*;
using HWND = void*;
using HINSTANCE = void*;
using HICON = void*;
using HIMAGELIST = void*;
using LPVOID = void*;
using LPBYTE = BYTE*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using LPBOOL = BOOL*;
using PVOID = void*;
using PBYTE = BYTE*;
using PUCHAR = UCHAR*;
using PULONG = ULONG*;
using DWORD_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using NTSTATUS = std::int32_t;
using DATE = double;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD MAX_PATH = 260;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;
struct TIME_ZONE_INFORMATION;

// ---------------------------------------------------------------------------
// Error codes (the values a Windows program sees)
// ---------------------------------------------------------------------------
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_DATA = 13;
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_SEEK = 25;
constexpr DWORD ERROR_SECTOR_NOT_FOUND = 27;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_NO_MEDIA_IN_DRIVE = 1112;
constexpr DWORD ERROR_BAD_DEVICE = 1200;
constexpr DWORD ERROR_FILE_CORRUPT = 1392;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;

// ---------------------------------------------------------------------------
// Files and volumes
// ---------------------------------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x0002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x0004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x0020;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x0040;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x0100;
constexpr DWORD FILE_ATTRIBUTE_SPARSE_FILE = 0x0200;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x0800;
constexpr DWORD FILE_ATTRIBUTE_OFFLINE = 0x1000;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
constexpr DWORD FILE_ATTRIBUTE_ENCRYPTED = 0x4000;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// A second handle to what `hOriginalFile` has open, with a file pointer of its
// own and the access and sharing asked for.
HANDLE ReOpenFile(HANDLE hOriginalFile, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwFlagsAndAttributes);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              OVERLAPPED* lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, OVERLAPPED* lpOverlapped);
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
// Ends the file at its file pointer: cuts it, or extends it with a hole.
BOOL SetEndOfFile(HANDLE hFile);
BOOL CloseHandle(HANDLE hObject);
BOOL CreateDirectoryA(LPCSTR lpPathName, SECURITY_ATTRIBUTES* lpSecurityAttributes);
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime);
BOOL DeleteFileA(LPCSTR lpFileName);
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
DWORD GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer);
DWORD GetModuleFileNameA(HINSTANCE hModule, LPSTR lpFilename, DWORD nSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);
DWORD GetFileAttributesA(LPCSTR lpFileName);
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Drive strings: "C:\\\0D:\\\0...\0\0". Returns the length without the final NUL,
// or the size needed when the buffer is too small.
DWORD GetLogicalDriveStringsA(DWORD nBufferLength, LPSTR lpBuffer);

// Device and volume controls. With FSCTL_LOCK_VOLUME the volume is held for
// this handle alone until FSCTL_UNLOCK_VOLUME (or the handle is closed); a
// volume that another program uses refuses with ERROR_ACCESS_DENIED. On the
// Windows 9x DOS device "\\.\vwin32" the codes are the VWIN32_DIOC_* requests
// of platform/vwin32.h.
constexpr DWORD FSCTL_LOCK_VOLUME = 0x90018;
constexpr DWORD FSCTL_UNLOCK_VOLUME = 0x9001C;
constexpr DWORD FSCTL_SET_COMPRESSION = 0x9C040;
// The length in bytes of the medium behind a volume handle (what reads can
// reach), as a 64-bit value in the output buffer.
constexpr DWORD IOCTL_DISK_GET_LENGTH_INFO = 0x7405C;
struct GET_LENGTH_INFORMATION {
    LONGLONG Length;
};
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, OVERLAPPED* lpOverlapped);

// ---------------------------------------------------------------------------
// Compression
// ---------------------------------------------------------------------------
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
constexpr NTSTATUS STATUS_BAD_COMPRESSION_BUFFER = static_cast<NTSTATUS>(0xC0000242u);
constexpr NTSTATUS STATUS_UNSUPPORTED_COMPRESSION = static_cast<NTSTATUS>(0xC000025Fu);

constexpr USHORT COMPRESSION_FORMAT_NONE = 0;
constexpr USHORT COMPRESSION_FORMAT_DEFAULT = 1;
constexpr USHORT COMPRESSION_FORMAT_LZNT1 = 2;

// Decompresses LZNT1 data (the only format here; NONE and DEFAULT give
// STATUS_INVALID_PARAMETER, others STATUS_UNSUPPORTED_COMPRESSION). Each chunk
// stands for 4096 bytes of output: a short chunk followed by another is padded
// with zeros to the next 4096-byte boundary. Malformed data, or output that
// does not fit UncompressedBufferSize, gives STATUS_BAD_COMPRESSION_BUFFER; no
// byte outside either buffer is touched. On success *FinalUncompressedSize is
// the number of bytes produced; on failure it is left as it was.
NTSTATUS RtlDecompressBuffer(USHORT CompressionFormat, PUCHAR UncompressedBuffer, ULONG UncompressedBufferSize,
                             PUCHAR CompressedBuffer, ULONG CompressedBufferSize, PULONG FinalUncompressedSize);

// ---------------------------------------------------------------------------
// Raw encrypted files
// ---------------------------------------------------------------------------
constexpr ULONG CREATE_FOR_IMPORT = 1;

// Called repeatedly by WriteEncryptedFileRaw with *ulLength set to the size of
// pbData: fills the buffer, sets *ulLength to the bytes it put there (0: no
// more data) and returns ERROR_SUCCESS, or returns an error that ends the import.
using PFE_IMPORT_FUNC = DWORD (*)(PBYTE pbData, PVOID pvCallbackContext, PULONG ulLength);

// With ulFlags CREATE_FOR_IMPORT, creates (or truncates) the file to receive
// an encrypted file's raw image. There is no file-system encryption here, so
// the image is stored as it comes. Other flags (reading an export, importing a
// folder) give ERROR_NOT_SUPPORTED. Returns ERROR_SUCCESS or a Win32 code.
DWORD OpenEncryptedFileRawA(LPCSTR lpFileName, ULONG ulFlags, PVOID* pvContext);
// Writes what the callback produces until it gives 0 bytes. Returns
// ERROR_SUCCESS, the callback's error, ERROR_INVALID_PARAMETER when the
// callback claims more bytes than it was offered, or the write's error (a
// short write is ERROR_DISK_FULL); what was written before an error stays.
DWORD WriteEncryptedFileRaw(PFE_IMPORT_FUNC pfImportCallback, PVOID pvCallbackContext, PVOID pvContext);
void CloseEncryptedFileRaw(PVOID pvContext);
// Whether the import above hands the image to the file system's encryption,
// so that the file it makes reads as the plaintext to the user who owns the
// key. Not on this platform: the image is stored as it comes.
bool EncryptedRawImportDecrypts();

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------
constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

using AFX_THREADPROC = UINT (*)(LPVOID);
// Starts a worker thread and returns a handle the caller owns; the thread runs
// whether or not the handle is closed.
HANDLE AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

// ---------------------------------------------------------------------------
// System version
// ---------------------------------------------------------------------------
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
};
BOOL GetVersionExA(OSVERSIONINFOA* lpVersionInformation);

// ---------------------------------------------------------------------------
// Error texts
// ---------------------------------------------------------------------------
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr DWORD LANG_USER_DEFAULT = 0x0400;

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really a char** that receives a
// buffer to be released with LocalFree. Returns the text's length, 0 on failure.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPSTR lpBuffer, DWORD nSize, void* Arguments);
HLOCAL LocalFree(HLOCAL hMem);

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime);
// lpTimeZone must be null: the current zone (TZ honoured) is used.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZone, const SYSTEMTIME* lpUniversalTime,
                                     SYSTEMTIME* lpLocalTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, FILETIME* lpFileTime);
// DOS date and time to an OLE automation date (days since 1899-12-30). Returns
// FALSE and leaves *pvtime untouched for a month of 0 or above 12, a day of 0, an
// hour above 23 or a minute above 59; a day past the month's end rolls over into
// the next month, as the automation date arithmetic does.
int DosDateTimeToVariantTime(USHORT wDosDate, USHORT wDosTime, DATE* pvtime);
// OLE automation date back to its calendar fields (rounded to the second).
int VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* lpSystemTime);

// ---------------------------------------------------------------------------
// Code page: CP_ACP is UTF-8 on this platform
// ---------------------------------------------------------------------------
constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// ---------------------------------------------------------------------------
// Shell
// ---------------------------------------------------------------------------
struct SHFILEINFOA {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    CHAR szDisplayName[MAX_PATH];
    CHAR szTypeName[80];
};
constexpr UINT SHGFI_SMALLICON = 0x000001;
constexpr UINT SHGFI_PIDL = 0x000008;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000010;
constexpr UINT SHGFI_ICON = 0x000100;
constexpr UINT SHGFI_DISPLAYNAME = 0x000200;
constexpr UINT SHGFI_TYPENAME = 0x000400;
constexpr UINT SHGFI_SYSICONINDEX = 0x004000;

DWORD_PTR SHGetFileInfoA(LPCSTR pszPath, DWORD dwFileAttributes, SHFILEINFOA* psfi, UINT cbFileInfo, UINT uFlags);
LPSTR PathFindExtensionA(LPCSTR pszPath);
LPSTR PathFindFileNameA(LPCSTR pszPath);

constexpr int SW_SHOWNORMAL = 1;
HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters, LPCSTR lpDirectory,
                        int nShowCmd);

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFMASK = 0x00000F00;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The caption of AfxMessageBox is the program's name.
int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// ---------------------------------------------------------------------------
// Internet (HTTP and HTTPS through libcurl)
// ---------------------------------------------------------------------------
using HINTERNET = void*;

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the system's proxy settings (the proxy environment variables)
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;     // no proxy
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;      // the proxy named in InternetOpenA

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;         // a fresh copy from the server, not a cached one
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;
constexpr DWORD INTERNET_FLAG_RESYNCHRONIZE = 0x00000800u;  // revalidate any cached copy
constexpr DWORD INTERNET_FLAG_HYPERLINK = 0x00000400u;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100u;
constexpr DWORD INTERNET_FLAG_NEED_FILE = 0x00000010u;

constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;
constexpr DWORD INTERNET_CONNECTION_PROXY = 0x04;
constexpr DWORD INTERNET_CONNECTION_OFFLINE = 0x20;
constexpr DWORD INTERNET_CONNECTION_CONFIGURED = 0x40;

constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;  // the server answered with an error status
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;  // a redirect from a checked server to a plain one
constexpr DWORD ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

// A session handle; null (with the last error set) on failure.
HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR lpszProxyBypass,
                        DWORD dwFlags);
// Requests an http:// or https:// URL and returns a handle to read its body
// once the server has answered with a success status; null when the request
// fails, including an error status of the server (404, 500, ...). Redirects
// are followed unless INTERNET_FLAG_NO_AUTO_REDIRECT, only to https:// URLs and
// at most ten in a row; HTTPS certificates are verified. Headers given (lines ending in "\r\n") are sent with the request.
HINTERNET InternetOpenUrlA(HINTERNET hInternet, LPCSTR lpszUrl, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                           DWORD dwFlags, DWORD_PTR dwContext);
// Fills the buffer unless the body ends first; TRUE with 0 bytes at its end.
// A transfer that breaks off fails once the bytes received are read.
BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                      LPDWORD lpdwNumberOfBytesRead);
BOOL InternetCloseHandle(HINTERNET hInternet);
// Reports a connection (INTERNET_CONNECTION_LAN, with INTERNET_CONNECTION_PROXY
// when a proxy serves the host) when the name of the host set with
// platform::SetConnectionCheckUrl (or, through a proxy, the proxy's name)
// resolves; with no URL set, when a network interface other than loopback is up.
// Nothing is sent to the host itself.
BOOL InternetGetConnectedState(LPDWORD lpdwFlags, DWORD dwReserved);

// ---------------------------------------------------------------------------
// Version information: the fixed file version that the program file carries
// in its version note (see platform/versioninfo.h)
// ---------------------------------------------------------------------------
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

// The size of the file's version information block; 0 (last error set) for a
// file without one.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Only the root block "\\" (the VS_FIXEDFILEINFO) is answered.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
