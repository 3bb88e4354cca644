// NTFS cases that Windows writes and no Linux tool does, made record by
// record: streams in every order, transactional metadata, sparse files that
// are not compressed, files of 4 GiB and more, names and data pieces in
// extension records, an MFT run that cannot be read, Unicode filters, and
// the wipe of a file's free data clusters.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "core/text.h"
#include "platform/drivemap.h"
#include "platform/faults.h"
#include "support/dialogharness.h"
#include "support/fixtures.h"
#include "support/imagebuilder.h"
#include "support/ntfsbuilder.h"
#include "support/testview.h"

using namespace testing_support;

namespace {

constexpr std::uint32_t kCluster = 4096;
constexpr std::uint64_t kYear2001 = 116444736000000000ull + 1000000000ull * 10000000ull;  // 2001-09-09
constexpr std::uint64_t kYear2026 = 134120000000000000ull;                            // 2026

std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 512);
    return bytes;
}

void PutBytes(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An attribute with a name: the name goes behind the header, the value or
// run list behind the name.
std::vector<std::uint8_t> Named(std::vector<std::uint8_t> attribute, const std::u16string& name) {
    const bool resident = attribute[8] == 0;
    const std::size_t header = resident ? 0x18 : 0x40;
    const std::size_t nameBytes = (2 * name.size() + 7) & ~std::size_t{7};
    std::vector<std::uint8_t> out(attribute.begin(), attribute.begin() + header);
    out.resize(header + nameBytes, 0);
    for (std::size_t i = 0; i < name.size(); ++i) PutBytes(out, header + 2 * i, name[i], 2);
    out.insert(out.end(), attribute.begin() + header, attribute.end());
    PutBytes(out, 0x04, out.size(), 4);
    PutBytes(out, 0x09, name.size(), 1);
    PutBytes(out, 0x0A, header, 2);
    PutBytes(out, resident ? 0x14 : 0x20, header + nameBytes, 2);
    return out;
}

NtfsRecordSpec NonResident(std::u16string name, std::vector<NtfsRun> runs, std::uint64_t size) {
    NtfsRecordSpec spec;
    spec.names = {{5, std::move(name), 1, 0, size}};
    spec.runs = std::move(runs);
    spec.dataSize = size;
    return spec;
}

NtfsRecordSpec Resident(std::u16string name, std::vector<std::uint8_t> data) {
    NtfsRecordSpec spec;
    spec.names = {{5, std::move(name), 1, 0, data.size()}};
    spec.residentData = std::move(data);
    return spec;
}

// A record built by hand, with the number it states of itself.
std::vector<std::uint8_t> Numbered(std::vector<std::uint8_t> record, std::uint32_t number) {
    PutBytes(record, 0x2C, number, 4);
    ProtectRecord(record);
    return record;
}

class NtfsCases : public DialogHarness {
protected:
    std::vector<std::uint8_t> Recovered(const std::string& name) {
        TempDir out;
        Select({name});
        Recover(out.path());
        return ReadFileBytes(out.File(name));
    }
    TempDir out;
};

TEST_F(NtfsCases, TheUnnamedStreamIsTheFileWhateverElseTheRecordHolds) {
    NtfsVolumeBuilder v(400, 64);
    const auto big = Pattern(25 * kCluster, 1);
    for (int i = 0; i < 25; ++i) v.PutCluster(100 + i, {big.begin() + i * kCluster, big.begin() + (i + 1) * kCluster});
    const auto stream = Pattern(5 * kCluster, 2);
    for (int i = 0; i < 5; ++i)
        v.PutCluster(150 + i, {stream.begin() + i * kCluster, stream.begin() + (i + 1) * kCluster});
    struct Case {
        std::u16string name;
        NtfsRecordSpec spec;
        std::vector<std::uint8_t> expected;
    };
    std::vector<Case> cases;
    // A download and its zone stream behind it.
    {
        auto spec = NonResident(u"download.bin", {{25, 100}}, 100000);
        spec.extraAttributes = {Named(ResidentAttribute(0x80, Pattern(26, 3)), u"Zone.Identifier")};
        cases.push_back({u"download.bin", spec, {big.begin(), big.begin() + 100000}});
    }
    // A small file with a large stream, and one whose stream is empty.
    {
        auto spec = Resident(u"small.txt", Pattern(300, 4));
        spec.extraAttributes = {Named(NonResidentAttribute(0x80, {{5, 150}}, 20000, 0, kCluster), u"big")};
        cases.push_back({u"small.txt", spec, Pattern(300, 4)});
        auto empty = NonResident(u"empty-stream.txt", {{2, 100}}, 5000);
        empty.extraAttributes = {Named(ResidentAttribute(0x80, {}), u"empty")};
        cases.push_back({u"empty-stream.txt", empty, {big.begin(), big.begin() + 5000}});
    }
    // Transactional NTFS leaves $TXF_DATA on files it touched: not encrypted.
    {
        auto spec = Resident(u"touched.txt", Pattern(200, 5));
        spec.extraAttributes = {Named(ResidentAttribute(0x100, Pattern(56, 6)), u"$TXF_DATA")};
        cases.push_back({u"touched.txt", spec, Pattern(200, 5)});
    }
    // Sparse with a compression unit but without the compressed flag, as
    // ntfs-3g writes it: stored clusters are plain data, the rest zeros.
    {
        auto spec = NonResident(u"sparse.bin", {{1, 100}, {14, -1}, {1, 150}}, 16 * kCluster);
        spec.compressionUnit = 4;
        spec.dataFlags = 0x8000;
        spec.attributes = 0x20 | 0x200;
        std::vector<std::uint8_t> expected(big.begin(), big.begin() + kCluster);
        expected.resize(15 * kCluster, 0);
        expected.insert(expected.end(), stream.begin(), stream.begin() + kCluster);
        cases.push_back({u"sparse.bin", spec, expected});
    }
    std::uint32_t record = 16;
    for (const auto& c : cases) v.SetRecord(record++, c.spec);
    const char d = Mount(v.Build());
    Scan(d);
    for (const auto& c : cases) {
        const std::string name(c.name.begin(), c.name.end());
        SCOPED_TRACE(name);
        ASSERT_NE(Row(name), -1);
        EXPECT_EQ(std::stoull(Cell(name, 3)), c.expected.size());
        EXPECT_EQ(Recovered(name), c.expected);
        EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
        view.ClearBoxes();
    }
    // The sparse file's holes cost no disk.
    Select({"sparse.bin"});
    Recover(out.path());
    struct stat st {};
    ASSERT_EQ(::stat(out.File("sparse.bin").c_str(), &st), 0);
    EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, 4u * kCluster);
}

