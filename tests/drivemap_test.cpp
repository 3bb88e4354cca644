// The drive map: letters for images and memory volumes, their stability, the
// drive strings, the system folder's letter and the file-system probe; the
// partitions of whole-disk images as drives of their own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drivemap.h"
#include "platform/volumeuse.h"
#include "platform/win32.h"
#include "support/diskimage.h"
#include "support/fixtures.h"
#include "support/imagebuilder.h"

using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

class DriveMapTest : public ::testing::Test {
protected:
    void TearDown() override { platform::DriveMap::Instance().Clear(); }
    platform::DriveMap& map = platform::DriveMap::Instance();
};

std::vector<std::string> DriveStrings() {
    char buffer[26 * 4 + 1];
    const DWORD n = GetLogicalDriveStringsA(sizeof buffer, buffer);
    std::vector<std::string> drives;
    for (DWORD i = 0; i < n; i += static_cast<DWORD>(std::strlen(buffer + i)) + 1) drives.emplace_back(buffer + i);
    return drives;
}

TEST_F(DriveMapTest, ImagesGetTheSameLettersWhateverTheOrderNamed) {
    TempDir dir;
    const std::string a = dir.File("a.img"), b = dir.File("b.img");
    ASSERT_TRUE(WriteFileBytes(a, std::vector<unsigned char>(1024)));
    ASSERT_TRUE(WriteFileBytes(b, std::vector<unsigned char>(2048)));

    map.Rebuild({b, a}, false, nullptr);
    const auto first = map.Entries();
    map.Rebuild({a, b, a}, false, nullptr);
    const auto second = map.Entries();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(first[i].letter, second[i].letter);
        EXPECT_EQ(first[i].source, second[i].source);
    }
    EXPECT_EQ(first[0].letter, 'C');
    EXPECT_EQ(first[1].size, 2048u);
    EXPECT_EQ(DriveStrings(), (std::vector<std::string>{"C:\\", "D:\\"}));

    // Adding an image already mapped keeps its letter; a volume added later
    // takes a free letter and moves none of the others, so an open handle
    // never comes to name another volume.
    EXPECT_EQ(map.AddImage(b, nullptr), 'D');
    map.Rebuild({b}, false, nullptr);
    const char memory = map.AddMemoryVolume("m", std::make_shared<platform::MemoryDevice>(std::vector<std::uint8_t>(512)));
    EXPECT_EQ(memory, 'D');
    EXPECT_EQ(map.AddImage(a, nullptr), 'E');
    EXPECT_EQ(map.Find('C')->source, first[1].source);
    EXPECT_EQ(map.Find('D')->source, "m");
    // A missing image is reported, not mapped.
    std::vector<std::string> errors;
    map.Rebuild({dir.File("missing.img")}, false, &errors);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_TRUE(map.Entries().empty());
    char tiny[2] = {'x', 'x'};
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof tiny, tiny), 0u);  // just the final NUL
    EXPECT_EQ(tiny[0], '\0');
}

TEST_F(DriveMapTest, MachineBlockDevicesComeFirstAndOnlyWithAMedium) {
    map.Rebuild({}, true, nullptr);
    char expected = 'C';
    for (const auto& e : map.Entries()) {
        EXPECT_EQ(e.kind, platform::VolumeKind::BlockDevice);
        EXPECT_GT(e.size, 0u) << e.source;
        EXPECT_EQ(e.letter, expected++) << e.source;
        EXPECT_EQ(e.source.rfind("/dev/", 0), 0u) << e.source;
    }
}

TEST_F(DriveMapTest, SystemFolderStartsWithTheSystemDriveLetter) {
    char folder[261];
    map.Clear();
    ASSERT_GT(GetSystemDirectoryA(folder, sizeof folder), 0u);
    EXPECT_EQ(folder[0], '\\');  // no mapped drive holds the system

    auto volume = std::make_shared<platform::MemoryDevice>(std::vector<std::uint8_t>(512));
    map.AddMemoryVolume("plain", volume);
    const char system = map.AddMemoryVolume("system", volume, true);
    ASSERT_GT(GetSystemDirectoryA(folder, sizeof folder), 0u);
    EXPECT_EQ(folder[0], system);
    EXPECT_EQ(std::string(folder + 1, 2), ":\\");
}

