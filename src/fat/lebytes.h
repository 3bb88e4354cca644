// The FAT engine's little-endian access to on-disk bytes, over the shared
// checked readers: a field that does not lie wholly inside its span reads as 0
// (for fixed-size structures whose fields always lie inside) or as nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace fat {

using Bytes = core::Bytes;
using core::BytesEqual;
using core::Fits;

inline std::optional<std::uint16_t> ReadU16(Bytes bytes, std::size_t offset) { return core::U16(bytes, offset); }
inline std::uint8_t U8(Bytes bytes, std::size_t offset) { return core::ReadLEOr0<std::uint8_t>(bytes, offset); }
inline std::uint16_t U16(Bytes bytes, std::size_t offset) { return core::ReadLEOr0<std::uint16_t>(bytes, offset); }
inline std::uint32_t U32(Bytes bytes, std::size_t offset) { return core::ReadLEOr0<std::uint32_t>(bytes, offset); }

inline bool WriteU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    if (!Fits(Bytes(bytes), offset, 2)) return false;
    core::WriteU16LE(bytes.data() + offset, value);
    return true;
}

inline bool WriteU32(std::span<std::uint8_t> bytes, std::size_t offset, std::uint32_t value) {
    if (!Fits(Bytes(bytes), offset, 4)) return false;
    core::WriteU16LE(bytes.data() + offset, static_cast<std::uint16_t>(value));
    core::WriteU16LE(bytes.data() + offset + 2, static_cast<std::uint16_t>(value >> 16));
    return true;
}

}  // namespace fat
