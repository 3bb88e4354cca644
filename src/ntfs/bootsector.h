// The NTFS boot sector: the fields the engine needs, checked for sense.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace ntfs {

struct BootSector {
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t bytesPerCluster = 0;
    std::uint64_t totalSectors = 0;
    std::uint64_t totalClusters = 0;
    std::int64_t mftCluster = 0;
    std::int64_t mftMirrorCluster = 0;
    std::uint32_t recordSize = 0;
};

// True when the OEM name at offset 3 starts with "NTFS".
bool HasNtfsSignature(core::Bytes sector);

// The geometry of an NTFS boot sector, or nothing when a field is out of any
// sensible range (sector size not a power of two from 256 to 4096, no sectors
// per cluster, a cluster above 2 MiB, a record size not a power of two from
// 256 to 64 KiB).
std::optional<BootSector> ParseBootSector(core::Bytes sector);

}  // namespace ntfs
