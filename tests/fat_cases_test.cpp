// FAT cases on volumes made at test time by mkfs.fat and mtools (no root
// needed), each checked against the bytes written; and single entries built
// where the tools cannot make the case (a long name whose leading slots a new
// entry took), and the table of entries the deep scan takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/recoverywriter.h"
#include "fat/direntry.h"
#include "fat_support.h"
#include "support/fixtures.h"

namespace {

using testing_support::SeededBytes;
using testing_support::ReadFileBytes;
using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::SplitTsv;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// A volume made by mkfs.fat, changed by mtools commands.
class ToolVolume {
public:
    ToolVolume(const TempDir& dir, const std::vector<std::string>& mkfs, unsigned kib) : m_dir(dir) {
        image = dir.File("vol.img");
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        std::vector<std::string> argv = {"mkfs.fat", "-C"};
        argv.insert(argv.end(), mkfs.begin(), mkfs.end());
        argv.push_back(image);
        argv.push_back(std::to_string(kib));
        std::string err;
        ok = RunProgram(argv, nullptr, &err) == 0;
        EXPECT_TRUE(ok) << err;
    }
    void Copy(const std::string& name, const std::vector<unsigned char>& bytes, const std::string& to) {
        const std::string local = m_dir.File("src-" + std::to_string(++m_n));
        WriteFileBytes(local, bytes);
        Run({"mcopy", "-i", image, local, "::" + to});
    }
    void Run(std::vector<std::string> argv) {
        std::string err;
        EXPECT_EQ(RunProgram(argv, nullptr, &err), 0) << argv[0] << ": " << err;
    }
    std::string image;
    bool ok = false;

private:
    const TempDir& m_dir;
    int m_n = 0;
};

std::vector<std::vector<std::string>> ScanRows(const std::string& image, bool deep = false) {
    std::string out, err;
    std::vector<std::string> args = {"scan", image, "--format", "tsv"};
    if (deep) args.push_back("--deep");
    EXPECT_EQ(RunCli(args, &out, &err), 0) << err;
    return SplitTsv(out);
}

// Recovers every row and gives the bytes written for `path` (below the
// destination), or nothing.
std::vector<unsigned char> Recovered(const std::string& image, const TempDir& dir, const std::string& path,
                                     bool deep = false) {
    const std::string to = dir.File("out" + std::string(deep ? "-deep" : ""));
    std::filesystem::create_directories(to);
    std::vector<std::string> args = {"recover", image, "--to", to, "--all", "--yes"};
    if (deep) args.push_back("--deep");
    std::string err;
    RunCli(args, nullptr, &err);
    return ReadFileBytes(to + "/" + path);
}

// A deleted folder that spans two clusters, with a deleted folder made in it
// right after its first cluster: the parent's guess does not run into the
// subfolder's cluster, whose files stay under the subfolder.
TEST(FatCases, ASubfolderBeginningAfterItsFoldersFirstClusterKeepsItsFiles) {
    TempDir dir;
    ToolVolume v(dir, {"-F", "16", "-s", "1", "-S", "512"}, 8192);
    ASSERT_TRUE(v.ok);
    v.Run({"mmd", "-i", v.image, "::/A"});
    v.Run({"mmd", "-i", v.image, "::/A/SUB"});
    const auto inner = SeededBytes(700, 1);
    v.Copy("s", inner, "/A/SUB/S1.BIN");
    for (int i = 1; i <= 20; ++i) v.Copy("f", SeededBytes(10, 100 + i), "/A/F" + std::to_string(i) + ".TXT");
    v.Run({"mdeltree", "-i", v.image, "::/A"});
    const auto rows = ScanRows(v.image);
    int sub = -1;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r][0] == "$1.BIN") {
            EXPECT_EQ(rows[r][1].substr(rows[r][1].size() - 5), "$\\$UB") << rows[r][1];
            sub = static_cast<int>(r);
        }
        // Nothing of the subfolder's cluster is read as the parent's entries.
        EXPECT_FALSE(rows[r][1].size() == 4 && rows[r][0] == "$1.BIN");
    }
    ASSERT_GE(sub, 0);
    // Listed once, even with the deep scan.
    int listed = 0;
    for (const auto& row : ScanRows(v.image, true)) listed += row[0] == "$1.BIN";
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(Recovered(v.image, dir, "$/$UB/$1.BIN"), inner);
}

// A file written into the hole another deleted file left and on past two
// deleted files: its guess skips the clusters those claim and comes back
// byte for byte; recovery with the deep scan writes no second copy.
TEST(FatCases, AFragmentedFileSkipsTheClustersOtherDeletedFilesClaim) {
    TempDir dir;
    ToolVolume v(dir, {"-F", "16", "-s", "1", "-S", "512"}, 8192);
    ASSERT_TRUE(v.ok);
    std::vector<std::vector<unsigned char>> parts;
    for (unsigned i = 1; i <= 4; ++i) {
        parts.push_back(SeededBytes(1024, i));
        v.Copy("p", parts.back(), "/P" + std::to_string(i) + ".BIN");
    }
    v.Run({"mdel", "-i", v.image, "::/P2.BIN"});
    const auto big = SeededBytes(2048, 9);
    v.Copy("b", big, "/BIG.BIN");
    v.Run({"mdel", "-i", v.image, "::/P1.BIN", "::/P3.BIN", "::/P4.BIN", "::/BIG.BIN"});
    EXPECT_EQ(Recovered(v.image, dir, "$IG.BIN"), big);
    EXPECT_EQ(Recovered(v.image, dir, "$3.BIN"), parts[2]);
    EXPECT_EQ(Recovered(v.image, dir, "$4.BIN"), parts[3]);
    Recovered(v.image, dir, "$IG.BIN", true);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out-deep/$IG (2).BIN")));
    EXPECT_EQ(ReadFileBytes(dir.File("out-deep/$IG.BIN")), big);
}

