// The model of a scan: every item it found, walk and deep scan, before any
// filter. One thread adds (the scan's) while others read what was added
// before, without a lock: items live in chunks that never move, and an item
// is published once it is whole. Changing items (Mutable, SetParent, Clear)
// is for when nobody else reads (the dialog runs one command at a time, and
// a scan settles its sink first). References stay valid while items are
// added; Clear invalidates them.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "core/founditem.h"

namespace core {

class FoundItems {
public:
    FoundItems();
    ~FoundItems();
    FoundItems(const FoundItems&) = delete;
    FoundItems& operator=(const FoundItems&) = delete;

    void Clear();
    // Adds an item; its id (kNoItem past the 268 million items it holds).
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

    static constexpr std::size_t kChunkBits = 12;
    static constexpr std::size_t kChunk = std::size_t{1} << kChunkBits;
    static constexpr std::size_t kMaxChunks = std::size_t{1} << 16;
    FoundItem& Slot(std::size_t i) const { return m_chunks[i >> kChunkBits][i & (kChunk - 1)]; }

    std::unique_ptr<std::unique_ptr<FoundItem[]>[]> m_chunks;
    std::atomic<std::size_t> m_size{0};
    // Guards the children index.
    mutable std::mutex m_mutex;
    // Children by parent, built when first asked for after a change.
    mutable std::vector<std::vector<ItemId>> m_children;
    mutable bool m_childrenValid = false;
    mutable std::size_t m_childrenSize = 0;  // the items the lists were built for
};

}  // namespace core
