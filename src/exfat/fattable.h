// The exFAT file allocation table: one 32-bit entry per cluster. Files whose
// stream says NoFatChain do not use it; the others link their clusters here.
#pragma once

#include <cstdint>
#include <vector>

namespace exfat {

class FatTable {
public:
    static constexpr std::uint32_t kEndOfChain = 0xFFFFFFFFu;
    static constexpr std::uint32_t kBadCluster = 0xFFFFFFF7u;

    void Reset(std::vector<std::uint8_t> bytes, std::uint32_t clusterCount) {
        m_bytes = std::move(bytes);
        m_clusterCount = clusterCount;
    }
    bool Loaded() const { return !m_bytes.empty(); }
    // The entry of a cluster, or the end-of-chain mark for one the table does not hold.
    std::uint32_t Entry(std::uint32_t cluster) const;
    // The next cluster of a chain: a cluster of the heap, or nothing (end, bad, free or out of range).
    bool Next(std::uint32_t cluster, std::uint32_t& next) const;

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_clusterCount = 0;
};

}  // namespace exfat
