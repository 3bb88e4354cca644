// The exFAT engine: its on-disk structures, and salvik-cli over the exfat
// fixture (made by mkfs.exfat and exfat-fuse) against what was written and
// what The Sleuth Kit reads, with damaged copies of it made here.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "app/recoverywriter.h"
#include "core/bytes.h"
#include "core/founditemlist.h"
#include "core/globals.h"
#include "core/text.h"
#include "exfat/exfatdrive.h"
#include "platform/device.h"
#include "platform/drivemap.h"
#include "support/dialogharness.h"
#include "support/testview.h"
#include "exfat/bootregion.h"
#include "exfat/entryset.h"
#include "exfat/upcase.h"
#include "support/fixtures.h"

using testing_support::ReadFileBytes;
using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::SplitTsv;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

using Image = std::vector<unsigned char>;
using Rows = std::vector<std::vector<std::string>>;

struct ManifestItem {
    std::string path;  // from the root, "/" separators
    bool isDir = false, deleted = false, intact = false;
    std::uint64_t size = 0;
    std::string sha256;
    int tskInode = 0;
};

std::vector<ManifestItem> Manifest() {
    std::ifstream in(testing_support::FixturePath("exfat.manifest.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<ManifestItem> items;
    for (const auto& v : QJsonDocument::fromJson(QByteArray::fromStdString(text)).object()["items"].toArray()) {
        const QJsonObject o = v.toObject();
        ManifestItem item;
        item.path = o["path"].toString().toStdString();
        item.isDir = o["is_dir"].toBool();
        item.deleted = o["deleted"].toBool();
        item.intact = o["data_intact"].toBool();
        item.size = static_cast<std::uint64_t>(o["size"].toDouble());
        item.sha256 = o["sha256"].toString().toStdString();
        item.tskInode = o["tsk_inode"].toInt();
        items.push_back(item);
    }
    return items;
}

using testing_support::Sha256;

// A row's path from the volume root with "/" separators ("D:\Docs" + "a" -> "Docs/a").
std::string RowPath(const std::vector<std::string>& row) {
    std::string folder = row[1].size() > 3 ? row[1].substr(3) : "";
    for (char& c : folder)
        if (c == '\\') c = '/';
    return folder.empty() ? row[0] : folder + "/" + row[0];
}

// A path as the list shows it: its names whole (255-character ones too).
std::string ListedPath(const std::string& path) {
    return path;
}

std::uint32_t U32(const Image& img, std::size_t at) { return core::U32(core::Bytes(img), at).value_or(0); }
void PutU32(Image& img, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutU64(Image& img, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) img[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// Geometry of the fixture, from its boot sector.
struct Geometry {
    std::uint64_t heap, clusterBytes, fat;
    explicit Geometry(const Image& img)
        : heap(std::uint64_t{U32(img, 88)} << img[108]),
          clusterBytes(std::uint64_t{1} << (img[108] + img[109])),
          fat(std::uint64_t{U32(img, 80)} << img[108]) {}
    std::uint64_t Cluster(std::uint64_t c) const { return heap + (c - 2) * clusterBytes; }
};

// Rewrites the set checksum of the set at `at` after an edit.
void FixSetChecksum(Image& img, std::size_t at) {
    const std::size_t bytes = (std::size_t{img[at + 1]} + 1) * exfat::kEntrySize;
    const std::uint16_t sum = exfat::SetChecksum(core::Bytes(img.data() + at, bytes));
    img[at + 2] = static_cast<unsigned char>(sum);
    img[at + 3] = static_cast<unsigned char>(sum >> 8);
}

// Rewrites the checksum sector of the main boot region.
void FixBootChecksum(Image& img) {
    const std::uint32_t sum = exfat::BootChecksum(core::Bytes(img.data(), 512 * 11));
    for (std::size_t i = 512 * 11; i < 512 * 12; i += 4) PutU32(img, i, sum);
}

// A sink that lists nothing and answers the deep-scan question with `deep`.
struct QuietSink : core::EngineSink {
    bool deep = false;
    std::vector<std::string> messages;
    void ItemsAdded(core::ItemId, core::ItemId) override {}
    void ItemsCleared() override {}
    void StatesChanged() override {}
    void Progress(std::uint64_t, std::uint64_t, bool) override {}
    void Message(const std::string& text, core::Tone) override { messages.push_back(text); }
    bool Ask(core::Question, const std::string&) override { return deep; }
    bool StopRequested() const override { return false; }
    void Busy(bool) override {}
};

class ExFatFixture : public ::testing::Test {
protected:
    void SetUp() override {
        image = testing_support::UnpackFixture("exfat", dir.path());
        if (image.empty()) GTEST_SKIP() << "exfat fixture missing";
        original = ReadFileBytes(image);
        ASSERT_FALSE(original.empty());
    }
    Rows Scan(const std::string& path, bool deep = false, int* status = nullptr, std::string* err = nullptr) {
        std::string out;
        std::vector<std::string> args{"scan", path, "--format", "tsv"};
        if (deep) args.push_back("--deep");
        const int rc = RunCli(args, &out, err);
        if (status) *status = rc;
        return SplitTsv(out);
    }
    // The offset on the volume of a row's File entry.
    std::size_t SetOffset(const std::vector<std::string>& row) const {
        return static_cast<std::size_t>(Geometry(original).Cluster(std::stoull(row[7])) + std::stoull(row[8]));
    }
    const std::vector<std::string>* Find(const Rows& rows, const std::string& path) const {
        for (const auto& row : rows)
            if (RowPath(row) == path && row[1].find("<unknown>") == std::string::npos) return &row;
        return nullptr;
    }
    std::string Edited(const Image& img, const std::string& name = "edited.img") {
        const std::string path = dir.File(name);
        EXPECT_TRUE(WriteFileBytes(path, img));
        return path;
    }

    TempDir dir;
    std::string image;
    Image original;
};

}  // namespace

// --- structures --------------------------------------------------------------

TEST(ExFatStructures, EntrySetChecksumNameAndLengthChecks) {
    // A deleted set of three entries: File, Stream, one File Name ("ab.txt").
    Image set(96, 0);
    set[0] = 0x05;
    set[1] = 2;
    set[4] = 0x20;
    set[32] = 0x40;
    set[33] = 0x01;
    set[35] = 6;
    PutU64(set, 32 + 8, 100);
    PutU32(set, 32 + 20, 7);
    PutU64(set, 32 + 24, 200);
    set[64] = 0x41;
    const char16_t name[] = u"ab.txt";
    for (int i = 0; i < 6; ++i) set[64 + 2 + 2 * i] = static_cast<unsigned char>(name[i]);
    FixSetChecksum(set, 0);

    exfat::EntrySet parsed;
    ASSERT_EQ(exfat::ParseEntrySet(core::Bytes(set), true, parsed), exfat::SetStatus::Ok);
    EXPECT_EQ(exfat::ToUtf8(parsed.name), "ab.txt");
    EXPECT_EQ(parsed.validDataLength, 100u);
    EXPECT_EQ(parsed.dataLength, 200u);
    EXPECT_EQ(parsed.firstCluster, 7u);
    // The same set in use is not taken for a deleted one, nor the other way round.
    EXPECT_EQ(exfat::ParseEntrySet(core::Bytes(set), false, parsed), exfat::SetStatus::NotFile);

    struct Case {
        const char* what;
        std::size_t at;
        unsigned char value;
        bool fixChecksum;
        exfat::SetStatus want;
    };
    const Case cases[] = {
        {"a changed byte without a new checksum", 64 + 2, 'X', false, exfat::SetStatus::BadChecksum},
        {"a name longer than one File Name entry holds", 35, 16, true, exfat::SetStatus::BadName},
        {"a name of no characters", 35, 0, true, exfat::SetStatus::BadName},
        {"more secondaries than the bytes hold", 1, 5, true, exfat::SetStatus::Incomplete},
        {"a stream entry still in use", 32, 0xC0, true, exfat::SetStatus::Incomplete},
    };
    for (const Case& c : cases) {
        Image damaged = set;
        damaged[c.at] = c.value;
        if (c.fixChecksum && c.at != 1) FixSetChecksum(damaged, 0);
        EXPECT_EQ(exfat::ParseEntrySet(core::Bytes(damaged), true, parsed), c.want) << c.what;
    }
    // A valid length beyond the length is damage.
    Image longer = set;
    PutU64(longer, 32 + 8, 201);
    FixSetChecksum(longer, 0);
    EXPECT_EQ(exfat::ParseEntrySet(core::Bytes(longer), true, parsed), exfat::SetStatus::Incomplete);
}

TEST(ExFatStructures, TimestampsAndUtcOffsets) {
    exfat::Stamp s{};
    // 2024-02-29 13:45:58
    const std::uint32_t value = ((2024u - 1980) << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (45u << 5) | 29u;
    ASSERT_TRUE(exfat::DecodeTimestamp(value, s));
    EXPECT_EQ(s.year, 2024);
    EXPECT_EQ(s.month, 2);
    EXPECT_EQ(s.day, 29);
    EXPECT_EQ(s.hour, 13);
    EXPECT_EQ(s.minute, 45);
    EXPECT_EQ(s.second, 58);
    EXPECT_FALSE(exfat::DecodeTimestamp(0, s));  // month 0
    int minutes = 0;
    EXPECT_FALSE(exfat::UtcOffsetMinutes(0x04, minutes));  // not marked valid
    ASSERT_TRUE(exfat::UtcOffsetMinutes(0x80 | 0x08, minutes));
    EXPECT_EQ(minutes, 120);
    ASSERT_TRUE(exfat::UtcOffsetMinutes(0x80 | 0x7C, minutes));  // -4 quarters
    EXPECT_EQ(minutes, -60);
}

TEST_F(ExFatFixture, BootRegionChecksGeometryAndFallsBackToTheBackup) {
    exfat::BootError error{};
    const auto boot = exfat::ParseBootRegion(core::Bytes(original).subspan(0, 512 * 12), original.size(), error);
    ASSERT_TRUE(boot) << static_cast<int>(error);
    EXPECT_EQ(boot->BytesPerCluster(), 4096u);

    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        int width;
        exfat::BootError want;
    };
    const Case cases[] = {
        {"sector size shift 13", 108, 13, 1, exfat::BootError::BadGeometry},
        {"clusters of 64 MiB", 109, 17, 1, exfat::BootError::BadGeometry},
        {"three FATs", 110, 3, 1, exfat::BootError::BadGeometry},
        {"FAT inside the boot regions", 80, 12, 4, exfat::BootError::BadGeometry},
        {"heap before the FAT ends", 88, 100, 4, exfat::BootError::BadGeometry},
        {"more clusters than the volume holds", 92, 0x100000, 4, exfat::BootError::BadGeometry},
        {"root folder outside the heap", 96, 1, 4, exfat::BootError::BadGeometry},
        {"a legacy field set", 20, 1, 1, exfat::BootError::BadGeometry},
    };
    for (const Case& c : cases) {
        Image img = original;
        if (c.width == 1) {
            img[c.at] = static_cast<unsigned char>(c.value);
        } else {
            PutU32(img, c.at, c.value);
        }
        FixBootChecksum(img);
        exfat::ParseBootRegion(core::Bytes(img).subspan(0, 512 * 12), img.size(), error);
        EXPECT_EQ(error, c.want) << c.what;
    }

    // A main region whose checksum is wrong: the backup serves, and the scan
    // lists the same rows.
    Image img = original;
    img[100] ^= 0xFF;  // the serial, which the checksum covers
    exfat::ParseBootRegion(core::Bytes(img).subspan(0, 512 * 12), img.size(), error);
    EXPECT_EQ(error, exfat::BootError::BadChecksum);
    EXPECT_EQ(Scan(Edited(img)), Scan(image));
    // Both damaged: a clear message, no rows.
    for (std::size_t i = 512 * 12 + 100; i < 512 * 12 + 101; ++i) img[i] ^= 0xFF;
    int rc = 0;
    std::string err;
    EXPECT_TRUE(Scan(Edited(img, "both.img"), false, &rc, &err).empty());
    EXPECT_NE(err.find("boot region and its backup are damaged"), std::string::npos) << err;
}

// --- the walk and the deep scan ----------------------------------------------

TEST_F(ExFatFixture, WalkListsEveryDeletedItemTheSleuthKitListsWithItsCells) {
    const Rows rows = Scan(image);
    std::set<std::string> listed;
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 10u);
        listed.insert(RowPath(row));
    }
    std::set<std::string> expected;
    for (const auto& item : Manifest())
        if (item.deleted) expected.insert(ListedPath(item.path));
    EXPECT_EQ(listed, expected);

    // And what fls lists now, apart from its own orphan folder.
    std::string fls;
    ASSERT_EQ(RunProgram({"fls", "-r", "-d", "-p", image}, &fls, nullptr), 0);
    std::set<std::string> tsk;
    std::size_t start = 0;
    while (start < fls.size()) {
        const std::size_t end = fls.find('\n', start);
        const std::string line = fls.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? fls.size() : end + 1;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string path = line.substr(tab + 1);
        if (path.rfind("$OrphanFiles", 0) != 0) tsk.insert(ListedPath(path));
    }
    EXPECT_EQ(listed, tsk);

    const auto* folder = Find(rows, "Old");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ((*folder)[3], "");
    EXPECT_EQ((*folder)[5], "D");
    const auto* deep = Find(rows, "Docs/Work/Deep/deep.bin");
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(std::stoull((*deep)[3]), 13000u);
    EXPECT_EQ((*deep)[5], "A");
    EXPECT_EQ((*deep)[4].size(), 16u);  // "YYYY/MM/DD hh:mm"

    // The filter, in small letters, matches names in any case.
    std::string out;
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv", "--filter", "CHILD"}, &out), 0);
    const Rows filtered = SplitTsv(out);
    ASSERT_EQ(filtered.size(), 2u);
    for (const auto& row : filtered) EXPECT_NE(row[0].find("child"), std::string::npos);

    // Case is folded over all of Unicode, not only ASCII.
    const std::pair<const char*, const char*> unicode[] = {
        {"\xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC", "Ελληνικά αρχεία.txt"},  // ελληνικά
        {"GR\xC3\x9C" "SSE", "-Grüße-Ωμέγα-"},  // GRÜSSE finds Grüße
        {"\xC3\x91" "AME", "ñame"},               // ÑAME
    };
    for (const auto& [filter, part] : unicode) {
        SCOPED_TRACE(filter);
        ASSERT_EQ(RunCli({"scan", image, "--format", "tsv", "--filter", filter}, &out), 0);
        const Rows found = SplitTsv(out);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(found[0][0].find(part), std::string::npos);
    }
}

TEST_F(ExFatFixture, DeepScanListsTheFilesOfTheDeletedFolderAgainUnderUnknown) {
    const Rows walk = Scan(image);
    const Rows deep = Scan(image, true);
    ASSERT_GT(deep.size(), walk.size());
    EXPECT_TRUE(std::equal(walk.begin(), walk.end(), deep.begin()));
    std::set<std::string> unknown;
    // The image's letter is the first one the machine's own drives leave free.
    const std::string root = walk.front()[1].substr(0, 3);
    for (std::size_t i = walk.size(); i < deep.size(); ++i) {
        EXPECT_EQ(deep[i][1], root + "<unknown>");
        EXPECT_NE(deep[i][3], "");  // files only
        unknown.insert(deep[i][0]);
    }
    // The sets of the deleted folder lie in free clusters; the root's do not.
    EXPECT_TRUE(unknown.count("child one.txt"));
    EXPECT_TRUE(unknown.count("child two.bin"));
    EXPECT_FALSE(unknown.count("contiguous.bin"));

    // Their data comes back from the deep-scan rows as from the walk's.
    std::string list;
    for (std::size_t i = walk.size(); i < deep.size(); ++i) list += (list.empty() ? "" : ",") + std::to_string(i);
    const std::string to = dir.File("deep-out");
    std::filesystem::create_directory(to);
    ASSERT_EQ(RunCli({"recover", image, "--deep", "--to", to, "--rows", list, "--yes"}), 0);
    for (const auto& item : Manifest()) {
        if (item.path == "Old/child one.txt" || item.path == "Old/Sub/child two.bin") {
            EXPECT_EQ(Sha256(ReadFileBytes(to + "/" + item.path.substr(item.path.rfind('/') + 1))), item.sha256)
                << item.path;
        }
    }
}

// --- recovery ------------------------------------------------------------------

TEST_F(ExFatFixture, RecoveryGivesTheWrittenBytesAndReportsTheOverwrittenFile) {
    const Rows rows = Scan(image);
    const std::string to = dir.File("out");
    std::filesystem::create_directory(to);
    std::string err;
    // Every top-level row: files and the deleted folder with its items.
    std::string list;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i][1].size() > 3 && RowPath(rows[i]).rfind("Old/", 0) == 0) continue;
        list += (list.empty() ? "" : ",") + std::to_string(i);
    }
    EXPECT_NE(RunCli({"recover", image, "--to", to, "--rows", list, "--yes"}, nullptr, &err), 0);
    EXPECT_NE(err.find("1 item(s) could not be recovered: victim.bin. Not written, because other files now use "
                       "their clusters (Overwritten): "),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(":\\Docs\\victim.bin."), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(to + "/victim.bin"));

    int checked = 0;
    for (const auto& item : Manifest()) {
        if (!item.deleted || item.isDir || !item.intact) continue;
        // A 255-character name comes whole from its entry set, shortened only
        // to what a name on the destination can hold.
        const std::string name = app::MakeSafeName(
            item.path.substr(item.path.rfind('/') == std::string::npos ? 0 : item.path.rfind('/') + 1));
        const std::string target = item.path.rfind("Old/", 0) == 0 ? to + "/" + item.path : to + "/" + name;
        const Image got = ReadFileBytes(target);
        EXPECT_EQ(Sha256(got), item.sha256) << item.path;
        // The Sleuth Kit reads the same bytes.
        std::string icat;
        ASSERT_EQ(RunProgram({"icat", image, std::to_string(item.tskInode)}, &icat, nullptr), 0) << item.path;
        EXPECT_TRUE(icat.size() == got.size() && std::equal(got.begin(), got.end(), icat.begin(),
                                                            [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }))
            << item.path;
        ++checked;
    }
    EXPECT_EQ(checked, 10);
    EXPECT_TRUE(std::filesystem::is_directory(to + "/Old/Sub"));
    // Recovery never writes to the volume.
    EXPECT_EQ(ReadFileBytes(image), original);
}

