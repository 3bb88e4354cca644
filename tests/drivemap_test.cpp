// The drive map: letters for images and memory volumes, their stability, the
// drive strings, the system folder's letter and the file-system probe.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "platform/drivemap.h"
#include "platform/win32.h"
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

}  // namespace
