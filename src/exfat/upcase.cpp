#include "exfat/upcase.h"

#include <algorithm>
#include <array>

namespace exfat {

std::uint32_t TableChecksum(core::Bytes bytes) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + b;
    return sum;
}

namespace {

// Every character mapped to itself.
const std::array<char16_t, 0x10000>& Identity() {
    static const std::array<char16_t, 0x10000> table = [] {
        std::array<char16_t, 0x10000> t{};
        for (std::size_t c = 0; c < t.size(); ++c) t[c] = static_cast<char16_t>(c);
        return t;
    }();
    return table;
}

}  // namespace

bool UpcaseTable::Load(core::Bytes stored, std::uint32_t checksum) {
    m_map.clear();
    if (stored.size() < 2 || stored.size() % 2 != 0 || TableChecksum(stored) != checksum) return false;
    std::vector<char16_t> map;
    map.reserve(0x10000);
    for (std::size_t i = 0; i + 1 < stored.size() && map.size() < 0x10000; i += 2) {
        const char16_t value = static_cast<char16_t>(stored[i] | (stored[i + 1] << 8));
        if (value == 0xFFFF && i + 3 < stored.size()) {
            // A run of characters that map to themselves, copied at once: a
            // table made of runs would otherwise cost a step per character.
            const std::size_t run = static_cast<std::size_t>(stored[i + 2] | (stored[i + 3] << 8));
            const std::size_t from = map.size();
            const std::size_t to = std::min<std::size_t>(0x10000, from + run);
            map.insert(map.end(), Identity().begin() + static_cast<std::ptrdiff_t>(from),
                       Identity().begin() + static_cast<std::ptrdiff_t>(to));
            i += 2;
            continue;
        }
        map.push_back(value);
    }
    m_map = std::move(map);
    return true;
}

std::uint16_t NameHash(const std::u16string& name, const UpcaseTable& table) {
    std::uint16_t hash = 0;
    for (char16_t c : name) {
        const char16_t up = table.Upcase(c);
        for (std::uint8_t b : {static_cast<std::uint8_t>(up & 0xFF), static_cast<std::uint8_t>(up >> 8)})
            hash = static_cast<std::uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
    }
    return hash;
}

}  // namespace exfat
