#include "exfat/bitmap.h"

namespace exfat {

std::optional<std::uint32_t> AllocationBitmap::NextFreeAfter(std::uint32_t cluster) const {
    const std::uint64_t end = std::uint64_t{m_clusterCount} + 2;
    std::uint64_t c = std::uint64_t{cluster} + 1;
    if (c < 2) c = 2;
    while (c < end) {
        const std::uint64_t bit = c - 2;
        if (bit / 8 >= m_bytes.size()) return std::nullopt;
        // Whole bytes of used clusters are passed over at once.
        if (bit % 8 == 0 && m_bytes[bit / 8] == 0xFF) {
            c += 8;
            continue;
        }
        if (IsFree(static_cast<std::uint32_t>(c))) return static_cast<std::uint32_t>(c);
        ++c;
    }
    return std::nullopt;
}

}  // namespace exfat
