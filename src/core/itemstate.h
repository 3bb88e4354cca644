// What the volume says now of a found item's chances: whether the clusters
// recovery would read are still free, partly or wholly taken by live files,
// or only a guess. Kept beside a row's nine cells as two bytes, so that a
// scan pays nothing for text it may never show.
#pragma once

#include <cstdint>
#include <string>

namespace core {

struct ItemState {
    enum Kind : std::uint8_t {
        Unknown = 0,      // not told (no allocation map could be read)
        Intact,           // every cluster it needs is free
        Partly,           // some are in use by live files; `percent` of them
        Guessed,          // recovery relies on a guess of where the data went on
        Overwritten,      // its first cluster, all of them, or its record is taken
    };
    Kind kind = Unknown;
    std::uint8_t percent = 0;  // Partly: the share in use, 1 to 99

    bool operator==(const ItemState&) const = default;
};

// The state of an item of which `used` of `total` needed clusters are in use;
// `firstUsed` makes it Overwritten whatever the share.
ItemState StateFromShare(std::uint64_t used, std::uint64_t total, bool firstUsed);

// "Intact", "Partly overwritten (40 %)", "Guessed", "Overwritten"; empty
// when unknown.
std::string StateText(ItemState state);

// The order a sort by state follows: best chances first (a guess before a
// known loss, a smaller share in use before a larger), unknown last.
int StateRank(ItemState state);

}  // namespace core
