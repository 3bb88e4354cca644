#include "fat/volumekind.h"

#include <algorithm>

namespace fat {

namespace {

constexpr std::size_t kExtSuperblock = 1024;

std::string ExtVersion(Bytes head) {
    const auto magic = ReadU16(head, kExtSuperblock + 0x38);
    if (!magic || *magic != 0xEF53) return {};
    const std::uint32_t compat = U32(head, kExtSuperblock + 0x5C);
    const std::uint32_t incompat = U32(head, kExtSuperblock + 0x60);
    // Extents, 64-bit block numbers or flexible groups: ext4. A journal: ext3.
    if (incompat & (0x0040u | 0x0080u | 0x0200u)) return "ext4";
    if (compat & 0x0004u) return "ext3";
    return "ext2";
}

bool PartitionTable(Bytes head) {
    if (BytesEqual(head, 512, "EFI PART", 8)) return true;
    if (U16(head, 510) != 0xAA55) return false;
    // A protective or ordinary table: four 16-byte entries at 446 whose
    // status bytes are 0 or 0x80, at least one with a type.
    bool any = false;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = 446 + 16 * i;
        const std::uint8_t status = U8(head, at);
        if (status != 0 && status != 0x80) return false;
        if (U8(head, at + 4) != 0) any = true;
    }
    return any;
}

}  // namespace

std::string DescribeForeignVolume(Bytes head) {
    if (head.empty()) return {};
    if (std::all_of(head.begin(), head.end(), [](std::uint8_t b) { return b == 0; })) return "only zeros";
    if (BytesEqual(head, 3, "EXFAT   ", 8)) return "an exFAT file system";
    if (BytesEqual(head, 3, "NTFS    ", 8)) return "an NTFS file system";
    const std::string ext = ExtVersion(head);
    if (!ext.empty()) return "an " + ext + " file system";
    if (PartitionTable(head)) return "a partition table of a whole disk";
    return {};
}

}  // namespace fat
