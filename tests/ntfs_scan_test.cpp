// The NTFS engine and the scan thread on synthetic volumes: what the walk
// lists and how, the folder paths, the MFT's reuse and reload, the mirror,
// fragmented MFTs, and the deep scan.
#include <gtest/gtest.h>

#include <atomic>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "support/imagebuilder.h"
#include "support/ntfsbuilder.h"
#include "support/dialogharness.h"
#include "support/testview.h"

using namespace testing_support;

namespace {

constexpr std::uint32_t kFolder = 0x10000000;

NtfsRecordSpec File(std::u16string name, std::uint64_t parent, std::vector<std::uint8_t> data = {'h', 'i'}) {
    NtfsRecordSpec spec;
    spec.names = {{parent, std::move(name), 1, 0, data.size()}};
    spec.residentData = std::move(data);
    return spec;
}

NtfsRecordSpec Folder(std::u16string name, std::uint64_t parent) {
    NtfsRecordSpec spec;
    spec.directory = true;
    spec.attributes = 0x10;
    spec.names = {{parent, std::move(name), 1, kFolder}};
    return spec;
}

// The volume most tests scan: records 16 and up hold the cases of the walk.
NtfsVolumeBuilder StandardVolume() {
    NtfsVolumeBuilder v(256, 64);
    v.SetRecord(16, File(u"report.doc", 5, std::vector<std::uint8_t>(100, 'r')));
    v.SetRecord(17, Folder(u"docs", 5));
    NtfsRecordSpec doctor = File(u"Doctor.txt", 17);
    doctor.runs = {{2, 100}};
    doctor.dataSize = 5000;
    v.SetRecord(18, doctor);
    NtfsRecordSpec live = File(u"live.txt", 5);
    live.inUse = true;
    v.SetRecord(19, live);
    v.SetRecord(20, File(u"bootex.log", 5));
    v.SetRecord(21, File(u"BOOTEX.LOG", 5));
    v.SetRecord(22, File(u"empty.txt", 5, {}));
    v.SetRecord(23, File(u"orphan.txt", 19));          // parent is a file
    v.SetRecord(24, Folder(u"loopA", 25));
    v.SetRecord(25, Folder(u"loopB", 24));
    v.SetRecord(26, File(u"inloop.txt", 24));
    // Names and paths are limited by their characters, not by their bytes in
    // the code page: 94 Chinese characters (282 bytes) are listed whole.
    v.SetRecord(27, File(std::u16string(94, u'\u4e2d'), 5));
    v.SetRecord(28, Folder(std::u16string(150, u'\u0436'), 5));
    v.SetRecord(34, File(u"short.txt", 28));                   // a path of 150 characters
    v.SetRecord(35, Folder(std::u16string(120, u'\u0416'), 28));
    v.SetRecord(36, File(u"too-deep.txt", 35));                // a path of 271 characters
    v.SetRecord(29, File(u"far.txt", 5000));           // parent beyond the store
    v.SetRecord(30, Folder(u"sub", 17));
    v.SetRecord(31, Folder(u"deeper", 30));
    v.SetRecord(32, File(u"deep.txt", 31));
    NtfsRecordSpec hidden = File(u"secret.bin", 5);
    hidden.attributes = 0x02 | 0x20 | 0x800;
    v.SetRecord(33, hidden);
    return v;
}

using NtfsScan = DialogHarness;

// What a scan says of a volume without $Bitmap.
const std::string kNoBitmap =
    "The volume's $Bitmap is missing or damaged, so no cluster of it can be told free. No item's State can be told, "
    "and no data cluster is wiped.";

TEST_F(NtfsScan, WalkListsDeletedItemsWithTheirFolders) {
    const char d = Mount(StandardVolume().Build());
    dialog.OnInitDialog();
    Scan(d);
    const std::string root = std::string(1, d) + ":\\";

    EXPECT_EQ(Cell("report.doc", 1), root);  // the bare root, never "D:\."
    EXPECT_EQ(Cell("report.doc", 3), "        100");
    EXPECT_EQ(Cell("report.doc", 6), "0");
    EXPECT_EQ(Cell("report.doc", 7), "-1");
    EXPECT_EQ(Cell("report.doc", 8), "");
    EXPECT_EQ(Cell("Doctor.txt", 1), root + "docs");
    EXPECT_EQ(Cell("Doctor.txt", 3), "       5000");
    EXPECT_EQ(Cell("deep.txt", 1), root + "docs\\sub\\deeper");
    EXPECT_EQ(Cell("docs", 3), "");  // folders have no size
    EXPECT_EQ(Cell("docs", 5), "D");
    EXPECT_EQ(Cell("docs", 2), app::g_szFolderType);
    EXPECT_EQ(dialog.List().GetImage(Row("docs")), app::g_iFolderIcon);
    EXPECT_EQ(Cell("secret.bin", 5), "H-A-C");
    EXPECT_EQ(Cell("orphan.txt", 1), root + "<unknown>");
    EXPECT_EQ(Cell("inloop.txt", 1), root + "<unknown>\\loopB\\loopA");  // a loop of folders ends
    EXPECT_EQ(Cell("far.txt", 1), root + "<unknown>");
    std::string chinese, zhe150;
    for (int i = 0; i < 94; ++i) chinese += "\xE4\xB8\xAD";
    for (int i = 0; i < 150; ++i) zhe150 += "\xD0\xB6";
    EXPECT_NE(Row(chinese), -1);
    EXPECT_EQ(Cell("short.txt", 1), root + zhe150);
    // A path of 260 characters or more is kept whole in the model and
    // listed; the cell shows what fits.
    ASSERT_NE(Row("too-deep.txt"), -1);
    EXPECT_EQ(Cell("too-deep.txt", 1).rfind(root + zhe150, 0), 0u);

    EXPECT_EQ(Row("live.txt"), -1);     // in use
    EXPECT_EQ(Row("bootex.log"), -1);   // the boot log, exactly
    EXPECT_NE(Row("BOOTEX.LOG"), -1);
    EXPECT_EQ(Row("empty.txt"), -1);    // zero-size files are left to the deep scan

    EXPECT_EQ(view.GetControlText(app::IDC_FOUND_COUNT), std::to_string(dialog.List().GetItemCount()));
    // This volume has no $Bitmap: that is said once, before the question.
    auto boxes = view.Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, kNoBitmap);
    boxes.erase(boxes.begin());
    // The deep-scan question comes once, as a topmost box titled Salvik.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, core::LoadString(core::IDS_NTFS_DEEP_SCAN));
    EXPECT_EQ(boxes[0].caption, "Salvik");
    EXPECT_EQ(boxes[0].type, MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST);
    EXPECT_EQ(view.GetControlText(app::IDC_SCAN), "&Scan");
    EXPECT_NE(dialog.m_hDrive, INVALID_HANDLE_VALUE);  // kept for recovery
    EXPECT_NE(dialog.m_engine, &dialog.m_FATDrive);
}

