// FormatMessageA for system error codes, and LocalFree for the buffers it hands out.

#include "platform/errortext.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Sorted by code. Codes 12, 15, 18, 40..46 and 1200 carry the recovery engines'
// own meanings: the Windows text for those numbers ("There are no more files.",
// "The specified device name is invalid.") would send the user the wrong way, so
// they name what went wrong and repeat the code.
constexpr platform::SystemErrorEntry kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {7, "The storage control blocks were destroyed."},
    {8, "Not enough memory resources are available to process this command."},
    {9, "The storage control block address is invalid."},
    {10, "The environment is incorrect."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {12, "The file-system engine has not been initialised (error 12)."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {15, "The boot sector of the volume could not be read or is not of a known file system (error 15)."},
    {16, "The directory cannot be removed."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "The record position lies beyond the loaded MFT (error 18)."},
    {19, "The media is write protected."},
    {20, "The system cannot find the device specified."},
    {21, "The device is not ready."},
    {22, "The device does not recognize the command."},
    {23, "Data error (cyclic redundancy check)."},
    {24, "The program issued a command but the command length is incorrect."},
    {25, "The drive cannot locate a specific area or track on the disk."},
    {26, "The specified disk or diskette cannot be accessed."},
    {27, "The drive cannot find the sector requested."},
    {28, "The printer is out of paper."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {36, "Too many files opened for sharing."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {40, "The MFT record is in use, so it is not a deleted item (error 40)."},
    {41, "The volume is the one already loaded; its MFT is reused (error 41)."},
    // The FAT engine's 42 and 43 are worded by the FAT side itself.
    {42, "The NTFS volume's MFT is not supported: it has more than 200 fragments (error 42)."},
    {43, "The NTFS volume's MFT could not be read: the MFT continuation does not fit (error 43)."},
    {44, "A resident attribute value lies beyond the end of its MFT record (error 44)."},
    {45, "There is not enough memory for the deep scan's record store (error 45)."},
    {46, "A name or folder path is 260 characters or longer (error 46)."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {55, "The specified network resource or device is no longer available."},
    {64, "The specified network name is no longer available."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {82, "The directory or file cannot be created."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {110, "The system cannot open the device or file specified."},
    {111, "The file name is too long."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {131, "An attempt was made to move the file pointer before the beginning of the file."},
    {132, "The file pointer cannot be set on the specified device or file."},
    {145, "The directory is not empty."},
    {161, "The specified path is invalid."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {998, "Invalid access to memory location."},
    {1005, "The volume does not contain a recognized file system.\r\n"
           "Please make sure that all required file system drivers are loaded and that the volume is not "
           "corrupted."},
    {1006, "The volume for a file has been externally altered so that the opened file is no longer valid."},
    {1112, "No media in drive."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1117, "The request could not be performed because of an I/O device error."},
    {1155, "No application is associated with the specified file for this operation."},
    {1167, "The device is not connected."},
    {1168, "Element not found."},
    {1200, "The MFT's first record does not describe the MFT (error 1200)."},
    {1223, "The operation was canceled by the user."},
    {1314, "A required privilege is not held by the client."},
    {1359, "An internal error occurred."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1393, "The disk structure is corrupted and unreadable."},
    {1450, "Insufficient system resources exist to complete the requested service."},
    {1460, "This operation returned because the timeout period expired."},
    {1785, "The disk media is not recognized. It may not be formatted."},
    {1813, "The specified resource type cannot be found in the image file."},
    // Internet codes: the WinINet texts, which carry no final period.
    {12002, "The operation timed out"},
    {12003, "An extended error was returned from the server"},
    {12004, "An internal error occurred"},
    {12005, "The URL is invalid"},
    {12006, "The URL does not use a recognized protocol"},
    {12007, "The server name or address could not be resolved"},
    {12017, "The operation was canceled, usually because the handle on which the request was operating was closed before the operation completed"},
    {12018, "The type of handle supplied is incorrect for this operation"},
    {12029, "A connection with the server could not be established"},
    {12030, "The connection with the server was terminated abnormally"},
    {12031, "The connection with the server was reset"},
    {12040, "The application is moving from a secure (SSL) connection to a non-secure connection due to a redirect"},
    {12055, "One or more errors were found in the certificate sent by the server"},
    {12156, "The redirection failed because either the scheme changed or all attempts made to redirect failed"},
    {12157, "An error occurred in the secure channel support"},
};

// Runs at compile time over the whole table. Comparing each entry with the one before it is
// enough, since strictly rising neighbours put the whole sequence in strictly rising order.
constexpr bool IsSorted() {
    // Counting starts at 1 so that the entry at i - 1 exists; a table of a single entry would pass
    // without a comparison.
    for (std::size_t i = 1; i < std::size(kTexts); ++i) {
        // The test is >= rather than >, so a repeated code is refused as well as a misplaced one:
        // 33 followed by 36 passes, while 36 followed by 36 or by 33 does not.
        if (kTexts[i - 1].code >= kTexts[i].code) return false;
    }
    return true;
}
// The binary search in SystemErrorText relies on this order. Without the check, a row added in the
// wrong place would still compile, and lookups could then miss codes that are in the table.
static_assert(IsSorted(), "the error text table must be sorted by code, without repeats");

// Lets FormatMessageA record the reason and leave in one statement. The 0 returned can't be
// mistaken for a result, because a successful call returns the length of a text that holds at
// least its line ending.
DWORD Fail(DWORD code) {
    SetLastError(code);
    return 0;
}

}  // namespace

namespace platform {

// Finds the text by binary search and returns null for a code the table does not list, which
// callers have to check. The pointer leads to a string literal: it stays valid for the whole run
// and must not be freed or written to. The text comes without the line ending that FormatMessageA
// adds.
const char* SystemErrorText(DWORD code) {
    const auto* end = std::end(kTexts);
    // Gives the first entry whose code is not less than the one asked for, which need not be a
    // match: 34 is not listed, so the search stops at 36. A code above the last entry gives end.
    const auto* it = std::lower_bound(std::begin(kTexts), end, code,
                                      [](const SystemErrorEntry& e, DWORD c) { return e.code < c; });
    // The comparison with end has to come first, as end points past the table and must not be
    // read. The equality test then turns a near miss, such as 36 found for 34, into null.
    return it != end && it->code == code ? it->text : nullptr;
}

// A view of the static table, not a copy: it stays valid for the whole run, and its entries come
// in rising order of code.
std::span<const SystemErrorEntry> SystemErrorTable() { return kTexts; }

}  // namespace platform

// Only FORMAT_MESSAGE_FROM_SYSTEM is supported. The language is ignored (the
// texts are English) and so are inserts: no text in the table has any. The
// result always ends with "\r\n", as the Windows texts do.
DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPSTR lpBuffer,
                     DWORD nSize, void* Arguments) {
    // The buffer pointer is needed in both modes: it receives either the text itself or the
    // address of the allocated block.
    if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || lpBuffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);

    std::string text;
    // A code without an entry is not a failure: the caller still gets a readable line that carries
    // the number.
    if (const char* known = platform::SystemErrorText(dwMessageId)) {
        text = known;
    } else {
        char line[64];
        // The line always fits: 20 characters before the number, at most 10 digits for a 32-bit
        // code, 2 after it and the terminator make 33 bytes of the 64. The cast matches the
        // argument to %lu whatever type DWORD is built on.
        std::snprintf(line, sizeof line, "Unknown error (code %lu).", static_cast<unsigned long>(dwMessageId));
        text = line;
    }
    // Added before the size is taken, so that both the space check and the returned length count
    // it.
    text += "\r\n";
    // Includes the terminating null, which the return value leaves out. For code 5 the text has 17
    // characters, the line ending makes it 19, and size is 20.
    const std::size_t size = text.size() + 1;

    // In this mode lpBuffer is not a text buffer but the address of the caller's char pointer,
    // passed under the type LPSTR; hence the cast when the block is handed over.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // nSize is then the least number of bytes to allocate.
        auto* block = static_cast<char*>(std::malloc(std::max<std::size_t>(size, nSize)));
        // Leaves before the caller's pointer is written, so after this failure it still holds its
        // old value and must not be passed to LocalFree.
        if (block == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        // Copies the terminator too. Where nSize asked for a larger block, the bytes after it stay
        // uninitialised.
        std::memcpy(block, text.c_str(), size);
        *reinterpret_cast<char**>(lpBuffer) = block;
    } else {
        // The text is never cut to fit: the call fails and leaves the buffer untouched. nSize has
        // to count the terminator, so for code 5 a buffer of 19 bytes is refused and one of 20 is
        // enough.
        if (nSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(lpBuffer, text.c_str(), size);
    }
    // The number of characters without the terminator, the same in both modes: 19 for code 5.
    return static_cast<DWORD>(text.size());
}

// Frees a buffer FormatMessageA allocated. Returns null on success, as Windows does.
HLOCAL LocalFree(HLOCAL hMem) {
    // Has to stay the counterpart of the malloc in FormatMessageA; changing one means changing the
    // other. The pointer must be the start of the block, and it may be null, for which free does
    // nothing.
    std::free(hMem);
    return nullptr;
}
