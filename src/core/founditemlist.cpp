#include "core/founditemlist.h"

#include <algorithm>

#include "core/text.h"

namespace core {
namespace {

// A queue longer than this is replaced by one Reset: the view reloads anyway.
constexpr std::size_t kMaxQueuedChanges = 512;

// Appends a cell of `column`: up to its first NUL; the name and the folder
// whole, other cells at most kMaxCellLength characters, always whole ones.
void AppendCell(std::string& out, std::string_view text, int column) {
    text = text.substr(0, text.find('\0'));
    if (FoundItemList::HoldsWholeText(column))
        out.append(text);
    else
        out.append(CutToCharacters(text, FoundItemList::kMaxCellLength));
}

}  // namespace

std::string FoundItemList::CellOf(const Row& row, int column) {
    std::size_t start = 0;
    for (int c = 0; c < column; ++c) start = row.cells.find('\0', start) + 1;
    return std::string(row.cells.substr(start, row.cells.find('\0', start) - start));
}

void FoundItemList::SetCell(Row& row, int column, const std::string& text) {
    std::size_t start = 0;
    for (int c = 0; c < column; ++c) start = row.cells.find('\0', start) + 1;
    const std::size_t end = row.cells.find('\0', start);
    std::string packed(row.cells.substr(0, start));
    AppendCell(packed, text, column);
    packed.append(row.cells.substr(end));
    row.cells = m_cells.Store(packed);
}

std::vector<std::function<void()>> FoundItemList::Record(Change change) {
    std::vector<std::function<void()>> callbacks;
    for (auto& s : m_subscribers) {
        auto& q = s.queue;
        bool merged = false;
        if (!q.empty()) {
            Change& last = q.back();
            if (change.kind == Change::Reset) {
                q.clear();
            } else if (last.kind == Change::Inserted && change.kind == Change::Inserted &&
                       change.first == last.first + last.count) {
                last.count += change.count;  // consecutive appends
                merged = true;
            } else if (last.kind == Change::Inserted && change.kind == Change::Updated &&
                       change.first >= last.first && change.first + change.count <= last.first + last.count) {
                merged = true;  // the view has not seen these rows yet
            } else if (last.kind == Change::Updated && change.kind == Change::Updated &&
                       change.first == last.first && change.count == last.count) {
                merged = true;
            }
        }
        if (!merged) {
            if (q.size() >= kMaxQueuedChanges) {
                q.clear();
                change = Change{Change::Reset};
            }
            q.push_back(change);
        }
        if (!s.notified && s.pending) {
            s.notified = true;
            callbacks.push_back(s.pending);
        }
    }
    return callbacks;
}

void FoundItemList::Run(const std::vector<std::function<void()>>& callbacks) {
    for (const auto& cb : callbacks) cb();
}

void FoundItemList::DeleteAllItems() {
    std::vector<std::function<void()>> callbacks;
    {
        std::unique_lock lock(m_mutex);
        m_rows.clear();
        m_cells.Clear();
        callbacks = Record({Change::Reset});
    }
    Run(callbacks);
}

int FoundItemList::InsertItem(int index, const std::string& text, int image, std::intptr_t data) {
    std::string packed;
    AppendCell(packed, text, 0);
    packed.append(kColumns, '\0');
    return Insert(index, packed, image, data);
}

int FoundItemList::InsertRow(int index, const std::array<std::string, kColumns>& cells, int image,
                             std::intptr_t data, ItemState state) {
    std::string packed;
    packed.reserve(256);
    for (int column = 0; column < kColumns; ++column) {
        AppendCell(packed, cells[static_cast<std::size_t>(column)], column);
        packed += '\0';
    }
    return Insert(index, packed, image, data, state);
}

void FoundItemList::AppendRows(const std::vector<NewRow>& rows) {
    if (rows.empty()) return;
    // Packed before the lock is taken.
    std::string packed;
    std::vector<std::size_t> ends;
    ends.reserve(rows.size());
    for (const NewRow& row : rows) {
        for (int column = 0; column < kColumns; ++column) {
            AppendCell(packed, row.cells[static_cast<std::size_t>(column)], column);
            packed += '\0';
        }
        ends.push_back(packed.size());
    }
    std::vector<std::function<void()>> callbacks;
    {
        std::unique_lock lock(m_mutex);
        const int at = static_cast<int>(m_rows.size());
        std::size_t from = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Row row;
            row.cells = m_cells.Store(std::string_view(packed).substr(from, ends[i] - from));
            row.image = rows[i].image;
            row.data = rows[i].data;
            row.state = rows[i].state;
            m_rows.push_back(row);
            from = ends[i];
        }
        callbacks = Record({Change::Inserted, at, static_cast<int>(rows.size())});
    }
    Run(callbacks);
}

