// The drive map: the volumes the program can scan, each under a drive letter.
//
// Built at start, the block devices of the machine (partitions and whole disks
// under /sys/class/block that have a medium) take letters from C on, in name
// order, and the volume image files the user names follow, in path order: the
// same set of volumes always gets the same letters. An image file that starts
// with a partition table (a copy of a whole disk) gives one drive per data
// partition, in table order, where the image's own letter would have been. A
// volume added later takes the first free letter and moves no other.
// "\\.\E:" opens the volume behind E.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/device.h"

namespace platform {

enum class VolumeKind { BlockDevice, ImageFile, Memory };

struct DriveEntry {
    char letter = 0;
    VolumeKind kind = VolumeKind::ImageFile;
    std::string source;       // device node, image path, or a name for a memory volume
    std::uint64_t size = 0;   // bytes
    int partition = 0;        // its number in the image's partition table; 0 for a whole image
    std::uint64_t offset = 0; // where a partition starts in its image, in bytes
    bool cutShort = false;    // a partition the image ends inside; `size` is what it holds
    dev_t device = 0;         // a block device's number (st_rdev); 0 otherwise
    bool system = false;      // holds the root file system
    std::shared_ptr<Device> memory;  // only for memory volumes
};

class DriveMap {
public:
    static DriveMap& Instance();

    // Rebuilds the map: the machine's block devices (unless `withBlockDevices` is
    // false) plus the given image files. Images that cannot be opened are left out
    // and reported in `errors` (one line each).
    void Rebuild(const std::vector<std::string>& images, bool withBlockDevices, std::vector<std::string>* errors);
    // Adds one image file and returns its drives: one, or one per partition of
    // its partition table (an image already mapped keeps its letters). `error`
    // is set when it cannot be opened (nothing returned) or when letters ran
    // out (the drives that got one are returned).
    std::vector<DriveEntry> AddImageDrives(const std::string& path, std::string* error);
    // The same, giving the letter of its first drive, or 0.
    char AddImage(const std::string& path, std::string* error);
    // Adds a memory-backed volume (tests); returns its letter, or 0 when no
    // letter is left. A system volume stands for the one that holds "/"; a
    // device number makes folders on that device count as lying on it.
    char AddMemoryVolume(const std::string& name, std::shared_ptr<Device> device, bool system = false,
                         dev_t deviceNumber = 0);
    void Clear();

    std::vector<DriveEntry> Entries() const;
    std::optional<DriveEntry> Find(char letter) const;

private:
    DriveMap() = default;
    void AssignLetters();
    char NextFreeLetter() const;
    void Place(DriveEntry entry);

    mutable std::mutex m_mutex;
    std::vector<DriveEntry> m_blockDevices;
    std::vector<DriveEntry> m_images;
    std::vector<DriveEntry> m_memory;
    std::vector<DriveEntry> m_entries;  // in letter order
};

// How the drive tree and the drive list name a volume: its source, and for a
// partition of an image "disk.img, partition 2" (", cut short" added when the
// image ends inside it).
std::string DriveLabel(const DriveEntry& entry);

// Opens the volume behind a drive with GENERIC_READ and/or GENERIC_WRITE
// access: a partition's device reads and writes only inside the partition. Null with
// `error` (a Win32 code) set on failure.
std::shared_ptr<Device> OpenDriveDevice(const DriveEntry& entry, DWORD access, DWORD* error);

// The file system named by a volume's boot sector ("NTFS", "exFAT", "FAT12",
// "FAT16", "FAT32"), or empty when it cannot be read or is none of those.
std::string ProbeFileSystem(char letter);

// What a volume that is neither FAT, exFAT nor NTFS holds, as libblkid names it
// ("ext4", "a swap area"), or "all zeros" ("all zeros in its first MiB" for a
// larger volume) when no file system could start there; empty for FAT, exFAT
// and NTFS volumes and for content nothing recognises.
std::string ForeignContent(char letter);

}  // namespace platform
