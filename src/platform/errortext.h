// The texts behind FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM): the English
// Windows wording for the system codes the layer and the engines set, and the
// program's own wording for the codes the recovery engines give a meaning of
// their own.
#pragma once

#include <span>

#include "platform/win32.h"

namespace platform {

struct SystemErrorEntry {
    DWORD code;
    const char* text;  // without the final line break
};

// The text for `code` without the trailing "\r\n", or nullptr when the code has
// none (FormatMessageA then words an "Unknown error" line itself).
const char* SystemErrorText(DWORD code);

// Every code that has a text, in ascending order.
std::span<const SystemErrorEntry> SystemErrorTable();

}  // namespace platform
