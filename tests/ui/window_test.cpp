// The main window: its controls after start, the two layouts, the Scan button's
// states, sorting and renaming in the list, the window menu.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QFileDialog>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QToolTip>
#include <QHelpEvent>
#include <QScreen>
#include "ui/usersettings.h"
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "support/fixtures.h"
#include "core/rowformat.h"
#include "ui/dialogunits.h"
#include "ui/folderchooser.h"
#include "ui/listcolumns.h"
#include "ui/founditemmodel.h"
#include "ui/salvikwindow.h"
#include "uisupport.h"

using namespace app;
using ui::SalvikWindow;

namespace {

// Reads the wording from the program's own string table, so a test that uses it checks which
// string is shown and does not break when the text is edited.
std::string Text(int id) { return core::LoadString(static_cast<UINT>(id)); }

// Gives a test a fresh window over two blank in-memory drives. The drive map is one instance for
// the whole process, so it is cleared before and after. The sink member catches message boxes,
// which would otherwise block the test waiting for a user.
class WindowTest : public ::testing::Test {
protected:
    // The drives go into the map before the window is built, because the tests expect the drive
    // tree to be filled as soon as the constructor returns. A test that needs other drives has to
    // drop the window, rebuild the map and make a new window, in that order.
    void SetUp() override {
        map.Clear();
        map.AddMemoryVolume("first", Volume());
        map.AddMemoryVolume("second", Volume());
        window = std::make_unique<SalvikWindow>();
    }
    void TearDown() override {
        // The window goes first, so it does not outlive the drives it lists.
        window.reset();
        map.Clear();
    }
    static std::shared_ptr<platform::MemoryDevice> Volume() {
        // 64 * 1024 zero bytes. The drive tree test looks for this size as "64.0 KiB", so the two
        // must change together.
        return std::make_shared<platform::MemoryDevice>(std::vector<std::uint8_t>(64 * 1024), true);
    }
    // Rows with the given names (column 0) and sizes (column 3).
    void AddRows(const std::vector<std::pair<std::string, std::string>>& rows) {
        auto& list = window->Dialog().List();
        for (const auto& [name, size] : rows) {
            const int row = list.InsertItem(list.GetItemCount(), name, 0, list.GetItemCount());
            list.SetItemText(row, 3, size);
            // Column 6 is hidden from the user and takes the row's number at insertion. After a
            // sort or a rename it tells which of the added rows a cell belongs to: the first row
            // added carries "0" wherever it ends up.
            list.SetItemText(row, 6, std::to_string(row));
        }
        // The rows were written to the dialog's list. This brings the model behind the view up to
        // date at once, so a test can use view and model without running the event loop first.
        window->Model()->ApplyChanges();
    }
    // Reads the dialog's list from top to bottom, not the view, so it gives the order the program
    // itself works with. Tests that care about the shown order ask the model as well.
    std::vector<std::string> Column(int column) {
        auto& list = window->Dialog().List();
        std::vector<std::string> out;
        for (int r = 0; r < list.GetItemCount(); ++r) out.push_back(list.GetItemText(r, column));
        return out;
    }
    // Turns dialog units into pixels with the window's own font. The expected places therefore
    // follow whatever font the test machine has, instead of being fixed pixel numbers.
    QRect TemplateRect(int x, int y, int w, int h) { return ui::DialogUnits(window->font()).Map(x, y, w, h); }

    // Installs itself as the message sink when built and puts the old one back when destroyed.
    // Being declared before the window, it is there first and goes last. Without a queued answer
    // it gives IDOK to a box with OK alone and IDCANCEL to any other.
    uitest::RecordingSink sink;
    platform::DriveMap& map = platform::DriveMap::Instance();
    std::unique_ptr<SalvikWindow> window;
};

// Builds the window without showing it, so what is checked here is the state the constructor
// leaves: texts, fonts, colours and the places from the template.
TEST_F(WindowTest, ControlsAfterStartHaveTheirTextsFontsAndTemplatePlaces) {
    EXPECT_EQ(window->windowTitle(), "Salvik");
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->Button(IDC_SCAN)->text().toStdString(), "&Scan");
    EXPECT_EQ(window->Button(IDC_RECOVER)->text().toStdString(), "&Recover");
    EXPECT_EQ(window->Button(IDC_WIPE)->text().toStdString(), "&Wipe");
    EXPECT_EQ(qobject_cast<QLabel*>(window->Control(IDC_FOUND_LABEL))->text(), "Found");
    EXPECT_EQ(qobject_cast<QLabel*>(window->Control(IDC_FILTER_LABEL))->text().toStdString(),
              Text(core::IDS_FILTER_LABEL));
    auto* group = qobject_cast<QGroupBox*>(window->Control(IDC_FILTER_GROUP));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Scan Filter");
    EXPECT_EQ(group->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // The counters are line edits used as displays: they must exist, refuse typing and start
    // empty. The name filter checked below is the one edit here that takes input.
    for (int id : {IDC_FOUND_COUNT, IDC_PROGRESS_DONE, IDC_PROGRESS_TOTAL, IDC_PROGRESS_SLASH}) {
        auto* edit = qobject_cast<QLineEdit*>(window->Control(id));
        ASSERT_NE(edit, nullptr) << id;
        EXPECT_TRUE(edit->isReadOnly()) << id;
        EXPECT_TRUE(edit->text().isEmpty()) << id;
    }
    EXPECT_FALSE(qobject_cast<QLineEdit*>(window->Control(IDC_NAME_FILTER))->isReadOnly());

    // The labels and the group box take the 12-pixel bold font; the buttons'
    // captions the 13-pixel one.
    for (int id : {IDC_FOUND_LABEL, IDC_FILTER_LABEL, IDC_FILTER_GROUP}) {
        EXPECT_EQ(window->Control(id)->font().pixelSize(), 12) << id;
        EXPECT_TRUE(window->Control(id)->font().bold()) << id;
    }
    QFont caption;
    window->Button(IDC_SCAN)->GetCaptionFont(&caption);
    EXPECT_EQ(caption.pixelSize(), 13);
    EXPECT_TRUE(caption.bold());
    ui::CaptionColors colors;
    window->Button(IDC_SCAN)->GetCaptionColors(&colors);
    // Scan is red and turns blue while pressed. Wipe, below, has the same two colours the other
    // way round, so a mix-up of the two buttons or of the two states shows.
    EXPECT_EQ(colors.color[ui::kStateNormal], qRgb(175, 0, 0));
    EXPECT_EQ(colors.color[ui::kStatePressed], qRgb(0, 0, 175));
    window->Button(IDC_WIPE)->GetCaptionColors(&colors);
    EXPECT_EQ(colors.color[ui::kStateNormal], qRgb(0, 0, 175));
    EXPECT_EQ(colors.color[ui::kStatePressed], qRgb(175, 0, 0));
    EXPECT_TRUE(window->Button(IDC_SCAN)->HotTracking());
    ui::ButtonStyleParams wipeLook;
    window->WipeStyle().GetStyle(&wipeLook);
    EXPECT_EQ(wipeLook.crFace[ui::kStateHot], qRgb(128, 255, 128));

    // Before the first layout every control stands where the template puts it.
    EXPECT_FALSE(window->FirstLayoutDone());
    EXPECT_EQ(window->Control(IDC_SCAN)->geometry(), TemplateRect(4, 12, 88, 15));
    EXPECT_EQ(window->Control(IDC_FOUND_LIST)->geometry(), TemplateRect(97, 32, 293, 206));
    EXPECT_EQ(window->Control(IDC_PROGRESS_SLASH)->geometry(), TemplateRect(342, 0, 7, 12));
    EXPECT_EQ(window->Control(IDC_FILTER_GROUP)->geometry(), TemplateRect(5, 129, 86, 45));
    // The first size is wider than the template's, so every column shows.
    EXPECT_EQ(window->size(), window->FirstSize());
    EXPECT_GE(window->width(), TemplateRect(0, 0, 398, 267).width());
    // The group box lies beneath the filter edit it frames.
    const auto children = window->children();
    // Qt stacks sibling widgets in the order of the parent's child list, the first at the bottom.
    // A smaller index thus means the group box is painted beneath the edit and does not cover it.
    EXPECT_LT(children.indexOf(window->Control(IDC_FILTER_GROUP)), children.indexOf(window->Control(IDC_NAME_FILTER)));
}

// The model has ten columns: the nine of the list and State, which comes last. Three of the nine
// have no header and no width, and must be hidden.
TEST_F(WindowTest, ListHasNineColumnsAndStateWithHeadersAlignmentsAndWidths) {
    auto* list = window->ListView();
    ASSERT_EQ(window->Model()->columnCount(), 10);
    const std::vector<std::pair<std::string, Qt::Alignment>> expected = {
        {"File", Qt::AlignHCenter},  {"Folder", Qt::AlignLeft},  {"Type", Qt::AlignLeft},
        {"Size", Qt::AlignRight},    {"Last Modification", Qt::AlignLeft}, {"Attribute", Qt::AlignHCenter},
        {"", Qt::AlignRight},        {"", Qt::AlignRight},       {"", Qt::AlignRight},
        {"State", Qt::AlignLeft}};
    // Widths at the layout font's size. A zero marks a column that must stay hidden; the loop
    // below reads it that way and leaves such columns out of the width checks.
    const int nominal[] = {100, 250, 110, 80, 110, 70, 0, 0, 0, 130};
    // The nominal widths, scaled by the list font's base unit against the
    // layout font's: on a desktop face wider than that one, every column grows.
    const ui::DialogUnits du(list->font());
    // Makes sure the scaling has something to do. With equal base units the scaled widths would
    // equal the nominal ones, and the checks below would pass without any scaling at all.
    ASSERT_GT(du.BaseX(), ui::kLayoutBaseX);
    for (int c = 0; c < 10; ++c) {
        SCOPED_TRACE(c);
        EXPECT_EQ(window->Model()->headerData(c, Qt::Horizontal).toString().toStdString(), expected[c].first);
        const auto alignment = window->Model()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
        EXPECT_EQ(alignment & Qt::AlignHorizontal_Mask, expected[c].second);
        EXPECT_EQ(list->isColumnHidden(c), nominal[c] == 0);
        // Adding half the divisor rounds to the nearest pixel where plain integer division would
        // cut off. With a layout base of 6 and a list base of 7, say, a nominal 100 gives (700 +
        // 3) / 6 = 117, not 116.
        const int scaled = (nominal[c] * du.BaseX() + ui::kLayoutBaseX / 2) / ui::kLayoutBaseX;
        EXPECT_EQ(ui::ListColumns::ScaledWidth(c, list->font()), scaled);
        // Short of room, Folder gives up to File's width so the columns on
        // its right stay in view; State is as wide as its rows' states need
        // (none yet: its header); every other column keeps at least its own.
        if (c == ui::FoundItemModel::kStateColumn) {
            EXPECT_GE(list->columnWidth(c), list->horizontalHeader()->sectionSizeHint(c));
        } else if (c == core::kColFolder) {
            EXPECT_GE(list->columnWidth(c), ui::ListColumns::ScaledWidth(core::kColName, list->font()));
        } else if (nominal[c]) {
            EXPECT_GE(list->columnWidth(c), scaled);
        }
        // Only File and Type get here: Folder is left out because it may give up width, and from
        // Size on the check above asks for no more than a minimum.
        if (c < 3 && c != core::kColFolder && nominal[c]) {
            EXPECT_EQ(list->columnWidth(c), scaled);  // no spare room before the first layout
        }
    }
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(list->editTriggers() & QAbstractItemView::SelectedClicked);
    EXPECT_EQ(list->textElideMode(), Qt::ElideMiddle);
    EXPECT_TRUE(list->horizontalHeader()->isSortIndicatorShown());
    // Qt uses section -1 for a header without a sort arrow.
    EXPECT_EQ(list->horizontalHeader()->sortIndicatorSection(), -1);  // nothing sorted yet
}

// Size, Last Modification and Attribute hold their widest texts whole in any
// font, with the cell margins an item view keeps; a longer size in a row
// widens its column.
TEST_F(WindowTest, ColumnsHoldTheWidestSizeTimeAndAttributeInAnyFont) {
    auto* list = window->ListView();
    // The item delegate keeps this margin on both sides of a cell's text, so a text needs its own
    // width plus twice the margin. Comparing with the bare column width would let a text pass that
    // is shown cut.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    auto fits = [&](int column, const QString& text) {
        return QFontMetrics(list->font()).horizontalAdvance(text) <= list->columnWidth(column) - 2 * margin;
    };
    QFont big = list->font();
    big.setPointSize(22);
    QFont small = list->font();
    small.setPointSize(7);
    small.setBold(false);
    int folderWidth = 0;
    // The order matters for the Folder check at the end of the loop: the 22-point font must make
    // the column wider than the font before it, and the 7-point font must make it narrower again.
    for (const QFont& font : {list->font(), big, small}) {
        SCOPED_TRACE(font.pointSize());
        list->setFont(font);
        // Digits need not be equally wide in a proportional font, so all ten are tried. For '8'
        // the two texts are "88888888888", eleven digits long, and "8888/88/88 88:88".
        for (char d = '0'; d <= '9'; ++d) {
            const QString digits(11, QLatin1Char(d)), two(2, QLatin1Char(d));
            EXPECT_TRUE(fits(3, digits)) << d;  // "%11llu"
            EXPECT_TRUE(fits(4, QString(4, QLatin1Char(d)) + "/" + two + "/" + two + " " + two + ":" + two)) << d;
        }
        // With all eight bits set, the FAT text carries as many attributes as the byte can give,
        // so shorter combinations are covered too. The next check does the same for the NTFS flags
        // the list shows.
        EXPECT_TRUE(fits(5, QString::fromStdString(core::FatAttributeText(0xFF))));
        EXPECT_TRUE(fits(5, QString::fromStdString(core::NtfsAttributeText(
                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED,
                                core::kNtfsNameFlagDirectory))));
        // The headers, with room for the sort arrow.
        for (int c : {3, 4, 5}) EXPECT_GE(list->columnWidth(c), list->horizontalHeader()->sectionSizeHint(c)) << c;
        if (font.pointSize() == 22) {
            EXPECT_GT(list->columnWidth(1), folderWidth);
        } else if (font.pointSize() == 7) {
            EXPECT_LT(list->columnWidth(1), folderWidth);
        }
        // Kept for the next font in the list, which is compared with this width and not with the
        // first one.
        folderWidth = list->columnWidth(1);
    }
    // Sixteen digits, five more than the eleven the column is sized for. Only a column that widens
    // for its rows can hold this text.
    AddRows({{"huge.bin", "1234567890123456"}});
    EXPECT_TRUE(fits(3, "1234567890123456"));
}

