// Files and volumes through the layer: 64-bit positions, a volume's end, the
// Win32 error codes a caller sees, sharing, moves and injected faults.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/device.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "platform/win32.h"
#include "support/fixtures.h"

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

// Exercises the Win32-style file calls, and the platform layer behind them, against real temporary
// files, disk images and in-memory devices. The tests mostly take the same path: put known bytes
// in place, open a handle through Open, position it with SeekTo, transfer, then compare the bytes,
// the count and the last-error code. Volumes first register with the DriveMap, which hands out a
// letter that goes into a device path. Drive letters and injected faults are shared by the whole
// process, so the fixture clears both after each test. The last-error code must be read right
// after the call it belongs to, since a later call may replace it.
constexpr DWORD kRW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;

HANDLE Open(const std::string& path, DWORD access, DWORD disposition, DWORD share = kShareRW) {
    return CreateFileA(path.c_str(), access, share, nullptr, disposition, 0, nullptr);
}

// Splits the position into the two halves SetFilePointer takes: 5 GiB + 17 becomes high 1 and low
// 0x40000011. The low half may turn negative as a LONG, which is harmless because with a high part
// present it counts as 32 plain bits. 0xFFFFFFFF is both the failure value and a valid low half,
// so only the last error tells the two apart.
bool SeekTo(HANDLE h, std::uint64_t position) {
    LONG high = static_cast<LONG>(position >> 32);
    const DWORD low = SetFilePointer(h, static_cast<LONG>(position & 0xFFFFFFFFu), &high, FILE_BEGIN);
    return !(low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS);
}

// Without this cleanup a fault armed by one test could hit the next one, and a letter mapped to a
// deleted image would stay in the map. TearDown also runs when an ASSERT ends a test early.
class FaultsCleared : public ::testing::Test {
protected:
    void TearDown() override {
        platform::faults::Clear();
        platform::DriveMap::Instance().Clear();
    }
};

using FileApi = FaultsCleared;