TEST_F(NtfsCases, AFileOfFourGibibytesKeepsItsSizeInTheDeepScan) {
    NtfsVolumeBuilder v(400, 64);
    const auto head = Pattern(kCluster, 7);
    v.PutCluster(100, head);
    const std::uint64_t size = (5ull << 30) + 123;  // 5 GiB and a little
    const std::uint64_t clusters = (size + kCluster - 1) / kCluster;
    v.SetRecord(16, NonResident(u"huge.vhd", {{1, 100}, {clusters - 1, -1}}, size));
    // Its record lies outside the MFT (cluster 20 holds records 16 to 19).
    auto image = v.Build();
    MoveCluster(image, 20, 200);
    const char d = Mount(image);
    view.QueueAnswer(IDOK);
    Scan(d);
    ASSERT_NE(Row("huge.vhd"), -1);
    EXPECT_EQ(std::stoull(Cell("huge.vhd", 3)), size);
    EXPECT_NE(Cell("huge.vhd", 7), "-1");  // a deep-scan row
    Select({"huge.vhd"});
    Recover(out.path());
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
    struct stat st {};
    ASSERT_EQ(::stat(out.File("huge.vhd").c_str(), &st), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), size);
    EXPECT_LE(static_cast<std::uint64_t>(st.st_blocks) * 512, 1u << 20);  // the holes stay holes
    std::vector<std::uint8_t> first(kCluster);
    FILE* f = std::fopen(out.File("huge.vhd").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fread(first.data(), 1, first.size(), f), first.size());
    std::fclose(f);
    EXPECT_EQ(first, head);
}

// A volume of more than 2^32 clusters, held sparsely: the bytes a test puts
// at chosen places, zeros elsewhere.
class SparseVolume final : public platform::Device {
public:
    SparseVolume(std::vector<std::uint8_t> start, std::uint64_t length) : m_length(length) {
        m_pieces[0] = std::move(start);
    }
    void Put(std::uint64_t offset, std::vector<std::uint8_t> bytes) { m_pieces[offset] = std::move(bytes); }
    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override {
        done = offset >= m_length ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(size, m_length - offset));
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::fill(out, out + done, 0);
        for (const auto& [at, bytes] : m_pieces) {
            const std::uint64_t from = std::max(at, offset), to = std::min(at + bytes.size(), offset + done);
            if (from < to) std::copy(bytes.begin() + (from - at), bytes.begin() + (to - at), out + (from - offset));
        }
        return ERROR_SUCCESS;
    }
    DWORD WriteAt(std::uint64_t, const void*, std::size_t, std::size_t& done) override {
        done = 0;
        return ERROR_WRITE_PROTECT;
    }
    std::uint64_t Length() const override { return m_length; }
    bool Writable() const override { return false; }

