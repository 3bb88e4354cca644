// A whole session in the window on the sample image: scan, the rows in the
// list, recovery through the window's folder browser into a temporary folder,
// and pictures of the window, the about box and the busy window. The pictures
// go to SALVIK_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QLineEdit>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "support/diskimage.h"
#include "support/fixtures.h"
#include "ui/aboutdlg.h"
#include "ui/busydialog.h"
#include "ui/folderchooser.h"
#include "ui/founditemmodel.h"
#include "ui/salvikwindow.h"
#include "uisupport.h"

namespace {

void Save(QWidget* widget, const char* name) {
    const QImage image = widget->grab().toImage();
    ASSERT_FALSE(image.isNull());
    ASSERT_GT(image.width(), 50);
    if (const char* dir = std::getenv("SALVIK_SCREENSHOT_DIR")) {
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(image.save(QString::fromLocal8Bit(dir) + "/" + name));
    }
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = testing_support::UnpackFixture("sample", dir.path());
        ASSERT_FALSE(image.empty());
        std::vector<std::string> errors;
        platform::DriveMap::Instance().Rebuild({image}, false, &errors);
        ASSERT_TRUE(errors.empty());
        window = std::make_unique<ui::SalvikWindow>();
        window->show();
        window->resize(1000, 640);
        letter = platform::DriveMap::Instance().Entries().front().letter;
    }
    void TearDown() override {
        window.reset();
        platform::DriveMap::Instance().Clear();
    }
    // Scans the image; the deep-scan question is answered Cancel.
    int Scan() {
        window->SelectDriveItem(letter);
        window->Button(app::IDC_SCAN)->click();
        EXPECT_TRUE(uitest::WaitUntil([&] { return !window->Dialog().IsWorkerRunning(); }));
        const int rows = window->Dialog().List().GetItemCount();
        EXPECT_TRUE(uitest::WaitUntil([&] { return window->Model()->rowCount() == rows; }));
        window->FlushControls();
        return rows;
    }

    uitest::RecordingSink sink;
    testing_support::TempDir dir;
    std::string image;
    char letter = 0;
    std::unique_ptr<ui::SalvikWindow> window;
};

TEST_F(SessionTest, ScanShowsTheRowsAndRecoverWritesThemThroughTheBrowser) {
    const int rows = Scan();
    ASSERT_GT(rows, 0);
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Control(app::IDC_FOUND_COUNT))->text().toInt(), rows);
    EXPECT_EQ(window->Button(app::IDC_SCAN)->text(), "&Scan");
    // Every row shows its name and the drive root in its folder.
    for (int r = 0; r < rows; ++r) {
        EXPECT_FALSE(window->Model()->index(r, 0).data().toString().isEmpty());
        EXPECT_TRUE(window->Model()->index(r, 1).data().toString().startsWith(QString(QChar::fromLatin1(letter)) + ":\\"));
    }
    // The tree's second column names the file system.
    EXPECT_TRUE(window->Tree()->topLevelItem(0)->child(0)->text(1).contains("FAT16"));
    Save(window.get(), "main-window.png");

    testing_support::TempDir target;
    std::vector<std::string> titles;
    window->folderChooser = [&](const std::string& title) -> std::optional<std::string> {
        titles.push_back(title);
        return target.path();
    };
    std::vector<std::string> opened;
    window->folderOpener = [&](const std::string& path) { opened.push_back(path); };
    window->ListView()->selectAll();
    EXPECT_EQ(static_cast<int>(window->Dialog().List().SelectedRows().size()), rows);
    window->Button(app::IDC_RECOVER)->click();
    ASSERT_TRUE(uitest::WaitUntil([&] { return !window->Dialog().IsWorkerRunning(); }));
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0], core::LoadString(core::IDS_BROWSE_TITLE));
    EXPECT_EQ(opened, std::vector<std::string>{target.path()});
    const auto boxes = sink.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, core::LoadString(core::IDS_RECOVERY_DONE));
    int written = 0;
    for (const auto& entry : std::filesystem::directory_iterator(target.path())) {
        (void)entry;
        ++written;
    }
    EXPECT_GT(written, 0);
    window->FlushControls();
    for (int id : {app::IDC_SCAN, app::IDC_RECOVER, app::IDC_WIPE}) EXPECT_TRUE(window->Control(id)->isEnabled());
}

