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

std::string Sha256(const std::vector<unsigned char>& bytes) {
    return QCryptographicHash::hash(
               QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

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
