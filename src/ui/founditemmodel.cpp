#include "ui/founditemmodel.h"

#include <QApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStyle>
#include <algorithm>
#include <mutex>

#include "core/strings.h"
#include "platform/shell.h"

namespace ui {

// Carries the store's "changes pending" call (made on the writer's thread) to
// the model; the model detaches it when it goes, so a late call does nothing.
struct FoundItemModel::Relay {
    std::mutex mutex;
    QPointer<FoundItemModel> model;
};

FoundItemModel::FoundItemModel(core::FoundItemList& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list), m_relay(std::make_shared<Relay>()) {
    m_relay->model = this;
    for (UINT id : {core::IDS_COLUMN_FILE, core::IDS_COLUMN_FOLDER, core::IDS_COLUMN_TYPE, core::IDS_COLUMN_SIZE,
                    core::IDS_COLUMN_MODIFIED, core::IDS_COLUMN_ATTRIBUTE}) {
        m_headers << QString::fromStdString(core::LoadString(id));
    }
    m_headers << QString() << QString() << QString() << QStringLiteral("State");
    std::weak_ptr<Relay> relay = m_relay;
    m_subscriber = m_list.Subscribe([relay] {
        auto r = relay.lock();
        if (!r) return;
        std::lock_guard lock(r->mutex);
        if (r->model) QMetaObject::invokeMethod(r->model.data(), &FoundItemModel::ApplyChanges, Qt::QueuedConnection);
    });
    // Rows that are already in the store.
    m_rowCount = 0;
    int count = 0;
    m_list.TakeChanges(m_subscriber, &count);
    m_rowCount = count;
}

FoundItemModel::~FoundItemModel() {
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->model = nullptr;
    }
    m_list.Unsubscribe(m_subscriber);
}

void FoundItemModel::ApplyChanges() {
    int storeCount = 0;
    const auto changes = m_list.TakeChanges(m_subscriber, &storeCount);
    if (changes.empty()) return;
    for (const auto& change : changes) {
        switch (change.kind) {
        case core::FoundItemList::Change::Reset:
            // Everything is read again; the count taken with the changes
            // already holds every later change of this batch.
            beginResetModel();
            m_rowCount = storeCount;
            endResetModel();
            emit rowsReset();
            return;
        case core::FoundItemList::Change::Inserted: {
            const int first = std::clamp(change.first, 0, m_rowCount);
            beginInsertRows(QModelIndex(), first, first + change.count - 1);
            m_rowCount += change.count;
            endInsertRows();
            break;
        }
        case core::FoundItemList::Change::Removed: {
            if (change.first < 0 || change.first + change.count > m_rowCount) break;
            beginRemoveRows(QModelIndex(), change.first, change.first + change.count - 1);
            m_rowCount -= change.count;
            endRemoveRows();
            break;
        }
        case core::FoundItemList::Change::Updated: {
            const int last = std::min(change.first + change.count, m_rowCount) - 1;
            if (change.first <= last)
                emit dataChanged(index(change.first, 0), index(last, kColumnCount - 1));
            break;
        }
        }
    }
    if (m_rowCount != storeCount) {
        // Should the two ever disagree, the store is right.
        beginResetModel();
        m_rowCount = storeCount;
        endResetModel();
        emit rowsReset();
    }
}

int FoundItemModel::TextLength(int row, int column) const {
    if (row < 0 || row >= m_rowCount) return 0;
    if (column == kStateColumn) return static_cast<int>(core::StateText(m_list.GetItemState(row)).size());
    return static_cast<int>(m_list.GetItemText(row, column).size());
}

int FoundItemModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_rowCount; }

int FoundItemModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

Qt::Alignment FoundItemModel::ColumnAlignment(int column) {
    switch (column) {
    case 0:
    case 5: return Qt::AlignHCenter | Qt::AlignVCenter;
    case 1:
    case 2:
    case 4:
    case kStateColumn: return Qt::AlignLeft | Qt::AlignVCenter;
    default: return Qt::AlignRight | Qt::AlignVCenter;
    }
}

int FoundItemModel::ColumnWidth(int column) {
    static constexpr int kWidths[kColumnCount] = {100, 250, 110, 80, 110, 70, 0, 0, 0, 130};
    return column >= 0 && column < kColumnCount ? kWidths[column] : 0;
}

QIcon FoundItemModel::IconFor(int image) const {
    auto it = m_icons.find(image);
    if (it != m_icons.end()) return *it;
    const QStyle* style = QApplication::style();
    const QIcon standard = style->standardIcon(image == platform::kIconFolder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    QIcon icon = QIcon::fromTheme(QString::fromStdString(platform::SystemIconName(image)));
    if (icon.isNull()) icon = QIcon::fromTheme(QString::fromStdString(platform::SystemIconFallbackName(image)));
    if (icon.isNull()) icon = standard;
    m_icons.insert(image, icon);
    return icon;
}

QVariant FoundItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rowCount) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == kStateColumn)
            return QString::fromStdString(core::StateText(m_list.GetItemState(index.row())));
        return QString::fromStdString(m_list.GetItemText(index.row(), index.column()));
    case Qt::DecorationRole:
        if (index.column() != 0) return {};
        return IconFor(m_list.GetImage(index.row()));
    case Qt::TextAlignmentRole: return QVariant::fromValue(ColumnAlignment(index.column()));
    default: return {};
    }
}

QVariant FoundItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= m_headers.size()) return {};
    if (role == Qt::DisplayRole) return m_headers[section];
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(ColumnAlignment(section));
    return {};
}

Qt::ItemFlags FoundItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (index.column() == 0) f |= Qt::ItemIsEditable;
    return f;
}

bool FoundItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 0 || role != Qt::EditRole || index.row() >= m_rowCount) return false;
    if (!m_list.SetItemText(index.row(), 0, value.toString().toStdString())) return false;
    emit dataChanged(index, index);
    return true;
}

}  // namespace ui
