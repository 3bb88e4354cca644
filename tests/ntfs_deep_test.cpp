// NTFS folders, streams and the deep scan on volumes mkntfs and ntfs-3g wrote
// (tools/make-ntfs-deep-fixtures.sh), checked against the bytes written and
// against icat: records inside a live disk image, a folder record taken by a
// new folder, two deleted folders of one path, a 300-unit path, a 255-character
// name, a record without its name, named streams, a quick-formatted volume.
// Exact record cases (a run list that claims 2^39 clusters, an initialised
// size below the data size) are built record by record; a file written over
// an old one after the quick format is made by editing the image.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
#include "core/text.h"
#include "platform/drivemap.h"
#include "support/dialogharness.h"
#include "support/fixtures.h"
#include "support/ntfsbuilder.h"

using namespace testing_support;

namespace {

// Turns the cluster numbers of extents and runs into byte offsets in an image: cluster 100 begins
// at byte 409600. It has to be the cluster size of the fixtures and of the built volumes, or the
// byte checks and the image edit below would look at the wrong place.
constexpr std::uint32_t kCluster = 4096;

using testing_support::Sha256;

// One manifest entry. Of `kind` the cases test just the value "folder"; `record` is the MFT record
// number, which is also the address handed to icat; `icatAgrees` is read from the manifest, so
// checking it runs no program.
struct Written {
    std::string path, name, kind, sha256;
    int record = 0;
    std::uint64_t size = 0;
    bool icatAgrees = false;
};

// Keyed by path in a multimap because one path can stand in the manifest twice, as the two deleted
// folders "Dup" do. A manifest that cannot be opened or parsed gives an empty map, which Open
// reports; a missing key gives an empty string, 0 or false.
std::multimap<std::string, Written> LoadManifest(const std::string& fixture) {
    QFile file(QString::fromStdString(FixturePath(fixture + ".manifest.json")));
    std::multimap<std::string, Written> items;
    if (!file.open(QIODevice::ReadOnly)) return items;
    for (const auto& value : QJsonDocument::fromJson(file.readAll()).object()["items"].toArray()) {
        const QJsonObject o = value.toObject();
        Written w;
        w.path = o["path"].toString().toStdString();
        w.name = o["name"].toString().toStdString();
        w.kind = o["kind"].toString().toStdString();
        w.record = o["mft_record"].toInt();
        // JSON numbers come as doubles, which hold whole numbers exactly up to 2^53, far above the
        // size of a fixture file.
        w.size = static_cast<std::uint64_t>(o["size"].toDouble());
        w.sha256 = o["sha256"].toString().toStdString();
        w.icatAgrees = o["icat_agrees"].toBool();
        items.emplace(w.path, w);
    }
    return items;
}

// The cases are lambdas in a table and not members of the fixture, so what they use of the harness
// is brought into the public part here. A case that needs another harness member needs another
// using line.
class NtfsDeep : public DialogHarness, public ::testing::WithParamInterface<const char*> {
public:
    using DialogHarness::CountBoxes;
    using DialogHarness::dialog;
    using DialogHarness::Recover;
    using DialogHarness::Row;
    using DialogHarness::Scan;
    using DialogHarness::view;