// A list wider than its columns gives the spare room to File and Folder; the
// fixed-text columns (State among them) keep their widths.
TEST_F(WindowTest, SpareWidthGoesToFileAndFolder) {
    auto* list = window->ListView();
    window->show();
    // The widths at 800 by 600 are the base line. The step to 2400 pixels then leaves far more
    // room than the columns ask for, so any growth comes from sharing out the spare width.
    window->ApplyLayout(SalvikWindow::kRestored, QSize(800, 600));
    const int size = list->columnWidth(3), name = list->columnWidth(0), folder = list->columnWidth(1);
    const int state = list->columnWidth(ui::FoundItemModel::kStateColumn);
    window->ApplyLayout(SalvikWindow::kMaximised, QSize(2400, 1000));
    // Waits with the event loop running, so the test does not depend on whether the columns are
    // fitted during the layout or shortly after it.
    ASSERT_TRUE(uitest::WaitUntil([&] { return list->columnWidth(1) > folder; }, 2000));
    EXPECT_GT(list->columnWidth(0), name);
    EXPECT_EQ(list->columnWidth(3), size);
    EXPECT_EQ(list->columnWidth(ui::FoundItemModel::kStateColumn), state);
    // The visible columns must add up to the viewport exactly: a smaller sum would leave a blank
    // strip on the right, a larger one would bring up a scroll bar.
    int total = 0;
    for (int c = 0; c < window->Model()->columnCount(); ++c)
        total += list->isColumnHidden(c) ? 0 : list->columnWidth(c);
    EXPECT_EQ(total, list->viewport()->width());
    // A column sized by hand keeps its width.
    list->horizontalHeader()->resizeSection(1, 300);
    // Shrinks the window and then widens it. Both steps fit the columns anew, so both would have a
    // chance to overwrite the 300 pixels set by hand.
    window->ApplyLayout(SalvikWindow::kRestored, QSize(900, 600));
    window->ApplyLayout(SalvikWindow::kMaximised, QSize(2000, 1000));
    QCoreApplication::processEvents();
    EXPECT_EQ(list->columnWidth(1), 300);
}

TEST_F(WindowTest, DriveTreeShowsTheRootExpandedWithOneLetterPerDrive) {
    QTreeWidget* tree = window->Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), "Drive");
    EXPECT_TRUE(root->isExpanded());
    const auto drives = map.Entries();
    // Asserted and not just expected, because the loop below uses one index for the tree's
    // children and the map's entries.
    ASSERT_EQ(root->childCount(), static_cast<int>(drives.size()));
    for (int i = 0; i < root->childCount(); ++i) {
        EXPECT_EQ(root->child(i)->text(0), QString(QChar::fromLatin1(drives[i].letter)));
        // The second column tells the drives apart: the source and the size.
        EXPECT_TRUE(root->child(i)->text(1).contains(QString::fromStdString(drives[i].source)));
        // The size of the blank volumes from the fixture: 64 * 1024 bytes. The model of a drive
        // has no items beneath it, as the next check shows.
        EXPECT_TRUE(root->child(i)->text(1).contains("64.0 KiB"));
        EXPECT_EQ(root->child(i)->childCount(), 0);
    }
    EXPECT_EQ(tree->palette().color(QPalette::Base), QColor(224, 255, 255));

    // Nothing selected counts as the root; a drive item gives its letter.
    EXPECT_TRUE(window->IsDriveRootSelected());
    window->SelectDriveItem(drives[1].letter);
    EXPECT_FALSE(window->IsDriveRootSelected());
    EXPECT_EQ(window->SelectedDriveText(), std::string(1, drives[1].letter));
    // A letter of 0 stands for no drive and moves the selection back to the root.
    window->SelectDriveItem(0);
    EXPECT_TRUE(window->IsDriveRootSelected());
}

