// The FAT boot sector: the fields the engine reads and the decision between
// FAT12, FAT16 and FAT32. The type follows from the count of data clusters,
// as the FAT format defines it; the type label only decides when the sector
// gives no count.
#pragma once

#include <cstdint>
#include <optional>

#include "fat/lebytes.h"

namespace fat {

enum class FatType { Fat12, Fat16, Fat32 };

struct BootSector {
    std::uint16_t bytesPerSector = 0;    // 0x0B
    std::uint8_t sectorsPerCluster = 0;  // 0x0D
    std::uint16_t reservedSectors = 0;   // 0x0E
    std::uint8_t numberOfFats = 0;       // 0x10
    std::uint16_t rootEntries = 0;       // 0x11
    std::uint16_t totalSectors16 = 0;    // 0x13
    std::uint16_t sectorsPerFat16 = 0;   // 0x16
    std::uint32_t totalSectors32 = 0;    // 0x20
    std::uint32_t sectorsPerFat32 = 0;   // 0x24, FAT32 extended boot record
    std::uint16_t fat32Flags = 0;        // 0x28, FAT32 extended boot record
    std::uint32_t rootCluster = 0;       // 0x2C, FAT32 extended boot record

    std::uint32_t SectorsPerFat() const { return sectorsPerFat16 != 0 ? sectorsPerFat16 : sectorsPerFat32; }
    std::uint32_t TotalSectors() const { return totalSectors16 != 0 ? totalSectors16 : totalSectors32; }
    // Whether every FAT copy holds the same table: always on FAT12 and
    // FAT16; on FAT32 unless bit 7 of the flags says only one copy is in use.
    bool Mirrored(FatType type) const { return type != FatType::Fat32 || (fat32Flags & 0x80) == 0; }
    // The copy the volume keeps up to date: the one bits 0 to 3 of FAT32's
    // flags name when it is not mirrored (when there is such a copy), else
    // the first.
    unsigned ActiveFat(FatType type) const {
        const unsigned named = fat32Flags & 0x0F;
        return !Mirrored(type) && named < numberOfFats ? named : 0;
    }
};

// Reads the fields; a sector too short for a field leaves it 0.
BootSector ParseBootSector(Bytes sector);

// The number of data clusters the geometry describes, or nothing when the
// fields give none (no total, or the FATs and root directory fill the volume).
std::optional<std::uint32_t> DataClusterCount(const BootSector& boot);

// The type: fewer than 4085 data clusters FAT12, fewer than 65525 FAT16,
// otherwise FAT32; a FAT32 boot record (16-bit sectors-per-FAT 0, a 32-bit
// one, no fixed root, a root cluster) is FAT32 whatever its count. A sector without a usable count falls back on its label
// ("FAT32" at 0x52 with a 16-bit sectors-per-FAT of 0, else "FAT16" or
// "FAT12" at 0x36). Nothing for any other sector.
std::optional<FatType> DecideFatType(Bytes sector);

// Whether the geometry can be used for arithmetic and allocation: a sector
// size that is a power of two from 512 to 16384, at least one sector per
// cluster, one FAT and one sector per FAT, and for FAT12 and FAT16 a root
// directory, for FAT32 a root cluster and a 16-bit sectors-per-FAT of 0. A
// volume that fails it is no FAT the engine can read.
bool GeometryUsable(const BootSector& boot, FatType type);

}  // namespace fat
