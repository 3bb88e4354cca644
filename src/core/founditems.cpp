#include "core/founditems.h"

#include <algorithm>
#include <unordered_set>

namespace core {

void FoundItems::Clear() {
    std::lock_guard lock(m_mutex);
    m_items.clear();
    m_children.clear();
    m_childrenValid = false;
}

ItemId FoundItems::Add(FoundItem item) {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
    m_childrenValid = false;
    return static_cast<ItemId>(m_items.size() - 1);
}

std::size_t FoundItems::Size() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
}

bool FoundItems::Valid(ItemId id) const {
    std::lock_guard lock(m_mutex);
    return id >= 0 && static_cast<std::size_t>(id) < m_items.size();
}

const FoundItem* FoundItems::At(ItemId id) const {
    std::lock_guard lock(m_mutex);
    return &m_items.at(static_cast<std::size_t>(id));
}

FoundItem& FoundItems::Mutable(ItemId id) {
    std::lock_guard lock(m_mutex);
    m_childrenValid = false;  // the caller may move it
    return m_items.at(static_cast<std::size_t>(id));
}

void FoundItems::SetParent(ItemId id, ItemId parent) {
    std::lock_guard lock(m_mutex);
    m_items.at(static_cast<std::size_t>(id)).parent = parent == id ? kNoItem : parent;
    m_childrenValid = false;
}

void FoundItems::BuildChildren() const {
    if (m_childrenValid) return;
    m_children.assign(m_items.size(), {});
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        const ItemId parent = m_items[i].parent;
        if (parent >= 0 && static_cast<std::size_t>(parent) < m_items.size() && parent != static_cast<ItemId>(i))
            m_children[static_cast<std::size_t>(parent)].push_back(static_cast<ItemId>(i));
    }
    m_childrenValid = true;
}

std::vector<ItemId> FoundItems::ChildrenOf(ItemId id) const {
    std::lock_guard lock(m_mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= m_items.size()) return {};
    BuildChildren();
    return m_children[static_cast<std::size_t>(id)];
}

std::vector<ItemId> FoundItems::Subtree(ItemId id) const {
    std::lock_guard lock(m_mutex);
    if (id < 0 || static_cast<std::size_t>(id) >= m_items.size()) return {};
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
    const auto valid = [this](ItemId id) { return id >= 0 && static_cast<std::size_t>(id) < m_items.size(); };
    // The folders above an item, nearest first, each once: a damaged volume
    // may link folders in a ring.
    const auto ancestors = [&](ItemId id) {
        std::vector<ItemId> chain;
        std::unordered_set<ItemId> seen{id};
        for (ItemId up = m_items[static_cast<std::size_t>(id)].parent; valid(up) && seen.insert(up).second;
             up = m_items[static_cast<std::size_t>(up)].parent)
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
            if (!chosen.count(up) || !m_items[static_cast<std::size_t>(up)].IsFolder()) continue;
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
        const ItemId first = m_items[static_cast<std::size_t>(id)].sameAs;
        if (!valid(first)) {
            once.push_back(id);
            continue;
        }
        bool covered = chosen.count(first) != 0;
        for (ItemId up : ancestors(first))
            covered |= chosen.count(up) && m_items[static_cast<std::size_t>(up)].IsFolder();
        if (!covered && firsts.insert(first).second) once.push_back(id);
    }
    return once;
}

}  // namespace core