TEST_F(ExFatFixture, OnlyTheValidLengthIsReadAndTheRestIsZeros) {
    Rows rows = Scan(image);
    ASSERT_NE(Find(rows, "contiguous.bin"), nullptr);
    const std::vector<std::string> row = *Find(rows, "contiguous.bin");
    Image img = original;
    const std::size_t at = SetOffset(row);
    PutU64(img, at + 32 + 8, 10000);
    FixSetChecksum(img, at);
    const std::string edited = Edited(img);
    rows = Scan(edited);
    std::size_t index = 0;
    while (index < rows.size() && rows[index][0] != "contiguous.bin") ++index;
    ASSERT_LT(index, rows.size());
    const std::string to = dir.File("out");
    std::filesystem::create_directory(to);
    ASSERT_EQ(RunCli({"recover", edited, "--to", to, "--rows", std::to_string(index), "--yes"}), 0);
    const Image got = ReadFileBytes(to + "/contiguous.bin");
    ASSERT_EQ(got.size(), 41083u);
    const std::size_t data = static_cast<std::size_t>(Geometry(original).Cluster(std::stoull(row[6])));
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10000, original.begin() + static_cast<std::ptrdiff_t>(data)));
    EXPECT_TRUE(std::all_of(got.begin() + 10000, got.end(), [](unsigned char b) { return b == 0; }));

    // A length beyond 4 GiB shows whole in the size cell.
    PutU64(img, at + 32 + 24, 5ull << 30);
    FixSetChecksum(img, at);
    bool shown = false;
    for (const auto& r : Scan(Edited(img, "large.img")))
        if (r[0] == "contiguous.bin") shown = std::stoull(r[3]) == (5ull << 30);
    EXPECT_TRUE(shown);
}

