// Wipe and folder recovery on a volume mkntfs and ntfs-3g wrote
// (tools/make-ntfs-wipe-fixture.sh): a wiped item's name is gone from the
// whole image (its record and its folder's INDX blocks, slack included) and
// from what fls lists, and every byte it did not own is unchanged; a
// recovered folder brings its files' named streams.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <algorithm>
#include <map>
#include <sstream>

#include "app/recoverywriter.h"
#include "support/fixtures.h"

using namespace testing_support;

namespace {

constexpr std::uint64_t kCluster = 4096;
constexpr std::uint64_t kRecord = 1024;

using testing_support::Sha256;

std::map<std::string, std::string> ManifestHashes() {
    QFile file(QString::fromStdString(FixturePath("ntfs-wipe.manifest.json")));
    std::map<std::string, std::string> hashes;
    if (!file.open(QIODevice::ReadOnly)) return hashes;
    for (const auto& value : QJsonDocument::fromJson(file.readAll()).object()["items"].toArray()) {
        const QJsonObject o = value.toObject();
        hashes[o["path"].toString().toStdString()] = o["sha256"].toString().toStdString();
    }
    return hashes;
}

std::size_t Count(const std::vector<unsigned char>& image, const std::string& ascii) {
    std::string utf16;
    for (char c : ascii) utf16 += std::string{c, '\0'};
    const std::string_view all(reinterpret_cast<const char*>(image.data()), image.size());
    std::size_t n = 0;
    for (std::size_t at = all.find(utf16); at != std::string_view::npos; at = all.find(utf16, at + 1)) ++n;
    return n;
}

// The row of the scan whose name is `name` (-1: none).
int RowOf(const std::vector<std::vector<std::string>>& rows, const std::string& name) {
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (rows[r][0] == name) return static_cast<int>(r);
    return -1;
}

// The volume's bytes that lie in the MFT record `number` (the first MFT run
// holds the first records on this small volume).
std::pair<std::uint64_t, std::uint64_t> RecordBytes(const std::vector<unsigned char>& image, std::uint64_t number) {
    std::uint64_t mft = 0;
    for (int i = 0; i < 8; ++i) mft |= std::uint64_t{image[0x30 + i]} << (8 * i);
    return {mft * kCluster + number * kRecord, kRecord};
}

struct Owned {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // offset, length
    bool Holds(std::uint64_t at) const {
        for (const auto& [from, length] : ranges)
            if (at >= from && at < from + length) return true;
        return false;
    }
};

// The runs of an attribute as istat prints its clusters: every cluster number.
std::vector<std::uint64_t> Clusters(const std::string& image, const std::string& address) {
    std::string out;
    RunProgram({"istat", image, address}, &out, nullptr);
    std::vector<std::uint64_t> clusters;
    // The cluster list follows the attribute's line: numbers separated by spaces.
    const std::size_t from = out.find("Type: $DATA");
    std::istringstream lines(out.substr(from == std::string::npos ? out.size() : from));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        while (words >> word)
            if (!word.empty() && std::all_of(word.begin(), word.end(), ::isdigit) && line.find(':') == std::string::npos)
                clusters.push_back(std::stoull(word));
    }
    return clusters;
}

class NtfsWipe : public ::testing::Test {
protected:
    void SetUp() override {
        image = UnpackFixture("ntfs-wipe", dir.path());
        ASSERT_FALSE(image.empty());
        before = ReadFileBytes(image);
        std::string out, err;
        ASSERT_EQ(RunCli({"scan", image, "--format", "tsv"}, &out, &err), 0) << err;
        rows = SplitTsv(out);
    }
    TempDir dir;
    std::string image;
    std::vector<unsigned char> before;
    std::vector<std::vector<std::string>> rows;
};

