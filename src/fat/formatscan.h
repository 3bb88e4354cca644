// The deep scan's look for a formatted volume's old folders: a free cluster
// that begins with a "." entry naming itself held a folder of the file
// system that was there before, whose entries are live ones (not marked
// deleted). Cheap enough for the sift of every block the deep scan reads.
#pragma once

#include <cstdint>
#include <cstring>

#include "fat/direntry.h"

namespace fat {

// Whether `data` (one cluster's first bytes) begins with a "." entry: the
// name "." padded with blanks and the directory attribute. Whether it names
// its own cluster is for the caller to check.
inline bool StartsWithDotEntry(const std::uint8_t* data) {
    static constexpr char kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    return data[0] == '.' && (data[11] & (kAttrVolume | kAttrDirectory)) == kAttrDirectory &&
           std::memcmp(data, kDot, sizeof kDot) == 0;
}

// The name an old folder whose own name was lost (it lay in the old root, or
// its parent folder's clusters were reused) is listed by under the unknown
// folder.
inline std::string OrphanFolderName(std::uint32_t firstCluster) {
    return "OrphanFolder-" + std::to_string(firstCluster);
}

}  // namespace fat
