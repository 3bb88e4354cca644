// The up-case table: how the volume folds a name's characters to capitals.
// Stream extensions carry a hash of the folded name, which tells a real entry
// set from leftovers that only look like one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace exfat {

class UpcaseTable {
public:
    // The table as stored (possibly compressed: 0xFFFF followed by a count
    // stands for that many characters that map to themselves), and its
    // checksum from the root's entry. False when it is damaged; the table then
    // stays empty and folds nothing.
    bool Load(core::Bytes stored, std::uint32_t checksum);
    bool Loaded() const { return !m_map.empty(); }
    char16_t Upcase(char16_t c) const { return c < m_map.size() ? m_map[c] : c; }

private:
    std::vector<char16_t> m_map;
};

// The checksum of the up-case table over its stored bytes.
std::uint32_t TableChecksum(core::Bytes bytes);
// The name hash a stream extension holds: over the folded name's UTF-16 bytes.
std::uint16_t NameHash(const std::u16string& name, const UpcaseTable& table);

}  // namespace exfat
