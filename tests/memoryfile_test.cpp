// The memory file previews and cat read items into: it keeps at most its
// bound, a write past the bound keeps what fits and fails so the engine
// stops, and it takes the seeks and lengths an engine's sparse runs make.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/memoryfile.h"
#include "platform/win32.h"

namespace {

bool Write(HANDLE h, const std::string& text, DWORD& done) {
    return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
}

TEST(MemoryFile, KeepsWhatFitsTheBoundAndRefusesThePassingWrite) {
    platform::MemoryFile file(10);
    DWORD done = 0;
    ASSERT_TRUE(Write(file.Handle(), "abcdef", done));
    EXPECT_EQ(done, 6u);
    EXPECT_FALSE(file.ReachedLimit());
    EXPECT_FALSE(Write(file.Handle(), "ghijkl", done));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(done, 4u);
    EXPECT_TRUE(file.ReachedLimit());
    EXPECT_FALSE(Write(file.Handle(), "m", done));
    EXPECT_EQ(done, 0u);
    const auto bytes = file.Bytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdefghij");
}

TEST(MemoryFile, HolesAreZerosAndTheLengthFollowsSetEndOfFile) {
    platform::MemoryFile file(100);
    DWORD done = 0;
    ASSERT_TRUE(Write(file.Handle(), "ab", done));
    LONG high = 0;
    ASSERT_NE(SetFilePointer(file.Handle(), 3, &high, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    ASSERT_TRUE(Write(file.Handle(), "cd", done));
    ASSERT_NE(SetFilePointer(file.Handle(), 4, &high, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    ASSERT_TRUE(SetEndOfFile(file.Handle()));
    high = 0;
    EXPECT_EQ(SetFilePointer(file.Handle(), 0, &high, FILE_END), 11u);
    EXPECT_EQ(file.Bytes(), (std::vector<std::uint8_t>{'a', 'b', 0, 0, 0, 'c', 'd', 0, 0, 0, 0}));
    // A length past the bound is cut to it.
    ASSERT_NE(SetFilePointer(file.Handle(), 500, &high, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_FALSE(SetEndOfFile(file.Handle()));
    EXPECT_EQ(file.Bytes().size(), 100u);
    EXPECT_TRUE(file.ReachedLimit());
}

TEST(MemoryFile, WritesFailOnceTheStopFlagIsSet) {
    std::atomic<bool> stop{false};
    platform::MemoryFile file(100, &stop);
    DWORD done = 0;
    ASSERT_TRUE(Write(file.Handle(), "ab", done));
    stop = true;
    EXPECT_FALSE(Write(file.Handle(), "cd", done));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_FALSE(file.ReachedLimit());
    EXPECT_EQ(file.Bytes().size(), 2u);
}

TEST(MemoryFile, ItsHandleIsGoneWithIt) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    {
        platform::MemoryFile file(10);
        handle = file.Handle();
        DWORD done = 0;
        EXPECT_TRUE(Write(handle, "x", done));
    }
    DWORD done = 0;
    EXPECT_FALSE(Write(handle, "x", done));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