private:
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_pieces;
    std::uint64_t m_length;
};

TEST_F(NtfsCases, ClustersPastTheFirstFourBillionAreReadWhereTheyLie) {
    // 2^33 clusters of 4 KiB (32 TiB); a file's data lies past cluster 2^32,
    // and what lies where a 32-bit cut of its position would point is other.
    constexpr std::uint64_t kClusters = 1ull << 33, kHigh = (1ull << 32) + 1000;
    NtfsVolumeBuilder v(400, 64);
    v.SetRecord(16, NonResident(u"far.bin", {{2, static_cast<std::int64_t>(kHigh)}, {1, 100}}, 2 * kCluster + 300));
    auto start = v.Build();
    PutBytes(start, 0x28, kClusters * 8 - 1, 8);  // the boot sector's sector count
    const auto far = Pattern(2 * kCluster, 21), near = Pattern(kCluster, 22);
    auto device = std::make_shared<SparseVolume>(std::move(start), kClusters * kCluster);
    device->Put(kHigh * kCluster, far);
    device->Put(1000ull * kCluster, Pattern(2 * kCluster, 23));  // the cut position
    device->Put(100ull * kCluster, near);
    const char d = platform::DriveMap::Instance().AddMemoryVolume("ntfs", device);
    Scan(d);
    ASSERT_NE(Row("far.bin"), -1);
    EXPECT_EQ(std::stoull(Cell("far.bin", 3)), 2 * kCluster + 300);
    auto expected = far;
    expected.insert(expected.end(), near.begin(), near.begin() + 300);
    EXPECT_EQ(Recovered("far.bin"), expected);
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
}