TEST_F(ExFatFixture, AnIntactFatChainIsFollowedBeforeTheGuess) {
    // fragmented.bin was written in turns with partner.bin, two clusters
    // each: its clusters are F, F+1, F+4, F+5, ... and partner's lie between.
    const Rows rows = Scan(image);
    ASSERT_NE(Find(rows, "fragmented.bin"), nullptr);
    const std::vector<std::string> row = *Find(rows, "fragmented.bin");
    const std::uint32_t first = static_cast<std::uint32_t>(std::stoul(row[6]));
    const Geometry g(original);
    std::size_t bitmapAt = static_cast<std::size_t>(g.Cluster(U32(original, 96)));
    while (original[bitmapAt] != 0x81) bitmapAt += 32;
    const std::size_t bitmap = static_cast<std::size_t>(g.Cluster(U32(original, bitmapAt + 20)));
    auto bit = [&](Image& img, std::uint32_t c) -> unsigned char& { return img[bitmap + (c - 2) / 8]; };
    std::vector<std::uint32_t> own, partner;
    for (std::uint32_t k = 0; k < 6; ++k) {
        own.insert(own.end(), {first + 4 * k, first + 4 * k + 1});
        partner.insert(partner.end(), {first + 4 * k + 2, first + 4 * k + 3});
    }
    Image img = original;
    for (std::uint32_t c : partner) {
        ASSERT_NE(bit(img, c) & (1u << ((c - 2) % 8)), 0) << "partner's cluster " << c << " is in use";
        bit(img, c) &= static_cast<unsigned char>(~(1u << ((c - 2) % 8)));  // as if partner were deleted too
    }
    std::string want;
    for (const auto& item : Manifest())
        if (item.path == "fragmented.bin") want = item.sha256;

    auto recovered = [&](const Image& edited, const std::string& name) {
        const std::string path = Edited(edited, name + ".img");
        const Rows got = Scan(path);
        std::size_t index = 0;
        while (index < got.size() && got[index][0] != "fragmented.bin") ++index;
        const std::string to = dir.File(name);
        std::filesystem::create_directory(to);
        EXPECT_EQ(RunCli({"recover", path, "--to", to, "--rows", std::to_string(index), "--yes"}), 0);
        return Sha256(ReadFileBytes(to + "/fragmented.bin"));
    };
    // Without a chain the guess runs into the now free clusters of partner.
    EXPECT_NE(recovered(img, "guess"), want);
    // With the chain left in the FAT (as Windows leaves it), the bytes are right.
    for (std::size_t i = 0; i + 1 < own.size(); ++i) PutU32(img, static_cast<std::size_t>(g.fat + 4 * own[i]), own[i + 1]);
    PutU32(img, static_cast<std::size_t>(g.fat + 4 * own.back()), 0xFFFFFFFFu);
    EXPECT_EQ(recovered(img, "chain"), want);
}

