// The in-memory copy of the first FAT and the entry rules of the three types.
//
// Entry N lies at byte N * 3 / 2 (FAT12: the 16-bit word there, low 12 bits for
// an even N, high 12 bits for an odd N), 2N (FAT16) or 4N (FAT32, whose top 4
// bits are reserved). An entry is looked up only when its word lies inside the
// copy; every search over the table stops at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "fat/bootsector.h"
#include "platform/largebuffer.h"

namespace fat {

class FatTable {
public:
    // Takes a buffer of `size` bytes (the table as read from the volume).
    void Reset(FatType type, platform::Buffer bytes, std::size_t size);
    void Release();

    FatType Type() const { return m_type; }
    std::uint8_t* Data() { return m_bytes.get(); }
    const std::uint8_t* Data() const { return m_bytes.get(); }
    std::size_t Size() const { return m_size; }
    bool Loaded() const { return m_bytes != nullptr; }

    // Whether entry `n` lies inside the copy.
    bool InBounds(std::uint32_t n) const {
        const std::size_t width = m_type == FatType::Fat32 ? 4 : 2;
        return m_bytes && m_size >= width && OffsetOf(n) <= m_size - width;
    }
    // The entry's value: 12 or 16 bits, or FAT32's low 28 bits; 0xFFFFFFFF for
    // an entry outside the copy (so it never counts as free).
    std::uint32_t Entry(std::uint32_t n) const {
        if (!InBounds(n)) return 0xFFFFFFFFu;
        const std::uint32_t raw = RawEntry(n);
        return m_type == FatType::Fat32 ? (raw & 0x0FFFFFFFu) : raw;
    }
    // FAT32's whole 32-bit word, reserved bits included; other types as Entry.
    std::uint32_t RawEntry(std::uint32_t n) const {
        if (!InBounds(n)) return 0xFFFFFFFFu;
        const std::uint8_t* at = m_bytes.get() + OffsetOf(n);
        switch (m_type) {
        case FatType::Fat12: {
            const auto word = static_cast<std::uint16_t>(at[0] | (at[1] << 8));
            return (n & 1) ? static_cast<std::uint32_t>(word >> 4) : static_cast<std::uint32_t>(word & 0x0FFF);
        }
        case FatType::Fat16: return static_cast<std::uint32_t>(at[0] | (at[1] << 8));
        case FatType::Fat32:
            return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
                   (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
        }
        return 0xFFFFFFFFu;
    }
    // Whether the value links to a next cluster (2 up to the bad-cluster mark).
    bool LinksOn(std::uint32_t value) const;

    // The first cluster after `n` whose whole entry is 0, or nothing when the
    // copy ends first. This is how a deleted file is assumed to continue.
    std::optional<std::uint32_t> NextFreeAfter(std::uint32_t n) const;
    // How many entries from `n` on (at most `most`, never past the copy's
    // end) are 0 in a row: the length of a free run.
    std::uint64_t FreeRunFrom(std::uint32_t n, std::uint64_t most) const;

    // Writes the end-of-chain mark into entry `n`: FAT12 sets its 12 bits and
    // keeps the neighbour's 4 bits of the shared word, FAT16 0xFFFF, FAT32 all
    // 32 bits. False when `n` lies outside.
    bool MarkEndOfChain(std::uint32_t n);

    // Number of entries that lie wholly inside the copy (clusters 0 to count - 1).
    std::uint32_t EntryCount() const;

private:
    std::size_t OffsetOf(std::uint32_t n) const {
        switch (m_type) {
        case FatType::Fat12: return static_cast<std::size_t>(n) + n / 2;
        case FatType::Fat16: return static_cast<std::size_t>(n) * 2;
        case FatType::Fat32: return static_cast<std::size_t>(n) * 4;
        }
        return 0;
    }

    FatType m_type = FatType::Fat16;
    platform::Buffer m_bytes;
    std::size_t m_size = 0;
};

}  // namespace fat
