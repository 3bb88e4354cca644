// The FAT engine on synthetic volumes: initialisation and its refusals, the
// walk's rules, the deep scan's tests, file reading, wiping, and damaged
// volumes that must end.
#include <gtest/gtest.h>

#include <chrono>

#include "app/view.h"
#include "core/strings.h"
#include "fat_support.h"
#include "support/fixtures.h"

using fat_testing::EngineHarness;
using fat_testing::FatImage;
using fat_testing::LongEntries;
using fat_testing::ShortEntry;

namespace {

std::vector<std::string> BoxTexts(testing_support::TestView& view) {
    std::vector<std::string> texts;
    for (const auto& b : view.Boxes()) texts.push_back(b.text);
    return texts;
}

// ---------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------

TEST(FatInitialize, TheTypeComesFromTheClusterCountAndTheLabelOnlyHints) {
    struct Case {
        const char* label;
        FatImage::Kind kind;
        std::function<void(testing_support::ImageBuilder&)> change;
        bool fat12, fat16;
    };
    const Case cases[] = {
        {"FAT16 labelled with the generic FAT", FatImage::Fat16, [](auto& b) { b.Ascii(0x36, "FAT     "); }, false, true},
        {"FAT16 label in small letters", FatImage::Fat16, [](auto& b) { b.Ascii(0x36, "fat16   "); }, false, true},
        // A floppy of FAT12 size whose label says FAT16.
        {"FAT12 labelled FAT16", FatImage::Fat12, [](auto& b) { b.Ascii(0x36, "FAT16   "); }, true, false},
        // No total sector count: the label decides.
        {"no count, FAT16 label", FatImage::Fat16, [](auto& b) { b.U32(0x20, 0); }, false, true},
    };
    for (const auto& c : cases) {
        FatImage image(c.kind, 512, 1, 100);
        c.change(image.builder());
        EngineHarness h;
        EXPECT_EQ(h.MountBytes(image.bytes()), 0u) << c.label;
        EXPECT_EQ(h.drive.IsFAT12(), c.fat12) << c.label;
        EXPECT_EQ(h.drive.IsFAT16(), c.fat16) << c.label;
    }
}

TEST(FatInitialize, AFat32BootSectorThatFailsItsChecksIsReplacedByItsBackup) {
    FatImage image(FatImage::Fat32, 512, 1, 100);
    std::vector<std::uint8_t> bytes = image.bytes();
    std::copy(bytes.begin(), bytes.begin() + 512, bytes.begin() + 6 * 512);
    std::fill(bytes.begin() + 11, bytes.begin() + 0x5A, 0);  // the BPB of sector 0 wiped
    EngineHarness h;
    EXPECT_EQ(h.MountBytes(bytes), 0u);
    EXPECT_FALSE(h.drive.IsFAT12() || h.drive.IsFAT16());
    EXPECT_EQ(h.drive.RootCluster(), 2u);
}

TEST(FatInitialize, AVolumeThatIsNotFatSaysWhatItHolds) {
    struct Case {
        const char* label;
        std::function<void(std::vector<std::uint8_t>&)> make;
        const char* said;
    };
    auto ascii = [](std::vector<std::uint8_t>& b, std::size_t at, const char* text) {
        std::memcpy(b.data() + at, text, std::strlen(text));
    };
    const Case cases[] = {
        {"zeros", [](auto&) {}, "only zeros"},
        {"exFAT", [&](auto& b) { ascii(b, 3, "EXFAT   "); b[510] = 0x55; b[511] = 0xAA; }, "an exFAT file system"},
        {"ext4", [](auto& b) { b[1024 + 0x38] = 0x53; b[1024 + 0x39] = 0xEF; b[1024 + 0x60] = 0x40; }, "an ext4 file system"},
        {"ext3", [](auto& b) { b[1024 + 0x38] = 0x53; b[1024 + 0x39] = 0xEF; b[1024 + 0x5C] = 0x04; }, "an ext3 file system"},
        {"ext2", [](auto& b) { b[1024 + 0x38] = 0x53; b[1024 + 0x39] = 0xEF; }, "an ext2 file system"},
        {"MBR", [](auto& b) { b[446 + 4] = 0x0C; b[446 + 8] = 0x00; b[446 + 9] = 0x08; b[510] = 0x55; b[511] = 0xAA; },
         "a partition table of a whole disk"},
        {"GPT", [&](auto& b) { b[446 + 4] = 0xEE; b[510] = 0x55; b[511] = 0xAA; ascii(b, 512, "EFI PART"); },
         "a partition table of a whole disk"},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes(64 * 1024, 0);
        c.make(bytes);
        EngineHarness h;
        EXPECT_EQ(h.MountBytes(bytes), 42u) << c.label;
        // No box of the engine's own: the dialog says what Open gives.
        EXPECT_TRUE(BoxTexts(h.view).empty()) << c.label;
        const core::EngineResult opened = h.drive.Open();
        EXPECT_EQ(opened.kind, core::EngineResult::NotThisVolume) << c.label;
        const std::vector<std::string> texts{opened.detail};
        EXPECT_NE(texts[0].find(c.said), std::string::npos) << c.label << ": " << texts[0];
        EXPECT_EQ(texts[0].find("MFT"), std::string::npos) << c.label;
    }
}

TEST(FatInitialize, UnreadableBootSectorGives15AfterThe32Sizes) {
    EngineHarness h;
    h.memory = std::make_shared<platform::MemoryDevice>(std::vector<std::uint8_t>(512 * 64));
    const char letter = platform::DriveMap::Instance().AddMemoryVolume("bad", h.memory);
    platform::faults::FailAt("bad", platform::IoKind::Read, 0, ERROR_CRC);
    h.letter = letter;
    EXPECT_EQ(h.Open(), 15u);
    EXPECT_TRUE(BoxTexts(h.view).empty());
    const core::EngineResult opened = h.drive.Open();
    EXPECT_EQ(opened.kind, core::EngineResult::BootUnreadable);
    EXPECT_EQ(opened.detail, "Could not read BPB!");
}

// A volume of 4096-byte sectors: any transfer that is not whole sectors fails,
// as a raw device refuses it.
class SectorDevice final : public platform::Device {
public:
    SectorDevice(std::vector<std::uint8_t> bytes, std::size_t sector) : m_inner(std::move(bytes)), m_sector(sector) {}
    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override {
        ++reads;
        done = 0;
        if (offset % m_sector || size % m_sector) return ERROR_INVALID_PARAMETER;
        return m_inner.ReadAt(offset, buffer, size, done);
    }
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) override {
        done = 0;
        if (offset % m_sector || size % m_sector) return ERROR_INVALID_PARAMETER;
        return m_inner.WriteAt(offset, buffer, size, done);
    }
    std::uint64_t Length() const override { return m_inner.Length(); }
    bool Writable() const override { return true; }
    int reads = 0;

private:
    platform::MemoryDevice m_inner;
    std::size_t m_sector;
};