TEST_F(ExFatFixture, TwoDeletedChainedFilesWrittenInTurnsGetGuessesThatDoNotOverlap) {
    // fragmented.bin and partner.bin were written in turns, two clusters
    // each (F, F+1 its; F+2, F+3 partner's; ...). partner.bin is deleted
    // here too. Each chain gone, each file's guess of the next free clusters
    // would run over the other's first cluster and guess; the guesses skip
    // what the other claims instead, so neither is said to be overwritten
    // (no live file took their clusters): both are Guessed. With the chains
    // left in the FAT both are Intact with their bytes.
    const Rows rows = Scan(image);
    ASSERT_NE(Find(rows, "fragmented.bin"), nullptr);
    const auto first = static_cast<std::uint32_t>(std::stoul((*Find(rows, "fragmented.bin"))[6]));
    const Geometry g(original);
    std::size_t bitmapAt = static_cast<std::size_t>(g.Cluster(U32(original, 96)));
    while (original[bitmapAt] != 0x81) bitmapAt += 32;
    const std::size_t bitmap = static_cast<std::size_t>(g.Cluster(U32(original, bitmapAt + 20)));
    // partner.bin's set: its File, Stream and Name entries.
    std::size_t partnerSet = 0;
    const std::u16string partnerName = u"partner.bin";
    for (std::size_t at = 64; at + 32 <= original.size() && partnerSet == 0; at += 32) {
        if (original[at] != 0xC1 || original[at - 32] != 0xC0 || original[at - 64] != 0x85) continue;
        bool same = true;
        for (std::size_t k = 0; k < partnerName.size() && same; ++k)
            same = original[at + 2 + 2 * k] == (partnerName[k] & 0xFF) && original[at + 3 + 2 * k] == 0;
        if (same && original[at + 2 + 2 * partnerName.size()] == 0) partnerSet = at - 64;
    }
    ASSERT_NE(partnerSet, 0u);
    ASSERT_EQ(U32(original, partnerSet + 32 + 20), first + 2);
    std::vector<std::uint32_t> own, partner;
    for (std::uint32_t k = 0; k < 6; ++k) {
        own.insert(own.end(), {first + 4 * k, first + 4 * k + 1});
        partner.insert(partner.end(), {first + 4 * k + 2, first + 4 * k + 3});
    }
    std::map<std::string, std::string> want;
    for (const auto& item : Manifest())
        if (item.path == "fragmented.bin" || item.path == "partner.bin") want[item.path] = item.sha256;
    ASSERT_EQ(want.size(), 2u);

    Image deleted = original;
    for (std::size_t k = 0; k < 3; ++k) deleted[partnerSet + 32 * k] &= 0x7F;  // its set's in-use bits
    for (std::uint32_t c : partner) {
        ASSERT_NE(deleted[bitmap + (c - 2) / 8] & (1u << ((c - 2) % 8)), 0) << "partner's cluster " << c;
        deleted[bitmap + (c - 2) / 8] &= static_cast<unsigned char>(~(1u << ((c - 2) % 8)));
    }
    auto chain = [&](Image& img, const std::vector<std::uint32_t>& clusters, bool keep) {
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            const std::uint32_t next = !keep ? 0 : i + 1 < clusters.size() ? clusters[i + 1] : 0xFFFFFFFFu;
            PutU32(img, static_cast<std::size_t>(g.fat + 4 * std::uint64_t{clusters[i]}), next);
        }
    };
    struct Case {
        const char* name;
        bool chainsKept;
    };
    for (const Case& c : {Case{"chains-gone", false}, Case{"chains-kept", true}}) {
        SCOPED_TRACE(c.name);
        Image img = deleted;
        chain(img, own, c.chainsKept);
        chain(img, partner, c.chainsKept);
        const std::string path = Edited(img, std::string(c.name) + ".img");

        // The model: each file's extents start at its own first cluster,
        // hold all its clusters, and no cluster is claimed by both.
        platform::DriveMap::Instance().Clear();
        const char letter = platform::DriveMap::Instance().AddMemoryVolume(
            c.name, std::make_shared<platform::MemoryDevice>(std::vector<std::uint8_t>(img.begin(), img.end())));
        CExFATDrive drive;
        const HANDLE h = CreateFileA((std::string("\\\\.\\") + letter + ":").c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        drive.SetDrive(h, static_cast<BYTE>(letter - 'A' + 1));
        ASSERT_TRUE(drive.Initialize().ok());
        core::FoundItems items;
        QuietSink sink;
        drive.Scan(items, sink);
        std::map<std::string, std::set<std::uint64_t>> clusters;
        std::map<std::string, core::ItemState::Kind> states;
        for (core::ItemId id = 0; id < static_cast<core::ItemId>(items.Size()); ++id) {
            const core::FoundItem& item = items[id];
            if (!want.count(item.name)) continue;
            ASSERT_FALSE(item.extents.empty()) << item.name;
            EXPECT_EQ(item.extents.front().first, item.name == "partner.bin" ? first + 2 : first) << item.name;
            std::set<std::uint64_t>& mine = clusters[item.name];
            for (const core::Extent& e : item.extents)
                for (std::uint64_t k = 0; k < e.count; ++k) mine.insert(e.first + k);
            EXPECT_EQ(mine.size(), item.size / g.clusterBytes) << item.name;
            states[item.name] = item.state.kind;
        }
        ASSERT_EQ(clusters.size(), 2u);
        for (std::uint64_t cluster : clusters["fragmented.bin"])
            EXPECT_EQ(clusters["partner.bin"].count(cluster), 0u) << "both claim cluster " << cluster;
        const core::ItemState::Kind expected = c.chainsKept ? core::ItemState::Intact : core::ItemState::Guessed;
        EXPECT_EQ(states["fragmented.bin"], expected);
        EXPECT_EQ(states["partner.bin"], expected);
        CloseHandle(h);
        platform::DriveMap::Instance().Clear();

        // The list says the same, and recovery writes both.
        const Rows got = Scan(path);
        std::string indexes;
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (!want.count(got[i][0])) continue;
            EXPECT_EQ(got[i][9], c.chainsKept ? "Intact" : "Guessed") << got[i][0];
            indexes += (indexes.empty() ? "" : ",") + std::to_string(i);
        }
        const std::string to = dir.File(std::string(c.name) + "-out");
        std::filesystem::create_directory(to);
        std::string err;
        EXPECT_EQ(RunCli({"recover", path, "--to", to, "--rows", indexes, "--yes"}, nullptr, &err), 0) << err;
        for (const auto& [name, sha] : want) {
            const Image bytes = ReadFileBytes(to + "/" + name);
            EXPECT_EQ(bytes.size(), 49152u) << name;
            if (c.chainsKept) {
                EXPECT_EQ(Sha256(bytes), sha) << name;
            } else {
                EXPECT_NE(err.find(name + ": guessed, check it"), std::string::npos) << err;
            }
        }
    }
}