TEST_F(NtfsScan, FilterMatchesAnywhereWithoutRegardToCase) {
    const char d = Mount(StandardVolume().Build());
    Scan(d, "DOC");
    std::vector<std::string> names;
    for (int r = 0; r < dialog.List().GetItemCount(); ++r) names.push_back(dialog.List().GetItemText(r, 0));
    EXPECT_EQ(names, (std::vector<std::string>{"report.doc", "docs", "Doctor.txt"}));
}

TEST_F(NtfsScan, SecondScanReusesTheMftUntilADeepScanReplacesIt) {
    const auto builder = StandardVolume();
    const char d = Mount(builder.Build());
    Scan(d);
    const int rows = dialog.List().GetItemCount();
    // Reading the MFT again would now fail: the reuse must not read it.
    platform::faults::FailAt("ntfs", platform::IoKind::Read, builder.RecordOffset(0), ERROR_CRC);
    Scan(d);
    EXPECT_EQ(dialog.List().GetItemCount(), rows);
    EXPECT_EQ(CountBoxes("Data error (cyclic redundancy check).\r\n"), 0);

    // After a deep scan the store holds other records: the MFT is read again.
    platform::faults::Clear();
    view.QueueAnswer(IDOK);
    Scan(d);
    EXPECT_TRUE(dialog.m_NTFSDrive.m_bStoreReplaced);
    platform::faults::FailAt("ntfs", platform::IoKind::Read, builder.RecordOffset(0), ERROR_CRC);
    Scan(d);
    EXPECT_EQ(dialog.List().GetItemCount(), 0);
    EXPECT_EQ(dialog.m_hDrive, INVALID_HANDLE_VALUE);  // the error closed it
}

