// The shell side of the layer: the process-wide "system image list" that
// SHGetFileInfoA hands out icon indexes from, and the icon names behind them
// for the window to draw.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/win32.h"

namespace platform {

// What SHGetFileInfoA returns for SHGFI_SYSICONINDEX: a token for the one image
// list of the process. It is never null and never a valid pointer to use.
extern HIMAGELIST const kSystemImageList;

// Indexes that are always present; other indexes are given out from 3 on, one
// per icon name, in the order the names are first met.
constexpr int kIconGenericFile = 0;
constexpr int kIconFolder = 1;
constexpr int kIconDrive = 2;

// The freedesktop icon name for an index (for example "text-plain"), or an empty
// string for an index not given out.
std::string SystemIconName(int index);
// A more general icon of the same kind ("text-x-generic"), for themes that lack
// the specific one; empty for an index not given out.
std::string SystemIconFallbackName(int index);

// The user the program runs for when pkexec or sudo started it as root
// (PKEXEC_UID, else SUDO_UID, and an effective user id of 0): what the
// password database says of that user. Nothing when the program runs as
// itself, or for root.
struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};
std::optional<InvokingUser> FindInvokingUser();

// The environment a program started for the invoking user gets: the
// display's variables of this process (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY,
// the locale, PATH), that user's HOME, USER and LOGNAME, and the user's
// runtime folder and session bus when they exist. Entries are "NAME=value".
std::vector<std::string> InvokingUserEnvironment(const InvokingUser& user);

}  // namespace platform
