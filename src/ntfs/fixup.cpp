#include "ntfs/fixup.h"

#include "core/bytes.h"

namespace ntfs {

bool ApplyFixups(std::span<std::uint8_t> record) {
    const core::Bytes bytes(record.data(), record.size());
    const auto offset = core::U16(bytes, 0x04);
    const auto count = core::U16(bytes, 0x06);
    if (!offset || !count || *count < 2) return false;
    const std::size_t strides = *count - 1u;
    if (strides * kFixupStride > record.size()) return false;
    if (!core::Fits(bytes, *offset, std::size_t{*count} * 2)) return false;
    const std::uint16_t sequence = core::ReadLEOr0<std::uint16_t>(bytes, *offset);
    for (std::size_t i = 1; i <= strides; ++i) {
        if (core::ReadLEOr0<std::uint16_t>(bytes, i * kFixupStride - 2) != sequence) return false;
    }
    for (std::size_t i = 1; i <= strides; ++i) {
        const std::uint16_t saved = core::ReadLEOr0<std::uint16_t>(bytes, *offset + 2 * i);
        core::WriteU16LE(record.data() + i * kFixupStride - 2, saved);
    }
    return true;
}

}  // namespace ntfs
