#include "core/claimmap.h"

#include <algorithm>
#include <map>
#include <queue>
#include <set>

namespace core {

std::uint64_t LiveUseByCluster::InUse(std::uint64_t first, std::uint64_t count) const {
    std::uint64_t used = 0;
    for (std::uint64_t c = first; c < first + count; ++c) used += m_inUse(c) ? 1 : 0;
    return used;
}

namespace {

// The part of [first, first + count) inside [low, end), as (first, count).
std::pair<std::uint64_t, std::uint64_t> Clamp(std::uint64_t first, std::uint64_t count, std::uint64_t low,
                                              std::uint64_t end) {
    const std::uint64_t last = count > UINT64_MAX - first ? UINT64_MAX : first + count;
    const std::uint64_t from = std::max(first, low);
    const std::uint64_t to = std::min(last, end);
    return from < to ? std::pair{from, to - from} : std::pair{from, std::uint64_t{0}};
}

}  // namespace

ClaimMap::ClaimMap(const FoundItems& items, const LiveUse* live) : m_items(items), m_live(live) {
    const std::size_t size = items.Size();
    m_tallies.assign(size, {});
    if (!live) return;
    const std::uint64_t low = live->First(), end = live->End();

    // Every claim as two events: a claimant comes at its run's start and goes
    // at its end.
    struct Event {
        std::uint64_t at;
        ItemId id;
        int step;
    };
    std::vector<Event> events;
    for (std::size_t i = 0; i < size; ++i) {
        const auto id = static_cast<ItemId>(i);
        const FoundItem& item = items[id];
        Tally& tally = m_tallies[i];
        tally.taken = item.entryTaken;
        tally.unknown = item.extentsUnknown;
        tally.wiped = item.wiped;
        if (item.wiped || Repeats(id)) continue;
        for (const Extent& extent : item.extents) {
            if (extent.count == 0) continue;
            tally.guessed |= extent.guessed;
            const auto [from, count] = Clamp(extent.first, extent.count, low, end);
            // What lies past the data area is lost: it holds nothing of the item.
            const std::uint64_t outside = extent.count - count;
            // Sums saturate: claimed lengths can be absurd on a damaged volume.
            tally.claimed = extent.count > UINT64_MAX - tally.claimed ? UINT64_MAX : tally.claimed + extent.count;
            tally.lost = outside > UINT64_MAX - tally.lost ? UINT64_MAX : tally.lost + outside;
            if (count == 0) continue;
            events.push_back({from, id, +1});
            events.push_back({from + count, id, -1});
        }
    }
    std::sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });

    std::map<ItemId, int> active;  // claimant -> how many of its runs cover the point
    for (std::size_t e = 0; e < events.size();) {
        const std::uint64_t at = events[e].at;
        for (; e < events.size() && events[e].at == at; ++e) {
            int& n = active[events[e].id];
            n += events[e].step;
            if (n == 0) active.erase(events[e].id);
        }
        if (active.empty() || e == events.size()) continue;
        Segment segment;
        segment.first = at;
        segment.count = events[e].at - at;
        for (const auto& entry : active) segment.claimants.push_back(entry.first);
        m_segments.push_back(std::move(segment));
    }

    for (Segment& segment : m_segments) {
        segment.inUse = live->InUse(segment.first, segment.count);
        segment.known = live->Known(segment.first, segment.count);
        if (segment.claimants.size() == 1) {
            segment.owner = segment.claimants.front();
        } else {
            // The newest keeps the stretch, if it is shown to be newer than
            // every other claimant.
            ItemId newest = kNoItem;
            std::uint64_t best = 0;
            bool tie = false;
            for (ItemId id : segment.claimants) {
                const std::uint64_t newness = items[id].newness;
                if (newest == kNoItem || newness > best) {
                    newest = id;
                    best = newness;
                    tie = false;
                } else if (newness == best) {
                    tie = true;
                }
            }
            segment.owner = (tie || best == 0) ? kNoItem : newest;
        }
        for (ItemId id : segment.claimants) {
            Tally& tally = m_tallies[static_cast<std::size_t>(id)];
            tally.lost += id == segment.owner ? segment.inUse : segment.count;
            tally.unknown |= !segment.known;
        }
    }

    DoubtJumpedClaims();

    // The first cluster decides on its own: a file whose start is gone
    // cannot be found by its entry any more.
    for (std::size_t i = 0; i < size; ++i) {
        const FoundItem& item = items[static_cast<ItemId>(i)];
        if (item.wiped || Repeats(static_cast<ItemId>(i))) continue;
        const auto firstRun = std::find_if(item.extents.begin(), item.extents.end(),
                                           [](const Extent& extent) { return extent.count != 0; });
        if (firstRun == item.extents.end()) continue;
        const std::uint64_t cluster = firstRun->first;
        Tally& tally = m_tallies[i];
        if (cluster < low || cluster >= end) {
            tally.firstLost = true;
            continue;
        }
        const auto [from, to] = SegmentsOver(cluster, 1);
        const bool taken = from < to && m_segments[from].owner != static_cast<ItemId>(i);
        tally.firstLost = taken || live->InUse(cluster, 1) != 0;
    }
}

