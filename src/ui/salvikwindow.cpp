#include "ui/salvikwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <algorithm>
#include <numeric>
#include <cctype>
#include <cstdio>

#include "app/salvikdlg.h"
#include "core/rowformat.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "platform/messagebox.h"
#include "ui/aboutdlg.h"
#include "ui/appicon.h"
#include "ui/busydialog.h"
#include "ui/dialogunits.h"
#include "ui/drivename.h"
#include "ui/folderchooser.h"
#include "ui/founditemmodel.h"
#include "ui/guibridge.h"
#include "ui/listcolumns.h"
#include "ui/usersettings.h"
#include "ui/previewpane.h"

namespace ui {
namespace {

using namespace app;

// The dialog template: controls in template order, positions in dialog units.
struct TemplateControl {
    int id;
    int x, y, w, h;
};
constexpr TemplateControl kTemplate[] = {
    {IDC_DRIVE_TREE, 4, 32, 88, 87},      {IDC_SCAN, 4, 12, 88, 15},
    {IDC_NAME_FILTER, 8, 143, 80, 14},    {IDC_RECOVER, 3, 243, 90, 15},
    {IDC_WIPE, 41, 211, 51, 15},          {IDC_FOUND_LIST, 97, 32, 293, 206},
    {IDC_FOUND_LABEL, 323, 246, 21, 8},   {IDC_FOUND_COUNT, 348, 245, 41, 12},
    {IDC_FILTER_LABEL, 7, 159, 83, 8},    {IDC_SCAN_PROGRESS, 97, 13, 292, 13},
    {IDC_WORK_PROGRESS, 97, 244, 223, 14}, {IDC_PROGRESS_DONE, 291, 0, 45, 12},
    {IDC_PROGRESS_TOTAL, 351, 0, 36, 12}, {IDC_PROGRESS_SLASH, 342, 0, 7, 12},
    {IDC_FILTER_GROUP, 5, 129, 86, 45},
};
constexpr int kTemplateWidth = 398, kTemplateHeight = 267;

// The control behind each layout slot.
constexpr int kSlotIds[kLayoutSlots] = {IDC_SCAN,          IDC_DRIVE_TREE,    IDC_NAME_FILTER,   IDC_RECOVER,
                                        IDC_WIPE,          IDC_FOUND_LIST,    IDC_FOUND_LABEL,   IDC_FOUND_COUNT,
                                        IDC_FILTER_LABEL,  IDC_SCAN_PROGRESS, IDC_WORK_PROGRESS, IDC_PROGRESS_DONE,
                                        IDC_PROGRESS_TOTAL, IDC_PROGRESS_SLASH, IDC_FILTER_GROUP};

QString Q(const std::string& text) { return QString::fromStdString(text); }

QLineEdit* ReadOnlyEdit(QWidget* parent, Qt::Alignment alignment, bool frame) {
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    edit->setFrame(frame);
    edit->setAlignment(alignment | Qt::AlignVCenter);
    // Read-only edits stand on the dialog's colour, not on a white field.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    edit->setPalette(palette);
    return edit;
}

// The sort's text comparison: byte by byte, letters without regard to case.
std::string SortKey(std::string text) {
    if (text.size() > 1023) text.resize(1023);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// The handle between the drive tree and the list: dragging it sizes the tree.
class TreeSplitter : public QWidget {
public:
    TreeSplitter(QWidget* parent, std::function<void(int)> moved, std::function<void()> released)
        : QWidget(parent), m_moved(std::move(moved)), m_released(std::move(released)) {
        setObjectName(QStringLiteral("treeSplitter"));
        setCursor(Qt::SplitHCursor);
        setToolTip(tr("Drag to widen the drive tree"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) m_dragging = true;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (m_dragging) m_moved(mapToParent(event->position().toPoint()).x());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (m_dragging && event->button() == Qt::LeftButton) {
            m_dragging = false;
            m_released();
        }
    }

private:
    std::function<void(int)> m_moved;
    std::function<void()> m_released;
    bool m_dragging = false;
};

bool FoundListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (trigger != QAbstractItemView::AllEditTriggers && trigger != QAbstractItemView::NoEditTriggers && mayEdit &&
        !mayEdit())
        return false;
    // Only the name is edited; F2 reaches it from any cell of the row.
    if (trigger == QAbstractItemView::EditKeyPressed && index.isValid() && index.column() != 0)
        return QTableView::edit(index.siblingAtColumn(0), trigger, event);
    return QTableView::edit(index, trigger, event);
}

bool FoundListView::viewportEvent(QEvent* event) {
    // A cell whose text is cut shows it whole in a tooltip; a whole one shows none.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        const QString whole = CutCellText(index);
        if (whole.isEmpty()) {
            QToolTip::hideText();
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(), whole, viewport(), visualRect(index));
        }
        return true;
    }
    return QTableView::viewportEvent(event);
}

QString FoundListView::CutCellText(const QModelIndex& index) const {
    if (!index.isValid()) return {};
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.text = text;
    option.features |= QStyleOptionViewItem::HasDisplay;
    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.isValid()) option.features |= QStyleOptionViewItem::HasDecoration;
    // The room the style gives the text in this cell, against the text's width.
    const QRect room = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    if (fontMetrics().horizontalAdvance(text) + 2 * margin <= room.width()) return {};
    return text;
}

QModelIndex FoundListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    if ((action == MoveHome || action == MoveEnd) && model() && model()->rowCount() > 0) {
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        return model()->index(action == MoveHome ? 0 : model()->rowCount() - 1, column);
    }
    return QTableView::moveCursor(action, modifiers);
}