// FAT32 with large sectors on a small medium (fewer clusters than FAT32
// calls for: mkfs.fat warns and makes it), and FAT16 with large sectors.
TEST(FatCases, LargeSectorsScanAndRecover) {
    struct Case {
        std::vector<std::string> mkfs;
        unsigned kib;
    };
    const Case cases[] = {
        {{"-F", "32", "-S", "2048"}, 65536},
        {{"-F", "32", "-S", "1024"}, 65536},
        {{"-F", "32", "-S", "4096"}, 131072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mkfs[1] + " " + c.mkfs[3]);
        TempDir dir;
        ToolVolume v(dir, c.mkfs, c.kib);
        ASSERT_TRUE(v.ok);
        // mtools refuses a FAT32 of too few clusters: the case is written
        // by hand, a deleted file in the root's first slot.
        {
            auto bytes = ReadFileBytes(v.image);
            const unsigned bps = bytes[11] | (bytes[12] << 8), spc = bytes[13];
            const unsigned reserved = bytes[14] | (bytes[15] << 8), fats = bytes[16];
            const unsigned spf = bytes[36] | (bytes[37] << 8) | (bytes[38] << 16) | (bytes[39] << 24);
            const std::size_t data = static_cast<std::size_t>(reserved + fats * spf) * bps;
            const std::size_t cluster = static_cast<std::size_t>(bps) * spc;
            const auto payload = SeededBytes(cluster + 100, 5);
            auto e = fat_testing::ShortEntry("\xE5" "ARGE   BIN", 0x20, 3, static_cast<std::uint32_t>(payload.size()));
            std::copy(e.begin(), e.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data));  // root: cluster 2
            std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data + cluster));
            WriteFileBytes(v.image, bytes);
            const auto rows = ScanRows(v.image);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0][9], "Intact");
            EXPECT_EQ(Recovered(v.image, dir, "$ARGE.BIN"), payload);
            const auto before = ReadFileBytes(v.image);
            std::string err;
            EXPECT_EQ(RunCli({"wipe", v.image, "--rows", "0", "--yes"}, nullptr, &err), 0) << err;
            const auto after = ReadFileBytes(v.image);
            EXPECT_EQ(after[data], 0xE5);
            for (std::size_t k = 0; k < payload.size(); ++k) ASSERT_EQ(after[data + cluster + k], 0) << k;
            EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(data + cluster + payload.size()),
                                   after.end(), before.begin() + static_cast<std::ptrdiff_t>(data + cluster + payload.size())));
        }
    }
}

// A deleted long name whose leading slots a new file's entry took: what is
// left is consistent with the short entry (its checksum), and its extension
// comes from the short entry.
TEST(FatCases, ALongNameWhoseLeadingSlotsWereReusedGetsItsExtensionFromTheShortEntry) {
    using fat_testing::FatImage;
    FatImage image(FatImage::Fat16, 512, 1, 100);
    auto entries = fat_testing::NamedEntries(u"IMG_20230101_123456_HDR_panorama.jpg", "IMG_20~1JPG", true, 0x20, 10, 100);
    // Three pieces and the short entry; the first piece's slot now holds a
    // live file's short entry.
    ASSERT_EQ(entries.size(), 4u);
    entries[0] = fat_testing::ShortEntry("NEWFILE TXT", 0x20, 20, 5);
    image.Chain({20});
    image.Entries(image.RootOffset(), 0, entries);
    fat_testing::EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    h.Scan();
    ASSERT_EQ(h.list.GetItemCount(), 1);
    EXPECT_EQ(h.list.GetItemText(0, 0), "IMG_20230101_123456_HDR_pa.JPG");

    // The text stopping inside the extension is completed in place.
    const auto shortEntry = fat_testing::ShortEntry("\xE5MG_20~1JPG", 0x20, 10, 100);
    const fat::DirEntry entry(shortEntry.data());
    EXPECT_EQ(fat::CompleteExtension(u"photo.jp", entry), u"photo.jpg");
    EXPECT_EQ(fat::CompleteExtension(u"photo.JPG", entry), u"photo.JPG");
    EXPECT_EQ(fat::CompleteExtension(u"photo", entry), u"photo.JPG");
}

// The deep scan's table: the attribute bytes a file's entry can have, and the
// 8.3 names a system writes.
TEST(FatCases, TheDeepScanTakesEveryFileAttributeAndEveryValidShortName) {
    struct Attr {
        std::uint8_t value;
        bool file;
    };
    const Attr attrs[] = {{0x00, true},  {0x01, true},  {0x02, true},  {0x04, true},  {0x20, true},
                          {0x27, true},  {0x21, true},  {0x08, false}, {0x10, false}, {0x0F, false},
                          {0x40, false}, {0x80, false}, {0x30, false}};
    for (const Attr& a : attrs) EXPECT_EQ(fat::FileAttributes(a.value), a.file) << int(a.value);
    struct Name {
        const char* bytes;
        bool valid;
    };
    const Name names[] = {
        {"\xE5-B     TXT", true},  {"\xE5_Y     TXT", true},  {"\xE5~2     TXT", true},
        {"\xE5" "ECORD  TXT", true}, {"\xE5       TXT", true},  {"\xE5" "ABC      ", true},
        {"\xE5\x8E\x88     TXT", true},  // CP866-style bytes above 0x7F
        {"\xE5" "aSMALL TXT", false}, {"\xE5" "A B    TXT", false}, {"\xE5" "AB     T X", false},
        {"\xE5" "A+B    TXT", false}, {"\xE5" "A\x01     TXT", false}, {"\xE5" "A.B    TXT", false},
        {"        TXT", false},
    };
    const fat::OemCodePage oem("866");
    for (const Name& n : names) {
        const auto e = fat_testing::ShortEntry(n.bytes, 0x20, 5, 10);
        EXPECT_EQ(fat::ShortNameValid(fat::DirEntry(e.data()), oem), n.valid) << n.bytes;
    }
    // On a volume: read-only, hidden, system and no-archive files are found.
    using fat_testing::FatImage;
    FatImage image(FatImage::Fat16, 512, 1, 100);
    image.Entries(image.ClusterOffset(50), 0,
                  {fat_testing::ShortEntry("\xE5" "EADONLYTXT", 0x21, 60, 10),
                   fat_testing::ShortEntry("\xE5" "IDDEN  TXT", 0x22, 61, 10),
                   fat_testing::ShortEntry("\xE5YSTEM  TXT", 0x24, 62, 10),
                   fat_testing::ShortEntry("\xE5" "OARCH  TXT", 0x00, 63, 10),
                   fat_testing::ShortEntry("\xE5-B     TXT", 0x20, 64, 10)});
    fat_testing::EngineHarness h;
    ASSERT_EQ(h.MountBytes(image.bytes()), 0u);
    h.Scan("", true);
    EXPECT_EQ(h.list.GetItemCount(), 5);
}

// A name too long for the destination keeps its extension.
TEST(FatCases, ANameCutForTheDestinationKeepsItsExtension) {
    std::string name;
    for (int i = 0; i < 90; ++i) name += "\xe6\x9d\xb1";  // 東
    name += ".jpg";
    const std::string safe = app::MakeSafeName(name);
    EXPECT_LE(safe.size(), 255u);
    EXPECT_EQ(safe.substr(safe.size() - 4), ".jpg");
    EXPECT_EQ(safe.substr(0, 3), "\xe6\x9d\xb1");
}

}  // namespace

