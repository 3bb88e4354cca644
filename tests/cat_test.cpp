// salvik-cli cat: every row of the committed fixtures gives on standard
// output (a pipe) the bytes recover writes for it, and the bytes The Sleuth
// Kit's icat gives for the same file where fls names it once and the row is
// Intact; folders and Overwritten items are refused by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/recoverywriter.h"
#include "support/fixtures.h"

using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// The one regular file recovery wrote under `dir`, or empty.
// The file the row's item was written as: the only one, or (a file written
// with its named streams beside it) the one of the row's own name.
std::string WrittenFile(const std::string& dir, const std::string& name) {
    std::string found;
    int count = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            if (entry.path().filename() == app::MakeSafeName(name)) return entry.path().string();
            found = entry.path().string();
            ++count;
        }
    }
    return count == 1 ? found : std::string();
}

// A component of fls's path names the row's component: equal, or (FAT) equal
// but for the first character, which a deletion overwrote.
bool SameComponent(const std::string& fls, const std::string& row, bool fat) {
    if (fls == row) return true;
    return fat && fls.size() == row.size() && !fls.empty() && fls.substr(1) == row.substr(1);
}

bool SamePath(const std::vector<std::string>& fls, const std::vector<std::string>& row, bool fat) {
    if (fls.size() != row.size()) return false;
    for (std::size_t i = 0; i < fls.size(); ++i) {
        if (!SameComponent(fls[i], row[i], fat)) return false;
    }
    return true;
}

struct FlsEntry {
    std::string inode;
    std::vector<std::string> path;
};

// Deleted regular files as `fls -r -d -p` lists them.
std::vector<FlsEntry> DeletedFiles(const std::string& image) {
    std::string out, err;
    if (RunProgram({"fls", "-r", "-d", "-p", image}, &out, &err) != 0) return {};
    std::vector<FlsEntry> entries;
    for (const std::string& line : Split(out, '\n')) {
        // "r/r * 839:\tProjects/Alpha/Specs/Design Notes v2.txt"
        const auto tab = line.find('\t');
        if (tab == std::string::npos || line.size() < 4 || line[2] != 'r') continue;
        const auto star = line.find("* ");
        if (star == std::string::npos || star > tab) continue;
        std::string inode = line.substr(star + 2, tab - star - 2);
        if (!inode.empty() && inode.back() == ':') inode.pop_back();
        entries.push_back({inode, Split(line.substr(tab + 1), '/')});
    }
    return entries;
}

// The row's path from the root: its folder cell without the drive, then its name.
std::vector<std::string> RowPath(const std::vector<std::string>& row) {
    std::string folder = row[1];
    if (folder.size() >= 3 && folder[1] == ':' && folder[2] == '\\') folder = folder.substr(3);
    std::vector<std::string> path;
    for (const std::string& part : Split(folder, '\\')) {
        if (!part.empty()) path.push_back(part);
    }
    path.push_back(row[0]);
    return path;
}

struct CatCase {
    const char* fixture;
    // Rows that cat writes (not a folder, not Overwritten) are there, and
    // Intact ones among them that fls names.
    bool written;
    bool intact;
};

class CatFixture : public ::testing::TestWithParam<CatCase> {};