SalvikWindow::SalvikWindow(QWidget* parent) : QWidget(parent) {
    GuiBridge::Instance().Reopen();
    setObjectName(QStringLiteral("salvikWindow"));
    setWindowTitle(QStringLiteral("Salvik"));
    setWindowIcon(AppIcon());
    setFont(TemplateFont(10, 700));

    m_dialog = std::make_unique<CSalvikDlg>(*this);
    // The OEM code page of FAT short names: the setting "fat/oemCodePage" of
    // ~/.config/Salvik/Salvik.conf (437 when unset or unknown to iconv).
    // Under pkexec or sudo the file is the invoking user's, not root's.
    const QString codePage = OpenSettings()->value(QStringLiteral("fat/oemCodePage")).toString();
    if (!codePage.isEmpty()) m_dialog->m_FATDrive.SetOemCodePage(codePage.toStdString());
    CreateControls();

    // "&Version Info", the window's own command: its context menu and Ctrl+I.
    const std::string versionText = core::LoadString(core::IDS_VERSION_INFO_MENU);
    if (!versionText.empty()) {
        m_versionInfo = new QAction(Q(versionText), this);
        m_versionInfo->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
        m_versionInfo->setShortcutContext(Qt::WindowShortcut);
        connect(m_versionInfo, &QAction::triggered, this, &SalvikWindow::ShowAboutBox);
        addAction(m_versionInfo);
    }

    // "Open Image...": image files join the drive tree, as those named on the
    // command line do; Ctrl+O, the window's menu, the button under the tree,
    // or files dropped on the window.
    m_openImage = new QAction(tr("&Open Image..."), this);
    m_openImage->setShortcut(QKeySequence::Open);
    m_openImage->setShortcutContext(Qt::WindowShortcut);
    connect(m_openImage, &QAction::triggered, this, &SalvikWindow::ChooseImages);
    addAction(m_openImage);
    m_openButton = new QPushButton(tr("Open Image..."), this);
    m_openButton->setObjectName(QStringLiteral("openImageButton"));
    m_openButton->setFont(QApplication::font());
    m_openButton->setToolTip(tr("Open volume or disk image files (Ctrl+O); files dropped on the window open too"));
    // The keyboard has Ctrl+O; the Tab chain stays as the layout has it.
    m_openButton->setFocusPolicy(Qt::NoFocus);
    connect(m_openButton, &QPushButton::clicked, this, &SalvikWindow::ChooseImages);
    setAcceptDrops(true);

    m_splitter = new TreeSplitter(
        this, [this](int x) { SetTreeWidth(x - m_remembered[kTree].left - 5); },
        [this] {
            auto settings = OpenSettings();
            settings->setValue(QStringLiteral("window/treeWidth"), m_remembered[kTree].Width());
            SaveSettings(*settings);
        });
    m_savedTreeWidth = OpenSettings()->value(QStringLiteral("window/treeWidth"), 0).toInt();

    m_dialog->OnInitDialog();
    ConfigureButtons();
    CreatePreview();

    m_font = TemplatePixelFont(12, 700);
    SetControlText(IDC_WIPE, core::LoadString(core::IDS_WIPE));
    SetControlText(IDC_SCAN, core::LoadString(core::IDS_SCAN));
    SetControlText(IDC_RECOVER, core::LoadString(core::IDS_RECOVER));
    SetControlText(IDC_FOUND_LABEL, core::LoadString(core::IDS_FOUND_LABEL));
    SetControlText(IDC_FILTER_LABEL, core::LoadString(core::IDS_FILTER_LABEL));
    SetControlText(IDC_FILTER_GROUP, "Scan Filter");
    if (g_bIsNT) {
        for (int id : {IDC_FOUND_LABEL, IDC_FILTER_LABEL, IDC_FILTER_GROUP}) Control(id)->setFont(m_font);
    }
    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE, IDC_NAME_FILTER}) EnableControl(id, true);

    // The drive tree: the root "Drive", its drives, a light cyan background on
    // systems of major version 6.
    // Under a dark style the tree keeps the style's own colours, so its text
    // stays readable.
    if (g_bIsVer6 && m_tree->palette().color(QPalette::Base).lightness() >= 128 &&
        m_tree->palette().color(QPalette::Text).lightness() < 128) {
        QPalette palette = m_tree->palette();
        palette.setColor(QPalette::Base, QColor(224, 255, 255));
        m_tree->setPalette(palette);
    }
    FillDriveTree();
    m_rootItem->setExpanded(true);
    FlushControls();

    resize(FirstSize());
}

QSize SalvikWindow::FirstSize() const {
    // Wide enough for every column of the list at its own width, the tree
    // beside it, within the screen's room; never smaller than the template.
    const DialogUnits du(font());
    int columns = 0;
    for (int c = 0; c < FoundItemModel::kColumnCount; ++c) columns += m_columns->BaseWidth(c);
    const int listFrame = 2 * m_list->frameWidth() + m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    const int listLeft = du.X(97) + (m_savedTreeWidth > 0 ? m_savedTreeWidth - du.X(88) : 0);
    int width = std::max(du.X(kTemplateWidth), listLeft + columns + listFrame + 10);
    int height = std::max(du.Y(kTemplateHeight), 600);
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        // The frame and a panel take some of the screen.
        const QRect room = screen->availableGeometry();
        width = std::min(width, room.width() - 16);
        height = std::min(height, room.height() - 48);
    }
    return {std::max(width, du.X(kTemplateWidth) / 2), std::max(height, du.Y(kTemplateHeight) / 2)};
}

void SalvikWindow::SetTreeWidth(int width) {
    if (!m_list || m_bFirstLayout) return;
    const DialogUnits du(font());
    const int widest = std::max(du.X(88), this->width() / 2);
    width = std::clamp(width, du.X(88) / 2, widest);
    m_remembered[kTree].right = m_remembered[kTree].left + width;
    ApplyLayout(isMaximized() ? kMaximised : kRestored, size());
}

