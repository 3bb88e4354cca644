// A found item as typed data: what a scan found (a deleted file, folder or
// named stream), where its bytes lie, and what the volume says now of it. The
// list's cells are rendered from these records; State, recovery and wipe read
// them, never the cells.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/itemstate.h"

namespace core {

// An item's place in the model; kNoItem for none (the root, or a folder
// the scan did not find).
using ItemId = std::int32_t;
inline constexpr ItemId kNoItem = -1;

enum class ItemKind : std::uint8_t { File, Folder, Stream };

// A run of clusters an item's bytes (a folder's: its entries) would be read
// from, in the engine's own cluster numbers, in the order of the data. A
// guessed run is a rule's guess (the clusters after a deleted FAT file's
// first one), not something the volume recorded.
struct Extent {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool guessed = false;

    bool operator==(const Extent&) const = default;
};

// Times as FILETIME ticks (100 ns since 1601, UTC); 0 when the volume keeps
// none. Each engine keeps the precision its volume stores.
struct ItemTimes {
    std::int64_t modified = 0;
    std::int64_t created = 0;
    std::int64_t accessed = 0;
};

struct FoundItem {
    ItemKind kind = ItemKind::File;
    // The whole name, UTF-8; a stream's is "file:stream".
    std::string name;
    // The path of the folder it lies in, from the root, without the drive
    // (empty: the root). The folder cell is rendered from it.
    std::string folder;
    // The found folder it lies in (kNoItem: the root or a folder not found).
    ItemId parent = kNoItem;
    // The item found before that is this same entry (a deep scan finding a
    // set or record the walk listed already): it claims nothing of its own,
    // takes that item's State, is wiped with it and written once with it.
    ItemId sameAs = kNoItem;
    std::uint64_t size = 0;
    ItemTimes times;
    // The volume's attribute bits, and for NTFS its file-name flags (for FAT
    // the entry's last-write date and time as stored, date << 16 | time,
    // which the Modified cell shows as the volume has it).
    std::uint32_t attributes = 0;
    std::uint32_t nameFlags = 0;
    // The engine's own place of the item (an MFT record's store position and
    // deep-scan cluster and slot, a FAT entry's cluster and offset, ...).
    std::array<std::uint64_t, 3> locator{};
    // Where its bytes lie; empty for an empty file.
    std::vector<Extent> extents;
    // Orders items that claim the same clusters: the larger is shown to be
    // the newer and keeps them; 0 when nothing shows its age.
    std::uint64_t newness = 0;
    // The entry or record that describes it now describes something else:
    // Overwritten whatever its clusters say.
    bool entryTaken = false;
    // Its extents could not all be read (a damaged run list): what its
    // clusters hold cannot be told, and its State is unknown.
    bool extentsUnknown = false;
    // Its data is encrypted (NTFS EFS): what is read is the raw image.
    bool encrypted = false;
    // Found by the deep scan rather than the walk.
    bool deep = false;
    // An entry of the current file system that is not deleted: it lies in a
    // folder the volume reaches from its root through entries in use (a
    // damaged folder whose clusters read as free lists such entries). A wipe
    // never touches its entry or data; what is deleted inside it may go.
    bool liveEntry = false;
    // Wiped by this run: it claims nothing any more.
    bool wiped = false;
    // Rendered from the claim map (ClaimMap::States).
    ItemState state;

    bool IsFolder() const { return kind == ItemKind::Folder; }
};

}  // namespace core
