// The NTFS engine over the scan's model: State, recovery and wipe of found
// items that share clusters, that the filter hides, that lie in nested
// folders, and that are Overwritten. The folder cases run on a volume that
// mkntfs and ntfs-3g wrote (tools/make-ntfs-model-fixture.sh), checked
// against the bytes written and against icat; the cases that need two
// records over the same clusters are built record by record.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <functional>
#include <map>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "support/dialogharness.h"
#include "support/fixtures.h"
#include "support/ntfsbuilder.h"

using namespace testing_support;

namespace {

// Extents, runs and PutCluster count in clusters; the byte checks multiply by this, so cluster 100
// begins at byte 409600.
constexpr std::uint32_t kCluster = 4096;
// Both times are NTFS times, in units of 100 ns from 1601. The first term is 1 January 1970, to
// which 1000000000 seconds are added, giving September 2001. For the cases it matters just that
// this one is earlier than the next.
constexpr std::uint64_t kYear2001 = 116444736000000000ull + 1000000000ull * 10000000ull;
constexpr std::uint64_t kYear2026 = 134120000000000000ull;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // i * 7 alone would repeat every 256 bytes and make all clusters equal. i / 512 adds 8 from
    // one cluster to the next: with seed 21 the first starts with 21 and the second with 29, so
    // swapped clusters are noticed.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 512);
    return bytes;
}

NtfsRecordSpec NonResident(std::u16string name, std::vector<NtfsRun> runs, std::uint64_t size,
                           std::uint64_t changed) {
    NtfsRecordSpec spec;
    // 5 is the MFT record of the root folder, the parent of each file built here. The size goes
    // both into the name and into the data, so the two agree.
    spec.names = {{5, std::move(name), 1, 0, size}};
    spec.runs = std::move(runs);
    spec.dataSize = size;
    // The change time is what sets apart two records that claim the same clusters: the later one
    // is taken as the owner of the bytes.
    spec.changeTime = changed;
    return spec;
}

using testing_support::Sha256;

// A deleted item of the ntfs-3g volume, as its manifest lists it.
struct Written {
    std::string path;  // from the root, with "/"
    std::string name;
    bool folder = false;
    int record = 0;
    std::uint64_t size = 0;
    std::string sha256;
    bool icatAgrees = false;
};

// A plain map is enough here, as each path of this volume stands once in the manifest. A file that
// cannot be read gives an empty map, which the count in OpenRealVolume catches.
std::map<std::string, Written> LoadManifest() {
    QFile file(QString::fromStdString(FixturePath("ntfs-model.manifest.json")));
    std::map<std::string, Written> items;
    if (!file.open(QIODevice::ReadOnly)) return items;
    for (const auto& value : QJsonDocument::fromJson(file.readAll()).object()["items"].toArray()) {
        const QJsonObject o = value.toObject();
        Written w;
        w.path = o["path"].toString().toStdString();
        w.name = o["name"].toString().toStdString();
        w.folder = o["folder"].toBool();
        w.record = o["mft_record"].toInt();
        w.size = static_cast<std::uint64_t>(o["size"].toDouble());
        w.sha256 = o["sha256"].toString().toStdString();
        w.icatAgrees = o["icat_agrees"].toBool();
        items[w.path] = w;
    }
    return items;
}

// Two deleted files over clusters 100 and 101: older.bin (2001) was written
// there first, newer.bin (2026) over it; both were deleted. The clusters
// hold newer.bin's bytes.
NtfsVolumeBuilder TwoOverSameClusters() {
    NtfsVolumeBuilder v(400, 64);
    const auto data = Pattern(2 * kCluster, 21);
    v.PutCluster(100, {data.begin(), data.begin() + kCluster});
    v.PutCluster(101, {data.begin() + kCluster, data.end()});
    // Both records have the same run, two clusters from 100. The older is 5 bytes shorter, 8187
    // against 8192, so the files differ in size as well as in time.
    v.SetRecord(16, NonResident(u"older.bin", {{2, 100}}, 2 * kCluster - 5, kYear2001));
    v.SetRecord(17, NonResident(u"newer.bin", {{2, 100}}, 2 * kCluster, kYear2026));
    // Both clusters are free in the bitmap. So it is the newer record alone, and not a live file,
    // that makes the older one Overwritten.
    v.SetBitmap(300, {100, 101});
    return v;
}

