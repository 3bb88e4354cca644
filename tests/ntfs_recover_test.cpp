// NTFS recovery and wipe on synthetic volumes: the bytes written for each kind
// of data attribute, the recovery run's questions and folders, and where a
// wipe writes its zeros.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "support/fixtures.h"
#include "support/ntfsbuilder.h"
#include "support/dialogharness.h"
#include "support/testview.h"

using namespace testing_support;

namespace {

constexpr std::uint32_t kCluster = 4096;

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 4096);
    return bytes;
}

NtfsRecordSpec NonResident(std::u16string name, std::vector<NtfsRun> runs, std::uint64_t size) {
    NtfsRecordSpec spec;
    spec.names = {{5, std::move(name), 1, 0, size}};
    spec.runs = std::move(runs);
    spec.dataSize = size;
    return spec;
}

// An LZNT1 stream whose chunks each hold 4096 copies of one byte: a literal
// and one back-reference of 4095 bytes.
std::vector<std::uint8_t> RepeatedChunks(const std::vector<std::uint8_t>& fill) {
    std::vector<std::uint8_t> out;
    for (std::uint8_t b : fill) {
        const std::uint8_t chunk[] = {0x03, 0xB0, 0x02, b, 0xFC, 0x0F};
        out.insert(out.end(), chunk, chunk + sizeof chunk);
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

class NtfsRecover : public DialogHarness {
protected:
    TempDir out;
};

TEST_F(NtfsRecover, EachKindOfDataAttributeComesBackAsItsBytes) {
    NtfsVolumeBuilder v(400, 64);
    struct Case {
        std::u16string name;
        std::vector<std::uint8_t> expected;
    };
    std::vector<Case> cases;
    auto add = [&](std::uint32_t record, const NtfsRecordSpec& spec, std::vector<std::uint8_t> expected) {
        v.SetRecord(record, spec);
        cases.push_back({spec.names[0].name, std::move(expected)});
    };
    // Resident, 700 bytes.
    NtfsRecordSpec resident;
    resident.names = {{5, u"resident.bin", 1}};
    resident.residentData = Pattern(700, 1);
    add(16, resident, resident.residentData);
    // 5000 bytes on 4096-byte clusters, and exactly two clusters.
    const auto a = Pattern(2 * kCluster, 2);
    v.PutCluster(100, {a.begin(), a.begin() + kCluster});
    v.PutCluster(101, {a.begin() + kCluster, a.end()});
    add(17, NonResident(u"5000.bin", {{2, 100}}, 5000), {a.begin(), a.begin() + 5000});
    add(18, NonResident(u"8192.bin", {{2, 100}}, 8192), a);
    // Fragmented: three runs, the last one before the first on the volume.
    const auto f = Pattern(3 * kCluster, 3);
    v.PutCluster(150, {f.begin(), f.begin() + kCluster});
    v.PutCluster(170, {f.begin() + kCluster, f.begin() + 2 * kCluster});
    v.PutCluster(120, {f.begin() + 2 * kCluster, f.end()});
    add(19, NonResident(u"fragmented.bin", {{1, 150}, {1, 170}, {1, 120}}, 3 * kCluster - 10),
        {f.begin(), f.end() - 10});
    // A sparse range in the middle reads as zeros, not as the previous run.
    std::vector<std::uint8_t> sparse = {a.begin(), a.begin() + kCluster};
    sparse.resize(3 * kCluster, 0);
    sparse.insert(sparse.end(), f.begin(), f.begin() + kCluster);
    add(20, NonResident(u"sparse.bin", {{1, 100}, {2, -1}, {1, 150}}, 4 * kCluster), sparse);
    // Compressed in 16-cluster units: one unit held in one cluster of LZNT1
    // data, one unit stored whole, one unit that is all sparse.
    std::vector<std::uint8_t> fills;
    for (int i = 0; i < 16; ++i) fills.push_back(static_cast<std::uint8_t>('A' + i));
    auto packed = RepeatedChunks(fills);
    packed.resize(kCluster, 0);
    v.PutCluster(200, packed);
    std::vector<std::uint8_t> expanded;
    for (auto b : fills) expanded.insert(expanded.end(), kCluster, b);
    const auto whole = Pattern(16 * kCluster, 9);
    for (int i = 0; i < 16; ++i)
        v.PutCluster(210 + i, {whole.begin() + i * kCluster, whole.begin() + (i + 1) * kCluster});
    NtfsRecordSpec compressed = NonResident(u"compressed.bin", {{1, 200}, {15, -1}, {16, 210}, {16, -1}},
                                            48 * kCluster - 100);
    compressed.compressionUnit = 4;
    compressed.dataFlags = 0x0001;
    compressed.attributes = 0x20 | 0x800;
    std::vector<std::uint8_t> expected = expanded;
    expected.insert(expected.end(), whole.begin(), whole.end());
    expected.resize(48 * kCluster - 100, 0);
    add(21, compressed, expected);

    const char d = Mount(v.Build());
    Scan(d);
    std::vector<std::string> names;
    for (const auto& c : cases) names.push_back(std::string(c.name.begin(), c.name.end()));
    Select(names);
    Recover(out.path());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto bytes = ReadFileBytes(out.File(names[i]));
        EXPECT_EQ(bytes.size(), cases[i].expected.size()) << names[i];
        EXPECT_TRUE(bytes == cases[i].expected) << names[i];
    }
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
    EXPECT_EQ(view.OpenedFolders(), std::vector<std::string>{out.path()});
}

// The volume of the recovery-run tests: a folder with children and files of
// the same name in two folders.
NtfsVolumeBuilder RunVolume() {
    NtfsVolumeBuilder v(256, 64);
    NtfsRecordSpec folder;
    folder.directory = true;
    folder.names = {{5, u"docs", 1, 0x10000000}};
    v.SetRecord(16, folder);
    NtfsRecordSpec inDocs;
    inDocs.names = {{16, u"same.txt", 1}};
    inDocs.residentData = {'i', 'n', 'n', 'e', 'r'};
    inDocs.changeTime = 116444736000000000ull + 1000000000ull * 10000000ull;  // 2001-09-09 01:46:40 UTC
    inDocs.attributes = 0x21;  // read-only, archive
    v.SetRecord(17, inDocs);
    NtfsRecordSpec inRoot;
    inRoot.names = {{5, u"same.txt", 1}};
    inRoot.residentData = {'r', 'o', 'o', 't'};
    v.SetRecord(18, inRoot);
    NtfsRecordSpec subfolder;
    subfolder.directory = true;
    subfolder.names = {{16, u"sub", 1, 0x10000000}};
    v.SetRecord(19, subfolder);
    NtfsRecordSpec deep;
    deep.names = {{19, u"deep.txt", 1}};
    deep.residentData = {'d'};
    v.SetRecord(20, deep);
    NtfsRecordSpec hostile;
    hostile.names = {{5, u"..", 1}};
    hostile.residentData = {'x'};
    v.SetRecord(21, hostile);
    NtfsRecordSpec slashed;
    slashed.names = {{5, u"a/b?c", 1}};
    slashed.residentData = {'y'};
    v.SetRecord(22, slashed);
    return v;
}

TEST_F(NtfsRecover, FoldersAreRebuiltWithTheirListedChildren) {
    const char d = Mount(RunVolume().Build());
    Scan(d);
    // The folder, and the file inside it selected on its own as well.
    dialog.List().SelectOnly({Row("docs"), Row("same.txt")});
    ASSERT_EQ(dialog.List().GetItemText(Row("same.txt"), 1), std::string(1, d) + ":\\docs");
    Recover(out.path());
    EXPECT_EQ(ReadFileBytes(out.File("docs/same.txt")), (std::vector<unsigned char>{'i', 'n', 'n', 'e', 'r'}));
    EXPECT_EQ(ReadFileBytes(out.File("docs/sub/deep.txt")), (std::vector<unsigned char>{'d'}));
    // Selected on its own as well, it is still written once, inside its
    // selected folder.
    EXPECT_FALSE(std::filesystem::exists(out.File("same.txt")));
    // Read-only comes back as permission bits, the record-change time as the
    // last-write time.
    struct stat st {};
    ASSERT_EQ(::stat(out.File("docs/same.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_EQ(st.st_mtime, 1000000000);

    // A folder that exists already is left alone: the item takes the next free name.
    dialog.List().SelectOnly({Row("docs")});
    Recover(out.path());
    EXPECT_EQ(ReadFileBytes(out.File("docs (2)/sub/deep.txt")), (std::vector<unsigned char>{'d'}));
    EXPECT_EQ(ReadFileBytes(out.File("docs/sub/deep.txt")), (std::vector<unsigned char>{'d'}));
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 2);
}

TEST_F(NtfsRecover, AnExistingFileBringsTheOverwriteQuestionTwinsOfOneRunDoNot) {
    const char d = Mount(RunVolume().Build());
    Scan(d);
    const int first = Row("same.txt"), second = Row("same.txt", first + 1);
    ASSERT_GE(second, 0);
    // Two items of one name in one run: the second takes the next free name.
    dialog.List().SelectOnly({first, second});
    Recover(out.path());
    EXPECT_EQ(ReadFileBytes(out.File("same.txt")), (std::vector<unsigned char>{'i', 'n', 'n', 'e', 'r'}));
    EXPECT_EQ(ReadFileBytes(out.File("same (2).txt")), (std::vector<unsigned char>{'r', 'o', 'o', 't'}));
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);

    // A file that was there before the run brings the question, about its name.
    dialog.List().SelectOnly({second});
    view.QueueAnswer(IDCANCEL);
    Recover(out.path());
    const auto boxes = view.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, core::LoadString(core::IDS_OVERWRITE) + "same.txt");
    EXPECT_EQ(boxes.back().type, MB_OKCANCEL | MB_ICONWARNING);
    // Cancel ends the run and leaves the file as it was.
    EXPECT_EQ(ReadFileBytes(out.File("same.txt")), (std::vector<unsigned char>{'i', 'n', 'n', 'e', 'r'}));
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
    EXPECT_TRUE(view.IsControlEnabled(app::IDC_RECOVER));
    // OK replaces it.
    view.QueueAnswer(IDOK);
    Recover(out.path());
    EXPECT_EQ(ReadFileBytes(out.File("same.txt")), (std::vector<unsigned char>{'r', 'o', 'o', 't'}));
}

TEST_F(NtfsRecover, NamesFromTheVolumeStayInsideTheDestination) {
    const char d = Mount(RunVolume().Build());
    Scan(d);
    Select({"..", "a/b?c"});
    // The destination is a folder of its own inside a sandbox: nothing may
    // appear beside it.
    const std::string to = out.File("to");
    ASSERT_EQ(::mkdir(to.c_str(), 0755), 0);
    Recover(to);
    EXPECT_EQ(ReadFileBytes(to + "/_.."), (std::vector<unsigned char>{'x'}));
    EXPECT_EQ(ReadFileBytes(to + "/a_bc"), (std::vector<unsigned char>{'y'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), std::filesystem::directory_iterator{}), 1);
}

TEST_F(NtfsRecover, DestinationChecksComeFirst) {
    struct stat st {};
    ASSERT_EQ(::stat(out.path().c_str(), &st), 0);
    // The scanned volume stands for the device that holds the test's folder.
    const char d = Mount(RunVolume().Build(), false, st.st_dev);
    Scan(d);

    // Nothing selected: string 118 and no browser.
    dialog.List().SelectOnly({});
    dialog.OnRecover();
    dialog.WaitForWorker();
    EXPECT_EQ(CountBoxes("First select item(s) to recover!"), 1);
    EXPECT_TRUE(view.BrowseTitles().empty());

    // The scanned drive: question 102; Cancel shows the browser again, and a
    // cancelled browser ends the run with nothing written.
    Select({"deep.txt"});
    view.QueueFolder(out.path());
    view.QueueAnswer(IDCANCEL);
    view.QueueFolder(std::nullopt);
    dialog.OnRecover();
    dialog.WaitForWorker();
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_SAME_DRIVE_WARNING)), 1);
    ASSERT_EQ(view.BrowseTitles().size(), 2u);
    EXPECT_EQ(view.BrowseTitles()[0], core::LoadString(core::IDS_BROWSE_TITLE));
    EXPECT_EQ(::access(out.File("deep.txt").c_str(), F_OK), -1);

    // OK accepts the risk.
    view.QueueFolder(out.path());
    view.QueueAnswer(IDOK);
    dialog.OnRecover();
    dialog.WaitForWorker();
    EXPECT_EQ(ReadFileBytes(out.File("deep.txt")), (std::vector<unsigned char>{'d'}));
}