SalvikWindow::~SalvikWindow() { Shutdown(); }

void SalvikWindow::CreateControls() {
    const DialogUnits du(font());
    for (const auto& t : kTemplate) {
        QWidget* w = nullptr;
        switch (t.id) {
        case IDC_DRIVE_TREE: {
            m_tree = new QTreeWidget(this);
            m_tree->setColumnCount(2);
            m_tree->setHeaderHidden(true);
            m_tree->setRootIsDecorated(true);
            m_tree->setAllColumnsShowFocus(true);
            m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
            m_tree->setFrameShape(QFrame::StyledPanel);
            m_tree->setFrameShadow(QFrame::Sunken);
            // The letter takes what it needs; the drive's text fills the rest
            // and loses its middle, not its name, when the tree is narrow.
            m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
            m_tree->header()->setSectionResizeMode(1, QHeaderView::Stretch);
            m_tree->header()->setStretchLastSection(true);
            m_tree->setTextElideMode(Qt::ElideMiddle);
            w = m_tree;
            break;
        }
        case IDC_SCAN:
        case IDC_RECOVER:
        case IDC_WIPE: w = new CRoundButton2(this); break;
        case IDC_NAME_FILTER: {
            auto* edit = new QLineEdit(this);
            connect(edit, &QLineEdit::textChanged, this,
                    [this](const QString& text) { MemoryView::SetControlText(IDC_NAME_FILTER, text.toStdString()); });
            // Enter in the filter starts the scan (it never stops one).
            connect(edit, &QLineEdit::returnPressed, this, [this] {
                if (m_dialog && GetControlText(IDC_SCAN) == core::LoadString(core::IDS_SCAN) &&
                    IsControlEnabled(IDC_SCAN))
                    RunCommand(IDC_SCAN);
            });
            w = edit;
            break;
        }
        case IDC_FOUND_LIST: {
            m_list = new FoundListView(this);
            m_model = new FoundItemModel(m_dialog->List(), m_list);
            m_list->setModel(m_model);
            m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
            m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
            m_list->setShowGrid(false);
            m_list->setWordWrap(false);
            // A tab stop, so the keyboard reaches the rows; Tab leaves the
            // list rather than walking its cells.
            m_list->setFocusPolicy(Qt::StrongFocus);
            m_list->setTabKeyNavigation(false);
            // Long names and folders keep both ends: "report_…_0042.txt".
            m_list->setTextElideMode(Qt::ElideMiddle);
            m_list->verticalHeader()->hide();
            m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);
            m_list->horizontalHeader()->setSectionsClickable(true);
            m_list->horizontalHeader()->setHighlightSections(false);
            m_list->horizontalHeader()->setStretchLastSection(false);
            m_list->horizontalHeader()->setSectionsMovable(false);
            // The arrow shows the column and direction of the last sort; the
            // window sets it, and puts it back when a sort has to wait.
            m_list->horizontalHeader()->setSortIndicatorShown(true);
            m_list->horizontalHeader()->setSortIndicator(-1, Qt::DescendingOrder);
            m_columns = new ListColumns(m_list);
            m_list->setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
            m_list->mayEdit = [this] {
                if (!WorkerRunning()) return true;
                ShowStatus(tr("Renaming waits until the scan, recovery or wipe has ended."));
                return false;
            };
            m_list->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(m_list, &QWidget::customContextMenuRequested, this, &SalvikWindow::ListRightClick);
            connect(m_list->horizontalHeader(), &QHeaderView::sectionClicked, this, &SalvikWindow::SortByColumn);
            connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                    &SalvikWindow::SyncSelectionToStore);
            connect(m_model, &FoundItemModel::rowsReset, this, &SalvikWindow::SyncSelectionFromStore);
            w = m_list;
            break;
        }
        case IDC_FOUND_LABEL: {
            auto* label = new QLabel(QStringLiteral("Found"), this);
            label->setAlignment(Qt::AlignRight | Qt::AlignTop);
            w = label;
            break;
        }
        case IDC_FOUND_COUNT: {
            auto* edit = ReadOnlyEdit(this, Qt::AlignRight, true);
            edit->setValidator(nullptr);
            w = edit;
            break;
        }
        case IDC_FILTER_LABEL: {
            auto* label = new QLabel(QStringLiteral("all/part of the file name"), this);
            label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            w = label;
            break;
        }
        case IDC_SCAN_PROGRESS:
        case IDC_WORK_PROGRESS: {
            auto* bar = new QProgressBar(this);
            bar->setTextVisible(false);
            bar->setRange(0, 100);
            bar->setValue(0);
            w = bar;
            break;
        }
        case IDC_PROGRESS_DONE:
        case IDC_PROGRESS_TOTAL: {
            auto* edit = ReadOnlyEdit(this, Qt::AlignRight, false);
            // What the deep scan's two numbers count.
            const QString words = t.id == IDC_PROGRESS_DONE ? tr("Deep scan: parts of the volume looked at")
                                                            : tr("Deep scan: parts of the volume in all");
            edit->setToolTip(words);
            edit->setAccessibleName(words);
            w = edit;
            break;
        }
        case IDC_PROGRESS_SLASH: w = ReadOnlyEdit(this, Qt::AlignLeft, false); break;
        case IDC_FILTER_GROUP: {
            auto* group = new QGroupBox(QStringLiteral("Scan Filter"), this);
            group->setAlignment(Qt::AlignHCenter);
            w = group;
            break;
        }
        default: break;
        }
        // Read-only counters take a click (to copy their text) but are no tab
        // stops, and the focus never falls to them when a button is disabled.
        if (t.id == IDC_FOUND_COUNT || t.id == IDC_PROGRESS_DONE || t.id == IDC_PROGRESS_TOTAL ||
            t.id == IDC_PROGRESS_SLASH)
            w->setFocusPolicy(Qt::ClickFocus);
        w->setObjectName(QStringLiteral("control%1").arg(t.id));
        w->setGeometry(du.Map(t.x, t.y, t.w, t.h));
        m_controls[t.id] = w;
    }
    // The first control of the template lies on top, the last (the group box)
    // beneath the rest, so the box never covers the filter edit.
    for (auto it = std::rbegin(kTemplate); it != std::rend(kTemplate); ++it) m_controls[it->id]->raise();

    for (int id : {IDC_SCAN, IDC_RECOVER, IDC_WIPE})
        connect(Button(id), &QPushButton::clicked, this, [this, id] { RunCommand(id); });

    // Tab follows the layout: the tree, the filter, Scan, the list, Recover,
    // Wipe; labels, bars and counters are no stops.
    const QList<QWidget*> chain = TabChain();
    for (qsizetype i = 0; i + 1 < chain.size(); ++i) setTabOrder(chain[i], chain[i + 1]);

    m_runWatch = new QTimer(this);
    m_runWatch->setInterval(50);
    connect(m_runWatch, &QTimer::timeout, this, &SalvikWindow::WatchRun);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setAutoFillBackground(true);
    m_status->setFrameShape(QFrame::Box);
    m_status->setFont(QApplication::font());
    QPalette palette = m_status->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
    m_status->setPalette(palette);
    m_status->hide();
}

