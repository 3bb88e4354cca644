// The shell side of the layer: the process-wide "system image list" that
// SHGetFileInfoA hands out icon indexes from, and the icon names behind them
// for the window to draw.
#pragma once

#include <string>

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

}  // namespace platform
