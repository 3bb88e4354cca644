// The preview pane on a FAT volume made here (mkfs.fat and mtools) holding
// deleted pictures, texts, a binary file, a folder and a file whose clusters
// are a guess: what each row shows and the bytes it came from, the banner
// over a guessed item, the pane cleared as the current row moves on, and F3
// showing and hiding it, kept in the settings.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "app/salvikdlg.h"
#include "platform/drivemap.h"
#include "support/fixtures.h"
#include "ui/founditemmodel.h"
#include "ui/previewpane.h"
#include "ui/salvikwindow.h"
#include "uisupport.h"

using testing_support::RunProgram;
using ui::PreviewPane;

namespace {

QByteArray Picture(int width, int height, const char* format, int quality = -1) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format, quality));
    return bytes;
}

void Put(const std::string& path, const QByteArray& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.constData(), bytes.size());
}

const QString kUtf8Text = QStringLiteral("Grüße aus Köln — überall Käse.\nZweite Zeile: ½ € ✓\n");
const QString kUtf16Text = QStringLiteral("Ωμέγα and Ñandú, in UTF-16 with its mark.\r\n");

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        image = dir.File("preview.img");
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        ASSERT_EQ(RunProgram({"mkfs.fat", "-C", "-F", "16", "-s", "1", image, "16384"}, nullptr, nullptr), 0);
        auto mtool = [&](std::vector<std::string> args) {
            args.insert(args.begin() + 1, {"-i", image});
            std::string err;
            ASSERT_EQ(RunProgram(args, nullptr, &err), 0) << args[0] << ": " << err;
        };
        // A file whose clusters are a guess: its first cluster lies before
        // one in use, so recovery's next free clusters skip that one.
        Put(dir.File("first.bin"), QByteArray(1000, 'a'));
        Put(dir.File("keeper.bin"), QByteArray(500, 'k'));
        QByteArray fragmented;
        for (int i = 0; i < 120; ++i) fragmented += "fragmented line " + QByteArray::number(i) + "\n";
        files["fragmented.txt"] = fragmented;
        Put(dir.File("fragmented.txt"), fragmented);
        // The file deleted first is the older of the two that start in its
        // cluster (mcopy -m keeps the times given here).
        std::filesystem::last_write_time(dir.File("first.bin"),
                                         std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        mtool({"mcopy", "-m", dir.File("first.bin"), "::first.bin"});
        mtool({"mcopy", dir.File("keeper.bin"), "::keeper-file.bin"});
        mtool({"mdel", "::first.bin"});
        mtool({"mcopy", dir.File("fragmented.txt"), "::fragmented.txt"});

        files["photo-large.jpg"] = Picture(1200, 900, "JPG", 95);
        files["picture-small.png"] = Picture(64, 48, "PNG");
        const QByteArray whole = Picture(400, 300, "JPG", 90);
        files["broken-photo.jpg"] = whole.left(whole.size() / 2);
        files["text-utf8.txt"] = kUtf8Text.toUtf8();
        QByteArray utf16("\xFF\xFE", 2);
        for (QChar c : kUtf16Text) {
            utf16 += static_cast<char>(c.unicode() & 0xFF);
            utf16 += static_cast<char>(c.unicode() >> 8);
        }
        files["text-utf16.txt"] = utf16;
        QByteArray binary;
        for (int i = 0; i < 100000; ++i) binary += static_cast<char>(i * 131 % 256);
        files["binary-data.bin"] = binary;
        for (const auto& [name, bytes] : files) {
            if (name == "fragmented.txt") continue;
            Put(dir.File(name), bytes);
            mtool({"mcopy", dir.File(name), "::" + name});
        }
        mtool({"mmd", "::folder-of-two"});
        mtool({"mcopy", dir.File("text-utf8.txt"), "::folder-of-two/inner-one.txt"});
        mtool({"mcopy", dir.File("binary-data.bin"), "::folder-of-two/inner-two.bin"});
        // Deleted last, so no file takes another's clusters or entries.
        for (const auto& [name, bytes] : files) mtool({"mdel", "::" + name});
        mtool({"mdeltree", "::folder-of-two"});

        std::vector<std::string> errors;
        platform::DriveMap::Instance().Rebuild({image}, false, &errors);
        ASSERT_TRUE(errors.empty());
        QSettings(QStringLiteral("Salvik"), QStringLiteral("Salvik")).remove(QStringLiteral("window/previewShown"));
        window = std::make_unique<ui::SalvikWindow>();
        window->show();
        window->resize(1000, 700);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->SelectDriveItem(platform::DriveMap::Instance().Entries().front().letter);
        window->Button(app::IDC_SCAN)->click();
        ASSERT_TRUE(uitest::WaitUntil([&] { return !window->Dialog().IsWorkerRunning(); }));
        const int rows = window->Dialog().List().GetItemCount();
        ASSERT_TRUE(uitest::WaitUntil([&] { return window->Model()->rowCount() == rows; }));
        pane = window->Preview();
        ASSERT_NE(pane, nullptr);
    }
    void TearDown() override {
        window.reset();
        platform::DriveMap::Instance().Clear();
    }
    int RowOf(const std::string& name) {
        auto& list = window->Dialog().List();
        for (int r = 0; r < list.GetItemCount(); ++r) {
            if (list.GetItemText(r, 0) == name) return r;
        }
        ADD_FAILURE() << name << " is not listed";
        return -1;
    }
    // Makes `name` the current row and waits for what the pane shows of it.
    bool ShowRow(const std::string& name) {
        const int row = RowOf(name);
        if (row < 0) return false;
        window->ListView()->setCurrentIndex(window->Model()->index(row, 0));
        return uitest::WaitUntil([&] {
            return pane->Row() == row && pane->ContentType() != PreviewPane::Content::Loading &&
                   pane->ContentType() != PreviewPane::Content::Empty;
        });
    }

    uitest::RecordingSink sink;
    testing_support::TempDir dir;
    std::string image;
    std::map<std::string, QByteArray> files;
    std::unique_ptr<ui::SalvikWindow> window;
    PreviewPane* pane = nullptr;
};

