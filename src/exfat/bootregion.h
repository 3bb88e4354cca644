// The exFAT boot region: the boot sector's geometry, the region's checksum
// sector, and the bounds a usable geometry keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace exfat {

using Bytes = core::Bytes;

// A boot region is 12 sectors: the boot sector, 8 extended boot sectors, the
// OEM parameters, a reserved sector and the checksum sector. The backup region
// follows it.
constexpr std::uint32_t kBootRegionSectors = 12;

struct BootRegion {
    std::uint64_t volumeLength = 0;     // sectors
    std::uint32_t fatOffset = 0;        // sectors from the volume's start
    std::uint32_t fatLength = 0;        // sectors
    std::uint32_t heapOffset = 0;       // sectors from the volume's start to cluster 2
    std::uint32_t clusterCount = 0;
    std::uint32_t rootCluster = 0;
    std::uint32_t serial = 0;
    std::uint16_t volumeFlags = 0;
    std::uint8_t bytesPerSectorShift = 0;
    std::uint8_t sectorsPerClusterShift = 0;
    std::uint8_t numberOfFats = 0;

    std::uint32_t BytesPerSector() const { return 1u << bytesPerSectorShift; }
    std::uint32_t BytesPerCluster() const { return 1u << (bytesPerSectorShift + sectorsPerClusterShift); }
    // The FAT in use: the second one when the volume has two and the active-FAT flag is set.
    std::uint32_t ActiveFatOffset() const {
        return fatOffset + ((numberOfFats == 2 && (volumeFlags & 1)) ? fatLength : 0);
    }
    bool ClusterInHeap(std::uint64_t cluster) const {
        return cluster >= 2 && cluster < static_cast<std::uint64_t>(clusterCount) + 2;
    }
    // Byte offset of a cluster on the volume.
    std::uint64_t ClusterOffset(std::uint32_t cluster) const {
        return (static_cast<std::uint64_t>(heapOffset) << bytesPerSectorShift) +
               (static_cast<std::uint64_t>(cluster - 2) << (bytesPerSectorShift + sectorsPerClusterShift));
    }
};

// "EXFAT   " at offset 3 of the first sector.
bool HasExFatSignature(Bytes sector);

// The checksum of a boot region's first 11 sectors, leaving out the volume
// flags (106, 107) and the percent in use (112), which change without the
// checksum being rewritten.
std::uint32_t BootChecksum(Bytes elevenSectors);

// PastMedium: a sound region whose FATs reach past the medium's end.
enum class BootError { None, NotExFat, BadChecksum, BadGeometry, PastMedium };

// Checks a whole boot region (12 sectors of `bytesPerSector`, the size the
// caller read it with) and takes its geometry: the signature, the 0x55AA mark,
// the zeroed legacy area, the checksum sector, and geometry whose every part
// lies inside the volume the boot sector describes, with the FATs inside the
// medium (`volumeBytes`, 0 when unknown). The cluster heap may run past the
// medium's end (an image cut short): what the medium holds is read.
std::optional<BootRegion> ParseBootRegion(Bytes region, std::uint64_t volumeBytes, BootError& error);

// The sector size a boot sector states (its shift, 9 to 12), or 0.
std::uint32_t StatedSectorSize(Bytes sector);

}  // namespace exfat
