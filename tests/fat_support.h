// Shared pieces of the FAT engine's tests: a synthetic FAT volume built byte by
// byte (for damaged and odd volumes real tools cannot make), directory entries,
// and an engine bound to a memory volume of the drive map.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <unordered_set>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogsink.h"
#include "core/founditemlist.h"
#include "core/founditems.h"
#include "core/globals.h"
#include "fat/direntry.h"
#include "fat/fatdrive.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "support/imagebuilder.h"
#include "support/testview.h"

namespace fat_testing {

// A short directory entry: 8.3 name as 11 raw bytes (blanks included).
inline std::vector<std::uint8_t> ShortEntry(const std::string& name11, std::uint8_t attributes, std::uint32_t cluster,
                                            std::uint32_t size, std::uint16_t date = 0x2B21 /* 2001-09-01 */,
                                            std::uint16_t time = 0x6C20 /* 13:33:00 */) {
    std::vector<std::uint8_t> e(32, 0);
    for (std::size_t i = 0; i < 11; ++i) e[i] = i < name11.size() ? static_cast<std::uint8_t>(name11[i]) : ' ';
    e[11] = attributes;
    e[20] = static_cast<std::uint8_t>(cluster >> 16);
    e[21] = static_cast<std::uint8_t>(cluster >> 24);
    e[22] = static_cast<std::uint8_t>(time);
    e[23] = static_cast<std::uint8_t>(time >> 8);
    e[24] = static_cast<std::uint8_t>(date);
    e[25] = static_cast<std::uint8_t>(date >> 8);
    e[26] = static_cast<std::uint8_t>(cluster);
    e[27] = static_cast<std::uint8_t>(cluster >> 8);
    for (int i = 0; i < 4; ++i) e[28 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
    return e;
}

// The checksum long-name entries carry for an 11-byte short name.
inline std::uint8_t Checksum(const std::string& name11) {
    std::uint8_t raw[11];
    for (std::size_t i = 0; i < 11; ++i) raw[i] = i < name11.size() ? static_cast<std::uint8_t>(name11[i]) : ' ';
    return fat::ShortNameChecksum(raw);
}

// The long-name entries of `name`, in disk order (last piece first), each with
// `firstByte` (0xE5 for a deleted entry, else the sequence number) and the
// checksum of the short name they belong to.
inline std::vector<std::vector<std::uint8_t>> LongEntries(const std::u16string& name, bool deleted,
                                                          std::uint8_t checksum = 0) {
    std::u16string padded = name;
    const std::size_t pieces = (name.size() + 12) / 13;
    if (padded.size() < pieces * 13) padded.push_back(0);
    while (padded.size() < pieces * 13) padded.push_back(0xFFFF);
    std::vector<std::vector<std::uint8_t>> entries;
    for (std::size_t p = pieces; p-- > 0;) {
        std::vector<std::uint8_t> e(32, 0);
        e[0] = deleted ? 0xE5 : static_cast<std::uint8_t>((p + 1) | (p + 1 == pieces ? 0x40 : 0));
        e[11] = 0x0F;
        e[13] = checksum;
        static constexpr std::size_t kSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        for (std::size_t k = 0; k < 13; ++k) {
            const char16_t c = padded[p * 13 + k];
            e[kSlots[k]] = static_cast<std::uint8_t>(c);
            e[kSlots[k] + 1] = static_cast<std::uint8_t>(c >> 8);
        }
        entries.push_back(e);
    }
    return entries;
}

// A named item as a scanner meets it: its long-name entries, then the short
// entry. `short11` is the name before deletion; a deleted item gets 0xE5 in
// place of its first byte and in every long-name entry.
inline std::vector<std::vector<std::uint8_t>> NamedEntries(const std::u16string& longName, const std::string& short11,
                                                           bool deleted, std::uint8_t attributes,
                                                           std::uint32_t cluster, std::uint32_t size) {
    auto entries = LongEntries(longName, deleted, Checksum(short11));
    auto e = ShortEntry(short11, attributes, cluster, size);
    if (deleted) e[0] = 0xE5;
    entries.push_back(e);
    return entries;
}

// A small FAT volume: boot sector, FATs, a fixed root directory (FAT12 and
// FAT16) and a data area, all zero until set.
class FatImage {
public:
    enum Kind { Fat12, Fat16, Fat32 };

    FatImage(Kind kind, std::uint16_t bytesPerSector, std::uint8_t sectorsPerCluster, std::uint32_t clusters)
        : m_kind(kind), m_bps(bytesPerSector), m_spc(sectorsPerCluster) {
        const std::uint64_t fatBytes = kind == Fat12 ? (clusters + 2) * 3 / 2 + 2
                                       : kind == Fat16 ? (clusters + 2) * 2
                                                       : (clusters + 2) * 4;
        m_spf = static_cast<std::uint32_t>((fatBytes + m_bps - 1) / m_bps);
        m_reserved = kind == Fat32 ? 8 : 1;
        m_rootEntries = kind == Fat32 ? 0 : 64;
        const std::uint32_t rootSectors = (m_rootEntries * 32 + m_bps - 1) / m_bps;
        m_firstData = m_reserved + 2 * m_spf + rootSectors;
        const std::size_t total = (static_cast<std::size_t>(m_firstData) + clusters * m_spc) * m_bps;
        m_image = std::make_unique<testing_support::ImageBuilder>(total);
        auto& b = *m_image;
        b.Bytes(0, {0xEB, 0x3C, 0x90}).Ascii(3, "MSWIN4.1");
        b.U16(0x0B, m_bps).U8(0x0D, m_spc).U16(0x0E, static_cast<std::uint16_t>(m_reserved)).U8(0x10, 2);
        b.U16(0x11, static_cast<std::uint16_t>(m_rootEntries)).U8(0x15, 0xF8);
        // The type follows from the count of clusters, so a FAT16 or FAT32
        // image claims the smallest count of its type; the image itself holds
        // only the clusters asked for.
        const std::uint32_t claimed = kind == Fat16   ? std::max<std::uint32_t>(clusters, 4085)
                                      : kind == Fat32 ? std::max<std::uint32_t>(clusters, 65525)
                                                      : clusters;
        b.U32(0x20, m_firstData + claimed * m_spc);
        if (kind == Fat32) {
            b.U32(0x24, m_spf).U32(0x2C, 2).Ascii(0x52, "FAT32   ");
        } else {
            b.U16(0x16, static_cast<std::uint16_t>(m_spf)).Ascii(0x36, kind == Fat12 ? "FAT12   " : "FAT16   ");
        }
        b.U16(510, 0xAA55);
        SetFat(0, kind == Fat12 ? 0xFF8 : kind == Fat16 ? 0xFFF8 : 0x0FFFFFF8);
        SetFat(1, kind == Fat12 ? 0xFFF : kind == Fat16 ? 0xFFFF : 0x0FFFFFFF);
        if (kind == Fat32) SetFat(2, 0x0FFFFFFF);  // the root directory
    }

    // Sets an entry in both FATs.
    FatImage& SetFat(std::uint32_t n, std::uint32_t value) {
        for (int copy = 0; copy < 2; ++copy) {
            const std::size_t base = (m_reserved + static_cast<std::size_t>(copy) * m_spf) * m_bps;
            if (m_kind == Fat12) {
                const std::size_t at = base + n + n / 2;
                std::uint16_t word = static_cast<std::uint16_t>(m_image->bytes()[at] | (m_image->bytes()[at + 1] << 8));
                word = (n & 1) ? static_cast<std::uint16_t>((word & 0x000F) | (value << 4))
                               : static_cast<std::uint16_t>((word & 0xF000) | (value & 0x0FFF));
                m_image->U16(at, word);
            } else if (m_kind == Fat16) {
                m_image->U16(base + n * 2, static_cast<std::uint16_t>(value));
            } else {
                m_image->U32(base + n * 4, value);
            }
        }
        return *this;
    }
    // A chain over the given clusters, ended by the end-of-chain mark.
    FatImage& Chain(const std::vector<std::uint32_t>& clusters) {
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            SetFat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1]
                                : m_kind == Fat12 ? 0xFFF : m_kind == Fat16 ? 0xFFFF : 0x0FFFFFFF);
        }
        return *this;
    }

    std::size_t ClusterOffset(std::uint32_t cluster) const {
        return (m_firstData + static_cast<std::size_t>(cluster - 2) * m_spc) * m_bps;
    }
    std::size_t ClusterBytes() const { return static_cast<std::size_t>(m_spc) * m_bps; }
    std::size_t RootOffset() const {
        return m_kind == Fat32 ? ClusterOffset(2) : (m_reserved + 2 * static_cast<std::size_t>(m_spf)) * m_bps;
    }
    std::size_t FatOffset(int copy) const { return (m_reserved + static_cast<std::size_t>(copy) * m_spf) * m_bps; }
    std::size_t FatBytes() const { return static_cast<std::size_t>(m_spf) * m_bps; }

    // Puts entries one after another from slot `slot` of a directory that
    // starts at byte `directory`.
    FatImage& Entries(std::size_t directory, std::size_t slot, const std::vector<std::vector<std::uint8_t>>& entries) {
        for (const auto& e : entries) m_image->Bytes(directory + 32 * slot++, e);
        return *this;
    }
    FatImage& Fill(std::uint32_t cluster, std::uint8_t byte) {
        std::memset(m_image->bytes().data() + ClusterOffset(cluster), byte, ClusterBytes());
        return *this;
    }

    testing_support::ImageBuilder& builder() { return *m_image; }
    const std::vector<std::uint8_t>& bytes() const { return m_image->bytes(); }