TEST(FatInitialize, FourKSectorsAreFoundOnTheEighthProbe) {
    FatImage image(FatImage::Fat16, 4096, 1, 64);
    image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5" "ILE    TXT", 0x20, 5, 100)});
    EngineHarness h;
    ASSERT_EQ(h.Mount(std::make_shared<SectorDevice>(image.bytes(), 4096)), 0u);
    EXPECT_TRUE(h.view.Boxes().empty());
    EXPECT_EQ(h.drive.BytesPerSector(), 4096);
    EXPECT_TRUE(h.drive.IsFAT16());
    h.Scan();
    EXPECT_GE(h.Find("$ILE.TXT"), 0);
}

TEST(FatInitialize, GeometryPerType) {
    {
        FatImage image(FatImage::Fat16, 512, 4, 300);  // FAT: 2 sectors; root: 4 sectors
        EngineHarness h;
        ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
        EXPECT_EQ(h.drive.SectorsPerFAT(), 2u);
        EXPECT_EQ(h.drive.FirstDataSector(), 1u + 2 * 2 + 4);  // after the fixed root
        EXPECT_EQ(h.drive.BytesPerCluster(), 2048u);
    }
    {
        FatImage image(FatImage::Fat32, 512, 1, 300);  // FAT: 3 sectors
        EngineHarness h;
        ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
        EXPECT_FALSE(h.drive.IsFAT16());
        EXPECT_FALSE(h.drive.IsFAT12());
        EXPECT_EQ(h.drive.FirstDataSector(), 8u + 2 * 3);  // right after the FATs
        EXPECT_EQ(h.drive.RootCluster(), 2u);
    }
}

TEST(FatInitialize, AFatOfMoreThan65535SectorsIsReadWhole) {
    // FAT32 with 70000 sectors per FAT: 35 MB of table in two requests.
    FatImage image(FatImage::Fat32, 512, 1, 70000 * 128 - 2);
    image.SetFat(70000 * 128 - 3, 0x0ABCDEF0);  // in the last FAT sector
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    EXPECT_EQ(h.drive.SectorsPerFAT(), 70000u);
    EXPECT_EQ(h.drive.FatCopy().Entry(70000 * 128 - 3), 0x0ABCDEF0u);
}

// ---------------------------------------------------------------------------
// Sector reads: the boxes of the NT family
// ---------------------------------------------------------------------------

TEST(FatSectorIo, ReadFailuresOutsideAScanShowNoBoxAndPositionsPass4GiB) {
    FatImage image(FatImage::Fat16, 512, 4, 64);
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    std::vector<std::uint8_t> buffer(512);
    const DWORD beyond = static_cast<DWORD>(image.bytes().size() / 512 + 10);
    EXPECT_EQ(h.drive.ReadLogicalSectors32(beyond, 1, buffer.data()), 0);
    EXPECT_TRUE(h.view.Boxes().empty());
    // The engine shows no box of its own outside a scan: the failure is its
    // caller's to say, with the system's code.
    EXPECT_EQ(h.drive.ReadLogicalSectors16(beyond, 1, buffer.data()), 0);
    EXPECT_TRUE(h.view.Boxes().empty());
    EXPECT_EQ(h.drive.LastError(), static_cast<DWORD>(ERROR_SECTOR_NOT_FOUND));
    // Sector 0x800000 lies at 4 GiB: reached, not wrapped to sector 0.
    EXPECT_EQ(h.drive.ReadLogicalSectors32(0x800000, 1, buffer.data()), 0);
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

// A FAT16 volume: root holds a deleted file, a zero-size deleted file, a
// deleted file whose cluster is in use again, a live folder Docs with a
// deleted Report.doc (long name), and a deleted folder Old with a file.
FatImage WalkVolume() {
    FatImage image(FatImage::Fat16, 512, 1, 200);
    const std::size_t root = image.RootOffset();
    const auto report = fat_testing::NamedEntries(u"Report.doc", "REPORT  DOC", true, 0x20, 20, 700);
    image.Entries(root, 0,
                  {ShortEntry("\xE5OTES   TXT", 0x21, 10, 1000), ShortEntry("\xE5MPTY   TXT", 0x20, 11, 0),
                   ShortEntry("\xE5SED    TXT", 0x20, 12, 300), ShortEntry("LIVE    TXT", 0x20, 12, 300),
                   ShortEntry("DOCS       ", 0x10, 13, 0), ShortEntry("\xE5LD        ", 0x10, 30, 0),
                   ShortEntry("\xE5" "EYOND  TXT", 0x20, 5000, 10)});
    image.Chain({12}).Chain({13});
    image.Entries(image.ClusterOffset(13), 0,
                  {ShortEntry(".          ", 0x10, 13, 0), ShortEntry("..         ", 0x10, 0, 0)});
    image.Entries(image.ClusterOffset(13), 2, report);
    image.Entries(image.ClusterOffset(30), 0,
                  {ShortEntry(".          ", 0x10, 30, 0), ShortEntry("..         ", 0x10, 0, 0),
                   ShortEntry("\xE5NNER   BIN", 0x20, 31, 50)});
    return image;
}

TEST(FatWalk, ListsDeletedItemsWithFreeFirstClustersInTheirFolders) {
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(WalkVolume().bytes()), 0u);
    h.Scan();
    const std::string root = h.Root();
    auto rows = h.Rows();
    ASSERT_EQ(rows.size(), 5u);
    // $SED.TXT: its first cluster is LIVE.TXT's now; listed, Overwritten.
    ASSERT_EQ(h.Find("$SED.TXT"), 1);
    EXPECT_EQ(h.Item(1).state.kind, core::ItemState::Overwritten);
    EXPECT_EQ(rows[1][1], root);
    h.list.DeleteItemsIf([&](std::intptr_t data) { return h.items[static_cast<core::ItemId>(data)].name == "$SED.TXT"; });
    rows = h.Rows();
    // $OTES.TXT: read-only and archive, in the root, FAT16's column 7 "0".
    EXPECT_EQ(rows[0][0], "$OTES.TXT");
    EXPECT_EQ(rows[0][1], root);
    EXPECT_EQ(rows[0][3], "      1000");
    EXPECT_EQ(rows[0][4], "2001/09/01 13:33");
    EXPECT_EQ(rows[0][5], "R-A");
    EXPECT_EQ(rows[0][6], "10");
    EXPECT_EQ(rows[0][7], "0");
    // Column 8: the folder it was found in (0, the fixed root) and its entry number.
    EXPECT_EQ(rows[0][8], "0:0");
    EXPECT_EQ(rows[1][0], "Report.doc");
    EXPECT_EQ(rows[1][1], root + "DOCS");
    EXPECT_EQ(rows[1][8], "13:3");
    // The deleted folder: no size, "D", the folder type; then its file.
    EXPECT_EQ(rows[2][0], "$LD");
    EXPECT_EQ(rows[2][1], root);
    EXPECT_EQ(rows[2][3], "");
    EXPECT_EQ(rows[2][5], "D");
    EXPECT_EQ(rows[2][2], app::g_szFolderType);
    EXPECT_EQ(rows[3][0], "$NNER.BIN");
    EXPECT_EQ(rows[3][1], root + "$LD");
    EXPECT_EQ(rows[3][8], "30:2");
    EXPECT_EQ(h.view.GetControlText(app::IDC_FOUND_COUNT), "5");
    // The deep-scan question came, with Cancel answered.
    const auto boxes = h.view.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, core::LoadString(core::IDS_FAT_DEEP_SCAN));
    EXPECT_EQ(boxes[0].type, MB_OKCANCEL | MB_ICONINFORMATION | MB_TOPMOST);
    EXPECT_EQ(boxes[0].caption, "Salvik");
}