namespace {

// The byte offset of a cluster in a FAT image made by mkfs.fat.
struct Geometry {
    explicit Geometry(const std::vector<unsigned char>& b) {
        bps = b[11] | (b[12] << 8);
        cluster = static_cast<std::size_t>(bps) * b[13];
        const unsigned reserved = b[14] | (b[15] << 8), fats = b[16];
        const unsigned rootEntries = b[17] | (b[18] << 8);
        unsigned spf = b[22] | (b[23] << 8);
        if (spf == 0) spf = b[36] | (b[37] << 8) | (b[38] << 16) | (b[39] << 24);
        data = static_cast<std::size_t>(reserved + fats * spf) * bps + ((rootEntries * 32 + bps - 1) / bps) * bps;
        fat = static_cast<std::size_t>(reserved) * bps;
    }
    std::size_t At(std::uint64_t c) const { return data + static_cast<std::size_t>(c - 2) * cluster; }
    unsigned bps = 0;
    std::size_t cluster = 0, data = 0, fat = 0;
};

int RowOf(const std::vector<std::vector<std::string>>& rows, const std::string& name) {
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r][0] == name) return static_cast<int>(r);
    }
    return -1;
}

}  // namespace

// FAT32 over more clusters than a low word names, every deleted first
// cluster below 65536 and no deleted entry with a high word: a file whose
// first sector begins as its kind begins, where the clusters above it with
// its low word hold no such start, is taken as it stands (Intact, recovered,
// wiped); a kind that shows no start, or one whose start is found at the
// other cluster too, stays a guess the wipe refuses. A deleted folder found
// by its "." entry is Intact; one whose "." names another cluster is a guess.
TEST(FatCases, AFirstClusterBelowTheLowWordsReachIsTakenWhereItsBytesShowIt) {
    TempDir dir;
    ToolVolume v(dir, {"-F", "32", "-s", "1", "-S", "512"}, 40960);
    ASSERT_TRUE(v.ok);
    auto jpeg = [](unsigned seed) {
        auto bytes = SeededBytes(3000, seed);
        bytes[0] = 0xFF, bytes[1] = 0xD8, bytes[2] = 0xFF, bytes[3] = 0xE0;
        return bytes;
    };
    const auto photo = jpeg(1), second = jpeg(2), blob = SeededBytes(2000, 3);
    const std::string text(1500, 'x');
    v.Copy("p", photo, "/PHOTO1.JPG");
    v.Copy("q", second, "/PHOTO2.JPG");
    v.Copy("b", blob, "/BLOB.BIN");
    v.Copy("t", std::vector<unsigned char>(text.begin(), text.end()), "/NOTES.TXT");
    v.Run({"mmd", "-i", v.image, "::/KEEP"});
    v.Copy("k", SeededBytes(700, 4), "/KEEP/INNER.TXT");
    v.Run({"mmd", "-i", v.image, "::/ODD"});
    v.Run({"mdel", "-i", v.image, "::/PHOTO1.JPG", "::/PHOTO2.JPG", "::/BLOB.BIN", "::/NOTES.TXT"});
    v.Run({"mdeltree", "-i", v.image, "::/KEEP", "::/ODD"});
    auto rows = ScanRows(v.image);
    const int photo2 = RowOf(rows, "$HOTO2.JPG"), odd = RowOf(rows, "$DD");
    ASSERT_GE(photo2, 0);
    ASSERT_GE(odd, 0);
    {
        // A JPEG start where PHOTO2's high word could have pointed, and ODD's
        // "." naming a cluster of its own.
        auto bytes = ReadFileBytes(v.image);
        const Geometry g(bytes);
        const std::uint64_t low = std::stoul(rows[photo2][6]);
        ASSERT_LT(low + 0x10000, (bytes.size() - g.data) / g.cluster + 2);
        const auto other = jpeg(9);
        std::copy(other.begin(), other.begin() + 512, bytes.begin() + static_cast<std::ptrdiff_t>(g.At(low + 0x10000)));
        const std::size_t dot = g.At(std::stoul(rows[odd][6]));
        ASSERT_EQ(bytes[dot], '.');
        bytes[dot + 20] = 1;  // the high word of the "." entry
        WriteFileBytes(v.image, bytes);
    }
    rows = ScanRows(v.image);
    struct Expect {
        const char* name;
        const char* state;
    };
    for (const Expect& e : {Expect{"$HOTO1.JPG", "Intact"}, Expect{"$OTES.TXT", "Intact"}, Expect{"$EEP", "Intact"},
                            Expect{"$HOTO2.JPG", "Guessed"}, Expect{"$LOB.BIN", "Guessed"}, Expect{"$DD", "Guessed"}}) {
        const int r = RowOf(rows, e.name);
        ASSERT_GE(r, 0) << e.name;
        EXPECT_EQ(rows[r][9], e.state) << e.name;
    }
    EXPECT_EQ(Recovered(v.image, dir, "$HOTO1.JPG"), photo);
    EXPECT_EQ(Recovered(v.image, dir, "$OTES.TXT"), std::vector<unsigned char>(text.begin(), text.end()));
    EXPECT_EQ(Recovered(v.image, dir, "$EEP/$NNER.TXT"), SeededBytes(700, 4));
    // The wipe zeroes the plain one and refuses the guesses, changing nothing.
    const auto before = ReadFileBytes(v.image);
    const Geometry g(before);
    std::string err;
    EXPECT_EQ(RunCli({"wipe", v.image, "--rows", std::to_string(RowOf(rows, "$HOTO1.JPG")), "--yes"}, nullptr, &err),
              0)
        << err;
    auto after = ReadFileBytes(v.image);
    const std::size_t at = g.At(std::stoul(rows[RowOf(rows, "$HOTO1.JPG")][6]));
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(at),
                            after.begin() + static_cast<std::ptrdiff_t>(at + photo.size()), [](auto b) { return b == 0; }));
    rows = ScanRows(v.image);
    for (const char* name : {"$HOTO2.JPG", "$LOB.BIN", "$DD"}) {
        SCOPED_TRACE(name);
        const auto was = ReadFileBytes(v.image);
        err.clear();
        EXPECT_NE(RunCli({"wipe", v.image, "--rows", std::to_string(RowOf(rows, name)), "--yes"}, nullptr, &err), 0);
        EXPECT_NE(err.find("may have lost its high word"), std::string::npos) << err;
        EXPECT_EQ(ReadFileBytes(v.image), was);
    }
}