// The fixture's victim: its name's bytes lie in its record and in the slack
// of its folder's INDX block (fls lists it from there).
TEST_F(NtfsWipe, AWipedFileLeavesItsNameNowhereAndEveryOtherByteAsItWas) {
    const std::string name = "zz-wiped-victim-name.bin";
    ASSERT_EQ(Count(before, "zz-wiped-victim-name"), 2u);  // its record and the INDX block's slack
    std::string fls;
    RunProgram({"fls", "-rd", image}, &fls, nullptr);
    ASSERT_NE(fls.find(name), std::string::npos) << fls;
    const int row = RowOf(rows, name);
    ASSERT_GE(row, 0);
    ASSERT_EQ(rows[static_cast<std::size_t>(row)][9], "Intact");
    const std::vector<std::uint64_t> clusters = Clusters(image, "106");
    ASSERT_EQ(clusters.size(), 5u);  // 20000 bytes

    std::string err;
    ASSERT_EQ(RunCli({"wipe", image, "--rows", std::to_string(row), "--yes"}, nullptr, &err), 0) << err;
    const auto after = ReadFileBytes(image);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Count(after, "zz-wiped-victim-name"), 0u);
    fls.clear();
    RunProgram({"fls", "-rd", image}, &fls, nullptr);
    EXPECT_EQ(fls.find("zz-wiped"), std::string::npos) << fls;
    // The live folder still lists its 40 files, and fsck-like reading of it
    // by The Sleuth Kit finds them all.
    std::string live;
    RunProgram({"fls", "-r", image}, &live, nullptr);
    std::size_t kept = 0;
    for (std::size_t at = live.find("keep-"); at != std::string::npos; at = live.find("keep-", at + 1)) ++kept;
    EXPECT_EQ(kept, 40u) << live;

    // Everything that changed lies in what the item owned: its clusters, its
    // record, and bytes of its folder's index blocks that held its entry
    // (each of those at most the entry's length, a key and a header).
    Owned owned;
    for (std::uint64_t c : clusters) owned.ranges.push_back({c * kCluster, kCluster});
    owned.ranges.push_back(RecordBytes(before, 106));
    std::vector<std::uint64_t> elsewhere;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i] != after[i] && !owned.Holds(i)) elsewhere.push_back(i);
    ASSERT_FALSE(elsewhere.empty());  // the index entry's bytes
    // All in one INDX block, in one stretch no longer than the entry
    // (header 16 + key 0x42 + 2 * 24), and only there was the name.
    const std::uint64_t block = elsewhere.front() / kCluster;
    EXPECT_EQ(std::string(before.begin() + static_cast<std::ptrdiff_t>(block * kCluster),
                          before.begin() + static_cast<std::ptrdiff_t>(block * kCluster + 4)),
              "INDX");
    EXPECT_LE(elsewhere.back() - elsewhere.front() + 1, 16u + 0x42 + 48);
    for (std::uint64_t at : elsewhere) EXPECT_EQ(at / kCluster, block) << at;
    for (std::uint64_t at : elsewhere) EXPECT_EQ(after[at], 0) << at;
    // Every other file reads as written.
    for (const auto& [path, sha] : ManifestHashes()) {
        if (path.rfind("Keep/keep-", 0) != 0) continue;
        std::string out;
        RunProgram({"fcat", path, image}, &out, nullptr);
        EXPECT_EQ(Sha256(std::vector<unsigned char>(out.begin(), out.end())), sha) << path;
    }
}

// A deleted folder wiped with what it holds: its name (in the root's
// index), its file's name (in the folder's own index) and the file's
// streams' names are nowhere in the image, and fls lists none of them.
TEST_F(NtfsWipe, AWipedFolderTakesItsNameAndItsFilesNamesOffTheVolume) {
    const char* names[] = {"Gone", "inner.txt", "alpha", "beta"};
    for (const char* name : names) ASSERT_GE(Count(before, name), 1u) << name;
    const int row = RowOf(rows, "Gone");
    ASSERT_GE(row, 0);
    std::string err;
    ASSERT_EQ(RunCli({"wipe", image, "--rows", std::to_string(row), "--yes"}, nullptr, &err), 0) << err;
    const auto after = ReadFileBytes(image);
    for (const char* name : names) EXPECT_EQ(Count(after, name), 0u) << name;
    std::string fls;
    RunProgram({"fls", "-rd", image}, &fls, nullptr);
    EXPECT_EQ(fls.find("Gone"), std::string::npos) << fls;
    EXPECT_EQ(fls.find("inner.txt"), std::string::npos) << fls;
    EXPECT_NE(fls.find("streamy.dat"), std::string::npos) << fls;  // the unselected deleted file stays
}