TEST(FatWalk, FilterMatchesWithoutCaseAndStillEntersUnmatchedDeletedFolders) {
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(WalkVolume().bytes()), 0u);
    h.Scan("DOC");
    ASSERT_EQ(h.list.GetItemCount(), 1);
    EXPECT_EQ(h.list.GetItemText(0, 0), "Report.doc");
    h.list.DeleteAllItems();
    h.Scan("NNER");  // the first letter is lost: "$NNER.BIN"
    ASSERT_EQ(h.list.GetItemCount(), 1);
    EXPECT_EQ(h.list.GetItemText(0, 1), h.Root() + "$LD");
}

TEST(FatWalk, StopLetsTheCurrentDirectoryFinishAndEntersNoOther) {
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(WalkVolume().bytes()), 0u);
    // A sink whose stop is pressed as the first item is found; the deep scan
    // is asked for and then ends at once.
    struct StopSink : core::EngineSink {
        bool stop = false;
        int asked = 0;
        void ItemsAdded(core::ItemId, core::ItemId) override { stop = true; }
        void ItemsCleared() override {}
        void StatesChanged() override {}
        void Progress(std::uint64_t, std::uint64_t, bool) override {}
        void Message(const std::string&, core::Tone) override {}
        bool Ask(core::Question, const std::string&) override { return ++asked != 0; }
        bool StopRequested() const override { return stop; }
        void Busy(bool) override {}
    } sink;
    h.drive.Scan(h.items, sink);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < h.items.Size(); ++i) names.push_back(h.items[static_cast<core::ItemId>(i)].name);
    // The root is finished ($LD is found), Docs and $LD are not entered.
    EXPECT_EQ(names, (std::vector<std::string>{"$OTES.TXT", "$SED.TXT", "$LD"}));
    EXPECT_EQ(sink.asked, 1);
}

TEST(FatWalk, DamagedVolumesEndInBoundedTime) {
    // FAT32: a deleted folder whose cluster is the root's; a live folder whose
    // chain loops; a deleted folder holding one that points back at it.
    FatImage image(FatImage::Fat32, 512, 1, 100);
    const std::size_t root = image.RootOffset();
    image.Entries(root, 0,
                  {ShortEntry("\xE5" "NCESTORDIR", 0x10, 2, 0), ShortEntry("LOOP       ", 0x10, 10, 0),
                   ShortEntry("\xE5" "ELF      ", 0x10, 20, 0)});
    image.SetFat(10, 11).SetFat(11, 10);  // 10 -> 11 -> 10 ...
    image.Entries(image.ClusterOffset(10), 0, {ShortEntry("\xE5" "ILE    TXT", 0x20, 40, 5)});
    image.Entries(image.ClusterOffset(20), 0, {ShortEntry("\xE5" "ELF      ", 0x10, 20, 0)});
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    const auto start = std::chrono::steady_clock::now();
    h.Scan();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // The looping folder's file is listed once, not once per turn of the loop.
    int files = 0;
    for (const auto& r : h.Rows()) files += r[0] == "$ILE.TXT";
    EXPECT_EQ(files, 1);
}

