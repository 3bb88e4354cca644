#include "ntfs/fixup.h"

#include <optional>

#include "core/bytes.h"

namespace ntfs {
namespace {

// Where a record's update sequence lies, when its offset and count fit the record.
struct Sequence {
    std::size_t offset = 0;   // of the update-sequence array
    std::size_t strides = 0;  // the 512-byte strides it covers
    std::uint16_t number = 0;
};

std::optional<Sequence> SequenceOf(const core::Bytes& bytes, std::size_t size) {
    const auto offset = core::U16(bytes, 0x04);
    const auto count = core::U16(bytes, 0x06);
    if (!offset || !count || *count < 2) return std::nullopt;
    const std::size_t strides = *count - 1u;
    if (strides * kFixupStride > size) return std::nullopt;
    if (!core::Fits(bytes, *offset, std::size_t{*count} * 2)) return std::nullopt;
    return Sequence{*offset, strides, core::ReadLEOr0<std::uint16_t>(bytes, *offset)};
}

}  // namespace

bool ApplyFixups(std::span<std::uint8_t> record) {
    const core::Bytes bytes(record.data(), record.size());
    const auto sequence = SequenceOf(bytes, record.size());
    if (!sequence) return false;
    for (std::size_t i = 1; i <= sequence->strides; ++i) {
        if (core::ReadLEOr0<std::uint16_t>(bytes, i * kFixupStride - 2) != sequence->number) return false;
    }
    for (std::size_t i = 1; i <= sequence->strides; ++i) {
        const std::uint16_t saved = core::ReadLEOr0<std::uint16_t>(bytes, sequence->offset + 2 * i);
        core::WriteU16LE(record.data() + i * kFixupStride - 2, saved);
    }
    return true;
}

bool ProtectFixups(std::span<std::uint8_t> record) {
    const core::Bytes bytes(record.data(), record.size());
    const auto sequence = SequenceOf(bytes, record.size());
    if (!sequence) return false;
    for (std::size_t i = 1; i <= sequence->strides; ++i) {
        const std::uint16_t last = core::ReadLEOr0<std::uint16_t>(bytes, i * kFixupStride - 2);
        core::WriteU16LE(record.data() + sequence->offset + 2 * i, last);
        core::WriteU16LE(record.data() + i * kFixupStride - 2, sequence->number);
    }
    return true;
}

}  // namespace ntfs
