#include "ntfs/bootsector.h"

#include <algorithm>

namespace ntfs {
namespace {

bool PowerOfTwoIn(std::uint64_t value, std::uint64_t low, std::uint64_t high) {
    return value >= low && value <= high && (value & (value - 1)) == 0;
}

}  // namespace

bool HasNtfsSignature(core::Bytes sector) { return core::BytesEqual(sector, 3, "NTFS", 4); }

std::optional<BootSector> ParseBootSector(core::Bytes sector) {
    const auto bytesPerSector = core::U16(sector, 0x0B);
    const auto sectorsPerClusterByte = core::U8(sector, 0x0D);
    const auto totalSectors = core::I64(sector, 0x28);
    const auto mft = core::I64(sector, 0x30);
    const auto mirror = core::I64(sector, 0x38);
    const auto recordByte = core::U8(sector, 0x40);
    if (!bytesPerSector || !sectorsPerClusterByte || !totalSectors || !mft || !mirror || !recordByte)
        return std::nullopt;

    BootSector b;
    b.bytesPerSector = *bytesPerSector;
    if (!PowerOfTwoIn(b.bytesPerSector, 256, 4096)) return std::nullopt;
    // Values above 0x80 give the cluster size as a negative power of two (large
    // clusters of newer formatters).
    b.sectorsPerCluster = *sectorsPerClusterByte <= 0x80 ? *sectorsPerClusterByte
                                                         : 1u << std::min(31, 256 - *sectorsPerClusterByte);
    if (b.sectorsPerCluster == 0) return std::nullopt;
    const std::uint64_t cluster = std::uint64_t{b.bytesPerSector} * b.sectorsPerCluster;
    if (cluster > (2u << 20)) return std::nullopt;
    b.bytesPerCluster = static_cast<std::uint32_t>(cluster);
    if (*totalSectors <= 0) return std::nullopt;
    b.totalSectors = static_cast<std::uint64_t>(*totalSectors);
    b.totalClusters = b.totalSectors / b.sectorsPerCluster;
    b.mftCluster = *mft;
    b.mftMirrorCluster = *mirror;

    const auto signedRecord = static_cast<std::int8_t>(*recordByte);
    std::uint64_t record = 0;
    if (signedRecord < 0) {
        record = -signedRecord < 32 ? std::uint64_t{1} << -signedRecord : 0;
    } else {
        record = std::uint64_t(signedRecord) * cluster;
    }
    if (!PowerOfTwoIn(record, 256, 65536)) return std::nullopt;
    b.recordSize = static_cast<std::uint32_t>(record);
    return b;
}

}  // namespace ntfs