TEST_F(NtfsCases, TheTimeShownAndRestoredIsTheDataModification) {
    NtfsVolumeBuilder v(256, 64);
    auto spec = Resident(u"old.txt", {'o', 'l', 'd'});
    spec.modificationTime = kYear2001;  // copied to the volume in 2026, last changed in 2001
    spec.changeTime = kYear2026;
    v.SetRecord(16, spec);
    const char d = Mount(v.Build());
    Scan(d);
    EXPECT_EQ(Cell("old.txt", 4).substr(0, 7), "2001/09");
    Select({"old.txt"});
    Recover(out.path());
    struct stat st {};
    ASSERT_EQ(::stat(out.File("old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1000000000);
}

// Records 20 and up: a deleted file whose name and second data piece lie in
// extension records (both freed with it, so each sequence number moved on
// by one); a deleted file whose data extension now belongs to another file;
// a live folder whose name lies in an extension record, with a deleted child.
NtfsVolumeBuilder ExtensionVolume(std::vector<std::uint8_t>& expected) {
    NtfsVolumeBuilder v(400, 64);
    const auto data = Pattern(4 * kCluster, 9);
    v.PutCluster(100, {data.begin(), data.begin() + kCluster});
    v.PutCluster(101, {data.begin() + kCluster, data.begin() + 2 * kCluster});
    v.PutCluster(150, {data.begin() + 2 * kCluster, data.begin() + 3 * kCluster});
    v.PutCluster(151, {data.begin() + 3 * kCluster, data.end()});
    const std::uint64_t size = 4 * kCluster - 10;
    expected.assign(data.begin(), data.begin() + size);
    auto list = [](std::uint32_t base, std::uint32_t name, std::uint32_t piece) {
        std::vector<std::uint8_t> bytes;
        const std::uint64_t seq = 1ull << 48;
        for (const auto& e : {AttributeListEntry(0x10, 0, seq | base), AttributeListEntry(0x30, 0, seq | name),
                              AttributeListEntry(0x80, 0, seq | base), AttributeListEntry(0x80, 2, seq | piece)})
            bytes.insert(bytes.end(), e.begin(), e.end());
        return ResidentAttribute(0x20, bytes);
    };
    auto base = [&](std::uint32_t number, std::uint32_t name, std::uint32_t piece) {
        NtfsRecordSpec spec;
        spec.sequence = 2;
        spec.runs = {{2, 100}};
        spec.dataSize = size;
        spec.allocatedSize = 4 * kCluster;
        spec.extraAttributes = {list(number, name, piece)};
        v.SetRecord(number, spec);
    };
    auto nameRecord = [&](std::uint32_t number, std::uint64_t baseReference, const std::u16string& name, bool inUse,
                          std::uint32_t flags = 0) {
        v.SetRawRecord(number, Numbered(ExtensionRecord(baseReference, inUse,
                                                        {ResidentAttribute(0x30, FileNameValue({5, name, 1, flags}))},
                                                        inUse ? 1 : 2),
                                        number));
    };
    auto pieceRecord = [&](std::uint32_t number, std::uint64_t baseReference, std::uint16_t sequence) {
        v.SetRawRecord(number, Numbered(ExtensionRecord(baseReference, false,
                                                        {NonResidentAttribute(0x80, {{2, 150}}, 0, 0, kCluster, 2)},
                                                        sequence),
                                        number));
    };
    base(20, 40, 41);
    nameRecord(40, (1ull << 48) | 20, u"split.bin", false);
    pieceRecord(41, (1ull << 48) | 20, 2);
    base(22, 42, 43);
    nameRecord(42, (1ull << 48) | 22, u"stale.bin", false);
    pieceRecord(43, (1ull << 48) | 30, 2);  // now an extension of record 30
    // The live folder: its record holds no name of its own.
    NtfsRecordSpec folder;
    folder.inUse = true;
    folder.directory = true;
    folder.attributes = 0x10;
    folder.extraAttributes = {ResidentAttribute(
        0x20, [] {
            auto e = AttributeListEntry(0x30, 0, (1ull << 48) | 44);
            auto s = AttributeListEntry(0x10, 0, (1ull << 48) | 24);
            s.insert(s.end(), e.begin(), e.end());
            return s;
        }())};
    v.SetRecord(24, folder);
    nameRecord(44, (1ull << 48) | 24, u"Big Folder", true, 0x10000000);
    NtfsRecordSpec child;
    child.names = {{24, u"child.txt", 1}};
    child.residentData = {'c'};
    v.SetRecord(25, child);
    return v;
}

TEST_F(NtfsCases, NamesAndDataPiecesInExtensionRecordsAreFollowed) {
    std::vector<std::uint8_t> expected;
    const auto builder = ExtensionVolume(expected);
    const char d = Mount(builder.Build());
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        view.QueueAnswer(deep ? IDOK : IDCANCEL);
        Scan(d);
        ASSERT_NE(Row("split.bin"), -1);
        EXPECT_EQ(std::stoull(Cell("split.bin", 3)), expected.size());
        if (!deep) {
            EXPECT_EQ(Cell("child.txt", 1), std::string(1, d) + ":\\Big Folder");
        }
        // Extension records are never items of their own.
        int named = 0;
        for (int r = 0; r < dialog.List().GetItemCount(); ++r) named += dialog.List().GetItemText(r, 0) == "split.bin";
        EXPECT_EQ(named, 1);
        view.ClearBoxes();
        EXPECT_EQ(Recovered("split.bin"), expected);
        EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);

        // A piece in a record that now belongs to another file ends the data:
        // the file is reported as failed, and what was found is kept aside.
        ASSERT_NE(Row("stale.bin"), -1);
        view.ClearBoxes();
        TempDir staleOut;
        Select({"stale.bin"});
        Recover(staleOut.path());
        EXPECT_EQ(ReadFileBytes(staleOut.File("stale.bin.partial")),
                  std::vector<std::uint8_t>(expected.begin(), expected.begin() + 2 * kCluster));
        EXPECT_EQ(::access(staleOut.File("stale.bin").c_str(), F_OK), -1);
        EXPECT_EQ(CountBoxes("Reached the end of the file.\r\n"), 1);
        EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 0);
    }
}

TEST_F(NtfsCases, AnUnreadableMftClusterLosesOnlyItsOwnRecords) {
    // The MFT in three runs of 16 records each.
    NtfsVolumeBuilder v(400, 48, 16);
    v.SetMftRuns({{4, 16}, {4, 60}, {4, 80}});
    v.SetRecord(17, Resident(u"in-the-bad-cluster.txt", {'b'}));
    v.SetRecord(20, Resident(u"beside-it.txt", {'s'}));  // same run, the next cluster
    v.SetRecord(40, Resident(u"after-it.txt", {'a'}));
    const char d = Mount(v.Build());
    platform::faults::FailAt("ntfs", platform::IoKind::Read, 60 * kCluster + 100, ERROR_CRC);
    Scan(d);
    EXPECT_EQ(Row("in-the-bad-cluster.txt"), -1);
    EXPECT_NE(Row("beside-it.txt"), -1);
    EXPECT_NE(Row("after-it.txt"), -1);
    EXPECT_EQ(CountBoxes("The MFT could not be read at cluster 60: Data error (cyclic redundancy check)."), 1);
}