TEST_P(CatFixture, EveryRowGivesRecoversBytesAndIcatsForIntactFiles) {
    const std::string name = GetParam().fixture;
    const bool fat = name.rfind("fat", 0) == 0;
    TempDir dir;
    const std::string image = testing_support::UnpackFixture(name, dir.path());
    ASSERT_FALSE(image.empty()) << name;
    std::string tsv, err;
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv"}, &tsv, &err), 0) << err;
    const auto rows = testing_support::SplitTsv(tsv);
    ASSERT_FALSE(rows.empty());
    const auto deleted = DeletedFiles(image);
    int compared = 0, comparedWithIcat = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto& row = rows[r];
        const std::string number = std::to_string(r);
        const std::string state = row.back();
        std::string bytes, catErr;
        const int status = RunCli({"cat", image, "--row", number}, &bytes, &catErr);
        SCOPED_TRACE(name + " row " + number + " " + row[0] + " (" + state + ")");
        if (row[2] == "File folder") {
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(bytes.empty());
            EXPECT_NE(catErr.find(row[0] + " is a folder"), std::string::npos) << catErr;
            continue;
        }
        if (state == "Overwritten") {
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(bytes.empty());
            EXPECT_NE(catErr.find(row[0] + ": not written"), std::string::npos) << catErr;
            EXPECT_NE(catErr.find("Overwritten"), std::string::npos) << catErr;
            continue;
        }
        if (catErr.find(" is encrypted") != std::string::npos) {
            EXPECT_EQ(status, 1);
            EXPECT_TRUE(bytes.empty());
            continue;
        }
        const std::string to = dir.File("out" + number);
        fs::create_directory(to);
        std::string recoverErr;
        const int recovered = RunCli({"recover", image, "--to", to, "--rows", number, "--yes"}, nullptr, &recoverErr);
        EXPECT_EQ(status, recovered) << catErr << "\n" << recoverErr;
        const std::string file = WrittenFile(to, row[0]);
        ASSERT_FALSE(file.empty()) << recoverErr;
        const auto written = testing_support::ReadFileBytes(file);
        EXPECT_EQ(bytes, std::string(written.begin(), written.end()));
        ++compared;
        if (state == "Guessed" && status == 0) {
            EXPECT_NE(catErr.find("guessed, check it."), std::string::npos) << catErr;
        }
        if (state.rfind("Partly", 0) == 0 && status == 0) {
            EXPECT_NE(catErr.find("check it."), std::string::npos) << catErr;
        }

        if (state != "Intact" || status != 0) continue;
        const auto path = RowPath(row);
        const FlsEntry* match = nullptr;
        int matches = 0;
        for (const auto& entry : deleted) {
            if (SamePath(entry.path, path, fat)) {
                match = &entry;
                ++matches;
            }
        }
        if (matches != 1) continue;
        std::string icat, icatErr;
        if (RunProgram({"icat", image, match->inode}, &icat, &icatErr) != 0) continue;
        EXPECT_EQ(bytes, icat) << "icat " << match->inode;
        ++comparedWithIcat;
    }
    if (GetParam().written) {
        EXPECT_GT(compared, 0);
    } else {
        EXPECT_EQ(compared, 0);
    }
    if (GetParam().intact) {
        EXPECT_GT(comparedWithIcat, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CatFixture,
                         // fat32's deleted files are all Guessed (their clusters' high
                         // words may be lost); fatreal-fat32's are all Overwritten; fat16's
                         // newest file is guessed in two runs whose jump passes every other
                         // deleted file, which it could have been written over: all Guessed.
                         ::testing::Values(CatCase{"fat12", true, true}, CatCase{"fat16", true, false},
                                           CatCase{"fat32", true, false}, CatCase{"fat16-4k", true, true},
                                           CatCase{"fatreal-fat32", false, false}, CatCase{"exfat", true, true},
                                           CatCase{"exfat-model", true, true}, CatCase{"ntfs", true, true},
                                           CatCase{"ntfs-model", true, true}, CatCase{"ntfs-streams", true, true},
                                           CatCase{"ntfs-c512", true, true}, CatCase{"ntfs-c64k", true, true}),
                         [](const ::testing::TestParamInfo<CatCase>& info) {
                             std::string n = info.param.fixture;
                             for (char& c : n) {
                                 if (c == '-') c = '_';
                             }
                             return n;
                         });

TEST(CatCli, RefusesRowsItCannotWriteAndArgumentsItDoesNotTake) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"cat", "x.img"},
             {"cat", "x.img", "--row", "1,2"},
             {"cat", "x.img", "--row", "-1"},
             {"cat", "x.img", "--row", "1", "--rows", "1"},
             {"cat", "x.img", "--row", "1", "--yes"},
             {"cat", "x.img", "--row", "1", "--to", "/tmp"},
         }) {
        std::string out, err;
        EXPECT_EQ(RunCli(args, &out, &err), 2) << args.back();
        EXPECT_NE(err.find("usage:"), std::string::npos);
        EXPECT_TRUE(out.empty());
    }
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("fat16", dir.path());
    ASSERT_FALSE(image.empty());
    std::string out, err;
    EXPECT_EQ(RunCli({"cat", image, "--row", "999"}, &out, &err), 1);
    EXPECT_NE(err.find("row 999 is not in the list"), std::string::npos) << err;
    EXPECT_TRUE(out.empty());
}

}  // namespace
