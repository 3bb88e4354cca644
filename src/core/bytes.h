// Little-endian readers over byte spans. Every read checks that the field lies
// inside the span; a field that does not reads as nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

namespace core {

using Bytes = std::span<const std::uint8_t>;

inline bool Fits(Bytes bytes, std::size_t offset, std::size_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

template <class T>
std::optional<T> ReadLE(Bytes bytes, std::size_t offset) {
    if (!Fits(bytes, offset, sizeof(T))) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    return static_cast<T>(value);
}

inline std::optional<std::uint8_t> U8(Bytes b, std::size_t o) { return ReadLE<std::uint8_t>(b, o); }
inline std::optional<std::uint16_t> U16(Bytes b, std::size_t o) { return ReadLE<std::uint16_t>(b, o); }
inline std::optional<std::uint32_t> U32(Bytes b, std::size_t o) { return ReadLE<std::uint32_t>(b, o); }
inline std::optional<std::uint64_t> U64(Bytes b, std::size_t o) { return ReadLE<std::uint64_t>(b, o); }
inline std::optional<std::int64_t> I64(Bytes b, std::size_t o) { return ReadLE<std::int64_t>(b, o); }

// Reads a field the caller has already checked to fit (or 0 when it does not).
template <class T>
T ReadLEOr0(Bytes bytes, std::size_t offset) {
    return ReadLE<T>(bytes, offset).value_or(0);
}

inline bool BytesEqual(Bytes bytes, std::size_t offset, const char* text, std::size_t length) {
    return Fits(bytes, offset, length) && std::memcmp(bytes.data() + offset, text, length) == 0;
}

inline void WriteU16LE(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace core