class NtfsModel : public DialogHarness, public ::testing::WithParamInterface<const char*> {
public:
    // The cases of the table drive the harness.
    using DialogHarness::CountBoxes;
    using DialogHarness::dialog;
    using DialogHarness::Mount;
    using DialogHarness::Recover;
    using DialogHarness::Row;
    using DialogHarness::Scan;
    using DialogHarness::Select;
    using DialogHarness::view;
    using DialogHarness::volume;

    // The ntfs-3g volume, unpacked as a writable image.
    char OpenRealVolume() {
        image = UnpackFixture("ntfs-model", dir.path());
        EXPECT_FALSE(image.empty());
        written = LoadManifest();
        // Two folders and five files. The cases count on this set by name and number, so a changed
        // fixture has to fail here first.
        EXPECT_EQ(written.size(), 7u);
        return platform::DriveMap::Instance().AddImage(image, nullptr);
    }
    void ScanWalk(char letter, const std::string& filter = "") {
        view.QueueAnswer(IDCANCEL);  // no deep scan
        Scan(letter, filter);
    }
    void Wipe() {
        // The confirmation is queued before the wipe asks for it. The wait lets the caller read
        // the volume afterwards without meeting a wipe still at work.
        view.QueueAnswer(IDOK);
        dialog.OnWipe();
        dialog.WaitForWorker();
    }
    void SelectAll() {
        std::vector<int> rows;
        for (int r = 0; r < dialog.List().GetItemCount(); ++r) rows.push_back(r);
        dialog.List().SelectOnly(rows);
    }
    // Looks in the model, so it also finds items that the filter keeps out of the list, which Row
    // cannot do. With several of one name it returns the first, and kNoItem if there is none.
    core::ItemId Item(const std::string& name) {
        for (std::size_t i = 0; i < dialog.Items().Size(); ++i) {
            if (dialog.Items()[static_cast<core::ItemId>(i)].name == name) return static_cast<core::ItemId>(i);
        }
        return core::kNoItem;
    }
    // The state is read from the list, so the item must have a row; an item hidden by the filter
    // cannot be asked for here.
    core::ItemState::Kind StateOf(const std::string& name) { return dialog.List().GetItemState(Row(name)).kind; }
    // The item's clusters as the model has them.
    std::vector<core::Extent> Extents(const std::string& name) { return dialog.Items()[Item(name)].extents; }
    static bool AllZero(const std::vector<unsigned char>& bytes, std::uint64_t at, std::uint64_t length) {
        // True for a length of 0, so the cases make sure that the extents are not empty before
        // they rely on it.
        return std::all_of(bytes.begin() + at, bytes.begin() + at + length, [](auto b) { return b == 0; });
    }
    static bool Same(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b, std::uint64_t at,
                     std::uint64_t length) {
        // Compares one range of two copies of the same image, before and after a wipe; it must lie
        // inside both.
        return std::equal(a.begin() + at, a.begin() + at + length, b.begin() + at);
    }
    // What icat reads of an MFT record of the image now.
    std::string Icat(int record) {
        std::string out;
        // The exit status is ignored on purpose of use: after a wipe icat may fail or print
        // nothing, and the hash then simply differs from the file's.
        RunProgram({"icat", image, std::to_string(record)}, &out, nullptr);
        return Sha256({out.begin(), out.end()});
    }
    std::vector<unsigned char> ReadBack(const std::string& name) { return ReadFileBytes(out.File(name)); }
    bool SaidWith(const std::string& piece) {
        for (const auto& box : view.Boxes())
            if (box.text.find(piece) != std::string::npos) return true;
        return false;
    }
    // The regular files below `root`, by path from it, with their SHA-256.
    static std::map<std::string, std::string> FilesBelow(const std::string& root) {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            files[std::filesystem::relative(entry.path(), root).string()] = Sha256(ReadFileBytes(entry.path()));
        }
        return files;
    }

    TempDir dir, out;
    std::string image;
    std::map<std::string, Written> written;
};

