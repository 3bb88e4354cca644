// The NTFS engine on volumes that mkntfs and ntfs-3g wrote with the cases of
// real systems: named streams, sparse and compressed files, a file in so many
// fragments that its runs and its name moved to extension records, an MFT in
// more than 200 runs, cluster sizes from 512 bytes to 2 MiB and records of
// 4096 bytes. Every deleted file must be listed
// with its real size and recovered byte for byte, by the walk and by the deep
// scan, as The Sleuth Kit reads it where it can.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "support/fixtures.h"
#include "support/testview.h"

#include <map>

using namespace testing_support;

namespace {

struct Written {
    std::string name;  // the file's name, without its folder
    std::uint64_t size = 0;
    std::string sha256;
    int record = 0;
    bool icatAgrees = false;
};

std::vector<Written> LoadManifest(const std::string& fixture) {
    QFile file(QString::fromStdString(FixturePath(fixture + ".manifest.json")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    std::vector<Written> items;
    for (const auto& value : QJsonDocument::fromJson(file.readAll()).object()["items"].toArray()) {
        const QJsonObject o = value.toObject();
        Written w;
        const std::string path = o["name"].toString().toStdString();
        w.name = path.substr(path.find_last_of('/') + 1);
        w.size = static_cast<std::uint64_t>(o["size"].toDouble());
        w.sha256 = o["sha256"].toString().toStdString();
        w.record = o["mft_record"].toInt();
        w.icatAgrees = o["icat_agrees"].toBool();
        items.push_back(w);
    }
    return items;
}

using testing_support::Sha256;

class RealVolume : public ::testing::Test {
protected:
    void Open(const char* fixture) {
        image = UnpackFixture(fixture, dir.path());
        ASSERT_FALSE(image.empty()) << fixture;
        items = LoadManifest(fixture);
        ASSERT_FALSE(items.empty());
        letter = platform::DriveMap::Instance().AddImage(image, nullptr);
        ASSERT_NE(letter, 0);
        view.SetControlText(app::IDC_SCAN, core::LoadString(core::IDS_SCAN));
        view.SelectDrive(std::string(1, letter));
    }
    void TearDown() override { platform::DriveMap::Instance().Clear(); }

    void Scan(bool deep) {
        view.QueueAnswer(deep ? IDOK : IDCANCEL);
        dialog.OnScan();
        dialog.WaitForWorker();
    }
    int Row(const Written& item) {
        for (int r = 0; r < dialog.List().GetItemCount(); ++r) {
            if (dialog.List().GetItemText(r, 0) == item.name) return r;
        }
        return -1;
    }
    // Lists and recovers every written file; returns the recovery's folder.
    void ListAndRecover(const TempDir& out) {
        std::vector<int> rows;
        for (const auto& item : items) {
            SCOPED_TRACE(item.name);
            const int row = Row(item);
            ASSERT_NE(row, -1);
            // The size is the unnamed stream's, in 64 bits, whatever streams
            // or fragments the file has.
            EXPECT_EQ(std::stoull(dialog.List().GetItemText(row, 3)), item.size);
            rows.push_back(row);
        }
        dialog.List().SelectOnly(rows);
        const std::size_t boxes = view.Boxes().size();
        view.QueueFolder(out.path());
        dialog.OnRecover();
        dialog.WaitForWorker();
        // Nothing but the end of the recovery was said.
        const auto said = view.Boxes();
        for (std::size_t i = boxes; i < said.size(); ++i) if (said[i].text != core::LoadString(core::IDS_RECOVERY_DONE)) ADD_FAILURE() << said[i].text;
        ASSERT_EQ(said.size(), boxes + 1);
        EXPECT_EQ(said.back().text, core::LoadString(core::IDS_RECOVERY_DONE));
        for (const auto& item : items) {
            SCOPED_TRACE(item.name);
            const auto bytes = ReadFileBytes(out.File(item.name));
            EXPECT_EQ(bytes.size(), item.size);
            EXPECT_EQ(Sha256(bytes), item.sha256);
            if (item.icatAgrees) {
                std::string icat;
                ASSERT_EQ(RunProgram({"icat", image, std::to_string(item.record)}, &icat, nullptr), 0);
                EXPECT_EQ(Sha256({icat.begin(), icat.end()}), item.sha256);
            }
        }
    }

    TempDir dir;
    std::string image;
    std::vector<Written> items;
    char letter = 0;
    TestView view;
    app::CSalvikDlg dialog{view};
};

class NtfsRealVolume : public RealVolume, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override { Open(GetParam()); }
};

class NtfsMftVolume : public RealVolume {
protected:
    void SetUp() override { Open("ntfs-mft"); }
};

TEST_P(NtfsRealVolume, TheWalkListsAndRecoversEveryFile) {
    Scan(false);
    for (const auto& item : items) {
        const int row = Row(item);
        ASSERT_NE(row, -1) << item.name;
        EXPECT_EQ(dialog.List().GetItemText(row, 6), std::to_string(item.record - 16)) << item.name;
    }
    TempDir out;
    ListAndRecover(out);
    // A sparse file's holes stay holes: no disk is spent on them.
    for (const auto& item : items) {
        if (item.name != "sparse.bin") continue;
        struct stat st {};
        ASSERT_EQ(stat(out.File(item.name).c_str(), &st), 0);
        EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, item.size / 2);
    }
}

TEST_F(NtfsMftVolume, AnMftInManyRunsIsReadWhole) {
    Scan(false);
    // More runs than the MFT's own record holds: the rest came through its
    // attribute list, which ntfs-3g keeps outside the record.
    EXPECT_GT(dialog.m_NTFSDrive.m_mftExtents.size(), 200u);
    for (const auto& item : items) EXPECT_NE(Row(item), -1) << item.name;
}

TEST_P(NtfsRealVolume, TheDeepScanFindsAndRecoversWhatTheWalkFinds) {
    Scan(true);
    TempDir out;
    ListAndRecover(out);
}

// The image's pages as the page cache holds them: all, none, or every other
// 64 KiB (each stretch read alone, nothing read ahead).
enum class Cache { All, None, Alternate };

void PutInCache(const std::string& image, Cache cache) {
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::vector<char> chunk(64 << 10);
    for (off_t at = 0; cache != Cache::None && at < size; at += static_cast<off_t>(chunk.size())) {
        if (cache == Cache::Alternate && (at / static_cast<off_t>(chunk.size())) % 2 == 1) continue;
        ASSERT_GT(::pread(fd, chunk.data(), chunk.size(), at), 0);
    }
    ::close(fd);
}

// Bytes of the store that are pages of `image` mapped in place (from
// /proc/self/maps).
std::uint64_t MappedFromImage(const std::uint8_t* store, std::uint64_t size, const std::string& image) {
    const auto from = reinterpret_cast<std::uintptr_t>(store);
    const std::string path = std::filesystem::canonical(image).string();
    std::ifstream maps("/proc/self/maps");
    std::uint64_t mapped = 0;
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, file;
        fields >> range >> perms >> offset >> device >> inode >> file;
        if (file != path) continue;
        const std::uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        const std::uintptr_t a = std::max(start, from), b = std::min<std::uintptr_t>(end, from + size);
        if (a < b) mapped += b - a;
    }
    return mapped;
}