// Two images of one file system and size read differently: the row names
// the file; the tooltip gives the whole path.
TEST_F(WindowTest, DriveTreeNamesEachImageFile) {
    testing_support::TempDir dir;
    const std::string image = testing_support::UnpackFixture("sample", dir.path());
    ASSERT_FALSE(image.empty());
    const std::string copy = dir.path() + "/usb-stick-backup.img";
    // An exact copy has the same file system and the same size, so the file name is all that can
    // make the two rows differ.
    std::filesystem::copy_file(image, copy);
    // The window from SetUp has already listed the memory drives. It is dropped before the map is
    // cleared and rebuilt, and the new window below fills its tree from the new entries.
    window.reset();
    map.Clear();
    std::vector<std::string> errors;
    map.Rebuild({image, copy}, false, &errors);
    ASSERT_TRUE(errors.empty());
    window = std::make_unique<SalvikWindow>();
    QTreeWidgetItem* root = window->Tree()->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    const QString first = root->child(0)->text(1), second = root->child(1)->text(1);
    EXPECT_NE(first, second);
    // The row reads file system, size and file name, with two spaces between the parts. The start
    // is the same for both images, so the ends are checked separately.
    EXPECT_TRUE(first.startsWith("FAT16  4.0 MiB  ")) << first.toStdString();
    EXPECT_TRUE(first.endsWith("sample.img")) << first.toStdString();
    EXPECT_TRUE(second.endsWith("usb-stick-backup.img")) << second.toStdString();
    // The folder must not appear in the row, where it would push the name out of view. It is left
    // to the tooltip, which is checked next.
    EXPECT_FALSE(second.contains(QString::fromStdString(dir.path())));
    EXPECT_TRUE(root->child(1)->toolTip(1).contains(QString::fromStdString(copy)));
    // In a narrow tree the text loses its middle, so the name's end still shows.
    EXPECT_EQ(window->Tree()->textElideMode(), Qt::ElideMiddle);
    // A stretched column takes the width the tree has left, so the text is shortened to fit and
    // the tree needs no sideways scrolling.
    EXPECT_EQ(window->Tree()->header()->sectionResizeMode(1), QHeaderView::Stretch);
}

// Table A: the restored layout, for two client sizes.
TEST_F(WindowTest, RestoredLayoutFollowsTheClientSize) {
    // The template's places in pixels, one for each control in the table below. The layout moves
    // most of the controls but takes their sizes from here, apart from those that stretch with the
    // window.
    const QRect S = TemplateRect(4, 12, 88, 15), T = TemplateRect(4, 32, 88, 87), E = TemplateRect(8, 143, 80, 14),
                R = TemplateRect(3, 243, 90, 15), W = TemplateRect(41, 211, 51, 15),
                FL = TemplateRect(323, 246, 21, 8), FC = TemplateRect(348, 245, 41, 12),
                B = TemplateRect(7, 159, 83, 8), P = TemplateRect(97, 13, 292, 13), Q = TemplateRect(97, 244, 223, 14),
                D = TemplateRect(291, 0, 45, 12), N = TemplateRect(351, 0, 36, 12), SL = TemplateRect(342, 0, 7, 12),
                G = TemplateRect(5, 129, 86, 45);
    // One size wider and one narrower, with different heights as well, so a term that mixes up
    // width and height or is a fixed number cannot fit both.
    for (QSize client : {QSize(1000, 700), QSize(640, 480)}) {
        SCOPED_TRACE(client.width());
        window->ApplyLayout(SalvikWindow::kRestored, client);
        window->ApplyLayout(SalvikWindow::kRestored, client);  // sizes carry over unchanged
        const int cw = client.width(), ch = client.height();
        // Computed as x plus width, because QRect::right() gives the last pixel inside the
        // rectangle, which is one less. The same goes for bottom().
        const int sRight = S.x() + S.width(), sBottom = S.y() + S.height();
        // Recover stands 10 pixels above the lower edge. The count, its label, the work bar, Wipe
        // and the list's lower end are all derived from its y, so the whole bottom row moves with
        // the window's height.
        const QRect recover(10, ch - 10 - R.height(), R.width(), R.height());
        const QRect count(cw - 10 - FC.width(), recover.y(), FC.width(), FC.height());
        const QRect found(count.x() - 10 - FL.width(), recover.y() + 3, FL.width(), FL.height());
        // The tree begins 10 pixels below Scan and ends at half the client height. At 1000 by 700
        // it ends at y = 350; the filter group then starts at 370, the name filter at 390 and the
        // filter label at 420.
        const QRect tree(S.x(), sBottom + 10, T.width(), ch / 2 - (sBottom + 10));
        // The counters are chained from the right edge: the total ends 10 pixels short of it, the
        // slash touches the total, and the done counter leaves 10 pixels before the slash. At a
        // width of 1000 the total ends at 990.
        const QRect total(cw - 10 - N.width(), 0, N.width(), N.height());
        const QRect slash(total.x() - SL.width(), 0, SL.width(), SL.height());
        const std::vector<std::pair<int, QRect>> expected = {
            {IDC_SCAN, S},
            {IDC_SCAN_PROGRESS, QRect(sRight + 10, S.y(), cw - 10 - (sRight + 10), P.height())},
            {IDC_PROGRESS_TOTAL, total},
            {IDC_PROGRESS_SLASH, slash},
            {IDC_PROGRESS_DONE, QRect(slash.x() - 10 - D.width(), 0, D.width(), D.height())},
            {IDC_RECOVER, recover},
            {IDC_FOUND_COUNT, count},
            {IDC_FOUND_LABEL, found},
            {IDC_WORK_PROGRESS, QRect(10 + R.width() + 10, recover.y(), found.x() - 10 - (20 + R.width()), Q.height())},
            {IDC_DRIVE_TREE, tree},
            {IDC_FILTER_GROUP, QRect(S.x(), ch / 2 + 20, G.width(), G.height())},
            {IDC_NAME_FILTER, QRect(S.x() + 5, ch / 2 + 40, E.width(), E.height())},
            {IDC_FILTER_LABEL, QRect(S.x(), ch / 2 + 70, B.width(), B.height())},
            {IDC_WIPE, QRect(sRight - W.width(), recover.y() - 20 - W.height(), W.width(), W.height())},
            {IDC_FOUND_LIST, QRect(S.x() + T.width() + 10, sBottom + 10, cw - 10 - (S.x() + T.width() + 10),
                                   recover.y() - 10 - (sBottom + 10))},
        };
        for (const auto& [id, rect] : expected) EXPECT_EQ(window->Control(id)->geometry(), rect) << id;
    }
}

// Table B: the maximised layout reads the remembered places and leaves them.
TEST_F(WindowTest, MaximisedLayoutGrowsTheTreeAndRestoringShrinksItAgain) {
    // The maximised layout starts from the places of the last restored one, so a restored layout
    // is applied first and its results are read back as the base of the table.
    window->ApplyLayout(SalvikWindow::kRestored, QSize(800, 600));
    const ui::LayoutRects remembered = window->RememberedRects();
    const QRect S = window->Control(IDC_SCAN)->geometry();
    const QRect T = window->Control(IDC_DRIVE_TREE)->geometry();
    const QRect R = window->Control(IDC_RECOVER)->geometry();
    const QRect FL = window->Control(IDC_FOUND_LABEL)->geometry(), FC = window->Control(IDC_FOUND_COUNT)->geometry();
    const QRect N = window->Control(IDC_PROGRESS_TOTAL)->geometry();
    const QRect SL = window->Control(IDC_PROGRESS_SLASH)->geometry();
    const QRect D = window->Control(IDC_PROGRESS_DONE)->geometry();
    const QRect G = window->Control(IDC_FILTER_GROUP)->geometry();
    // Two maximised sizes in a row. The tree must be 50 pixels taller than in the restored layout
    // both times; if the first pass changed the remembered places, the second would make it 100.
    for (QSize client : {QSize(1280, 1000), QSize(1920, 1040)}) {
        SCOPED_TRACE(client.width());
        const int cw = client.width(), ch = client.height();
        window->ApplyLayout(SalvikWindow::kMaximised, client);
        const int sRight = S.x() + S.width(), sBottom = S.y() + S.height(), tBottom = T.y() + T.height();
        // List and scan bar start 8 pixels right of Scan and end 12 before the right edge: sRight
        // + 8 + (cw - sRight - 20) = cw - 12. The list ends 8 pixels above Recover, and the
        // counters stand with their lower edge at 21, where the scan bar begins. The two bars are
        // compared with their own current height, so only their place and width are tested.
        const std::vector<std::pair<int, QRect>> expected = {
            {IDC_SCAN, S},
            {IDC_FOUND_LIST, QRect(sRight + 8, sBottom + 7, cw - sRight - 20, ch - sBottom - R.height() - 25)},
            {IDC_DRIVE_TREE, QRect(T.x(), T.y(), T.width(), T.height() + 50)},
            {IDC_FILTER_GROUP, QRect(G.x(), tBottom + 70, G.width(), G.height())},
            {IDC_SCAN_PROGRESS, QRect(sRight + 8, 21, cw - sRight - 20, window->Control(IDC_SCAN_PROGRESS)->height())},
            {IDC_PROGRESS_TOTAL, QRect(cw - N.width() - 10, 21 - N.height(), N.width(), N.height())},
            {IDC_PROGRESS_SLASH, QRect(cw - N.width() - 10 - SL.width(), 21 - SL.height(), SL.width(), SL.height())},
            {IDC_PROGRESS_DONE,
             QRect(cw - N.width() - 10 - SL.width() - D.width() - 10, 21 - D.height(), D.width(), D.height())},
            {IDC_RECOVER, QRect(R.x(), ch - R.height() - 10, R.width(), R.height())},
            {IDC_WORK_PROGRESS, QRect(R.x() + R.width() + 8, ch - R.height() - 9,
                                      cw - (R.x() + R.width()) - FL.width() - FC.width() - 35,
                                      window->Control(IDC_WORK_PROGRESS)->height())},
            {IDC_FOUND_LABEL, QRect(cw - FL.width() - FC.width() - 20, ch - R.height() - 6, FL.width(), FL.height())},
            {IDC_FOUND_COUNT, QRect(cw - FC.width() - 10, ch - R.height() - 9, FC.width(), FC.height())},
        };
        for (const auto& [id, rect] : expected) EXPECT_EQ(window->Control(id)->geometry(), rect) << id;
        EXPECT_EQ(window->RememberedRects(), remembered);
    }
    window->ApplyLayout(SalvikWindow::kRestored, QSize(800, 600));
    // Same client size as at the start, so the tree must be back at its old height, with none of
    // the 50 extra pixels left over.
    EXPECT_EQ(window->Control(IDC_DRIVE_TREE)->geometry(), T);
    // Minimised keeps everything where it was.
    window->ApplyLayout(SalvikWindow::kMinimised, QSize(0, 0));
    // Laid out like any other size, a client height of 0 would give the tree a negative height,
    // since the tree ends at half the client height but begins below Scan.
    EXPECT_EQ(window->Control(IDC_DRIVE_TREE)->geometry(), T);
}

