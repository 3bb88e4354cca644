// The allocation bitmap: one bit per cluster of the heap, set when the
// cluster is in use. Whatever the bitmap does not cover counts as in use, so
// nothing is ever read as free that the volume does not say is free.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace exfat {

class AllocationBitmap {
public:
    void Reset(std::vector<std::uint8_t> bytes, std::uint32_t clusterCount) {
        m_bytes = std::move(bytes);
        m_clusterCount = clusterCount;
    }
    bool Loaded() const { return !m_bytes.empty(); }
    // Bytes a bitmap needs for `clusterCount` clusters.
    static std::uint64_t BytesFor(std::uint32_t clusterCount) { return (std::uint64_t{clusterCount} + 7) / 8; }

    bool IsFree(std::uint32_t cluster) const {
        if (cluster < 2 || cluster - 2 >= m_clusterCount) return false;
        const std::uint32_t bit = cluster - 2;
        if (bit / 8 >= m_bytes.size()) return false;
        return (m_bytes[bit / 8] & (1u << (bit % 8))) == 0;
    }
    // The first free cluster after `cluster`, or nothing.
    std::optional<std::uint32_t> NextFreeAfter(std::uint32_t cluster) const;
    std::uint32_t ClusterCount() const { return m_clusterCount; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::uint32_t m_clusterCount = 0;
};

}  // namespace exfat
