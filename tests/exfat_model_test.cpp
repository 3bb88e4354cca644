// The exFAT engine on the found-items model, over a volume made by mkfs.exfat
// and exfat-fuse (tools/make-exfat-model-fixture.sh): State, recovery and wipe
// of the cases every engine must get right, checked against the bytes that
// were written and what The Sleuth Kit reads.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "core/bytes.h"
#include "exfat/entryset.h"
#include "support/fixtures.h"

using testing_support::ReadFileBytes;
using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::SplitTsv;
using testing_support::TempDir;

namespace {

using Image = std::vector<unsigned char>;
using Rows = std::vector<std::vector<std::string>>;

struct Written {
    std::string sha256;
    int inode = 0;
};

// What the manifest says was written, by path from the root.
std::map<std::string, Written> Manifest() {
    std::ifstream in(testing_support::FixturePath("exfat-model.manifest.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, Written> items;
    for (const auto& v : QJsonDocument::fromJson(QByteArray::fromStdString(text)).object()["items"].toArray()) {
        const QJsonObject o = v.toObject();
        items[o["path"].toString().toStdString()] = {o["sha256"].toString().toStdString(), o["tsk_inode"].toInt()};
    }
    return items;
}

using testing_support::Sha256;

// A row's path from the root with "/" ("D:\Gone\Deeper" + "x" -> "Gone/Deeper/x").
std::string RowPath(const std::vector<std::string>& row) {
    std::string folder = row[1].size() > 3 ? row[1].substr(3) : "";
    for (char& c : folder)
        if (c == '\\') c = '/';
    return folder.empty() ? row[0] : folder + "/" + row[0];
}

class ExFatModel : public ::testing::Test {
protected:
    void SetUp() override {
        image = testing_support::UnpackFixture("exfat-model", dir.path());
        if (image.empty()) GTEST_SKIP() << "exfat-model fixture missing";
        original = ReadFileBytes(image);
        heap = std::uint64_t{core::U32(core::Bytes(original), 88).value_or(0)} << original[108];
        clusterBytes = std::uint64_t{1} << (original[108] + original[109]);
        rows = Scan();
    }
    Rows Scan(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"scan", image, "--format", "tsv"};
        args.insert(args.end(), more.begin(), more.end());
        std::string out;
        EXPECT_EQ(RunCli(args, &out), 0);
        return SplitTsv(out);
    }
    // The row of a walk item, by path.
    std::string Row(const std::string& path, const Rows& of) const {
        for (std::size_t i = 0; i < of.size(); ++i)
            if (RowPath(of[i]) == path) return std::to_string(i);
        ADD_FAILURE() << path << " is not listed";
        return "999";
    }
    std::string Row(const std::string& path) const { return Row(path, rows); }
    const std::vector<std::string>& Cells(const std::string& path) const { return rows[std::stoul(Row(path))]; }
    // The bytes of an item's first `count` clusters now.
    Image Data(const std::string& path, std::uint64_t count) const {
        const Image now = ReadFileBytes(image);
        const std::uint64_t at = heap + (std::stoull(Cells(path)[6]) - 2) * clusterBytes;
        return Image(now.begin() + static_cast<std::ptrdiff_t>(at),
                     now.begin() + static_cast<std::ptrdiff_t>(at + count * clusterBytes));
    }
    std::string Icat(const std::string& path) {
        std::string out;
        EXPECT_EQ(RunProgram({"icat", image, std::to_string(written.at(path).inode)}, &out, nullptr), 0);
        return Sha256(Image(out.begin(), out.end()));
    }
    std::string Fls() {
        std::string out;
        EXPECT_EQ(RunProgram({"fls", "-r", "-d", "-p", image}, &out, nullptr), 0);
        return out;
    }
    // Recovers into a new folder; its path.
    std::string Recover(const std::vector<std::string>& how, std::string* err) {
        const std::string to = dir.File("out" + std::to_string(++runs));
        std::filesystem::create_directory(to);
        std::vector<std::string> args{"recover", image, "--to", to, "--yes"};
        args.insert(args.end(), how.begin(), how.end());
        RunCli(args, nullptr, err);
        return to;
    }
    int Wipe(const std::vector<std::string>& how, std::string* err = nullptr) {
        std::vector<std::string> args{"wipe", image, "--yes"};
        args.insert(args.end(), how.begin(), how.end());
        return RunCli(args, nullptr, err);
    }
    // "D:\\": the image's letter is the first one the machine's own drives leave free.
    std::string Root() const { return rows.front()[1].substr(0, 3); }
    static std::string FileSha(const std::string& path) { return Sha256(ReadFileBytes(path)); }
    static bool Zeros(const Image& bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
    }

    TempDir dir;
    std::string image;
    Image original;
    std::uint64_t heap = 0, clusterBytes = 0;
    Rows rows;
    std::map<std::string, Written> written = Manifest();
    int runs = 0;
};

}  // namespace

// Two deleted files over the same clusters: the newer keeps them, the older
// is Overwritten (not written, named); a wipe of either leaves the bytes the
// other is found with.
TEST_F(ExFatModel, OlderOfTwoOverSameClusters) {
    ASSERT_EQ(Cells("Two/older.bin")[6], Cells("Two/B/newer.bin")[6]);
    EXPECT_EQ(Cells("Two/B/newer.bin")[9], "Intact");
    EXPECT_EQ(Cells("Two/older.bin")[9], "Overwritten");

    std::string err;
    const std::string to = Recover({"--rows", Row("Two/older.bin") + "," + Row("Two/B/newer.bin")}, &err);
    EXPECT_EQ(FileSha(to + "/newer.bin"), written["Two/B/newer.bin"].sha256);
    EXPECT_EQ(FileSha(to + "/newer.bin"), Icat("Two/B/newer.bin"));
    EXPECT_FALSE(std::filesystem::exists(to + "/older.bin"));
    EXPECT_NE(err.find("(Overwritten): " + Root() + "Two\\older.bin."), std::string::npos) << err;

    for (const char* wiped : {"Two/older.bin", "Two/B/newer.bin"}) {
        SCOPED_TRACE(wiped);
        testing_support::WriteFileBytes(image, original);
        const Image before = Data("Two/B/newer.bin", 3);
        Wipe({"--rows", Row(wiped)});
        EXPECT_EQ(Data("Two/B/newer.bin", 3), before);
        // Its entry is gone for this program and for The Sleuth Kit.
        const Rows again = Scan();
        EXPECT_EQ(again.size(), rows.size() - 1);
        EXPECT_EQ(Fls().find(std::filesystem::path(wiped).filename().string()), std::string::npos);
    }
}

// A filter that shows the deleted folder alone: its items still come back
// with it, and a wipe of it takes them off the volume too.
TEST_F(ExFatModel, FilterHidesChildren) {
    const Rows shown = Scan({"--filter", "gone"});
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(RowPath(shown[0]), "Gone");
    std::string err;
    const std::string to = Recover({"--filter", "gone", "--rows", "0"}, &err);
    for (const char* path : {"Gone/inner one.txt", "Gone/Deeper/inner two.bin", "Gone/Deeper/inner three.txt"}) {
        EXPECT_EQ(FileSha(to + "/" + path), written[path].sha256) << path;
        EXPECT_EQ(FileSha(to + "/" + path), Icat(path)) << path;
    }

    const Image inner = Data("Gone/Deeper/inner two.bin", 3);
    ASSERT_FALSE(Zeros(inner));
    Wipe({"--filter", "gone", "--rows", "0"}, &err);
    EXPECT_TRUE(Zeros(Data("Gone/Deeper/inner two.bin", 3)));
    EXPECT_TRUE(Zeros(Data("Gone/inner one.txt", 2)));
    const std::string fls = Fls();
    for (const char* name : {"Gone", "inner one.txt", "inner two.bin", "inner three.txt", "Deeper"})
        EXPECT_EQ(fls.find(name), std::string::npos) << name;
    for (const auto& row : Scan({"--deep"})) EXPECT_EQ(row[0].find("inner"), std::string::npos) << row[0];
    EXPECT_EQ(Scan().size(), rows.size() - 5);
}

// Select all (with the deep scan's second findings of Gone's items): every
// file once, inside its folder.
TEST_F(ExFatModel, SelectAllNested) {
    std::string err;
    const std::string to = Recover({"--deep", "--all"}, &err);
    std::multiset<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(to))
        if (entry.is_regular_file()) files.insert(std::filesystem::relative(entry.path(), to).string());
    const std::multiset<std::string> want{"newer.bin", "lonely.bin", "neighbor.bin", "Gone/inner one.txt",
                                          "Gone/Deeper/inner two.bin", "Gone/Deeper/inner three.txt"};
    EXPECT_EQ(files, want) << err;
    for (const auto& path : want) {
        const std::string key = path == "newer.bin" ? "Two/B/newer.bin" : path;
        EXPECT_EQ(FileSha(to + "/" + path), written[key].sha256) << path;
    }
}

