// FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM) and its text table.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/errortext.h"
#include "platform/win32.h"

namespace {

// Checks how error codes become text at two levels: the lookup SystemErrorText, which gives null
// for a code without an entry, and FormatMessageA, which puts a line break after the table's text
// and still produces a text for unknown codes. The SystemErrorText tests get their strings through
// Message, which formats into a large caller buffer, so they can compare whole texts. The
// FormatMessage tests call the function directly, because they vary the flags, buffer and size
// that Message fixes.
constexpr DWORD kFromSystem = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

// The text as a caller-supplied buffer receives it; fails the test on error.
std::string Message(DWORD code) {
    char buffer[1024];
    // A nonzero fill means strlen below stops at the right place only if FormatMessageA wrote the
    // NUL itself.
    std::memset(buffer, '#', sizeof buffer);
    const DWORD length = FormatMessageA(kFromSystem, nullptr, code, LANG_USER_DEFAULT, buffer, sizeof buffer, nullptr);
    EXPECT_NE(0u, length) << code;
    // The returned length leaves out the NUL: "Access is denied." plus the line break gives 19.
    EXPECT_EQ(length, std::strlen(buffer)) << code;
    return std::string(buffer, length);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    // The size check must come first: the sizes are unsigned, so the subtraction would wrap for a
    // tail longer than the text.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(SystemErrorText, EveryTableEntryFormatsAsOneCompleteText) {
    const auto table = platform::SystemErrorTable();
    // Without a lower bound, an empty table would pass the loop below with nothing checked.
    ASSERT_GT(table.size(), 40u);
    for (const auto& entry : table) {
        SCOPED_TRACE(entry.code);
        ASSERT_NE(nullptr, entry.text);
        // A code listed twice with different texts fails here, since the lookup can return only
        // one of them.
        EXPECT_STREQ(entry.text, platform::SystemErrorText(entry.code));
        const std::string message = Message(entry.code);
        EXPECT_EQ(std::string(entry.text) + "\r\n", message);
        EXPECT_GT(message.size(), 10u);
        // No inserts are ever left for the caller to fill, and no doubled line break.
        EXPECT_EQ(std::string::npos, message.find('%'));
        // This would happen if a table entry carried its own line break, as the formatter adds
        // one.
        EXPECT_FALSE(EndsWith(message, "\r\n\r\n"));
        EXPECT_NE(' ', message[0]);
    }
}

TEST(SystemErrorText, EveryCodeTheLayerSetsHasAText) {
    const DWORD codes[] = {
        ERROR_SUCCESS, ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES,
        ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_DRIVE,
        ERROR_NOT_SAME_DEVICE, ERROR_WRITE_PROTECT, ERROR_NOT_READY, ERROR_CRC, ERROR_SEEK, ERROR_SECTOR_NOT_FOUND,
        ERROR_WRITE_FAULT, ERROR_READ_FAULT, ERROR_GEN_FAILURE, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
        ERROR_HANDLE_EOF, ERROR_NOT_SUPPORTED, ERROR_FILE_EXISTS, ERROR_INVALID_PARAMETER, ERROR_BROKEN_PIPE,
        ERROR_DISK_FULL, ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_NAME, ERROR_NEGATIVE_SEEK, ERROR_DIR_NOT_EMPTY,
        ERROR_BUSY, ERROR_ALREADY_EXISTS, ERROR_FILENAME_EXCED_RANGE, ERROR_NO_UNICODE_TRANSLATION, ERROR_IO_DEVICE,
        ERROR_NO_MEDIA_IN_DRIVE, ERROR_BAD_DEVICE, ERROR_INTERNET_NAME_NOT_RESOLVED,
    };
    for (DWORD code : codes) {
        // Asks the lookup and not Message, which returns a fallback text for a missing entry and
        // would hide the gap.
        EXPECT_NE(nullptr, platform::SystemErrorText(code)) << code;
    }
}

TEST(SystemErrorText, WindowsWordingForSystemCodes) {
    struct Case {
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {0, "The operation completed successfully.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {3, "The system cannot find the path specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {21, "The device is not ready.\r\n"},
        {23, "Data error (cyclic redundancy check).\r\n"},
        {27, "The drive cannot find the sector requested.\r\n"},
        {32, "The process cannot access the file because it is being used by another process.\r\n"},
        {38, "Reached the end of the file.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {112, "There is not enough space on the disk.\r\n"},
        {122, "The data area passed to a system call is too small.\r\n"},
        {183, "Cannot create a file when that file already exists.\r\n"},
        {206, "The filename or extension is too long.\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, Message(c.code)) << c.code;
    }
}

TEST(SystemErrorText, EngineCodesNameTheProblemAndTheCode) {
    struct Case {
        DWORD code;
        const char* keyword;
    };
    const Case cases[] = {
        {12, "not been initialised"}, {15, "boot sector"}, {18, "beyond the loaded MFT"}, {40, "in use"},
        {41, "already loaded"},       {42, "200 fragments"}, {43, "MFT continuation"},     {44, "resident attribute"},
        {45, "memory"},               {46, "260"},         {1200, "first record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string message = Message(c.code);
        EXPECT_NE(std::string::npos, message.find(c.keyword)) << message;
        // For code 12 the message must end in " (error 12)." and one line break.
        EXPECT_TRUE(EndsWith(message, " (error " + std::to_string(c.code) + ").\r\n")) << message;
    }
}

TEST(SystemErrorText, UnknownCodesStillGetAText) {
    EXPECT_EQ("Unknown error (code 12345).\r\n", Message(12345));
    // 35 and 47 lie just outside the run 40 to 46 tested above. The two largest values must print
    // as unsigned: 0xFFFFFFFF as 4294967295, not -1.
    for (DWORD code : {35u, 47u, 9999u, 0x80070005u, 0xFFFFFFFFu}) {
        EXPECT_EQ(nullptr, platform::SystemErrorText(code)) << code;
        const std::string message = Message(code);
        EXPECT_NE(std::string::npos, message.find(std::to_string(code))) << message;
        EXPECT_TRUE(EndsWith(message, ".\r\n")) << message;
    }
}

TEST(FormatMessage, AllocatesABufferForLocalFree) {
    for (DWORD code : {5u, 43u, 777777u}) {
        SCOPED_TRACE(code);
        char* text = nullptr;
        // With the allocate flag the buffer argument is the address of a pointer that receives the
        // new block, hence the cast. A size of 0 asks for no minimum.
        const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | kFromSystem, nullptr, code, 0,
                                            reinterpret_cast<LPSTR>(&text), 0, nullptr);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(Message(code), std::string(text));
        EXPECT_EQ(std::strlen(text), length);
        // LocalFree returns null on success; the caller owns the block and must free it.
        EXPECT_EQ(nullptr, LocalFree(text));
    }

    // nSize is the least size to allocate: the whole of it may be used.
    char* text = nullptr;
    ASSERT_NE(0u, FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | kFromSystem, nullptr, 5, 0,
                                 reinterpret_cast<LPSTR>(&text), 500, nullptr));
    // The text and its NUL need only 20 bytes, so a block sized to the text alone would be overrun
    // here.
    std::memset(text, 'x', 500);
    EXPECT_EQ(nullptr, LocalFree(text));
    EXPECT_EQ(nullptr, LocalFree(nullptr));
}

TEST(FormatMessage, CallerBufferMustHoldTheTextAndItsNul) {
    const std::string expected = "Access is denied.\r\n";
    const auto size = static_cast<DWORD>(expected.size());
    char buffer[64];

    std::memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(size, FormatMessageA(kFromSystem, nullptr, 5, 0, buffer, size + 1, nullptr));
    EXPECT_EQ(expected, std::string(buffer));

    // The last size, 19, is the boundary: the characters fit but the NUL does not.
    for (DWORD tooSmall : {0u, 1u, size}) {
        SCOPED_TRACE(tooSmall);
        std::memset(buffer, '#', sizeof buffer);
        // Cleared so that the error read below can only come from this call.
        SetLastError(0);
        EXPECT_EQ(0u, FormatMessageA(kFromSystem, nullptr, 5, 0, buffer, tooSmall, nullptr));
        EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
        // The first byte past the stated size must keep its fill, even when the call fails.
        EXPECT_EQ('#', buffer[tooSmall]);
    }
}

TEST(FormatMessage, RejectsOtherSourcesAndMissingBuffers) {
    char buffer[64];
    SetLastError(0);
    EXPECT_EQ(0u, FormatMessageA(FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 5, 0, buffer, sizeof buffer, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
    SetLastError(0);
    // The size is a plausible 64, so the refusal comes from the null pointer and not from a lack
    // of room.
    EXPECT_EQ(0u, FormatMessageA(kFromSystem, nullptr, 5, 0, nullptr, 64, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
}

}  // namespace