TEST_F(ExFatFixture, DamagedVolumesEndWithAMessageOrASkippedEntry) {
    const Rows rows = Scan(image);
    const Geometry g(original);
    const std::uint32_t root = U32(original, 96);

    // A set whose checksum no longer fits is not listed; the rest are.
    {
        Image img = original;
        const auto* row = Find(rows, "contiguous.bin");
        ASSERT_NE(row, nullptr);
        img[SetOffset(*row) + 64 + 2] ^= 0x01;
        const Rows got = Scan(Edited(img, "checksum.img"));
        EXPECT_EQ(got.size(), rows.size() - 1);
        EXPECT_EQ(Find(got, "contiguous.bin"), nullptr);
    }
    // A name length beyond the set's name entries: skipped.
    {
        Image img = original;
        const auto* row = Find(rows, "sparse tail.bin");
        ASSERT_NE(row, nullptr);
        img[SetOffset(*row) + 32 + 3] = 200;
        FixSetChecksum(img, SetOffset(*row));
        const Rows got = Scan(Edited(img, "namelength.img"));
        EXPECT_EQ(got.size(), rows.size() - 1);
    }
    // Chains that loop: the root folder onto itself, and a deleted file's
    // first cluster onto itself. Both end; the file still comes back whole.
    {
        Image img = original;
        PutU32(img, static_cast<std::size_t>(g.fat + 4 * root), root);
        const auto* row = Find(rows, "fragmented.bin");
        ASSERT_NE(row, nullptr);
        const std::uint32_t first = static_cast<std::uint32_t>(std::stoul((*row)[6]));
        PutU32(img, static_cast<std::size_t>(g.fat + 4 * first), first);
        const std::string edited = Edited(img, "cycle.img");
        const Rows got = Scan(edited, true);
        EXPECT_GE(got.size(), rows.size());
        std::size_t index = 0;
        while (index < got.size() && got[index][0] != "fragmented.bin") ++index;
        ASSERT_LT(index, got.size());
        const std::string to = dir.File("cycle-out");
        std::filesystem::create_directory(to);
        ASSERT_EQ(RunCli({"recover", edited, "--to", to, "--rows", std::to_string(index), "--yes"}), 0);
        for (const auto& item : Manifest()) {
            if (item.path == "fragmented.bin") {
                EXPECT_EQ(Sha256(ReadFileBytes(to + "/fragmented.bin")), item.sha256);
            }
        }
    }
    // A length far beyond the volume (the valid bytes as they were): listed,
    // but recovery writes nothing rather than a petabyte of zeros.
    {
        Image img = original;
        const auto* row = Find(rows, "contiguous.bin");
        ASSERT_NE(row, nullptr);
        PutU64(img, SetOffset(*row) + 32 + 24, 1ull << 50);
        FixSetChecksum(img, SetOffset(*row));
        const std::string edited = Edited(img, "length.img");
        const Rows got = Scan(edited);
        std::size_t index = 0;
        while (index < got.size() && got[index][0] != "contiguous.bin") ++index;
        ASSERT_LT(index, got.size());
        const std::string to = dir.File("length-out");
        std::filesystem::create_directory(to);
        std::string err;
        EXPECT_NE(RunCli({"recover", edited, "--to", to, "--rows", std::to_string(index), "--yes"}, nullptr, &err), 0);
        EXPECT_NE(err.find("contiguous.bin failed!! Its entry gives it a length larger than the volume can hold"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(std::filesystem::is_empty(to));
    }
    // A bitmap shorter than the heap: a clear error, no rows.
    {
        Image img = original;
        const std::size_t rootAt = static_cast<std::size_t>(g.Cluster(root));
        std::size_t at = rootAt;
        while (img[at] != 0x81) at += 32;
        PutU64(img, at + 24, 10);
        int rc = 0;
        std::string err;
        EXPECT_TRUE(Scan(Edited(img, "bitmap.img"), false, &rc, &err).empty());
        EXPECT_NE(err.find("allocation bitmap is missing or shorter than the cluster heap"), std::string::npos) << err;
    }
}

// --- wipe ------------------------------------------------------------------------

TEST_F(ExFatFixture, WipeZerosTheFreeClustersThenHidesTheSetAndTouchesNothingElse) {
    const Rows rows = Scan(image);
    const Geometry g(original);
    std::vector<std::size_t> picked;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string p = RowPath(rows[i]);
        if (p == "contiguous.bin" || p == "fragmented.bin" || p == "Docs/victim.bin" || p == "Old") picked.push_back(i);
    }
    ASSERT_EQ(picked.size(), 4u);
    std::string list;
    for (std::size_t i : picked) list += (list.empty() ? "" : ",") + std::to_string(i);
    std::string err;
    ASSERT_EQ(RunCli({"wipe", image, "--rows", list, "--yes"}, nullptr, &err), 0) << err;
    const Image after = ReadFileBytes(image);
    ASSERT_EQ(after.size(), original.size());

    // Which bytes may change: the sets of the wiped rows (and of the folder's
    // items), and clusters the bitmap shows free.
    const std::uint32_t root = U32(original, 96);
    std::size_t bitmapAt = static_cast<std::size_t>(g.Cluster(root));
    while (original[bitmapAt] != 0x81) bitmapAt += 32;
    const std::size_t bitmap = static_cast<std::size_t>(g.Cluster(U32(original, bitmapAt + 20)));
    auto freeCluster = [&](std::uint64_t c) { return (original[bitmap + (c - 2) / 8] & (1u << ((c - 2) % 8))) == 0; };
    std::set<std::size_t> setBytes;
    for (std::size_t i : picked) {
        const std::size_t at = SetOffset(rows[i]);
        for (std::size_t k = 0; k < (std::size_t{original[at + 1]} + 1) * 32; ++k) setBytes.insert(at + k);
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] == original[i] || setBytes.count(i)) continue;
        ASSERT_GE(i, g.heap) << "a byte outside the heap changed at " << i;
        EXPECT_TRUE(freeCluster((i - g.heap) / g.clusterBytes + 2)) << "a used cluster changed at " << i;
    }
    // The data of the wiped files is zeros; the overwritten one's clusters are
    // the newcomer's still.
    for (const auto* name : {"contiguous.bin", "fragmented.bin"}) {
        const auto* row = Find(rows, name);
        const std::size_t data = static_cast<std::size_t>(g.Cluster(std::stoull((*row)[6])));
        EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(data),
                                after.begin() + static_cast<std::ptrdiff_t>(data + 8192),
                                [](unsigned char b) { return b == 0; }))
            << name;
    }

    // Neither this program nor The Sleuth Kit lists them any more; the
    // volume is clean for fsck.exfat.
    const Rows again = Scan(image, true);
    for (const auto& row : again) {
        EXPECT_NE(row[0], "contiguous.bin");
        EXPECT_NE(row[0], "fragmented.bin");
        EXPECT_NE(row[0], "victim.bin");
        EXPECT_NE(row[0], "child one.txt");
        EXPECT_NE(row[0], "Old");
    }
    EXPECT_EQ(again.size(), rows.size() - 7);
    std::string fls;
    ASSERT_EQ(RunProgram({"fls", "-r", "-d", "-p", image}, &fls, nullptr), 0);
    for (const auto* name : {"contiguous.bin", "fragmented.bin", "victim.bin", "Old"})
        EXPECT_EQ(fls.find(name), std::string::npos) << name;
    std::string fsck, fsckErr;
    const int rc = RunProgram({"fsck.exfat", "-n", image}, &fsck, &fsckErr);
    if (rc == 127) GTEST_SKIP() << "fsck.exfat missing";
    EXPECT_EQ(rc, 0) << fsck << fsckErr;
    EXPECT_NE(fsck.find("clean"), std::string::npos) << fsck << fsckErr;
}

