// The name the drive tree gives a volume after its file system and size.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/fixtures.h"
#include "ui/drivename.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(DriveName, ImagesByFileNameDevicesByLabelOrModel) {
    testing_support::TempDir dir;
    const fs::path sys = fs::path(dir.path()) / "sys", dev = fs::path(dir.path()) / "dev";
    // sysfs: the partition's folder lies inside its disk's, which has the model.
    const fs::path disk = sys / "devices" / "pci0" / "block" / "sdz";
    Write(disk / "device" / "model", "Fancy Disk      \n");
    fs::create_directories(disk / "sdz1");
    fs::create_directories(disk / "sdz2");
    fs::create_directories(sys / "class" / "block");
    for (const char* name : {"sdz", "sdz1", "sdz2"})
        fs::create_directory_symlink(name == std::string("sdz") ? disk : disk / name, sys / "class" / "block" / name);
    for (const char* name : {"sdz", "sdz1", "sdz2"}) Write(dev / name, "");
    // udev's label link, with its escaped blank.
    fs::create_directories(dev / "disk" / "by-label");
    fs::create_symlink("../../sdz1", dev / "disk" / "by-label" / "MY\\x20USB");

    auto name = [&](platform::VolumeKind kind, const std::string& source) {
        platform::DriveEntry entry;
        entry.kind = kind;
        entry.source = source;
        return ui::DriveName(entry, sys.string(), dev.string());
    };
    EXPECT_EQ(name(platform::VolumeKind::BlockDevice, (dev / "sdz1").string()), "sdz1 MY USB");
    EXPECT_EQ(name(platform::VolumeKind::BlockDevice, (dev / "sdz2").string()), "sdz2 Fancy Disk");
    EXPECT_EQ(name(platform::VolumeKind::BlockDevice, (dev / "sdz").string()), "sdz Fancy Disk");
    EXPECT_EQ(name(platform::VolumeKind::BlockDevice, (dev / "sdy").string()), "sdy");
    EXPECT_EQ(name(platform::VolumeKind::ImageFile, "/home/me/images/usb stick.img"), "usb stick.img");
    EXPECT_EQ(name(platform::VolumeKind::Memory, "scratch"), "scratch");
    platform::DriveEntry partition;
    partition.source = "/images/disk.img";
    partition.partition = 2;
    partition.cutShort = true;
    EXPECT_EQ(ui::DriveName(partition), "disk.img, partition 2, cut short");
}

}  // namespace