TEST_F(NtfsRecover, ScanningAndRecoveringLeaveTheVolumeAlone) {
    const auto bytes = RunVolume().Build();
    const char d = Mount(bytes);
    view.QueueAnswer(IDOK);  // the deep scan too
    Scan(d);
    std::vector<int> all;
    for (int r = 0; r < dialog.List().GetItemCount(); ++r) all.push_back(r);
    dialog.List().SelectOnly(all);
    Recover(out.path());
    EXPECT_TRUE(volume->Bytes() == bytes);
}

TEST_F(NtfsRecover, WipeZeroesTheRecordsWhereTheMftKeepsThem) {
    // The MFT in two runs of 16 records: record 16 is the first of the second.
    NtfsVolumeBuilder v(1100, 32, 16);
    v.SetMftRuns({{4, 16}, {4, 60}});
    for (std::uint32_t r = 14; r < 20; ++r) {
        NtfsRecordSpec spec;
        spec.names = {{5, u"f" + std::u16string(1, static_cast<char16_t>(u'0' + r - 10)), 1}};
        spec.residentData = {'z'};
        v.SetRecord(r, spec);
    }
    const auto bytes = v.Build();
    const char d = Mount(bytes);
    Scan(d);
    ASSERT_EQ(dialog.List().GetItemCount(), 4);  // f6 to f9: records 16 to 19
    dialog.List().SelectOnly({0, 2, 3});
    view.QueueAnswer(IDOK);
    dialog.OnWipe();
    dialog.WaitForWorker();
    // Exactly those rows are gone; the other keeps its place.
    ASSERT_EQ(dialog.List().GetItemCount(), 1);
    EXPECT_EQ(dialog.List().GetItemText(0, 0), "f7");
    const auto after = volume->Bytes();
    for (std::uint32_t r : {16u, 18u, 19u}) {
        const std::size_t at = v.RecordOffset(r);
        EXPECT_EQ(at, 60 * 4096 + (r - 16) * 1024);
        EXPECT_TRUE(std::all_of(after.begin() + at, after.begin() + at + 1024, [](auto b) { return b == 0; })) << r;
    }
    EXPECT_TRUE(std::equal(after.begin() + v.RecordOffset(17), after.begin() + v.RecordOffset(17) + 1024,
                           bytes.begin() + v.RecordOffset(17)));
    // Wiping the same record twice writes zeros twice.
    EXPECT_EQ(dialog.m_NTFSDrive.DeleteFile(16, -1, 0), 0u);
    EXPECT_EQ(dialog.m_NTFSDrive.DeleteFile(16, -1, 0), 0u);
    // A deep-scan record: cluster 1000, slot 2 lies at byte 4 098 048.
    EXPECT_EQ(dialog.m_NTFSDrive.DeleteFile(0, 1000, 2), 0u);
    const auto last = volume->Bytes();
    EXPECT_NE(bytes[4098048 + 0x38 - 0x38], 0xFF);
    EXPECT_TRUE(std::all_of(last.begin() + 4098048, last.begin() + 4098048 + 1024, [](auto b) { return b == 0; }));
    EXPECT_EQ(view.BusyWindowMode(), 0);
}