// Both of two items over the same clusters selected: both gone, the clusters zeros.
TEST_F(ExFatModel, WipeTwoOverlappingSelected) {
    std::string err;
    EXPECT_EQ(Wipe({"--rows", Row("Two/older.bin") + "," + Row("Two/B/newer.bin")}, &err), 0) << err;
    EXPECT_TRUE(Zeros(Data("Two/B/newer.bin", 3)));
    const std::string fls = Fls();
    EXPECT_EQ(fls.find("older.bin"), std::string::npos);
    EXPECT_EQ(fls.find("newer.bin"), std::string::npos);
    EXPECT_EQ(Scan().size(), rows.size() - 2);
}

// A wipe beside a found item that is not selected: that item's bytes stay
// as they are, and it still recovers.
TEST_F(ExFatModel, WipeBesideUnselectedFound) {
    const Image neighbor = Data("neighbor.bin", 2);
    std::string err;
    EXPECT_EQ(Wipe({"--rows", Row("lonely.bin")}, &err), 0) << err;
    EXPECT_TRUE(Zeros(Data("lonely.bin", 2)));
    EXPECT_EQ(Data("neighbor.bin", 2), neighbor);
    const Image now = ReadFileBytes(image);
    // Nothing changed outside the heap but lonely.bin's entry set.
    const std::size_t setAt = static_cast<std::size_t>(heap + (std::stoull(Cells("lonely.bin")[7]) - 2) * clusterBytes +
                                                       std::stoull(Cells("lonely.bin")[8]));
    for (std::size_t i = 0; i < now.size(); ++i) {
        if (now[i] == original[i] || (i >= setAt && i < setAt + 96)) continue;
        ASSERT_GE(i, heap) << "a byte outside the heap changed at " << i;
    }
    EXPECT_EQ(Icat("neighbor.bin"), written["neighbor.bin"].sha256);
    const Rows again = Scan();
    const std::string to = Recover({"--rows", Row("neighbor.bin", again)}, &err);
    EXPECT_EQ(FileSha(to + "/neighbor.bin"), written["neighbor.bin"].sha256);
}

