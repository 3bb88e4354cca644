// Per-thread last error and the mapping from POSIX errno values to the Win32
// codes a Windows program would see for the same failure.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform {

// errno to Win32 code; unknown values become ERROR_GEN_FAILURE.
DWORD Win32FromErrno(int error);

// Like Win32FromErrno, but ENOENT becomes ERROR_PATH_NOT_FOUND when the folder
// that should hold `path` does not exist either (as Windows tells the two apart).
DWORD Win32FromErrnoForPath(int error, const std::string& path);

// Sets the thread's last error from errno and returns FALSE, for one-line failure exits.
BOOL FailWithErrno(int error);
BOOL Fail(DWORD code);

}  // namespace platform
