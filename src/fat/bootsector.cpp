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
    boot.totalSectors16 = U16(sector, 0x13);
    boot.sectorsPerFat16 = U16(sector, 0x16);
    boot.totalSectors32 = U32(sector, 0x20);
    boot.sectorsPerFat32 = U32(sector, 0x24);
    boot.fat32Flags = U16(sector, 0x28);
    boot.rootCluster = U32(sector, 0x2C);
    return boot;
}

namespace {

bool LabelAt(Bytes sector, std::size_t offset, const char* label) {
    return Fits(sector, offset, 5) && std::memcmp(sector.data() + offset, label, 5) == 0;
}

std::optional<FatType> TypeByLabel(Bytes sector) {
    const auto sectorsPerFat16 = ReadU16(sector, 0x16);
    if (!sectorsPerFat16) return std::nullopt;
    if (*sectorsPerFat16 == 0 && LabelAt(sector, 0x52, "FAT32")) return FatType::Fat32;
    if (*sectorsPerFat16 != 0 && LabelAt(sector, 0x36, "FAT16")) return FatType::Fat16;
    if (*sectorsPerFat16 != 0 && LabelAt(sector, 0x36, "FAT12")) return FatType::Fat12;
    return std::nullopt;
}

bool PowerOfTwo(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

std::optional<std::uint32_t> DataClusterCount(const BootSector& boot) {
    const unsigned bps = boot.bytesPerSector;
    if (bps < 512 || bps > 16384 || !PowerOfTwo(bps) || !PowerOfTwo(boot.sectorsPerCluster)) return std::nullopt;
    if (boot.reservedSectors == 0 || boot.numberOfFats == 0 || boot.SectorsPerFat() == 0) return std::nullopt;
    const std::uint64_t total = boot.TotalSectors();
    const std::uint64_t rootSectors = (static_cast<std::uint64_t>(boot.rootEntries) * 32 + bps - 1) / bps;
    const std::uint64_t overhead = boot.reservedSectors +
                                   static_cast<std::uint64_t>(boot.numberOfFats) * boot.SectorsPerFat() + rootSectors;
    if (total <= overhead) return std::nullopt;
    const std::uint64_t clusters = (total - overhead) / boot.sectorsPerCluster;
    if (clusters == 0 || clusters > 0x0FFFFFF5u) return std::nullopt;
    return static_cast<std::uint32_t>(clusters);
}

std::optional<FatType> DecideFatType(Bytes sector) {
    if (!Fits(sector, 0, 0x24)) return std::nullopt;
    const BootSector boot = ParseBootSector(sector);
    const auto clusters = DataClusterCount(boot);
    if (!clusters) return TypeByLabel(sector);
    // A FAT32 boot record (no 16-bit sectors-per-FAT, a 32-bit one and no
    // fixed root) over fewer clusters than FAT32 calls for: mkfs.fat makes
    // such volumes (large sectors on a small medium), and systems read them
    // as FAT32, as their FAT is laid out.
    if (*clusters < 65525 && boot.sectorsPerFat16 == 0 && boot.sectorsPerFat32 != 0 && boot.rootEntries == 0 &&
        boot.rootCluster >= 2)
        return FatType::Fat32;
    if (*clusters < 4085) return FatType::Fat12;
    if (*clusters < 65525) return FatType::Fat16;
    return FatType::Fat32;
}

bool GeometryUsable(const BootSector& boot, FatType type) {
    const unsigned bps = boot.bytesPerSector;
    if (bps < 512 || bps > 16384 || !PowerOfTwo(bps)) return false;
    if (boot.sectorsPerCluster == 0 || boot.numberOfFats == 0) return false;
    if (type == FatType::Fat32)
        return boot.sectorsPerFat16 == 0 && boot.sectorsPerFat32 != 0 && boot.rootCluster >= 2;
    return boot.sectorsPerFat16 != 0 && boot.rootEntries != 0;
}

}  // namespace fat
