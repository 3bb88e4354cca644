// Storage for the found-item list's packed rows: text is appended to large
// chunks that never move, so a row can point into them and a scan that adds a
// million rows costs a few dozen allocations instead of a million.
#pragma once
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/largebuffer.h"

namespace core {

class CellArena {
public:
    CellArena() = default;
    CellArena(const CellArena&) = delete;
    CellArena& operator=(const CellArena&) = delete;

    // Copies `text` into the arena; the view stays valid until Clear.
    std::string_view Store(std::string_view text);
    // Forgets everything stored; keeps the first chunk for the next rows.
    void Clear();

private:
    struct Chunk {
        platform::Buffer data;
        std::size_t size = 0;
    };
    std::vector<Chunk> m_chunks;
    std::size_t m_used = 0;  // bytes used in the last chunk
};

}  // namespace core