private:
    Kind m_kind;
    std::uint16_t m_bps;
    std::uint8_t m_spc;
    std::uint32_t m_spf = 0, m_reserved = 0, m_rootEntries = 0, m_firstData = 0;
    std::unique_ptr<testing_support::ImageBuilder> m_image;
};

// The engine over a volume of the drive map, as the scan thread sets it up.
class EngineHarness {
public:
    EngineHarness() { platform::DriveMap::Instance().Clear(); }
    ~EngineHarness() {
        platform::faults::Clear();
        platform::DriveMap::Instance().Clear();
    }

    // Maps a memory volume and hands it to the engine; the result of Initialize.
    DWORD Mount(std::shared_ptr<platform::Device> device, const std::string& name = "fat") {
        letter = platform::DriveMap::Instance().AddMemoryVolume(name, std::move(device));
        return Open();
    }
    DWORD MountBytes(const std::vector<std::uint8_t>& bytes) {
        memory = std::make_shared<platform::MemoryDevice>(bytes);
        return Mount(memory);
    }
    DWORD MountImage(const std::string& path) {
        std::string error;
        letter = platform::DriveMap::Instance().AddImage(path, &error);
        EXPECT_NE(letter, 0) << error;
        return Open();
    }
    DWORD Open() {
        const std::string device = std::string("\\\\.\\") + letter + ":";
        const HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        drive.SetDrive(h, static_cast<BYTE>(letter - 'A' + 1), TRUE);
        return drive.Initialize();
    }
    // Runs the scan; `deep` answers the deep-scan question.
    void Scan(const std::string& filter = "", bool deep = false) {
        view.QueueAnswer(deep ? IDOK : IDCANCEL);
        stop = false;
        items.Clear();
        list.DeleteAllItems();
        app::DialogSink sink(drive, items, list, view, stop, filter);
        drive.Scan(items, sink);
        sink.Finish();
    }
    // The item of row `row`.
    const core::FoundItem& Item(int row) const { return items[static_cast<core::ItemId>(list.GetItemData(row))]; }
    // Wipes the item of row `row` over the clusters the claim map gives it
    // when the items of `rows` are wiped together (the row alone: none given).
    core::EngineResult WipeRow(int row, const std::vector<int>& rows = {}) {
        std::unordered_set<core::ItemId> selected;
        for (int r : rows.empty() ? std::vector<int>{row} : rows)
            selected.insert(static_cast<core::ItemId>(list.GetItemData(r)));
        const core::ClaimMap claims(items, drive.Live());
        const auto id = static_cast<core::ItemId>(list.GetItemData(row));
        return drive.Wipe(items[id], claims.WipeExtents(id, selected), {});
    }
    std::vector<std::array<std::string, 9>> Rows() const {
        std::vector<std::array<std::string, 9>> rows;
        for (int r = 0; r < list.GetItemCount(); ++r) rows.push_back(list.GetRow(r));
        return rows;
    }
    // The row whose name is `name`, or -1.
    int Find(const std::string& name, const std::string& folder = "") const {
        for (int r = 0; r < list.GetItemCount(); ++r) {
            if (list.GetItemText(r, 0) == name && (folder.empty() || list.GetItemText(r, 1) == folder)) return r;
        }
        return -1;
    }
    std::string Root() const { return std::string(1, letter) + ":\\"; }

    testing_support::TestView view;
    core::FoundItemList list;
    core::FoundItems items;
    std::atomic<bool> stop{false};
    CFATDrive drive;
    std::shared_ptr<platform::MemoryDevice> memory;
    char letter = 0;
};

}  // namespace fat_testing