void SalvikWindow::ConfigureButtons() {
    auto* scan = Button(IDC_SCAN);
    auto* recover = Button(IDC_RECOVER);
    auto* wipe = Button(IDC_WIPE);

    // Captions: the template face at 13 pixels, keeping the default weight.
    QFont caption;
    scan->GetCaptionFont(&caption);
    QFont face = TemplatePixelFont(13, caption.weight() >= QFont::Bold ? 700 : 400);
    for (auto* b : {scan, recover, wipe}) b->SetCaptionFont(&face);

    CaptionColors colors;
    scan->GetCaptionColors(&colors);
    colors.color[kStateNormal] = qRgb(175, 0, 0);
    colors.color[kStatePressed] = qRgb(0, 0, 175);
    scan->SetCaptionColors(&colors);
    recover->SetCaptionColors(&colors);
    std::swap(colors.color[kStateNormal], colors.color[kStatePressed]);
    wipe->SetCaptionColors(&colors);

    ButtonStyleParams params;
    m_styleGeneral.GetStyle(&params);
    params.crBorder[kStateNormal] = qRgb(255, 255, 64);
    params.crFace[kStateNormal] = qRgb(255, 255, 128);
    params.crBorder[kStatePressed] = qRgb(64, 255, 255);
    params.crFace[kStatePressed] = qRgb(128, 255, 255);
    params.crBorder[kStateHot] = qRgb(255, 64, 64);
    params.crFace[kStateHot] = qRgb(255, 128, 128);
    m_styleGeneral.SetStyle(&params);
    scan->SetRoundStyle(&m_styleGeneral);
    recover->SetRoundStyle(&m_styleGeneral);
    params.crBorder[kStateNormal] = qRgb(64, 255, 255);
    params.crFace[kStateNormal] = qRgb(128, 255, 255);
    params.crBorder[kStatePressed] = qRgb(255, 64, 255);
    params.crFace[kStatePressed] = qRgb(255, 128, 255);
    params.crBorder[kStateHot] = qRgb(64, 255, 64);
    params.crFace[kStateHot] = qRgb(128, 255, 128);
    m_styleWipe.SetStyle(&params);
    wipe->SetRoundStyle(&m_styleWipe);

    for (auto* b : {scan, recover, wipe}) b->SetHotTracking(true);
}

void SalvikWindow::FillDriveTree() {
    const QStyle* style = QApplication::style();
    QIcon computer = QIcon::fromTheme(QStringLiteral("computer"), style->standardIcon(QStyle::SP_ComputerIcon));
    m_rootItem = new QTreeWidgetItem(m_tree, QStringList{Q(core::LoadString(core::IDS_DRIVE_ROOT))});
    m_rootItem->setIcon(0, computer);
    for (const auto& drive : platform::DriveMap::Instance().Entries()) AddDriveItem(drive);
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current) {
        // The root item, or none, leaves no drive to scan.
        if (!current || current == m_rootItem) {
            SelectDrive(std::string());
        } else {
            SelectDrive(current->text(0).toStdString());
        }
    });
}

QTreeWidgetItem* SalvikWindow::AddDriveItem(const platform::DriveEntry& drive) {
    const QStyle* style = QApplication::style();
    const bool device = drive.kind == platform::VolumeKind::BlockDevice;
    QIcon icon = QIcon::fromTheme(device ? QStringLiteral("drive-harddisk") : QStringLiteral("media-floppy"),
                                  style->standardIcon(device ? QStyle::SP_DriveHDIcon : QStyle::SP_DriveFDIcon));
    std::string fileSystem = platform::ProbeFileSystem(drive.letter);
    if (fileSystem.empty()) fileSystem = platform::ForeignContent(drive.letter);
    const QString head = QStringLiteral("%1  %2").arg(fileSystem.empty() ? QStringLiteral("-") : Q(fileSystem),
                                                      Q(core::HumanSize(drive.size)));
    // The row names the image file (or the device with its label or model);
    // the tooltip adds the whole source path. Paths read left to right in a
    // right-to-left layout too.
    QString text = QStringLiteral("%1  %2").arg(head, LeftToRight(Q(DriveName(drive))));
    QString details = QStringLiteral("%1  %2").arg(head, LeftToRight(Q(platform::DriveLabel(drive))));
    if (drive.system) {
        text += tr("  (system)");
        details += tr("  (system)");
    }
    // Items stay in letter order: a drive added later goes where its letter does.
    int place = m_rootItem->childCount();
    for (int i = 0; i < m_rootItem->childCount(); ++i) {
        if (m_rootItem->child(i)->text(0) > QString(QChar::fromLatin1(drive.letter))) {
            place = i;
            break;
        }
    }
    auto* item = new QTreeWidgetItem(QStringList{QString(QChar::fromLatin1(drive.letter)), text});
    m_rootItem->insertChild(place, item);
    item->setIcon(0, icon);
    item->setToolTip(0, details);
    item->setToolTip(1, details);
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    return item;
}

