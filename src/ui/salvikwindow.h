// The main window: the drive tree, the Scan, Recover and Wipe buttons, the
// name filter, two progress bars, the found-item list and the counters, placed
// as the dialog template places them and laid out again on every resize. It is
// the dialog core's view: calls from worker threads update a copy of the
// controls' state at once and reach the widgets in batches on the window
// thread; only the folder browser waits for an answer.
#pragma once

#include <QPointer>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/memoryview.h"
#include "ui/busydialog.h"
#include "ui/layout.h"
#include "ui/roundbutton.h"

class QAction;
class QPushButton;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QTimer;

namespace app {
class CSalvikDlg;
}
namespace platform {
struct DriveEntry;
}

namespace ui {

class CAboutDlg;
class FoundItemModel;
class ListColumns;
class PreviewPane;

// The list of found items; label editing starts only while the window allows it.
class FoundListView : public QTableView {
    Q_OBJECT
public:
    using QTableView::QTableView;
    using QTableView::edit;
    std::function<bool()> mayEdit;
    // A name is being edited.
    bool Editing() const { return state() == EditingState; }
    // The whole text of a cell the column cuts; empty for a cell shown whole.
    QString CutCellText(const QModelIndex& index) const;

protected:
    // F2 renames the current row, whichever of its cells is current.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // Home and End go to the first and the last row, not along the row.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // Tooltips: a cut cell's whole text.
    bool viewportEvent(QEvent* event) override;
};

class SalvikWindow : public QWidget, public app::MemoryView {
    Q_OBJECT
public:
    explicit SalvikWindow(QWidget* parent = nullptr);
    ~SalvikWindow() override;

    // The view, as the dialog core uses it.
    void SetControlText(int id, const std::string& text) override;
    void EnableControl(int id, bool enable) override;
    void SetProgressRange(int id, int lower, int upper) override;
    void SetProgressPos(int id, int position) override;
    void StepProgress(int id) override;
    std::optional<std::string> BrowseForFolder(const std::string& title) override;
    void OpenFolder(const std::string& path) override;
    void ShowBusyWindow(app::BusyMode mode) override;
    void ShowWorkCounts(std::uint64_t itemsDone, std::uint64_t itemsTotal, std::uint64_t bytesDone,
                        std::uint64_t bytesTotal) override;
    void WorkEnded() override;
    // The work bar's words ("3 of 10 items, 1.2 MB of 40 MB"), empty when no
    // recovery or wipe runs.
    QString WorkCountsText();
    // Whether closing now loses something (work running, a deep scan's list),
    // and the question asked then: true when the window may close.
    bool MayQuit();
    void CloseBusyWindow() override;

    app::CSalvikDlg& Dialog() { return *m_dialog; }
    QWidget* Control(int id) const;
    CRoundButton2* Button(int id) const;
    FoundListView* ListView() const { return m_list; }
    FoundItemModel* Model() const { return m_model; }
    ListColumns* Columns() const { return m_columns; }
    QTreeWidget* Tree() const { return m_tree; }
    CLoadMFTDlg* BusyWindow() const { return m_busy; }
    QAction* VersionInfoAction() const { return m_versionInfo; }
    // The preview pane under the list and its toggle (F3, the context menus).
    PreviewPane* Preview() const { return m_preview; }
    QAction* PreviewAction() const { return m_previewAction; }
    CRoundButtonStyle& GeneralStyle() { return m_styleGeneral; }
    CRoundButtonStyle& WipeStyle() { return m_styleWipe; }

    // Selects a drive of the tree by its letter; 0 selects the root item.
    void SelectDriveItem(char letter);
    // The tree's item of a drive, or null.
    QTreeWidgetItem* DriveItem(char letter) const;
    // Image files join the drive map and the tree (one drive per partition of
    // a disk image); the letters they got. Files that cannot be opened are
    // named in one box.
    std::vector<char> OpenImages(const QStringList& paths);
    // "Open Image...": the file dialog, then OpenImages.
    void ChooseImages();
    // Images a later copy of the program handed over: they join the tree as
    // OpenImages has them, and the window comes to the front.
    void TakeImages(const QStringList& paths);
    QAction* OpenImageAction() const { return m_openImage; }
    QPushButton* OpenImageButton() const { return m_openButton; }
    // A click on a column header: descending first, then alternating.
    void SortByColumn(int column);
    // A right click on the list at `position` (list viewport coordinates).
    void ListRightClick(const QPoint& position);
    // "&Version Info": the about box, modal.
    void ShowAboutBox();
    // The last word of the status line (why a sort, rename, recovery or wipe
    // was refused).
    QString StatusText() const;
    // The controls the Tab key visits, in order.
    QList<QWidget*> TabChain() const;