TEST_F(NtfsScan, StopDuringTheWalkEndsWithoutTheQuestionAndKeepsTheHandle) {
    const char d = Mount(StandardVolume().Build());
    std::atomic<bool> pressed{false};
    view.onText = [&](int id, const std::string& text) {
        if (id == app::IDC_FOUND_COUNT && text == "1" && !pressed.exchange(true)) dialog.OnScan();
    };
    Scan(d);
    view.onText = nullptr;
    EXPECT_EQ(dialog.List().GetItemCount(), 1);
    // Only the missing $Bitmap is said: no question.
    ASSERT_EQ(view.Boxes().size(), 1u);
    EXPECT_EQ(view.Boxes()[0].text, kNoBitmap);
    EXPECT_EQ(view.GetControlText(app::IDC_SCAN), "&Scan");
    EXPECT_TRUE(view.IsControlEnabled(app::IDC_SCAN));
    EXPECT_NE(dialog.m_hDrive, INVALID_HANDLE_VALUE);
}

TEST_F(NtfsScan, DeepScanListsRecordsFoundInClusters) {
    const auto builder = StandardVolume();
    // Records 16 to 19 (cluster 20: the MFT starts at 16, four records a
    // cluster) lie outside the MFT, in cluster 200; the MFT's slots are empty.
    auto image = builder.Build();
    MoveCluster(image, 20, 200);
    const char d = Mount(image);
    view.QueueAnswer(IDOK);
    Scan(d);
    const std::string root = std::string(1, d) + ":\\";
    // The walk's rows stay as the walk listed them (docs is no longer in
    // the MFT: its folders' path starts in the unknown folder).
    EXPECT_EQ(Cell("deep.txt", 1), root + "<unknown>\\sub\\deeper");
    EXPECT_EQ(Cell("deep.txt", 7), "-1");
    // The records found in cluster 200: the first unit kept, so report.doc
    // (slot 0) is kept position 0. Their folders are found through their
    // parents' records, kept ones (docs) and the MFT's (the root).
    const int report = Row("report.doc");
    ASSERT_NE(report, -1);
    EXPECT_EQ(Cell("report.doc", 1), root);
    EXPECT_EQ(Cell("report.doc", 3), "        100");
    EXPECT_EQ(Cell("report.doc", 6), "-16");  // 0 - 16
    EXPECT_EQ(Cell("report.doc", 7), "200");
    EXPECT_EQ(Cell("report.doc", 8), "0");
    EXPECT_EQ(Cell("Doctor.txt", 8), "2");
    EXPECT_EQ(Cell("Doctor.txt", 1), root + "docs");
    EXPECT_EQ(Row("bootex.log"), -1);
    EXPECT_EQ(Row("live.txt"), -1);
    EXPECT_EQ(view.GetControlText(app::IDC_PROGRESS_TOTAL), "256");
    EXPECT_EQ(view.GetControlText(app::IDC_PROGRESS_SLASH), "/");
    // Both counters count clusters: a whole volume read ends at "256 / 256".
    EXPECT_EQ(view.GetControlText(app::IDC_PROGRESS_DONE), "256");
    // The rows lead back to their records through the kept-cluster store,
    // which follows the MFT's 64 records.
    FileDetail detail{};
    ASSERT_EQ(dialog.m_NTFSDrive.GetFileDetail(64, detail, false), 0u);
    EXPECT_STREQ(detail.szFileName, "report.doc");
}

// Damaged media: a boot sector that claims more than the medium holds is read
// only as far as the medium goes, said once; a run of unreadable clusters is
// one message naming its first and last cluster, and the scan goes on.
TEST_F(NtfsScan, DeepScanIsBoundedByTheMediumAndTellsARunOfBadClustersOnce) {
    const auto builder = StandardVolume();
    auto bytes = builder.Build();
    // 2^32 - 1 sectors claimed by a volume of 256 clusters.
    for (int i = 0; i < 8; ++i) bytes[0x28 + i] = i < 4 ? 0xFF : 0;
    const char d = Mount(bytes);
    for (std::uint64_t cluster = 100; cluster < 150; ++cluster)
        platform::faults::FailAt("ntfs", platform::IoKind::Read, cluster * 4096, ERROR_CRC);
    view.QueueAnswer(IDOK);
    Scan(d);
    int told = 0, failures = 0;
    for (const auto& box : view.Boxes()) {
        told += box.text.find("but the medium holds only 256") != std::string::npos;
        failures += box.type == MB_ICONERROR;
        if (box.type == MB_ICONERROR) {
            const std::string told =
                "The deep scan could not read clusters 100 to 149: Data error (cyclic redundancy check).";
            EXPECT_EQ(box.text.rfind(told, 0), 0u)
                << box.text;
        }
    }
    EXPECT_EQ(told, 1);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(view.GetControlText(app::IDC_PROGRESS_TOTAL), "256");
    // Records outside the bad run are still found.
    EXPECT_NE(Row("report.doc"), -1);
}