// A live folder whose bitmap bits were cleared (damage) reads as free
// clusters: the deep scan finds its sets in use there and lists them as a
// formatted-over file system's. They are the volume's own, reached from the
// root: a wipe of every row names them and leaves them, and still wipes the
// deleted items in and beside them.
TEST_F(ExFatFixture, AWipeOfEveryRowLeavesTheSetsOfALiveFolderWhoseBitmapBitsWereCleared) {
    const Geometry g(original);
    const std::uint32_t rootCluster = U32(original, 96);
    auto chain = [&](std::uint32_t first, std::uint64_t bytes, bool noFatChain) {
        std::vector<std::uint32_t> clusters;
        const std::uint64_t count = std::max<std::uint64_t>(1, (bytes + g.clusterBytes - 1) / g.clusterBytes);
        for (std::uint32_t c = first; clusters.size() < count && c >= 2 && c < 0xFFFFFFF7u;
             c = noFatChain ? c + 1 : U32(original, static_cast<std::size_t>(g.fat + 4 * c)))
            clusters.push_back(c);
        return clusters;
    };
    // The clusters of the live folder `name` in the folder held by `in`.
    auto folderIn = [&](const std::vector<std::uint32_t>& in, const std::u16string& name) {
        for (std::uint32_t c : in) {
            const std::size_t base = static_cast<std::size_t>(g.Cluster(c));
            for (std::size_t at = base; at + 96 <= base + g.clusterBytes; at += 32) {
                if (original[at] != 0x85) continue;
                const std::size_t stream = at + 32;
                const std::size_t length = original[stream + 3];
                std::u16string setName;
                for (std::size_t k = 0; k < length; ++k) {
                    const std::size_t e = stream + 32 * (1 + k / 15) + 2 + 2 * (k % 15);
                    setName += static_cast<char16_t>(original[e] | (original[e + 1] << 8));
                }
                if (setName != name) continue;
                std::uint64_t dataLength = 0;
                for (int k = 7; k >= 0; --k) dataLength = (dataLength << 8) | original[stream + 24 + k];
                return chain(U32(original, stream + 20), dataLength, (original[stream + 1] & 2) != 0);
            }
        }
        return std::vector<std::uint32_t>{};
    };
    const std::vector<std::uint32_t> root = chain(rootCluster, g.clusterBytes, false);
    const std::vector<std::uint32_t> docs = folderIn(root, u"Docs");
    const std::vector<std::uint32_t> work = folderIn(docs, u"Work");
    ASSERT_FALSE(docs.empty());
    ASSERT_FALSE(work.empty());

    std::size_t bitmapAt = static_cast<std::size_t>(g.Cluster(rootCluster));
    while (original[bitmapAt] != 0x81) bitmapAt += 32;
    const std::size_t bitmap = static_cast<std::size_t>(g.Cluster(U32(original, bitmapAt + 20)));
    auto freeIn = [&](const Image& img, std::uint64_t c) {
        return (img[bitmap + (c - 2) / 8] & (1u << ((c - 2) % 8))) == 0;
    };
    Image damaged = original;
    for (const auto* folder : {&docs, &work})
        for (std::uint32_t c : *folder) {
            ASSERT_FALSE(freeIn(original, c));
            damaged[bitmap + (c - 2) / 8] &= static_cast<unsigned char>(~(1u << ((c - 2) % 8)));
        }
    const std::string path = Edited(damaged);
    std::string fsckBefore, fsckBeforeErr;
    const int fsckRcBefore = RunProgram({"fsck.exfat", "-n", path}, &fsckBefore, &fsckBeforeErr);

    // The live folder's sets are listed by the deep scan.
    const Rows rows = Scan(path, true);
    auto listed = [](const Rows& in, const std::string& name) {
        return std::any_of(in.begin(), in.end(), [&](const auto& row) { return row[0] == name; });
    };
    const std::vector<std::string> live = {"letter.txt", "Work", "Deep"};
    for (const auto& name : live) ASSERT_TRUE(listed(rows, name)) << name;
    const std::vector<std::string> deleted = {"victim.bin", "plan.txt", "Ελληνικά αρχεία.txt", "contiguous.bin"};
    for (const auto& name : deleted) ASSERT_TRUE(listed(rows, name)) << name;

    std::string err;
    RunCli({"wipe", path, "--all", "--deep", "--yes"}, nullptr, &err);
    for (const auto& name : live)
        EXPECT_NE(err.find(name + ": not wiped: it is a live entry of the volume"), std::string::npos) << name << "\n"
                                                                                                         << err;

    // What changed: the sets of the deleted rows (their type byte clear in
    // the volume as it was) and clusters free before the damage, nothing else.
    const Image after = ReadFileBytes(path);
    ASSERT_EQ(after.size(), damaged.size());
    std::set<std::size_t> deletedSetBytes;
    for (const auto& row : rows) {
        const std::size_t at = SetOffset(row);
        if ((original[at] & 0x80) != 0 && !freeIn(original, (at - g.heap) / g.clusterBytes + 2)) continue;
        for (std::size_t k = 0; k < (std::size_t{original[at + 1]} + 1) * 32; ++k) deletedSetBytes.insert(at + k);
    }
    std::size_t changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (after[i] == damaged[i]) continue;
        ++changed;
        if (deletedSetBytes.count(i)) continue;
        ASSERT_GE(i, g.heap) << "a byte outside the heap changed at " << i;
        ASSERT_TRUE(freeIn(original, (i - g.heap) / g.clusterBytes + 2)) << "a live cluster changed at " << i;
    }
    EXPECT_GT(changed, 0u);

    // The deleted items are gone, the live sets still listed; fsck.exfat
    // says of the volume what it said before the wipe, and with the bitmap
    // put back finds it clean.
    const Rows again = Scan(path, true);
    for (const auto& name : deleted) EXPECT_FALSE(listed(again, name)) << name;
    for (const auto& name : live) EXPECT_TRUE(listed(again, name)) << name;
    std::string fsck, fsckErr;
    const int rc = RunProgram({"fsck.exfat", "-n", path}, &fsck, &fsckErr);
    if (rc == 127) GTEST_SKIP() << "fsck.exfat missing";
    EXPECT_EQ(rc, fsckRcBefore) << fsck << fsckErr;
    EXPECT_EQ(fsck, fsckBefore);
    Image mended = after;
    std::copy(original.begin() + static_cast<std::ptrdiff_t>(bitmap),
              original.begin() + static_cast<std::ptrdiff_t>(bitmap + g.clusterBytes),
              mended.begin() + static_cast<std::ptrdiff_t>(bitmap));
    const std::string mendedPath = Edited(mended, "mended.img");
    EXPECT_EQ(RunProgram({"fsck.exfat", "-n", mendedPath}, &fsck, &fsckErr), 0) << fsck << fsckErr;
    EXPECT_NE(fsck.find("clean"), std::string::npos) << fsck << fsckErr;
}