TEST_F(NtfsCases, AnMftSizeBeyondItsRunsAndTheMediumIsNotAllocated) {
    // Record 0 claims a 1 TiB MFT; its one run holds the volume's 64 records.
    NtfsVolumeBuilder v(400, 64);
    NtfsRecordSpec mft;
    mft.inUse = true;
    mft.attributes = 0x06;
    mft.names = {{5, u"$MFT", 3, 0, 1ull << 40}};
    mft.runs = {{16, 16}};
    mft.dataSize = mft.allocatedSize = 1ull << 40;
    auto record = MakeRecord(mft);
    PutBytes(record, 0x2C, 0, 4);
    v.SetRawRecord(0, record);
    v.SetRecord(40, Resident(u"found.txt", {'f'}));
    const char d = Mount(v.Build());
    Scan(d);
    EXPECT_NE(Row("found.txt"), -1);
    EXPECT_EQ(CountBoxes("The MFT reaches past the end of the medium: its records from 64 on cannot be read."), 1);
}

TEST_F(NtfsCases, FoldersWith255CharacterNamesAreListedWholeAndBringBackTheirOwnItems) {
    // Two deleted folders with 255-character names that differ only in their
    // last character: each is listed with its whole name (a list that cut
    // names to 254 characters showed both alike), each folder brings back
    // its own item, and every name whole.
    const std::u16string stem(254, u'd');
    NtfsVolumeBuilder v(256, 64);
    for (std::uint32_t k = 0; k < 2; ++k) {
        NtfsRecordSpec folder;
        folder.directory = true;
        folder.attributes = 0x10;
        folder.names = {{5, stem + static_cast<char16_t>(u'1' + k), 1, 0x10000000}};
        v.SetRecord(20 + k, folder);
        NtfsRecordSpec item;
        item.names = {{20 + k, std::u16string(255, static_cast<char16_t>(u'x' + k)), 1, 0, 1}};
        item.residentData = {static_cast<std::uint8_t>('a' + k)};
        v.SetRecord(30 + k, item);
    }
    const char d = Mount(v.Build());
    Scan(d);
    const std::string first(stem.begin(), stem.end());
    ASSERT_EQ(dialog.List().GetItemCount(), 4);
    int row = -1;
    for (int r = 0; r < 4; ++r)
        if (row == -1 && dialog.List().GetItemText(r, 0) == first + "1") row = r;
    ASSERT_NE(row, -1);  // the first folder's whole name
    for (int r = 0; r < 4; ++r) EXPECT_EQ(core::Utf16Length(dialog.List().GetItemText(r, 0)), 255u) << r;
    dialog.List().SelectOnly({row});
    Recover(out.path());
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
    const std::string folder = out.File(first + "1");
    EXPECT_EQ(ReadFileBytes(folder + "/" + std::string(255, 'x')), std::vector<std::uint8_t>{'a'});
    std::size_t items = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) items += !entry.path().empty();
    EXPECT_EQ(items, 1u);
}

TEST_F(NtfsCases, TheDeepScanListsNoRecordOfTheMftMirrorAgain) {
    // Where clusters are large, the mirror holds the whole first cluster of
    // the MFT, deleted records included: they are copies, not more items.
    NtfsVolumeBuilder v(400, 64);
    // Record 3 is the MFT's (the walk starts at 16): its copy in the mirror
    // is not listed either, though no $Bitmap tells the mirror's clusters in use.
    v.SetRecord(3, Resident(u"mirrored.txt", {'m'}));
    const auto first = v.Build();
    v.PutCluster(200, {first.begin() + 16 * kCluster, first.begin() + 17 * kCluster});
    v.SetMirrorCluster(200);
    const char d = Mount(v.Build());
    view.QueueAnswer(IDOK);
    Scan(d);
    int rows = 0;
    for (int r = 0; r < dialog.List().GetItemCount(); ++r) rows += dialog.List().GetItemText(r, 0) == "mirrored.txt";
    EXPECT_EQ(rows, 0);
}

