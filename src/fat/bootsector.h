// The FAT boot sector: the fields the engine reads and the decision between
// FAT12, FAT16 and FAT32, which rests on the type labels of the extended boot
// records and the 16-bit sectors-per-FAT field, as Windows tools write them.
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
    std::uint16_t sectorsPerFat16 = 0;   // 0x16
    std::uint32_t sectorsPerFat32 = 0;   // 0x24, FAT32 extended boot record
    std::uint32_t rootCluster = 0;       // 0x2C, FAT32 extended boot record
};

// Reads the fields; a sector too short for a field leaves it 0.
BootSector ParseBootSector(Bytes sector);

// The type by its label: "FAT32" at 0x52 with a 16-bit sectors-per-FAT of 0;
// otherwise "FAT16" or "FAT12" at 0x36 with that field not 0. Exactly five
// bytes, case-sensitive. Nothing for any other sector.
std::optional<FatType> DecideFatType(Bytes sector);

// Whether the geometry can be used for arithmetic and allocation: a sector
// size that is a power of two from 512 to 16384, at least one sector per
// cluster, one FAT and one sector per FAT, and for FAT12 and FAT16 a root
// directory. A volume that fails it is no FAT the engine can read.
bool GeometryUsable(const BootSector& boot, FatType type);

}  // namespace fat