QTreeWidgetItem* SalvikWindow::DriveItem(char letter) const {
    for (int i = 0; i < m_rootItem->childCount(); ++i) {
        QTreeWidgetItem* item = m_rootItem->child(i);
        if (item->text(0) == QString(QChar::fromLatin1(letter))) return item;
    }
    return nullptr;
}

std::vector<char> SalvikWindow::OpenImages(const QStringList& paths) {
    std::vector<char> added;
    std::string errors;
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        std::string error;
        const std::vector<platform::DriveEntry> drives =
            platform::DriveMap::Instance().AddImageDrives(QFileInfo(path).absoluteFilePath().toStdString(), &error);
        for (const auto& drive : drives) {
            if (!DriveItem(drive.letter)) AddDriveItem(drive);
            added.push_back(drive.letter);
        }
        if (!error.empty()) errors += (errors.empty() ? "" : "\n") + error;
    }
    m_rootItem->setExpanded(true);
    // The first drive opened is the one to scan next, unless work is running.
    if (!added.empty() && !WorkerRunning()) SelectDriveItem(added.front());
    if (!errors.empty()) AfxMessageBox(errors.c_str(), MB_ICONWARNING);
    return added;
}

void SalvikWindow::ChooseImages() {
    QStringList paths;
    if (imageChooser) {
        paths = imageChooser();
    } else {
        paths = QFileDialog::getOpenFileNames(this, tr("Open Image Files"), UserHome(),
                                              tr("Volume and disk images (*.img *.ima *.iso *.bin *.dd *.raw *.vhd);;"
                                                 "All files (*)"));
    }
    OpenImages(paths);
}

void SalvikWindow::TakeImages(const QStringList& paths) {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (!paths.isEmpty()) OpenImages(paths);
}

void SalvikWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& url : event->mimeData()->urls()) {
            if (url.isLocalFile()) {
                event->acceptProposedAction();
                return;
            }
        }
    }
    QWidget::dragEnterEvent(event);
}

void SalvikWindow::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) paths.push_back(url.toLocalFile());
    }
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    // The drop's source waits for the event to return: the images open after it.
    QTimer::singleShot(0, this, [this, paths] { OpenImages(paths); });
}

void SalvikWindow::SelectDriveItem(char letter) {
    if (letter == 0) {
        m_tree->setCurrentItem(m_rootItem);
        return;
    }
    if (QTreeWidgetItem* item = DriveItem(letter)) m_tree->setCurrentItem(item);
}

QWidget* SalvikWindow::Control(int id) const {
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

CRoundButton2* SalvikWindow::Button(int id) const { return qobject_cast<CRoundButton2*>(Control(id)); }

QWidget* SalvikWindow::SlotWidget(int slot) const { return Control(kSlotIds[slot]); }

// ---- the view ----

void SalvikWindow::MarkDirty(int id) {
    if (GuiBridge::Instance().OnGuiThread()) {
        ApplyControl(id);
        return;
    }
    std::lock_guard lock(m_dirtyMutex);
    m_dirty.insert(id);
    if (!m_flushPosted) {
        m_flushPosted = true;
        GuiBridge::Instance().Post(this, [this] { FlushControls(); });
    }
}

void SalvikWindow::FlushControls() {
    std::set<int> dirty;
    {
        std::lock_guard lock(m_dirtyMutex);
        dirty.swap(m_dirty);
        m_flushPosted = false;
    }
    for (int id : dirty) ApplyControl(id);
}

void SalvikWindow::ApplyControl(int id) {
    QWidget* w = Control(id);
    if (!w) return;
    const QString text = Q(GetControlText(id));
    w->setEnabled(IsControlEnabled(id));
    if (auto* button = qobject_cast<QPushButton*>(w)) {
        // The running recovery's or wipe's button stops it, as Scan does a scan.
        if (id == m_workId && id != 0 && WorkerRunning()) {
            const QString stop = tr("S&top");
            if (button->text() != stop) button->setText(stop);
            button->setEnabled(true);
            return;
        }
        if (button->text() != text) button->setText(text);
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text() != text) edit->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(text);
    } else if (auto* bar = qobject_cast<QProgressBar*>(w)) {
        const Progress p = GetProgress(id);
        if (bar->minimum() != p.lower || bar->maximum() != p.upper) bar->setRange(p.lower, p.upper);
        if (id == IDC_WORK_PROGRESS) {
            const QString counts = WorkCountsText();
            bar->setTextVisible(!counts.isEmpty());
            bar->setFormat(counts);
            bar->setAlignment(Qt::AlignCenter);
            bar->setToolTip(counts);
        }
        bar->setValue(std::clamp(p.position, std::min(p.lower, p.upper), std::max(p.lower, p.upper)));
    }
}

void SalvikWindow::SetControlText(int id, const std::string& text) {
    MemoryView::SetControlText(id, text);
    MarkDirty(id);
}

void SalvikWindow::EnableControl(int id, bool enable) {
    MemoryView::EnableControl(id, enable);
    MarkDirty(id);
}

void SalvikWindow::SetProgressRange(int id, int lower, int upper) {
    MemoryView::SetProgressRange(id, lower, upper);
    MarkDirty(id);
}