// A medium one sector short of the last cluster the boot sector gives: the
// bound is told in whole clusters the medium holds (one fewer), never the
// boot sector's count twice; one that still holds every cluster says nothing.
TEST(FatCases, AMediumOneSectorShortIsToldInWholeClusters) {
    struct Case {
        std::vector<std::string> mkfs;
        unsigned kib;
    };
    const Case cases[] = {
        {{"-F", "32", "-s", "8", "-S", "512"}, 262144},
        {{"-F", "16", "-s", "4", "-S", "512"}, 32768},
        {{"-F", "16", "-s", "2", "-S", "2048"}, 32768},
        {{"-F", "12", "-s", "4", "-S", "512"}, 4096},
    };
    int shortOnes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mkfs[1] + " -s " + c.mkfs[3] + " -S " + c.mkfs[5]);
        TempDir dir;
        ToolVolume v(dir, c.mkfs, c.kib);
        ASSERT_TRUE(v.ok);
        auto bytes = ReadFileBytes(v.image);
        const Geometry g(bytes);
        std::uint64_t total = bytes[19] | (bytes[20] << 8);
        if (total == 0) total = bytes[32] | (bytes[33] << 8) | (bytes[34] << 16) | (static_cast<std::uint64_t>(bytes[35]) << 24);
        const std::uint64_t spc = bytes[13];
        const std::uint64_t claimed = (total - g.data / g.bps) / spc;
        bytes.resize(bytes.size() - g.bps);
        WriteFileBytes(v.image, bytes);
        const std::uint64_t held = (bytes.size() / g.bps - g.data / g.bps) / spc;
        std::string out, err;
        EXPECT_EQ(RunCli({"scan", v.image, "--format", "tsv", "--deep"}, &out, &err), 0) << err;
        const std::string told = "The boot sector gives the volume " + std::to_string(claimed) +
                                 " clusters, but the medium holds only " + std::to_string(held) + ":";
        if (held < claimed) {
            ++shortOnes;
            EXPECT_EQ(held + 1, claimed);
            EXPECT_NE(err.find(told), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("but the medium holds only"), std::string::npos) << err;
        }
    }
    EXPECT_GE(shortOnes, 2);
}

// FAT12 and FAT16 with 1024-, 2048- and 4096-byte sectors, made by mkfs.fat
// and changed by mtools: the deleted file and the file of a deleted folder
// come back as written; a wipe of every row leaves no byte of theirs and the
// live file as it was.
TEST(FatCases, Fat12And16WithLargeSectorsScanRecoverAndWipe) {
    struct Case {
        const char* fat;
        const char* sector;
        unsigned kib;
    };
    const Case cases[] = {{"12", "1024", 4096},  {"12", "2048", 4096},  {"12", "4096", 8192},
                          {"16", "1024", 65536}, {"16", "2048", 65536}, {"16", "4096", 131072}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("FAT") + c.fat + " " + c.sector);
        TempDir dir;
        ToolVolume v(dir, {"-F", c.fat, "-S", c.sector}, c.kib);
        ASSERT_TRUE(v.ok);
        const auto gone = SeededBytes(9000, 21), live = SeededBytes(5000, 22), inner = SeededBytes(3000, 23);
        v.Copy("a", gone, "/GONE.BIN");
        v.Copy("l", live, "/LIVE.BIN");
        v.Run({"mmd", "-i", v.image, "::/DIR"});
        v.Copy("i", inner, "/DIR/INNER.BIN");
        v.Run({"mdel", "-i", v.image, "::/GONE.BIN"});
        v.Run({"mdeltree", "-i", v.image, "::/DIR"});
        const auto rows = ScanRows(v.image);
        for (const char* name : {"$ONE.BIN", "$IR", "$NNER.BIN"}) {
            const int r = RowOf(rows, name);
            ASSERT_GE(r, 0) << name;
            EXPECT_EQ(rows[r][9], "Intact") << name;
        }
        EXPECT_EQ(Recovered(v.image, dir, "$ONE.BIN"), gone);
        EXPECT_EQ(Recovered(v.image, dir, "$IR/$NNER.BIN"), inner);
        std::string err;
        EXPECT_EQ(RunCli({"wipe", v.image, "--all", "--yes"}, nullptr, &err), 0) << err;
        const auto after = ReadFileBytes(v.image);
        for (const auto* bytes : {&gone, &inner}) {
            EXPECT_EQ(std::search(after.begin(), after.end(), bytes->begin(), bytes->begin() + 64), after.end());
        }
        const std::string back = dir.File("live-back");
        v.Run({"mcopy", "-i", v.image, "::/LIVE.BIN", back});
        EXPECT_EQ(ReadFileBytes(back), live);
        EXPECT_TRUE(ScanRows(v.image).empty());
    }
}

// A deleted file at the volume's end whose size runs past its last cluster,
// the FAT's last sector holding entries past that cluster (free, as every
// FAT's tail is) and the medium going on past the file system: recovery
// reads nothing past the data area and the wipe writes nothing there.
TEST(FatCases, AGuessRunningPastTheLastClusterStaysInsideTheDataArea) {
    TempDir dir;
    ToolVolume v(dir, {"-F", "16", "-s", "1", "-S", "512"}, 8192);
    ASSERT_TRUE(v.ok);
    auto bytes = ReadFileBytes(v.image);
    const Geometry g(bytes);
    std::uint64_t total = bytes[19] | (bytes[20] << 8);
    if (total == 0) total = bytes[32] | (bytes[33] << 8) | (bytes[34] << 16) | (static_cast<std::uint64_t>(bytes[35]) << 24);
    const std::uint64_t clusters = (total - g.data / g.bps) / bytes[13];
    const unsigned spf = bytes[22] | (bytes[23] << 8);
    ASSERT_GT(static_cast<std::uint64_t>(spf) * g.bps / 2, clusters + 2);  // the FAT has a tail
    const std::uint32_t first = static_cast<std::uint32_t>(clusters + 2 - 2);  // the last two clusters
    const auto payload = SeededBytes(2 * g.cluster, 31);
    auto e = fat_testing::ShortEntry("\xE5" "AST    BIN", 0x20, first, static_cast<std::uint32_t>(6 * g.cluster));
    const std::size_t root = g.fat + static_cast<std::size_t>(bytes[16]) * spf * g.bps;  // the fixed root
    std::copy(e.begin(), e.end(), bytes.begin() + static_cast<std::ptrdiff_t>(root));
    std::copy(payload.begin(), payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(g.At(first)));
    ASSERT_EQ(g.At(first) + payload.size(), total * g.bps);
    bytes.resize(total * g.bps);
    // The medium goes on: 64 KiB that are no one's.
    bytes.insert(bytes.end(), 65536, 0xAB);
    WriteFileBytes(v.image, bytes);
    const auto rows = ScanRows(v.image);
    const int r = RowOf(rows, "$AST.BIN");
    ASSERT_GE(r, 0);
    EXPECT_NE(rows[r][9], "Intact");
    // The clusters the data area has are written, and the recovery is said
    // to be cut short: the file is kept as a partial one.
    Recovered(v.image, dir, "$AST.BIN");
    const auto got = ReadFileBytes(dir.File("out/$AST.BIN.partial"));
    EXPECT_EQ(got, payload);
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/$AST.BIN")));
    std::string err;
    RunCli({"wipe", v.image, "--rows", std::to_string(r), "--yes"}, nullptr, &err);
    const auto after = ReadFileBytes(v.image);
    ASSERT_EQ(after.size(), bytes.size());
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(total * g.bps), after.end(),
                            [](unsigned char b) { return b == 0xAB; }));
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(g.At(first)),
                            after.begin() + static_cast<std::ptrdiff_t>(total * g.bps),
                            [](unsigned char b) { return b == 0; }));
}