TEST_F(NtfsCases, TheFilterFoldsCaseOverAllOfUnicode) {
    NtfsVolumeBuilder v(256, 64);
    v.SetRecord(16, Resident(u"\u0436\u0443\u0440\u043d\u0430\u043b.txt", {'j'}));  // журнал.txt
    v.SetRecord(17, Resident(u"STRASSE.txt", {'s'}));
    v.SetRecord(18, Resident(u"\u00c9T\u00c9.doc", {'e'}));  // ÉTÉ.doc
    const char d = Mount(v.Build());
    const std::pair<const char*, const char*> cases[] = {
        {"\xD0\x96", "\xD0\xB6\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB.txt"},  // Ж finds журнал
        {"stra\xC3\x9F" "e", "STRASSE.txt"},                                 // ß folds to ss
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89.doc"},                      // été finds ÉTÉ
    };
    for (const auto& [filter, name] : cases) {
        SCOPED_TRACE(filter);
        Scan(d, filter);
        ASSERT_EQ(dialog.List().GetItemCount(), 1);
        EXPECT_EQ(dialog.List().GetItemText(0, 0), name);
    }
}

TEST_F(NtfsCases, AWipeZerosTheFreeDataClustersFirstAndTheRecordLast) {
    NtfsVolumeBuilder v(400, 64);
    const auto data = Pattern(3 * kCluster, 11);
    for (int i = 0; i < 3; ++i) v.PutCluster(100 + i, {data.begin() + i * kCluster, data.begin() + (i + 1) * kCluster});
    v.SetRecord(16, NonResident(u"gone.bin", {{3, 100}}, 3 * kCluster));
    // Cluster 101 went to a live file since: it is not the deleted file's.
    v.SetBitmap(300, {100, 102});
    const auto bytes = v.Build();
    const char d = Mount(bytes);
    Scan(d);
    ASSERT_NE(Row("gone.bin"), -1);
    auto zero = [](const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
        return std::all_of(b.begin() + at, b.begin() + at + n, [](auto x) { return x == 0; });
    };
    // The record's write fails: the data is gone already, the record stays,
    // and the wipe can be run again.
    platform::faults::FailAt("ntfs", platform::IoKind::Write, v.RecordOffset(16) + 10, ERROR_WRITE_FAULT);
    Select({"gone.bin"});
    view.QueueAnswer(IDOK);
    dialog.OnWipe();
    dialog.WaitForWorker();
    auto after = volume->Bytes();
    EXPECT_TRUE(zero(after, 100 * kCluster, kCluster));
    EXPECT_TRUE(zero(after, 102 * kCluster, kCluster));
    EXPECT_TRUE(std::equal(after.begin() + 101 * kCluster, after.begin() + 102 * kCluster,
                           bytes.begin() + 101 * kCluster));
    EXPECT_FALSE(zero(after, v.RecordOffset(16), 1024));
    EXPECT_NE(Row("gone.bin"), -1);
    platform::faults::Clear();
    view.QueueAnswer(IDOK);
    dialog.OnWipe();
    dialog.WaitForWorker();
    after = volume->Bytes();
    EXPECT_TRUE(zero(after, v.RecordOffset(16), 1024));
    EXPECT_TRUE(std::equal(after.begin() + 101 * kCluster, after.begin() + 102 * kCluster,
                           bytes.begin() + 101 * kCluster));
    EXPECT_EQ(Row("gone.bin"), -1);
}

TEST_F(NtfsCases, ADeepScanRowIsWipedWithItsExtensionRecordsAndTheClustersItAloneClaims) {
    std::vector<std::uint8_t> expected;
    auto builder = ExtensionVolume(expected);
    // Its records lie outside the MFT, in free clusters 210 (records 20 to
    // 23) and 211 (40 to 43).
    builder.SetBitmap(300, {100, 101, 150, 151, 210, 211});
    auto bytes = builder.Build();
    MoveCluster(bytes, 16 + 20 / 4, 210);
    MoveCluster(bytes, 16 + 40 / 4, 211);
    auto offset = [](std::uint32_t record) { return (record < 40 ? 210 : 211) * kCluster + (record % 4) * 1024; };
    const char d = Mount(bytes);
    view.QueueAnswer(IDOK);
    Scan(d);
    ASSERT_NE(Row("split.bin"), -1);
    ASSERT_NE(Cell("split.bin", 7), "-1");
    Select({"split.bin"});
    view.QueueAnswer(IDOK);
    dialog.OnWipe();
    dialog.WaitForWorker();
    EXPECT_EQ(Row("split.bin"), -1);
    const auto after = volume->Bytes();
    auto zero = [&](std::size_t at, std::size_t n) {
        return std::all_of(after.begin() + at, after.begin() + at + n, [](auto x) { return x == 0; });
    };
    // Clusters 100 and 101 are claimed by stale.bin too, a found item that
    // was not selected: they stay, and the wipe says so. 150 and 151 are
    // split.bin's alone.
    for (std::size_t cluster : {150, 151}) EXPECT_TRUE(zero(cluster * kCluster, kCluster)) << cluster;
    for (std::size_t cluster : {100, 101})
        EXPECT_TRUE(std::equal(after.begin() + cluster * kCluster, after.begin() + (cluster + 1) * kCluster,
                               bytes.begin() + cluster * kCluster))
            << cluster;
    EXPECT_EQ(CountBoxes("Not wiped whole, because other found items that were not selected claim some of their "
                         "clusters (those were left as they are): " +
                         std::string(1, d) + ":\\split.bin."),
              1);
    for (std::uint32_t record : {20u, 40u, 41u}) EXPECT_TRUE(zero(offset(record), 1024)) << record;
    // The other file's records stay.
    EXPECT_FALSE(zero(offset(22), 1024));
    EXPECT_FALSE(zero(offset(42), 1024));
}