void ClaimMap::DoubtJumpedClaims() {
    // Every jump of a guess: the clusters between a run and the guessed run
    // after it, where that run starts further on.
    struct Jump {
        std::uint64_t first, end;
        ItemId owner;
    };
    std::vector<Jump> jumps;
    for (std::size_t i = 0; i < m_items.Size(); ++i) {
        const auto id = static_cast<ItemId>(i);
        const FoundItem& item = m_items[id];
        if (item.wiped || Repeats(id)) continue;
        const Extent* before = nullptr;
        for (const Extent& extent : item.extents) {
            if (extent.count == 0) continue;
            if (before && extent.guessed) {
                const std::uint64_t end =
                    before->count > UINT64_MAX - before->first ? UINT64_MAX : before->first + before->count;
                if (extent.first > end) jumps.push_back({end, extent.first, id});
            }
            before = &extent;
        }
    }
    if (jumps.empty()) return;
    std::sort(jumps.begin(), jumps.end(), [](const Jump& a, const Jump& b) { return a.first < b.first; });

    // One sweep over the segments, with the jumps that overlap each one open
    // by their owners' newness.
    std::multiset<std::pair<std::uint64_t, ItemId>> open;
    using Open = std::multiset<std::pair<std::uint64_t, ItemId>>::iterator;
    const auto later = [](const std::pair<std::uint64_t, Open>& a, const std::pair<std::uint64_t, Open>& b) {
        return a.first > b.first;
    };
    std::priority_queue<std::pair<std::uint64_t, Open>, std::vector<std::pair<std::uint64_t, Open>>, decltype(later)>
        closing(later);
    std::size_t next = 0;
    for (const Segment& segment : m_segments) {
        const std::uint64_t end = segment.first + segment.count;
        for (; next < jumps.size() && jumps[next].first < end; ++next) {
            const Jump& jump = jumps[next];
            closing.emplace(jump.end, open.emplace(m_items[jump.owner].newness, jump.owner));
        }
        while (!closing.empty() && closing.top().first <= segment.first) {
            open.erase(closing.top().second);
            closing.pop();
        }
        if (open.empty()) continue;
        for (ItemId id : segment.claimants) {
            // A folder's clusters were read as its entries: what they hold
            // vouches for them, whoever jumped over them.
            if (m_items[id].IsFolder()) continue;
            // The newest other guess that jumped over this stretch.
            for (auto it = open.rbegin(); it != open.rend(); ++it) {
                if (it->second == id) continue;
                if (it->first >= m_items[id].newness) m_tallies[static_cast<std::size_t>(id)].doubted = true;
                break;
            }
        }
    }
}

bool ClaimMap::Repeats(ItemId id) const {
    const ItemId same = m_items[id].sameAs;
    return same != id && m_items.Valid(same);
}

const ClaimMap::Tally& ClaimMap::TallyOf(std::size_t i) const {
    const auto id = static_cast<ItemId>(i);
    // An item that repeats another shows its State while neither is wiped.
    if (i < m_items.Size() && Repeats(id) && !m_tallies[i].wiped) {
        const auto same = static_cast<std::size_t>(m_items[id].sameAs);
        if (same < m_tallies.size()) return m_tallies[same];
    }
    return m_tallies[i];
}

