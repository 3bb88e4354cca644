#include "core/founditems.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_set>

namespace core {

FoundItems::FoundItems() : m_chunks(new std::unique_ptr<FoundItem[]>[kMaxChunks]) {}

FoundItems::~FoundItems() = default;

void FoundItems::Clear() {
    std::lock_guard lock(m_mutex);
    const std::size_t size = m_size.load();
    m_size.store(0, std::memory_order_release);
    for (std::size_t c = 0; c * kChunk < size; ++c) m_chunks[c].reset();
    m_children.clear();
    m_childrenValid = false;
}

ItemId FoundItems::Add(FoundItem item) {
    const std::size_t size = m_size.load(std::memory_order_relaxed);
    if (size >= kChunk * kMaxChunks || size >= static_cast<std::size_t>(INT32_MAX)) return kNoItem;
    if ((size & (kChunk - 1)) == 0 && !m_chunks[size >> kChunkBits])
        m_chunks[size >> kChunkBits] = std::make_unique<FoundItem[]>(kChunk);
    // An item found again names the first finding, never another repeat.
    if (item.sameAs >= 0 && static_cast<std::size_t>(item.sameAs) < size && Slot(item.sameAs).sameAs != kNoItem)
        item.sameAs = Slot(item.sameAs).sameAs;
    if (item.sameAs >= 0 && static_cast<std::size_t>(item.sameAs) >= size) item.sameAs = kNoItem;
    Slot(size) = std::move(item);
    // No lock: the children lists know the size they were built for, so a
    // new item makes them be built again (an item's parent changes only
    // under the lock).
    // Published whole: a reader that sees the new size sees the item.
    m_size.store(size + 1, std::memory_order_release);
    return static_cast<ItemId>(size);
}

std::size_t FoundItems::Size() const { return m_size.load(std::memory_order_acquire); }

bool FoundItems::Valid(ItemId id) const { return id >= 0 && static_cast<std::size_t>(id) < Size(); }

const FoundItem* FoundItems::At(ItemId id) const {
    if (!Valid(id)) throw std::out_of_range("FoundItems: no such item");
    return &Slot(static_cast<std::size_t>(id));
}

FoundItem& FoundItems::Mutable(ItemId id) {
    std::lock_guard lock(m_mutex);
    m_childrenValid = false;  // the caller may move it
    return *const_cast<FoundItem*>(At(id));
}

void FoundItems::SetParent(ItemId id, ItemId parent) {
    std::lock_guard lock(m_mutex);
    const_cast<FoundItem*>(At(id))->parent = parent == id ? kNoItem : parent;
    m_childrenValid = false;
}

void FoundItems::BuildChildren() const {
    // One size for the whole build: items added meanwhile wait for the next.
    const std::size_t size = Size();
    if (m_childrenValid && m_childrenSize == size) return;
    m_children.assign(size, {});
    for (std::size_t i = 0; i < size; ++i) {
        const ItemId parent = Slot(i).parent;
        if (parent >= 0 && static_cast<std::size_t>(parent) < size && parent != static_cast<ItemId>(i))
            m_children[static_cast<std::size_t>(parent)].push_back(static_cast<ItemId>(i));
    }
    m_childrenSize = size;
    m_childrenValid = true;
}

std::vector<ItemId> FoundItems::ChildrenOf(ItemId id) const {
    std::lock_guard lock(m_mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= Size()) return {};
    BuildChildren();
    return m_children[static_cast<std::size_t>(id)];
}

std::vector<ItemId> FoundItems::Subtree(ItemId id) const {
    std::lock_guard lock(m_mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= Size()) return {};
    BuildChildren();
    std::vector<ItemId> order{id};
    std::unordered_set<ItemId> seen{id};
    // Breadth first over an explicit list: no recursion, however deep.
    for (std::size_t next = 0; next < order.size(); ++next) {
        for (ItemId child : m_children[static_cast<std::size_t>(order[next])]) {
            if (seen.insert(child).second) order.push_back(child);
        }
    }
    return order;
}

std::vector<ItemId> FoundItems::TopmostOf(const std::vector<ItemId>& selected) const {
    std::lock_guard lock(m_mutex);
    const auto valid = [this](ItemId id) { return id >= 0 && static_cast<std::size_t>(id) < Size(); };
    // The folders above an item, nearest first, each once: a damaged volume
    // may link folders in a ring.
    const auto ancestors = [&](ItemId id) {
        std::vector<ItemId> chain;
        std::unordered_set<ItemId> seen{id};
        for (ItemId up = Slot(static_cast<std::size_t>(id)).parent; valid(up) && seen.insert(up).second;
             up = Slot(static_cast<std::size_t>(up)).parent)
            chain.push_back(up);
        return chain;
    };
    const std::unordered_set<ItemId> chosen(selected.begin(), selected.end());
    std::vector<ItemId> topmost;
    std::unordered_set<ItemId> taken;
    for (ItemId id : selected) {
        if (!valid(id) || !taken.insert(id).second) continue;
        bool inside = false;
        for (ItemId up : ancestors(id)) {
            if (!chosen.count(up) || !Slot(static_cast<std::size_t>(up)).IsFolder()) continue;
            // Folders in a ring lie inside each other: the one with the
            // lowest id stands for them.
            const auto above = ancestors(up);
            const bool ring = std::find(above.begin(), above.end(), id) != above.end();
            if (!ring || up < id) {
                inside = true;
                break;
            }
        }
        if (!inside) topmost.push_back(id);
    }
    // An entry found twice is written once: a second finding goes when its
    // first one is chosen, or lies inside a chosen folder, or another second
    // finding of it came before.
    std::vector<ItemId> once;
    std::unordered_set<ItemId> firsts;
    for (ItemId id : topmost) {
        const ItemId first = Slot(static_cast<std::size_t>(id)).sameAs;
        if (!valid(first)) {
            once.push_back(id);
            continue;
        }
        bool covered = chosen.count(first) != 0;
        for (ItemId up : ancestors(first))
            covered |= chosen.count(up) && Slot(static_cast<std::size_t>(up)).IsFolder();
        if (!covered && firsts.insert(first).second) once.push_back(id);
    }
    return once;
}

}  // namespace core