TEST_F(NtfsCases, WithoutABitmapNoDataClusterIsWiped) {
    NtfsVolumeBuilder v(400, 64);
    v.PutCluster(100, Pattern(kCluster, 12));
    v.SetRecord(16, NonResident(u"kept.bin", {{1, 100}}, kCluster));
    const auto bytes = v.Build();
    const char d = Mount(bytes);
    Scan(d);
    Select({"kept.bin"});
    view.ClearBoxes();
    view.QueueAnswer(IDOK);
    dialog.OnWipe();
    dialog.WaitForWorker();
    EXPECT_TRUE(volume->Bytes() == bytes);
    // The generic wipe names the item with its drive and folder.
    EXPECT_EQ(CountBoxes(std::string(1, d) + ":\\kept.bin: not wiped: the volume's $Bitmap is missing or damaged, so no cluster of it can "
                         "be told free. Nothing on the volume was changed for it."),
              1);
    EXPECT_EQ(view.Boxes().size(), 2u);  // the question, and this
    EXPECT_NE(Row("kept.bin"), -1);
}

TEST_F(NtfsCases, TheDeepScanAsksEachTimeItsStoreCannotGrow) {
    NtfsVolumeBuilder v(256, 64);
    v.SetRecord(16, Resident(u"found.txt", {'f'}));
    auto image = v.Build();
    MoveCluster(image, 20, 200);  // a record outside the MFT: a unit to keep
    const char d = Mount(image);
    // The store's first allocation fails, and so does the one after the
    // first OK: the question comes twice.
    std::atomic<int> asked{0};
    view.onBox = [&](const RecordedBox& box) {
        if (box.text == core::LoadString(core::IDS_NTFS_DEEP_SCAN)) platform::faults::FailAllocation(2);
        if (box.text == core::LoadString(core::IDS_DEEP_SCAN_MEMORY) && ++asked == 1)
            platform::faults::FailAllocation(1);
    };
    view.QueueAnswer(IDOK);
    view.QueueAnswer(IDOK);
    view.QueueAnswer(IDOK);
    Scan(d);
    view.onBox = nullptr;
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_DEEP_SCAN_MEMORY)), 2);
    EXPECT_NE(Row("found.txt"), -1);
}

}  // namespace

// --- the state of each row ---------------------------------------------------

// Each row's state comes from $Bitmap: free data clusters give Intact (and
// the file comes back as written), some in use give the share, the first or
// all in use give Overwritten; a resident file is in its record.
TEST_F(NtfsCases, EachRowsStateSaysHowMuchOfItsDataIsStillFree) {
    NtfsVolumeBuilder v(400, 64);
    const auto data = Pattern(4 * kCluster, 21);
    for (int i = 0; i < 4; ++i) v.PutCluster(100 + i, {data.begin() + i * kCluster, data.begin() + (i + 1) * kCluster});
    v.SetRecord(16, NonResident(u"intact.bin", {{4, 100}}, 4 * kCluster - 100));
    v.SetRecord(17, NonResident(u"half.bin", {{2, 110}, {2, 120}}, 4 * kCluster));        // 120, 121 in use
    v.SetRecord(18, NonResident(u"quarter.bin", {{3, 130}, {1, 140}}, 4 * kCluster));      // 140 in use
    v.SetRecord(19, NonResident(u"first-taken.bin", {{1, 150}, {3, 151}}, 4 * kCluster));  // 150 in use
    v.SetRecord(20, NonResident(u"all-taken.bin", {{2, 160}}, 2 * kCluster));              // both in use
    v.SetRecord(21, Resident(u"small.txt", Pattern(300, 22)));
    // Clusters past the data size are not the file's: only 170 counts here.
    v.SetRecord(22, NonResident(u"tail.bin", {{2, 170}}, 100));
    v.SetBitmap(300, {100, 101, 102, 103, 110, 111, 130, 131, 132, 151, 152, 153, 170});
    Scan(Mount(v.Build()));
    using S = core::ItemState;
    const std::vector<std::pair<std::string, S>> expected = {
        {"intact.bin", {S::Intact, 0}},       {"half.bin", {S::Partly, 50}},     {"quarter.bin", {S::Partly, 25}},
        {"first-taken.bin", {S::Overwritten, 0}}, {"all-taken.bin", {S::Overwritten, 0}},
        {"small.txt", {S::Intact, 0}},        {"tail.bin", {S::Intact, 0}}};
    for (const auto& [name, state] : expected) {
        SCOPED_TRACE(name);
        ASSERT_NE(Row(name), -1);
        EXPECT_EQ(core::StateText(dialog.List().GetItemState(Row(name))), core::StateText(state));
    }
    EXPECT_EQ(core::StateText(dialog.List().GetItemState(Row("half.bin"))), "Partly overwritten (50 %)");
    EXPECT_EQ(Recovered("intact.bin"), std::vector<std::uint8_t>(data.begin(), data.end() - 100));
    EXPECT_EQ(Recovered("small.txt"), Pattern(300, 22));
}