    // The layouts, as a resize runs them; exposed so both can be checked at
    // any client size.
    enum SizeType { kRestored = 0, kMinimised = 1, kMaximised = 2 };
    void ApplyLayout(SizeType type, QSize client);
    const LayoutRects& RememberedRects() const { return m_remembered; }
    bool FirstLayoutDone() const { return !m_bFirstLayout; }
    QWidget* SlotWidget(int slot) const;

    // The window's size when it opens: every column shown where the screen
    // has the room.
    QSize FirstSize() const;
    // The drive tree's width (the splitter's drag), kept within reason.
    void SetTreeWidth(int width);
    QWidget* Splitter() const { return m_splitter; }

    // Pushes the copied control state to the widgets now.
    void FlushControls();
    // Stops any worker, answers its open questions and closes the volume
    // handle once; the window can still be shown, but does nothing.
    void Shutdown();

    // How menus, the folder browser, the file manager and the about box are
    // run; tests replace them.
    std::function<QAction*(QMenu&, const QPoint&)> menuRunner;
    std::function<std::optional<std::string>(const std::string&)> folderChooser;
    std::function<void(const std::string&)> folderOpener;
    std::function<void(CAboutDlg&)> aboutRunner;
    std::function<QStringList()> imageChooser;
    // Asks "Stop and quit?"; true for yes.
    std::function<bool(const QString&)> quitQuestion;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void ConfigureButtons();
    void FillDriveTree();
    QTreeWidgetItem* AddDriveItem(const platform::DriveEntry& drive);
    void MarkDirty(int id);
    void ApplyControl(int id);
    void CaptureLayout();
    void PlaceOpenButton(const Edges& tree, const Edges& group);
    void PlaceSplitter(const Edges& tree, const Edges& list);
    void ShowStatus(const QString& text);
    void SyncSelectionToStore();
    void SyncSelectionFromStore();
    bool WorkerRunning();
    // Scan, Recover and Wipe: the command runs unless another one does; when
    // it has ended, the keyboard focus goes back to the list.
    void RunCommand(int id);
    void WatchRun();
    void RunEnded();
    QAction* RunMenu(QMenu& menu, const QPoint& globalPosition);
    void CreatePreview();
    // Gives the preview pane the lower part of the list's place while it is shown.
    void PlacePreview();

    std::unique_ptr<app::CSalvikDlg> m_dialog;
    std::map<int, QWidget*> m_controls;
    CRoundButtonStyle m_styleGeneral;
    CRoundButtonStyle m_styleWipe;
    QFont m_font;
    QTreeWidget* m_tree = nullptr;
    QTreeWidgetItem* m_rootItem = nullptr;
    FoundListView* m_list = nullptr;
    FoundItemModel* m_model = nullptr;
    ListColumns* m_columns = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_runWatch = nullptr;
    QPointer<QWidget> m_focusAtRunStart;
    QAction* m_versionInfo = nullptr;
    QAction* m_openImage = nullptr;
    QPushButton* m_openButton = nullptr;
    QWidget* m_splitter = nullptr;
    int m_savedTreeWidth = 0;
    // The command whose button is Stop while it runs (Recover or Wipe), or 0.
    int m_workId = 0;
    std::mutex m_countsMutex;
    QString m_countsText;
    QPointer<CLoadMFTDlg> m_busy;
    PreviewPane* m_preview = nullptr;
    QAction* m_previewAction = nullptr;
    QRect m_listArea;  // the list's place as the layout set it

    std::mutex m_dirtyMutex;
    std::set<int> m_dirty;
    bool m_flushPosted = false;
    bool m_syncingSelection = false;

    LayoutRects m_remembered{};
    bool m_bFirstLayout = true;

    // Sort state kept between clicks: the last column, and the direction.
    int m_nSortColumn = -1;
    bool m_bSortAscending = true;
};

}  // namespace ui