void SalvikWindow::SetProgressPos(int id, int position) {
    MemoryView::SetProgressPos(id, position);
    MarkDirty(id);
}

void SalvikWindow::StepProgress(int id) {
    MemoryView::StepProgress(id);
    MarkDirty(id);
}

std::optional<std::string> SalvikWindow::BrowseForFolder(const std::string& title) {
    using Answer = std::optional<std::string>;
    return GuiBridge::Instance().Call<Answer>(
        [this, title]() -> Answer {
            if (folderChooser) return folderChooser(title);
            // The browser's title text is a warning: it is shown whole, inside.
            FolderChooser chooser(this, Q(title));
            if (chooser.exec() != QDialog::Accepted || chooser.Folder().isEmpty()) return std::nullopt;
            return chooser.Folder().toStdString();
        },
        std::nullopt);
}

void SalvikWindow::OpenFolder(const std::string& path) {
    MemoryView::OpenFolder(path);
    if (folderOpener) {
        folderOpener(path);
        return;
    }
    // Under pkexec or sudo the file manager runs as the invoking user; where
    // none can be started, the folder is named instead.
    const auto result = reinterpret_cast<std::intptr_t>(
        ShellExecuteA(nullptr, "explore", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) {
        std::fprintf(stderr, "salvik: recovered items are in %s\n", path.c_str());
        std::fflush(stderr);
        GuiBridge::Instance().Post(this, [this, path] { ShowStatus(tr("Recovered items are in %1").arg(Q(path))); });
    }
}

void SalvikWindow::ShowBusyWindow(app::BusyMode mode) {
    MemoryView::ShowBusyWindow(mode);
    auto show = [this, mode] {
        if (m_busy) m_busy->Destroy();
        m_busy = new CLoadMFTDlg(mode);
        m_busy->ShowCentred();
    };
    if (GuiBridge::Instance().OnGuiThread()) {
        show();
        // The window thread runs the operation next and handles no events until
        // it ends: draw the busy window now.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (m_busy) m_busy->repaint();
    } else {
        GuiBridge::Instance().Post(this, show);
    }
}

void SalvikWindow::ShowWorkCounts(std::uint64_t itemsDone, std::uint64_t itemsTotal, std::uint64_t bytesDone,
                                  std::uint64_t bytesTotal) {
    {
        std::lock_guard lock(m_countsMutex);
        m_countsText = tr("%1 of %2 items, %3 of %4")
                           .arg(itemsDone)
                           .arg(itemsTotal)
                           .arg(Q(core::HumanSize(bytesDone)), Q(core::HumanSize(bytesTotal)));
    }
    MarkDirty(IDC_WORK_PROGRESS);
}

void SalvikWindow::WorkEnded() {
    {
        std::lock_guard lock(m_countsMutex);
        m_countsText.clear();
    }
    MarkDirty(IDC_WORK_PROGRESS);
}

QString SalvikWindow::WorkCountsText() {
    std::lock_guard lock(m_countsMutex);
    return m_countsText;
}

void SalvikWindow::CloseBusyWindow() {
    MemoryView::CloseBusyWindow();
    auto close = [this] {
        if (m_busy) m_busy->Destroy();
        m_busy = nullptr;
    };
    if (GuiBridge::Instance().OnGuiThread()) {
        close();
    } else {
        GuiBridge::Instance().Post(this, close);
    }
}

// ---- the list ----

bool SalvikWindow::WorkerRunning() { return m_dialog && m_dialog->IsWorkerRunning(); }

void SalvikWindow::ShowStatus(const QString& text) {
    m_status->setText(QStringLiteral(" %1 ").arg(text));
    m_status->adjustSize();
    const QRect list = m_list->geometry();
    m_status->move(list.left() + 2, list.bottom() - m_status->height() - 2);
    m_status->show();
    m_status->raise();
    QTimer::singleShot(5000, m_status, [label = m_status, text] {
        if (label->text().trimmed() == text) label->hide();
    });
}

QString SalvikWindow::StatusText() const { return m_status->text().trimmed(); }

QList<QWidget*> SalvikWindow::TabChain() const {
    return {m_tree, Control(IDC_NAME_FILTER), Control(IDC_SCAN), m_list, Control(IDC_RECOVER), Control(IDC_WIPE)};
}

void SalvikWindow::RunCommand(int id) {
    if (!m_dialog) return;
    // Recover and Wipe wait for a scan, as sorting and renaming do, and say so.
    if (id != IDC_SCAN && WorkerRunning()) {
        if (id == m_workId) {
            // Stop: this recovery or wipe only; what is written stays.
            m_dialog->StopWork();
            ShowStatus(tr("Stopping after the current item..."));
            return;
        }
        ShowStatus(id == IDC_RECOVER ? tr("Recovery waits until the scan, recovery or wipe has ended.")
                                     : tr("Wiping waits until the scan, recovery or wipe has ended."));
        return;
    }
    m_focusAtRunStart = focusWidget();
    // The engines serve one reader: a preview's read ends first.
    if (m_preview) m_preview->Quiesce();
    switch (id) {
    case IDC_SCAN: m_dialog->OnScan(); break;
    case IDC_RECOVER:
        m_workId = IDC_RECOVER;
        m_dialog->OnRecover();
        break;
    case IDC_WIPE:
        m_workId = IDC_WIPE;
        m_dialog->OnWipe();
        break;
    default: return;
    }
    m_runWatch->start();
}

void SalvikWindow::WatchRun() {
    if (!m_dialog) {
        m_runWatch->stop();
        return;
    }
    if (WorkerRunning()) return;
    m_runWatch->stop();
    RunEnded();
}

void SalvikWindow::RunEnded() {
    // The button that was Stop says Recover or Wipe again; words of the
    // running work go.
    if (m_workId) {
        const int id = m_workId;
        m_workId = 0;
        ApplyControl(id);
    }
    WorkEnded();
    QToolTip::hideText();
    if (m_status->isVisible() && m_status->text().contains(tr("waits until"))) m_status->hide();
    // Whatever the run disabled or asked, the keyboard comes back to the list,
    // where the results are; only someone typing a new filter keeps the focus.
    QWidget* filter = Control(IDC_NAME_FILTER);
    if (focusWidget() == filter && m_focusAtRunStart != filter) return;
    if (m_model->rowCount() > 0 && !m_list->currentIndex().isValid())
        m_list->selectionModel()->setCurrentIndex(m_model->index(0, 0), QItemSelectionModel::NoUpdate);
    m_list->setFocus(Qt::OtherFocusReason);
}

void SalvikWindow::SortByColumn(int column) {
    if (!m_dialog) return;
    QHeaderView* header = m_list->horizontalHeader();
    auto showIndicator = [this, header] {
        header->setSortIndicator(m_nSortColumn, m_bSortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    };
    if (WorkerRunning()) {
        ShowStatus(tr("Sorting waits until the scan, recovery or wipe has ended."));
        showIndicator();  // the header's click moved it; the rows did not move
        return;
    }
    m_model->ApplyChanges();
    m_bSortAscending = column == m_nSortColumn ? !m_bSortAscending : false;
    m_nSortColumn = column;
    showIndicator();

    // Every row is numbered by its place, and compared by the text of the
    // column, read once per row; State goes by its rank, not its words.
    core::FoundItemList& list = m_dialog->List();
    const int count = list.GetItemCount();
    std::vector<std::string> keys(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        keys[static_cast<std::size_t>(i)] = column == FoundItemModel::kStateColumn
                                                ? core::FormatCell("%03d", core::StateRank(list.GetItemState(i)))
                                                : SortKey(list.GetItemText(i, column));
    }
    // The row numbers are sorted by their keys and the rows then moved once:
    // far cheaper for a million rows than sorting the rows themselves.
    const bool ascending = m_bSortAscending;
    std::vector<int> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys, ascending](int a, int b) {
        const std::string& first = keys[static_cast<std::size_t>(a)];
        const std::string& second = keys[static_cast<std::size_t>(b)];
        return ascending ? first < second : second < first;
    });
    list.ApplyOrder(order);
    m_model->ApplyChanges();
}