TEST_F(SessionTest, WipeRemovesTheWipedRowsFromTheList) {
    const int rows = Scan();
    ASSERT_GT(rows, 1);
    const std::string first = window->Dialog().List().GetItemText(0, 0);
    window->ListView()->selectRow(0);
    sink.QueueAnswer(IDOK);  // the confirmation
    window->Button(app::IDC_WIPE)->click();
    ASSERT_TRUE(uitest::WaitUntil([&] { return !window->Dialog().IsWorkerRunning(); }));
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->Model()->rowCount() == rows - 1; }));
    EXPECT_NE(window->Model()->index(0, 0).data().toString().toStdString(), first);
    // Found follows the list.
    window->FlushControls();
    EXPECT_EQ(qobject_cast<QLineEdit*>(window->Control(app::IDC_FOUND_COUNT))->text().toInt(), rows - 1);
}

// Enter in the filter starts the scan; after it, and after a wipe started from
// the keyboard, the focus is back on the list (never on a read-only counter).
TEST_F(SessionTest, EnterInTheFilterScansAndTheFocusComesBackToTheList) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->SelectDriveItem(letter);
    QWidget* filter = window->Control(app::IDC_NAME_FILTER);
    filter->setFocus(Qt::TabFocusReason);
    QTest::keyClick(filter, Qt::Key_Return);
    EXPECT_EQ(window->Button(app::IDC_SCAN)->text(), "&Cancel");
    ASSERT_TRUE(uitest::WaitUntil([&] { return QApplication::focusWidget() == window->ListView(); }));
    EXPECT_FALSE(window->Dialog().IsWorkerRunning());
    const int rows = window->Dialog().List().GetItemCount();
    ASSERT_GT(rows, 1);
    EXPECT_TRUE(window->ListView()->currentIndex().isValid());

    // Down selects the second row; Tab to Wipe and press Space.
    QTest::keyClick(window->ListView(), Qt::Key_Down);
    ASSERT_EQ(window->Dialog().List().SelectedRows(), std::vector<int>{1});
    QTest::keyClick(window->ListView(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), window->Control(app::IDC_WIPE));
    sink.QueueAnswer(IDOK);  // the confirmation
    QTest::keyClick(window->Control(app::IDC_WIPE), Qt::Key_Space);
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->Model()->rowCount() == rows - 1; }));
    ASSERT_TRUE(uitest::WaitUntil([&] { return QApplication::focusWidget() == window->ListView(); }));
}

// After an NTFS deep scan both counters count clusters, and a whole volume
// read ends with done equal to total; a wipe then lowers Found with the list.
TEST(SessionNtfs, DeepScanCountersShareOneUnitAndFoundFollowsAWipe) {
    uitest::RecordingSink sink;
    testing_support::TempDir dir;
    const std::string image = testing_support::UnpackFixture("ntfs", dir.path());
    ASSERT_FALSE(image.empty());
    std::vector<std::string> errors;
    platform::DriveMap::Instance().Rebuild({image}, false, &errors);
    ASSERT_TRUE(errors.empty());
    {
        ui::SalvikWindow window;
        window.show();
        window.SelectDriveItem(platform::DriveMap::Instance().Entries().front().letter);
        sink.QueueAnswer(IDOK);  // the deep scan
        window.Button(app::IDC_SCAN)->click();
        ASSERT_TRUE(uitest::WaitUntil([&] { return !window.Dialog().IsWorkerRunning(); }, 60000));
        window.FlushControls();
        auto text = [&](int id) { return qobject_cast<QLineEdit*>(window.Control(id))->text(); };
        // 32767 sectors: 4095 whole clusters of 4 KiB, all read.
        EXPECT_EQ(text(app::IDC_PROGRESS_TOTAL), "4095");
        EXPECT_EQ(text(app::IDC_PROGRESS_DONE), "4095");
        EXPECT_EQ(text(app::IDC_PROGRESS_SLASH), "/");
        const int rows = window.Dialog().List().GetItemCount();
        ASSERT_GT(rows, 1);
        ASSERT_TRUE(uitest::WaitUntil([&] { return window.Model()->rowCount() == rows; }));
        EXPECT_EQ(text(app::IDC_FOUND_COUNT).toInt(), rows);

        window.ListView()->selectRow(0);
        sink.QueueAnswer(IDOK);  // the confirmation
        window.Button(app::IDC_WIPE)->click();
        ASSERT_TRUE(uitest::WaitUntil([&] { return !window.Dialog().IsWorkerRunning(); }));
        window.FlushControls();
        EXPECT_EQ(window.Dialog().List().GetItemCount(), rows - 1);
        EXPECT_EQ(text(app::IDC_FOUND_COUNT).toInt(), rows - 1);
    }
    platform::DriveMap::Instance().Clear();
}