int FoundItemList::Insert(int index, std::string_view packed, int image, std::intptr_t data, ItemState state) {
    std::vector<std::function<void()>> callbacks;
    int at = 0;
    {
        std::unique_lock lock(m_mutex);
        Row row;
        row.cells = m_cells.Store(packed);
        row.image = image;
        row.data = data;
        row.state = state;
        at = (index < 0 || index > static_cast<int>(m_rows.size())) ? static_cast<int>(m_rows.size()) : index;
        m_rows.insert(m_rows.begin() + at, row);
        callbacks = Record({Change::Inserted, at, 1});
    }
    Run(callbacks);
    return at;
}

bool FoundItemList::SetItemText(int row, int column, const std::string& text) {
    std::vector<std::function<void()>> callbacks;
    {
        std::unique_lock lock(m_mutex);
        if (!Valid(row) || column < 0 || column >= kColumns) return false;
        SetCell(m_rows[row], column, text);
        callbacks = Record({Change::Updated, row, 1});
    }
    Run(callbacks);
    return true;
}

bool FoundItemList::DeleteItem(int row) {
    std::vector<std::function<void()>> callbacks;
    {
        std::unique_lock lock(m_mutex);
        if (!Valid(row)) return false;
        m_rows.erase(m_rows.begin() + row);
        callbacks = Record({Change::Removed, row, 1});
    }
    Run(callbacks);
    return true;
}

int FoundItemList::DeleteItemsIf(const std::function<bool(std::intptr_t data)>& remove) {
    std::vector<std::function<void()>> callbacks;
    int removed = 0;
    {
        std::unique_lock lock(m_mutex);
        const auto end = std::remove_if(m_rows.begin(), m_rows.end(), [&](const Row& row) { return remove(row.data); });
        removed = static_cast<int>(m_rows.end() - end);
        if (removed == 0) return 0;
        m_rows.erase(end, m_rows.end());
        callbacks = Record({Change::Reset});
    }
    Run(callbacks);
    return removed;
}

void FoundItemList::SetStatesByData(const std::function<ItemState(std::intptr_t data)>& stateOf) {
    std::vector<std::function<void()>> callbacks;
    {
        std::unique_lock lock(m_mutex);
        if (m_rows.empty()) return;
        for (Row& row : m_rows) row.state = stateOf(row.data);
        callbacks = Record({Change::Updated, 0, static_cast<int>(m_rows.size())});
    }
    Run(callbacks);
}

bool FoundItemList::SetItemData(int row, std::intptr_t data) {
    std::unique_lock lock(m_mutex);
    if (!Valid(row)) return false;
    m_rows[row].data = data;
    return true;
}

bool FoundItemList::SetItemState(int row, ItemState state) {
    std::vector<std::function<void()>> callbacks;
    {
        std::unique_lock lock(m_mutex);
        if (!Valid(row)) return false;
        if (m_rows[row].state == state) return true;
        m_rows[row].state = state;
        callbacks = Record({Change::Updated, row, 1});
    }
    Run(callbacks);
    return true;
}

void FoundItemList::SetItemStates(const std::vector<ItemState>& states) {
    std::vector<std::function<void()>> callbacks;
    {
        std::unique_lock lock(m_mutex);
        const std::size_t count = std::min(states.size(), m_rows.size());
        if (count == 0) return;
        for (std::size_t i = 0; i < count; ++i) m_rows[i].state = states[i];
        callbacks = Record({Change::Updated, 0, static_cast<int>(count)});
    }
    Run(callbacks);
}

int FoundItemList::GetItemCount() const {
    std::shared_lock lock(m_mutex);
    return static_cast<int>(m_rows.size());
}

std::string FoundItemList::GetItemText(int row, int column) const {
    std::shared_lock lock(m_mutex);
    if (!Valid(row) || column < 0 || column >= kColumns) return {};
    return CellOf(m_rows[row], column);
}

std::array<std::string, FoundItemList::kColumns> FoundItemList::GetRow(int row) const {
    std::array<std::string, kColumns> cells;
    std::shared_lock lock(m_mutex);
    if (!Valid(row)) return cells;
    const std::string_view packed = m_rows[row].cells;
    std::size_t start = 0;
    for (int c = 0; c < kColumns; ++c) {
        const std::size_t end = packed.find('\0', start);
        cells[c] = std::string(packed.substr(start, end - start));
        start = end + 1;
    }
    return cells;
}

