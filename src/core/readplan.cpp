#include "core/readplan.h"

#include <algorithm>

namespace core {

ReadPlanner::ReadPlanner(std::size_t clusterBytes, std::size_t largestBytes, std::size_t gapBytes) {
    const std::size_t unit = std::max<std::size_t>(1, clusterBytes);
    m_largestClusters = std::max<std::size_t>(1, largestBytes / unit);
    m_gapClusters = gapBytes / unit;
}

bool ReadPlanner::Add(std::uint32_t cluster, ReadSpan& closed) {
    if (m_open.count > 0 && cluster >= m_open.first + std::uint64_t{m_open.count}) {
        const std::uint64_t end = std::uint64_t{m_open.first} + m_open.count;  // one past the last free cluster
        const std::uint64_t gap = cluster - end;
        const std::uint64_t length = std::uint64_t{cluster} - m_open.first + 1;
        if (gap <= m_gapClusters && length <= m_largestClusters) {
            m_open.count = static_cast<std::uint32_t>(length);
            return false;
        }
    }
    const bool had = m_open.count > 0;
    if (had) closed = m_open;
    m_open = {cluster, 1};
    return had;
}

bool ReadPlanner::Finish(ReadSpan& closed) {
    if (m_open.count == 0) return false;
    closed = m_open;
    m_open = {};
    return true;
}

}  // namespace core