// Without $Bitmap nothing can be told: the state stays empty, never Intact.
TEST_F(NtfsCases, WithoutABitmapTheStateIsUnknown) {
    NtfsVolumeBuilder v(400, 64);
    v.SetRecord(16, NonResident(u"kept.bin", {{1, 100}}, kCluster));
    Scan(Mount(v.Build()));
    ASSERT_NE(Row("kept.bin"), -1);
    EXPECT_EQ(dialog.List().GetItemState(Row("kept.bin")).kind, core::ItemState::Unknown);
}

// A boot sector claiming 2^38 clusters and a $Bitmap record claiming bits for
// all of them (32 GiB) on a small medium: nothing the size of the claim is
// allocated, and the state stays unknown.
TEST_F(NtfsCases, ABitmapLargerThanTheMediumIsNotRead) {
    NtfsVolumeBuilder v(400, 64);
    v.SetRecord(16, NonResident(u"kept.bin", {{1, 100}}, kCluster));
    NtfsRecordSpec bitmap;
    bitmap.inUse = true;
    bitmap.attributes = 0x06;
    bitmap.names = {{5, u"$Bitmap", 3}};
    bitmap.runs = {{1ull << 26, 300}};
    bitmap.dataSize = 1ull << 35;
    auto record = MakeRecord(bitmap);
    record[0x2C] = 6;
    v.SetRawRecord(6, record);
    auto bytes = v.Build();
    for (int i = 0; i < 8; ++i) bytes[0x28 + i] = static_cast<std::uint8_t>((1ull << 41) >> (8 * i));
    Scan(Mount(bytes));
    ASSERT_NE(Row("kept.bin"), -1);
    EXPECT_EQ(dialog.List().GetItemState(Row("kept.bin")).kind, core::ItemState::Unknown);
}

// A record the deep scan finds away from the MFT, whose number the MFT gives
// to a file in use now, was reused: Overwritten, though its data clusters are
// free. One whose number is free in the MFT is told by its clusters.
TEST_F(NtfsCases, ADeepScanRecordWhoseNumberWasReusedIsOverwritten) {
    NtfsVolumeBuilder v(400, 64);
    v.PutCluster(100, Pattern(kCluster, 23));
    v.PutCluster(101, Pattern(kCluster, 24));
    NtfsRecordSpec live = Resident(u"new-owner.txt", Pattern(10, 25));
    live.inUse = true;
    v.SetRecord(30, live);
    v.PutCluster(200, Numbered(MakeRecord(NonResident(u"reused.bin", {{1, 100}}, kCluster)), 30));
    v.PutCluster(201, Numbered(MakeRecord(NonResident(u"stray.bin", {{1, 101}}, kCluster)), 40));
    v.SetBitmap(300, {100, 101, 200, 201});
    const char d = Mount(v.Build());
    view.QueueAnswer(IDOK);
    Scan(d);
    ASSERT_NE(Row("reused.bin"), -1);
    ASSERT_NE(Row("stray.bin"), -1);
    EXPECT_EQ(core::StateText(dialog.List().GetItemState(Row("reused.bin"))), "Overwritten");
    EXPECT_EQ(core::StateText(dialog.List().GetItemState(Row("stray.bin"))), "Intact");
    EXPECT_EQ(Recovered("stray.bin"), Pattern(kCluster, 24));
}
