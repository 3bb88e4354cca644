#include "exfat/upcase.h"

namespace exfat {

std::uint32_t TableChecksum(core::Bytes bytes) {
    std::uint32_t sum = 0;
    for (std::uint8_t b : bytes) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + b;
    return sum;
}

bool UpcaseTable::Load(core::Bytes stored, std::uint32_t checksum) {
    m_map.clear();
    if (stored.size() < 2 || stored.size() % 2 != 0 || TableChecksum(stored) != checksum) return false;
    std::vector<char16_t> map;
    map.reserve(0x10000);
    for (std::size_t i = 0; i + 1 < stored.size() && map.size() < 0x10000; i += 2) {
        const char16_t value = static_cast<char16_t>(stored[i] | (stored[i + 1] << 8));
        if (value == 0xFFFF && i + 3 < stored.size()) {
            const std::size_t run = static_cast<std::size_t>(stored[i + 2] | (stored[i + 3] << 8));
            for (std::size_t k = 0; k < run && map.size() < 0x10000; ++k) map.push_back(static_cast<char16_t>(map.size()));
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
