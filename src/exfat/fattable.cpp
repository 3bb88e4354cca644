#include "exfat/fattable.h"

#include "core/bytes.h"

namespace exfat {

std::uint32_t FatTable::Entry(std::uint32_t cluster) const {
    return core::U32(core::Bytes(m_bytes), static_cast<std::size_t>(cluster) * 4).value_or(kEndOfChain);
}

bool FatTable::Next(std::uint32_t cluster, std::uint32_t& next) const {
    const std::uint32_t value = Entry(cluster);
    if (value < 2 || value >= static_cast<std::uint64_t>(m_clusterCount) + 2) return false;
    next = value;
    return true;
}

}  // namespace exfat
