// The Windows 9x path: the engine's DOS requests through the "\\.\vwin32"
// device of the layer, which serves them against the drive map.
#include <gtest/gtest.h>

#include "fat_support.h"
#include "support/fixtures.h"
#include "platform/system.h"
#include "platform/vwin32.h"

using fat_testing::FatImage;
using fat_testing::ShortEntry;

namespace {

class FatDos : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DriveMap::Instance().Clear();
        // Memory volumes take letters from C on: this one is C:.
        FatImage image(FatImage::Fat16, 512, 1, 100);
        image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5" "OS     TXT", 0x20, 10, 600)});
        image.Fill(10, 'q').Fill(11, 'r');
        memory = std::make_shared<platform::MemoryDevice>(image.bytes());
        letter = platform::DriveMap::Instance().AddMemoryVolume("dos", memory);
        platform::SetWindows9xFamily(true);
        dos = CreateFileA("\\\\.\\vwin32", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(dos, INVALID_HANDLE_VALUE);
        drive.SetDrive(dos, static_cast<BYTE>(letter - 'A' + 1), FALSE);
        platform::StartRecordingDosRequests();
    }
    void TearDown() override {
        platform::TakeDosRequests();
        platform::SetWindows9xFamily(false);
        platform::DriveMap::Instance().Clear();
    }

    testing_support::TestView view;
    core::FoundItemList list;
    CFATDrive drive;
    std::shared_ptr<platform::MemoryDevice> memory;
    char letter = 0;
    HANDLE dos = INVALID_HANDLE_VALUE;
};

TEST_F(FatDos, VolumePathsAreRefusedAndTheDosDeviceServesTheScan) {
    EXPECT_EQ(CreateFileA("\\\\.\\C:", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    ASSERT_EQ(letter, 'C');
    ASSERT_EQ(drive.Initialize(), 0u);
    view.QueueAnswer(IDCANCEL);
    std::atomic<bool> stop{false};
    core::FoundItems items;
    {
        app::DialogSink sink(drive, items, list, view, stop, "");
        drive.Scan(items, sink);
        sink.Finish();
    }
    ASSERT_EQ(list.GetItemCount(), 1);
    EXPECT_EQ(list.GetItemText(0, 1), "C:\\");
    // The probe reads with 7305h, drive number 3 in EDX; FAT16 reads go through
    // interrupt 25h with the drive index 2 in EAX.
    const auto requests = platform::TakeDosRequests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].code, VWIN32_DIOC_DOS_DRIVEINFO);
    EXPECT_EQ(requests[0].in.reg_EAX, 0x7305u);
    EXPECT_EQ(requests[0].in.reg_EDX, 3u);
    EXPECT_EQ(requests[0].in.reg_ECX, 0xFFFFFFFFu);
    EXPECT_EQ(requests[0].in.reg_ESI, 0u);
    EXPECT_EQ(requests[1].code, VWIN32_DIOC_DOS_INT25);
    EXPECT_EQ(requests[1].in.reg_EAX, 2u);
    EXPECT_EQ(requests[1].in.reg_ECX, 0xFFFFu);
    EXPECT_TRUE(view.Boxes().size() == 1u);  // only the deep-scan question
}

TEST_F(FatDos, WritesLockAroundEachRequestAndFourRefusedLocksWriteNothing) {
    ASSERT_EQ(drive.Initialize(), 0u);
    std::vector<std::uint8_t> sector(512, 0x5A);
    const auto before = memory->Bytes();

    // Every level refused (each try and its retry): nothing written, no unlock.
    platform::StartRecordingDosRequests();
    platform::FailDosLocks(8);
    EXPECT_EQ(drive.WriteLogicalSectors(40, 1, sector.data()), 0);
    auto requests = platform::TakeDosRequests();
    ASSERT_EQ(requests.size(), 8u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].code, VWIN32_DIOC_DOS_IOCTL);
        EXPECT_EQ(requests[i].in.reg_EAX, 0x440Du);
        EXPECT_EQ(requests[i].in.reg_ECX, i % 2 ? 0x084Au : 0x484Au);
        EXPECT_EQ(requests[i].in.reg_EBX, (i / 2) * 256 + 3);
    }
    EXPECT_EQ(memory->Bytes(), before);

    // A granted lock: the 7305h write (ESI 6001h), then one unlock.
    platform::StartRecordingDosRequests();
    EXPECT_EQ(drive.WriteLogicalSectors(40, 1, sector.data()), 1);
    requests = platform::TakeDosRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].in.reg_EAX, 0x7305u);
    EXPECT_EQ(requests[1].in.reg_ESI, 0x6001u);
    EXPECT_EQ(requests[1].in.reg_EDX, 3u);
    EXPECT_EQ(requests[2].in.reg_ECX, 0x486Au);
    EXPECT_EQ(requests[2].in.reg_EBX, 3u);
    EXPECT_EQ(memory->Bytes()[40 * 512], 0x5A);

    // A failed transfer still unlocks.
    platform::StartRecordingDosRequests();
    platform::faults::FailAt("dos", platform::IoKind::Write, 41 * 512, ERROR_WRITE_FAULT);
    EXPECT_EQ(drive.WriteLogicalSectors(41, 1, sector.data()), 0);
    requests = platform::TakeDosRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].in.reg_ECX, 0x486Au);
    platform::faults::Clear();
    EXPECT_TRUE(view.Boxes().empty());
}

TEST_F(FatDos, RecoveryAndWipeRunOverTheDosDevice) {
    ASSERT_EQ(drive.Initialize(), 0u);
    testing_support::TempDir dir;
    const std::string path = dir.File("dos.txt");
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    core::FoundItem item;
    item.size = 600;
    item.extents = drive.FileExtents(10, 600);
    core::ByteRanges unreadable;
    EXPECT_TRUE(drive.Extract(item, f, {}, unreadable).ok());
    CloseHandle(f);
    const auto bytes = testing_support::ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 600u);
    EXPECT_EQ(bytes[0], 'q');
    EXPECT_EQ(bytes[599], 'r');
    // The item's clusters zeroed, as the wipe flow gives them (a walk item
    // of the fixed root, entry 0).
    item.locator = {10, 0, 0};
    EXPECT_TRUE(drive.Wipe(item, item.extents, {}).ok());
    FatImage layout(FatImage::Fat16, 512, 1, 100);
    EXPECT_EQ(memory->Bytes()[layout.ClusterOffset(11) + 10], 0);
}

}  // namespace
