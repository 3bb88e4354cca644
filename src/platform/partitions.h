// Partition tables inside image files, and what a stretch of an image holds,
// both read with libblkid (util-linux): MBR with its extended and logical
// partitions, GPT (header and entry CRCs checked, the backup header used when
// the primary is damaged, the protective MBR recognised), and the file system
// or other content that starts a volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Partition {
    int number = 0;             // as the table numbers it (MBR logicals from 5)
    std::uint64_t offset = 0;   // bytes from the start of the image
    std::uint64_t length = 0;   // bytes
    bool cutShort = false;      // the image ends inside it: `length` is what the image holds
};

struct PartitionTable {
    std::vector<Partition> partitions;  // data partitions only, in table order
};

// The partition table at the start of the open image `fd` (`length` bytes), or
// nothing when there is none. The extended container and empty entries are
// left out, and so is every entry that starts past the image's end; one that
// runs past it (an image cut short) ends where the image ends.
std::optional<PartitionTable> ReadPartitionTable(int fd, std::uint64_t length);

// What libblkid finds at the start of [offset, offset + length) of `fd`: its
// short type name ("vfat", "ntfs", "exfat", "ext4", "swap", ...), or empty.
std::string ProbeContentType(int fd, std::uint64_t offset, std::uint64_t length);

// A reader's name for a libblkid type: "exFAT", "ext4", "a swap area", ...
std::string ContentTypeName(const std::string& type);

}  // namespace platform
