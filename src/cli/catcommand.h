// salvik-cli cat: one found file's bytes on standard output, read through the
// engine as recovery reads them.
#pragma once

#include <atomic>

#include "app/salvikdlg.h"

namespace cli {

// Writes the bytes of the item in `row` of the scanned list to `outFd`. The
// item's bytes go into a memory file first (the engines may seek in what they
// write) and are then copied out, so `outFd` may be a pipe and nothing is
// written to any file system. Messages go through the message boxes, as
// recovery's do. The exit status: 0, or 1 when the item was refused, could
// not be read whole or the output failed.
int CatRow(app::CSalvikDlg& dialog, int row, int outFd, const std::atomic<bool>& stop);

}  // namespace cli