TEST_F(WindowTest, TheFirstRealResizeCapturesTheTemplateAndLaysOut) {
    const QRect scan = window->Control(IDC_SCAN)->geometry();
    window->show();
    window->resize(900, 700);
    // The resize reaches the window through the event loop. The result of the wait is not checked
    // here: if it times out, the expectations below fail and say which control is in the wrong
    // place.
    uitest::WaitUntil([&] { return window->Control(IDC_RECOVER)->geometry().bottom() + 1 == window->height() - 10; },
                      2000);
    EXPECT_TRUE(window->FirstLayoutDone());
    // The first layout must take the template's places as its starting point, and Scan is the
    // control that keeps its place, so any shift here means the template was read wrongly.
    EXPECT_EQ(window->Control(IDC_SCAN)->geometry(), scan);
    EXPECT_EQ(window->Control(IDC_RECOVER)->x(), 10);
    EXPECT_EQ(window->Control(IDC_RECOVER)->geometry().bottom() + 1, window->height() - 10);
    // The right and lower edges are compared as right() + 1 and bottom() + 1, because Qt's values
    // name the last pixel inside. The tree ends at half the height, the list 10 pixels before the
    // right edge.
    EXPECT_EQ(window->Control(IDC_DRIVE_TREE)->geometry().bottom() + 1, window->height() / 2);
    EXPECT_EQ(window->Control(IDC_FOUND_LIST)->geometry().right() + 1, window->width() - 10);
}

TEST_F(WindowTest, ScanWithTheRootSelectedIsRefused) {
    // Selects the root, which stands for no drive in particular, so there is nothing to scan.
    window->SelectDriveItem(0);
    window->Button(IDC_SCAN)->click();
    const auto boxes = sink.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, Text(core::IDS_SELECT_DRIVE));
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONWARNING);
    EXPECT_EQ(boxes[0].caption, "Salvik");
    // The refusal must come before a worker is started, and the button must not change to Cancel,
    // since nothing is running that it could cancel.
    EXPECT_FALSE(window->Dialog().IsWorkerRunning());
    EXPECT_EQ(window->Button(IDC_SCAN)->text(), "&Scan");
}

// A scan held at its last question: Cancel, then Stopping with the button
// disabled, then Scan again; sorting and renaming wait meanwhile.
TEST_F(WindowTest, ScanCancelAndStoppingWhileTheListIsLocked) {
    testing_support::TempDir dir;
    const std::string image = testing_support::UnpackFixture("sample", dir.path());
    ASSERT_FALSE(image.empty());
    window.reset();
    map.Clear();
    std::vector<std::string> errors;
    map.Rebuild({image}, false, &errors);
    ASSERT_TRUE(errors.empty());
    window = std::make_unique<SalvikWindow>();
    window->show();

    uitest::Gate gate;
    // The sink calls this on the thread that shows the box, before it answers. The scan's worker
    // therefore stops inside its own question and stays there until the gate opens, which gives
    // the test a running scan that cannot finish on its own.
    sink.onBox = [&](const uitest::Box&) { gate.Wait(); };
    window->SelectDriveItem(map.Entries().front().letter);
    window->Button(IDC_SCAN)->click();
    EXPECT_EQ(window->Button(IDC_SCAN)->text(), "&Cancel");
    ASSERT_TRUE(uitest::WaitUntil([&] { return gate.Reached(); }));
    const int rows = window->Dialog().List().GetItemCount();
    // With one row or none, a sort would change nothing and the check that sorting waits would
    // prove nothing.
    ASSERT_GT(rows, 1);
    // The worker adds its rows to the dialog's list; the model behind the view catches up only as
    // the event loop runs here.
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->Model()->rowCount() == rows; }));
    const std::vector<std::string> before = Column(0);

    window->SortByColumn(0);
    EXPECT_EQ(Column(0), before);
    EXPECT_TRUE(window->StatusText().contains("Sorting waits"));
    // One selected row is what the rename menu normally asks for. The missing menu below is
    // therefore due to the running scan and not to the selection.
    window->Dialog().List().SelectOnly({0});
    bool menuShown = false;
    // Stands in for running the menu, which would block until a user picks something. Returning
    // nullptr means that nothing was picked.
    window->menuRunner = [&](QMenu&, const QPoint&) -> QAction* {
        menuShown = true;
        return nullptr;
    };
    window->ListRightClick(QPoint(5, 5));
    EXPECT_FALSE(menuShown);
    EXPECT_TRUE(window->StatusText().contains("Renaming waits"));
    // Recover and Wipe say so too, and start nothing.
    window->Button(IDC_RECOVER)->click();
    EXPECT_TRUE(window->StatusText().contains("Recovery waits"));
    window->Button(IDC_WIPE)->click();
    EXPECT_TRUE(window->StatusText().contains("Wiping waits"));
    // Counts the boxes instead of looking at the last one: Recover and Wipe must report in the
    // status text and must not ask anything while the scan runs.
    EXPECT_EQ(sink.Boxes().size(), 1u);  // only the deep-scan question
    // A header click that has to wait leaves no sort arrow behind.
    QHeaderView* header = window->ListView()->horizontalHeader();
    // Clicks 5 pixels inside the Size column's header, as a user would. Qt may set its own sort
    // arrow on such a click, so the arrow has to be taken back when the sort is refused.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(3) + 5, header->height() / 2));
    EXPECT_EQ(header->sortIndicatorSection(), -1);
    EXPECT_EQ(Column(0), before);

    // The same button now cancels the scan. The worker is still held at the gate, so Stopping
    // stays visible long enough to be checked.
    window->Button(IDC_SCAN)->click();
    EXPECT_EQ(window->Button(IDC_SCAN)->text().toStdString(), Text(core::IDS_STOPPING));
    EXPECT_FALSE(window->Button(IDC_SCAN)->isEnabled());
    EXPECT_EQ(window->Button(IDC_SCAN)->CurrentState(), ui::kStateDisabled);

    gate.Open();
    ASSERT_TRUE(uitest::WaitUntil([&] { return !window->Dialog().IsWorkerRunning(); }));
    // Waited for separately, because the worker can have ended before the window thread has put
    // the button back.
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->Button(IDC_SCAN)->isEnabled(); }));
    EXPECT_EQ(window->Button(IDC_SCAN)->text(), "&Scan");
    // Cancelling keeps the rows that were already found, and the counter still shows their number.
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Control(IDC_FOUND_COUNT))->text().toStdString(), std::to_string(rows));
}

TEST_F(WindowTest, HeaderClicksSortDescendingFirstThenAlternate) {
    AddRows({{"b", "        20"}, {"A", "         3"}, {"c", ""}});
    // Qt's tester listens to the model's signals and reports when they do not fit its contents,
    // for instance when rows move without notice. In Warning mode it writes to the log and does
    // not fail the test.
    QAbstractItemModelTester tester(window->Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    window->show();
    QHeaderView* header = window->ListView()->horizontalHeader();
    // Goes through real mouse clicks on the header and not through SortByColumn, so the link from
    // the header to the sort is tested too.
    auto click = [&](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    // The header's arrow follows the last sort's column and direction.
    auto indicator = [&] { return std::make_pair(header->sortIndicatorSection(), header->sortIndicatorOrder()); };
    click(0);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"c", "b", "A"}));
    EXPECT_EQ(indicator(), std::make_pair(0, Qt::DescendingOrder));
    click(0);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"A", "b", "c"}));
    EXPECT_EQ(indicator(), std::make_pair(0, Qt::AscendingOrder));
    click(0);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"c", "b", "A"}));
    EXPECT_EQ(indicator(), std::make_pair(0, Qt::DescendingOrder));
    // Another column starts again descending; an empty size is the smallest.
    click(3);
    // By size the rows are 20 for b, 3 for A and nothing for c, so descending gives b, A, c. The
    // earlier clicks on column 0 must not carry their direction over.
    EXPECT_EQ(Column(0), (std::vector<std::string>{"b", "A", "c"}));
    EXPECT_EQ(indicator(), std::make_pair(3, Qt::DescendingOrder));
    click(3);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"c", "A", "b"}));
    EXPECT_EQ(indicator(), std::make_pair(3, Qt::AscendingOrder));
    // The row's hidden cells travel with it; the model shows the new order.
    EXPECT_EQ(window->Dialog().List().GetItemText(2, 6), "0");
    EXPECT_EQ(window->Model()->index(2, 0).data().toString(), "b");
}