TEST_F(PreviewTest, EachKindOfItemShowsAsItsBytesAre) {
    window->PreviewAction()->setChecked(true);
    struct Case {
        std::string name;
        PreviewPane::Content content;
        QSize pixels;         // pictures
        qsizetype bytesRead;  // what the pane read of the file
        QString heading;      // a part of the heading
    };
    using C = PreviewPane::Content;
    const std::vector<Case> cases = {
        {"photo-large.jpg", C::Image, {1200, 900}, files["photo-large.jpg"].size(), "1200 × 900 pixels"},
        {"picture-small.png", C::Image, {64, 48}, files["picture-small.png"].size(), "64 × 48 pixels (PNG)"},
        // A JPEG cut off half way shows as far as it decodes, at its size.
        {"broken-photo.jpg", C::Image, {400, 300}, files["broken-photo.jpg"].size(), "400 × 300 pixels"},
        {"text-utf8.txt", C::Text, {}, files["text-utf8.txt"].size(), "UTF-8"},
        {"text-utf16.txt", C::Text, {}, files["text-utf16.txt"].size(), "UTF-16LE"},
        // Text and hex previews read the first 64 KiB.
        {"binary-data.bin", C::Hex, {}, 64 * 1024, "the first 65536 read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ShowRow(c.name));
        EXPECT_EQ(pane->ContentType(), c.content) << pane->Message().toStdString();
        EXPECT_EQ(pane->Bytes(), files[c.name].left(c.bytesRead));
        EXPECT_TRUE(pane->Heading().contains(c.heading)) << pane->Heading().toStdString();
        EXPECT_FALSE(pane->BannerShown());
        if (c.content == C::Image) {
            EXPECT_EQ(pane->Image().size(), c.pixels);
        }
    }
    ASSERT_TRUE(ShowRow("text-utf8.txt"));
    EXPECT_EQ(pane->TextShown(), kUtf8Text);
    ASSERT_TRUE(ShowRow("text-utf16.txt"));
    EXPECT_EQ(pane->TextShown(), kUtf16Text.left(kUtf16Text.size() - 2) + "\n");  // the view's own line ends
    ASSERT_TRUE(ShowRow("binary-data.bin"));
    EXPECT_TRUE(pane->TextShown().startsWith("00000000  00 83 06 89 0c 8f 12 95  18 9b 1e a1 24 a7 2a ad  |....")) 
        << pane->TextShown().left(100).toStdString();
    EXPECT_EQ(pane->TextShown().count('\n'), 4096 / 16);

    // A folder: what the scan found inside it.
    ASSERT_TRUE(ShowRow("folder-of-two"));
    EXPECT_EQ(pane->ContentType(), C::Folder);
    EXPECT_TRUE(pane->Message().contains("2 file(s) and 0 folder(s)")) << pane->Message().toStdString();
    EXPECT_TRUE(pane->Message().contains(QString::number(files["text-utf8.txt"].size() + 100000) + " bytes"))
        << pane->Message().toStdString();
}

TEST_F(PreviewTest, AGuessedItemShowsTheBannerOverTheBytesRecoveryWouldWrite) {
    window->PreviewAction()->setChecked(true);
    const int row = RowOf("fragmented.txt");
    ASSERT_GE(row, 0);
    ASSERT_EQ(window->Dialog().List().GetItemState(row).kind, core::ItemState::Guessed);
    ASSERT_TRUE(ShowRow("fragmented.txt"));
    EXPECT_TRUE(pane->BannerShown());
    EXPECT_TRUE(pane->Banner().startsWith("Guessed")) << pane->Banner().toStdString();
    EXPECT_TRUE(pane->Banner().contains("exactly the bytes recovery would write")) << pane->Banner().toStdString();
    // The bytes are recovery's: cat reads them the same way.
    std::string cat;
    ASSERT_EQ(testing_support::RunCli({"cat", image, "--row", std::to_string(row)}, &cat, nullptr), 0);
    EXPECT_EQ(pane->Bytes(), QByteArray::fromStdString(cat));
    // Here the guess, past the live file's cluster, is right.
    EXPECT_EQ(pane->Bytes(), files["fragmented.txt"]);
    // The next row has no banner.
    ASSERT_TRUE(ShowRow("text-utf8.txt"));
    EXPECT_FALSE(pane->BannerShown());
}

TEST_F(PreviewTest, ThePaneIsClearedWhenTheCurrentRowMovesOn) {
    window->PreviewAction()->setChecked(true);
    ASSERT_TRUE(ShowRow("photo-large.jpg"));
    ASSERT_EQ(pane->ContentType(), PreviewPane::Content::Image);
    // Moved on: nothing of the picture is left while the next row is read.
    window->ListView()->setCurrentIndex(window->Model()->index(RowOf("binary-data.bin"), 0));
    EXPECT_NE(pane->ContentType(), PreviewPane::Content::Image);
    EXPECT_TRUE(pane->Image().isNull());
    EXPECT_TRUE(pane->Bytes().isEmpty());
    // Two moves before a read ends: only the last row's bytes are shown.
    window->ListView()->setCurrentIndex(window->Model()->index(RowOf("photo-large.jpg"), 0));
    ASSERT_TRUE(ShowRow("text-utf16.txt"));
    QTest::qWait(300);
    EXPECT_EQ(pane->ContentType(), PreviewPane::Content::Text);
    EXPECT_EQ(pane->Bytes(), files["text-utf16.txt"]);
    // No current row: an empty pane.
    window->ListView()->setCurrentIndex(QModelIndex());
    EXPECT_EQ(pane->ContentType(), PreviewPane::Content::Empty);
    EXPECT_TRUE(pane->Bytes().isEmpty());
}

TEST_F(PreviewTest, F3ShowsAndHidesThePaneUnderTheListAndTheSettingsKeepIt) {
    QSettings settings(QStringLiteral("Salvik"), QStringLiteral("Salvik"));
    EXPECT_FALSE(pane->isVisible());
    const QRect whole = window->ListView()->geometry();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_F3);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_TRUE(settings.value("window/previewShown").toBool());
    const QRect list = window->ListView()->geometry();
    EXPECT_EQ(list.top(), whole.top());
    EXPECT_LT(list.height(), whole.height());
    EXPECT_GT(pane->geometry().top(), list.bottom());
    EXPECT_LE(pane->geometry().bottom(), whole.bottom());
    EXPECT_EQ(pane->geometry().width(), whole.width());
    // Resizing keeps the two apart.
    window->resize(1100, 760);
    EXPECT_GT(pane->geometry().top(), window->ListView()->geometry().bottom());
    QTest::keyClick(window.get(), Qt::Key_F3);
    EXPECT_FALSE(pane->isVisible());
    EXPECT_FALSE(settings.value("window/previewShown").toBool());
    EXPECT_GT(window->ListView()->geometry().height(), list.height());

    // A window made later shows it as it was left; the window menu has the entry.
    window->PreviewAction()->setChecked(true);
    ui::SalvikWindow second;
    EXPECT_TRUE(second.PreviewAction()->isChecked());
    QStringList entries;
    second.menuRunner = [&](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* a : menu.actions()) entries << a->text();
        return nullptr;
    };
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(2, 2), second.mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(&second, &event);
    EXPECT_TRUE(entries.contains("&Preview")) << entries.join(",").toStdString();
}

}  // namespace