TEST_F(SessionTest, BusyWindowFromAWorkerAndPicturesOfTheBoxes) {
    std::thread worker([&] { window->ShowBusyWindow(app::kBusyLoadingMft); });
    worker.join();
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->BusyWindow() && window->BusyWindow()->isVisible(); }));
    EXPECT_EQ(window->BusyWindow()->BusyText().toStdString(), core::LoadString(core::IDS_LOADING_MFT));
    EXPECT_EQ(window->BusyWindowMode(), app::kBusyLoadingMft);
    Save(window->BusyWindow(), "busy-window.png");
    std::thread closer([&] { window->CloseBusyWindow(); });
    closer.join();
    ASSERT_TRUE(uitest::WaitUntil([&] { return !window->BusyWindow(); }));

    ui::CAboutDlg about(window.get());
    about.show();
    Save(&about, "about-box.png");

    ui::FolderChooser chooser(window.get(), QString::fromStdString(core::LoadString(core::IDS_BROWSE_TITLE)));
    chooser.show();
    Save(&chooser, "folder-chooser.png");
}

// A whole-disk image in the tree: one drive per partition, named after the
// image and its number; the blank partition is refused for what it holds.
TEST(DiskImageSession, PartitionsAreDrivesOfTheTree) {
    testing_support::TempDir dir;
    const auto gpt = testing_support::MakeGptTestDisk(dir.path());
    ASSERT_FALSE(gpt.path.empty());
    platform::DriveMap::Instance().Rebuild({gpt.path}, false, nullptr);
    uitest::RecordingSink sink;
    auto window = std::make_unique<ui::SalvikWindow>();
    window->show();
    QTreeWidgetItem* root = window->Tree()->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const auto& part = gpt.parts[static_cast<std::size_t>(i)];
        const QString text = root->child(i)->text(1);
        EXPECT_EQ(root->child(i)->text(0), QString(QChar::fromLatin1('C' + i)));
        EXPECT_TRUE(text.startsWith(QString::fromStdString(part.fileSystem) + "  ")) << text.toStdString();
        // The row names the image by its file name; the tooltip by its path.
        const std::string label = ", partition " + std::to_string(part.number);
        EXPECT_TRUE(text.endsWith(QString::fromStdString(std::filesystem::path(gpt.path).filename().string() + label)))
            << text.toStdString();
        EXPECT_TRUE(root->child(i)->toolTip(1).contains(QString::fromStdString(gpt.path + label)));
    }
    auto scan = [&](char letter) {
        window->SelectDriveItem(letter);
        window->Button(app::IDC_SCAN)->click();
        EXPECT_TRUE(uitest::WaitUntil([&] { return !window->Dialog().IsWorkerRunning(); }));
        return window->Dialog().List().GetItemCount();
    };
    EXPECT_GT(scan('C'), 0);
    EXPECT_EQ(scan('D'), 0);
    const auto boxes = sink.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes.back().text.find("but all zeros in its first MiB:"), std::string::npos) << boxes.back().text;
    window.reset();
    platform::DriveMap::Instance().Clear();
}

}  // namespace