// State sorts by its rank, not its words: Intact, then Guessed, then the
// smaller share overwritten before the larger, then Overwritten ("Partly
// overwritten (9 %)" would come after "(40 %)" by its text). The column shows
// right after Attribute and holds its longest text whole.
TEST_F(WindowTest, StateColumnShowsAfterAttributeAndSortsByRank) {
    AddRows({{"p40", "1"}, {"gone", "2"}, {"p9", "3"}, {"whole", "4"}, {"guess", "5"}, {"none", "6"}});
    auto& list = window->Dialog().List();
    using S = core::ItemState;
    // In the order of the names added above. The last entry, {}, is a row without a state: its
    // text is empty, and it ranks behind Overwritten, so it comes first when descending.
    const S states[] = {{S::Partly, 40}, {S::Overwritten, 0}, {S::Partly, 9}, {S::Intact, 0}, {S::Guessed, 0}, {}};
    for (int r = 0; r < 6; ++r) list.SetItemState(r, states[r]);
    window->Model()->ApplyChanges();
    window->show();
    const int state = ui::FoundItemModel::kStateColumn;
    QHeaderView* header = window->ListView()->horizontalHeader();
    EXPECT_EQ(header->visualIndex(state), header->visualIndex(core::kColAttributes) + 4);  // three hidden between
    for (int c = core::kColLocator; c <= core::kColLocatorSlot; ++c) EXPECT_TRUE(window->ListView()->isColumnHidden(c));
    EXPECT_EQ(window->Model()->index(0, state).data().toString(), "Partly overwritten (40 %)");
    EXPECT_EQ(window->Model()->index(5, state).data().toString(), "");
    const int margin = window->ListView()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, window->ListView()) + 1;
    // No row holds 99 %, the highest here being 40. The column must keep room for the widest share
    // a partly overwritten file can show, not just for the texts it has at the moment.
    EXPECT_LE(QFontMetrics(window->ListView()->font()).horizontalAdvance("Partly overwritten (99 %)"),
              window->ListView()->columnWidth(state) - 2 * margin);
    window->SortByColumn(state);  // descending first
    // By rank p40 stands above p9, because the larger share counts as worse. Sorted by text the
    // two would change places, since '9' comes after '4'.
    EXPECT_EQ(Column(0), (std::vector<std::string>{"none", "gone", "p40", "p9", "guess", "whole"}));
    window->SortByColumn(state);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"whole", "guess", "p9", "p40", "gone", "none"}));
    // The state travels with its row, and the model shows it there.
    EXPECT_EQ(window->Model()->index(0, state).data().toString(), "Intact");
    EXPECT_EQ(window->Model()->index(3, state).data().toString(), "Partly overwritten (40 %)");
    EXPECT_EQ(header->sortIndicatorSection(), state);
}

TEST_F(WindowTest, SortKeepsEqualTextsInTheirOrderAndTheSelectionWithItsRow) {
    // The names x and X are equal to the sort, which ignores case. The sizes 1, 2 and 3 tell the
    // rows apart, so the checks read column 3 instead of the names.
    AddRows({{"x", "1"}, {"X", "2"}, {"a", "3"}});
    auto& list = window->Dialog().List();
    window->ListView()->selectRow(2);  // "a"
    EXPECT_EQ(list.SelectedRows(), std::vector<int>{2});
    window->SortByColumn(0);  // descending: x, X, a (equal texts keep their order)
    EXPECT_EQ(Column(3), (std::vector<std::string>{"1", "2", "3"}));
    window->SortByColumn(0);  // ascending: a, x, X
    // The row with size 1 stays ahead of the one with size 2 in both directions. Simply reversing
    // the descending list would give 3, 2, 1.
    EXPECT_EQ(Column(3), (std::vector<std::string>{"3", "1", "2"}));
    EXPECT_EQ(list.SelectedRows(), std::vector<int>{0});
    // The dialog's list and the view each report a selection. Both must have followed row "a" from
    // index 2 to index 0, or a later command would act on another file than the one highlighted.
    const auto selected = window->ListView()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 0);
}

TEST_F(WindowTest, RenameThroughTheMenuAcceptsEnterAndKeepsTheOldNameOnEsc) {
    AddRows({{"old.txt", "1"}, {"other.txt", "2"}});
    window->show();
    // Key events depend on the keyboard focus, and the focus needs an active window. Without the
    // wait the editor might not get it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->ListView()->selectRow(0);
    QString shownItem;
    // Plays a user who picks the menu's first entry, and keeps its text for the check below. It
    // stays installed for the second rename further down.
    window->menuRunner = [&](QMenu& menu, const QPoint&) -> QAction* {
        shownItem = menu.actions().front()->text();
        return menu.actions().front();
    };
    window->ListRightClick(QPoint(5, 5));
    EXPECT_EQ(shownItem, "rename");
    ASSERT_TRUE(window->ListView()->Editing());
    // The view puts its editor into the viewport as an ordinary line edit, so it can be found
    // there by type.
    QWidget* editor = window->ListView()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // Selects the whole old name, so the typed text replaces it whatever part the editor had
    // selected when it opened.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "new name?.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(uitest::WaitUntil([&] { return !window->ListView()->Editing(); }, 2000));
    // The question mark is kept. The list takes the name as typed, though Windows does not allow
    // that character in a file name.
    EXPECT_EQ(window->Dialog().List().GetItemText(0, 0), "new name?.txt");
    EXPECT_EQ(window->Dialog().List().GetItemText(0, 6), "0");

    window->ListRightClick(QPoint(5, 5));
    // Looked up again, because the first editor was closed and its pointer must not be used any
    // more.
    editor = window->ListView()->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "discarded");
    QTest::keyClick(editor, Qt::Key_Escape);
    ASSERT_TRUE(uitest::WaitUntil([&] { return !window->ListView()->Editing(); }, 2000));
    EXPECT_EQ(window->Dialog().List().GetItemText(0, 0), "new name?.txt");
    EXPECT_TRUE(window->isVisible());  // Esc in the editor does not close the window

    // Dismissing the menu starts no editing.
    window->menuRunner = [](QMenu&, const QPoint&) -> QAction* { return nullptr; };
    window->ListRightClick(QPoint(5, 5));
    EXPECT_FALSE(window->ListView()->Editing());
}

TEST_F(WindowTest, RightClickShowsTheMenuOnlyWithExactlyOneSelectedRow) {
    AddRows({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    int shown = 0;
    window->menuRunner = [&](QMenu&, const QPoint&) -> QAction* {
        ++shown;
        return nullptr;
    };
    // Selects cells in two rows, from column 0 to column 8. The dialog's list must report them as
    // rows 0 and 1, each once, and not as one entry per cell.
    window->ListView()->selectionModel()->select(
        QItemSelection(window->Model()->index(0, 0), window->Model()->index(1, 8)), QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(window->Dialog().List().SelectedRows(), (std::vector<int>{0, 1}));
    window->ListRightClick(QPoint(5, 5));
    // Two rows show no menu, and neither does an empty selection below. The counter goes up only
    // for the single row at the end.
    EXPECT_EQ(shown, 0);
    window->ListView()->clearSelection();
    window->ListRightClick(QPoint(5, 5));
    EXPECT_EQ(shown, 0);
    window->ListView()->selectRow(2);
    window->ListRightClick(QPoint(5, 5));
    EXPECT_EQ(shown, 1);
}

TEST_F(WindowTest, VersionInfoIsAWindowCommandWithAShortcut) {
    QAction* action = window->VersionInfoAction();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text().toStdString(), Text(core::IDS_VERSION_INFO_MENU));
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));

    QStringList entries;
    // Writes down the menu's entries in order, with "-" for a separator, and picks nothing, so no
    // command runs.
    window->menuRunner = [&](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* a : menu.actions()) entries << (a->isSeparator() ? "-" : a->text());
        return nullptr;
    };
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), window->mapToGlobal(QPoint(2, 2)));
    // sendEvent delivers the event at once, so the entries are filled when it returns.
    QApplication::sendEvent(window.get(), &event);
    ASSERT_GE(entries.size(), 2);
    EXPECT_EQ(entries.back().toStdString(), Text(core::IDS_VERSION_INFO_MENU));
    EXPECT_EQ(entries[entries.size() - 2], "-");

    int aboutShown = 0;
    // Replaces running the about box, which is modal and would block the test. It only counts how
    // often the box was asked for.
    window->aboutRunner = [&](ui::CAboutDlg&) { ++aboutShown; };
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(aboutShown, 1);
    action->trigger();
    EXPECT_EQ(aboutShown, 2);
}

// Tab follows the layout and reaches the list; read-only counters are no stops.
TEST_F(WindowTest, TabOrderFollowsTheLayout) {
    AddRows({{"a", "1"}});
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The stops in the order expected from the tree onwards, not in the order the controls stand
    // in the template.
    const std::vector<QWidget*> expected = {window->Tree(),          window->Control(IDC_NAME_FILTER),
                                            window->Control(IDC_SCAN), window->ListView(),
                                            window->Control(IDC_RECOVER), window->Control(IDC_WIPE)};
    window->Tree()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited{QApplication::focusWidget()};
    // As many Tab presses as there are stops. With the starting widget that makes seven entries
    // for six stops, and the last must be the tree again.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    std::vector<QWidget*> cycle = expected;
    cycle.push_back(window->Tree());  // and round again
    EXPECT_EQ(visited, cycle);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), window->Control(IDC_WIPE));
    for (int id : {IDC_FOUND_COUNT, IDC_PROGRESS_DONE, IDC_PROGRESS_TOTAL, IDC_PROGRESS_SLASH})
        EXPECT_FALSE(window->Control(id)->focusPolicy() & Qt::TabFocus) << id;
    // A button that gets disabled hands the focus on, never to a counter.
    window->Control(IDC_WIPE)->setFocus(Qt::TabFocusReason);
    // Disabling a control that has the focus makes Qt pass the focus to another one. The counters
    // are out of the tab order so that they cannot receive it this way.
    window->EnableControl(IDC_WIPE, false);
    EXPECT_NE(QApplication::focusWidget(), window->Control(IDC_FOUND_COUNT));
    // Stricter than the line above: no line edit at all may have the focus, so the other counters
    // and the name filter are ruled out as well.
    EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
}

