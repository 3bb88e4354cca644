// The claim map's rule, which gives every engine's items their State and
// tells a wipe what it may zero; and the model's tree as recovery walks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/claimmap.h"
#include "core/founditems.h"

using core::ClaimMap;
using core::Extent;
using core::FoundItem;
using core::FoundItems;
using core::ItemId;
using core::ItemKind;
using core::ItemState;

namespace {

FoundItem File(std::vector<Extent> extents, std::uint64_t newness = 0) {
    FoundItem item;
    item.extents = std::move(extents);
    item.newness = newness;
    return item;
}

FoundItem FolderAt(std::vector<Extent> extents, std::uint64_t newness) {
    FoundItem item = File(std::move(extents), newness);
    item.kind = ItemKind::Folder;
    return item;
}

// A volume of clusters 2 to 100 where `used` are in use.
core::LiveUseByCluster Volume(std::set<std::uint64_t> used = {}) {
    return core::LiveUseByCluster(2, 100, [used](std::uint64_t c) { return used.count(c) != 0; });
}

TEST(ClaimMapTest, StatesFollowOneRule) {
    struct Case {
        const char* what;
        std::vector<FoundItem> items;
        std::set<std::uint64_t> used;
        std::vector<std::string> states;
    };
    const Case cases[] = {
        {"alone on free clusters", {File({{10, 4}})}, {}, {"Intact"}},
        {"an empty file", {File({})}, {}, {"Intact"}},
        {"a live file took one of four", {File({{10, 4}})}, {12}, {"Partly overwritten (25 %)"}},
        {"a live file took the first", {File({{10, 4}})}, {10}, {"Overwritten"}},
        {"a live file took them all", {File({{10, 2}, {20, 2}})}, {11, 20, 21, 10}, {"Overwritten"}},
        {"a guess over free clusters", {File({{10, 1}, {11, 3, true}})}, {}, {"Guessed"}},
        {"a guess that lost some", {File({{10, 1}, {11, 3, true}})}, {13}, {"Partly overwritten (25 %)"}},
        {"the newer keeps shared clusters", {File({{10, 4}}, 5), File({{10, 4}}, 9)}, {}, {"Overwritten", "Intact"}},
        {"the older loses the middle", {File({{10, 4}}, 5), File({{11, 2}}, 9)}, {},
         {"Partly overwritten (50 %)", "Intact"}},
        {"the newer still loses to a live file", {File({{10, 4}}, 5), File({{10, 4}}, 9)}, {13},
         {"Overwritten", "Partly overwritten (25 %)"}},
        // Equal ages show nothing: neither can be vouched for.
        {"a tie loses for both", {File({{10, 2}}, 7), File({{10, 2}}, 7)}, {}, {"Overwritten", "Overwritten"}},
        {"unknown ages lose for both", {File({{10, 2}}), File({{11, 2}})}, {},
         {"Partly overwritten (50 %)", "Overwritten"}},
        {"past the data area is lost", {File({{98, 4}})}, {}, {"Partly overwritten (50 %)"}},
        {"a start past the data area", {File({{200, 4}})}, {}, {"Overwritten"}},
        {"a claimed length far past the volume", {File({{10, 1ull << 48}})}, {}, {"Partly overwritten (99 %)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FoundItems items;
        for (const FoundItem& item : c.items) items.Add(item);
        const auto live = Volume(c.used);
        const ClaimMap map(items, &live);
        const auto states = map.States();
        ASSERT_EQ(states.size(), c.states.size());
        for (std::size_t i = 0; i < states.size(); ++i) EXPECT_EQ(core::StateText(states[i]), c.states[i]) << i;
    }
}

// A guess that jumps over clusters other items claim (a deleted FAT file
// without its chain, laid out over the free clusters nobody else claims)
// could as well have been written over them, unless its owner is shown
// older: those items are at best Guessed. They lose nothing, and a wipe of
// them still takes their clusters.
TEST(ClaimMapTest, ClaimsAGuessJumpedOverAreInDoubtUnlessTheGuessIsOlder) {
    // The guess: its first cluster 10, then clusters 20 and 21 guessed; it
    // jumped over 11 to 19.
    const std::vector<Extent> jumping{{10, 1}, {20, 2, true}};
    struct Case {
        const char* what;
        std::vector<Extent> guess;
        std::uint64_t guessNewness;
        FoundItem other;
        std::set<std::uint64_t> used;
        std::string otherState;
    };
    const Case cases[] = {
        {"skipped by an older guess", jumping, 5, File({{15, 1}}, 9), {}, "Intact"},
        {"skipped by a guess as new", jumping, 7, File({{15, 1}}, 7), {}, "Guessed"},
        {"skipped by a newer guess", jumping, 9, File({{15, 1}}, 5), {}, "Guessed"},
        {"ages unknown to both", jumping, 0, File({{15, 1}}), {}, "Guessed"},
        // As with shared clusters: an age not known loses to a known one.
        {"a guess of unknown age", jumping, 0, File({{15, 1}}, 5), {}, "Intact"},
        {"one cluster of several inside the jump", jumping, 9, File({{19, 1}, {40, 3}}, 5), {}, "Guessed"},
        {"past the guess's last run", jumping, 9, File({{22, 2}}, 5), {}, "Intact"},
        {"before the guess's first cluster", jumping, 9, File({{8, 2}}, 5), {}, "Intact"},
        {"a jump between two guessed runs", {{10, 1}, {12, 2, true}, {20, 2, true}}, 9, File({{16, 1}}, 5), {},
         "Guessed"},
        {"a recorded jump is no guess", {{10, 1}, {20, 2}}, 9, File({{15, 1}}, 5), {}, "Intact"},
        // A folder's clusters were read as its entries: they vouch for it.
        {"a folder inside the jump", jumping, 9, FolderAt({{15, 1}}, 5), {}, "Intact"},
        // A cluster the guess skipped because a live file uses it is lost
        // to the other item all the same: the doubt changes nothing there.
        {"a skipped cluster in use by a live file", jumping, 9, File({{15, 2}}, 5), {16},
         "Partly overwritten (50 %)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FoundItems items;
        const ItemId guess = items.Add(File(c.guess, c.guessNewness));
        const ItemId other = items.Add(c.other);
        const auto live = Volume(c.used);
        const ClaimMap map(items, &live);
        EXPECT_EQ(core::StateText(map.StateOf(other)), c.otherState);
        const bool guessed = std::any_of(c.guess.begin(), c.guess.end(), [](const Extent& e) { return e.guessed; });
        EXPECT_EQ(core::StateText(map.StateOf(guess)), guessed ? "Guessed" : "Intact");
        // The wipe takes what it took before: every free cluster of its own.
        std::vector<Extent> free;
        for (const Extent& e : c.other.extents) {
            for (std::uint64_t k = e.first; k < e.first + e.count; ++k) {
                if (c.used.count(k)) continue;
                if (!free.empty() && free.back().first + free.back().count == k) {
                    ++free.back().count;
                } else {
                    free.push_back({k, 1});
                }
            }
        }
        EXPECT_EQ(map.WipeExtents(other, {other}), free);
        EXPECT_FALSE(map.SharesWithOthers(other, {other}));
    }
}

TEST(ClaimMapTest, ATakenEntryAWipedItemAndNoMap) {
    FoundItems items;
    FoundItem taken = File({{10, 2}});
    taken.entryTaken = true;
    items.Add(taken);
    FoundItem wiped = File({{10, 2}}, 1);
    wiped.wiped = true;
    items.Add(wiped);
    items.Add(File({{10, 2}}));  // shares only with the wiped one, which claims nothing
    const auto live = Volume();
    const ClaimMap map(items, &live);
    EXPECT_EQ(map.StateOf(0).kind, ItemState::Overwritten);
    EXPECT_EQ(map.StateOf(1).kind, ItemState::Unknown);
    // Item 0 still claims its clusters: item 2 is no newer than it.
    EXPECT_EQ(map.StateOf(2).kind, ItemState::Overwritten);

    const ClaimMap none(items, nullptr);
    for (const ItemState& state : none.States()) EXPECT_EQ(state.kind, ItemState::Unknown);
    EXPECT_TRUE(none.WipeExtents(2, {2}).empty());
}

TEST(ClaimMapTest, UnreadableMapPartsTellNoState) {
    class Partial : public core::LiveUse {
    public:
        std::uint64_t First() const override { return 2; }
        std::uint64_t End() const override { return 100; }
        std::uint64_t InUse(std::uint64_t, std::uint64_t) const override { return 0; }
        bool Known(std::uint64_t first, std::uint64_t count) const override { return first + count <= 50; }
    } live;
    FoundItems items;
    items.Add(File({{10, 4}}));
    items.Add(File({{48, 4}}));
    const ClaimMap map(items, &live);
    EXPECT_EQ(map.StateOf(0).kind, ItemState::Intact);
    EXPECT_EQ(map.StateOf(1).kind, ItemState::Unknown);
    EXPECT_TRUE(map.WipeExtents(1, {1}) == (std::vector<Extent>{{48, 2}}));
}

TEST(ClaimMapTest, AWipeZeroesOnlyWhatTheSelectionAloneClaims) {
    FoundItems items;
    items.Add(File({{10, 4}}, 5));          // 0
    items.Add(File({{12, 4}}, 9));          // 1: shares 12-13 with 0
    items.Add(File({{30, 2}, {40, 2}}, 1));  // 2: 41 is in use
    items.Add(File({{98, 10}}, 1));         // 3: runs past the data area
    const auto live = Volume({41});
    const ClaimMap map(items, &live);

    // 0 alone: 12 and 13 are 1's too, and 1 is not wiped.
    EXPECT_TRUE(map.WipeExtents(0, {0}) == (std::vector<Extent>{{10, 2}}));
    EXPECT_TRUE(map.SharesWithOthers(0, {0}));
    // Both selected: the shared clusters go too.
    EXPECT_TRUE(map.WipeExtents(0, {0, 1}) == (std::vector<Extent>{{10, 4}}));
    EXPECT_TRUE(map.WipeExtents(1, {0, 1}) == (std::vector<Extent>{{12, 4}}));
    EXPECT_FALSE(map.SharesWithOthers(1, {0, 1}));
    // A live file's cluster is never zeroed; nor anything past the data area.
    EXPECT_TRUE(map.WipeExtents(2, {2}) == (std::vector<Extent>{{30, 2}, {40, 1}}));
    EXPECT_TRUE(map.WipeExtents(3, {3}) == (std::vector<Extent>{{98, 2}}));
}

TEST(FoundItemsTest, TopmostAndSubtreeFollowTheModelNotTheRows) {
    FoundItems items;
    auto add = [&](ItemKind kind, ItemId parent) {
        FoundItem item;
        item.kind = kind;
        item.parent = parent;
        return items.Add(item);
    };
    const ItemId top = add(ItemKind::Folder, core::kNoItem);  // 0
    const ItemId inner = add(ItemKind::Folder, top);          // 1
    const ItemId a = add(ItemKind::File, inner);              // 2
    const ItemId b = add(ItemKind::File, top);                // 3
    const ItemId loose = add(ItemKind::File, core::kNoItem);  // 4

    // Select all: each item once, inside its folder.
    EXPECT_EQ(items.TopmostOf({top, inner, a, b, loose, a}), (std::vector<ItemId>{top, loose}));
    EXPECT_EQ(items.TopmostOf({a, inner}), (std::vector<ItemId>{inner}));
    EXPECT_EQ(items.Subtree(top), (std::vector<ItemId>{top, inner, b, a}));
    EXPECT_EQ(items.ChildrenOf(inner), (std::vector<ItemId>{a}));

    // A ring of folders (a damaged volume): walked once, one of them stands for it.
    const ItemId x = add(ItemKind::Folder, core::kNoItem);
    const ItemId y = add(ItemKind::Folder, x);
    items.SetParent(x, y);
    EXPECT_EQ(items.TopmostOf({y, x}), (std::vector<ItemId>{x}));
    EXPECT_EQ(items.Subtree(x), (std::vector<ItemId>{x, y}));
}

}  // namespace

namespace {

// An entry found twice (a deep scan finding the walk's set again): the second
// finding claims nothing of its own, tells the first one's State, wipes
// through it, and is written once with it.
TEST(ClaimMapTest, AnEntryFoundAgainClaimsOnceAndIsWrittenOnce) {
    FoundItems items;
    FoundItem folder = File({{5, 1}}, 3);
    folder.kind = ItemKind::Folder;
    const ItemId dir = items.Add(folder);
    FoundItem child = File({{10, 4}}, 5);
    child.parent = dir;
    const ItemId first = items.Add(child);
    FoundItem again = File({{10, 4}}, 5);
    again.sameAs = first;
    again.deep = true;
    const ItemId second = items.Add(again);
    const ItemId other = items.Add(File({{20, 2}}, 1));
    const auto volume = Volume({12});
    const ClaimMap map(items, &volume);
    // Not a tie between the two findings: the live file's cluster is all it lost.
    EXPECT_EQ(core::StateText(map.StateOf(first)), "Partly overwritten (25 %)");
    EXPECT_EQ(map.StateOf(second), map.StateOf(first));
    // Either finding wipes the entry's free clusters, once its first finding is in the selection.
    const std::vector<Extent> want{{10, 2}, {13, 1}};
    EXPECT_EQ(map.WipeExtents(first, {first}), want);
    EXPECT_EQ(map.WipeExtents(second, {second, first}), want);
    EXPECT_FALSE(map.SharesWithOthers(first, {first}));
    // Written once: the second finding goes where its first one, or a folder
    // above that, is chosen.
    EXPECT_EQ(items.TopmostOf({dir, second, other}), (std::vector<ItemId>{dir, other}));
    EXPECT_EQ(items.TopmostOf({first, second}), (std::vector<ItemId>{first}));
    EXPECT_EQ(items.TopmostOf({second, other}), (std::vector<ItemId>{second, other}));
}

}  // namespace