void FoundItemList::VisitRows(int first, int count,
                              const std::function<void(std::string_view cells, ItemState state)>& visit) const {
    std::shared_lock lock(m_mutex);
    for (int row = std::max(first, 0); row < first + count && Valid(row); ++row)
        visit(m_rows[row].cells, m_rows[row].state);
}

int FoundItemList::GetImage(int row) const {
    std::shared_lock lock(m_mutex);
    return Valid(row) ? m_rows[row].image : 0;
}

std::intptr_t FoundItemList::GetItemData(int row) const {
    std::shared_lock lock(m_mutex);
    return Valid(row) ? m_rows[row].data : 0;
}

ItemState FoundItemList::GetItemState(int row) const {
    std::shared_lock lock(m_mutex);
    return Valid(row) ? m_rows[row].state : ItemState{};
}

void FoundItemList::SetSelected(int row, bool selected) {
    std::unique_lock lock(m_mutex);
    if (Valid(row)) m_rows[row].selected = selected;
}

void FoundItemList::SelectOnly(const std::vector<int>& rows) {
    std::unique_lock lock(m_mutex);
    for (auto& r : m_rows) r.selected = false;
    for (int row : rows) {
        if (Valid(row)) m_rows[row].selected = true;
    }
}

bool FoundItemList::IsSelected(int row) const {
    std::shared_lock lock(m_mutex);
    return Valid(row) && m_rows[row].selected;
}

int FoundItemList::GetNextSelected(int after) const {
    std::shared_lock lock(m_mutex);
    for (int row = std::max(after + 1, 0); row < static_cast<int>(m_rows.size()); ++row) {
        if (m_rows[row].selected) return row;
    }
    return -1;
}

std::vector<int> FoundItemList::SelectedRows() const {
    std::shared_lock lock(m_mutex);
    std::vector<int> rows;
    for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
        if (m_rows[row].selected) rows.push_back(row);
    }
    return rows;
}

void FoundItemList::SortItems(const std::function<int(std::intptr_t, std::intptr_t)>& compare) {
    std::vector<std::function<void()>> callbacks;
    {
        std::unique_lock lock(m_mutex);
        std::stable_sort(m_rows.begin(), m_rows.end(),
                         [&](const Row& a, const Row& b) { return compare(a.data, b.data) < 0; });
        callbacks = Record({Change::Reset});
    }
    Run(callbacks);
}

bool FoundItemList::ApplyOrder(const std::vector<int>& order) {
    std::vector<std::function<void()>> callbacks;
    {
        std::unique_lock lock(m_mutex);
        if (order.size() != m_rows.size()) return false;
        std::vector<bool> seen(order.size(), false);
        for (int index : order) {
            if (!Valid(index) || seen[static_cast<std::size_t>(index)]) return false;
            seen[static_cast<std::size_t>(index)] = true;
        }
        decltype(m_rows) reordered;
        reordered.reserve(m_rows.size());
        for (int index : order) reordered.push_back(std::move(m_rows[static_cast<std::size_t>(index)]));
        m_rows.swap(reordered);
        callbacks = Record({Change::Reset});
    }
    Run(callbacks);
    return true;
}

int FoundItemList::Subscribe(std::function<void()> pending) {
    std::unique_lock lock(m_mutex);
    const int id = m_nextSubscriber++;
    m_subscribers.push_back({id, std::move(pending), {}, false});
    return id;
}

void FoundItemList::Unsubscribe(int subscriber) {
    std::unique_lock lock(m_mutex);
    std::erase_if(m_subscribers, [&](const Subscriber& s) { return s.id == subscriber; });
}

std::vector<FoundItemList::Change> FoundItemList::TakeChanges(int subscriber) {
    return TakeChanges(subscriber, nullptr);
}

std::vector<FoundItemList::Change> FoundItemList::TakeChanges(int subscriber, int* rowCount) {
    std::unique_lock lock(m_mutex);
    if (rowCount) *rowCount = static_cast<int>(m_rows.size());
    for (auto& s : m_subscribers) {
        if (s.id != subscriber) continue;
        std::vector<Change> changes;
        changes.swap(s.queue);
        s.notified = false;
        return changes;
    }
    return {};
}

}  // namespace core