TEST_F(ExFatFixture, DrivesShowExFatAndEveryFormatListsTheRows) {
    std::string out;
    ASSERT_EQ(RunCli({"drives", image}, &out), 0);
    EXPECT_NE(out.find("exFAT"), std::string::npos) << out;
    ASSERT_EQ(RunCli({"scan", image, "--format", "json"}, &out), 0);
    EXPECT_NE(out.find("fragmented.bin"), std::string::npos);
    EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(out)).isNull()) << out;
    ASSERT_EQ(RunCli({"scan", image, "--format", "table"}, &out), 0);
    EXPECT_NE(out.find("fragmented.bin"), std::string::npos);
    EXPECT_NE(out.find("Docs\\Work\\Deep"), std::string::npos);
}

TEST_F(ExFatFixture, ASetRunningOverTheEndOfAFolderClusterIsFoundRecoveredAndWiped) {
    // The root folder grows a second cluster far from its first (a FAT chain),
    // and a deleted set starts in the last 64 bytes of the first cluster and
    // ends in the second. Its stream points at contiguous.bin's data.
    const Rows rows = Scan(image);
    ASSERT_NE(Find(rows, "contiguous.bin"), nullptr);
    const std::vector<std::string> data = *Find(rows, "contiguous.bin");
    const Geometry g(original);
    const std::uint32_t root = U32(original, 96);
    Image img = original;
    const std::size_t rootAt = static_cast<std::size_t>(g.Cluster(root));
    std::size_t bitmapAt = rootAt;
    while (img[bitmapAt] != 0x81) bitmapAt += 32;
    const std::size_t bitmap = static_cast<std::size_t>(g.Cluster(U32(img, bitmapAt + 20)));
    const std::uint32_t second = 1000;  // free in the fixture, and not next to the root
    ASSERT_EQ(img[bitmap + (second - 2) / 8] & (1u << ((second - 2) % 8)), 0);
    img[bitmap + (second - 2) / 8] |= static_cast<unsigned char>(1u << ((second - 2) % 8));
    PutU32(img, static_cast<std::size_t>(g.fat + 4 * root), second);
    PutU32(img, static_cast<std::size_t>(g.fat + 4 * second), 0xFFFFFFFFu);
    // The root's unused tail: unused entries up to the set, so the walk goes on.
    std::size_t end = rootAt;
    while (img[end] != 0) end += 32;
    const std::size_t setAt = rootAt + static_cast<std::size_t>(g.clusterBytes) - 64;
    for (std::size_t at = end; at < setAt; at += 32) img[at] = exfat::kTypeWiped;
    Image set(96, 0);
    const std::size_t contiguousSet = SetOffset(data);
    std::copy(original.begin() + static_cast<std::ptrdiff_t>(contiguousSet),
              original.begin() + static_cast<std::ptrdiff_t>(contiguousSet + 64), set.begin());
    set[1] = 2;
    set[32 + 3] = 9;  // "cross.bin"
    set[64] = 0x41;
    const char* name = "cross.bin";
    for (int i = 0; i < 9; ++i) set[64 + 2 + 2 * i] = static_cast<unsigned char>(name[i]);
    // Accessed a year after contiguous.bin was written: the newer of the two
    // deleted files over those clusters, which keeps them.
    const std::uint32_t stamp = U32(set, 12) + (1u << 25);
    PutU32(set, 16, stamp);
    FixSetChecksum(set, 0);
    std::copy(set.begin(), set.begin() + 64, img.begin() + static_cast<std::ptrdiff_t>(setAt));
    const std::size_t secondAt = static_cast<std::size_t>(g.Cluster(second));
    std::copy(set.begin() + 64, set.end(), img.begin() + static_cast<std::ptrdiff_t>(secondAt));
    const std::string path = Edited(img, "cross.img");

    const Rows got = Scan(path);
    std::size_t index = 0;
    while (index < got.size() && got[index][0] != "cross.bin") ++index;
    ASSERT_LT(index, got.size());
    EXPECT_EQ(got[index][7], std::to_string(root));
    EXPECT_EQ(got[index][8], std::to_string(g.clusterBytes - 64));
    const std::string to = dir.File("cross-out");
    std::filesystem::create_directory(to);
    ASSERT_EQ(RunCli({"recover", path, "--to", to, "--rows", std::to_string(index), "--yes"}), 0);
    for (const auto& item : Manifest()) {
        if (item.path == "contiguous.bin") {
            EXPECT_EQ(Sha256(ReadFileBytes(to + "/cross.bin")), item.sha256);
        }
    }
    // The wipe marks both halves of the set. The data is contiguous.bin's
    // too, a found item not selected: it is left as it is, and said.
    std::string err;
    RunCli({"wipe", path, "--rows", std::to_string(index), "--yes"}, nullptr, &err);
    EXPECT_NE(err.find("Not wiped whole, because other found items that were not selected claim some of their "
                       "clusters (those were left as they are): "),
              std::string::npos)
        << err;
    const Image after = ReadFileBytes(path);
    const std::size_t dataAt = static_cast<std::size_t>(g.Cluster(std::stoull(data[6])));
    EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(dataAt),
                           after.begin() + static_cast<std::ptrdiff_t>(dataAt + 41083),
                           img.begin() + static_cast<std::ptrdiff_t>(dataAt)));
    for (std::size_t at : {setAt, setAt + 32, secondAt}) EXPECT_EQ(after[at], exfat::kTypeWiped) << at;
    for (const auto& row : Scan(path)) EXPECT_NE(row[0], "cross.bin");
}

