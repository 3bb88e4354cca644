// Whole-disk images for tests: a partition table written by sfdisk, with
// volume images copied into their partitions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct DiskPartition {
    std::string line;            // the partition's sfdisk line, e.g. "start=2048, size=8192, type=6"
    std::uint64_t start = 0;     // its first sector (512 bytes), as the line gives it; 0 for none
    std::string volume;          // image file copied to its start; empty for none
};

// Writes the partition table of the sfdisk script file `script` to `target`
// (an image file or a block device). False with `error` set on failure.
bool RunSfdisk(const std::string& target, const std::string& script, std::string* error);

// Makes `path` a sparse file of `size` bytes, writes the table `label` ("dos"
// or "gpt") with these partitions, and copies each volume in. False with
// `error` set on failure.
bool MakeDiskImage(const std::string& path, std::uint64_t size, const std::string& label,
                   const std::vector<DiskPartition>& partitions, std::string* error);

// A disk image made of fixture volumes, and where each partition lies.
struct TestDisk {
    struct Part {
        int number;
        std::uint64_t offset, length;  // bytes
        std::string fileSystem;        // as the drive list names it
        std::string volume;            // the fixture image copied in; empty for a blank partition
    };
    std::string path;  // empty when it could not be made
    std::vector<Part> parts;
};
// 48 MiB, MBR: 1 FAT16 (fixture fat16), 2 extended, logicals 5 NTFS (fixture
// ntfs) and 6 FAT12 (fixture fat12, in a larger partition).
TestDisk MakeMbrTestDisk(const std::string& dir, const std::string& name = "mbr.img");
// 32 MiB, GPT: 1 FAT16 (fixture sample), 2 blank, 3 NTFS (fixture ntfs).
TestDisk MakeGptTestDisk(const std::string& dir, const std::string& name = "gpt.img");

// Bytes [offset, offset + length) of a file; shorter at its end.
std::vector<unsigned char> ReadFileRange(const std::string& path, std::uint64_t offset, std::uint64_t length);
// Writes `bytes` at `offset` of an existing file.
bool WriteFileRange(const std::string& path, std::uint64_t offset, const std::vector<unsigned char>& bytes);

}  // namespace testing_support
