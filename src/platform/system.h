// What the program asks of the system as a whole: its family and version, the
// program file, the system and temporary folders, and the DOS device.
#pragma once

#include <string>

#include "platform/win32.h"

namespace platform {

// The layer reports the NT family, major version 6, unless a test sets it to
// run as the Windows 9x family (then volume paths are refused and the DOS
// device "\\.\vwin32" serves disk requests).
void SetWindows9xFamily(bool on);
bool IsWindows9xFamily();

// The path GetModuleFileNameA reports as the program file, in place of the
// running executable (tests stand a program file of their own there); empty
// restores the executable's own path.
void SetModuleFileName(const std::string& path);

// Removes the private temporary folder GetTempPathA made, with the files in
// it; the next GetTempPathA makes a new one.
void RemoveTempFolder();

// The private temporary folder is named "salvik-PID-XXXXXX" (PID the
// process's id) in $TMPDIR or /tmp. Removes the ones, with the files in them,
// that this user's processes left behind when they were killed before they
// could remove their own (their process is gone); returns how many.
int RemoveStaleTempFolders();
// Whether `name` has the form of a private temporary folder's name; its
// process id in *pid.
bool IsTempFolderName(const std::string& name, long* pid = nullptr);

bool IsDosDevicePath(const std::string& path);
HANDLE OpenDosDevice(const std::string& path);

}  // namespace platform
