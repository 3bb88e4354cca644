// The widths of the found-item list's columns. The list's pixel widths were
// made for a dialog font narrower than this desktop's, so each is scaled by the
// list font's dialog base unit against that font's; Size, Last Modification
// and Attribute are never narrower than their widest text (and their header
// with its sort arrow), so a number or a time is never cut. State is as wide as
// the widest state its rows have (or its header), not more: the room a longer
// state would need goes to the names until such a state is shown. When the
// File is as wide as its longest name needs, up to twice its own width. When the
// list is wider than its columns, File and Folder share the spare room until
// the user sizes one of them by hand.
#pragma once

#include <QFont>
#include <QObject>
#include <array>

#include "core/founditemlist.h"

class QTableView;

namespace ui {

// The average character width, in pixels, of the dialog font the list's pixel
// widths were made for.
inline constexpr int kLayoutBaseX = 6;

class ListColumns : public QObject {
    Q_OBJECT
public:
    // Sizes `view`'s columns now and again whenever it or its rows change.
    explicit ListColumns(QTableView* view);

    // The nominal width of `column`, scaled to `font`.
    static int ScaledWidth(int column, const QFont& font);
    // The width the text of a cell needs in `view`, with the cell's margins.
    static int CellWidth(const QTableView* view, int column, const QString& text);
    // The widest text column 3, 4 or 5 can hold with `sizeChars` digits in a
    // size and `timeChars` characters in a time (empty for other columns).
    static QString WidestText(int column, const QFont& font, int sizeChars, int timeChars);
    // The widest text of the states whose kinds are set in `kinds` (bit
    // 1 << ItemState::Kind); a Partly state in its widest share.
    static QString WidestStateText(const QFont& font, unsigned kinds);

    // The width `column` gets before any spare room is shared out.
    int BaseWidth(int column) const;
    // Sets every column's width for the view's current size.
    void Apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void NoteRows(int first, int last);
    void NoteStates(int first, int last);
    void SectionResized(int column, int oldWidth, int newWidth);

    QTableView* m_view;
    QObject* m_viewport;
    int m_sizeChars = 11;  // "%11llu"
    int m_timeChars = 16;  // "%4d/%02d/%02d %02d:%02d"
    unsigned m_stateKinds = 0;  // the kinds of state the rows have shown
    QString m_longestName;      // the longest name of the rows, in bytes  // the kinds of state the rows have shown
    int m_rowsBeforeReset = 0;
    bool m_applying = false;
    std::array<bool, core::FoundItemList::kColumns + 1> m_userSized{};  // the cells and State
};

}  // namespace ui