namespace {

// The fixed root directory's offset in a FAT12 or FAT16 image.
std::size_t RootOffset(const std::vector<unsigned char>& b) {
    const unsigned spf = b[22] | (b[23] << 8);
    return static_cast<std::size_t>(b[14] | (b[15] << 8)) * (b[11] | (b[12] << 8)) +
           static_cast<std::size_t>(b[16]) * spf * (b[11] | (b[12] << 8));
}

// Writes `text` into the 13 characters of the long-name entry at `entry`.
void SetPieceText(std::vector<unsigned char>& bytes, std::size_t entry, const std::u16string& text) {
    static constexpr std::size_t kSlots[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t k = 0; k < 13 && k < text.size(); ++k) {
        bytes[entry + kSlots[k]] = static_cast<unsigned char>(text[k]);
        bytes[entry + kSlots[k] + 1] = static_cast<unsigned char>(text[k] >> 8);
    }
}

}  // namespace

// A deleted long name of three pieces, some of whose slots a new file's
// entries took, as mtools writes them. On disk the pieces stand last piece
// first: the entry just in front of the short entry is piece 1 (the name's
// first 13 characters), the one above it piece 2, the top one piece 3 (the
// end, ".jpg"). A new entry takes the free slots from the top, so what is
// left next to the short entry is the START of the name. The text left is
// kept where it agrees with the short name IMG_20~1.JPG (its basis, and its
// extension where the end is left), completed with the short entry's
// extension; otherwise the short name is listed and recovered.
TEST(FatCases, ALongNameCutByANewFilesEntriesIsKeptOnlyWhereItAgreesWithTheShortName) {
    const std::string longName = "IMG_20230101_123456_HDR_panorama.jpg";
    struct Case {
        const char* what;
        const char* newFile;  // written after the delete, empty; none if null
        std::size_t changedPiece;  // a piece (by entry index) whose text is changed, 0 for none
        std::u16string text;
        const char* listed;
    };
    const Case cases[] = {
        {"nothing taken", nullptr, 0, u"", "IMG_20230101_123456_HDR_panorama.jpg"},
        {"an 8.3 file took piece 3", "NEW.TXT", 0, u"", "IMG_20230101_123456_HDR_pa.JPG"},
        {"a long-named file took pieces 3 and 2", "new file.txt", 0, u"", "IMG_20230101_.JPG"},
        // Pieces 1 and 2 left, the checksum still the short name's, but
        // piece 1 no longer gives its basis.
        {"the text left is another name's", "NEW.TXT", 2, u"IMX_20230101_", "$MG_20~1.JPG"},
        // The whole name left, its extension not the short name's.
        {"a whole name of another extension", nullptr, 0, u"rama.png", "$MG_20~1.JPG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ToolVolume v(dir, {"-F", "16", "-s", "1", "-S", "512"}, 8192);
        ASSERT_TRUE(v.ok);
        const auto photo = SeededBytes(3000, 41);
        v.Copy("p", photo, "/" + longName);
        v.Run({"mdel", "-i", v.image, "::/" + longName});
        if (c.newFile) v.Copy("n", {}, std::string("/") + c.newFile);
        auto bytes = ReadFileBytes(v.image);
        const std::size_t root = RootOffset(bytes);
        // The layout the case stands for: the short entry fourth, deleted;
        // the slots above it long-name pieces of its checksum or the new
        // file's live entries.
        const std::size_t taken = c.newFile == nullptr ? 0 : std::string(c.newFile) == "NEW.TXT" ? 1 : 2;
        ASSERT_EQ(bytes[root + 3 * 32], 0xE5);
        ASSERT_EQ(bytes[root + 3 * 32 + 11], 0x20);
        for (std::size_t e = 0; e < 3; ++e) {
            if (e < taken) {
                EXPECT_NE(bytes[root + e * 32], 0xE5) << e;
            } else {
                EXPECT_EQ(bytes[root + e * 32], 0xE5) << e;
                EXPECT_EQ(bytes[root + e * 32 + 11], 0x0F) << e;
                EXPECT_EQ(bytes[root + e * 32 + 13], fat_testing::Checksum("IMG_20~1JPG")) << e;
            }
        }
        if (!c.text.empty()) {
            if (c.changedPiece != 0) {
                SetPieceText(bytes, root + c.changedPiece * 32, c.text);
            } else {
                // ".jpg" is in piece 3, which holds characters 27 on: "rama.jpg".
                SetPieceText(bytes, root, c.text);
            }
            WriteFileBytes(v.image, bytes);
        }
        const auto rows = ScanRows(v.image);
        const int r = RowOf(rows, c.listed);
        ASSERT_GE(r, 0) << (rows.empty() ? "" : rows[0][0]);
        EXPECT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[r][2], "JPEG image");
        EXPECT_EQ(rows[r][9], "Intact");
        EXPECT_EQ(Recovered(v.image, dir, c.listed), photo);
    }
}

// The consistency of a deleted long name's text with its short entry.
TEST(FatCases, ALongNamesTextAgreesWithItsShortEntryAsFarAsTheyCompare) {
    struct Case {
        std::u16string text;
        bool whole;
        const char* short11;
        bool agrees;
    };
    const Case cases[] = {
        {u"IMG_20230101_123456_HDR_pa", false, "\xE5MG_20~1JPG", true},
        {u"img_20230101_", false, "\xE5MG_20~1JPG", true},
        {u"IMX_20230101_", false, "\xE5MG_20~1JPG", false},
        {u"IMG_20230101_panorama.jpg", true, "\xE5MG_20~1JPG", true},
        {u"IMG_20230101_panorama.png", true, "\xE5MG_20~1JPG", false},
        {u"IMG_20230101_panorama", true, "\xE5MG_20~1JPG", false},  // no extension in the text
        {u"My File.jpeg", true, "\xE5YFILE~1JPE", true},  // blanks skipped, the extension's first three
        {u"a.b.c.txt", true, "\xE5~1     TXT", true},  // the basis up to the first dot
        {u"a.b.c.txt", true, "\xE5" "BC~1   TXT", true},  // or with the dots inside skipped
        {u"a+b=c.txt", true, "\xE5_B_C~1 TXT", true},  // "_" to some systems
        {u"a+b=c.txt", true, "\xE5" "BC~1   TXT", true},  // dropped by others
        {u"tab\there.txt", true, "\xE5" "ABHER~1TXT", true},
        {u"IMG_20230101_123", false, "\xE5M3A5F~1JPG", true},  // a hashed basis
        {u"IMG_20230101_123", false, "\xE5MG_XY~1JPG", false},
        {u"\u6771\u6771\u6771.jpg", true, "\xE5\x96\x8C~1   JPG", true},  // the code page's characters
        {u".bashrc", true, "\xE5" "ASHRC~1   ", true},  // a leading dot is no extension's
        {u"readme", true, "\xE5" "EADME     ", true},
        {u"readme", true, "\xE5" "EADMEXX   ", false},  // more basis than the name has
        {u"Makefile.backup", true, "\xE5" "AKEFI~1BAC", true},
    };
    for (const Case& c : cases) {
        const auto e = fat_testing::ShortEntry(c.short11, 0x20, 5, 10);
        EXPECT_EQ(fat::LongNameAgrees(c.text, c.whole, fat::DirEntry(e.data())), c.agrees)
            << std::string(c.short11 + 1) << " whole " << c.whole;
    }
    // A whole name filling its last piece has no end mark: a longer
    // extension the short one begins is not completed again.
    const auto e = fat_testing::ShortEntry("\xE5" "BCDEF~1JPE", 0x20, 5, 10);
    EXPECT_EQ(fat::CompleteExtension(u"abcdefghijklmnopqrstu.jpeg", fat::DirEntry(e.data())),
              u"abcdefghijklmnopqrstu.jpeg");
}

