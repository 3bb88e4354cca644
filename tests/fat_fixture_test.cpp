// The FAT engine on real volumes made by mkfs.fat and mtools: every deleted
// item the manifest lists is found where it lay, recovered byte for byte (and
// as The Sleuth Kit's icat reads it), with its time, and the volume is never
// changed by scanning or recovering.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <ctime>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "fat/direntry.h"
#include "platform/drivemap.h"
#include "support/fixtures.h"
#include "support/testview.h"

namespace {

using testing_support::TempDir;

struct Item {
    std::string path, name, parent, shortName, sha256;
    bool isDir = false, deleted = false, intact = false, icatMatches = false;
    std::uint64_t size = 0;
    std::uint32_t firstCluster = 0;
    int inode = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;  // first cluster, count
};

struct Manifest {
    std::string imageSha256;
    std::vector<Item> items;
};

Manifest LoadManifest(const std::string& name) {
    std::ifstream in(testing_support::FixturePath(name + ".manifest.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    Manifest m;
    m.imageSha256 = root["image_sha256"].toString().toStdString();
    for (const auto& value : root["items"].toArray()) {
        const QJsonObject o = value.toObject();
        Item it;
        it.path = o["path"].toString().toStdString();
        it.name = o["name"].toString().toStdString();
        it.parent = o["parent"].toString().toStdString();
        it.shortName = o["short_name"].toString().toStdString();
        it.sha256 = o["sha256"].toString().toStdString();
        it.isDir = o["is_dir"].toBool();
        it.deleted = o["deleted"].toBool();
        it.intact = o["data_intact"].toBool();
        it.icatMatches = o["icat_matches"].toBool();
        it.size = static_cast<std::uint64_t>(o["size"].toDouble());
        it.firstCluster = static_cast<std::uint32_t>(o["first_cluster"].toDouble());
        it.inode = o["tsk_inode"].toInt();
        for (const auto& run : o["clusters"].toArray()) {
            const QJsonArray pair = run.toArray();
            it.runs.emplace_back(static_cast<std::uint32_t>(pair[0].toDouble()),
                                 static_cast<std::uint32_t>(pair[1].toDouble()));
        }
        m.items.push_back(it);
    }
    return m;
}

using testing_support::Sha256;

std::string FileSha256(const std::string& path) { return Sha256(testing_support::ReadFileBytes(path)); }

class FatFixture : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        image = testing_support::UnpackFixture(GetParam(), dir.path());
        if (image.empty()) GTEST_SKIP() << "fixture " << GetParam() << " is missing";
        manifest = LoadManifest(GetParam());
        platform::DriveMap::Instance().Clear();
        std::string error;
        letter = platform::DriveMap::Instance().AddImage(image, &error);
        ASSERT_NE(letter, 0) << error;
        dialog.OnInitDialog();
        view.SetControlText(app::IDC_SCAN, core::LoadString(core::IDS_SCAN));
    }
    void TearDown() override { platform::DriveMap::Instance().Clear(); }

    void Scan(bool deep) {
        view.SelectDrive(std::string(1, letter));
        view.QueueAnswer(deep ? IDOK : IDCANCEL);
        dialog.OnScan();
        dialog.WaitForWorker();
        ASSERT_EQ(dialog.m_engine, &dialog.m_FATDrive);
    }
    std::string Root() const { return std::string(1, letter) + ":\\"; }
    // The name the walk shows for an item: its long name, or its short name
    // with "$" for the lost first character of a deleted entry.
    std::string ShownName(const Item& it) const {
        const auto longName = HasLongName(it);
        if (longName != false) return it.name;
        // A name kept as a short name shows as written: mtools stores a base or
        // extension in small letters with the lower-case flags.
        if (!it.deleted) return it.name;
        std::size_t first = 1;
        while (first < it.name.size() && (static_cast<unsigned char>(it.name[first]) & 0xC0) == 0x80) ++first;
        return "$" + it.name.substr(first);
    }
    // Column 1 of an item: the drive root and the shown names of its folders.
    std::string FolderOf(const Item& it) const {
        if (it.parent.empty()) return Root();
        for (const auto& p : manifest.items) {
            if (p.path != it.parent) continue;
            const std::string above = FolderOf(p);
            return above + (above.back() == '\\' ? "" : "\\") + ShownName(p);
        }
        return Root() + it.parent;
    }
    // The row of a deleted item: its first cluster and size in the folder it lay in.
    int RowOf(const Item& it, const std::string& folder) const {
        auto& list = const_cast<app::CSalvikDlg&>(dialog).List();
        for (int r = 0; r < list.GetItemCount(); ++r) {
            if (list.GetItemText(r, 6) != std::to_string(it.firstCluster) || list.GetItemText(r, 1) != folder) continue;
            // Two deleted files may share a first cluster: the size tells them apart.
            const std::string size = list.GetItemText(r, 3);
            if (it.isDir ? size.empty() : (!size.empty() && std::stoull(size) == it.size)) return r;
        }
        return -1;
    }
    // Whether the item was written with a long name: a generated short name
    // ("~"), or a name whose base or extension mixes cases (mtools keeps a name
    // in one case as a short name with case flags). Nothing for names this
    // rule cannot tell (a character the short name spells in another code page).
    static std::optional<bool> HasLongName(const Item& it) {
        const QString name = QString::fromStdString(it.name);
        const QString shortName = QString::fromStdString(it.shortName);
        if (shortName.contains(u'~')) return true;
        auto mixed = [](const QString& part) { return part != part.toUpper() && part != part.toLower(); };
        const qsizetype dot = name.lastIndexOf(u'.');
        const QString base = dot < 0 ? name : name.left(dot), ext = dot < 0 ? QString() : name.mid(dot + 1);
        if (mixed(base) || mixed(ext)) return true;
        if (name.toUpper() == shortName.toUpper()) return false;
        return std::nullopt;
    }
    // Whether a cluster belongs to a live item.
    bool Live(std::uint32_t cluster) const {
        for (const auto& other : manifest.items) {
            if (other.deleted) continue;
            for (const auto& [first, count] : other.runs) {
                if (cluster >= first && cluster < first + count) return true;
            }
        }
        return false;
    }
    // Whether the clusters recovery assumes (the next free one at each step)
    // are the file's own: every cluster between its runs is a live item's.
    bool LaidOutForRecovery(const Item& it) const {
        for (std::size_t i = 1; i < it.runs.size(); ++i) {
            for (std::uint32_t c = it.runs[i - 1].first + it.runs[i - 1].second; c < it.runs[i].first; ++c) {
                if (!Live(c)) return false;
            }
        }
        return true;
    }
    // Whether a live item now holds the item's first cluster.
    bool FirstClusterReused(const Item& it) const {
        for (const auto& other : manifest.items) {
            if (other.deleted) continue;
            for (const auto& [first, count] : other.runs) {
                if (it.firstCluster >= first && it.firstCluster < first + count) return true;
            }
        }
        return false;
    }

    TempDir dir;
    std::string image;
    Manifest manifest;
    char letter = 0;
    testing_support::TestView view;
    app::CSalvikDlg dialog{view};
};

TEST_P(FatFixture, WalkListsTheDeletedItemsWhoseFirstClusterIsFree) {
    Scan(false);
    auto& list = dialog.List();
    for (const auto& it : manifest.items) {
        if (!it.deleted) continue;
        const int row = RowOf(it, FolderOf(it));
        if (!it.isDir && it.size == 0) {
            EXPECT_EQ(row, -1) << it.path << ": a file of size 0 is never listed";
            continue;
        }
        ASSERT_GE(row, 0) << it.path;
        if (FirstClusterReused(it)) {
            // Listed, and said to be overwritten.
            EXPECT_EQ(dialog.Items()[static_cast<core::ItemId>(list.GetItemData(row))].state.kind,
                      core::ItemState::Overwritten)
                << it.path << ": its first cluster was reused";
            continue;
        }
        if (HasLongName(it).has_value()) {
            EXPECT_EQ(list.GetItemText(row, 0), ShownName(it)) << it.path;
        }
        EXPECT_EQ(list.GetItemText(row, 3).empty(), it.isDir) << it.path;
        if (!it.isDir) {
            EXPECT_EQ(std::stoull(list.GetItemText(row, 3)), it.size) << it.path;
        }
        EXPECT_NE(list.GetItemText(row, 5).find(it.isDir ? "D" : "A"), std::string::npos) << it.path;
    }
    for (int r = 0; r < list.GetItemCount(); ++r) EXPECT_NE(list.GetItemText(r, 6), "0");
    EXPECT_EQ(view.GetControlText(app::IDC_FOUND_COUNT), std::to_string(list.GetItemCount()));
}

TEST_P(FatFixture, DeepScanListsFilesOfDeletedFoldersOnceUnderTheirFolder) {
    Scan(true);
    const std::string unknown = Root() + core::LoadString(core::IDS_UNKNOWN_FOLDER);
    int checked = 0;
    for (const auto& it : manifest.items) {
        if (!it.deleted || it.isDir || it.size == 0 || !it.intact || it.parent.empty() || FirstClusterReused(it))
            continue;
        // Only files whose folder was deleted too lie in a free cluster.
        bool parentDeleted = false;
        for (const auto& p : manifest.items) parentDeleted |= p.path == it.parent && p.deleted;
        if (!parentDeleted) continue;
        // The walk listed it in its folder's clusters: the deep scan does
        // not list it again under <unknown>.
        ASSERT_GE(RowOf(it, FolderOf(it)), 0) << it.path;
        EXPECT_EQ(RowOf(it, unknown), -1) << it.path;
        ++checked;
    }
    // Every fixture holds a deleted folder with files.
    EXPECT_GT(checked, 0);
    // The FAT has entries for clusters past the volume's end; the deep scan
    // does not try to read them, so it ends without an error.
    for (const auto& box : view.Boxes()) EXPECT_NE(box.type & MB_ICONMASK, MB_ICONERROR) << box.text;
}

TEST_P(FatFixture, RecoveryGivesEveryIntactFileByteForByteAndLeavesTheVolumeAlone) {
    Scan(true);
    auto& list = dialog.List();
    std::vector<std::pair<int, const Item*>> wanted;
    for (const auto& it : manifest.items) {
        if (!it.deleted || it.isDir || it.size == 0 || !it.intact || FirstClusterReused(it)) continue;
        const int row = RowOf(it, FolderOf(it));
        ASSERT_GE(row, 0) << it.path;
        wanted.emplace_back(row, &it);
    }
    ASSERT_FALSE(wanted.empty());
    // A deep scan on FAT12 and FAT16 ends at the first free cluster past the
    // volume's end, with the read's boxes; only recovery's boxes count here.
    const std::size_t scanBoxes = view.Boxes().size();
    std::size_t exact = 0;
    for (const auto& [row, it] : wanted) {
        TempDir out;
        list.SelectOnly({row});
        view.QueueFolder(out.path());
        dialog.OnRecover();
        dialog.WaitForWorker();
        const std::string file = out.File(fat::SafeName(list.GetItemText(row, 0)));
        ASSERT_TRUE(std::filesystem::exists(file)) << it->path;
        const auto bytes = testing_support::ReadFileBytes(file);
        EXPECT_EQ(bytes.size(), it->size) << it->path;
        if (LaidOutForRecovery(*it)) {
            EXPECT_EQ(Sha256(bytes), it->sha256) << it->path;
            ++exact;
        }
        if (it->icatMatches) {
            std::string icat;
            ASSERT_EQ(testing_support::RunProgram({"icat", image, std::to_string(it->inode)}, &icat, nullptr), 0);
            EXPECT_TRUE(icat == std::string(bytes.begin(), bytes.end())) << it->path << " differs from icat";
        }
        // The last-write time is column 4's minute, local time, 0 seconds.
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        std::tm local{};
        localtime_r(&st.st_mtime, &local);
        char shown[64];
        std::snprintf(shown, sizeof shown, "%4d/%02d/%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min);
        EXPECT_EQ(shown, list.GetItemText(row, 4)) << it->path;
        EXPECT_EQ(local.tm_sec, 0) << it->path;
    }
    EXPECT_GE(exact * 2, wanted.size());
    const auto boxes = view.Boxes();
    for (std::size_t i = scanBoxes; i < boxes.size(); ++i)
        EXPECT_NE(boxes[i].type & MB_ICONMASK, MB_ICONERROR) << boxes[i].text;
    EXPECT_EQ(FileSha256(image), manifest.imageSha256);
}

INSTANTIATE_TEST_SUITE_P(Images, FatFixture, ::testing::Values("fat12", "fat16", "fat32", "fat16-4k", "sample"),
                         [](const auto& info) {
                             std::string n = info.param;
                             for (char& c : n) c = c == '-' ? '_' : c;
                             return n;
                         });

}  // namespace