// In the list: Home and End go to the first and last row; F2 renames the
// current row from any of its cells.
TEST_F(WindowTest, ListKeysHomeEndAndF2) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < 60; ++i) rows.push_back({"report_alpha_" + std::to_string(1000 + i) + ".txt", "   1000000"});
    AddRows(rows);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* list = window->ListView();
    list->setFocus(Qt::TabFocusReason);
    // Starts in column 3, away from both ends of the row. A plain table view would answer Home and
    // End by moving along the row, so a changed column would give that behaviour away.
    list->setCurrentIndex(window->Model()->index(10, 3));
    const int scrolledX = list->horizontalScrollBar()->value();
    QTest::keyClick(list, Qt::Key_End);
    EXPECT_EQ(list->currentIndex().row(), 59);
    EXPECT_EQ(list->currentIndex().column(), 3);
    EXPECT_EQ(list->horizontalScrollBar()->value(), scrolledX);
    QTest::keyClick(list, Qt::Key_Home);
    EXPECT_EQ(list->currentIndex().row(), 0);
    // Home has just moved the current row to 0, so Shift+End reaches from there over all 60 rows.
    QTest::keyClick(list, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(window->Dialog().List().SelectedRows().size(), 60u);  // Shift+End selects down to the last row

    // The current cell is in the Size column, yet F2 must open the editor for the name. The last
    // check of this test makes sure the size was not the cell that got edited.
    list->setCurrentIndex(window->Model()->index(5, 3));
    QTest::keyClick(list, Qt::Key_F2);
    ASSERT_TRUE(list->Editing());
    QLineEdit* editor = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, "renamed.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(uitest::WaitUntil([&] { return !list->Editing(); }, 2000));
    EXPECT_EQ(window->Dialog().List().GetItemText(5, 0), "renamed.txt");
    EXPECT_EQ(window->Dialog().List().GetItemText(5, 3), "   1000000");
}

// The folder chooser shows the whole warning inside itself, above the folders.
TEST_F(WindowTest, FolderChooserShowsItsWarningWhole) {
    const QString message = QString::fromStdString(Text(core::IDS_BROWSE_TITLE));
    ui::FolderChooser chooser(window.get(), message);
    chooser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
    QLabel* label = chooser.Message();
    // The chooser drops blanks and line breaks around the message, so the label takes no empty
    // lines from the folders' space.
    EXPECT_EQ(label->text(), message.trimmed());
    EXPECT_TRUE(label->text().contains("NOT IN THE SAME DRIVE"));
    EXPECT_TRUE(label->wordWrap());
    EXPECT_TRUE(label->isVisible());
    // bottom() and top() are compared strictly, so the label and the browser share no row of
    // pixels.
    EXPECT_LT(label->geometry().bottom(), chooser.Browser()->geometry().top());
    // Every line fits: the label is as tall as its text needs at its width.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_LE(label->geometry().right(), chooser.width());
    EXPECT_FALSE(chooser.windowTitle().contains("NOT IN THE SAME DRIVE"));
    // The chooser was shown and not executed, so the test ends it itself. After a reject there
    // must be no folder, or a caller could take a browsed one for a chosen one.
    chooser.reject();
    EXPECT_TRUE(chooser.Folder().isEmpty());
}

TEST_F(WindowTest, EscClosesTheWindowAndEndsTheDialogOnce) {
    window->show();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    window->Shutdown();  // a second time does nothing
}

}  // namespace

namespace {

TEST_F(WindowTest, TheWipeQuestionNamesTheDriveAndCountAndDefaultsToCancel) {
    const auto drives = map.Entries();
    ASSERT_FALSE(drives.empty());
    auto& dialog = window->Dialog();
    // A scan would normally have set the drive root. None has run here, so it is set by hand for
    // the question to name.
    dialog.m_cstrDriveRoot = std::string(1, drives.front().letter) + ":\\";
    AddRows({{"a.txt", "1"}, {"b.txt", "2"}, {"c.txt", "3"}});
    // Two of three rows, and not adjacent ones. "Items: 2" below thus shows that the question
    // counts the selection and not the whole list.
    dialog.List().SelectOnly({0, 2});
    EXPECT_FALSE(dialog.BeginWipe(INVALID_HANDLE_VALUE));  // the sink answers Cancel
    const auto boxes = sink.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The second button of an OK and Cancel box is Cancel. Making it the default means that a
    // hasty Enter does not start a wipe.
    EXPECT_EQ(boxes[0].type & MB_DEFMASK, MB_DEFBUTTON2);
    EXPECT_EQ(boxes[0].type & MB_TYPEMASK, MB_OKCANCEL);
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the confirmation string.
    EXPECT_EQ(boxes[0].text.rfind(Text(core::IDS_WIPE_CONFIRM), 0), 0u) << boxes[0].text;
    // "first" is the name the fixture gave to the first memory volume. The letter alone could be
    // mistaken for another drive, so the question shows both.
    EXPECT_NE(boxes[0].text.find("Drive: " + dialog.m_cstrDriveRoot + " (first)"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("Items: 2"), std::string::npos) << boxes[0].text;
    // Nothing was disabled: the wipe did not start.
    EXPECT_TRUE(window->IsControlEnabled(IDC_WIPE));
}

}  // namespace

namespace {

// A file of `size` zero bytes in a fresh folder.
std::filesystem::path ZeroImage(const std::string& name, std::size_t size) {
    // The process number in the folder's name keeps test programs that run at the same time out of
    // each other's files. The tests remove the whole folder when they are done.
    const auto dir = std::filesystem::temp_directory_path() / ("salvik-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when its path is returned.
    std::ofstream(path, std::ios::binary) << std::string(size, '\0');
    return path;
}

TEST_F(WindowTest, OpenImageAddsTheImageToTheTreeAndSelectsIt) {
    const auto image = ZeroImage("opened volume.img", 64 * 1024);
    QTreeWidgetItem* root = window->Tree()->topLevelItem(0);
    const int before = root->childCount();
    // Ctrl+O is the action's key; the action is in the window's menu too.
    EXPECT_EQ(window->OpenImageAction()->shortcut(), QKeySequence(QKeySequence::Open));
    int chooserRuns = 0;
    // Stands in for the file dialog. The count shows that one trigger of the action opens one
    // dialog.
    window->imageChooser = [&] {
        ++chooserRuns;
        return QStringList{QString::fromStdString(image.string())};
    };
    window->OpenImageAction()->trigger();
    EXPECT_EQ(chooserRuns, 1);
    ASSERT_EQ(root->childCount(), before + 1);
    QTreeWidgetItem* current = window->Tree()->currentItem();
    ASSERT_NE(current, nullptr);
    // The new drive must be the current item, so a scan started next works on it and is not
    // refused for having the root selected.
    EXPECT_NE(current, root);
    EXPECT_TRUE(current->text(1).contains("opened volume.img")) << current->text(1).toStdString();
    EXPECT_EQ(window->SelectedDriveText(), current->text(0).toStdString());
    const auto entry = map.Find(current->text(0).toLatin1().at(0));
    ASSERT_TRUE(entry);
    // The map must hold the full path under the letter shown in the tree, because the tree's row
    // itself shows only the name.
    EXPECT_EQ(entry->source, image.string());
    // Opened again, it keeps its letter and its one row.
    window->OpenImages({QString::fromStdString(image.string())});
    EXPECT_EQ(root->childCount(), before + 1);
    // A file that cannot be opened is named in a box; no row is added.
    const auto added = window->OpenImages({QStringLiteral("/nonexistent/salvik.img")});
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(root->childCount(), before + 1);
    const auto boxes = sink.Boxes();
    ASSERT_FALSE(boxes.empty());
    // Looks at the last box, since only the failed file concerns this check. The path has to
    // appear in it, so a user who opened several files knows which one failed.
    EXPECT_NE(boxes.back().text.find("/nonexistent/salvik.img"), std::string::npos) << boxes.back().text;
    std::filesystem::remove_all(image.parent_path());
}

TEST_F(WindowTest, ImageFilesDroppedOnTheWindowJoinTheTree) {
    const auto image = ZeroImage("dropped.img", 64 * 1024);
    QTreeWidgetItem* root = window->Tree()->topLevelItem(0);
    const int before = root->childCount();
    EXPECT_TRUE(window->acceptDrops());
    // Both events below hold only a pointer to this data, so it has to live until the drop has
    // been handled.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(image.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &enter);
    // In a real drag Qt delivers no drop to a widget that has refused the drag on entering, so
    // this acceptance matters although the test sends the drop itself.
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &drop);
    // The row is waited for, so the test holds whether the image is opened during the drop or just
    // after it.
    ASSERT_TRUE(uitest::WaitUntil([&] { return root->childCount() == before + 1; }));
    EXPECT_TRUE(window->Tree()->currentItem()->text(1).contains("dropped.img"));
    std::filesystem::remove_all(image.parent_path());
}

}  // namespace

namespace {

TEST_F(WindowTest, TheFirstSizeShowsEveryColumnOnA1366By768Screen) {
    const QRect room = window->screen()->availableGeometry();
    // The test is about a screen of this size. On a narrower one the columns would fail to fit for
    // a reason that has nothing to do with the window.
    ASSERT_GE(room.width(), 1366) << "the tests' screen is 1366x768";
    window->show();
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->FirstLayoutDone(); }));
    QCoreApplication::processEvents();
    EXPECT_LE(window->width(), room.width());
    EXPECT_LE(window->height(), room.height());
    auto* list = window->ListView();
    QHeaderView* header = list->horizontalHeader();
    // The argument is a position on the screen and the result the model's column, so this is the
    // column that stands furthest right, whatever its number.
    const int last = header->logicalIndex(header->count() - 1);
    // The right edge of the last column (State) lies inside the list.
    EXPECT_LE(header->sectionViewportPosition(last) + header->sectionSize(last), list->viewport()->width());
    for (int c = 0; c < header->count(); ++c) {
        if (!header->isSectionHidden(c)) {
            EXPECT_GT(header->sectionSize(c), 0) << c;
        }
    }
    // The user sizes columns.
    EXPECT_EQ(header->sectionResizeMode(1), QHeaderView::Interactive);
}

