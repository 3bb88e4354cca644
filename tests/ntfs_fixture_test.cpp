// The NTFS engine on a volume made by mkntfs and ntfs-3g: every deleted item
// listed under its folder, and every intact file recovered byte for byte, as
// The Sleuth Kit reads it too.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "support/fixtures.h"
#include "support/testview.h"

using namespace testing_support;

namespace {

struct Item {
    std::string path, name, parent;
    bool isDir = false, deleted = false, intact = false, compressed = false;
    std::uint64_t size = 0;
    std::string sha256;
    int record = 0;
};

std::vector<Item> LoadManifest(const std::string& name) {
    QFile file(QString::fromStdString(FixturePath(name + ".manifest.json")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::vector<Item> items;
    for (const auto& value : QJsonDocument::fromJson(file.readAll()).object()["items"].toArray()) {
        const QJsonObject o = value.toObject();
        Item item;
        item.path = o["path"].toString().toStdString();
        item.name = o["name"].toString().toStdString();
        item.parent = o["parent"].toString().toStdString();
        item.isDir = o["is_dir"].toBool();
        item.deleted = o["deleted"].toBool();
        item.intact = o["data_intact"].toBool();
        item.compressed = o["compressed"].toBool();
        item.size = static_cast<std::uint64_t>(o["size"].toDouble());
        item.sha256 = o["sha256"].toString().toStdString();
        item.record = o["mft_record"].toInt();
        items.push_back(item);
    }
    return items;
}

using testing_support::Sha256;

class NtfsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        image = UnpackFixture("ntfs", dir.path());
        ASSERT_FALSE(image.empty()) << "tests/fixtures/ntfs.img.zst could not be unpacked";
        items = LoadManifest("ntfs");
        ASSERT_FALSE(items.empty());
        letter = platform::DriveMap::Instance().AddImage(image, nullptr);
        ASSERT_NE(letter, 0);
        before = Sha256(ReadFileBytes(image));
        view.SetControlText(app::IDC_SCAN, core::LoadString(core::IDS_SCAN));
        view.SelectDrive(std::string(1, letter));
        dialog.OnScan();
        dialog.WaitForWorker();
    }
    void TearDown() override { platform::DriveMap::Instance().Clear(); }

    std::string Folder(const Item& item) { return std::string(1, letter) + ":\\" + item.parent; }
    int Row(const Item& item) {
        for (int r = 0; r < dialog.List().GetItemCount(); ++r) {
            if (dialog.List().GetItemText(r, 0) == item.name && dialog.List().GetItemText(r, 1) == Folder(item))
                return r;
        }
        return -1;
    }

    TempDir dir;
    std::string image, before;
    std::vector<Item> items;
    char letter = 0;
    TestView view;
    app::CSalvikDlg dialog{view};
};

TEST_F(NtfsFixture, ListsEveryDeletedItemUnderItsFolder) {
    int deleted = 0;
    for (const auto& item : items) {
        if (!item.deleted) {
            EXPECT_EQ(Row(item), -1) << item.path;  // live items are not listed
            continue;
        }
        if (!item.isDir && item.size == 0) {
            EXPECT_EQ(Row(item), -1) << item.path;  // left to the deep scan
            continue;
        }
        ++deleted;
        const int row = Row(item);
        ASSERT_NE(row, -1) << item.path;
        EXPECT_EQ(dialog.List().GetItemText(row, 6), std::to_string(item.record - 16)) << item.path;
        if (!item.isDir) {
            EXPECT_EQ(std::stoull(dialog.List().GetItemText(row, 3)), item.size) << item.path;
        }
    }
    EXPECT_GT(deleted, 10);
    EXPECT_EQ(dialog.List().GetItemCount(), deleted);
}

TEST_F(NtfsFixture, RecoversEveryIntactFileByteForByte) {
    int checked = 0;
    for (const auto& item : items) {
        if (!item.deleted || item.isDir || !item.intact || item.size == 0) continue;
        SCOPED_TRACE(item.path);
        const int row = Row(item);
        ASSERT_NE(row, -1);
        TempDir out;
        dialog.List().SelectOnly({row});
        view.QueueFolder(out.path());
        dialog.OnRecover();
        dialog.WaitForWorker();
        const auto bytes = ReadFileBytes(out.File(item.name));
        EXPECT_EQ(bytes.size(), item.size);
        EXPECT_EQ(Sha256(bytes), item.sha256);
        // The Sleuth Kit reads the same bytes from the same record.
        std::string icat;
        if (RunProgram({"icat", image, std::to_string(item.record)}, &icat, nullptr) == 0) {
            EXPECT_EQ(Sha256({icat.begin(), icat.end()}), item.sha256);
        }
        ++checked;
    }
    EXPECT_GE(checked, 8);
    EXPECT_EQ(Sha256(ReadFileBytes(image)), before);  // the source is never written
}

TEST_F(NtfsFixture, ADeletedFolderComesBackWithItsListedChildren) {
    const auto project = std::find_if(items.begin(), items.end(), [](const Item& i) { return i.path == "Old Project"; });
    ASSERT_NE(project, items.end());
    dialog.List().SelectOnly({Row(*project)});
    TempDir out;
    view.QueueFolder(out.path());
    dialog.OnRecover();
    dialog.WaitForWorker();
    int files = 0;
    for (const auto& item : items) {
        if (item.path.rfind("Old Project\\", 0) != 0 || item.isDir || !item.intact) continue;
        std::string relative = item.path;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        EXPECT_EQ(Sha256(ReadFileBytes(out.File(relative))), item.sha256) << item.path;
        ++files;
    }
    EXPECT_GE(files, 4);
}

}  // namespace
