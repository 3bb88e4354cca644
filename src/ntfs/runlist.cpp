#include "ntfs/runlist.h"

namespace ntfs {

RunListReader::Step RunListReader::Next(RunEntry& entry) {
    const auto header = core::U8(m_bytes, m_position);
    if (!header) return Step::Damaged;
    if (*header == 0) return Step::End;
    const unsigned lengthWidth = *header & 0x0F;
    const unsigned offsetWidth = *header >> 4;
    if (lengthWidth == 0 || lengthWidth > 8 || offsetWidth > 8) return Step::Damaged;
    if (!core::Fits(m_bytes, m_position + 1, lengthWidth + offsetWidth)) return Step::Damaged;

    std::size_t at = m_position + 1;
    std::uint64_t length = 0;
    for (unsigned i = 0; i < lengthWidth; ++i) length |= std::uint64_t{m_bytes[at + i]} << (8 * i);
    at += lengthWidth;
    std::uint64_t offset = 0;
    for (unsigned i = 0; i < offsetWidth; ++i) offset |= std::uint64_t{m_bytes[at + i]} << (8 * i);
    // Sign-extend from the top bit of the last offset byte.
    if (offsetWidth > 0 && offsetWidth < 8 && (m_bytes[at + offsetWidth - 1] & 0x80))
        offset |= ~std::uint64_t{0} << (8 * offsetWidth);

    entry.length = length;
    entry.offset = static_cast<std::int64_t>(offset);
    entry.sparse = offsetWidth == 0;
    m_position = at + offsetWidth;
    return Step::Entry;
}

}  // namespace ntfs
