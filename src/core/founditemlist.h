// The found-item list: the store of scan results. Every found file or folder
// is one row of nine text cells, with an image index, item data, its state and
// a selection flag. Scans append rows on a worker thread while the window, the console or
// the recovery code read them on others; views learn about changes in batches
// (see TakeChanges) so that a million rows stay smooth.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/cellarena.h"
#include "core/itemstate.h"
#include "platform/largebuffer.h"

namespace core {

class FoundItemList {
public:
    static constexpr int kColumns = 9;
    // Cells other than the name and the folder hold at most 254 characters
    // (UTF-16 units, as names are measured), never part of one. The name
    // (column 0) and the folder (column 1) are held whole: a 255-character
    // name is listed with all of them.
    static constexpr std::size_t kMaxCellLength = 254;
    static constexpr bool HoldsWholeText(int column) { return column == 0 || column == 1; }

    struct Change {
        enum Kind { Reset, Inserted, Removed, Updated } kind;
        int first = 0;
        int count = 0;
    };

    FoundItemList() = default;
    FoundItemList(const FoundItemList&) = delete;
    FoundItemList& operator=(const FoundItemList&) = delete;

    // Writers.
    void DeleteAllItems();
    // Inserts a row whose column 0 is `text`; an index past the end appends.
    // Returns the new row's index.
    int InsertItem(int index, const std::string& text, int image, std::intptr_t data);
    // Inserts a whole row at once: one lock and one change notice instead of
    // one per cell. Returns the new row's index.
    int InsertRow(int index, const std::array<std::string, kColumns>& cells, int image, std::intptr_t data,
                  ItemState state = {});
    // A row as AppendRows takes it.
    struct NewRow {
        std::array<std::string, kColumns> cells;
        int image = 0;
        std::intptr_t data = 0;
        ItemState state;
    };
    // Appends rows at the end under one lock, with one change notice: a scan
    // hands its rows over in batches, so the window thread, which reads the
    // list while it paints, never waits on the lock row after row.
    void AppendRows(const std::vector<NewRow>& rows);
    bool SetItemText(int row, int column, const std::string& text);
    bool DeleteItem(int row);
    // Removes every row whose data `remove` picks, with one change notice
    // (a Reset); how many went. Selection stays with the rows that stay.
    int DeleteItemsIf(const std::function<bool(std::intptr_t data)>& remove);
    bool SetItemData(int row, std::intptr_t data);
    // The item's state, kept beside the cells (not one of them).
    bool SetItemState(int row, ItemState state);
    // Sets the states of the first rows (row i takes states[i]) with one
    // change notice.
    void SetItemStates(const std::vector<ItemState>& states);
    // Sets every row's state from its data, with one change notice.
    void SetStatesByData(const std::function<ItemState(std::intptr_t data)>& stateOf);

    // Readers. Out-of-range rows read as empty.
    int GetItemCount() const;
    std::string GetItemText(int row, int column) const;
    std::array<std::string, kColumns> GetRow(int row) const;
    // Calls `visit` with the cells and the state of rows `first` to
    // `first + count - 1` (those that are in the list) under one lock, the
    // cells as the list holds them: each of the nine followed by a NUL. A
    // reader of every row pays no copy of a cell. `visit` must not call the
    // list: keep batches small, writers wait meanwhile.
    void VisitRows(int first, int count,
                   const std::function<void(std::string_view cells, ItemState state)>& visit) const;
    int GetImage(int row) const;
    std::intptr_t GetItemData(int row) const;
    ItemState GetItemState(int row) const;

    // Selection.
    void SetSelected(int row, bool selected);
    void SelectOnly(const std::vector<int>& rows);
    bool IsSelected(int row) const;
    // The next selected row after `after` (-1 for the first), or -1.
    int GetNextSelected(int after) const;
    std::vector<int> SelectedRows() const;

    // Reorders rows by a comparison of their item data, as a list control's
    // sort does; selection travels with its row.
    void SortItems(const std::function<int(std::intptr_t, std::intptr_t)>& compare);
    // Puts the rows in the given order: row i becomes the row that was at
    // order[i]. `order` must be a permutation of the rows; otherwise nothing
    // moves and false comes back.
    bool ApplyOrder(const std::vector<int>& order);

    // Change notification. A view subscribes once; `pending` is called (on the
    // writer's thread) when changes start to pile up after the view last took
    // them, and not again until TakeChanges empties the queue.
    int Subscribe(std::function<void()> pending);
    void Unsubscribe(int subscriber);
    std::vector<Change> TakeChanges(int subscriber);
    // The same, with the row count at the moment the changes were taken, so a
    // view that re-reads everything after a Reset counts no row twice.
    std::vector<Change> TakeChanges(int subscriber, int* rowCount);

private:
    struct Row {
        std::string_view cells;  // the nine cells, each followed by a NUL, in m_cells
        int image = 0;
        std::intptr_t data = 0;
        bool selected = false;
        ItemState state;  // two bytes in the row's padding
    };
    struct Subscriber {
        int id;
        std::function<void()> pending;
        std::vector<Change> queue;
        bool notified = false;
    };

    static std::string CellOf(const Row& row, int column);
    void SetCell(Row& row, int column, const std::string& text);
    int Insert(int index, std::string_view packed, int image, std::intptr_t data, ItemState state = {});
    bool Valid(int row) const { return row >= 0 && row < static_cast<int>(m_rows.size()); }
    // Records a change for every subscriber; returns the callbacks to run once
    // the lock is released.
    std::vector<std::function<void()>> Record(Change change);
    static void Run(const std::vector<std::function<void()>>& callbacks);

    mutable std::shared_mutex m_mutex;
    std::vector<Row, platform::LargeAllocator<Row>> m_rows;
    CellArena m_cells;
    std::vector<Subscriber> m_subscribers;
    int m_nextSubscriber = 1;
};

}  // namespace core