TEST(FatWalk, EntriesOfADeletedFolderEndAtAnAttributeOf0x40OrMore) {
    FatImage image(FatImage::Fat12, 512, 1, 100);
    image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5OLDER     ", 0x10, 10, 0)});
    image.Entries(image.ClusterOffset(10), 0,
                  {ShortEntry("\xE5" "IRST   TXT", 0x20, 20, 5), ShortEntry("GARBAGE    ", 0x60, 21, 5),
                   ShortEntry("\xE5" "FTER   TXT", 0x20, 22, 5)});
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    h.Scan();
    ASSERT_EQ(h.list.GetItemCount(), 2);
    EXPECT_EQ(h.list.GetItemText(1, 0), "$IRST.TXT");
    EXPECT_EQ(h.list.GetItemText(1, 7), "");  // FAT12 leaves column 7 empty
}

TEST(FatWalk, ADeletedFolderIsReadOverItsGuessedExtentUpToItsEndEntry) {
    // 30 deleted children in 3 clusters of 512 bytes (16 entries each); the
    // cluster after them is free and holds entries of no folder.
    for (auto kind : {FatImage::Fat12, FatImage::Fat16, FatImage::Fat32}) {
        FatImage image(kind, 512, 1, 100);
        image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5" "ARGE      ", 0x10, 10, 0)});
        std::vector<std::vector<std::uint8_t>> children = {ShortEntry(".          ", 0x10, 10, 0),
                                                           ShortEntry("..         ", 0x10, 0, 0)};
        for (int i = 0; i < 30; ++i) {
            char name[12];
            std::snprintf(name, sizeof name, "\xE5ILE%04dTXT", i);
            children.push_back(ShortEntry(name, 0x20, static_cast<std::uint32_t>(20 + i), 10));
        }
        image.Entries(image.ClusterOffset(10), 0, children);
        image.Entries(image.ClusterOffset(13), 0, {ShortEntry("\xE5" "TRAY   TXT", 0x20, 60, 10)});
        EngineHarness h;
        ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
        h.Scan();
        EXPECT_EQ(h.list.GetItemCount(), 31) << kind;
        EXPECT_GE(h.Find("$ILE0029.TXT"), 0) << kind;
        EXPECT_EQ(h.Find("$TRAY.TXT"), -1) << kind;
    }
}

TEST(FatWalk, FoldersInsideDeletedFoldersAndLiveFoldersOnFreeClustersAreWalkedAsDeleted) {
    for (auto kind : {FatImage::Fat12, FatImage::Fat16, FatImage::Fat32}) {
        FatImage image(kind, 512, 1, 100);
        // Deleted OLD (10) holds a folder still marked live, SUB (11), with
        // a file still marked live; FREE (12) is live, but its cluster is free.
        image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5LD        ", 0x10, 10, 0), ShortEntry("FREE       ", 0x10, 12, 0)});
        image.Entries(image.ClusterOffset(10), 0,
                      {ShortEntry(".          ", 0x10, 10, 0), ShortEntry("..         ", 0x10, 0, 0),
                       ShortEntry("SUB        ", 0x10, 11, 0)});
        image.Entries(image.ClusterOffset(11), 0,
                      {ShortEntry(".          ", 0x10, 11, 0), ShortEntry("..         ", 0x10, 10, 0),
                       ShortEntry("INNER   TXT", 0x20, 20, 10)});
        image.Entries(image.ClusterOffset(12), 0,
                      {ShortEntry(".          ", 0x10, 12, 0), ShortEntry("..         ", 0x10, 0, 0),
                       ShortEntry("INFREE  TXT", 0x20, 21, 10)});
        EngineHarness h;
        ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
        h.Scan();
        const std::string root = h.Root();
        EXPECT_GE(h.Find("INNER.TXT", root + "$LD\\SUB"), 0) << kind;
        EXPECT_GE(h.Find("FREE", root), 0) << kind;
        const int inFree = h.Find("INFREE.TXT", root + "FREE");
        ASSERT_GE(inFree, 0) << kind;
        std::uint32_t folder = 0, index = 0;
        ASSERT_TRUE(CFATDrive::ParseWalkLocator(h.list.GetItemText(inFree, 8), folder, index));
        EXPECT_EQ(folder, 12u);
        EXPECT_EQ(index, 2u);
    }
}

TEST(FatWalk, StaleFolderEntriesSharingAClusterAreWalkedOnce) {
    // Twenty levels, each folder holding two stale entries that both point at
    // the next level's cluster: 2^20 paths, twenty directories.
    FatImage image(FatImage::Fat16, 512, 1, 100);
    image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5" "EVEL      ", 0x10, 10, 0)});
    for (std::uint32_t level = 0; level < 20; ++level) {
        const std::uint32_t next = 11 + level;
        image.Entries(image.ClusterOffset(10 + level), 0,
                      {ShortEntry("\xE5" "A         ", 0x10, next, 0), ShortEntry("\xE5" "B         ", 0x10, next, 0),
                       ShortEntry("\xE5ILE    TXT", 0x20, 50, 5)});
    }
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    const auto start = std::chrono::steady_clock::now();
    h.Scan();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    int files = 0;
    for (const auto& r : h.Rows()) files += r[0] == "$ILE.TXT";
    EXPECT_EQ(files, 20);
}

// ---------------------------------------------------------------------------
// The deep scan
// ---------------------------------------------------------------------------