// The MFT is the same whether the cache held its pages (mapped into the store
// in place), held none (read past the cache), or held every other stretch:
// the same rows and States.
TEST_P(NtfsRealVolume, TheWalkListsTheSameRowsWhateverTheCacheHoldsOfTheMft) {
    struct statfs fs {};
    ASSERT_EQ(::statfs(image.c_str(), &fs), 0);
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "the temporary folder's file system keeps its pages in memory";
    std::map<Cache, std::vector<std::string>> listed;
    for (const Cache cache : {Cache::All, Cache::None, Cache::Alternate}) {
        SCOPED_TRACE(static_cast<int>(cache));
        platform::DriveMap::Instance().Clear();
        PutInCache(image, cache);
        const char drive = platform::DriveMap::Instance().AddImage(image, nullptr);
        ASSERT_NE(drive, 0);
        TestView fresh;
        app::CSalvikDlg scanner{fresh};
        fresh.SetControlText(app::IDC_SCAN, core::LoadString(core::IDS_SCAN));
        fresh.SelectDrive(std::string(1, drive));
        fresh.QueueAnswer(IDCANCEL);
        scanner.OnScan();
        scanner.WaitForWorker();
        auto& rows = listed[cache];
        for (int r = 0; r < scanner.List().GetItemCount(); ++r) {
            std::string row;
            for (const auto& cell : scanner.List().GetRow(r)) row += cell + '\t';
            rows.push_back(row + core::StateText(scanner.List().GetItemState(r)));
        }
        const CNTFSDrive& ntfs = scanner.m_NTFSDrive;
        const std::uint64_t mapped = MappedFromImage(ntfs.m_puchStore.get(), ntfs.m_n64StoreSize, image);
        const bool aligned = ntfs.m_dwBytesPerCluster % 4096 == 0;
        // Warm, the store is the cache's pages. (Cold, the handle's own read
        // of the MFT's first record brings in a window around it, which may
        // be all of a small MFT: what is mapped then is told by the cache.)
        if (cache == Cache::All && aligned) {
            EXPECT_GE(mapped, ntfs.m_n64StoreSize / 2);
        }
        EXPECT_FALSE(rows.empty());
    }
    EXPECT_EQ(listed[Cache::None], listed[Cache::All]);
    EXPECT_EQ(listed[Cache::Alternate], listed[Cache::All]);
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsRealVolume,
                         ::testing::Values("ntfs-streams", "ntfs-mft", "ntfs-c512", "ntfs-c64k", "ntfs-c2m", "ntfs-s4096"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