TEST_F(NtfsRecover, WipeStopsAtTheFirstFailingRow) {
    NtfsVolumeBuilder v(256, 64);
    for (std::uint32_t r = 16; r < 19; ++r) {
        NtfsRecordSpec spec;
        spec.names = {{5, u"w" + std::u16string(1, static_cast<char16_t>(u'0' + r - 16)), 1}};
        spec.residentData = {'z'};
        v.SetRecord(r, spec);
    }
    const char d = Mount(v.Build());
    Scan(d);
    dialog.List().SelectOnly({0, 1, 2});
    platform::faults::FailAt("ntfs", platform::IoKind::Write, v.RecordOffset(17) + 100, ERROR_WRITE_FAULT);
    view.QueueAnswer(IDOK);
    dialog.OnWipe();
    dialog.WaitForWorker();
    ASSERT_EQ(dialog.List().GetItemCount(), 2);
    EXPECT_EQ(dialog.List().GetItemText(0, 0), "w1");
    EXPECT_EQ(dialog.List().SelectedRows(), (std::vector<int>{0, 1}));
    EXPECT_EQ(CountBoxes(std::string(1, d) + ":\\w1: the wipe failed: The system cannot write to the specified device."),
              1);
}

// A record the scan listed as deleted that is in use again when it is
// recovered or wiped (the volume changed after the scan: the store follows
// the cache's pages) now describes another file: it is not written, the
// final message says why, and its wipe writes nothing.
TEST_F(NtfsRecover, ARecordInUseAgainAfterTheScanIsNeitherRecoveredNorWiped) {
    NtfsVolumeBuilder v(256, 64);
    for (std::uint32_t r = 16; r < 18; ++r) {
        NtfsRecordSpec spec;
        spec.names = {{5, u"r" + std::u16string(1, static_cast<char16_t>(u'0' + r - 16)), 1}};
        spec.residentData = {'q', static_cast<std::uint8_t>(r)};
        v.SetRecord(r, spec);
    }
    const auto bytes = v.Build();
    const char d = Mount(bytes);
    Scan(d);
    ASSERT_EQ(dialog.List().GetItemCount(), 2);
    // Record 16 taken by a new file since: its in-use flag as the store now reads it.
    dialog.m_NTFSDrive.m_puchStore[16 * 1024 + 0x16] |= 0x01;
    dialog.List().SelectOnly({Row("r0"), Row("r1")});
    Recover(out.path());
    EXPECT_FALSE(std::filesystem::exists(out.File("r0")));
    EXPECT_EQ(ReadFileBytes(out.File("r1")), (std::vector<unsigned char>{'q', 17}));
    bool told = false;
    for (const auto& b : view.Boxes()) told |= b.text.find("its record is in use again") != std::string::npos;
    EXPECT_TRUE(told);
    dialog.List().SelectOnly({Row("r0")});
    view.QueueAnswer(IDOK);
    dialog.OnWipe();
    dialog.WaitForWorker();
    EXPECT_TRUE(volume->Bytes() == bytes);
}

