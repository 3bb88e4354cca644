#include "ui/listcolumns.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <algorithm>

#include "core/rowformat.h"
#include "ui/dialogunits.h"
#include "ui/founditemmodel.h"

namespace ui {
namespace {

// The digit that is widest in `font` (most faces give all ten one width).
QChar WidestDigit(const QFontMetrics& metrics) {
    QChar widest = QLatin1Char('0');
    for (char d = '1'; d <= '9'; ++d) {
        if (metrics.horizontalAdvance(QLatin1Char(d)) > metrics.horizontalAdvance(widest)) widest = QLatin1Char(d);
    }
    return widest;
}

// Every letter an attribute cell can hold, in the longest form the list writes.
QString WidestAttributes(const QFontMetrics& metrics) {
    const QString fat = QString::fromStdString(core::FatAttributeText(0xFF));
    // The letters NTFS items carry together in practice: read-only, hidden,
    // system, folder, archive, and one of encrypted, compressed or sparse.
    const QString ntfs = QString::fromStdString(core::NtfsAttributeText(
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
            FILE_ATTRIBUTE_SPARSE_FILE,
        core::kNtfsNameFlagDirectory));
    return metrics.horizontalAdvance(fat) >= metrics.horizontalAdvance(ntfs) ? fat : ntfs;
}

}  // namespace

ListColumns::ListColumns(QTableView* view) : QObject(view), m_view(view), m_viewport(view->viewport()) {
    m_viewport->installEventFilter(this);
    view->installEventFilter(this);
    connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, &ListColumns::SectionResized);
    if (QAbstractItemModel* model = view->model()) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { NoteRows(first, last); });
        // A reset with the same number of rows is a sort: nothing new to fit.
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
                [this] { m_rowsBeforeReset = m_view->model()->rowCount(); });
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            const int rows = m_view->model()->rowCount();
            if (rows == m_rowsBeforeReset) return;
            // A new list: State follows its rows again.
            m_stateKinds = 0;
            m_longestName.clear();
            NoteRows(0, rows - 1);
            Apply();
        });
        // States are told after the rows, and again after a wipe.
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    if (topLeft.column() <= FoundItemModel::kStateColumn &&
                        bottomRight.column() >= FoundItemModel::kStateColumn)
                        NoteStates(topLeft.row(), bottomRight.row());
                });
        NoteRows(0, model->rowCount() - 1);
    }
    Apply();
}

int ListColumns::ScaledWidth(int column, const QFont& font) {
    const DialogUnits du(font);
    return (FoundItemModel::ColumnWidth(column) * du.BaseX() + kLayoutBaseX / 2) / kLayoutBaseX;
}

int ListColumns::CellWidth(const QTableView* view, int column, const QString& text) {
    // An item view draws a cell's text inside the focus frame's margin plus one
    // pixel on each side; a grid line takes one more.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    return QFontMetrics(view->font()).horizontalAdvance(text) + 2 * margin + (view->showGrid() ? 1 : 0) + 1;
}

QString ListColumns::WidestText(int column, const QFont& font, int sizeChars, int timeChars) {
    const QFontMetrics metrics(font);
    const QChar digit = WidestDigit(metrics);
    switch (column) {
    case core::kColSize: return QString(sizeChars, digit);
    case core::kColModified: {
        // "YYYY/MM/DD hh:mm", with a longer year where a cell has one.
        const QString two(2, digit);
        return QString(std::max(timeChars - 12, 1), digit) + QLatin1Char('/') + two + QLatin1Char('/') + two +
               QLatin1Char(' ') + two + QLatin1Char(':') + two;
    }
    case core::kColAttributes: return WidestAttributes(metrics);
    default: return {};
    }
}

QString ListColumns::WidestStateText(const QFont& font, unsigned kinds) {
    const QFontMetrics metrics(font);
    QString widest;
    for (auto kind : {core::ItemState::Intact, core::ItemState::Partly, core::ItemState::Guessed,
                      core::ItemState::Overwritten}) {
        if (!(kinds & (1u << kind))) continue;
        const QString text = QString::fromStdString(core::StateText({kind, 99}));
        if (metrics.horizontalAdvance(text) > metrics.horizontalAdvance(widest)) widest = text;
    }
    return widest;
}

