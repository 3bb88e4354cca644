// The model of a scan: every item it found, walk and deep scan, before any
// filter. The scan thread adds; recovery, wipe and the views read once no
// scan runs (the dialog runs one command at a time). References stay valid
// while items are added; Clear invalidates them.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "core/founditem.h"

namespace core {

class FoundItems {
public:
    FoundItems() = default;
    FoundItems(const FoundItems&) = delete;
    FoundItems& operator=(const FoundItems&) = delete;

    void Clear();
    // Adds an item; its id.
    ItemId Add(FoundItem item);
    std::size_t Size() const;
    bool Valid(ItemId id) const;

    // The item `id` must be valid.
    const FoundItem& operator[](ItemId id) const { return *At(id); }
    FoundItem& Mutable(ItemId id);
    void SetParent(ItemId id, ItemId parent);

    // The items whose parent is `id`, in the order they were added.
    std::vector<ItemId> ChildrenOf(ItemId id) const;
    // `id` and everything below it, parents before children; an item reached
    // twice (a damaged volume that links a folder into itself) is taken once.
    std::vector<ItemId> Subtree(ItemId id) const;
    // Of `selected`, those that lie inside no other selected folder: each
    // selected item is written once, inside its folder where that folder is
    // selected too. In the order given, without repeats; an item found again
    // (FoundItem::sameAs) is left out where its first finding is in.
    std::vector<ItemId> TopmostOf(const std::vector<ItemId>& selected) const;

private:
    const FoundItem* At(ItemId id) const;
    void BuildChildren() const;

    mutable std::mutex m_mutex;
    std::deque<FoundItem> m_items;
    // Children by parent, built when first asked for after a change.
    mutable std::vector<std::vector<ItemId>> m_children;
    mutable bool m_childrenValid = false;
};

}  // namespace core