// --- random damage, in memory ------------------------------------------------------

TEST_F(ExFatFixture, RandomDamageEndsEveryOperationWithoutACrashOrAHang) {
    const Geometry g(original);
    std::mt19937 random(1234);
    const std::uint64_t fatBytes = std::uint64_t{U32(original, 84)} << original[108];
    // Damage lands where the engine reads structure: the boot region, the FAT,
    // and the first clusters of the heap (bitmap, up-case table, folders).
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> areas{
        {0, 512 * 24}, {g.fat, fatBytes}, {g.heap, 80 * g.clusterBytes}};
    int scanned = 0;
    for (int round = 0; round < 60; ++round) {
        Image img = original;
        const int flips = 1 + static_cast<int>(random() % 64);
        for (int i = 0; i < flips; ++i) {
            // The boot regions in every fourth round only: most rounds must mount.
            const std::size_t area = round % 4 == 0 ? random() % areas.size() : 1 + random() % (areas.size() - 1);
            const auto& [start, length] = areas[area];
            img[static_cast<std::size_t>(start + random() % length)] = static_cast<unsigned char>(random());
        }
        platform::DriveMap::Instance().Clear();
        const char letter = platform::DriveMap::Instance().AddMemoryVolume(
            "damaged", std::make_shared<platform::MemoryDevice>(std::vector<std::uint8_t>(img.begin(), img.end())));
        CExFATDrive drive;
        const HANDLE h = CreateFileA((std::string("\\\\.\\") + letter + ":").c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        drive.SetDrive(h, static_cast<BYTE>(letter - 'A' + 1));
        if (!drive.Initialize().ok()) continue;
        core::FoundItems items;
        QuietSink sink;
        sink.deep = true;
        drive.Scan(items, sink);
        if (items.Size() > 0) ++scanned;
        const std::string out = dir.File("damaged.out");
        const core::ClaimMap claims(items, drive.Live());
        for (core::ItemId id = 0; id < static_cast<core::ItemId>(items.Size()); ++id) {
            const core::FoundItem& item = items[id];
            if (item.state.kind != core::ItemState::Overwritten && !item.IsFolder() && item.size < (64u << 20)) {
                const HANDLE file =
                    CreateFileA(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                ASSERT_NE(file, INVALID_HANDLE_VALUE);
                core::ByteRanges unreadable;
                drive.Extract(item, file, {}, unreadable);
                CloseHandle(file);
            }
            drive.Wipe(item, claims.WipeExtents(id, {id}), {});
        }
    }
    platform::DriveMap::Instance().Clear();
    // Most damaged copies still mount and list rows: the paths above ran.
    EXPECT_GE(scanned, 20);
}

class ExFatDialog : public testing_support::DialogHarness {};

TEST_F(ExFatDialog, AWipedFolderTakesTheRowsOfWhatLayInItOffTheList) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("exfat", dir.path());
    if (image.empty()) GTEST_SKIP() << "exfat fixture missing";
    const auto bytes = ReadFileBytes(image);
    const char letter = Mount(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    view.QueueAnswer(IDCANCEL);  // no deep scan
    Scan(letter);
    const int rows = dialog.List().GetItemCount();
    ASSERT_GE(Row("Old"), 0);
    ASSERT_GE(Row("child two.bin"), 0);
    Select({"Old"});
    view.QueueAnswer(IDOK);  // the wipe's question
    dialog.OnWipe();
    dialog.WaitForWorker();
    // Old, Sub, child one.txt and child two.bin.
    EXPECT_EQ(dialog.List().GetItemCount(), rows - 4);
    EXPECT_EQ(view.GetControlText(app::IDC_FOUND_COUNT), std::to_string(rows - 4));
    EXPECT_EQ(Row("Old"), -1);
    EXPECT_EQ(Row("child two.bin"), -1);
    EXPECT_GE(Row("contiguous.bin"), 0);
}

TEST_F(ExFatDialog, AFolderBringsBackItsItemsByWhereTheyLieEachOnce) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("exfat", dir.path());
    if (image.empty()) GTEST_SKIP() << "exfat fixture missing";
    const auto bytes = ReadFileBytes(image);
    const char letter = Mount(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    view.QueueAnswer(IDOK);  // the deep scan lists Old's items again under the unknown folder
    Scan(letter);
    ASSERT_GE(Row("child two.bin", Row("child two.bin") + 1), 0);
    // A long path fills the folder cell before its end: the cells of Old's
    // items no longer name it.
    for (int r = 0; r < dialog.List().GetItemCount(); ++r)
        if (dialog.List().GetItemText(r, 1).find("Old") != std::string::npos) dialog.List().SetItemText(r, 1, "E:\\Ol");
    Select({"Old"});
    std::filesystem::create_directory(dir.File("out"));
    Recover(dir.File("out"));
    int checked = 0;
    for (const auto& item : Manifest()) {
        if (item.path.rfind("Old/", 0) != 0) continue;
        const std::string path = dir.File("out/" + item.path);
        if (item.isDir) {
            EXPECT_TRUE(std::filesystem::is_directory(path)) << item.path;
        } else {
            EXPECT_EQ(Sha256(ReadFileBytes(path)), item.sha256) << item.path;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 3);
    // Each item once: no second copy under another name.
    std::size_t written = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.File("out"))) {
        (void)entry;
        ++written;
    }
    EXPECT_EQ(written, 4u);  // Old, Sub and the two files
}

TEST_F(ExFatDialog, AFolderWhoseClustersAreInUseAgainIsReportedNotMadeEmpty) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("exfat", dir.path());
    if (image.empty()) GTEST_SKIP() << "exfat fixture missing";
    Image img = ReadFileBytes(image);
    view.QueueAnswer(IDCANCEL);  // no deep scan
    Scan(Mount(std::vector<std::uint8_t>(img.begin(), img.end())));
    const auto first = static_cast<std::uint32_t>(std::stoul(Cell("Old", 6)));
    // Old's first cluster goes to another file: its bit is set in the bitmap.
    const Geometry g(img);
    std::size_t bitmapAt = static_cast<std::size_t>(g.Cluster(U32(img, 96)));
    while (img[bitmapAt] != 0x81) bitmapAt += 32;
    img[static_cast<std::size_t>(g.Cluster(U32(img, bitmapAt + 20))) + (first - 2) / 8] |=
        static_cast<unsigned char>(1u << ((first - 2) % 8));
    view.QueueAnswer(IDCANCEL);
    const char letter = Mount(std::vector<std::uint8_t>(img.begin(), img.end()));
    Scan(letter);
    Select({"Old"});
    std::filesystem::create_directory(dir.File("out"));
    Recover(dir.File("out"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out/Old")));
    EXPECT_EQ(CountBoxes("Recovery finished, but 1 item(s) could not be recovered: Old.\nNot written, because other "
                         "files now use their clusters (Overwritten): " +
                         std::string(1, letter) + ":\\Old."),
              1);
}
