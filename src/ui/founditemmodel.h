// The found-item list as a table model: rows are read from the store on
// demand, and the store's change notices are applied on the window thread in
// batches, so a scan that adds a million rows keeps the window responsive.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <memory>

#include "core/founditemlist.h"

namespace ui {

class FoundItemModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FoundItemModel(core::FoundItemList& list, QObject* parent = nullptr);
    ~FoundItemModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Label editing: the name cell (column 0) takes the edited text as it is.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Applies the store's changes now (they also arrive on their own, queued).
    void ApplyChanges();
    // The length in bytes of a cell's text, read without making a QString.
    int TextLength(int row, int column) const;
    // A row's state; unknown for a row the model does not have.
    core::ItemState State(int row) const {
        return row >= 0 && row < m_rowCount ? m_list.GetItemState(row) : core::ItemState{};
    }
    // Header alignment and nominal width (in the layout font's pixels, 0 for
    // a hidden column) of a column, as the list's columns are made.
    static Qt::Alignment ColumnAlignment(int column);
    static int ColumnWidth(int column);

    core::FoundItemList& List() { return m_list; }

    // The model's columns: the store's nine cells, then the item's state. The
    // locator columns between Attribute and State are hidden, so State shows
    // right after Attribute.
    static constexpr int kStateColumn = core::FoundItemList::kColumns;
    static constexpr int kColumnCount = kStateColumn + 1;

signals:
    // After a reset of the rows (a new scan, a sort).
    void rowsReset();

private:
    struct Relay;
    QIcon IconFor(int image) const;

    core::FoundItemList& m_list;
    int m_subscriber = 0;
    int m_rowCount = 0;
    std::shared_ptr<Relay> m_relay;
    QStringList m_headers;
    mutable QHash<int, QIcon> m_icons;
};

}  // namespace ui