TEST_F(NtfsRecover, WipeRefusals) {
    // Nothing selected, the system drive, a Cancel: nothing written.
    const auto bytes = RunVolume().Build();
    const char system = Mount(bytes, true);
    Scan(system);
    dialog.List().SelectOnly({});
    dialog.OnWipe();
    dialog.WaitForWorker();
    EXPECT_EQ(CountBoxes("First select item(s) to wipe!"), 1);
    dialog.List().SelectOnly({0});
    dialog.OnWipe();
    dialog.WaitForWorker();
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_SYSTEM_DRIVE)), 1);
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_WIPE_CONFIRM)), 0);
    EXPECT_TRUE(volume->Bytes() == bytes);

    // An image that another program holds: the lock is refused with 140.
    TempDir dir;
    const std::string image = dir.File("held.img");
    ASSERT_TRUE(WriteFileBytes(image, {bytes.begin(), bytes.end()}));
    const char held = platform::DriveMap::Instance().AddImage(image, nullptr);
    Scan(held);
    const int other = ::open(image.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    dialog.List().SelectOnly({0});
    view.QueueAnswer(IDOK);
    dialog.OnWipe();
    dialog.WaitForWorker();
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_DRIVE_IN_USE)), 1);
    EXPECT_EQ(dialog.List().GetItemCount(), 7);
    ::close(other);
    EXPECT_TRUE(ReadFileBytes(image) == std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

}  // namespace