// The cases by name. The Values list at the end of the file must carry the same names: one that is
// missing there is not run, and one that is missing here makes at() throw.
const std::map<std::string, std::function<void(NtfsModel&)>>& Cases() {
    static const std::map<std::string, std::function<void(NtfsModel&)>> cases = {
        {"older-of-two-over-same-clusters",
         [](NtfsModel& t) {
             const auto v = TwoOverSameClusters();
             // The untouched bytes serve twice: as the reference for the checks after a wipe, and
             // to mount a second, fresh copy further down.
             const auto bytes = v.Build();
             const auto data = Pattern(2 * kCluster, 21);
             // The newer keeps the clusters; the older lost them.
             char d = t.Mount(bytes);
             t.ScanWalk(d);
             EXPECT_EQ(t.StateOf("newer.bin"), core::ItemState::Intact);
             EXPECT_EQ(t.StateOf("older.bin"), core::ItemState::Overwritten);
             // Recovery: the newer's bytes, the older not written and named.
             t.Select({"older.bin", "newer.bin"});
             t.Recover(t.out.path());
             EXPECT_TRUE(t.ReadBack("newer.bin") == std::vector<unsigned char>(data.begin(), data.end()));
             EXPECT_FALSE(std::filesystem::exists(t.out.File("older.bin")));
             EXPECT_TRUE(t.SaidWith("(Overwritten): " + std::string(1, d) + ":\\older.bin."));
             // One of the two selected files was not written, so the message of a complete
             // recovery must not appear.
             EXPECT_EQ(t.CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 0);
             // A wipe of the older leaves the newer's bytes and the newer listed.
             t.Select({"older.bin"});
             t.Wipe();
             auto after = t.volume->Bytes();
             // The older record claims these clusters too, but the bytes from 409600 to 417791
             // belong to the newer file, which was not selected. The wipe may clear the older's
             // record and nothing there.
             EXPECT_TRUE(t.Same(after, bytes, 100 * kCluster, 2 * kCluster));
             // An MFT record here is 1024 bytes long, and the whole of it has to be zero, not just
             // its flags or its name.
             EXPECT_TRUE(t.AllZero(after, v.RecordOffset(16), 1024));
             t.ScanWalk(d);
             EXPECT_EQ(t.Row("older.bin"), -1);
             EXPECT_EQ(t.StateOf("newer.bin"), core::ItemState::Intact);
             // A wipe of the newer alone (on a second copy, a drive of its
             // own) leaves what the older claims too.
             d = t.Mount(bytes);
             // The first copy has lost its older record by now, so the opposite order needs the
             // fresh copy; from here on t.volume is that one.
             t.ScanWalk(d);
             t.Select({"newer.bin"});
             t.Wipe();
             after = t.volume->Bytes();
             // Even the owner of the bytes does not take them along while another found item that
             // was not selected still claims them. The case that selects both files shows the
             // other side: there the clusters are zeroed.
             EXPECT_TRUE(t.Same(after, bytes, 100 * kCluster, 2 * kCluster));
             EXPECT_TRUE(t.AllZero(after, v.RecordOffset(17), 1024));
             // The older record must survive, since it is the claim that kept the clusters from
             // being wiped.
             EXPECT_FALSE(t.AllZero(after, v.RecordOffset(16), 1024));
             EXPECT_TRUE(t.SaidWith("claim some of their clusters (those were left as they are): " +
                                    std::string(1, d) + ":\\newer.bin."));
         }},
        {"filter-hides-children",
         [](NtfsModel& t) {
             const char d = t.OpenRealVolume();
             const auto before = ReadFileBytes(t.image);
             t.ScanWalk(d, "Album");
             // The steps below select row 0, so the filter must leave exactly this one row. That
             // makes the children present in the model but not in the list.
             ASSERT_EQ(t.dialog.List().GetItemCount(), 1);
             ASSERT_EQ(t.dialog.List().GetItemText(0, 0), "Album");
             // Recovered, the folder brings its children the filter hides.
             t.dialog.List().SelectOnly({0});
             t.Recover(t.out.path());
             EXPECT_EQ(t.CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
             const auto files = NtfsModel::FilesBelow(t.out.path());
             // The count rules out extra files; the loop then checks the three by path and
             // content.
             EXPECT_EQ(files.size(), 3u);
             for (const char* path : {"Album/a.txt", "Album/b.txt", "Album/Inner/c.txt"}) {
                 SCOPED_TRACE(path);
                 ASSERT_TRUE(files.count(path));
                 EXPECT_EQ(files.at(path), t.written[path].sha256);
             }
             // Wiped, the folder takes its children with it.
             std::vector<core::Extent> children;
             // The children have no rows, so their clusters come from the model, and before the
             // wipe, while the items are still there. An empty list of extents would make the zero
             // check below pass without looking at a byte.
             for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
                 const auto e = t.Extents(name);
                 ASSERT_FALSE(e.empty()) << name;
                 children.insert(children.end(), e.begin(), e.end());
             }
             t.dialog.List().SelectOnly({0});
             t.Wipe();
             const auto after = ReadFileBytes(t.image);
             for (const auto& e : children) EXPECT_TRUE(t.AllZero(after, e.first * kCluster, e.count * kCluster));
             for (const char* path : {"Album/a.txt", "Album/b.txt", "Album/Inner/c.txt"})
                 EXPECT_NE(t.Icat(t.written[path].record), t.written[path].sha256) << path;
             // A file outside the folder is read through its own record to show that the wipe
             // stopped at the folder's contents.
             EXPECT_EQ(t.Icat(t.written["keep.bin"].record), t.written["keep.bin"].sha256);
             t.ScanWalk(d);
             // The folders Album and Inner must be gone as well as the files, so their own records
             // are wiped too. This scan has no filter, so a leftover could not hide behind it.
             for (const char* name : {"Album", "Inner", "a.txt", "b.txt", "c.txt"}) EXPECT_EQ(t.Row(name), -1) << name;
             EXPECT_NE(t.Row("keep.bin"), -1);
             EXPECT_NE(t.Row("gone.bin"), -1);
             EXPECT_NE(before, after);
         }},
        {"select-all-nested",
         [](NtfsModel& t) {
             const char d = t.OpenRealVolume();
             t.ScanWalk(d);
             EXPECT_EQ(t.dialog.List().GetItemCount(), 7);
             // Each nested item is now selected twice over: by its own row and through the folder
             // that holds it.
             t.SelectAll();
             t.Recover(t.out.path());
             EXPECT_EQ(t.CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
             // Every file once, in its folder, with the bytes written and icat reads.
             const auto files = NtfsModel::FilesBelow(t.out.path());
             std::map<std::string, std::string> expected;
             for (const auto& [path, w] : t.written) {
                 if (w.folder) continue;
                 expected[path] = w.sha256;
                 EXPECT_TRUE(w.icatAgrees) << path;
             }
             // Comparing the whole map shows a file written a second time: a.txt in the target's
             // root beside Album/a.txt would be an extra key.
             EXPECT_EQ(files, expected);
         }},
        {"wipe-two-overlapping-selected",
         [](NtfsModel& t) {
             const auto v = TwoOverSameClusters();
             const char d = t.Mount(v.Build());
             t.ScanWalk(d);
             t.Select({"older.bin", "newer.bin"});
             t.Wipe();
             const auto after = t.volume->Bytes();
             // With both claimants selected, no other found item holds the clusters, so they are
             // zeroed, unlike when one of the two is wiped alone.
             EXPECT_TRUE(t.AllZero(after, 100 * kCluster, 2 * kCluster));
             EXPECT_TRUE(t.AllZero(after, v.RecordOffset(16), 1024));
             EXPECT_TRUE(t.AllZero(after, v.RecordOffset(17), 1024));
             EXPECT_FALSE(t.SaidWith("Not wiped whole"));
             // The rows go with the wipe itself, before any new scan. The scan that follows then
             // shows that the volume has nothing left to list either.
             EXPECT_EQ(t.dialog.List().GetItemCount(), 0);
             t.ScanWalk(d);
             EXPECT_EQ(t.dialog.List().GetItemCount(), 0);
         }},
        {"wipe-beside-unselected-found",
         [](NtfsModel& t) {
             const char d = t.OpenRealVolume();
             const auto before = ReadFileBytes(t.image);
             t.ScanWalk(d);
             // Both sets of clusters are copied before the wipe and checked to be non-empty, or
             // the loops over them would prove nothing.
             const auto gone = t.Extents("gone.bin");
             const auto keep = t.Extents("keep.bin");
             ASSERT_FALSE(gone.empty());
             ASSERT_FALSE(keep.empty());
             t.Select({"gone.bin"});
             t.Wipe();
             const auto after = ReadFileBytes(t.image);
             for (const auto& e : gone) EXPECT_TRUE(t.AllZero(after, e.first * kCluster, e.count * kCluster));
             for (const auto& e : keep) EXPECT_TRUE(t.Same(after, before, e.first * kCluster, e.count * kCluster));
             // Every other deleted file still reads as it was written.
             for (const auto& [path, w] : t.written) {
                 if (w.folder || path == "gone.bin") continue;
                 // Reading through the records with icat covers more than the clusters of
                 // keep.bin: a damaged record of a neighbour would change the hash as well.
                 EXPECT_EQ(t.Icat(w.record), w.sha256) << path;
             }
             EXPECT_NE(t.Icat(t.written["gone.bin"].record), t.written["gone.bin"].sha256);
             t.ScanWalk(d);
             EXPECT_EQ(t.Row("gone.bin"), -1);
             EXPECT_NE(t.Row("keep.bin"), -1);
             // The rescan must also leave the state alone: the wipe beside it may not make
             // keep.bin look Overwritten.
             EXPECT_EQ(t.StateOf("keep.bin"), core::ItemState::Intact);
         }},
        {"overwritten",
         [](NtfsModel& t) {
             NtfsVolumeBuilder v(400, 64);
             v.PutCluster(100, Pattern(kCluster, 31));
             v.PutCluster(110, Pattern(kCluster, 32));
             v.SetRecord(16, NonResident(u"lost.bin", {{1, 100}}, kCluster, kYear2001));
             v.SetRecord(17, NonResident(u"ok.bin", {{1, 110}}, kCluster, kYear2001));
             // The list names the free clusters: 110 is in it and 100 is not. So lost.bin loses
             // its cluster by the bitmap alone, with no second record in play as in the
             // overlapping case.
             v.SetBitmap(300, {110});  // cluster 100 belongs to a live file now
             const char d = t.Mount(v.Build());
             t.ScanWalk(d);
             EXPECT_EQ(t.StateOf("lost.bin"), core::ItemState::Overwritten);
             EXPECT_EQ(t.StateOf("ok.bin"), core::ItemState::Intact);
             t.Select({"lost.bin", "ok.bin"});
             t.Recover(t.out.path());
             const auto ok = Pattern(kCluster, 32);
             EXPECT_TRUE(t.ReadBack("ok.bin") == std::vector<unsigned char>(ok.begin(), ok.end()));
             // The overwritten file is left out and named in the message, instead of being written
             // with bytes that belong to another file.
             EXPECT_FALSE(std::filesystem::exists(t.out.File("lost.bin")));
             EXPECT_TRUE(t.SaidWith("(Overwritten): " + std::string(1, d) + ":\\lost.bin."));
             EXPECT_EQ(t.CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 0);
         }},
    };
    return cases;
}

TEST_P(NtfsModel, Case) { Cases().at(GetParam())(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, NtfsModel,
                         ::testing::Values("older-of-two-over-same-clusters", "filter-hides-children",
                                           "select-all-nested", "wipe-two-overlapping-selected",
                                           "wipe-beside-unselected-found", "overwritten"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // gtest test names take letters, digits and underscores, so
                             // "select-all-nested" becomes "select_all_nested".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