TEST_F(DriveMapTest, ProbeNamesTheFileSystemFromTheBootSector) {
    struct Case {
        std::vector<std::uint8_t> boot;
        const char* expected;
    };
    std::vector<Case> cases = {
        {testing_support::MakeNtfsBootSector(512, 8, 65536), "NTFS"},
        {testing_support::MakeFatBootSector("FAT12   "), "FAT12"},
        {testing_support::MakeFatBootSector("FAT16   "), "FAT16"},
        {testing_support::MakeFatBootSector("FAT32   "), "FAT32"},
        {std::vector<std::uint8_t>(512, 0), ""},
        {std::vector<std::uint8_t>(100, 0), ""},  // shorter than a sector
    };
    for (const auto& c : cases) {
        const char letter = map.AddMemoryVolume("probe", std::make_shared<platform::MemoryDevice>(c.boot));
        EXPECT_EQ(platform::ProbeFileSystem(letter), c.expected);
        EXPECT_EQ(platform::ProbeFileSystem(static_cast<char>(std::tolower(letter))), c.expected);
    }
    EXPECT_EQ(platform::ProbeFileSystem('Z'), "");
}

TEST_F(DriveMapTest, PartitionsOfADiskImageAreDrivesWhereTheImageWouldHaveBeen) {
    TempDir dir;
    const auto mbr = testing_support::MakeMbrTestDisk(dir.path());
    ASSERT_FALSE(mbr.path.empty());
    const std::string a = dir.File("a.img"), z = dir.File("z.img");
    ASSERT_TRUE(WriteFileBytes(a, std::vector<unsigned char>(4096)));
    ASSERT_TRUE(WriteFileBytes(z, std::vector<unsigned char>(4096)));

    map.Rebuild({z, mbr.path, a}, false, nullptr);
    const auto entries = map.Entries();
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries.front().source, a);
    EXPECT_EQ(entries.back().source, z);
    for (std::size_t i = 0; i < mbr.parts.size(); ++i) {
        const auto& e = entries[i + 1];
        const auto& part = mbr.parts[i];
        EXPECT_EQ(e.letter, 'D' + static_cast<int>(i));
        EXPECT_EQ(e.source, mbr.path);
        EXPECT_EQ(e.partition, part.number);
        EXPECT_EQ(e.offset, part.offset);
        EXPECT_EQ(e.size, part.length);
        EXPECT_EQ(platform::ProbeFileSystem(e.letter), part.fileSystem) << part.number;
        EXPECT_EQ(platform::DriveLabel(e), mbr.path + ", partition " + std::to_string(part.number));
    }
    EXPECT_EQ(platform::DriveLabel(entries.front()), a);

    // Added later, the partitions take free letters, and keep them when named again.
    map.Rebuild({a}, false, nullptr);
    const auto added = map.AddImageDrives(mbr.path, nullptr);
    ASSERT_EQ(added.size(), 3u);
    EXPECT_EQ(added[0].letter, 'D');
    EXPECT_EQ(added[2].letter, 'F');
    EXPECT_EQ(added[2].partition, 6);
    EXPECT_EQ(map.AddImage(mbr.path, nullptr), 'D');
    EXPECT_EQ(map.Entries().size(), 4u);

    // Volume images, whatever their last bytes hold, are no partition tables.
    for (const char* name : {"fat12", "fat16", "fat32", "fat16-4k", "ntfs", "sample"}) {
        const std::string image = testing_support::UnpackFixture(name, dir.path());
        ASSERT_FALSE(image.empty()) << name;
        const auto drives = map.AddImageDrives(image, nullptr);
        ASSERT_EQ(drives.size(), 1u) << name;
        EXPECT_EQ(drives[0].partition, 0) << name;
        EXPECT_FALSE(platform::ProbeFileSystem(drives[0].letter).empty()) << name;
    }
}

