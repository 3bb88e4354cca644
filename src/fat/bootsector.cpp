#include "fat/bootsector.h"

#include <cstring>

namespace fat {

BootSector ParseBootSector(Bytes sector) {
    BootSector boot;
    boot.bytesPerSector = U16(sector, 0x0B);
    boot.sectorsPerCluster = U8(sector, 0x0D);
    boot.reservedSectors = U16(sector, 0x0E);
    boot.numberOfFats = U8(sector, 0x10);
    boot.rootEntries = U16(sector, 0x11);
    boot.sectorsPerFat16 = U16(sector, 0x16);
    boot.sectorsPerFat32 = U32(sector, 0x24);
    boot.rootCluster = U32(sector, 0x2C);
    return boot;
}

namespace {

bool LabelAt(Bytes sector, std::size_t offset, const char* label) {
    return Fits(sector, offset, 5) && std::memcmp(sector.data() + offset, label, 5) == 0;
}

}  // namespace

std::optional<FatType> DecideFatType(Bytes sector) {
    const auto sectorsPerFat16 = ReadU16(sector, 0x16);
    if (!sectorsPerFat16) return std::nullopt;
    if (*sectorsPerFat16 == 0 && LabelAt(sector, 0x52, "FAT32")) return FatType::Fat32;
    if (*sectorsPerFat16 != 0 && LabelAt(sector, 0x36, "FAT16")) return FatType::Fat16;
    if (*sectorsPerFat16 != 0 && LabelAt(sector, 0x36, "FAT12")) return FatType::Fat12;
    return std::nullopt;
}

bool GeometryUsable(const BootSector& boot, FatType type) {
    const unsigned bps = boot.bytesPerSector;
    if (bps < 512 || bps > 16384 || (bps & (bps - 1)) != 0) return false;
    if (boot.sectorsPerCluster == 0 || boot.numberOfFats == 0) return false;
    if (type == FatType::Fat32) return boot.sectorsPerFat32 != 0 && boot.rootCluster >= 2;
    return boot.sectorsPerFat16 != 0 && boot.rootEntries != 0;
}

}  // namespace fat