TEST(FatDeepScan, ListsDeletedFileEntriesThatLookReal) {
    FatImage image(FatImage::Fat16, 512, 1, 100);
    const auto longName = fat_testing::NamedEntries(u"Lost Letter.txt", "LOSTLE~1TXT", true, 0x20, 60, 1234);
    image.Entries(image.ClusterOffset(50), 0,
                  {ShortEntry("\xE5" "RCHIVE TXT", 0x20, 51, 10),   // listed
                   ShortEntry("\xE5" "EADONLYTXT", 0x21, 52, 10),   // read-only: listed
                   ShortEntry("\xE5" "0DIGIT TXT", 0x20, 53, 10),   // second character a digit: listed
                   ShortEntry("\xE5" "aSMALL TXT", 0x20, 54, 10),   // a small letter: passed over
                   ShortEntry("\xE5~TILDE TXT", 0x20, 55, 10),      // a tilde: listed
                   ShortEntry("\xE5" "EMPTY  TXT", 0x20, 56, 0),    // size 0
                   ShortEntry("\xE5" "IRECTORY  ", 0x10, 57, 0),    // a deleted folder
                   ShortEntry("LIVE    TXT", 0x20, 58, 10)});       // not deleted
    image.Entries(image.ClusterOffset(50), 8, longName);
    image.Chain({70});  // cluster 70 is in use: never read
    image.Entries(image.ClusterOffset(70), 0, {ShortEntry("\xE5" "NUSED  TXT", 0x20, 71, 10)});
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    h.Scan("", true);
    const std::string unknown = h.Root() + "<unknown>";
    const auto rows = h.Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], "$RCHIVE.TXT");
    EXPECT_EQ(rows[1][0], "$EADONLY.TXT");
    EXPECT_EQ(rows[2][0], "$0DIGIT.TXT");
    EXPECT_EQ(rows[3][0], "$~TILDE.TXT");
    EXPECT_EQ(rows[4][0], "Lost Letter.txt");
    EXPECT_EQ(rows[4][1], unknown);
    EXPECT_EQ(rows[4][3], "      1234");
    EXPECT_EQ(rows[4][5], "A");
    EXPECT_EQ(rows[4][6], "60");
    EXPECT_EQ(rows[4][7], "50");
    EXPECT_EQ(rows[4][8], std::to_string(32 * (8 + longName.size() - 1)));
    EXPECT_EQ(rows[0][8], "0");
    EXPECT_EQ(h.view.GetControlText(app::IDC_FOUND_COUNT), "5");
}

TEST(FatDeepScan, AnUnreadableClusterInUseCostsNoFreeOne) {
    // Free clusters around an unreadable one in use share a request that
    // cannot be read whole: the free ones are read on their own and examined,
    // and the scan goes on past an unreadable free one.
    FatImage image(FatImage::Fat16, 512, 1, 100);
    image.Entries(image.ClusterOffset(20), 0, {ShortEntry("\xE5" "EFORE  TXT", 0x20, 51, 10)});
    image.Chain({21});
    image.Entries(image.ClusterOffset(22), 0, {ShortEntry("\xE5" "FTER   TXT", 0x20, 52, 10)});
    image.Entries(image.ClusterOffset(40), 0, {ShortEntry("\xE5" "EYOND  TXT", 0x20, 53, 10)});
    EngineHarness h;
    h.memory = std::make_shared<platform::MemoryDevice>(image.bytes());
    h.letter = platform::DriveMap::Instance().AddMemoryVolume("deepfaults", h.memory);
    ASSERT_EQ(h.Open(), 0u);
    platform::faults::FailAt("deepfaults", platform::IoKind::Read, image.ClusterOffset(21) + 7, ERROR_CRC);
    platform::faults::FailAt("deepfaults", platform::IoKind::Read, image.ClusterOffset(30) + 7, ERROR_CRC);
    h.Scan("", true);
    platform::faults::Clear();
    const auto rows = h.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "$EFORE.TXT");
    EXPECT_EQ(rows[1][0], "$FTER.TXT");
    EXPECT_EQ(rows[2][0], "$EYOND.TXT");
}

// ---------------------------------------------------------------------------
// Reading a file
// ---------------------------------------------------------------------------

class FatExtract : public ::testing::Test {
protected:
    // Reads cluster runs of a FAT16 volume of 4-sector clusters into a file.
    std::vector<std::uint8_t> Extract(const FatImage& image, DWORD cluster, LONGLONG size, DWORD* code) {
        EXPECT_EQ(h.MountBytes(image.bytes()), 0u);
        const std::string path = dir.File("out.bin");
        HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(f, INVALID_HANDLE_VALUE);
        core::FoundItem item;
        item.size = static_cast<std::uint64_t>(size);
        item.extents = h.drive.FileExtents(cluster, item.size);
        const core::EngineResult result = h.drive.Extract(item, f, {}, unreadable);
        *code = result.ok() ? 0u : result.code;
        CloseHandle(f);
        return testing_support::ReadFileBytes(path);
    }
    testing_support::TempDir dir;
    EngineHarness h;
    core::ByteRanges unreadable;
};

TEST_F(FatExtract, AFragmentedFileContinuesInTheNextFreeCluster) {
    FatImage image(FatImage::Fat16, 512, 4, 100);
    image.Fill(10, 'a').Fill(11, 'L').Fill(12, 'b').Fill(13, 'L').Fill(14, 'c');
    image.Chain({11}).Chain({13});  // live files around the deleted one
    DWORD code = 1;
    const auto bytes = Extract(image, 10, 3 * 2048 - 100, &code);
    EXPECT_EQ(code, 0u);
    ASSERT_EQ(bytes.size(), 3u * 2048 - 100);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 2048), std::string(2048, 'a'));
    EXPECT_EQ(std::string(bytes.begin() + 2048, bytes.begin() + 4096), std::string(2048, 'b'));
    EXPECT_EQ(std::string(bytes.begin() + 4096, bytes.end()), std::string(2048 - 100, 'c'));
}

TEST_F(FatExtract, SizesAtSectorEdges) {
    for (LONGLONG size : {1LL, 512LL, 2048LL, 2049LL}) {
        FatImage image(FatImage::Fat16, 512, 4, 100);
        image.Fill(10, 'x').Fill(11, 'y');
        EngineHarness local;
        DWORD code = 1;
        std::swap(h.memory, local.memory);
        const auto bytes = Extract(image, 10, size, &code);
        EXPECT_EQ(code, 0u) << size;
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(size)) << size;
        EXPECT_EQ(bytes.back(), size > 2048 ? 'y' : 'x') << size;
    }
}

TEST_F(FatExtract, NoFreeClusterLeftEndsWithAnErrorNotAReadOutsideTheFat) {
    FatImage image(FatImage::Fat16, 512, 1, 40);
    // Every cluster after 10 is in use up to the end of the FAT copy.
    for (std::uint32_t c = 11; c < 256; ++c) image.SetFat(c, 0xFFFF);
    image.Fill(10, 'z');
    DWORD code = 0;
    const auto bytes = Extract(image, 10, 2000, &code);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(bytes.size(), 512u);  // the first cluster was written
}