TEST_F(WindowTest, ACutCellShowsItsWholeTextInATooltipAndAWholeOneNone) {
    // 120 letters and an ending cannot fit into the 80 pixels set below, whatever the font. The
    // short name in the second row is the counterexample.
    const std::string longName = std::string(120, 'n') + "_end.txt";
    AddRows({{longName, "1"}, {"a.txt", "2"}});
    window->show();
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->FirstLayoutDone(); }));
    auto* list = window->ListView();
    // Set only after the first layout, which fits the columns itself and would undo the width.
    list->setColumnWidth(0, 80);
    EXPECT_EQ(list->CutCellText(window->Model()->index(0, 0)).toStdString(), longName);
    EXPECT_TRUE(list->CutCellText(window->Model()->index(1, 0)).isEmpty());
    // The tooltip event shows it.
    const QRect cell = list->visualRect(window->Model()->index(0, 0));
    // Item views receive their tooltip events at the viewport. The local position chooses the
    // cell, the global one places the tip.
    QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(list->viewport(), &help);
    ASSERT_TRUE(uitest::WaitUntil([] { return QToolTip::isVisible(); }, 3000));
    EXPECT_EQ(QToolTip::text().toStdString(), longName);
    // The tooltip belongs to the application and not to the window, so it is hidden here before
    // another test looks at it.
    QToolTip::hideText();
}

TEST_F(WindowTest, TheSplitterWidensTheTreeAndTheListFollows) {
    window->show();
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->FirstLayoutDone(); }));
    QWidget* tree = window->Tree();
    QWidget* list = window->ListView();
    const int before = tree->width();
    QWidget* handle = window->Splitter();
    ASSERT_NE(handle, nullptr);
    // The handle starts at the first pixel after the tree, right() being the last pixel inside it.
    EXPECT_EQ(handle->geometry().left(), tree->geometry().right() + 1);
    const QPoint start = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, {}, start);
    // Built by hand so that it carries the held left button; without it the handle could not tell
    // a drag from a pointer passing over.
    QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(60, 0)), handle->mapToGlobal(QPointF(start + QPoint(60, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(60, 0));
    EXPECT_NEAR(tree->width(), before + 60, 2);
    // right() + 1 is the tree's outer edge, and 10 more is the gap the restored layout keeps
    // between tree and list. The list must have moved along with the tree.
    EXPECT_EQ(list->geometry().left(), tree->geometry().right() + 11);
    // The width is kept for the next start.
    EXPECT_EQ(ui::OpenSettings()->value("window/treeWidth").toInt(), tree->width());
    // The stored width would be picked up by windows in later tests and shift their layouts, so it
    // is taken out again.
    ui::OpenSettings()->remove("window/treeWidth");
}

}  // namespace

namespace {

TEST_F(WindowTest, ClosingDuringAScanAsksStopAndQuitFirst) {
    testing_support::TempDir dir;
    const std::string image = testing_support::UnpackFixture("sample", dir.path());
    ASSERT_FALSE(image.empty());
    window.reset();
    map.Clear();
    std::vector<std::string> errors;
    map.Rebuild({image}, false, &errors);
    window = std::make_unique<SalvikWindow>();
    window->show();
    uitest::Gate gate;
    // Holds the scan at its first question, so a worker is certain to be running when the window
    // is closed.
    sink.onBox = [&](const uitest::Box&) { gate.Wait(); };
    window->SelectDriveItem(map.Entries().front().letter);
    window->Button(IDC_SCAN)->click();
    ASSERT_TRUE(uitest::WaitUntil([&] { return gate.Reached(); }));

    std::vector<QString> asked;
    // Replaces the question to the user. It writes down the wording and returns false, which
    // stands for No.
    window->quitQuestion = [&](const QString& question) {
        asked.push_back(question);
        return false;
    };
    // Esc and the close box both ask; No keeps the window and the scan.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    window->close();
    // One question for Esc and one for close(). More would mean that one attempt asks twice.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(asked[0].contains("Stop and quit?")) << asked[0].toStdString();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Dialog().IsWorkerRunning());
    // Yes ends it.
    window->quitQuestion = [&](const QString&) {
        // Opened only with the Yes: until then the scan has to be running still, and from then on
        // the worker must get past the gate to be able to end.
        gate.Open();
        return true;
    };
    window->close();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, ADeepScansListIsNotDroppedWithoutAskingAndAWalksIs) {
    int asked = 0;
    window->quitQuestion = [&](const QString& question) {
        ++asked;
        EXPECT_TRUE(question.contains("deep scan")) << question.toStdString();
        return false;
    };
    core::FoundItem walked;
    walked.name = "walked.txt";
    window->Dialog().Items().Add(walked);
    // A result without the deep mark can be had again by a normal scan, so the window lets it go
    // without a question; the counter stays at 0.
    EXPECT_TRUE(window->MayQuit());
    EXPECT_EQ(asked, 0);
    core::FoundItem deep;
    deep.name = "deep.txt";
    deep.deep = true;
    window->Dialog().Items().Add(deep);
    // One deep item in the list is enough to ask, although the walked one is still there too. The
    // answer No makes MayQuit return false.
    EXPECT_FALSE(window->MayQuit());
    EXPECT_EQ(asked, 1);
}

TEST_F(WindowTest, TheWorkBarShowsItemsAndBytesDoneOfTheTotalUntilTheWorkEnds) {
    auto* bar = qobject_cast<QProgressBar*>(window->Control(IDC_WORK_PROGRESS));
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isTextVisible());
    // From a worker thread, as recovery and wipe tell it.
    std::thread([&] { window->ShowWorkCounts(3, 10, 2 * 1024 * 1024, 40 * 1024 * 1024); }).join();
    // join() has returned by now although no events were running on this thread, so ShowWorkCounts
    // does not wait for the window thread. The bar is therefore looked at with the event loop
    // running.
    ASSERT_TRUE(uitest::WaitUntil([&] { return bar->isTextVisible(); }));
    EXPECT_TRUE(bar->format().startsWith("3 of 10 items, ")) << bar->format().toStdString();
    EXPECT_TRUE(bar->format().contains(QString::fromStdString(core::HumanSize(40 * 1024 * 1024))));
    // Takes the text off the bar, so the counts of finished work do not stand there as if it were
    // still going on.
    window->WorkEnded();
    EXPECT_FALSE(bar->isTextVisible());
}

}  // namespace
namespace {

// At the first size on a 1366x768 screen, after a scan of files that are all
// Intact: the columns fill the list exactly, none of the fixed-text columns is
// cut, State keeps no room for a state no row has, and File and Folder take
// the rest. A longer state, once shown, gets its room back from Folder.
TEST_F(WindowTest, AtTheFirstSizeFileAndFolderTakeTheRoomTheOtherColumnsLeave) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i < 40; ++i) rows.push_back({"report_alpha_" + std::to_string(1000 + i) + ".txt", "1000000"});
    AddRows(rows);
    auto& store = window->Dialog().List();
    // Fills the remaining text columns with typical contents. The folder is meant to be too long,
    // because Folder is the column that gives way when room is short.
    for (int r = 0; r < store.GetItemCount(); ++r) {
        store.SetItemText(r, core::kColFolder, "D:\\quarterly_reports_archive_of_the_finance_department");
        store.SetItemText(r, core::kColModified, "2027/01/04 08:10");
        store.SetItemText(r, core::kColAttributes, "A");
        store.SetItemState(r, {core::ItemState::Intact, 0});
    }
    window->Model()->ApplyChanges();
    window->show();
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->FirstLayoutDone(); }));
    QCoreApplication::processEvents();
    auto* list = window->ListView();
    const int stateColumn = ui::FoundItemModel::kStateColumn;
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    // CutCellText gives an empty text for a cell shown in full, so an empty result means the text
    // fits.
    auto whole = [&](int row, int column) {
        return list->CutCellText(window->Model()->index(row, column)).isEmpty();
    };
    // Run twice, first with Intact rows only and again after a longer state has come in. The same
    // rules must hold for both sets of widths.
    auto check = [&] {
        int total = 0, others = 0;
        for (int c = 0; c < window->Model()->columnCount(); ++c) {
            if (list->isColumnHidden(c)) continue;
            total += list->columnWidth(c);
            if (c != core::kColName && c != core::kColFolder) {
                others += list->columnWidth(c);
                // The columns other than File and Folder must stand exactly at the width their
                // contents ask for, neither cut nor given any of the spare room.
                EXPECT_EQ(list->columnWidth(c), window->Columns()->BaseWidth(c)) << c;
            }
        }
        EXPECT_EQ(total, list->viewport()->width());
        EXPECT_EQ(list->columnWidth(core::kColName) + list->columnWidth(core::kColFolder),
                  list->viewport()->width() - others);
        for (int c : std::initializer_list<int>{core::kColType, core::kColSize, core::kColModified, core::kColAttributes, stateColumn})
            EXPECT_TRUE(whole(0, c)) << c;
        for (int c : std::initializer_list<int>{core::kColName, core::kColFolder})
            EXPECT_EQ(list->horizontalHeader()->sectionResizeMode(c), QHeaderView::Interactive) << c;
    };
    check();
    // Intact takes far less than the nominal width, and the header's room.
    EXPECT_LT(list->columnWidth(stateColumn), ui::ListColumns::ScaledWidth(stateColumn, list->font()));
    EXPECT_GE(list->columnWidth(stateColumn), list->horizontalHeader()->sectionSizeHint(stateColumn));
    // File shows these names whole, with the room State left.
    for (int r = 0; r < window->Model()->rowCount(); ++r) EXPECT_TRUE(whole(r, core::kColName)) << r;

    // Kept for the last check: the room State gains must have come out of this column.
    const int folder = list->columnWidth(core::kColFolder);
    store.SetItemState(3, {core::ItemState::Partly, 7});
    window->Model()->ApplyChanges();
    QCoreApplication::processEvents();
    check();
    // The row says 7 %, yet room for 99 % is expected, so the column does not jump again when a
    // share with two digits follows.
    EXPECT_LE(QFontMetrics(list->font()).horizontalAdvance("Partly overwritten (99 %)"),
              list->columnWidth(stateColumn) - 2 * margin);
    EXPECT_LT(list->columnWidth(core::kColFolder), folder);
}

}  // namespace

