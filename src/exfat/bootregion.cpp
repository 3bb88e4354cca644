#include "exfat/bootregion.h"

#include <algorithm>

namespace exfat {

bool HasExFatSignature(Bytes sector) { return core::BytesEqual(sector, 3, "EXFAT   ", 8); }

std::uint32_t BootChecksum(Bytes elevenSectors) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < elevenSectors.size(); ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + elevenSectors[i];
    }
    return sum;
}

std::uint32_t StatedSectorSize(Bytes sector) {
    const auto shift = core::U8(sector, 108);
    if (!shift || *shift < 9 || *shift > 12) return 0;
    return 1u << *shift;
}

std::optional<BootRegion> ParseBootRegion(Bytes region, std::uint64_t volumeBytes, BootError& error) {
    error = BootError::NotExFat;
    if (region.size() < 512 || !HasExFatSignature(region)) return std::nullopt;
    const std::uint32_t bps = StatedSectorSize(region);
    if (bps == 0 || region.size() < static_cast<std::size_t>(bps) * kBootRegionSectors) {
        error = BootError::BadGeometry;
        return std::nullopt;
    }
    if (core::U16(region, 510).value_or(0) != 0xAA55) return std::nullopt;
    // The legacy BIOS parameter block must be all zeros: no FAT volume is
    // taken for exFAT.
    if (std::any_of(region.begin() + 11, region.begin() + 64, [](std::uint8_t b) { return b != 0; })) {
        error = BootError::BadGeometry;
        return std::nullopt;
    }
    const std::uint32_t sum = BootChecksum(region.subspan(0, static_cast<std::size_t>(bps) * 11));
    const Bytes checksumSector = region.subspan(static_cast<std::size_t>(bps) * 11, bps);
    for (std::size_t i = 0; i + 4 <= checksumSector.size(); i += 4) {
        if (core::U32(checksumSector, i).value_or(0) != sum) {
            error = BootError::BadChecksum;
            return std::nullopt;
        }
    }

    BootRegion b;
    b.volumeLength = core::U64(region, 72).value_or(0);
    b.fatOffset = core::U32(region, 80).value_or(0);
    b.fatLength = core::U32(region, 84).value_or(0);
    b.heapOffset = core::U32(region, 88).value_or(0);
    b.clusterCount = core::U32(region, 92).value_or(0);
    b.rootCluster = core::U32(region, 96).value_or(0);
    b.serial = core::U32(region, 100).value_or(0);
    b.volumeFlags = core::U16(region, 106).value_or(0);
    b.bytesPerSectorShift = core::U8(region, 108).value_or(0);
    b.sectorsPerClusterShift = core::U8(region, 109).value_or(0);
    b.numberOfFats = core::U8(region, 110).value_or(0);

    error = BootError::BadGeometry;
    const std::uint64_t spcShift = b.sectorsPerClusterShift;
    if (b.bytesPerSectorShift + spcShift > 25) return std::nullopt;  // clusters of at most 32 MiB
    if (b.numberOfFats != 1 && b.numberOfFats != 2) return std::nullopt;
    // The regions in order, each after the one before and inside the volume.
    if (b.volumeLength < (1u << 20) >> b.bytesPerSectorShift) return std::nullopt;
    if (b.fatOffset < 24 || b.fatLength == 0) return std::nullopt;
    const std::uint64_t fatsEnd = static_cast<std::uint64_t>(b.fatOffset) + std::uint64_t{b.numberOfFats} * b.fatLength;
    if (b.heapOffset < fatsEnd) return std::nullopt;
    if (b.clusterCount == 0 || b.clusterCount > 0xFFFFFFF5u) return std::nullopt;
    // The FAT has an entry for every cluster, and the first two.
    if ((static_cast<std::uint64_t>(b.clusterCount) + 2) * 4 > (static_cast<std::uint64_t>(b.fatLength) << b.bytesPerSectorShift))
        return std::nullopt;
    const std::uint64_t heapEnd = b.heapOffset + (static_cast<std::uint64_t>(b.clusterCount) << spcShift);
    if (heapEnd > b.volumeLength) return std::nullopt;
    if (!b.ClusterInHeap(b.rootCluster)) return std::nullopt;
    if (volumeBytes != 0 && (fatsEnd << b.bytesPerSectorShift) > volumeBytes) {
        error = BootError::PastMedium;
        return std::nullopt;
    }
    error = BootError::None;
    return b;
}

}  // namespace exfat