// A file whose clusters a live file took: not written, named in the final message.
TEST_F(ExFatModel, Overwritten) {
    EXPECT_EQ(Cells("Docs/victim.bin")[9], "Overwritten");
    std::string err;
    const std::string to = Recover({"--rows", Row("Docs/victim.bin")}, &err);
    EXPECT_TRUE(std::filesystem::is_empty(to));
    EXPECT_NE(err.find("Recovery finished, but 1 item(s) could not be recovered: victim.bin. Not written, because "
                       "other files now use their clusters (Overwritten): " +
                       Root() + "Docs\\victim.bin."),
              std::string::npos)
        << err;
    EXPECT_EQ(ReadFileBytes(image), original);
}

// lonely.bin made a file of four clusters whose FAT chain (its first two,
// 24 and 25) ends short: its guess goes on over the free clusters, jumps
// over neighbor.bin's 26 and 27 and takes 28 and 29. neighbor.bin is Intact
// only where lonely.bin is shown older: else lonely.bin could have been
// written over it. It comes back whole in every case.
TEST_F(ExFatModel, AGuessJumpingOverAFoundFileLeavesItIntactOnlyWhereTheGuessIsOlder) {
    ASSERT_EQ(Cells("lonely.bin")[6], "24");
    ASSERT_EQ(Cells("neighbor.bin")[6], "26");
    const std::size_t set = static_cast<std::size_t>(heap + (std::stoull(Cells("lonely.bin")[7]) - 2) * clusterBytes +
                                                     std::stoull(Cells("lonely.bin")[8]));
    ASSERT_EQ(original[set], 0x05);  // a deleted File entry
    const std::size_t setBytes = 32 * (1 + std::size_t{original[set + 1]});
    const std::size_t fat = std::size_t{core::U32(core::Bytes(original), 80).value_or(0)} << original[108];
    struct Case {
        const char* what;
        int seconds;  // lonely.bin's times moved by
        const char* neighbor;
    };
    for (const Case& c : {Case{"of one time", 0, "Guessed"}, Case{"the guess older", -2, "Intact"},
                          Case{"the guess newer", 4, "Guessed"}}) {
        SCOPED_TRACE(c.what);
        Image img = original;
        std::uint8_t* stream = img.data() + set + 32;
        stream[1] &= static_cast<std::uint8_t>(~0x02);  // a FAT chain, not one run
        for (const std::size_t at : {std::size_t{8}, std::size_t{24}})
            for (std::size_t k = 0; k < 8; ++k) stream[at + k] = static_cast<std::uint8_t>((16384ull >> (8 * k)) & 0xFF);
        for (const auto& [cluster, next] : {std::pair<std::uint32_t, std::uint32_t>{24, 25}, {25, 0xFFFFFFFFu}})
            for (std::size_t k = 0; k < 4; ++k) img[fat + 4 * cluster + k] = static_cast<std::uint8_t>(next >> (8 * k));
        // Created, modified, accessed: the two-second count in each stamp's low bits.
        for (const std::size_t at : {std::size_t{8}, std::size_t{12}, std::size_t{16}})
            img[set + at] = static_cast<std::uint8_t>(img[set + at] + c.seconds / 2);
        core::WriteU16LE(img.data() + set + 2, exfat::SetChecksum(core::Bytes(img.data() + set, setBytes)));
        ASSERT_TRUE(testing_support::WriteFileBytes(image, img));
        const Rows now = Scan();
        ASSERT_EQ(now.size(), rows.size());
        EXPECT_EQ(now[std::stoul(Row("lonely.bin", now))][9], "Guessed");
        EXPECT_EQ(now[std::stoul(Row("neighbor.bin", now))][9], c.neighbor);
        std::string err;
        const std::string to =
            Recover({"--rows", Row("neighbor.bin", now) + "," + Row("lonely.bin", now)}, &err);
        const Image neighbor = ReadFileBytes(to + "/neighbor.bin");
        EXPECT_EQ(Sha256(neighbor), written["neighbor.bin"].sha256) << err;
        // lonely.bin: its own two clusters, then none of neighbor.bin's.
        const Image lonely = ReadFileBytes(to + "/lonely.bin");
        ASSERT_EQ(lonely.size(), 16384u) << err;
        EXPECT_EQ(Sha256(Image(lonely.begin(), lonely.begin() + 8192)), written["lonely.bin"].sha256);
        EXPECT_NE(Image(lonely.begin() + 8192, lonely.end()), neighbor);
    }
}