namespace {

// A resident logged-utility-stream attribute named "$EFS" holding `value`.
std::vector<std::uint8_t> EfsAttribute(const std::vector<std::uint8_t>& value) {
    std::vector<std::uint8_t> a((0x20 + value.size() + 7) & ~std::size_t{7}, 0);
    auto put = [&](std::size_t at, std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) a[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0x00, 0x100, 4);
    put(0x04, a.size(), 4);
    put(0x09, 4, 1);     // name of four characters
    put(0x0A, 0x18, 2);  // at 0x18
    put(0x10, value.size(), 4);
    put(0x14, 0x20, 2);
    const char16_t name[] = u"$EFS";
    for (int i = 0; i < 4; ++i) put(0x18 + 2 * i, name[i], 2);
    std::copy(value.begin(), value.end(), a.begin() + 0x20);
    return a;
}

std::uint32_t U32At(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// An encrypted item's bytes are its raw EFS image. This platform's import
// cannot make the plaintext of it, so the image is written as "name.efs",
// never under the document's own name, and the final message says the item
// is encrypted and how the image can be imported on Windows.
TEST_F(NtfsRecover, EncryptedItemsAreWrittenAsTheRawImportImageNamedEfs) {
    struct Case {
        std::u16string name;
        std::uint32_t clusters;
        std::uint64_t size;
    };
    const Case cases[] = {{u"small.enc", 2, 8000}, {u"large.enc", 18, 70000}};
    NtfsVolumeBuilder v(300, 64);
    std::vector<std::uint8_t> metadata(0x90);
    for (std::size_t i = 0; i < metadata.size(); ++i) metadata[i] = static_cast<std::uint8_t>(0x40 + i);
    std::uint32_t record = 16, cluster = 100;
    for (const auto& c : cases) {
        const auto data = Pattern(c.clusters * kCluster, static_cast<std::uint8_t>(record));
        for (std::uint32_t i = 0; i < c.clusters; ++i)
            v.PutCluster(cluster + i, {data.begin() + i * kCluster, data.begin() + (i + 1) * kCluster});
        NtfsRecordSpec spec = NonResident(c.name, {{c.clusters, cluster}, {2, -1}}, c.size);
        spec.attributes = 0x20 | 0x4000;
        spec.dataFlags = 0x4000;
        spec.extraAttributes = {EfsAttribute(metadata)};
        v.SetRecord(record++, spec);
        cluster += c.clusters + 4;
    }
    const char d = Mount(v.Build());
    Scan(d);
    Select({"small.enc", "large.enc"});
    Recover(out.path());

    cluster = 100;
    record = 16;
    for (const auto& c : cases) {
        const std::string name(c.name.begin(), c.name.end());
        SCOPED_TRACE(name);
        const auto image = ReadFileBytes(out.File(name + ".efs"));
        EXPECT_EQ(::access(out.File(name).c_str(), F_OK), -1);  // ciphertext never takes the document's name
        EXPECT_EQ(::access(out.File(name + ".efs.tmp").c_str(), F_OK), -1);  // the copy is gone
        ASSERT_GT(image.size(), 66u + 0x90 + 554);
        // File header.
        EXPECT_EQ(image[0], 0x00);
        EXPECT_EQ(image[1], 0x01);
        EXPECT_EQ(std::string(image.begin() + 4, image.begin() + 12), std::string("R\0O\0B\0S\0", 8));
        EXPECT_EQ(image[0x14], 0x1E);
        EXPECT_EQ(image[0x2C], 0x02);
        // The metadata stream, its byte 0x66 (0x86 of the attribute) cleared.
        std::vector<unsigned char> stream(image.begin() + 66, image.begin() + 66 + 0x90);
        auto expected = metadata;
        expected[0x66] = 0;
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), expected.begin()));
        // The stream header.
        const std::size_t header = 66 + 0x90;
        EXPECT_EQ(image[header], 0x2A);
        EXPECT_EQ(std::string(image.begin() + header + 0x1C, image.begin() + header + 0x2A),
                  std::string(":\0:\0$\0D\0A\0T\0A\0", 14));
        const std::size_t data = header + 554;
        const auto clusters = Pattern(c.clusters * kCluster, static_cast<std::uint8_t>(record++));
        if (c.size <= 65536) {
            EXPECT_EQ(image[header + 0x2B], 0x40);
            EXPECT_EQ(U32At(image, header + 0x46), c.size);
            EXPECT_EQ(U32At(image, header + 0x56), c.size);
            // Whole clusters, never cut to the size: what was read back.
            ASSERT_EQ(image.size(), data + (c.size / kCluster + 1) * kCluster);
            EXPECT_TRUE(std::equal(clusters.begin(), clusters.end(), image.begin() + data));
        } else {
            EXPECT_EQ(image[header + 0x2B], 0x02);
            EXPECT_EQ(image[header + 0x2C], 0x01);
            EXPECT_EQ(U32At(image, header + 0x46), 65536u);
            // One full segment, its header, then the rest.
            const std::size_t readBack = (c.size / kCluster + 1) * kCluster;
            ASSERT_EQ(image.size(), data + readBack + 512);
            EXPECT_TRUE(std::equal(clusters.begin(), clusters.begin() + 65536, image.begin() + data));
            const std::size_t segment = data + 65536;
            EXPECT_EQ(image[segment + 1], 0xAE);
            EXPECT_EQ(image[segment + 2], 0x00);
            EXPECT_EQ(image[segment + 0x12], 1);
            EXPECT_EQ(U32At(image, segment + 0x1C), c.size % 65536);
            EXPECT_EQ(std::string(image.begin() + segment + 4, image.begin() + segment + 12),
                      std::string("G\0U\0R\0E\0", 8));
            EXPECT_TRUE(std::equal(clusters.begin() + 65536, clusters.end(), image.begin() + segment + 512));
        }
        cluster += c.clusters + 4;
    }
    const auto boxes = view.Boxes();
    ASSERT_FALSE(boxes.empty());
    const std::string& last = boxes.back().text;
    EXPECT_EQ(last.rfind(core::LoadString(core::IDS_RECOVERY_DONE), 0), 0u) << last;
    for (const std::string& part :
         {std::string("2 item(s) are encrypted: "), std::string("small.enc (written as ") + out.File("small.enc.efs"),
          std::string("large.enc (written as ") + out.File("large.enc.efs"), std::string("raw EFS image"),
          std::string("the user who owns the file's key"), std::string("OpenEncryptedFileRaw with CREATE_FOR_IMPORT"),
          std::string("WriteEncryptedFileRaw")})
        EXPECT_NE(last.find(part), std::string::npos) << part << "\n" << last;
}