// Deleted files whose long names are 255 UTF-16 units, the most a FAT name
// holds: one in ASCII written by mtools, one of "東" with ".jpg" (757 bytes of
// UTF-8, more than mtools writes, so its 20 pieces are written as a system
// writes them, the short name ______~1.JPG). Both are listed Intact with
// their whole names; the ASCII one is recovered under its whole name, the
// other under a name cut to the destination's 255 bytes, ".jpg" kept.
// The list's name cell still holds 254 UTF-16 units: where it is cut there,
// it is the name's beginning, and the recovered file's name is what shows the
// whole name was kept.
TEST(FatCases, NamesOf255CharactersAreListedAndRecoveredWhole) {
    TempDir dir;
    ToolVolume v(dir, {"-F", "16", "-s", "1", "-S", "512"}, 8192);
    ASSERT_TRUE(v.ok);
    const std::string ascii = std::string(251, 'a') + ".jpg";
    std::string kanji;
    std::u16string kanji16;
    for (int i = 0; i < 251; ++i) kanji += "\xe6\x9d\xb1", kanji16 += u'\u6771';
    kanji += ".jpg";
    kanji16 += u".jpg";
    ASSERT_EQ(kanji16.size(), 255u);
    const auto first = SeededBytes(3000, 51), second = SeededBytes(2500, 52);
    v.Copy("a", first, "/" + ascii);
    v.Copy("k", second, "/KANJI.JPG");
    v.Run({"mdel", "-i", v.image, "::/" + ascii, "::/KANJI.JPG"});
    auto bytes = ReadFileBytes(v.image);
    const std::size_t root = RootOffset(bytes);
    // The ASCII name's 20 pieces and short entry, then KANJI.JPG's entry.
    ASSERT_EQ(bytes[root + 20 * 32 + 11], 0x20);
    const std::size_t kanjiAt = root + 21 * 32;
    ASSERT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(kanjiAt + 1),
                          bytes.begin() + static_cast<std::ptrdiff_t>(kanjiAt + 11)),
              "ANJI   JPG");
    auto entries = fat_testing::LongEntries(kanji16, true, fat_testing::Checksum("______~1JPG"));
    ASSERT_EQ(entries.size(), 20u);
    std::vector<unsigned char> shortEntry(bytes.begin() + static_cast<std::ptrdiff_t>(kanjiAt),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(kanjiAt + 32));
    const std::string short11 = "\xE5_____~1JPG";
    std::copy(short11.begin(), short11.end(), shortEntry.begin());
    entries.emplace_back(shortEntry.begin(), shortEntry.end());
    for (std::size_t e = 0; e < entries.size(); ++e)
        std::copy(entries[e].begin(), entries[e].end(), bytes.begin() + static_cast<std::ptrdiff_t>(kanjiAt + e * 32));
    WriteFileBytes(v.image, bytes);

    const auto rows = ScanRows(v.image);
    ASSERT_EQ(rows.size(), 2u);
    for (const std::string* name : {&ascii, static_cast<const std::string*>(&kanji)}) {
        const auto& row = rows[name == &ascii ? 0 : 1];
        SCOPED_TRACE(name->substr(0, 6));
        EXPECT_EQ(row[9], "Intact");
        // Whole, or cut at 254 UTF-16 units: without the final "g".
        if (row[0] != *name) {
            EXPECT_EQ(row[0], name->substr(0, name->size() - 1));
        }
    }
    const std::string to = dir.File("out");
    std::filesystem::create_directories(to);
    std::string err;
    ASSERT_EQ(RunCli({"recover", v.image, "--to", to, "--all", "--yes"}, nullptr, &err), 0) << err;
    EXPECT_EQ(ReadFileBytes(to + "/" + ascii), first);
    std::vector<std::string> written;
    for (const auto& f : std::filesystem::directory_iterator(to)) written.push_back(f.path().filename().string());
    ASSERT_EQ(written.size(), 2u);
    const std::string cut = written[0] == ascii ? written[1] : written[0];
    EXPECT_LE(cut.size(), 255u);
    EXPECT_GE(cut.size(), 250u);
    EXPECT_EQ(cut, kanji.substr(0, cut.size() - 4) + ".jpg");
    EXPECT_EQ(ReadFileBytes(to + "/" + cut), second);
}

