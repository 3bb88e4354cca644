// One claim map per scan: over the volume's clusters, which the live file
// system uses and which found items claim. One rule, the same on every
// engine, gives each item its State from it, and tells a wipe which clusters
// it may zero.
//
// The rule: a cluster in use by a live file is lost to every found item that
// claims it. A cluster several found items claim belongs to the one shown to
// be newer (FoundItem::newness strictly larger than every other claimant's);
// the others lose it, and where none is shown newer all of them do. An item
// whose first cluster is lost, or all of them, or whose entry was taken, is
// Overwritten; one that lost some is Partly overwritten; one that lost none
// but whose extents are partly guessed is Guessed; else Intact. A guess that
// jumps (a guessed run that does not follow on from the run before it)
// skipped the clusters between as claimed or in use: an item claiming any of
// them, where the guess's owner is not shown older (its newness is not
// strictly smaller), could have had them written over by that file, so it
// is at best Guessed (a folder is not: its clusters were read as its
// entries, and what they hold vouches for them). It loses nothing by that, and its wipe still takes
// them: its entry is the best reading of whose they are, and the guess
// never reads them. Clusters past the volume's data area are lost too:
// nothing is read or wiped there. An item that repeats another
// (FoundItem::sameAs) claims nothing of its own and shows that item's State.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "core/founditem.h"
#include "core/founditems.h"

namespace core {

// What the live file system uses, as the engine read it (a FAT, an exFAT
// allocation bitmap, NTFS's $Bitmap).
class LiveUse {
public:
    virtual ~LiveUse() = default;
    // The clusters that make up the data area: [First(), End()).
    virtual std::uint64_t First() const = 0;
    virtual std::uint64_t End() const = 0;
    // How many of `count` clusters from `first` (inside the data area) are in use.
    virtual std::uint64_t InUse(std::uint64_t first, std::uint64_t count) const = 0;
    // Whether the map says anything of those clusters (a part of a bitmap
    // that could not be read says nothing).
    virtual bool Known(std::uint64_t first, std::uint64_t count) const {
        (void)first;
        (void)count;
        return true;
    }
};

// A LiveUse over a callable that tells one cluster (tests, small volumes).
class LiveUseByCluster : public LiveUse {
public:
    LiveUseByCluster(std::uint64_t first, std::uint64_t end, std::function<bool(std::uint64_t)> inUse)
        : m_first(first), m_end(end), m_inUse(std::move(inUse)) {}
    std::uint64_t First() const override { return m_first; }
    std::uint64_t End() const override { return m_end; }
    std::uint64_t InUse(std::uint64_t first, std::uint64_t count) const override;

private:
    std::uint64_t m_first, m_end;
    std::function<bool(std::uint64_t)> m_inUse;
};

class ClaimMap {
public:
    // Builds the map of every item of `items` that is not wiped. `live` may
    // be null: no allocation map could be read, and every State is Unknown.
    ClaimMap(const FoundItems& items, const LiveUse* live);

    // The State of every item, by id (wiped items: Unknown).
    std::vector<ItemState> States() const;
    ItemState StateOf(ItemId id) const;
    // Sets each item's state in the model.
    void ApplyStates(FoundItems& items) const;

    // The clusters of item `id` a wipe may zero when the items of `selected`
    // are wiped: those it claims that no other found item outside `selected`
    // claims and no live file uses, inside the data area. Ascending runs.
    // An item found again (FoundItem::sameAs) claims through its first
    // finding, which `selected` must then hold.
    std::vector<Extent> WipeExtents(ItemId id, const std::unordered_set<ItemId>& selected) const;
    // Whether a cluster of item `id`'s claim is also claimed by an item
    // outside `selected` (the wipe then leaves it, and says so).
    bool SharesWithOthers(ItemId id, const std::unordered_set<ItemId>& selected) const;

private:
    // A stretch of clusters claimed by the same set of items.
    struct Segment {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        std::vector<ItemId> claimants;
        ItemId owner = kNoItem;  // the one shown newer, if any
        std::uint64_t inUse = 0;
        bool known = true;
    };
    struct Tally {
        std::uint64_t claimed = 0;  // clusters claimed (outside the data area too)
        std::uint64_t lost = 0;
        bool firstLost = false;
        bool guessed = false;
        bool doubted = false;  // inside a jump of a guess not shown older
        bool unknown = false;
        bool taken = false;
        bool wiped = false;
    };

    // The segments that overlap [first, first + count), by index.
    std::pair<std::size_t, std::size_t> SegmentsOver(std::uint64_t first, std::uint64_t count) const;
    ItemState StateFrom(const Tally& tally) const;
    // Marks the items that claim clusters a guess not shown older jumped over.
    void DoubtJumpedClaims();
    // Whether item `id` repeats another (FoundItem::sameAs): it claims nothing.
    bool Repeats(ItemId id) const;
    // The tally that gives item `i` its State: the repeated item's for one
    // that repeats another.
    const Tally& TallyOf(std::size_t i) const;

    const FoundItems& m_items;
    const LiveUse* m_live;
    std::vector<Segment> m_segments;  // ascending, not overlapping
    std::vector<Tally> m_tallies;     // by item id
};

}  // namespace core