int ListColumns::BaseWidth(int column) const {
    int width = ScaledWidth(column, m_view->font());
    if (width == 0) return 0;
    if (column == core::kColName && !m_longestName.isEmpty()) {
        // The name's text, its icon and the icon's margin.
        const int icon = m_view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, m_view);
        const int need = CellWidth(m_view, column, m_longestName) + icon + 8;
        return std::max(width, std::min(need, 2 * width));
    }
    if (column == FoundItemModel::kStateColumn) {
        const QString widest = WidestStateText(m_view->font(), m_stateKinds);
        return std::max(widest.isEmpty() ? 0 : CellWidth(m_view, column, widest),
                        m_view->horizontalHeader()->sectionSizeHint(column));
    }
    if (column == core::kColSize || column == core::kColModified || column == core::kColAttributes) {
        width = std::max(width, CellWidth(m_view, column, WidestText(column, m_view->font(), m_sizeChars, m_timeChars)));
        width = std::max(width, m_view->horizontalHeader()->sectionSizeHint(column));
    }
    return width;
}

void ListColumns::Apply() {
    if (m_applying) return;
    m_applying = true;
    std::array<int, FoundItemModel::kColumnCount> widths{};
    int total = 0;
    for (int c = 0; c < FoundItemModel::kColumnCount; ++c) {
        widths[c] = m_userSized[c] ? m_view->columnWidth(c) : BaseWidth(c);
        total += widths[c];
    }
    // Spare room goes to File and Folder, one part to two, as the nominal
    // widths share it.
    const int spare = m_view->viewport()->width() - total;
    const bool nameFree = !m_userSized[core::kColName], folderFree = !m_userSized[core::kColFolder];
    if (spare > 0 && (nameFree || folderFree)) {
        if (nameFree && folderFree) {
            const int toName = spare / 3;
            widths[core::kColName] += toName;
            widths[core::kColFolder] += spare - toName;
        } else {
            widths[nameFree ? core::kColName : core::kColFolder] += spare;
        }
    }
    // Short of room, Folder and then File give some of theirs (down to File's
    // nominal width), so the size, times, attributes and State stay in view.
    if (spare < 0) {
        int missing = -spare;
        const int floor = ScaledWidth(core::kColName, m_view->font());
        for (int c : {core::kColFolder, core::kColName}) {
            if (m_userSized[c] || missing <= 0) continue;
            const int give = std::min(missing, std::max(widths[c] - floor, 0));
            widths[c] -= give;
            missing -= give;
        }
    }
    for (int c = 0; c < FoundItemModel::kColumnCount; ++c) {
        if (widths[c] == 0) {
            m_view->setColumnHidden(c, true);
        } else if (m_view->columnWidth(c) != widths[c]) {
            m_view->setColumnWidth(c, widths[c]);
        }
    }
    m_applying = false;
}

void ListColumns::NoteStates(int first, int last) {
    const auto* found = qobject_cast<const FoundItemModel*>(m_view->model());
    if (!found || first > last) return;
    unsigned kinds = m_stateKinds;
    for (int r = first; r <= last && r < found->rowCount(); ++r) kinds |= 1u << found->State(r).kind;
    kinds &= ~(1u << core::ItemState::Unknown);
    if (kinds == m_stateKinds) return;
    m_stateKinds = kinds;
    Apply();
}

void ListColumns::NoteRows(int first, int last) {
    QAbstractItemModel* model = m_view->model();
    if (!model || first > last) return;
    NoteStates(first, last);
    // Sizes and times are digits and ASCII signs: their length tells their width.
    const auto* found = qobject_cast<const FoundItemModel*>(model);
    auto length = [&](int row, int column) {
        return found ? found->TextLength(row, column)
                     : static_cast<int>(model->index(row, column).data().toString().size());
    };
    int sizeChars = m_sizeChars, timeChars = m_timeChars;
    int nameChars = static_cast<int>(m_longestName.toUtf8().size()), longestRow = -1;
    for (int r = first; r <= last; ++r) {
        sizeChars = std::max(sizeChars, length(r, core::kColSize));
        timeChars = std::max(timeChars, length(r, core::kColModified));
        if (const int name = length(r, core::kColName); name > nameChars) {
            nameChars = name;
            longestRow = r;
        }
    }
    if (longestRow >= 0) m_longestName = model->index(longestRow, core::kColName).data().toString();
    if (sizeChars == m_sizeChars && timeChars == m_timeChars && longestRow < 0) return;
    m_sizeChars = sizeChars;
    m_timeChars = timeChars;
    Apply();
}

void ListColumns::SectionResized(int column, int, int newWidth) {
    // A column the user sizes keeps the width given; the cells still elide.
    if (m_applying || column < 0 || column >= FoundItemModel::kColumnCount) return;
    if (newWidth > 0) m_userSized[column] = true;
}

bool ListColumns::eventFilter(QObject* watched, QEvent* event) {
    // Only the pointers are compared: the filter also sees the view's last
    // events while it is being destroyed.
    if ((watched == m_viewport && event->type() == QEvent::Resize) ||
        (watched == m_view && (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)))
        Apply();
    return QObject::eventFilter(watched, event);
}

}  // namespace ui