// Three deleted files fragmented and interleaved with each other and with
// fillers, as mtools lays them out (the first free clusters): twelve
// one-cluster fillers F1..F12 at clusters 2..13; F2, F4, F6 deleted, ALPHA
// written (3, 5, 7); F3, F5, F8 deleted, BRAVO written (4, 6, 9); F10, F12
// deleted, CHARLIE written (11, 13, 14); then the three and F7, F11 deleted.
// No chain is left, so each is a guess from its first cluster over free
// clusters no other found item claims. A file that comes back as written
// may be Intact or a guess; one that does not is never Intact. The fillers
// deleted last, F7 and F11, whose clusters no file took again, come back as
// written, but nothing on the volume tells them from F6, whose cluster ALPHA
// took: the guesses jump over all three, and those files are no older than
// the fillers, so each filler is a guess too.
TEST(FatCases, InterleavedFragmentsOfDeletedFilesAreNeverIntactOverOtherBytes) {
    TempDir dir;
    ToolVolume v(dir, {"-F", "16", "-s", "1", "-S", "512"}, 8192);
    ASSERT_TRUE(v.ok);
    std::vector<std::vector<unsigned char>> fillers;
    for (unsigned i = 1; i <= 12; ++i) {
        fillers.push_back(SeededBytes(512, 60 + i));
        v.Copy("f", fillers.back(), "/F" + std::to_string(i) + ".BIN");
    }
    auto del = [&](std::vector<std::string> names) {
        std::vector<std::string> argv = {"mdel", "-i", v.image};
        for (auto& n : names) argv.push_back("::/" + n);
        v.Run(argv);
    };
    const auto alpha = SeededBytes(1400, 71), bravo = SeededBytes(1500, 72), charlie = SeededBytes(1300, 73);
    del({"F2.BIN", "F4.BIN", "F6.BIN"});
    v.Copy("a", alpha, "/ALPHA.BIN");
    del({"F3.BIN", "F5.BIN", "F8.BIN"});
    v.Copy("b", bravo, "/BRAVO.BIN");
    del({"F10.BIN", "F12.BIN"});
    v.Copy("c", charlie, "/CHARLIE.BIN");
    {
        // The layout as written: each target's clusters.
        const auto bytes = ReadFileBytes(v.image);
        const Geometry g(bytes);
        auto at = [&](std::uint64_t c, const std::vector<unsigned char>& file, std::size_t part) {
            return std::equal(file.begin() + static_cast<std::ptrdiff_t>(part * 512),
                              file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), part * 512 + 512)),
                              bytes.begin() + static_cast<std::ptrdiff_t>(g.At(c)));
        };
        EXPECT_TRUE(at(3, alpha, 0) && at(5, alpha, 1) && at(7, alpha, 2));
        EXPECT_TRUE(at(4, bravo, 0) && at(6, bravo, 1) && at(9, bravo, 2));
        EXPECT_TRUE(at(11, charlie, 0) && at(13, charlie, 1) && at(14, charlie, 2));
    }
    del({"ALPHA.BIN", "BRAVO.BIN", "CHARLIE.BIN", "F7.BIN", "F11.BIN"});
    const auto rows = ScanRows(v.image);
    struct Target {
        const char* name;
        const std::vector<unsigned char>* bytes;
    };
    for (const Target& t : {Target{"$LPHA.BIN", &alpha}, Target{"$RAVO.BIN", &bravo}, Target{"$HARLIE.BIN", &charlie}}) {
        SCOPED_TRACE(t.name);
        const int r = RowOf(rows, t.name);
        ASSERT_GE(r, 0);
        const auto got = Recovered(v.image, dir, t.name);
        if (got != *t.bytes) {
            EXPECT_NE(rows[r][9], "Intact");
        }
    }
    struct Filler {
        const char* name;
        bool comesBack;
    };
    for (const Filler& f : {Filler{"$6.BIN", false}, Filler{"$7.BIN", true}, Filler{"$11.BIN", true}}) {
        SCOPED_TRACE(f.name);
        const int r = RowOf(rows, f.name);
        ASSERT_GE(r, 0);
        EXPECT_EQ(rows[r][9], "Guessed");
        const auto& written = fillers[std::stoul(std::string(f.name + 1)) - 1];
        EXPECT_EQ(Recovered(v.image, dir, f.name) == written, f.comesBack);
    }
}

namespace {

// Sets SOURCE_DATE_EPOCH, the clock mtools stamps its entries with, while it lives.
class ToolClock {
public:
    ~ToolClock() { unsetenv("SOURCE_DATE_EPOCH"); }
    void Set(long long seconds) { setenv("SOURCE_DATE_EPOCH", std::to_string(seconds).c_str(), 1); }
};

}  // namespace

