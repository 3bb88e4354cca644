// A whole session in the window on the sample image: scan, the rows in the
// list, recovery through the window's folder browser into a temporary folder,
// and pictures of the window, the about box and the busy window. The pictures
// go to SALVIK_SCREENSHOT_DIR when it is set.
#include <gtest/gtest.h>

#include <QLabel>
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
        EXPECT_TRUE(text.endsWith(QString::fromStdString(gpt.path + ", partition " + std::to_string(part.number))))
            << text.toStdString();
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