void SalvikWindow::SyncSelectionToStore() {
    if (m_syncingSelection || !m_dialog) return;
    std::vector<int> rows;
    for (const QItemSelectionRange& range : m_list->selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    m_dialog->List().SelectOnly(rows);
}

void SalvikWindow::SyncSelectionFromStore() {
    if (!m_dialog || !m_model) return;
    const std::vector<int> rows = m_dialog->List().SelectedRows();
    QItemSelection selection;
    const int last = m_model->columnCount() - 1;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
        if (rows[j] < m_model->rowCount())
            selection.select(m_model->index(rows[i], 0), m_model->index(std::min(rows[j], m_model->rowCount() - 1), last));
        i = j + 1;
    }
    m_syncingSelection = true;
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
}

QAction* SalvikWindow::RunMenu(QMenu& menu, const QPoint& globalPosition) {
    if (menuRunner) return menuRunner(menu, globalPosition);
    return menu.exec(globalPosition);
}

void SalvikWindow::ListRightClick(const QPoint& position) {
    if (!m_dialog) return;
    const std::vector<int> selected = m_dialog->List().SelectedRows();
    if (selected.size() != 1) return;
    if (WorkerRunning()) {
        ShowStatus(tr("Renaming waits until the scan, recovery or wipe has ended."));
        return;
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("renameMenu"));
    QAction* rename = menu.addAction(QStringLiteral("rename"));
    if (m_previewAction) {
        menu.addSeparator();
        menu.addAction(m_previewAction);
    }
    QAction* chosen = RunMenu(menu, m_list->viewport()->mapToGlobal(position));
    if (chosen != rename) return;
    const QModelIndex name = m_model->index(selected.front(), 0);
    m_list->setCurrentIndex(name);
    m_list->edit(name);
}

// ---- the window ----

void SalvikWindow::ShowAboutBox() {
    CAboutDlg about(this);
    if (aboutRunner) {
        aboutRunner(about);
    } else {
        about.exec();
    }
}

void SalvikWindow::contextMenuEvent(QContextMenuEvent* event) {
    // The window commands: the platform's window managers offer no system menu
    // to extend, so the window's own context menu carries them.
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("windowMenu"));
    QAction* restore = menu.addAction(tr("&Restore"));
    restore->setEnabled(isMaximized() || isMinimized());
    QAction* minimise = menu.addAction(tr("Mi&nimize"));
    QAction* maximise = menu.addAction(tr("Ma&ximize"));
    maximise->setEnabled(!isMaximized());
    QAction* close = menu.addAction(tr("&Close"));
    menu.addSeparator();
    menu.addAction(m_openImage);
    if (m_previewAction) menu.addAction(m_previewAction);
    if (m_versionInfo) {
        menu.addSeparator();
        menu.addAction(m_versionInfo);
    }
    QAction* chosen = RunMenu(menu, event->globalPos());
    if (chosen == restore) showNormal();
    else if (chosen == minimise) showMinimized();
    else if (chosen == maximise) showMaximized();
    else if (chosen == close) this->close();
}

