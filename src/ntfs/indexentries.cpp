#include "ntfs/indexentries.h"

#include <algorithm>
#include <cstring>

#include "core/bytes.h"
#include "ntfs/fixup.h"

namespace ntfs {
namespace {

constexpr std::uint32_t kFileName = 0x30;
constexpr std::uint32_t kEnd = 0xFFFFFFFF;
constexpr std::size_t kEntryHeader = 0x10;
constexpr std::size_t kNameAt = 0x42;  // the name's characters in a $FILE_NAME value
constexpr std::uint64_t kNumberMask = 0xFFFFFFFFFFFFull;

template <class T>
T Get(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return core::ReadLEOr0<T>(core::Bytes(bytes.data(), bytes.size()), offset);
}

template <class Visit>
void ForEachAttribute(std::span<const std::uint8_t> record, Visit visit) {
    std::size_t cursor = Get<std::uint16_t>(record, 0x14);
    const std::size_t used = std::min<std::size_t>(Get<std::uint32_t>(record, 0x18), record.size());
    while (cursor + 0x18 <= used) {
        const std::uint32_t type = Get<std::uint32_t>(record, cursor);
        const std::uint32_t length = Get<std::uint32_t>(record, cursor + 4);
        if (type == kEnd || length < 0x18 || cursor + length > used) return;
        if (!visit(type, cursor, std::size_t{length})) return;
        cursor += length;
    }
}

// The length of the key a $FILE_NAME value makes.
std::size_t KeyLength(const std::vector<std::uint8_t>& name) { return kNameAt + 2u * name[0x40]; }

// Whether `node` holds at `at` a key equal to the name value `name`: the
// same parent reference, name length, namespace and characters (the times
// and sizes of a key may lag the record's).
bool KeyMatches(std::span<const std::uint8_t> node, std::size_t at, const std::vector<std::uint8_t>& name) {
    const std::size_t length = KeyLength(name);
    if (at + length > node.size()) return false;
    return std::memcmp(node.data() + at, name.data(), 8) == 0 && node[at + 0x40] == name[0x40] &&
           node[at + 0x41] == name[0x41] &&
           std::memcmp(node.data() + at + kNameAt, name.data() + kNameAt, length - kNameAt) == 0;
}

}  // namespace

std::vector<std::vector<std::uint8_t>> FileNamesOf(std::span<const std::uint8_t> record) {
    std::vector<std::vector<std::uint8_t>> names;
    ForEachAttribute(record, [&](std::uint32_t type, std::size_t at, std::size_t length) {
        if (type != kFileName || record[at + 8] != 0) return true;
        const std::size_t offset = Get<std::uint16_t>(record, at + 0x14);
        const std::size_t size = Get<std::uint32_t>(record, at + 0x10);
        if (offset + size > length || size < kNameAt) return true;
        std::vector<std::uint8_t> value(record.begin() + static_cast<std::ptrdiff_t>(at + offset),
                                        record.begin() + static_cast<std::ptrdiff_t>(at + offset + size));
        if (value[0x40] != 0 && KeyLength(value) <= value.size()) names.push_back(std::move(value));
        return true;
    });
    return names;
}

bool FindIndexAttribute(std::span<const std::uint8_t> record, std::uint32_t type, std::size_t& at,
                        std::size_t& length) {
    static const char16_t kI30[] = u"$I30";
    bool found = false;
    ForEachAttribute(record, [&](std::uint32_t t, std::size_t a, std::size_t l) {
        const std::size_t nameLength = record[a + 9];
        const std::size_t nameAt = Get<std::uint16_t>(record, a + 0x0A);
        if (t != type || nameLength != 4 || nameAt + 8 > l || std::memcmp(record.data() + a + nameAt, kI30, 8) != 0)
            return true;
        at = a;
        length = l;
        found = true;
        return false;
    });
    return found;
}

std::size_t ZeroNameEntries(std::span<std::uint8_t> node, std::uint64_t number,
                            const std::vector<std::vector<std::uint8_t>>& names) {
    if (names.empty() || node.size() < 0x10) return 0;
    const std::size_t first = Get<std::uint32_t>(node, 0x00);
    std::size_t used = Get<std::uint32_t>(node, 0x04);
    const std::size_t allocated = std::min<std::size_t>(Get<std::uint32_t>(node, 0x08), node.size());
    if (first < 0x10 || first > used || used > allocated) return 0;
    std::size_t changed = 0;

    // The live entries, one after the other up to the last one's mark.
    for (std::size_t at = first; at + kEntryHeader <= used;) {
        const std::uint16_t length = Get<std::uint16_t>(node, at + 8);
        const std::uint16_t keyLength = Get<std::uint16_t>(node, at + 10);
        const std::uint16_t flags = Get<std::uint16_t>(node, at + 12);
        if (length < kEntryHeader || at + length > used || (flags & 0x02)) break;
        const bool ours = (Get<std::uint64_t>(node, at) & kNumberMask) == number &&
                          std::any_of(names.begin(), names.end(), [&](const auto& name) {
                              return keyLength >= KeyLength(name) && KeyMatches(node, at + kEntryHeader, name);
                          });
        if (!ours || (flags & 0x01)) {
            // An entry with a sub-node cannot be taken out without the
            // tree's other nodes: it stays, as every other item's.
            at += length;
            continue;
        }
        std::memmove(node.data() + at, node.data() + at + length, used - at - length);
        std::memset(node.data() + used - length, 0, length);
        used -= length;
        for (int i = 0; i < 4; ++i) node[0x04 + i] = static_cast<std::uint8_t>(used >> (8 * i));
        changed += length;
    }

    // The slack: keys of entries the index let go.
    return changed + ZeroNameKeys(node, used, allocated, number, names);
}

std::size_t ZeroNameKeys(std::span<std::uint8_t> bytes, std::size_t from, std::size_t to, std::uint64_t number,
                         const std::vector<std::vector<std::uint8_t>>& names) {
    std::size_t changed = 0;
    to = std::min(to, bytes.size());
    // Entries, and so their keys, start at 8-byte steps.
    for (const auto& name : names) {
        const std::size_t keyLength = KeyLength(name);
        for (std::size_t key = (from + 7) / 8 * 8; key + keyLength <= to; key += 8) {
            if (!KeyMatches(bytes, key, name)) continue;
            std::size_t start = key;
            if (key >= from + kEntryHeader) {
                const std::size_t header = key - kEntryHeader;
                const bool ours = (Get<std::uint64_t>(bytes, header) & kNumberMask) == number;
                // A whole header of another record: that record's entry
                // (an older item of the same name in the same folder).
                const bool other = !ours && Get<std::uint16_t>(bytes, header + 10) == keyLength &&
                                   Get<std::uint16_t>(bytes, header + 8) == (kEntryHeader + keyLength + 7) / 8 * 8;
                if (other) continue;
                if (ours) start = header;
            }
            std::memset(bytes.data() + start, 0, key + keyLength - start);
            changed += key + keyLength - start;
        }
    }
    return changed;
}

bool RemoveNamedData(std::span<std::uint8_t> record, const std::u16string& name) {
    std::size_t found = 0, foundLength = 0;
    ForEachAttribute(record, [&](std::uint32_t type, std::size_t at, std::size_t length) {
        const std::size_t nameAt = Get<std::uint16_t>(record, at + 0x0A);
        if (type != 0x80 || record[at + 9] != name.size() || nameAt + 2 * name.size() > length ||
            std::memcmp(record.data() + at + nameAt, name.data(), 2 * name.size()) != 0)
            return true;
        found = at;
        foundLength = length;
        return false;
    });
    if (foundLength == 0) return false;
    const std::size_t used = std::min<std::size_t>(Get<std::uint32_t>(record, 0x18), record.size());
    std::memmove(record.data() + found, record.data() + found + foundLength, used - found - foundLength);
    std::memset(record.data() + used - foundLength, 0, foundLength);
    const auto now = static_cast<std::uint32_t>(used - foundLength);
    for (int i = 0; i < 4; ++i) record[0x18 + i] = static_cast<std::uint8_t>(now >> (8 * i));
    return true;
}

}  // namespace ntfs
