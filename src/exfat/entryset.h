// exFAT directory entry sets: a File entry (0x85), its Stream Extension
// (0xC0) and its File Name entries (0xC1), 32 bytes each, bound together by
// the set checksum. A deleted set has the in-use bit (0x80) of each type byte
// clear: 0x05, 0x40, 0x41.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace exfat {

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kTypeEndOfDirectory = 0x00;
constexpr std::uint8_t kTypeBitmap = 0x81;
constexpr std::uint8_t kTypeUpcase = 0x82;
constexpr std::uint8_t kTypeFile = 0x85;
constexpr std::uint8_t kTypeStream = 0xC0;
constexpr std::uint8_t kTypeName = 0xC1;
// What a wiped set's entries become: an unused entry of no known type, which
// neither this program nor other tools take for a file.
constexpr std::uint8_t kTypeWiped = 0x01;

constexpr std::uint16_t kAttrDirectory = 0x10;
// A set holds at most 18 File Name entries (255 characters) and a few more
// secondary entries of other kinds.
constexpr std::size_t kMaxSecondaryCount = 255;

struct EntrySet {
    bool deleted = false;
    std::uint8_t secondaryCount = 0;
    std::uint16_t attributes = 0;
    std::uint32_t createTimestamp = 0;
    std::uint32_t modifiedTimestamp = 0;
    std::uint8_t modified10ms = 0;      // 0 to 199: hundredths of a second
    std::uint8_t modifiedUtcOffset = 0; // bit 7: valid; bits 0-6: signed quarter hours
    std::uint8_t create10ms = 0;
    std::uint8_t createUtcOffset = 0;
    std::uint32_t accessedTimestamp = 0;  // no hundredths field
    std::uint8_t accessedUtcOffset = 0;
    std::uint8_t streamFlags = 0;       // bit 0: allocation possible; bit 1: NoFatChain
    std::uint8_t nameLength = 0;
    std::uint16_t nameHash = 0;
    std::uint64_t validDataLength = 0;
    std::uint32_t firstCluster = 0;
    std::uint64_t dataLength = 0;
    std::u16string name;

    bool IsDirectory() const { return (attributes & kAttrDirectory) != 0; }
    bool NoFatChain() const { return (streamFlags & 2) != 0; }
    std::size_t Bytes() const { return (std::size_t{secondaryCount} + 1) * kEntrySize; }
};

enum class SetStatus {
    Ok,
    NotFile,      // the first entry is no File entry of the wanted kind
    Incomplete,   // the set runs past the bytes given, or a secondary is missing or of the other kind
    BadChecksum,
    BadName,      // the name length does not fit the File Name entries of the set
};

// The set checksum over a set's bytes, with the in-use bits counted as set
// (a deleted set keeps the checksum it had while in use).
std::uint16_t SetChecksum(core::Bytes set);

// Parses the set that starts at `bytes[0]`. `deleted`: a set whose entries
// all have the in-use bit clear; otherwise one whose entries all have it set.
SetStatus ParseEntrySet(core::Bytes bytes, bool deleted, EntrySet& set);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string ToUtf8(const std::u16string& text);

// A timestamp field as year, month, day, hour, minute and second, local to
// whoever wrote it. False when the fields are out of range.
struct Stamp {
    int year, month, day, hour, minute, second;
};
bool DecodeTimestamp(std::uint32_t value, Stamp& stamp);
// The UTC offset of a timestamp in minutes, when the field says it is valid.
bool UtcOffsetMinutes(std::uint8_t field, int& minutes);

}  // namespace exfat