TEST_F(NtfsScan, DeepScanStoreShortOfMemoryAsksToStartAgain) {
    auto image = StandardVolume().Build();
    MoveCluster(image, 20, 200);  // report.doc's record lies outside the MFT
    const char d = Mount(image);
    for (int answer : {IDOK, IDCANCEL}) {
        SCOPED_TRACE(answer);
        // At the deep-scan question, the store's first growth is made to fail
        // (the cluster buffer takes the first allocation).
        std::atomic<bool> armed{false};
        view.onBox = [&](const RecordedBox& box) {
            if (box.text == core::LoadString(core::IDS_NTFS_DEEP_SCAN) && !armed.exchange(true))
                platform::faults::FailAllocation(2);
        };
        view.QueueAnswer(IDOK);
        view.QueueAnswer(answer);
        dialog.m_NTFSDrive.m_bStoreReplaced = true;  // load afresh each round
        Scan(d);
        view.onBox = nullptr;
        EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_DEEP_SCAN_MEMORY)), answer == IDOK ? 1 : 2);
        // OK starts the kept records again and finds them; Cancel ends.
        EXPECT_EQ(Row("report.doc") != -1, answer == IDOK);
    }
}

TEST_F(NtfsScan, AFatBootSectorGoesToTheFatEngineAfterOneRead) {
    auto boot = MakeFatBootSector("FAT16   ");
    boot.resize(1 << 20);
    const char d = Mount(boot);
    CNTFSDrive drive;
    std::vector<int> busy;
    drive.m_busyWindow = [&](bool show) { busy.push_back(show); };
    HANDLE h = CreateFileA((std::string("\\\\.\\") + d + ":").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    drive.SetDrive(h);
    drive.SetStartSector(0, 512, false);
    DWORD records = 77;
    EXPECT_EQ(drive.Initialize(records), NTFS_NOT_NTFS);
    EXPECT_EQ(records, 77u);
    EXPECT_TRUE(busy.empty());
    EXPECT_EQ(drive.m_dwBytesPerSector, 512u);
    CloseHandle(h);
}

TEST_F(NtfsScan, TheMirrorIsTriedOnceWhenTheMftCannotBeRead) {
    NtfsVolumeBuilder builder(256, 64, 16);
    builder.SetMirrorCluster(200);
    builder.SetRecord(16, File(u"a.txt", 5));
    auto bytes = builder.Build();
    // The mirror holds a copy of the first records, the MFT's own included.
    std::copy(bytes.begin() + 16 * 4096, bytes.begin() + 17 * 4096, bytes.begin() + 200 * 4096);
    const char d = Mount(bytes);

    HANDLE h = CreateFileA((std::string("\\\\.\\") + d + ":").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    CNTFSDrive drive;
    int loads = 0;
    drive.m_busyWindow = [&](bool show) { loads += show; };
    drive.SetDrive(h);
    drive.SetStartSector(0, 512, false);
    DWORD records = 0;
    platform::faults::FailAt("ntfs", platform::IoKind::Read, 16 * 4096, ERROR_CRC);
    EXPECT_EQ(drive.Initialize(records), 0u);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(records, 64u);

    // Both unreadable: the mirror's error, after exactly two loads.
    platform::faults::FailAt("ntfs", platform::IoKind::Read, 200 * 4096, ERROR_SECTOR_NOT_FOUND);
    loads = 0;
    drive.SetDrive(h);
    drive.SetStartSector(0, 512, false);
    EXPECT_EQ(drive.Initialize(records), ERROR_SECTOR_NOT_FOUND);
    EXPECT_EQ(loads, 2);
    FileDetail detail{};
    EXPECT_EQ(drive.GetFileDetail(16, detail, true), NTFS_NOT_INITIALIZED);
    CloseHandle(h);
}

TEST_F(NtfsScan, AnMftInMoreThanTwoHundredRunsLoads) {
    for (int runs : {200, 201}) {
        SCOPED_TRACE(runs);
        NtfsVolumeBuilder builder(16 + 2 * 201 + 8, 4 * runs, 16);
        std::vector<NtfsRun> pieces;
        for (int i = 0; i < runs; ++i) pieces.push_back({1, 16 + 2 * i});
        builder.SetMftRuns(pieces);
        builder.SetRecord(4 * runs - 1, File(u"last.txt", 5));
        const char d = Mount(builder.Build());
        view.QueueAnswer(IDCANCEL);
        Scan(d);
        EXPECT_NE(Row("last.txt"), -1);
        EXPECT_EQ(dialog.m_NTFSDrive.m_mftExtents.size(), std::size_t(runs));
        EXPECT_EQ(CountBoxes("MFT is too fragmented!"), 0);
        // The next round's volume gets a letter of its own: the same letter
        // would reuse this MFT.
    }
}

TEST_F(NtfsScan, AnMftWithADamagedRunListIsRefused) {
    NtfsVolumeBuilder builder(256, 64, 16);
    auto bytes = builder.Build();
    // The MFT's run list: a header byte whose widths make no sense.
    const std::size_t record = 16 * 4096;
    const std::size_t data = record + 0x38 + 0x60 + 0x68;  // behind $STANDARD_INFORMATION and $FILE_NAME
    ASSERT_EQ(bytes[data], 0x80);
    bytes[data + 0x40] = 0x9F;
    const char d = Mount(bytes);
    Scan(d);
    EXPECT_EQ(CountBoxes("MFT is too fragmented!"), 1);
    EXPECT_EQ(dialog.m_hDrive, INVALID_HANDLE_VALUE);
}

// The MFT's record 0 maps its first 8 clusters; its attribute list names
// record `holder`, which maps 8 more at cluster 100.
NtfsVolumeBuilder ContinuedMft(std::uint64_t dataSize, std::uint32_t holder, bool listResident) {
    NtfsVolumeBuilder builder(256, 64, 16);
    builder.SetMftRuns({{8, 16}, {8, 100}});
    std::vector<std::uint8_t> list;
    for (const auto& e : {AttributeListEntry(0x10, 0, 0), AttributeListEntry(0x30, 0, 0),
                          AttributeListEntry(0x80, 0, 0), AttributeListEntry(0x80, 8, (1ull << 48) | holder)})
        list.insert(list.end(), e.begin(), e.end());
    NtfsRecordSpec mft;
    mft.inUse = true;
    mft.names = {{5, u"$MFT", 3}};
    mft.runs = {{8, 16}};
    mft.dataSize = dataSize;
    mft.allocatedSize = dataSize;
    if (listResident) {
        mft.extraAttributes = {ResidentAttribute(0x20, list)};
    } else {
        // A long list lives in a cluster of its own, as ntfs-3g writes it.
        mft.extraAttributes = {NonResidentAttribute(0x20, {{1, 200}}, list.size(), 4096, 4096)};
        builder.PutCluster(200, list);
    }
    builder.SetRawRecord(0, MakeRecord(mft));
    auto piece = ExtensionRecord(0, true, {NonResidentAttribute(0x80, {{8, 100}}, 0, 0, 4096, 8)});
    ProtectRecord(piece);
    builder.SetRawRecord(holder, piece);
    builder.SetRecord(40, File(u"second-piece.txt", 5));
    return builder;
}

TEST_F(NtfsScan, AnMftWithAnAttributeListReadsItsContinuation) {
    // The list may be resident or not, and the piece may lie in any record.
    for (const auto& [holder, resident] : {std::pair{15u, true}, std::pair{23u, false}}) {
        SCOPED_TRACE(holder);
        const char d = Mount(ContinuedMft(64 * 1024, holder, resident).Build());
        Scan(d);
        EXPECT_NE(Row("second-piece.txt"), -1);
        ASSERT_EQ(dialog.m_NTFSDrive.m_mftExtents.size(), 2u);
        EXPECT_EQ(dialog.m_NTFSDrive.m_mftExtents[1].lcn, 100);
        EXPECT_EQ(dialog.m_NTFSDrive.m_mftExtents[1].vcn, 8u);
    }

    // A continuation larger than the announced data size is refused, and the
    // load goes on with the first piece.
    const char e = Mount(ContinuedMft(40 * 1024, 15, true).Build());
    Scan(e);
    EXPECT_EQ(CountBoxes("MFT overflow!!"), 1);
    EXPECT_EQ(Row("second-piece.txt"), -1);
}

}  // namespace