TEST_F(FatExtract, AnUnreadableSectorIsZerosAndEveryOtherByteIsKept) {
    FatImage image(FatImage::Fat16, 512, 1, 100);
    image.Fill(10, 'a').Fill(11, 'b').Fill(12, 'c').Fill(13, 'd');
    h.memory = std::make_shared<platform::MemoryDevice>(image.bytes());
    h.letter = platform::DriveMap::Instance().AddMemoryVolume("faulty", h.memory);
    ASSERT_EQ(h.Open(), 0u);
    platform::faults::FailAt("faulty", platform::IoKind::Read, image.ClusterOffset(12) + 3, ERROR_CRC);
    const std::string path = dir.File("out.bin");
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    core::FoundItem item;
    item.size = 2000;
    item.extents = h.drive.FileExtents(10, 2000);
    EXPECT_TRUE(h.drive.Extract(item, f, {}, unreadable).ok());
    CloseHandle(f);
    const auto bytes = testing_support::ReadFileBytes(path);
    ASSERT_EQ(bytes.size(), 2000u);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char want = i < 1024 ? "ab"[i / 512] : i < 1536 ? '\0' : 'd';
        ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(want)) << i;
    }
    EXPECT_EQ(unreadable, (core::ByteRanges{{1024, 512}}));
    // No box per sector: the caller reports the item once.
    EXPECT_TRUE(h.view.Boxes().empty());
}

// ---------------------------------------------------------------------------
// Wiping
// ---------------------------------------------------------------------------

// The byte ranges in which two volumes differ, as [first, last) pairs.
std::vector<std::pair<std::size_t, std::size_t>> Changes(const std::vector<std::uint8_t>& before,
                                                       const std::vector<std::uint8_t>& after) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t i = 0; i < before.size() && i < after.size(); ++i) {
        if (before[i] == after[i]) continue;
        if (!ranges.empty() && ranges.back().second == i) {
            ++ranges.back().second;
        } else {
            ranges.emplace_back(i, i + 1);
        }
    }
    return ranges;
}

// Whether every changed byte lies inside one of `allowed` ([first, last) pairs).
bool OnlyInside(const std::vector<std::pair<std::size_t, std::size_t>>& changes,
                const std::vector<std::pair<std::size_t, std::size_t>>& allowed) {
    for (const auto& c : changes) {
        bool inside = false;
        for (const auto& a : allowed) inside = inside || (c.first >= a.first && c.second <= a.second);
        if (!inside) return false;
    }
    return true;
}

bool Blank(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] == 0xE5 && std::all_of(bytes.begin() + at + 1, bytes.begin() + at + 32, [](auto b) { return b == 0; });
}

TEST(FatWipe, AWalkRowZerosExactlyItsSectorsThenItsNamesAndLeavesTheFatsAlike) {
    // 10 sectors of data on 4-sector clusters: 4 in cluster 10, 4 in the next
    // free one (12) and 2 in the one after (14); nothing else.
    FatImage image(FatImage::Fat16, 512, 4, 100);
    for (std::uint32_t c = 10; c <= 15; ++c) image.Fill(c, 0xAB);
    image.Chain({11}).Chain({13});
    const std::size_t root = image.RootOffset();
    image.Entries(root, 0, fat_testing::NamedEntries(u"Data file with a long name.bin", "DATAFI~1BIN", true, 0x20, 10, 5120));
    image.Entries(root, 4, {ShortEntry("KEEP    TXT", 0x20, 11, 100)});
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    h.Scan();
    ASSERT_EQ(h.list.GetItemCount(), 1);
    EXPECT_EQ(h.list.GetItemText(0, 0), "Data file with a long name.bin");
    EXPECT_TRUE(h.WipeRow(0).ok());
    const auto after = h.memory->Bytes();
    const auto changes = Changes(image.bytes(), after);
    const std::size_t cluster = image.ClusterBytes();
    EXPECT_TRUE(OnlyInside(changes, {{image.ClusterOffset(10), image.ClusterOffset(10) + cluster},
                                     {image.ClusterOffset(12), image.ClusterOffset(12) + cluster},
                                     {image.ClusterOffset(14), image.ClusterOffset(14) + 1024},
                                     {root, root + 4 * 32}}));
    EXPECT_EQ(after[image.ClusterOffset(14) + 1023], 0);
    EXPECT_EQ(after[image.ClusterOffset(14) + 1024], 0xAB);
    for (std::size_t slot = 0; slot < 4; ++slot) EXPECT_TRUE(Blank(after, root + 32 * slot)) << slot;
    EXPECT_EQ(after[root + 4 * 32], 'K');
    // No FAT changes: both copies as they were.
    EXPECT_TRUE(std::equal(after.begin() + image.FatOffset(0), after.begin() + image.FatOffset(1) + image.FatBytes(),
                           image.bytes().begin() + image.FatOffset(0)));
    // A new scan, deep as well, lists nothing.
    EngineHarness again;
    ASSERT_EQ(again.MountBytes(after), 0u);
    again.Scan("", true);
    EXPECT_EQ(again.list.GetItemCount(), 0);
}