// One bad sector inside a file: every other byte comes back, the bad one is
// zeros, the file is written under its name and the item is reported with
// the range it lost.
TEST_F(NtfsRecover, ABadSectorCostsOnlyItsOwnBytes) {
    NtfsVolumeBuilder v(400, 64);
    const auto data = Pattern(300 * kCluster, 7);
    for (int i = 0; i < 300; ++i) v.PutCluster(100 + i, {data.begin() + i * kCluster, data.begin() + (i + 1) * kCluster});
    v.SetRecord(16, NonResident(u"photo.jpg", {{300, 100}}, data.size()));
    const char d = Mount(v.Build());
    Scan(d);
    // The bad sector lies at 98 % of the file, in the middle of a cluster.
    const std::uint64_t badInFile = 294 * kCluster + 1024;
    platform::faults::FailAt("ntfs", platform::IoKind::Read, 100 * kCluster + badInFile, ERROR_CRC);
    Select({"photo.jpg"});
    Recover(out.path());
    const auto got = ReadFileBytes(out.File("photo.jpg"));
    ASSERT_EQ(got.size(), data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        const bool bad = i >= badInFile && i < badInFile + 512;
        if (got[i] != (bad ? 0 : data[i])) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
    }
    EXPECT_EQ(CountBoxes("photo.jpg failed!! Bytes " + std::to_string(badInFile) + " to " +
                         std::to_string(badInFile + 511) + " could not be read; they are zeros in the recovered file."),
              1);
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 0);
}