TEST(PreviewText, EncodingsAndCutsAreToldApart) {
    struct Case {
        QByteArray bytes;
        bool cut;
        bool isText;
        QString encoding;
        QString text;
    };
    const std::vector<Case> cases = {
        {"plain ascii\n", false, true, "UTF-8", "plain ascii\n"},
        {"caf\xC3\xA9", false, true, "UTF-8", "café"},
        // A character cut by the bound is dropped, not shown broken.
        {"caf\xC3", true, true, "UTF-8", "caf"},
        {QByteArray("\xFF\xFEh\0i\0", 6), false, true, "UTF-16LE", "hi"},
        {QByteArray("\xFE\xFF\0h\0i", 6), false, true, "UTF-16BE", "hi"},
        {QByteArray("\xFF\xFEh\0i", 5), true, true, "UTF-16LE", "h"},
        {QByteArray("bin\0ary", 7), false, false, "", ""},
        {"\x01\x02\x03\x04 mostly control", false, false, "", ""},
        // Not UTF-8, no control bytes: the system's 8-bit encoding.
        {"ligne \xE9t\xE9", false, true, "8-bit", ""},
    };
    for (const auto& c : cases) {
        const ui::PreviewText text = ui::DecodePreviewText(c.bytes, c.cut);
        EXPECT_EQ(text.isText, c.isText) << c.bytes.toHex().toStdString();
        if (!c.isText) continue;
        EXPECT_EQ(text.encoding, c.encoding) << c.bytes.toHex().toStdString();
        if (!c.text.isEmpty()) {
            EXPECT_EQ(text.text, c.text) << c.bytes.toHex().toStdString();
        }
    }
}