TEST_F(DriveMapTest, GptIsReadFromItsBackupHeaderWhenThePrimaryIsDamaged) {
    TempDir dir;
    const auto gpt = testing_support::MakeGptTestDisk(dir.path());
    ASSERT_FALSE(gpt.path.empty());
    const auto pristine = testing_support::ReadFileBytes(gpt.path);
    struct Damage {
        const char* label;
        std::uint64_t offset;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Damage> cases = {
        {"intact", 0, {}},
        {"primary header zeroed", 512, std::vector<unsigned char>(512)},
        {"primary header CRC wrong", 512 + 56, {0xFF}},       // a byte of the disk GUID
        {"primary entries CRC wrong", 1024 + 56 + 2, {0x41}},  // a byte of entry 1's name
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteFileBytes(gpt.path, pristine));
        if (!c.bytes.empty()) {
            ASSERT_TRUE(testing_support::WriteFileRange(gpt.path, c.offset, c.bytes));
        }
        map.Rebuild({gpt.path}, false, nullptr);
        const auto entries = map.Entries();
        ASSERT_EQ(entries.size(), gpt.parts.size()) << c.label;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].partition, gpt.parts[i].number) << c.label;
            EXPECT_EQ(entries[i].offset, gpt.parts[i].offset) << c.label;
            EXPECT_EQ(entries[i].size, gpt.parts[i].length) << c.label;
        }
        EXPECT_EQ(platform::ProbeFileSystem('C'), "FAT16") << c.label;
        EXPECT_EQ(platform::ForeignContent('D'), "all zeros in its first MiB") << c.label;
        EXPECT_EQ(platform::ProbeFileSystem('E'), "NTFS") << c.label;
    }
    // With both headers gone there is no table: one drive, the whole image.
    ASSERT_TRUE(WriteFileBytes(gpt.path, pristine));
    ASSERT_TRUE(testing_support::WriteFileRange(gpt.path, 512, std::vector<unsigned char>(512)));
    ASSERT_TRUE(testing_support::WriteFileRange(gpt.path, pristine.size() - 512, std::vector<unsigned char>(512)));
    map.Rebuild({gpt.path}, false, nullptr);
    ASSERT_EQ(map.Entries().size(), 1u);
    EXPECT_EQ(map.Entries()[0].partition, 0);
}

TEST_F(DriveMapTest, APartitionsHandleReadsAndWritesOnlyInsideIt) {
    // The device: reads end at the partition's end, a write that would cross it
    // is refused whole.
    auto whole = std::make_shared<platform::MemoryDevice>(std::vector<std::uint8_t>(4096, 0xEE));
    platform::PartitionDevice part(whole, 1024, 2048);
    EXPECT_EQ(part.Length(), 2048u);
    std::vector<std::uint8_t> buffer(1024, 0x11);
    std::size_t done = 99;
    EXPECT_EQ(part.ReadAt(1536, buffer.data(), buffer.size(), done), ERROR_SUCCESS);
    EXPECT_EQ(done, 512u);
    EXPECT_EQ(part.ReadAt(2048, buffer.data(), buffer.size(), done), ERROR_SUCCESS);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(part.WriteAt(1536, buffer.data(), buffer.size(), done), ERROR_DISK_FULL);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(part.WriteAt(~0ull - 10, buffer.data(), buffer.size(), done), ERROR_DISK_FULL);
    std::fill(buffer.begin(), buffer.end(), 0x11);
    EXPECT_EQ(part.WriteAt(1024, buffer.data(), buffer.size(), done), ERROR_SUCCESS);
    auto expected = std::vector<std::uint8_t>(4096, 0xEE);
    std::fill(expected.begin() + 2048, expected.begin() + 3072, 0x11);
    EXPECT_EQ(whole->Bytes(), expected);

    // The volume handle on a partition of an image.
    TempDir dir;
    const auto mbr = testing_support::MakeMbrTestDisk(dir.path());
    ASSERT_FALSE(mbr.path.empty());
    const auto before = testing_support::ReadFileBytes(mbr.path);
    map.Rebuild({mbr.path}, false, nullptr);
    const auto& six = mbr.parts[2];
    HANDLE h = CreateFileA("\\\\.\\E:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    LONG high = 0;
    EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_END), six.length);
    char sector[1024];
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(h, sector, 512, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SECTOR_NOT_FOUND));
    ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
    ASSERT_TRUE(ReadFile(h, sector, 512, &got, nullptr));
    EXPECT_EQ(std::vector<unsigned char>(sector, sector + 512),
              testing_support::ReadFileRange(mbr.path, six.offset, 512));
    std::memset(sector, 0x5A, sizeof sector);
    high = 0;
    SetFilePointer(h, static_cast<LONG>(six.length - 512), &high, FILE_BEGIN);
    EXPECT_FALSE(WriteFile(h, sector, sizeof sector, &got, nullptr));
    EXPECT_EQ(got, 512u);
    CloseHandle(h);
    auto after = testing_support::ReadFileBytes(mbr.path);
    ASSERT_EQ(after.size(), before.size());
    const auto end = static_cast<long>(six.offset + six.length);
    EXPECT_EQ(std::vector<unsigned char>(after.begin() + end - 512, after.begin() + end),
              std::vector<unsigned char>(512, 0x5A));
    std::copy(before.begin() + end - 512, before.begin() + end, after.begin() + end - 512);
    EXPECT_TRUE(after == before);  // nothing else changed
}