void SalvikWindow::keyPressEvent(QKeyEvent* event) {
    // Esc ends the program, as the dialog's cancel did.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SalvikWindow::MayQuit() {
    if (!m_dialog) return true;
    const bool working = WorkerRunning();
    bool deepList = false;
    // The model is read only when no worker writes it.
    const core::FoundItems& items = m_dialog->Items();
    for (std::size_t i = 0; !working && i < items.Size() && !deepList; ++i) {
        const auto id = static_cast<core::ItemId>(i);
        deepList = items.Valid(id) && items[id].deep;
    }
    if (!working && !deepList) return true;
    const QString question = working
                                 ? tr("A scan, recovery or wipe is running. Stop and quit?")
                                 : tr("The list holds the results of a deep scan, which are lost on quitting. Quit?");
    if (quitQuestion) return quitQuestion(question);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Salvik"), question, QMessageBox::Yes | QMessageBox::No,
                    this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void SalvikWindow::closeEvent(QCloseEvent* event) {
    // Work running, or a deep scan's list: the window asks first.
    if (!MayQuit()) {
        event->ignore();
        return;
    }
    Shutdown();
    event->accept();
}

void SalvikWindow::Shutdown() {
    if (!m_dialog) return;
    // A worker waiting for a box or the folder browser gets Cancel, so it ends;
    // then the dialog stops it, waits for it and closes the volume handle.
    GuiBridge::Instance().CancelAll();
    m_dialog->m_bStop = true;
    // A preview's read ends, and none starts again.
    if (m_preview) m_preview->Detach();
    // The model reads the dialog's list: it goes first.
    m_list->setModel(nullptr);
    delete m_model;
    m_model = nullptr;
    m_dialog.reset();
    if (m_busy) m_busy->Destroy();
}

// ---- layout ----

void SalvikWindow::CaptureLayout() {
    for (int slot = 0; slot < kLayoutSlots; ++slot) m_remembered[slot] = Edges::From(SlotWidget(slot)->geometry());
}

void SalvikWindow::ApplyLayout(SizeType type, QSize client) {
    if (!m_list) return;  // while the window is being made
    if (type == kRestored || type == kMinimised) {
        if (m_bFirstLayout) {
            CaptureLayout();
            m_bFirstLayout = false;
            if (m_savedTreeWidth > 0) m_remembered[kTree].right = m_remembered[kTree].left + m_savedTreeWidth;
        }
        if (type == kMinimised) return;
        RestoredLayout(m_remembered, client.width(), client.height());
        for (int slot : kRestoredMoveOrder) SlotWidget(slot)->setGeometry(m_remembered[slot].ToRect());
        PlaceOpenButton(m_remembered[kTree], m_remembered[kGroup]);
        PlaceSplitter(m_remembered[kTree], m_remembered[kList]);
    } else if (type == kMaximised) {
        if (m_bFirstLayout) {
            CaptureLayout();
            m_bFirstLayout = false;
        }
        const LayoutRects placed = MaximisedLayout(m_remembered, client.width(), client.height());
        for (int slot : kMaximisedMoveOrder) SlotWidget(slot)->setGeometry(placed[slot].ToRect());
        PlaceOpenButton(placed[kTree], placed[kGroup]);
        PlaceSplitter(placed[kTree], placed[kList]);
    }
    m_listArea = m_list->geometry();
    PlacePreview();
    update();
}

void SalvikWindow::PlaceOpenButton(const Edges& tree, const Edges& group) {
    // Under the tree, in the room above the filter's box.
    if (!m_openButton) return;
    const int height = std::min(m_openButton->sizeHint().height(), std::max(group.top - tree.bottom - 2, 0));
    m_openButton->setGeometry(tree.left, tree.bottom + 1, tree.Width(), height);
    m_openButton->setVisible(height >= m_openButton->fontMetrics().height());
}

void SalvikWindow::PlaceSplitter(const Edges& tree, const Edges& list) {
    if (!m_splitter) return;
    m_splitter->setGeometry(tree.right, list.top, std::max(list.left - tree.right, 4), list.Height());
    m_splitter->show();
    m_splitter->raise();
}

// ---- the preview ----

void SalvikWindow::CreatePreview() {
    m_preview = new PreviewPane(*m_dialog, this);
    m_preview->hide();
    m_previewAction = new QAction(tr("&Preview"), this);
    m_previewAction->setObjectName(QStringLiteral("previewAction"));
    m_previewAction->setCheckable(true);
    m_previewAction->setShortcut(QKeySequence(Qt::Key_F3));
    m_previewAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_previewAction);
    connect(m_previewAction, &QAction::toggled, this, [this](bool shown) {
        PreviewPane::KeepShownInSettings(shown);
        m_preview->setVisible(shown);
        PlacePreview();
        m_preview->ShowRow(shown ? m_list->currentIndex().row() : -1);
    });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (m_preview->isVisible() || m_previewAction->isChecked()) m_preview->ShowRow(current.row());
            });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        if (m_previewAction->isChecked()) m_preview->ShowRow(m_list->currentIndex().row());
    });
    m_previewAction->setChecked(PreviewPane::ShownInSettings());
}

void SalvikWindow::PlacePreview() {
    if (!m_preview || !m_list) return;
    if (m_listArea.isNull()) m_listArea = m_list->geometry();
    if (!m_previewAction->isChecked()) {
        m_list->setGeometry(m_listArea);
        return;
    }
    // The list keeps the upper part, the pane takes the rest below it.
    const int gap = 6;
    const int listHeight = std::max(0, m_listArea.height() * 11 / 20);
    m_list->setGeometry(m_listArea.x(), m_listArea.y(), m_listArea.width(), listHeight);
    m_preview->setGeometry(m_listArea.x(), m_listArea.y() + listHeight + gap, m_listArea.width(),
                           std::max(0, m_listArea.height() - listHeight - gap));
    m_preview->raise();
}

void SalvikWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    ApplyLayout(isMaximized() ? kMaximised : kRestored, size());
}

void SalvikWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) ApplyLayout(kMinimised, size());
}

}  // namespace ui