// Wiping a named stream alone: its clusters are zeros, its attribute is out
// of its file's record (its name is nowhere on the volume), and the file and
// its other stream still come back whole.
TEST_F(NtfsWipe, AStreamWipedAloneLeavesNeitherItsBytesNorItsAttribute) {
    ASSERT_EQ(Count(before, "wipeme"), 1u);
    const int row = RowOf(rows, "streamy.dat:wipeme");
    ASSERT_GE(row, 0);
    std::string err;
    ASSERT_EQ(RunCli({"wipe", image, "--rows", std::to_string(row), "--yes"}, nullptr, &err), 0) << err;
    const auto after = ReadFileBytes(image);
    EXPECT_EQ(Count(after, "wipeme"), 0u);
    // Only the stream's clusters and its file's record changed.
    Owned owned;
    owned.ranges.push_back(RecordBytes(before, 108));
    const auto hashes = ManifestHashes();
    std::size_t changedOutside = 0, clustersZeroed = 0;
    for (std::uint64_t c = 0; c < before.size() / kCluster; ++c) {
        const auto from = before.begin() + static_cast<std::ptrdiff_t>(c * kCluster);
        const auto now = after.begin() + static_cast<std::ptrdiff_t>(c * kCluster);
        if (std::equal(from, from + kCluster, now)) continue;
        if (std::all_of(now, now + kCluster, [](unsigned char b) { return b == 0; })) {
            ++clustersZeroed;
            continue;
        }
        for (std::uint64_t i = c * kCluster; i < (c + 1) * kCluster; ++i)
            if (before[i] != after[i] && !owned.Holds(i)) ++changedOutside;
    }
    EXPECT_EQ(clustersZeroed, 3u);  // 10000 bytes
    EXPECT_EQ(changedOutside, 0u);
    std::string out;
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv"}, &out, &err), 0) << err;
    const auto now = SplitTsv(out);
    EXPECT_EQ(RowOf(now, "streamy.dat:wipeme"), -1);
    for (const std::string& name : {std::string("streamy.dat"), std::string("streamy.dat:keepme")}) {
        SCOPED_TRACE(name);
        const int r = RowOf(now, name);
        ASSERT_GE(r, 0);
        const std::string to = dir.File("out-" + std::to_string(r));
        std::filesystem::create_directory(to);
        ASSERT_EQ(RunCli({"recover", image, "--to", to, "--rows", std::to_string(r), "--yes"}, nullptr, &err), 0)
            << err;
        EXPECT_EQ(Sha256(ReadFileBytes(to + "/" + app::MakeSafeName(name))), hashes.at(name));
    }
}

// Recovering a deleted folder (and a deleted file) writes the named streams
// of its files beside them, each as "name:stream" made safe for the
// destination (as it is on this one; "name_stream" where ':' cannot be).
TEST_F(NtfsWipe, RecoveringAFolderOrAFileWritesItsFilesNamedStreams) {
    const auto hashes = ManifestHashes();
    struct Case {
        const char* row;
        std::vector<std::string> files;  // manifest paths
    };
    const Case cases[] = {
        {"Gone", {"Gone/inner.txt", "Gone/inner.txt:alpha", "Gone/inner.txt:beta"}},
        {"streamy.dat", {"streamy.dat", "streamy.dat:keepme", "streamy.dat:wipeme"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        const int row = RowOf(rows, c.row);
        ASSERT_GE(row, 0);
        const std::string to = dir.File(std::string("out-") + c.row);
        std::filesystem::create_directory(to);
        std::string err;
        ASSERT_EQ(RunCli({"recover", image, "--to", to, "--rows", std::to_string(row), "--yes"}, nullptr, &err), 0)
            << err;
        std::size_t written = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(to)) written += entry.is_regular_file();
        EXPECT_EQ(written, c.files.size());
        for (const std::string& path : c.files) {
            const std::size_t slash = path.rfind('/');
            const std::string file = slash == std::string::npos ? app::MakeSafeName(path)
                                                                : path.substr(0, slash + 1) +
                                                                      app::MakeSafeName(path.substr(slash + 1));
            EXPECT_EQ(Sha256(ReadFileBytes(to + "/" + file)), hashes.at(path)) << file;
        }
    }
}

}  // namespace