    // Unpacks a fresh copy of the fixture, so a case may wipe or edit it, then registers it as a
    // drive and returns its letter. The checks are EXPECT because gtest's ASSERT macros cannot be
    // used in a function that returns a value.
    char Open(const std::string& fixture) {
        image = UnpackFixture(fixture, dir.path());
        EXPECT_FALSE(image.empty());
        written = LoadManifest(fixture);
        EXPECT_FALSE(written.empty());
        return platform::DriveMap::Instance().AddImage(image, nullptr);
    }
    // The path must be in the manifest, as the result of find is used unchecked. For a path that
    // stands there twice, which of the entries comes back is not fixed, so the cases ask for paths
    // of single files.
    const Written& One(const std::string& path) { return written.find(path)->second; }
    void ScanWith(char letter, bool deep) {
        // The answer has to be queued before the scan starts, because the question about the deep
        // scan comes up while Scan runs. IDOK goes on to the deep scan, IDCANCEL stays with the
        // walk of the MFT.
        view.QueueAnswer(deep ? IDOK : IDCANCEL);
        Scan(letter);
    }
    // Searches the model and not the list, and returns each match, so a case can tell "none" from
    // "found twice". An id is the index in dialog.Items(); after a new scan the cases look the
    // names up again instead of keeping old ids.
    std::vector<core::ItemId> Items(const std::string& name) {
        std::vector<core::ItemId> ids;
        for (std::size_t i = 0; i < dialog.Items().Size(); ++i)
            if (dialog.Items()[static_cast<core::ItemId>(i)].name == name) ids.push_back(static_cast<core::ItemId>(i));
        return ids;
    }
    // Stands for "listed exactly once". With two matches the test fails but goes on with the
    // first; with none, at(0) throws, which ends the case before a missing item is read.
    const core::FoundItem& Item(const std::string& name) {
        const auto ids = Items(name);
        EXPECT_EQ(ids.size(), 1u) << name;
        return dialog.Items()[ids.at(0)];
    }
    // Finds the row by the item id kept in the row's data. A search by name could not tell the two
    // "Dup" folders apart. -1 means the item has no row.
    int RowOf(core::ItemId id) {
        for (int r = 0; r < dialog.List().GetItemCount(); ++r)
            if (static_cast<core::ItemId>(dialog.List().GetItemData(r)) == id) return r;
        return -1;
    }
    void RecoverIds(const std::vector<core::ItemId>& ids, const std::string& to) {
        std::vector<int> rows;
        for (core::ItemId id : ids) rows.push_back(RowOf(id));
        dialog.List().SelectOnly(rows);
        // Boxes of earlier steps are dropped, so a CountBoxes after this call counts what this
        // recovery alone has shown.
        view.ClearBoxes();
        Recover(to);
    }
    void WipeIds(const std::vector<core::ItemId>& ids) {
        std::vector<int> rows;
        for (core::ItemId id : ids) rows.push_back(RowOf(id));
        dialog.List().SelectOnly(rows);
        // The wipe asks for confirmation, so the answer is queued first. Waiting for the worker
        // afterwards matters as well: the callers read the image file right after this returns.
        view.QueueAnswer(IDOK);
        dialog.OnWipe();
        dialog.WaitForWorker();
    }
    std::string IcatSha(const std::string& address) {
        std::string out;
        // The exit status is not looked at: if icat fails, the hash is that of whatever it
        // printed, and the comparison with the manifest's hash then fails in the caller.
        RunProgram({"icat", image, address}, &out, nullptr);
        return Sha256({out.begin(), out.end()});
    }
    static std::map<std::string, std::string> FilesBelow(const std::string& root) {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            // Folders are skipped, so an empty one leaves no trace in the result. Comparing the
            // whole map with an expected one shows missing, extra and changed files at once; keys
            // look like "Dup/one.txt".
            if (!entry.is_regular_file()) continue;
            files[std::filesystem::relative(entry.path(), root).string()] = Sha256(ReadFileBytes(entry.path()));
        }
        return files;
    }
    // The range must lie within `bytes`. A length of 0 gives true, so callers first check that
    // there are extents to look at.
    static bool AllZero(const std::vector<unsigned char>& bytes, std::uint64_t at, std::uint64_t length) {
        return std::all_of(bytes.begin() + at, bytes.begin() + at + length, [](auto b) { return b == 0; });
    }

    // The unpacked image lies in `dir` and recovered files go to `out`, so FilesBelow(out) does
    // not meet the image.
    TempDir dir, out;
    std::string image;
    std::multimap<std::string, Written> written;
};

const std::string kUnknown = "<unknown>";

