/*
 * Checks the row and the item's state first, so a refused item costs no read and leaves the output
 * empty. An accepted item is extracted through the dialog's engine into a memory file, and CopyOut
 * then moves that file to the output. A stop or a failure that comes with the engine's own words
 * ends the run between these two steps, before a byte is out. Later failures only change the exit
 * status.
 */
#include "cli/catcommand.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/readfailures.h"
#include "platform/confined.h"
#include "platform/messagebox.h"

namespace cli {
namespace {

// Reads with pread at its own offset, because the engine's descriptor shares the file position
// with this one and may have left it anywhere. A file of 2.5 MiB takes reads of 1, 1 and 0.5 MiB,
// and a fourth that returns 0 ends the loop.
bool CopyOut(int from, int to) {
    std::vector<char> buffer(1 << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        at += n;
        // A pipe may take fewer bytes than offered, so the rest is offered again from `off`. An
        // interrupted call moved nothing and is simply repeated.
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(to, buffer.data() + off, static_cast<std::size_t>(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            off += w;
        }
    }
}

}  // namespace

int CatRow(app::CSalvikDlg& dialog, int row, int outFd, const std::atomic<bool>& stop) {
    auto& list = dialog.List();
    // Rows count from 0: a list of 5 takes 0 to 4, and an empty list refuses every row.
    if (row < 0 || row >= list.GetItemCount()) {
        std::fprintf(stderr, "salvik-cli: error: row %d is not in the list (%d rows)\n", row, list.GetItemCount());
        return 1;
    }
    // The row's data is the item's id, which must pass Valid() before it indexes the items.
    const auto id = static_cast<core::ItemId>(list.GetItemData(row));
    core::FoundItems& items = dialog.Items();
    if (!dialog.m_engine || !items.Valid(id)) {
        std::fprintf(stderr, "salvik-cli: error: row %d has no found item to read\n", row);
        return 1;
    }
    const core::FoundItem item = items[id];
    const std::string label = dialog.ItemLabel(item);
    if (item.IsFolder()) {
        std::fprintf(stderr,
                     "salvik-cli: error: %s is a folder: cat writes one file's bytes (recover --rows %d brings the "
                     "folder back)\n",
                     label.c_str(), row);
        return 1;
    }
    // Only Overwritten is refused here; Guessed and Partly items are written and get a note at the
    // end.
    if (item.state.kind == core::ItemState::Overwritten) {
        std::fprintf(stderr,
                     "salvik-cli: error: %s: not written, because other files now use its clusters (Overwritten)\n",
                     label.c_str());
        return 1;
    }
    if (item.encrypted) {
        std::fprintf(stderr,
                     "salvik-cli: error: %s is encrypted: its bytes on the volume are the encrypted image, which only "
                     "recover can import\n",
                     label.c_str());
        return 1;
    }
    // The bytes go to memory first: the engines seek in what they write.
    const int memory = ::memfd_create("salvik-cat", MFD_CLOEXEC);
    if (memory < 0) {
        std::fprintf(stderr, "salvik-cli: error: no memory file for %s: %s\n", label.c_str(), std::strerror(errno));
        return 1;
    }
    // The engine's handle gets a duplicate, so closing it leaves `memory` open for CopyOut. Both
    // refer to the same file contents.
    const int handleFd = ::dup(memory);
    const HANDLE out = handleFd < 0 ? INVALID_HANDLE_VALUE : platform::AdoptFile(handleFd, "memory", &stop);
    if (out == INVALID_HANDLE_VALUE) {
        ::close(memory);
        std::fprintf(stderr, "salvik-cli: error: no memory file for %s\n", label.c_str());
        return 1;
    }
    core::ByteRanges unreadable;
    const core::EngineResult result = dialog.m_engine->Extract(item, out, {}, unreadable);
    CloseHandle(out);
    // Tested before the result, so a stopped read is not reported as a failed one.
    if (stop.load()) {
        ::close(memory);
        return 1;
    }
    int status = 0;
    if (!result.ok()) {
        // As recovery says it: the system's text, then "<name> failed!!" and
        // the engine's words; what was read is still written.
        const DWORD code = result.code ? result.code : (result.detail.empty() ? ERROR_INVALID_DATA : 0);
        if (code) dialog.ShowSystemError(code);
        std::string text = item.name + " failed!!";
        if (!result.detail.empty()) text += " " + result.detail;
        AfxMessageBox(text.c_str(), MB_ICONWARNING);
        status = 1;
        // Words from the engine mean nothing is copied; a failure with only a code goes on to
        // CopyOut, with the status already 1.
        if (!result.detail.empty()) {
            ::close(memory);
            return status;
        }
    }
    if (!CopyOut(memory, outFd)) {
        // Saved at once, since close may change errno.
        const int error = errno;
        ::close(memory);
        std::fprintf(stderr, "salvik-cli: error: writing %s to standard output failed: %s\n", label.c_str(),
                     std::strerror(error));
        return 1;
    }
    ::close(memory);
    // Unreadable ranges are told after the copy: the output is already written, but the status
    // becomes 1.
    if (!unreadable.empty()) {
        AfxMessageBox((item.name + " failed!! " + core::UnreadableText(unreadable)).c_str(), MB_ICONWARNING);
        status = 1;
    }
    if (status == 0) {
        if (item.state.kind == core::ItemState::Guessed) {
            AfxMessageBox((label + ": guessed, check it.").c_str(), MB_ICONINFORMATION);
        } else if (item.state.kind == core::ItemState::Partly) {
            AfxMessageBox(
                (label + ": partly overwritten (" + std::to_string(item.state.percent) + " %), check it.").c_str(),
                MB_ICONINFORMATION);
        }
    }
    return status;
}

}  // namespace cli