// Root only: a loop device over one partition of a mapped disk image, with a
// file system mounted from it. Every partition of the image counts as that
// image: a folder there lies on each of them, and each is in use for a wipe;
// another image's drive is untouched.
TEST_F(DriveMapTest, ALoopDeviceOverAPartitionMakesEveryPartitionOfTheImageInUse) {
    if (::getuid() != 0) GTEST_SKIP() << "losetup and mount need root";
    TempDir dir;
    const std::string ext4 = dir.File("ext4.vol");
    ASSERT_EQ(testing_support::RunProgram({"truncate", "-s", "4M", ext4}, nullptr, nullptr), 0);
    ASSERT_EQ(testing_support::RunProgram({"sh", "-c", "PATH=$PATH:/usr/sbin:/sbin mkfs.ext4 -q -F \"$0\"", ext4},
                                          nullptr, nullptr),
              0);
    const std::string disk = dir.File("disk.img"), other = dir.File("other.img");
    std::string error;
    ASSERT_TRUE(testing_support::MakeDiskImage(disk, 16 << 20, "dos",
                                               {{"start=2048, size=8192, type=83", 2048, ext4},
                                                {"start=10240, size=8192, type=83", 10240, ext4}},
                                               &error))
        << error;
    ASSERT_TRUE(WriteFileBytes(other, testing_support::ReadFileBytes(ext4)));
    map.Rebuild({disk, other}, false, nullptr);
    ASSERT_EQ(map.Entries().size(), 3u);
    EXPECT_FALSE(platform::FindVolumeUse(*map.Find('C')));

    std::string loop;
    ASSERT_EQ(testing_support::RunProgram({"losetup", "-f", "--show", "-o", std::to_string(10240 * 512),
                                           "--sizelimit", std::to_string(8192 * 512), disk},
                                          &loop, &error),
              0)
        << error;
    loop = loop.substr(0, loop.find('\n'));
    const std::string mount = dir.File("mnt");
    ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
    const bool mounted = testing_support::RunProgram({"mount", loop, mount}, nullptr, &error) == 0;
    if (mounted) {
        for (const char letter : {'C', 'D'}) {
            EXPECT_TRUE(platform::FolderLiesOnVolume(mount, letter)) << letter;
            const auto use = platform::FindVolumeUse(*map.Find(letter));
            ASSERT_TRUE(use) << letter;
            EXPECT_NE(use->reason.find(loop), std::string::npos) << use->reason;
        }
        EXPECT_FALSE(platform::FolderLiesOnVolume(mount, 'E'));
        EXPECT_FALSE(platform::FindVolumeUse(*map.Find('E')));
        EXPECT_FALSE(platform::FolderLiesOnVolume(dir.path(), 'D'));
        testing_support::RunProgram({"umount", mount}, nullptr, nullptr);
    }
    testing_support::RunProgram({"losetup", "-d", loop}, nullptr, nullptr);
    ASSERT_TRUE(mounted) << error;
}

}  // namespace