// Maps a case name to its steps. The names are repeated in the Values list below: an entry missing
// there is not run, and a name there without an entry here makes at() throw.
const std::map<std::string, std::function<void(NtfsDeep&)>>& Cases() {
    static const std::map<std::string, std::function<void(NtfsDeep&)>> cases = {
        {"records-inside-a-live-file",
         [](NtfsDeep& t) {
             const char d = t.Open("ntfs-inner");
             const auto before = ReadFileBytes(t.image);
             t.ScanWith(d, true);
             // The inner volume's records lie in disk.img's clusters: none is listed.
             for (const char* name : {"inner-a.bin", "inner-b.bin", "inner-c.bin"})
                 EXPECT_TRUE(t.Items(name).empty()) << name;
             // The walk's row stays, in its folder (the root), found once.
             const core::FoundItem& outer = t.Item("outer.bin");
             EXPECT_FALSE(outer.deep);
             EXPECT_EQ(outer.folder, "");
             EXPECT_EQ(t.dialog.List().GetItemText(t.Row("outer.bin"), 1), std::string(1, d) + ":\\");
             // Wiping it leaves the live image as it was.
             t.WipeIds(t.Items("outer.bin"));
             // Shows that the wipe did write to the image. Without it, the next check would also
             // pass for a wipe that did nothing.
             EXPECT_NE(ReadFileBytes(t.image), before);
             EXPECT_EQ(t.IcatSha(std::to_string(t.One("disk.img").record)), t.One("disk.img").sha256);
         }},
        {"reused-parent-record",
         [](NtfsDeep& t) {
             const char d = t.Open("ntfs-paths");
             // The walk and the deep scan must agree on the orphan. The recovery after the loop
             // works on the list of the last pass, the deep one.
             for (bool deep : {false, true}) {
                 SCOPED_TRACE(deep);
                 t.ScanWith(d, deep);
                 // Old's record is New's now (fls: $OrphanFiles): x.txt is an orphan.
                 const core::FoundItem& x = t.Item("x.txt");
                 EXPECT_EQ(x.folder, kUnknown);
                 // An NTFS parent reference holds a sequence number beside the record number, and
                 // a reused record has a new one. So x.txt must not be hung under the folder that
                 // owns the record now, and it has no parent item at all.
                 EXPECT_EQ(x.parent, core::kNoItem);
                 EXPECT_EQ(t.dialog.List().GetItemText(t.Row("x.txt"), 1), std::string(1, d) + ":\\<unknown>");
             }
             t.RecoverIds(t.Items("x.txt"), t.out.path());
             EXPECT_TRUE(t.One("Old/x.txt").icatAgrees);
             EXPECT_EQ(Sha256(ReadFileBytes(t.out.File("x.txt"))), t.One("Old/x.txt").sha256);
         }},
        {"two-deleted-folders-of-one-path",
         [](NtfsDeep& t) {
             const char d = t.Open("ntfs-paths");
             t.ScanWith(d, true);
             const auto dups = t.Items("Dup");
             ASSERT_EQ(dups.size(), 2u);
             std::map<std::string, std::string> sha;
             // This map keeps one entry for each path. The two "Dup" folders fall together in it,
             // which does no harm, since just the hashes of the files are looked up and their
             // paths differ.
             for (const auto& [path, w] : t.written) sha[path] = w.sha256;
             // Each folder holds its own file, and recovers it alone.
             std::set<std::string> seen;
             for (core::ItemId dup : dups) {
                 const auto children = t.dialog.Items().ChildrenOf(dup);
                 ASSERT_EQ(children.size(), 1u);
                 const std::string child = t.dialog.Items()[children[0]].name;
                 seen.insert(child);
                 // Each folder goes to a target of its own. In a shared one the second recovery
                 // would find the first one's "Dup" there, and the files of both would mix.
                 TempDir to;
                 t.RecoverIds({dup}, to.path());
                 EXPECT_EQ(t.CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
                 const auto files = NtfsDeep::FilesBelow(to.path());
                 // The map must hold this one file and no other, so a child of the other "Dup"
                 // that slipped in would fail the test.
                 EXPECT_EQ(files, (std::map<std::string, std::string>{{"Dup/" + child, sha["Dup/" + child]}}));
                 // The folder gets its own time back.
                 struct stat st {};
                 ASSERT_EQ(::stat((to.path() + "/Dup").c_str(), &st), 0);
                 const std::int64_t ticks = t.dialog.Items()[dup].times.modified;
                 ASSERT_GT(ticks, 0);
                 // NTFS counts time in units of 100 ns from 1601, Unix from 1970; the constant is
                 // the distance between them, 11644473600 seconds, in those units.
                 const std::int64_t unixTicks = ticks - 116444736000000000LL;
                 EXPECT_EQ(st.st_mtim.tv_sec, unixTicks / 10000000);
                 // What is left after whole seconds is in 100 ns units, hence the factor: a rest
                 // of 1234567 gives 123456700 ns.
                 EXPECT_EQ(st.st_mtim.tv_nsec, (unixTicks % 10000000) * 100);
             }
             // Without this check, two folders that both gave one.txt would pass the loop.
             EXPECT_EQ(seen, (std::set<std::string>{"one.txt", "two.txt"}));
         }},
        {"path-of-300-units-and-a-255-character-name",
         [](NtfsDeep& t) {
             const char d = t.Open("ntfs-paths");
             t.ScanWith(d, false);
             const core::FoundItem& deep = t.Item("deep.txt");
             // The folder alone is 304 UTF-16 units long, more than the 260 of Windows' MAX_PATH.
             // It is counted in UTF-16 units because NTFS stores names in them; a byte count could
             // differ.
             EXPECT_EQ(core::Utf16Length(deep.folder), 4u + 3 * 100);
             // 251 letters and ".txt" make 255 characters, the longest name NTFS can store, as the
             // length field is a single byte. The name is plain ASCII, so size() below gives the
             // same count in bytes.
             const std::string longName = std::string(251, 'n') + ".txt";
             const core::FoundItem& named = t.Item(longName);
             EXPECT_EQ(named.name.size(), 255u);
             t.RecoverIds({t.Items("deep.txt")[0], t.Items(longName)[0]}, t.out.path());
             EXPECT_EQ(t.CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
             for (const auto& [path, w] : t.written) {
                 if (w.name != "deep.txt" && w.name != longName) continue;
                 EXPECT_TRUE(w.icatAgrees) << path;
                 // A file selected by its own row lands directly in the target folder, without the
                 // folders above it, so the bare name is enough to find it.
                 EXPECT_EQ(Sha256(ReadFileBytes(t.out.File(w.name))), w.sha256) << w.name;
             }
         }},
        {"record-without-its-name",
         [](NtfsDeep& t) {
             const char d = t.Open("ntfs-paths");
             const Written& w = t.One("nameless.bin");
             t.ScanWith(d, false);
             // Without a name in the record, the item is named after its record number: record 70
             // would be listed as "OrphanFile-70".
             const std::string name = "OrphanFile-" + std::to_string(w.record);
             const core::FoundItem& orphan = t.Item(name);
             EXPECT_EQ(orphan.folder, kUnknown);
             EXPECT_EQ(orphan.size, w.size);
             EXPECT_TRUE(w.icatAgrees);
             t.RecoverIds(t.Items(name), t.out.path());
             EXPECT_EQ(Sha256(ReadFileBytes(t.out.File(name))), w.sha256);
         }},
        {"named-streams",
         [](NtfsDeep& t) {
             const char d = t.Open("ntfs-paths");
             t.ScanWith(d, false);
             const core::ItemId file = t.Items("s.txt").at(0);
             for (const char* stream : {"s.txt:one", "s.txt:two"}) {
                 const core::FoundItem& item = t.Item(stream);
                 EXPECT_EQ(item.kind, core::ItemKind::Stream);
                 EXPECT_EQ(item.folder, "");
                 // The streams hang under the item of their file, although their folder text is
                 // that of the file itself, empty for the root. The wipe further down relies on
                 // this link: it selects the file alone and expects the streams to go too.
                 EXPECT_EQ(item.parent, file);
                 EXPECT_EQ(item.size, t.One(stream).size);
                 EXPECT_TRUE(t.One(stream).icatAgrees) << stream;
             }
             // Each stream comes back as a file of its own; the file's row
             // brings its main stream.
             t.RecoverIds({file, t.Items("s.txt:one")[0], t.Items("s.txt:two")[0]}, t.out.path());
             EXPECT_EQ(t.CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
             for (const char* path : {"s.txt", "s.txt:one", "s.txt:two"})
                 EXPECT_EQ(Sha256(ReadFileBytes(t.out.File(path))), t.One(path).sha256) << path;
             // A wipe of the file takes its streams: their clusters and its record.
             const auto one = t.Item("s.txt:one").extents;
             ASSERT_FALSE(one.empty());
             t.WipeIds({file});
             const auto after = ReadFileBytes(t.image);
             for (const auto& e : one) EXPECT_TRUE(NtfsDeep::AllZero(after, e.first * kCluster, e.count * kCluster));
             t.ScanWith(d, false);
             for (const char* name : {"s.txt", "s.txt:one", "s.txt:two"}) EXPECT_TRUE(t.Items(name).empty()) << name;
             // A control: an unrelated deleted file is still found, so the missing names above
             // come from the wipe and not from a scan that lists nothing.
             EXPECT_FALSE(t.Items("x.txt").empty());
         }},
        {"quick-formatted-volume",
         [](NtfsDeep& t) {
             const char d = t.Open("ntfs-quickfmt");
             t.ScanWith(d, false);
             // The walk follows the new MFT, which does not know the old files. This shows that
             // what the next scan lists is found by the deep scan.
             EXPECT_TRUE(t.Items("Keep").empty());
             t.ScanWith(d, true);
             // The records lie past the new MFT, flagged in use: all listed,
             // in their folder, and Intact.
             const core::ItemId keep = t.Items("Keep").at(0);
             std::map<std::string, std::string> expected;
             for (const auto& [path, w] : t.written) {
                 if (w.kind == "folder") continue;
                 expected[path] = w.sha256;
                 const core::FoundItem& item = t.Item(w.name);
                 EXPECT_EQ(item.folder, "Keep") << w.name;
                 EXPECT_EQ(item.parent, keep) << w.name;
                 EXPECT_TRUE(item.deep);
                 EXPECT_EQ(item.state.kind, core::ItemState::Intact) << w.name;
             }
             // Guards the loop above: with a short or empty manifest it would check little and
             // still pass.
             EXPECT_EQ(expected.size(), 120u);
             t.RecoverIds({keep}, t.out.path());
             EXPECT_EQ(t.CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
             EXPECT_EQ(NtfsDeep::FilesBelow(t.out.path()), expected);

             // A file written on the new volume over f7.bin's cluster: the
             // new $Bitmap marks it in use and other bytes are there (made
             // here by editing the image as the write leaves it: the new
             // file's own record does not matter to the old one's state).
             const auto victim = t.Item("f7.bin").extents;
             // The edit below goes through one extent only, so the file must lie in a single run.
             ASSERT_EQ(victim.size(), 1u);
             std::string istat;
             // MFT record 6 is $Bitmap on each NTFS volume. istat lists the clusters of its data
             // at the end of its output.
             ASSERT_EQ(RunProgram({"istat", t.image, "6"}, &istat, nullptr), 0);
             // Takes the first number of the last line. The search starts at size - 2 to step over
             // the final newline: in "ab\n57\n" it finds the newline at index 2, and stoull reads
             // 57 from index 3.
             const std::uint64_t bitmapCluster = std::stoull(istat.substr(istat.find_last_of('\n', istat.size() - 2) + 1));
             auto bytes = ReadFileBytes(t.image);
             for (std::uint64_t c = victim[0].first; c < victim[0].first + victim[0].count; ++c) {
                 // $Bitmap has one bit for each cluster, lowest bit first: cluster 100 is bit 4 of
                 // byte 12. OR leaves the bits of the other clusters as they are.
                 bytes.at(bitmapCluster * kCluster + c / 8) |= static_cast<unsigned char>(1u << (c % 8));
                 std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(c * kCluster), kCluster, 0x5a);
             }
             ASSERT_TRUE(WriteFileBytes(t.image, bytes));
             // The state of an item is worked out by a scan, so the edited image has to be scanned
             // again before the states are compared.
             t.ScanWith(d, true);
             expected.erase("Keep/f7.bin");
             for (const auto& [path, w] : t.written) {
                 if (w.kind == "folder") continue;
                 // Each once, and only f7.bin lost.
                 EXPECT_EQ(t.Item(w.name).state.kind,
                           w.name == "f7.bin" ? core::ItemState::Overwritten : core::ItemState::Intact)
                     << w.name;
             }
             // A new target is needed: `out` still holds the good copy of f7.bin from the first
             // recovery, which would hide that it is not written now.
             TempDir again;
             t.RecoverIds({t.Items("Keep").at(0)}, again.path());
             // With one file of the folder lost, the recovery must not report full success, yet
             // the other 119 files still come back.
             EXPECT_EQ(t.CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 0);
             EXPECT_EQ(NtfsDeep::FilesBelow(again.path()), expected);
         }},
    };
    return cases;
}

TEST_P(NtfsDeep, Case) { Cases().at(GetParam())(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, NtfsDeep,
                         ::testing::Values("records-inside-a-live-file", "reused-parent-record",
                                           "two-deleted-folders-of-one-path",
                                           "path-of-300-units-and-a-255-character-name", "record-without-its-name",
                                           "named-streams", "quick-formatted-volume"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             // gtest allows letters, digits and underscores in a test name, so
                             // "named-streams" becomes "named_streams".
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Built records: a run list that claims 2^39 clusters is clamped to the
// volume (the scan and the recovery end at once, and nothing is called
// complete); an initialised size below the data size reads as zeros past it,
// an initialised size of 0 all zeros.
class NtfsRecordBounds : public DialogHarness {
protected:
    TempDir out;
};

std::vector<std::uint8_t> Bytes(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // The term i / 700 keeps the clusters apart. i * 13 alone repeats every 256 bytes, so each
    // cluster would hold the same bytes; with it and seed 9, the first cluster starts with 9 and
    // the second with 14.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 13 + i / 700);
    return bytes;
}

TEST_F(NtfsRecordBounds, ARunOfTwoToThe39ClustersIsClampedToTheVolume) {
    NtfsVolumeBuilder v(400, 64);
    v.PutCluster(100, Bytes(kCluster, 3));
    NtfsRecordSpec spec;
    const std::uint64_t clusters = 1ull << 39;
    spec.names = {{5, u"claims.bin", 1, 0, clusters * kCluster}};
    // A run is written as count, then first cluster. It starts inside the volume at 100 and claims
    // 2^39 clusters, or 2^51 bytes, which still fits in 64 bits; the size must be cut by the
    // volume's end and not by an overflow.
    spec.runs = {{clusters, 100}};
    spec.dataSize = clusters * kCluster;
    v.SetRecord(16, spec);
    v.SetBitmap(300, {100, 200});  // 200: where the deep case keeps the record
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        auto image = v.Build();
        // Moves the cluster with the record out of the MFT, so the walk no longer meets it there
        // and the item has to come from the deep scan. Both ways of finding a record must clamp
        // the run.
        if (deep) MoveCluster(image, 20, 200);
        const char d = Mount(image);
        view.QueueAnswer(deep ? IDOK : IDCANCEL);
        Scan(d);
        ASSERT_NE(Row("claims.bin"), -1);
        // What lies past the volume is lost.
        EXPECT_NE(dialog.List().GetItemState(Row("claims.bin")).kind, core::ItemState::Intact);
        Select({"claims.bin"});
        view.ClearBoxes();
        TempDir to;
        Recover(to.path());
        EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 0);
    }
}

TEST_F(NtfsRecordBounds, BytesPastTheInitialisedSizeReadAsZeros) {
    const auto data = Bytes(3 * kCluster, 9);
    // 0 leaves no valid byte at all. 5000 ends inside the second cluster, 904 bytes past its
    // start, so zeroing by whole clusters would not be enough.
    for (std::uint64_t initialized : {std::uint64_t{0}, std::uint64_t{5000}}) {
        SCOPED_TRACE(initialized);
        NtfsVolumeBuilder v(400, 64);
        for (int i = 0; i < 3; ++i)
            v.PutCluster(100 + i, {data.begin() + i * kCluster, data.begin() + (i + 1) * kCluster});
        NtfsRecordSpec spec;
        // 12188 bytes: the file ends 100 bytes before the end of its third cluster, so the
        // recovered file must be cut there too.
        const std::uint64_t size = 3 * kCluster - 100;
        spec.names = {{5, u"stale.bin", 1, 0, size}};
        // The builder's own data attribute is switched off, and the one made below, of type 0x80
        // ($DATA), takes its place, so that its initialised size can be set by hand.
        spec.hasData = false;
        auto attribute = NonResidentAttribute(0x80, {{3, 100}}, size, 3 * kCluster, kCluster);
        // Offset 0x38 of a non-resident attribute's header holds the initialised size, 8 bytes
        // with the lowest first: 5000 is 0x1388 and is stored as 88 13 and six zeros.
        for (int b = 0; b < 8; ++b) attribute[0x38 + b] = static_cast<std::uint8_t>(initialized >> (8 * b));
        spec.extraAttributes = {attribute};
        v.SetRecord(16, spec);
        v.SetBitmap(300, {100, 101, 102});
        const char d = Mount(v.Build());
        view.QueueAnswer(IDCANCEL);
        Scan(d);
        Select({"stale.bin"});
        TempDir to;
        Recover(to.path());
        std::vector<unsigned char> expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
        // For 5000, bytes 0 to 4999 stay as written and 5000 to 12187 become zeros; for 0 the
        // whole file is zeros. The clusters on the volume hold other bytes there, so a plain copy
        // of them would fail.
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(initialized), expected.end(), 0);
        EXPECT_TRUE(ReadFileBytes(to.File("stale.bin")) == expected);
    }
}

}  // namespace
