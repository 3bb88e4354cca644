/*
 * Holds the table's searches, its one in-place write and its entry count. Reset takes over the
 * buffer and sets the type that decides each entry's width and position; until then, and after
 * Release, searches find nothing and writes are refused. Both searches stop at EntryCount, while
 * MarkEndOfChain relies on InBounds and changes the copy in memory only.
 */
#include "fat/fattable.h"

#include <algorithm>

#include "fat/lebytes.h"

namespace fat {

void FatTable::Reset(FatType type, platform::Buffer bytes, std::size_t size) {
    m_type = type;
    m_bytes = std::move(bytes);
    // A null buffer forces the size to 0, so the two never disagree.
    m_size = m_bytes ? size : 0;
}

void FatTable::Release() {
    m_bytes.reset();
    m_size = 0;
}

bool FatTable::LinksOn(std::uint32_t value) const {
    switch (m_type) {
    // 0 (free) and 1 are no links, nor are 0xFF7 (bad) and the end marks from 0xFF8 up.
    case FatType::Fat12: return value >= 2 && value <= 0xFF6;
    case FatType::Fat16: return value >= 2 && value <= 0xFFF6;
    case FatType::Fat32: return value >= 2 && value <= 0x0FFFFFF6;
    }
    return false;
}

std::optional<std::uint32_t> FatTable::NextFreeAfter(std::uint32_t n) const {
    if (!m_bytes) return std::nullopt;
    const std::uint32_t count = EntryCount();
    const Bytes bytes(m_bytes.get(), m_size);
    // The 64-bit counter keeps n = 0xFFFFFFFF from wrapping to cluster 0; the loop then ends at
    // once.
    for (std::uint64_t c = static_cast<std::uint64_t>(n) + 1; c < count; ++c) {
        const auto cluster = static_cast<std::uint32_t>(c);
        bool isFree = false;
        switch (m_type) {
        case FatType::Fat12: isFree = RawEntry(cluster) == 0; break;
        case FatType::Fat16: isFree = bytes[c * 2] == 0 && bytes[c * 2 + 1] == 0; break;
        // The reserved bits count here: 0x10000000 is not free, though Entry gives 0 for it.
        case FatType::Fat32: isFree = U32(bytes, c * 4) == 0; break;
        }
        if (isFree) return cluster;
    }
    return std::nullopt;
}

std::uint64_t FatTable::FreeRunFrom(std::uint32_t n, std::uint64_t most) const {
    if (!m_bytes) return 0;
    const std::uint64_t count = EntryCount();
    // With 100 entries, n = 90 and most = 20, the end is 100, so the run is at most 10.
    const std::uint64_t end = n >= count ? n : std::min<std::uint64_t>(count, std::uint64_t{n} + most);
    std::uint64_t c = n;
    const std::uint8_t* bytes = m_bytes.get();
    switch (m_type) {
    case FatType::Fat12:
        while (c < end && RawEntry(static_cast<std::uint32_t>(c)) == 0) ++c;
        break;
    case FatType::Fat16:
        while (c < end && bytes[c * 2] == 0 && bytes[c * 2 + 1] == 0) ++c;
        break;
    case FatType::Fat32:
        // The entries inside the copy (c < count) lie wholly in it.
        while (c < end && (bytes[c * 4] | bytes[c * 4 + 1] | bytes[c * 4 + 2] | bytes[c * 4 + 3]) == 0) ++c;
        break;
    }
    return c - n;
}

bool FatTable::MarkEndOfChain(std::uint32_t n) {
    if (!InBounds(n)) return false;
    const std::span<std::uint8_t> bytes(m_bytes.get(), m_size);
    const std::size_t offset = OffsetOf(n);
    switch (m_type) {
    case FatType::Fat12: {
        const std::uint16_t word = U16(Bytes(bytes), offset);
        // For n = 3 a word 0xABCD becomes 0xFFFD: the low D belongs to entry 2.
        return WriteU16(bytes, offset, static_cast<std::uint16_t>((n & 1) ? (word | 0xFFF0) : (word | 0x0FFF)));
    }
    case FatType::Fat16: return WriteU16(bytes, offset, 0xFFFF);
    case FatType::Fat32: return WriteU32(bytes, offset, 0xFFFFFFFFu);
    }
    return false;
}

std::uint32_t FatTable::EntryCount() const {
    if (!m_bytes) return 0;
    std::uint64_t count = 0;
    switch (m_type) {
    case FatType::Fat12: count = m_size >= 2 ? ((m_size - 2) * 2) / 3 + 1 : 0; break;
    case FatType::Fat16: count = m_size / 2; break;
    case FatType::Fat32: count = m_size / 4; break;
    }
    // Entry count - 1 must itself be in bounds; FAT12's rounding can overshoot by one.
    while (count > 0 && !InBounds(static_cast<std::uint32_t>(count - 1))) --count;
    // Capped, since a plain cast would drop the high bits.
    return static_cast<std::uint32_t>(count > 0xFFFFFFFFull ? 0xFFFFFFFFull : count);
}

}  // namespace fat
