// Whether the system uses a volume of the drive map, and which devices stand
// for it.
//
// A volume is in use when a file system on it is mounted, when another program
// holds it open, or (an image file) when it backs a loop device. The devices
// that stand for a volume are its block device, or the loop devices an image
// backs, with their partitions and the devices built on them (device-mapper,
// RAID), followed through /sys/class/block. A wipe is refused on a volume in
// use; a folder on any of those devices counts as lying on the volume.
// Memory volumes (tests) are never in use.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/drivemap.h"

namespace platform {

// Where the kernel shows its state; tests point these at a fake tree.
struct SystemPaths {
    std::string sys = "/sys";
    std::string proc = "/proc";
    std::string dev = "/dev";
};

struct VolumeUse {
    std::string reason;  // e.g. "/dev/loop3 (backed by this image) is mounted at /mnt/x"
    std::string remedy;  // e.g. "Unmount it before wiping."
};

// Why the system shows the volume as in use, or nothing when it does not.
std::optional<VolumeUse> FindVolumeUse(const DriveEntry& entry, const SystemPaths& paths = {});

// Whether files of the file system with device number `device` (the st_dev of
// a file on it) are stored on the volume.
bool DeviceLiesOnVolume(dev_t device, const DriveEntry& entry, const SystemPaths& paths = {});

// Whether `folder` lies on the volume behind `letter`; false when either is
// unknown.
bool FolderLiesOnVolume(const std::string& folder, char letter);

}  // namespace platform