TEST(FatWipe, AGuessSkipsAnotherFoundItemsClusters) {
    // First.bin (3 clusters from 10) would run on through 11 and 12, but
    // Second.bin starts in 12: First's guess skips it and takes 13, so its
    // wipe zeros 10, 11 and 13 and blanks its entry; Second keeps its bytes.
    // Second is Intact only where its time shows it newer than First: else
    // First could have been written over 12 after Second was deleted.
    struct Case {
        const char* what;
        std::uint16_t secondTime;
        core::ItemState::Kind second;
    };
    for (const Case& c : {Case{"written in the same minute", 0x6C20, core::ItemState::Guessed},
                          Case{"written a minute later", 0x6C40, core::ItemState::Intact}}) {
        SCOPED_TRACE(c.what);
        FatImage image(FatImage::Fat16, 512, 1, 100);
        for (std::uint32_t cl = 10; cl <= 13; ++cl) image.Fill(cl, 0x5A);
        image.Entries(image.RootOffset(), 0,
                      {ShortEntry("\xE5IRST   BIN", 0x20, 10, 1536),
                       ShortEntry("\xE5" "ECOND  BIN", 0x20, 12, 100, 0x2B21, c.secondTime)});
        EngineHarness h;
        ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
        h.Scan();
        ASSERT_EQ(h.list.GetItemCount(), 2);
        EXPECT_EQ(h.Item(0).state.kind, core::ItemState::Guessed);
        EXPECT_EQ(h.Item(1).state.kind, c.second);
        EXPECT_EQ(h.Item(0).extents, (std::vector<core::Extent>{{10, 2, false}, {13, 1, true}}));
        EXPECT_TRUE(h.WipeRow(0).ok());
        const auto after = h.memory->Bytes();
        EXPECT_EQ(after[image.ClusterOffset(10)], 0);
        EXPECT_EQ(after[image.ClusterOffset(11) + 511], 0);
        EXPECT_EQ(after[image.ClusterOffset(12)], 0x5A);
        EXPECT_EQ(after[image.ClusterOffset(13) + 511], 0);
        EXPECT_TRUE(Blank(after, image.RootOffset()));
        EXPECT_EQ(after[image.RootOffset() + 33], 'E');
    }
}

TEST(FatWipe, AFolderWipeZerosItsFilesAndAllItsClusters) {
    // Deleted folder OLD in clusters 30 and 31 (2 KiB clusters hold 64
    // entries: 70 children need two), each child with one cluster of data.
    FatImage image(FatImage::Fat32, 512, 4, 200);
    image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5LD        ", 0x10, 30, 0), ShortEntry("LIVE    TXT", 0x20, 3, 5)});
    image.Chain({3});
    image.Fill(3, 'L');
    std::vector<std::vector<std::uint8_t>> children = {ShortEntry(".          ", 0x10, 30, 0),
                                                       ShortEntry("..         ", 0x10, 0, 0)};
    for (int i = 0; i < 70; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "\xE5ILE%04dTXT", i);
        children.push_back(ShortEntry(name, 0x20, static_cast<std::uint32_t>(40 + i), 2048));
        image.Fill(static_cast<std::uint32_t>(40 + i), 'x');
    }
    image.Entries(image.ClusterOffset(30), 0, children);
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    h.Scan();
    ASSERT_EQ(h.list.GetItemCount(), 71);  // the folder and all its children, over both clusters
    ASSERT_EQ(h.list.GetItemText(0, 0), "$LD");
    // The folder with everything in it, files first, as the wipe flow runs.
    std::vector<int> rows;
    for (int r = 0; r < h.list.GetItemCount(); ++r) rows.push_back(r);
    for (int r = h.list.GetItemCount() - 1; r >= 0; --r) EXPECT_TRUE(h.WipeRow(r, rows).ok()) << r;
    const auto after = h.memory->Bytes();
    for (std::uint32_t c : {30u, 31u, 40u, 75u, 109u}) {
        const auto* p = after.data() + image.ClusterOffset(c);
        EXPECT_TRUE(std::all_of(p, p + image.ClusterBytes(), [](auto b) { return b == 0; })) << c;
    }
    EXPECT_EQ(after[image.ClusterOffset(110)], 0);  // never written: it was 0
    EXPECT_EQ(after[image.ClusterOffset(3)], 'L');
    EXPECT_TRUE(Blank(after, image.RootOffset()));
    EngineHarness again;
    ASSERT_EQ(again.MountBytes(after), 0u);
    again.Scan("", true);
    EXPECT_EQ(again.list.GetItemCount(), 0);
}

TEST(FatWipe, ADeepScanRowLosesItsDataItsEntryAndItsLongName) {
    FatImage image(FatImage::Fat16, 512, 1, 100);
    auto entries = fat_testing::NamedEntries(u"Deep one.txt", "DEEPON~1TXT", true, 0x20, 60, 10);
    entries.insert(entries.begin(), ShortEntry("\xE5" "THER   TXT", 0x20, 61, 10));
    image.Entries(image.ClusterOffset(50), 0, entries);
    image.Fill(60, 'd').Fill(61, 'o');
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    h.Scan("", true);
    const int row = h.Find("Deep one.txt");
    ASSERT_GE(row, 0);
    EXPECT_TRUE(h.WipeRow(row).ok());
    const auto after = h.memory->Bytes();
    EXPECT_EQ(after[image.ClusterOffset(60)], 0);
    EXPECT_EQ(after[image.ClusterOffset(60) + 511], 0);  // the whole sector that holds the bytes
    EXPECT_EQ(after[image.ClusterOffset(61)], 'o');
    EXPECT_TRUE(Blank(after, image.ClusterOffset(50) + 32));
    EXPECT_TRUE(Blank(after, image.ClusterOffset(50) + 64));
    EXPECT_EQ(after[image.ClusterOffset(50) + 1], 'T');
    EngineHarness again;
    ASSERT_EQ(again.MountBytes(after), 0u);
    again.Scan("", true);
    ASSERT_EQ(again.list.GetItemCount(), 1);
    EXPECT_EQ(again.list.GetItemText(0, 0), "$THER.TXT");
}

TEST(FatWipe, AWipeCutShortByAWriteFailureKeepsTheNamesAndCanBeRunAgain) {
    FatImage image(FatImage::Fat16, 512, 1, 100);
    image.Fill(10, 0x77).Fill(11, 0x77);
    image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5" "ATA    BIN", 0x20, 10, 1024)});
    EngineHarness h;
    h.memory = std::make_shared<platform::MemoryDevice>(image.bytes());
    h.letter = platform::DriveMap::Instance().AddMemoryVolume("wp", h.memory);
    ASSERT_EQ(h.Open(), 0u);
    h.Scan();
    ASSERT_EQ(h.list.GetItemCount(), 1);
    platform::faults::FailAt("wp", platform::IoKind::Write, image.ClusterOffset(11), ERROR_WRITE_PROTECT);
    EXPECT_EQ(h.WipeRow(0).code, static_cast<DWORD>(ERROR_WRITE_PROTECT));
    EXPECT_EQ(h.memory->Bytes()[image.RootOffset() + 1], 'A');  // the name is still there
    platform::faults::Clear();
    EXPECT_TRUE(h.WipeRow(0).ok());
    const auto after = h.memory->Bytes();
    EXPECT_EQ(after[image.ClusterOffset(11) + 511], 0);
    EXPECT_TRUE(Blank(after, image.RootOffset()));
}