// An encrypted record that claims far more data than its clusters hold: the
// image is made of what the clusters gave, without an allocation the size of
// the claim.
TEST_F(NtfsRecover, AnEncryptedRecordClaimingHugeDataReadsBackOnlyItsClusters) {
    NtfsVolumeBuilder v(300, 64);
    const auto data = Pattern(2 * kCluster, 3);
    v.PutCluster(100, {data.begin(), data.begin() + kCluster});
    v.PutCluster(101, {data.begin() + kCluster, data.end()});
    NtfsRecordSpec spec = NonResident(u"claims.enc", {{2, 100}}, 0xF0000000ull);
    spec.attributes = 0x20 | 0x4000;
    spec.dataFlags = 0x4000;
    spec.extraAttributes = {ResidentAttribute(0x100, std::vector<std::uint8_t>(0x90, 0x41))};
    v.SetRecord(16, spec);
    const char d = Mount(v.Build());
    Scan(d);
    Select({"claims.enc"});
    Recover(out.path());
    const auto image = ReadFileBytes(out.File("claims.enc.efs"));
    ASSERT_FALSE(image.empty());
    EXPECT_LT(image.size(), 4u * kCluster + 66 + 0x90 + 554 + 512);
}

TEST_F(NtfsRecover, CompressedFoldersAndFullDisks) {
    NtfsVolumeBuilder v(256, 64);
    NtfsRecordSpec folder;
    folder.directory = true;
    folder.attributes = 0x10 | 0x800;  // compressed: this destination cannot, the contents still come
    folder.names = {{5, u"packed", 1, 0x10000000}};
    v.SetRecord(16, folder);
    NtfsRecordSpec child;
    child.names = {{16, u"inside.txt", 1}};
    child.residentData = {'o', 'k'};
    v.SetRecord(17, child);
    const auto big = Pattern(3 * kCluster, 5);
    for (int i = 0; i < 3; ++i) v.PutCluster(120 + i, {big.begin() + i * kCluster, big.begin() + (i + 1) * kCluster});
    v.SetRecord(18, NonResident(u"big.bin", {{3, 120}}, 3 * kCluster));
    const char d = Mount(v.Build());
    Scan(d);
    Select({"packed"});
    Recover(out.path());
    EXPECT_EQ(ReadFileBytes(out.File("packed/inside.txt")), (std::vector<unsigned char>{'o', 'k'}));

    // A destination that runs out of space is an error, not a success.
    TempDir full;
    platform::faults::FailAt(full.File("big.bin"), platform::IoKind::Write, 0, ERROR_DISK_FULL);
    Select({"big.bin"});
    Recover(full.path());
    EXPECT_EQ(CountBoxes("There is not enough space on the disk.\r\n"), 1);
    EXPECT_EQ(CountBoxes("big.bin failed!!"), 1);
}

}  // namespace