std::pair<std::size_t, std::size_t> ClaimMap::SegmentsOver(std::uint64_t first, std::uint64_t count) const {
    const std::uint64_t last = first + count;
    // The first segment that ends after `first`.
    auto from = std::partition_point(m_segments.begin(), m_segments.end(),
                                     [first](const Segment& s) { return s.first + s.count <= first; });
    auto to = from;
    while (to != m_segments.end() && to->first < last) ++to;
    return {static_cast<std::size_t>(from - m_segments.begin()), static_cast<std::size_t>(to - m_segments.begin())};
}

ItemState ClaimMap::StateFrom(const Tally& tally) const {
    if (tally.wiped || !m_live) return {};
    if (tally.taken) return {ItemState::Overwritten, 0};
    if (tally.unknown) return {};
    const ItemState share = StateFromShare(tally.lost, tally.claimed, tally.firstLost);
    if (share.kind == ItemState::Intact && (tally.guessed || tally.doubted)) return {ItemState::Guessed, 0};
    return share;
}

std::vector<ItemState> ClaimMap::States() const {
    std::vector<ItemState> states;
    states.reserve(m_tallies.size());
    for (std::size_t i = 0; i < m_tallies.size(); ++i) states.push_back(StateFrom(TallyOf(i)));
    return states;
}

ItemState ClaimMap::StateOf(ItemId id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= m_tallies.size()) return {};
    return StateFrom(TallyOf(static_cast<std::size_t>(id)));
}

void ClaimMap::ApplyStates(FoundItems& items) const {
    const std::size_t size = std::min(items.Size(), m_tallies.size());
    for (std::size_t i = 0; i < size; ++i) items.Mutable(static_cast<ItemId>(i)).state = StateFrom(TallyOf(i));
}

std::vector<Extent> ClaimMap::WipeExtents(ItemId id, const std::unordered_set<ItemId>& selected) const {
    std::vector<Extent> runs;
    if (!m_live || id < 0 || static_cast<std::size_t>(id) >= m_tallies.size()) return runs;
    if (m_items[id].wiped) return runs;
    // One that repeats another claims through it: either finding's wipe
    // zeroes the bytes they share.
    if (Repeats(id)) id = m_items[id].sameAs;
    const FoundItem& item = m_items[id];
    if (item.wiped) return runs;
    const auto add = [&runs](std::uint64_t cluster) {
        if (!runs.empty() && runs.back().first + runs.back().count == cluster) {
            ++runs.back().count;
        } else {
            runs.push_back({cluster, 1, false});
        }
    };
    for (const Extent& extent : item.extents) {
        const auto [first, count] = Clamp(extent.first, extent.count, m_live->First(), m_live->End());
        if (count == 0) continue;
        const auto [from, to] = SegmentsOver(first, count);
        for (std::size_t s = from; s < to; ++s) {
            const Segment& segment = m_segments[s];
            const bool ours = std::all_of(segment.claimants.begin(), segment.claimants.end(),
                                          [&](ItemId claimant) { return claimant == id || selected.count(claimant); });
            if (!ours) continue;
            const std::uint64_t lo = std::max(first, segment.first);
            const std::uint64_t hi = std::min(first + count, segment.first + segment.count);
            if (segment.known && segment.inUse == 0) {
                // Free and known throughout: taken whole.
                if (!runs.empty() && runs.back().first + runs.back().count == lo) {
                    runs.back().count += hi - lo;
                } else {
                    runs.push_back({lo, hi - lo, false});
                }
                continue;
            }
            for (std::uint64_t c = lo; c < hi; ++c) {
                // A cluster the map says nothing of may be a live file's.
                if (!segment.known && !m_live->Known(c, 1)) continue;
                if (segment.inUse == 0 || m_live->InUse(c, 1) == 0) add(c);
            }
        }
    }
    return runs;
}

bool ClaimMap::SharesWithOthers(ItemId id, const std::unordered_set<ItemId>& selected) const {
    if (!m_live || id < 0 || static_cast<std::size_t>(id) >= m_tallies.size()) return false;
    if (Repeats(id)) id = m_items[id].sameAs;
    for (const Extent& extent : m_items[id].extents) {
        const auto [first, count] = Clamp(extent.first, extent.count, m_live->First(), m_live->End());
        if (count == 0) continue;
        const auto [from, to] = SegmentsOver(first, count);
        for (std::size_t s = from; s < to; ++s) {
            for (ItemId claimant : m_segments[s].claimants) {
                if (claimant != id && !selected.count(claimant)) return true;
            }
        }
    }
    return false;
}

}  // namespace core