// ---------------------------------------------------------------------------
// What recovery may expect
// ---------------------------------------------------------------------------

TEST(FatCheck, OverwrittenAndGuessedItems) {
    FatImage image(FatImage::Fat32, 512, 1, 100);
    image.Chain({20}).Chain({31});
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    struct Case {
        const char* label;
        std::uint32_t cluster;
        std::uint64_t size;
        bool overwritten, guessed;
    };
    const Case cases[] = {
        {"first cluster in use", 20, 100, true, false},
        {"cluster 0", 0, 100, true, false},
        {"outside the FAT", 5000, 100, true, false},
        {"contiguous", 21, 512 * 3, false, false},
        {"skips cluster 31 in use", 29, 512 * 3, false, true},
    };
    for (const auto& c : cases) {
        // One found item alone on the volume, as the claim map tells it.
        core::FoundItems items;
        core::FoundItem item;
        item.size = c.size;
        item.extents = h.drive.FileExtents(c.cluster, c.size);
        items.Add(item);
        const core::ItemState state = core::ClaimMap(items, h.drive.Live()).StateOf(0);
        EXPECT_EQ(state.kind == core::ItemState::Overwritten, c.overwritten) << c.label;
        EXPECT_EQ(state.kind == core::ItemState::Guessed, c.guessed) << c.label;
    }
}

TEST(FatCheck, AFat32FirstClusterThatMayHaveLostItsHighWordIsAGuess) {
    // 70000 clusters in the FAT: cluster 0x10000 + 5 exists and is free.
    FatImage image(FatImage::Fat32, 512, 1, 70000);
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    EXPECT_TRUE(h.drive.HighWordMayBeLost(5, 100, {}));
    EXPECT_FALSE(h.drive.HighWordMayBeLost(0x10005, 100, {}));
    // Another found item that starts there is no other start of this one.
    EXPECT_FALSE(h.drive.HighWordMayBeLost(5, 100, {0x10005}));
    // With the upper cluster in use, only the low word can be meant.
    FatImage used(FatImage::Fat32, 512, 1, 70000);
    used.Chain({0x10005});
    EngineHarness h2;
    ASSERT_EQ(h2.MountBytes(used.bytes()), 0u);
    EXPECT_FALSE(h2.drive.HighWordMayBeLost(5, 100, {}));
    // A volume whose deleted entries keep their high words was not deleted by
    // a system that clears them.
    FatImage kept(FatImage::Fat32, 512, 1, 70000);
    kept.Entries(kept.RootOffset(), 0, {ShortEntry("\xE5IGH    BIN", 0x20, 0x10007, 100)});
    EngineHarness h3;
    ASSERT_EQ(h3.MountBytes(kept.bytes()), 0u);
    EXPECT_TRUE(h3.drive.HighWordMayBeLost(5, 100, {}));
    h3.Scan();
    ASSERT_EQ(h3.list.GetItemCount(), 1);
    EXPECT_FALSE(h3.drive.HighWordMayBeLost(5, 100, {}));
}

TEST(FatCheck, AnEntryOfTheFatPastTheLastClusterIsNoOtherStart) {
    // 65535 clusters: the FAT's 513 sectors hold 65664 entries, the last
    // cluster is 65536. Cluster 5 + 0x10000 has a free entry in the FAT but
    // is no cluster of the volume, so cluster 5 is no guess; cluster 0 +
    // 0x10000 = 65536 still is one.
    FatImage image(FatImage::Fat32, 512, 1, 65535);
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    EXPECT_FALSE(h.drive.HighWordMayBeLost(5, 100, {}));
    EXPECT_TRUE(h.drive.HighWordMayBeLost(0, 100, {}));
}

TEST(FatCheck, AClusterInsideTheFilesOwnExtentIsNoOtherStart) {
    // One deleted file of 66000 contiguous clusters from cluster 3: cluster
    // 3 + 0x10000 is free because it is the file's own.
    FatImage image(FatImage::Fat32, 512, 1, 70000);
    image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5IG     BIN", 0x20, 3, 66000u * 512)});
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    h.Scan();
    ASSERT_EQ(h.list.GetItemCount(), 1);
    EXPECT_FALSE(h.drive.HighWordMayBeLost(3, 66000u * 512, {}));
    EXPECT_EQ(h.Item(0).state.kind, core::ItemState::Intact);
    // A small file at the same place is a guess: its real start may lie above.
    EXPECT_TRUE(h.drive.HighWordMayBeLost(3, 512, {}));
}

TEST(FatWipe, AFirstClusterThatMayHaveLostItsHighWordIsNotWiped) {
    // The entry says cluster 5; cluster 0x10005 is free too, so the file may
    // have started there: zeroing cluster 5 could destroy another file's bytes.
    FatImage image(FatImage::Fat32, 512, 1, 70000);
    image.Fill(5, 0x55).Fill(0x10005, 0x66);
    image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5OST    BIN", 0x20, 5, 100)});
    EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    h.Scan();
    ASSERT_EQ(h.list.GetItemCount(), 1);
    // Its whole extent is a guess, and its wipe writes nothing.
    EXPECT_EQ(h.Item(0).state.kind, core::ItemState::Guessed);
    const core::EngineResult result = h.WipeRow(0);
    EXPECT_EQ(result.kind, core::EngineResult::Unread);
    EXPECT_NE(result.detail.find("high word"), std::string::npos) << result.detail;
    EXPECT_EQ(h.memory->Bytes(), image.bytes()) << "nothing is written on a guess";
}

}  // namespace