TEST_F(FileApi, PositionsBeyondFourGigabytesReachTheRightBytes) {
    TempDir dir;
    const std::string path = dir.File("big.bin");
    HANDLE h = Open(path, kRW, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    constexpr std::uint64_t kFar = 5ull * 1024 * 1024 * 1024 + 17;  // 5 GiB + 17
    ASSERT_TRUE(SeekTo(h, kFar));
    const char marker[] = "far away";
    DWORD written = 0;
    // sizeof marker counts the terminating NUL, so 9 bytes go out and the bytes read back form a
    // complete string for EXPECT_STREQ.
    ASSERT_TRUE(WriteFile(h, marker, sizeof marker, &written, nullptr));
    EXPECT_EQ(written, sizeof marker);

    // The high part reports where the pointer is.
    LONG high = 0;
    // A move by zero from the current position only queries it. high goes in as part of the
    // distance and comes back as part of the position, so it must start at 0.
    const DWORD low = SetFilePointer(h, 0, &high, FILE_CURRENT);
    // Going through DWORD first keeps a high part with its top bit set from being sign-extended
    // across the 64-bit value.
    EXPECT_EQ((static_cast<std::uint64_t>(static_cast<DWORD>(high)) << 32) | low, kFar + sizeof marker);

    // A caller without a high part cannot be told such a position.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The write left the pointer just behind the marker, so it has to go back before the read.
    ASSERT_TRUE(SeekTo(h, kFar));
    char back[sizeof marker] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(h, back, sizeof back, &read, nullptr));
    EXPECT_EQ(read, sizeof marker);
    EXPECT_STREQ(back, marker);

    // Moving before the start fails and leaves the pointer alone.
    LONG negativeHigh = -1;
    // With a high part of -1 the two halves form the 64-bit distance -1. With a high part of 0 the
    // same low half would mean 4294967295, a valid position.
    EXPECT_EQ(SetFilePointer(h, -1, &negativeHigh, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FileApi, VolumeReadsStopAtTheVolumeEnd) {
    TempDir dir;
    const std::string image = dir.File("vol.img");
    std::vector<unsigned char> bytes(4096);
    // Each 512-byte sector is filled with its number plus one, so a single byte shows which sector
    // was read: offset 1024 gives 3 and offset 3584 gives 8.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i / 512 + 1);
    ASSERT_TRUE(WriteFileBytes(image, bytes));
    std::string error;
    // A letter of 0 means the image was not mapped, and error then goes into the failure message.
    const char letter = platform::DriveMap::Instance().AddImage(image, &error);
    ASSERT_NE(letter, 0) << error;

    // Lower case and forward slashes name the same volume.
    const std::string device = std::string("\\\\.\\") + static_cast<char>(std::tolower(letter)) + ":";
    HANDLE h = Open(device, kRW, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

    unsigned char sector[1024];
    DWORD read = 0;
    // A read that runs past the end returns the bytes up to it.
    ASSERT_TRUE(SeekTo(h, 3584));
    ASSERT_TRUE(ReadFile(h, sector, sizeof sector, &read, nullptr));
    EXPECT_EQ(read, 512u);
    EXPECT_EQ(sector[0], 8);
    // A read that starts at the end, or beyond it, fails.
    for (std::uint64_t at : {4096ull, 8192ull, 6ull << 30}) {
        ASSERT_TRUE(SeekTo(h, at));
        EXPECT_FALSE(ReadFile(h, sector, 512, &read, nullptr)) << at;
        EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND) << at;
        EXPECT_EQ(read, 0u);
    }
    // Reads served ahead of time see what the handle wrote since.
    ASSERT_TRUE(SeekTo(h, 1024));
    // This first read gives the layer a chance to hold the old sector. Without it, the read after
    // the write could not show that stale bytes are replaced.
    ASSERT_TRUE(ReadFile(h, sector, 512, &read, nullptr));
    EXPECT_EQ(sector[0], 3);
    const std::vector<unsigned char> sevens(512, 7);
    DWORD put = 0;
    ASSERT_TRUE(SeekTo(h, 1024));
    ASSERT_TRUE(WriteFile(h, sevens.data(), 512, &put, nullptr));
    ASSERT_TRUE(SeekTo(h, 1024));
    ASSERT_TRUE(ReadFile(h, sector, 512, &read, nullptr));
    EXPECT_EQ(sector[0], 7);
    EXPECT_EQ(sector[511], 7);

    // A write past the end is cut at the end and reported as a full disk.
    ASSERT_TRUE(SeekTo(h, 3584));
    std::vector<unsigned char> zeros(1024, 0);
    DWORD written = 0;
    // The call returns FALSE and yet reports progress: of 1024 bytes from 3584 on, 512 fit before
    // 4096. A caller has to look at the count even after a failure.
    EXPECT_FALSE(WriteFile(h, zeros.data(), 1024, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 512u);
    CloseHandle(h);
    // The image must keep its size; a volume does not grow as an ordinary file would.
    EXPECT_EQ(ReadFileBytes(image).size(), 4096u);
}

TEST_F(FileApi, FailuresCarryTheWin32Codes) {
    TempDir dir;
    const std::string existing = dir.File("there.txt");
    ASSERT_TRUE(WriteFileBytes(existing, {'x'}));

    struct Case {
        const char* what;
        std::string path;
        DWORD access;
        DWORD disposition;
        DWORD expected;
    };
    // The first two rows differ in what is absent: only the last name in the path, or a folder on
    // the way to it. Each gets its own code.
    const Case cases[] = {
        {"missing file", dir.File("nothing.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing folder", dir.File("no/such/file.txt"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"create new over a file", existing, kRW, CREATE_NEW, ERROR_FILE_EXISTS},
        {"a folder as a file", dir.path(), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"unknown volume", "\\\\.\\Q:", kRW, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"DOS device on NT", "\\\\.\\vwin32", kRW, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"bad disposition", existing, GENERIC_READ, 99, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // Clearing the code first keeps one left by the previous case from passing for this one.
        SetLastError(0);
        EXPECT_EQ(Open(c.path, c.access, c.disposition), INVALID_HANDLE_VALUE) << c.what;
        EXPECT_EQ(GetLastError(), c.expected) << c.what;
    }

    // Backslashes are separators; CREATE_ALWAYS over a file says it existed.
    std::string windowsStyle = existing;
    std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
    HANDLE h = Open(windowsStyle, kRW, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Here the open succeeded, and the code is extra information rather than an error. It has to
    // be read before CloseHandle or any other call can change it.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);

    EXPECT_FALSE(CreateDirectoryA(dir.path().c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Only the last folder of a path is created; since "a" is absent, the call fails instead of
    // making both.
    EXPECT_FALSE(CreateDirectoryA(dir.File("a/b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA(dir.File("gone.txt").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    DWORD n = 0;
    char byte;
    // The value is an arbitrary number that no open returned, so the layer has to recognise an
    // unknown handle rather than use it as a pointer.
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7777), &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Reading through a handle opened for writing only is refused.
    h = Open(existing, GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS emptied this file above, but a read at the end of a file succeeds with 0
    // bytes, so a failure here can only come from the handle's access.
    EXPECT_FALSE(ReadFile(h, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(h);
}

TEST_F(FileApi, SharingModesAreEnforcedBetweenHandles) {
    TempDir dir;
    const std::string path = dir.File("shared.bin");
    ASSERT_TRUE(WriteFileBytes(path, {1, 2, 3}));
    HANDLE exclusive = Open(path, kRW, OPEN_EXISTING, 0);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    // The newcomer offers to share everything and is still refused: the share mode of the handle
    // already open counts too.
    EXPECT_EQ(Open(path, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(exclusive);

    HANDLE reader = Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    HANDLE secondReader = Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    EXPECT_NE(secondReader, INVALID_HANDLE_VALUE);
    // The readers do not share write access.
    EXPECT_EQ(Open(path, kRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(reader);
    CloseHandle(secondReader);
    // The same request that failed a moment ago now succeeds, because closing both readers
    // released their claims.
    HANDLE writer = Open(path, kRW, OPEN_EXISTING);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);

    // A reopened handle has a file pointer of its own and obeys the same rules.
    HANDLE original = Open(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    ASSERT_NE(original, INVALID_HANDLE_VALUE);
    HANDLE again = ReOpenFile(original, GENERIC_READ, FILE_SHARE_READ, 0);
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    // Only the reopened handle moves. If the two shared a pointer, original would read 3 here
    // instead of the first byte, 1.
    ASSERT_TRUE(SeekTo(again, 2));
    unsigned char byte = 0;
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(original, &byte, 1, &n, nullptr));
    EXPECT_EQ(byte, 1);
    ASSERT_TRUE(ReadFile(again, &byte, 1, &n, nullptr));
    EXPECT_EQ(byte, 3);
    // This request also clashes with the share mode of the open handles, so the expected code
    // shows that access is checked before sharing.
    EXPECT_EQ(ReOpenFile(original, kRW, kShareRW, 0), INVALID_HANDLE_VALUE);  // more access than the original's
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReOpenFile(original, GENERIC_READ, 0, 0), INVALID_HANDLE_VALUE);  // shares nothing with it
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReOpenFile(reinterpret_cast<HANDLE>(0x7777), GENERIC_READ, kShareRW, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(again);
    CloseHandle(original);
}

TEST_F(FileApi, StreamingThroughAVolumeReadsEveryByteAndTheLatestWrite) {
    // Large enough for the read-ahead to reach its largest windows and read
    // several of them ahead on its helper threads.
    constexpr std::size_t kSize = 24u << 20;
    std::vector<std::uint8_t> bytes(kSize);
    // The bytes vary with their position (byte 0 is 0, byte 1 is 187), so data delivered from a
    // wrong offset shows up in the comparison.
    for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const char letter = platform::DriveMap::Instance().AddMemoryVolume(
        "stream", std::make_shared<platform::MemoryDevice>(bytes, true));
    ASSERT_NE(letter, 0);
    HANDLE h = Open(std::string("\\\\.\\") + letter + ":", kRW, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();

    std::vector<std::uint8_t> got(4096);
    DWORD n = 0;
    // Compares each read with bytes, the test's own model of the volume. got holds 4096 bytes,
    // which is the largest size that may be passed. A failing ASSERT leaves only this lambda, not
    // the test around it.
    auto readAt = [&](std::uint64_t at, DWORD size) {
        ASSERT_TRUE(SeekTo(h, at));
        ASSERT_TRUE(ReadFile(h, got.data(), size, &n, nullptr)) << at;
        ASSERT_EQ(n, size) << at;
        ASSERT_EQ(std::memcmp(got.data(), bytes.data() + at, size), 0) << at;
    };
    // A deep scan's pattern: the first record of every cluster, some clusters whole.
    for (std::uint64_t at = 0; at < kSize; at += 4096) {
        // Clusters 0, 5, 10 and so on are read whole, the others only for their first 1024 bytes,
        // so the reads move forward with gaps.
        readAt(at, (at / 4096) % 5 == 0 ? 4096 : 1024);
        // 12 MiB is a multiple of 4096, so the loop meets this value exactly once.
        if (at == (12u << 20)) {
            // A write ahead of the reads lands in what was read ahead already.
            std::vector<std::uint8_t> sevens(4096, 7);
            DWORD put = 0;
            ASSERT_TRUE(SeekTo(h, at + (1u << 20)));
            ASSERT_TRUE(WriteFile(h, sevens.data(), 4096, &put, nullptr));
            // The model has to follow the write. The loop gets to 13 MiB 256 clusters later and
            // would otherwise compare the new bytes with the old ones.
            std::memcpy(bytes.data() + at + (1u << 20), sevens.data(), 4096);
        }
    }
    // Jumps back and forth after the stream.
    for (std::uint64_t at : {100ull, (20ull << 20) + 3, 5000ull, kSize - 1024ull}) readAt(at, 1024);
    CloseHandle(h);
}

// A disk with one unreadable sector: any read that covers it fails.
class BadSectorDevice final : public platform::Device {
public:
    // bad is a byte offset, not a sector number. A transfer fails when its range includes that one
    // byte.
    BadSectorDevice(std::vector<std::uint8_t> bytes, std::uint64_t bad) : m_bytes(std::move(bytes), false), m_bad(bad) {}
    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override {
        done = 0;
        // The range is half open: a read that ends exactly at m_bad passes. A large read that
        // includes the byte fails as a whole with done at 0, so a failed read-ahead says nothing
        // about the smaller reads inside it.
        if (offset <= m_bad && m_bad < offset + size) return ERROR_CRC;
        return m_bytes.ReadAt(offset, buffer, size, done);
    }
    DWORD WriteAt(std::uint64_t, const void*, std::size_t, std::size_t& done) override {
        done = 0;
        return ERROR_WRITE_PROTECT;
    }
    std::uint64_t Length() const override { return m_bytes.Length(); }
    bool Writable() const override { return false; }

private:
    platform::MemoryDevice m_bytes;
    std::uint64_t m_bad;
};

TEST_F(FileApi, AStreamOverABadSectorFailsOnlyTheReadsThatCoverIt) {
    constexpr std::size_t kSize = 16u << 20;
    // The bad byte lies 1536 bytes past 11 MiB. With reads of 1024 bytes, only the one starting at
    // 11 MiB + 1024 covers it.
    constexpr std::uint64_t kBad = (11u << 20) + 3 * 512;
    std::vector<std::uint8_t> bytes(kSize);
    for (std::size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 / 512);
    const char letter = platform::DriveMap::Instance().AddMemoryVolume(
        "bad", std::make_shared<BadSectorDevice>(bytes, kBad));
    ASSERT_NE(letter, 0);
    HANDLE h = Open(std::string("\\\\.\\") + letter + ":", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    std::vector<std::uint8_t> got(1024);
    int failed = 0;
    for (std::uint64_t at = 0; at < kSize; at += 1024) {
        DWORD n = 0;
        ASSERT_TRUE(SeekTo(h, at));
        // The same half-open test as in the device, applied to the caller's read. Wider reads made
        // ahead may fail on the device, but that must not reach callers whose own range is
        // readable.
        const bool covers = at <= kBad && kBad < at + 1024;
        if (!ReadFile(h, got.data(), 1024, &n, nullptr)) {
            EXPECT_TRUE(covers) << at;
            EXPECT_EQ(GetLastError(), ERROR_CRC);
            ++failed;
            // The next round seeks to its own position, so it does not matter where the failed
            // read left the pointer.
            continue;
        }
        ASSERT_FALSE(covers) << at;
        ASSERT_EQ(std::memcmp(got.data(), bytes.data() + at, 1024), 0) << at;
    }
    EXPECT_EQ(failed, 1);
    CloseHandle(h);
}

TEST_F(FileApi, InjectedFaultsFailTheCoveringTransfer) {
    TempDir dir;
    const std::string path = dir.File("faulty.bin");
    ASSERT_TRUE(WriteFileBytes(path, std::vector<unsigned char>(8192, 0xAB)));
    // Faults are armed by path and byte offset before the file is opened, and separately for reads
    // and writes, so the read fault at 5000 does not disturb the write below.
    platform::faults::FailAt(path, platform::IoKind::Read, 5000, ERROR_CRC);
    platform::faults::FailAt(path, platform::IoKind::Write, 100, ERROR_WRITE_FAULT);

    HANDLE h = Open(path, kRW, OPEN_EXISTING);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<unsigned char> buffer(4096);
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buffer.data(), 4096, &n, nullptr));  // bytes 0..4095
    EXPECT_FALSE(ReadFile(h, buffer.data(), 4096, &n, nullptr));  // covers 5000
    EXPECT_EQ(GetLastError(), ERROR_CRC);
    // Back to the start, so that the 512 bytes written cover offset 100, where the write fault
    // waits.
    ASSERT_TRUE(SeekTo(h, 0));
    EXPECT_FALSE(WriteFile(h, buffer.data(), 512, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_WRITE_FAULT);
    CloseHandle(h);

    // This fault concerns only opens that ask for write access, so the read-only open below still
    // succeeds.
    platform::faults::FailAt(path, platform::IoKind::OpenForWrite, 0, ERROR_WRITE_PROTECT);
    EXPECT_EQ(Open(path, kRW, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_WRITE_PROTECT);
    h = Open(path, GENERIC_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    // The number counts allocations from now on: the first succeeds, the second fails, and the
    // fault is then used up, so the third succeeds again.
    platform::faults::FailAllocation(2);
    EXPECT_NE(platform::Allocate(64), nullptr);
    EXPECT_EQ(platform::Allocate(64), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_NE(platform::Allocate(64), nullptr);

    // A failed resize leaves the buffer as it was.
    auto kept = platform::Allocate(64);
    kept[63] = 0x5A;
    // A resize counts as an allocation here, so the next one fails. The caller keeps its old
    // buffer and can go on using it.
    platform::faults::FailAllocation(1);
    EXPECT_FALSE(platform::Reallocate(kept, 1 << 20));
    EXPECT_EQ(kept[63], 0x5A);
}

TEST_F(FileApi, BuffersKeepTheirBytesWhenResized) {
    // Small and large (remapped) buffers, growing and shrinking across the size
    // where they change kind.
    const std::pair<std::size_t, std::size_t> cases[] = {
        {1000, 5u << 20}, {5u << 20, 12u << 20}, {12u << 20, 100}, {3u << 20, (3u << 20) + 1}, {100, 50},
    };
    for (const auto& [from, to] : cases) {
        auto buffer = platform::Allocate(from, true);
        ASSERT_NE(buffer, nullptr);
        // Asking for true as the second argument gives zeroed memory; the last byte stands for the
        // whole.
        EXPECT_EQ(buffer[from - 1], 0) << from;
        // Samples every 997th byte. The values run from 1 to 251 and so differ from the zero fill:
        // index 997 gets 997 % 251 + 1 = 245.
        for (std::size_t i = 0; i < from; i += 997) buffer[i] = static_cast<std::uint8_t>(i % 251 + 1);
        ASSERT_TRUE(platform::Reallocate(buffer, to)) << from << " -> " << to;
        // Only the part common to both sizes has to survive. When 12 MiB shrink to 100 bytes, that
        // leaves index 0 as the one sample.
        for (std::size_t i = 0; i < std::min(from, to); i += 997)
            ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i % 251 + 1)) << from << " -> " << to << " at " << i;
        buffer[to - 1] = 1;  // the whole new size is there
    }
}

TEST_F(FileApi, MovesFilesAlsoAcrossFileSystems) {
    TempDir dir;
    const std::string from = dir.File("from.bin"), to = dir.File("to.bin");
    ASSERT_TRUE(WriteFileBytes(from, {9, 8, 7}));
    ASSERT_TRUE(WriteFileBytes(to, {1}));
    // Without the replace flag an existing target stops the move, and the source has to stay in
    // place for the next call.
    EXPECT_FALSE(MoveFileExA(from.c_str(), to.c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadFileBytes(to), (std::vector<unsigned char>{9, 8, 7}));

    // /dev/shm is a memory file system, apart from the test folder's where both exist.
    struct stat shm {}, tmp {};
    // A copying move can only be tested between two different devices. The checks above have
    // already run by the time the test is skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev) {
        GTEST_SKIP() << "no second file system to move across";
    }
    // The process id keeps runs at the same time apart. The file lies outside the TempDir, so the
    // test removes it itself at the end.
    const std::string across = "/dev/shm/salvik-move-" + std::to_string(::getpid());
    EXPECT_FALSE(MoveFileExA(to.c_str(), across.c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    ASSERT_TRUE(MoveFileExA(to.c_str(), across.c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(ReadFileBytes(across), (std::vector<unsigned char>{9, 8, 7}));
    // A move across file systems is a copy followed by removal of the source, so the old name must
    // be gone.
    EXPECT_NE(::access(to.c_str(), F_OK), 0);
    ::unlink(across.c_str());
}

TEST_F(FileApi, LastErrorBelongsToEachThread) {
    SetLastError(ERROR_DISK_FULL);
    // Starts at 1 so that the 0 expected below can only have come from the new thread, which
    // begins with no error of its own.
    DWORD seenThere = 1;
    std::thread([&] {
        seenThere = GetLastError();
        SetLastError(ERROR_CRC);
    }).join();
    EXPECT_EQ(seenThere, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
}

TEST_F(FileApi, TemporaryFolderIsPrivateToTheRun) {
    char first[MAX_PATH] = {}, second[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, first), 0u);
    ASSERT_GT(GetTempPathA(MAX_PATH, second), 0u);
    EXPECT_STREQ(first, second);
    EXPECT_EQ(first[std::strlen(first) - 1], '/');
    struct stat st {};
    ASSERT_EQ(::stat(first, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may read, write or enter the folder; group and others get nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
    char small[4];
    // With too small a buffer the result is the size needed, including the terminating NUL, while
    // on success it is the length without it. A caller tells the two apart by comparing the result
    // with the buffer size.
    EXPECT_EQ(GetTempPathA(sizeof small, small), std::strlen(first) + 1);
}

TEST_F(FileApi, SetFileTimeSetsTheModificationTime) {
    TempDir dir;
    const std::string path = dir.File("dated.txt");
    HANDLE h = Open(path, kRW, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // 2001-09-09 01:46:40 UTC is 1,000,000,000 seconds after 1970.
    const std::uint64_t ticks = (1000000000ull + 11644473600ull) * 10000000ull;
    const FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // The three times are creation, last access and last write. Null leaves a time as it is, so
    // only the last write is set.
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

}  // namespace
