// salvik-cli on a FAT image: scan, recover every listed item, and wipe.
#include <gtest/gtest.h>

#include <set>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/fixtures.h"

using testing_support::RunProgram;
using testing_support::RunCli;
using testing_support::SplitTsv;
using testing_support::TempDir;

namespace {

// sha256 of each deleted file of the sample image, by its first cluster.
std::map<std::string, std::string> DeletedFileHashes() {
    std::ifstream in(testing_support::FixturePath("sample.manifest.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> hashes;
    for (const auto& v : QJsonDocument::fromJson(QByteArray::fromStdString(text)).object()["items"].toArray()) {
        const QJsonObject o = v.toObject();
        if (o["deleted"].toBool() && !o["is_dir"].toBool() && o["size"].toDouble() > 0)
            hashes[std::to_string(o["first_cluster"].toInt())] = o["sha256"].toString().toStdString();
    }
    return hashes;
}

std::string Sha256(const std::string& path) { return testing_support::Sha256(testing_support::ReadFileBytes(path)); }

TEST(FatCli, RecoversEveryListedItemOfTheSampleImage) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("sample", dir.path());
    if (image.empty()) GTEST_SKIP() << "sample fixture missing";
    const std::string before = Sha256(image);
    std::string out;
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv"}, &out), 0);
    const auto rows = SplitTsv(out);
    const auto hashes = DeletedFileHashes();
    ASSERT_FALSE(rows.empty());

    const std::string to = dir.File("out");
    std::filesystem::create_directory(to);
    std::string err;
    ASSERT_EQ(RunCli({"recover", image, "--to", to, "--all", "--yes"}, nullptr, &err), 0) << err;
    int files = 0, folders = 0;
    // A file inside a listed folder is written once, in that folder (checked
    // below), not again at the top.
    std::set<std::string> listedFolders;
    for (const auto& row : rows) {
        if (row.size() == 10u && row[3].empty())
            listedFolders.insert(row[1] + (row[1].back() == '\\' ? "" : "\\") + row[0]);
    }
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 10u);
        const std::string target = to + "/" + row[0];
        if (!row[3].empty() && listedFolders.count(row[1])) {
            EXPECT_FALSE(std::filesystem::exists(target)) << row[0] << " written twice";
            ++files;
            continue;
        }
        if (row[3].empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(target)) << row[0];
            ++folders;
            continue;
        }
        ASSERT_TRUE(hashes.count(row[6])) << row[0];
        EXPECT_EQ(Sha256(target), hashes.at(row[6])) << row[0];
        ++files;
    }
    EXPECT_EQ(files, static_cast<int>(hashes.size()));
    EXPECT_GT(folders, 0);
    // A recovered folder holds the files the list shows in it.
    for (const auto& folder : rows) {
        if (!folder[3].empty()) continue;
        for (const auto& child : rows) {
            if (child[1] == folder[1] + (folder[1].back() == '\\' ? "" : "\\") + folder[0] && !child[3].empty()) {
                EXPECT_EQ(Sha256(to + "/" + folder[0] + "/" + child[0]), hashes.at(child[6])) << child[0];
            }
        }
    }
    EXPECT_NE(err.find("Recovery completed!"), std::string::npos);
    EXPECT_EQ(Sha256(image), before);
}

TEST(FatCli, WipedRowsAreGoneFromTheNextScan) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("sample", dir.path());
    if (image.empty()) GTEST_SKIP() << "sample fixture missing";
    std::string out;
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv"}, &out), 0);
    const auto rows = SplitTsv(out);
    ASSERT_GE(rows.size(), 2u);
    std::string err;
    ASSERT_EQ(RunCli({"wipe", image, "--rows", "0", "--yes"}, nullptr, &err), 0) << err;
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv"}, &out), 0);
    const auto after = SplitTsv(out);
    ASSERT_EQ(after.size(), rows.size() - 1);
    for (const auto& row : after) EXPECT_NE(row[6], rows[0][6]);
}

}  // namespace
