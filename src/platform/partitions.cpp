#include "platform/partitions.h"

#include <blkid/blkid.h>
#include <memory>

namespace platform {
namespace {

struct ProbeFree {
    void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};
using Probe = std::unique_ptr<blkid_struct_probe, ProbeFree>;

Probe NewProbe(int fd, std::uint64_t offset, std::uint64_t length) {
    Probe probe(blkid_new_probe());
    if (!probe) return probe;
    if (blkid_probe_set_device(probe.get(), fd, static_cast<blkid_loff_t>(offset),
                               static_cast<blkid_loff_t>(length)) != 0)
        probe.reset();
    return probe;
}

// libblkid counts partition starts and sizes in 512-byte sectors for image files.
constexpr std::uint64_t kBlkidSector = 512;

std::optional<PartitionTable> ReadTable(int fd, std::uint64_t length, unsigned sectorSize) {
    Probe probe = NewProbe(fd, 0, length);
    if (!probe) return std::nullopt;
    blkid_probe_set_sectorsize(probe.get(), sectorSize);
    blkid_probe_enable_superblocks(probe.get(), 0);
    blkid_probe_enable_partitions(probe.get(), 1);
    if (blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
    blkid_partlist list = blkid_probe_get_partitions(probe.get());
    if (!list) return std::nullopt;
    blkid_parttable root = blkid_partlist_get_table(list);
    if (!root) return std::nullopt;
    PartitionTable table;
    const int count = blkid_partlist_numof_partitions(list);
    for (int i = 0; i < count; ++i) {
        blkid_partition part = blkid_partlist_get_partition(list, i);
        // Tables nested in a partition (a BSD label in an MBR slice) describe
        // parts of a drive already listed.
        if (!part || blkid_partition_is_extended(part) || blkid_partition_get_table(part) != root) continue;
        const blkid_loff_t start = blkid_partition_get_start(part), size = blkid_partition_get_size(part);
        if (start <= 0 || size <= 0) continue;
        const auto first = static_cast<std::uint64_t>(start);
        auto count512 = static_cast<std::uint64_t>(size);
        const std::uint64_t held = length / kBlkidSector;
        if (first >= held) continue;
        Partition p;
        if (count512 > held - first) {
            count512 = held - first;
            p.cutShort = true;
        }
        p.number = blkid_partition_get_partno(part);
        p.offset = first * kBlkidSector;
        p.length = count512 * kBlkidSector;
        table.partitions.push_back(p);
    }
    return table;
}

}  // namespace

std::optional<PartitionTable> ReadPartitionTable(int fd, std::uint64_t length) {
    // An image file has no sector size of its own: a copy of a disk with
    // 4096-byte sectors keeps its GPT header at byte 4096.
    for (const unsigned sectorSize : {512u, 4096u}) {
        auto table = ReadTable(fd, length, sectorSize);
        if (table && !table->partitions.empty()) return table;
    }
    return std::nullopt;
}

std::string ProbeContentType(int fd, std::uint64_t offset, std::uint64_t length) {
    Probe probe = NewProbe(fd, offset, length);
    if (!probe) return {};
    blkid_probe_enable_partitions(probe.get(), 0);
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE);
    if (blkid_do_safeprobe(probe.get()) != 0) return {};
    const char* type = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "TYPE", &type, nullptr) != 0 || !type) return {};
    return type;
}

std::string ContentTypeName(const std::string& type) {
    if (type == "exfat") return "exFAT";
    if (type == "vfat") return "FAT";
    if (type == "ntfs") return "NTFS";
    if (type == "swap") return "a swap area";
    if (type == "crypto_LUKS") return "a LUKS encrypted volume";
    if (type == "LVM2_member") return "an LVM physical volume";
    if (type == "linux_raid_member") return "a Linux RAID member";
    return type;
}

}  // namespace platform