// A card like the public DFTT test image #6 ("FAT Undelete Test #1"): a 6 MB
// FAT16 with six deleted files and two deleted folders, written by mtools,
// which takes the first free clusters. Its clusters are 1 KiB (two sectors),
// so that sing.dat (780 bytes) is one cluster and frag1.dat (1584) has two
// to be fragmented over. The holes the fragments go into are left by files
// deleted again whose directory slots the later files take: nothing of them
// is left on the card. Three layouts of the root's files, by cluster:
//
//   frag1 inside frag2's jump:  2 sing | 3-4 frag2 | 5 frag1 | 6-9 mult1 | 10 frag1 | 11-12 frag2
//   frag1 runs on past frag2:   2 sing | 3-4 frag2 | 5 frag1 | 6-7 frag2 | 8 frag1 | 9-12 mult1
//   frag1 before frag2's rest:  2 sing | 3-4 frag2 | 5-6 frag1 | 7-8 frag2 | 9-12 mult1
//
// and in each 13 dir1 | 14 dir1\dir2 | 15 frag3 | 16-17 dir1\mult2 | 18 frag3.
// Everything is deleted at the end, written ten seconds apart or all in one
// second. The Sleuth Kit's icat reads a file on from its first cluster, so
// it gives frag1, frag2 and frag3 wrong (all but the third layout's frag1).
//
// The first layout comes back whole. The other two are one card to the
// volume: the same entries, first clusters, sizes and free clusters, frag2
// written first in both (its holes at 5, or at 5 and 6, later refilled by
// frag1). The older file laid out first reads the second layout; of one
// age, the surer guess (the run straight on from frag1's first cluster)
// reads the third. Where the card was the other one, frag1 and frag2 come
// back wrong, and are never Intact. Files no guess jumps over are Intact.
TEST(FatCases, ADfttLikeCardGivesEveryFileBackWhereTheVolumeTellsItsClusters) {
    enum Layout { Inside, RunsOn, Before };
    struct Case {
        const char* what;
        Layout layout;
        bool oneSecond;
        std::vector<const char*> wrongAllowed;  // may come back wrong (never Intact)
    };
    const Case cases[] = {
        {"frag1 inside frag2's jump", Inside, false, {}},
        {"frag1 inside frag2's jump, one second", Inside, true, {}},
        {"frag1 runs on past frag2", RunsOn, false, {}},
        {"frag1 runs on past frag2, one second", RunsOn, true, {"frag1.dat", "frag2.dat"}},
        {"frag1 before frag2's rest", Before, false, {"frag1.dat", "frag2.dat"}},
        {"frag1 before frag2's rest, one second", Before, true, {}},
    };
    struct File {
        const char* path;  // as written
        const char* row;   // the row's path from the root, as recovery writes it
        std::size_t size;
    };
    const File files[] = {
        {"sing.dat", "$ing.dat", 780},           {"mult1.dat", "$ult1.dat", 3801},
        {"frag1.dat", "$rag1.dat", 1584},        {"frag2.dat", "$rag2.dat", 3873},
        {"dir1/mult2.dat", "$ir1/$ult2.dat", 1715}, {"dir1/dir2/frag3.dat", "$ir1/$ir2/$rag3.dat", 2027},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ToolVolume v(dir, {"-F", "16", "-s", "2", "-S", "512"}, 6144);
        ASSERT_TRUE(v.ok);
        ToolClock clock;
        long long now = 1714564800;  // 2024-05-01 12:00 UTC
        auto step = [&] {
            if (!c.oneSecond) now += 10;
            clock.Set(now);
        };
        std::map<std::string, std::vector<unsigned char>> bytes;
        unsigned seed = 600;
        auto put = [&](const std::string& path, std::size_t size) {
            step();
            bytes[path] = SeededBytes(size, ++seed);
            v.Copy("x", bytes[path], "/" + path);
        };
        auto del = [&](std::vector<std::string> paths) {
            step();
            std::vector<std::string> argv = {"mdel", "-i", v.image};
            for (auto& p : paths) argv.push_back("::/" + p);
            v.Run(argv);
        };
        auto mkdir = [&](const std::string& path) {
            step();
            v.Run({"mmd", "-i", v.image, "::/" + path});
        };
        std::map<std::string, std::vector<std::uint64_t>> clusters;
        put("sing.dat", 780);
        switch (c.layout) {
        case Inside:
            put("h1.dat", 2048);
            put("h2.dat", 1024);
            put("mult1.dat", 3801);
            put("h3.dat", 1024);
            del({"h2.dat", "h3.dat"});
            put("frag1.dat", 1584);
            del({"h1.dat"});
            put("frag2.dat", 3873);
            clusters = {{"frag2.dat", {3, 4, 11, 12}}, {"frag1.dat", {5, 10}}, {"mult1.dat", {6, 7, 8, 9}}};
            break;
        case RunsOn:
        case Before:
            put("h1.dat", 2048);
            put("h2.dat", c.layout == RunsOn ? 1024 : 2048);
            del({"h1.dat"});
            put("frag2.dat", 3873);
            del({"h2.dat"});
            put("frag1.dat", 1584);
            put("mult1.dat", 3801);
            clusters = {{"mult1.dat", {9, 10, 11, 12}}};
            clusters["frag2.dat"] = c.layout == RunsOn ? std::vector<std::uint64_t>{3, 4, 6, 7}
                                                       : std::vector<std::uint64_t>{3, 4, 7, 8};
            clusters["frag1.dat"] = c.layout == RunsOn ? std::vector<std::uint64_t>{5, 8}
                                                       : std::vector<std::uint64_t>{5, 6};
            break;
        }
        mkdir("dir1");
        mkdir("dir1/dir2");
        put("dir1/dir2/h4.dat", 1024);
        put("dir1/mult2.dat", 1715);
        del({"dir1/dir2/h4.dat"});
        put("dir1/dir2/frag3.dat", 2027);
        clusters["sing.dat"] = {2};
        clusters["dir1/mult2.dat"] = {16, 17};
        clusters["dir1/dir2/frag3.dat"] = {15, 18};
        {
            // The layout as written.
            const auto image = ReadFileBytes(v.image);
            const Geometry g(image);
            ASSERT_EQ(g.cluster, 1024u);
            for (const auto& [path, at] : clusters) {
                const auto& file = bytes[path];
                ASSERT_EQ(at.size(), (file.size() + 1023) / 1024) << path;
                for (std::size_t k = 0; k < at.size(); ++k) {
                    const auto from = file.begin() + static_cast<std::ptrdiff_t>(k * 1024);
                    const auto to = file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), k * 1024 + 1024));
                    EXPECT_TRUE(std::equal(from, to, image.begin() + static_cast<std::ptrdiff_t>(g.At(at[k]))))
                        << path << " part " << k << " not in cluster " << at[k];
                }
            }
        }
        del({"sing.dat", "mult1.dat", "frag1.dat", "frag2.dat"});
        step();
        v.Run({"mdeltree", "-i", v.image, "::/dir1"});
        {
            // Only the card's own items are left, all deleted.
            std::string out;
            ASSERT_EQ(RunProgram({"fls", "-r", "-d", "-p", v.image}, &out, nullptr), 0);
            std::vector<std::string> listed;
            for (std::size_t at = 0, end; at < out.size(); at = end + 1) {
                end = out.find('\n', at);
                if (end == std::string::npos) end = out.size();
                const std::string line = out.substr(at, end - at);
                if (line.find('\t') != std::string::npos) listed.push_back(line.substr(line.find('\t') + 1));
            }
            std::sort(listed.begin(), listed.end());
            EXPECT_EQ(listed, (std::vector<std::string>{"_ing.dat", "_ir1", "_ir1/_ir2", "_ir1/_ir2/_rag3.dat",
                                                        "_ir1/_ult2.dat", "_rag1.dat", "_rag2.dat", "_ult1.dat"}))
                << out;
        }
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(deep ? "with the deep scan" : "walk");
            const auto rows = ScanRows(v.image, deep);
            const std::string to = dir.File(deep ? "out-deep" : "out");
            std::filesystem::create_directories(to);
            std::vector<std::string> args = {"recover", v.image, "--to", to, "--all", "--yes"};
            if (deep) args.push_back("--deep");
            std::string err;
            RunCli(args, nullptr, &err);
            std::size_t written = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(to))
                written += entry.is_regular_file();
            EXPECT_EQ(written, std::size(files)) << err;
            std::map<std::string, std::string> times;
            for (const File& f : files) {
                SCOPED_TRACE(f.path);
                // Its row, in its folder.
                const std::string row = f.row;
                const std::string name = row.substr(row.rfind('/') + 1);
                std::string folder = "D:\\" + row.substr(0, row.size() - name.size());
                if (folder.back() == '/') folder.pop_back();
                std::replace(folder.begin(), folder.end(), '/', '\\');
                int found = -1;
                for (std::size_t r = 0; r < rows.size(); ++r) {
                    if (rows[r][0] == name && rows[r][1].substr(2) == folder.substr(2)) {
                        EXPECT_EQ(found, -1) << "listed twice";
                        found = static_cast<int>(r);
                    }
                }
                ASSERT_GE(found, 0);
                times[f.path] = rows[static_cast<std::size_t>(found)][4];
                const std::string state = rows[static_cast<std::size_t>(found)][9];
                const bool same = ReadFileBytes(to + "/" + row) == bytes[f.path];
                const bool mayBeWrong = std::find_if(c.wrongAllowed.begin(), c.wrongAllowed.end(), [&](const char* p) {
                                            return f.path == std::string(p);
                                        }) != c.wrongAllowed.end();
                if (!mayBeWrong) {
                    EXPECT_TRUE(same) << state;
                }
                if (!same) {
                    EXPECT_NE(state, "Intact");
                }
                if (std::string(f.path) == "sing.dat") {
                    EXPECT_EQ(state, "Intact");
                }
            }
            // mtools took the clock it was given: the first file and the
            // last are two minutes apart, or of one minute.
            EXPECT_EQ(times["sing.dat"] == times["dir1/dir2/frag3.dat"], c.oneSecond);
        }
    }
}