namespace {

// Stop during a recovery and a wipe of a real FAT volume (mkfs.fat + mtools):
// the worker is held after its third item while the button reads Stop and
// the bar counts items and bytes; Stop ends the work there. A recovery keeps
// the three files it wrote, a wipe leaves every other file's bytes as they were.
class StopTest : public ::testing::Test {
protected:
    // Well above the three items after which the worker is held, so a stop that comes too late
    // shows in the number of files handled.
    static constexpr int kFiles = 24;
    static constexpr std::size_t kFileSize = 20000;

    // Holds the worker once `holdAt` items are done.
    class HeldWindow : public SalvikWindow {
    public:
        // Called from the worker. The window's own version runs first, so the counts for the third
        // item are already on their way to the bar when the worker is stopped here.
        void ShowWorkCounts(std::uint64_t itemsDone, std::uint64_t itemsTotal, std::uint64_t bytesDone,
                            std::uint64_t bytesTotal) override {
            SalvikWindow::ShowWorkCounts(itemsDone, itemsTotal, bytesDone, bytesTotal);
            // Holds when 3 items and exactly 3 * 20000 = 60000 bytes are reported; a report with 3
            // items but another byte count passes through. exchange sets the flag and returns its
            // old value, so the gate is waited at only once even if the same counts come again.
            if (itemsDone == holdAt && bytesDone == itemsDone * kFileSize && !held.exchange(true)) gate.Wait();
        }
        std::uint64_t holdAt = 3;
        std::atomic<bool> held = false;
        uitest::Gate gate;
    };

    static std::string Content(int i) {
        std::string text;
        // For i = 3 the mark is "file-1003|", ten characters, which repeated 2000 times gives
        // exactly 20000. The mark differs from file to file, so a file's bytes can be recognised
        // anywhere in the image.
        const std::string mark = "file-" + std::to_string(1000 + i) + "|";
        while (text.size() < kFileSize) text += mark;
        text.resize(kFileSize);
        return text;
    }
    // Looks for the content as one unbroken run. That works only as long as the files lie in the
    // image in one piece each, which the wipe test checks before it starts.
    static bool Holds(const std::string& haystack, const std::string& needle) {
        return haystack.find(needle) != std::string::npos;
    }
    // Reads the image from disk each time it is called, so a copy taken before the work and one
    // taken after it can be compared.
    std::string ImageBytes() {
        std::ifstream in(image, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void SetUp() override {
        image = dir.File("stop.img");
        const std::string files = dir.File("files");
        std::filesystem::create_directories(files);
        for (int i = 0; i < kFiles; ++i)
            std::ofstream(files + "/f" + std::to_string(1000 + i) + ".bin", std::ios::binary) << Content(i);
        // Makes a FAT16 image of 16384 blocks of 1 KiB, copies the files in and deletes them
        // again. Deleting leaves their data in place, which is what the scan is to find.
        const std::string script = "export MTOOLS_SKIP_CHECK=1; mkfs.fat -F 16 -C '" + image +
                                   "' 16384 >/dev/null && mcopy -i '" + image + "' '" + files +
                                   "'/* ::/ && mdel -i '" + image + "' '::/*.bin'";
        // Fails here, with the command in the message, when a tool is missing or refuses.
        // Otherwise the scan below would find nothing and the cause would be hard to see.
        ASSERT_EQ(std::system(script.c_str()), 0) << script;
        map.Clear();
        std::vector<std::string> errors;
        map.Rebuild({image}, false, &errors);
        ASSERT_FALSE(map.Entries().empty());
        window = std::make_unique<HeldWindow>();
        window->show();
        window->SelectDriveItem(map.Entries().back().letter);
        window->Button(IDC_SCAN)->click();  // the deep-scan question gets Cancel
        ASSERT_TRUE(uitest::WaitUntil([&] { return !window->Dialog().IsWorkerRunning(); }, 30000));
        window->Model()->ApplyChanges();
        // An exact match is needed, because the expected bar text and the number of rows left
        // after the wipe are computed from kFiles.
        ASSERT_EQ(window->Model()->rowCount(), kFiles);
        window->ListView()->selectAll();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        // A test that failed early may have left the worker at the gate. It has to be let go
        // before the window is destroyed. The window itself is missing if SetUp stopped before
        // making it.
        if (window) window->gate.Open();
        window.reset();
        map.Clear();
    }

    // Runs `id` until the worker is held, checks the running work's face,
    // presses Stop and lets the worker go; returns when it has ended.
    void StopAtTheThirdItem(int id, const QString& idle) {
        auto* button = window->Button(id);
        button->click();
        // The gate tells only that the worker has stopped. The caption and the bar are waited for
        // separately, since they change on this thread as its events run.
        ASSERT_TRUE(uitest::WaitUntil([&] { return window->gate.Reached(); }, 30000));
        ASSERT_TRUE(uitest::WaitUntil([&] { return button->text() == "S&top"; }, 5000)) << button->text().toStdString();
        EXPECT_TRUE(button->isEnabled());
        auto* bar = qobject_cast<QProgressBar*>(window->Control(IDC_WORK_PROGRESS));
        // For 24 files of 20000 bytes this reads "3 of 24 items", followed by the readable sizes
        // of 60000 and 480000 bytes.
        const QString counts = QStringLiteral("3 of %1 items, %2 of %3")
                                   .arg(kFiles)
                                   .arg(QString::fromStdString(core::HumanSize(3 * kFileSize)),
                                        QString::fromStdString(core::HumanSize(kFiles * kFileSize)));
        ASSERT_TRUE(uitest::WaitUntil([&] { return bar->format() == counts; }, 5000)) << bar->format().toStdString();
        EXPECT_TRUE(bar->isTextVisible());
        // Pressed while the worker is still held, so the request is there before it moves on. In
        // the other order a fourth item could be done before Stop arrives.
        button->click();  // Stop
        window->gate.Open();
        ASSERT_TRUE(uitest::WaitUntil([&] { return !window->Dialog().IsWorkerRunning(); }, 30000));
        ASSERT_TRUE(uitest::WaitUntil([&] { return button->text() == idle; }, 5000)) << button->text().toStdString();
        EXPECT_FALSE(bar->isTextVisible());
    }

    // Declared first and so destroyed last: the image and the output folder exist for as long as
    // the window may use them.
    testing_support::TempDir dir;
    std::string image;
    uitest::RecordingSink sink;
    platform::DriveMap& map = platform::DriveMap::Instance();
    std::unique_ptr<HeldWindow> window;
};

TEST_F(StopTest, StopDuringARecoveryKeepsWhatItWrote) {
    const std::string out = dir.File("out");
    std::filesystem::create_directories(out);
    // Stands in for the folder dialog and sends the recovery to a folder outside the image.
    window->folderChooser = [&](const std::string&) { return std::optional<std::string>(out); };
    StopAtTheThirdItem(IDC_RECOVER, QString::fromStdString(Text(core::IDS_RECOVER)));
    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
        if (entry.is_regular_file()) written.push_back(entry.path());
    // Counts files at any depth, so it does not matter whether the recovery builds subfolders. A
    // half-written fourth file would be counted as well.
    ASSERT_EQ(written.size(), 3u);
    for (const auto& path : written) {
        const std::string name = path.filename().string();
        ASSERT_EQ(path.extension(), ".bin") << name;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // "F1003.BIN" or "f1003.bin": the number says whose bytes these are.
        const int i = std::stoi(name.substr(1, 4)) - 1000;
        EXPECT_EQ(bytes, Content(i)) << name;
    }
    // The run said nothing of a completed recovery.
    for (const auto& box : sink.Boxes())
        EXPECT_EQ(box.text.find(std::string("Recovery completed!")), std::string::npos) << box.text;
}

TEST_F(StopTest, StopDuringAWipeLeavesTheRestUntouched) {
    const std::string before = ImageBytes();
    // Confirms that all 24 contents can be found before the wipe. A file that could not be found
    // from the start would be counted as wiped below.
    for (int i = 0; i < kFiles; ++i) ASSERT_TRUE(Holds(before, Content(i))) << i;
    // Queued after the scan in SetUp, whose question took the default Cancel. Without this answer
    // the wipe's question would be cancelled too and nothing would run.
    sink.QueueAnswer(IDOK);  // the wipe's question
    StopAtTheThirdItem(IDC_WIPE, QString::fromStdString(Text(core::IDS_WIPE)));
    window->Model()->ApplyChanges();
    const std::string after = ImageBytes();
    int gone = 0;
    // A file counts as gone as soon as its bytes are no longer whole, so a fourth file that was
    // only begun would make this 4 and fail the test.
    for (int i = 0; i < kFiles; ++i) gone += !Holds(after, Content(i));
    EXPECT_EQ(gone, 3);
    // The three wiped left the list; the others are there to wipe later.
    EXPECT_EQ(window->Model()->rowCount(), kFiles - 3);
}

}  // namespace