namespace {

TEST_F(PreviewTest, NothingIsReadWhileAScanRunsThePaneWaitsForItsEnd) {
    window->PreviewAction()->setChecked(true);
    // The next scan stops at its deep-scan question until the gate opens.
    uitest::Gate gate;
    sink.onBox = [&](const uitest::Box&) { gate.Wait(); };
    window->Button(app::IDC_SCAN)->click();
    ASSERT_TRUE(uitest::WaitUntil([&] { return gate.Reached(); }));
    ASSERT_TRUE(uitest::WaitUntil([&] { return window->Model()->rowCount() > 0; }));
    window->ListView()->setCurrentIndex(window->Model()->index(0, 0));
    EXPECT_EQ(pane->ContentType(), PreviewPane::Content::Waiting);
    EXPECT_EQ(pane->Message(), "Preview waits until the scan, recovery or wipe has ended.");
    EXPECT_TRUE(pane->Bytes().isEmpty());
    gate.Open();
    ASSERT_TRUE(uitest::WaitUntil([&] { return !window->Dialog().IsWorkerRunning(); }));
    // Once it has ended, the current row is shown.
    EXPECT_TRUE(uitest::WaitUntil([&] {
        return pane->ContentType() != PreviewPane::Content::Waiting &&
               pane->ContentType() != PreviewPane::Content::Loading;
    }));
    EXPECT_NE(pane->ContentType(), PreviewPane::Content::Empty);
}

}  // namespace
