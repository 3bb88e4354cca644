// FAT cards formatted by mistake: a folder tree written with mtools, then
// mkfs.fat again over the same image (the data area is left as it was). The
// deep scan brings back the files of the old folders with their names, under
// their folders; the old root's own files are gone with the old root. Checked
// against the bytes written and against what fls/icat find.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using testing_support::SeededBytes;
using testing_support::ReadFileBytes;
using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::SplitTsv;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

void RunTool(const std::vector<std::string>& argv) {
    std::string err;
    EXPECT_EQ(RunProgram(argv, nullptr, &err), 0) << argv[0] << ": " << err;
}

std::vector<std::vector<std::string>> DeepRows(const std::string& image) {
    std::string out, err;
    EXPECT_EQ(RunCli({"scan", image, "--format", "tsv", "--deep"}, &out, &err), 0) << err;
    return SplitTsv(out);
}

// Every file `recover --deep --all` writes, by its path below the destination.
std::map<std::string, std::vector<unsigned char>> RecoverAll(const std::string& image, const std::string& to) {
    std::filesystem::create_directories(to);
    std::string err;
    RunCli({"recover", image, "--deep", "--to", to, "--all", "--yes"}, nullptr, &err);
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(to)) {
        if (e.is_regular_file())
            files[std::filesystem::relative(e.path(), to).generic_string()] = ReadFileBytes(e.path().string());
    }
    return files;
}

// The old card's tree: files in folders (whose clusters the format leaves
// free) and one in the root (whose entry the new root overwrites).
struct OldFile {
    std::string path;  // from the root, '/'-separated
    std::size_t size;
};
const std::vector<OldFile> kOldTree = {
    {"DCIM/100CANON/IMG_0001.JPG", 7000},
    {"DCIM/100CANON/IMG_0002.JPG", 9100},
    {"Docs/A long file name.txt", 14000},
    {"Docs/Sub/deep.dat", 21000},
    {"ROOT.BIN", 5000},
};

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The folder cell's path below the drive, '/'-separated, for a row.
std::string FolderOf(const std::vector<std::string>& row) {
    std::string folder = row[1].substr(row[1].find('\\') + 1);
    for (char& c : folder) c = c == '\\' ? '/' : c;
    return folder;
}

struct Case {
    const char* name;
    std::vector<std::string> before, after;  // mkfs.fat options of the old and the new file system
    unsigned kib;
    bool sameGeometry;
    bool overwriteOne;  // write a new file over an old one's first cluster (FAT32: by FSInfo's hint)
};

TEST(FormatFat, TheOldFoldersFilesComeBackWithTheirNames) {
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::vector<Case> cases = {
        {"fat32-same", {"-F", "32", "-s", "1"}, {"-F", "32", "-s", "1"}, 40000, true, false},
        {"fat32-same-new-file-over-old", {"-F", "32", "-s", "1"}, {"-F", "32", "-s", "1"}, 40000, true, true},
        {"fat16-same", {"-F", "16", "-s", "4"}, {"-F", "16", "-s", "4"}, 16384, true, false},
        {"fat32-other-cluster-size", {"-F", "32", "-s", "1"}, {"-F", "32", "-s", "8"}, 300000, false, false},
        {"fat16-other-cluster-size", {"-F", "16", "-s", "2"}, {"-F", "16", "-s", "8"}, 16384, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string image = dir.File("card.img");
        std::vector<std::string> mkfs = {"mkfs.fat", "-C"};
        mkfs.insert(mkfs.end(), c.before.begin(), c.before.end());
        mkfs.push_back(image);
        mkfs.push_back(std::to_string(c.kib));
        RunTool(mkfs);
        for (const char* folder : {"::/DCIM", "::/DCIM/100CANON", "::/Docs", "::/Docs/Sub"})
            RunTool({"mmd", "-i", image, folder});
        std::map<std::string, std::vector<unsigned char>> written;
        unsigned seed = 1;
        for (const OldFile& f : kOldTree) {
            written[f.path] = SeededBytes(f.size, seed++);
            const std::string local = dir.File("src" + std::to_string(seed));
            WriteFileBytes(local, written[f.path]);
            RunTool({"mcopy", "-i", image, local, "::/" + f.path});
        }
        // Formatted again over the same image.
        std::vector<std::string> again = {"mkfs.fat"};
        again.insert(again.end(), c.after.begin(), c.after.end());
        again.push_back(image);
        RunTool(again);

        auto rows = DeepRows(image);
        std::string overwritten;
        if (c.overwriteOne) {
            // The new file system's next free cluster is set to an old file's
            // first cluster, and a new file written there.
            overwritten = "deep.dat";
            std::uint32_t first = 0;
            for (const auto& row : rows) {
                if (row[0] == overwritten) first = static_cast<std::uint32_t>(std::stoul(row[6]));
            }
            ASSERT_NE(first, 0u);
            // mtools takes the hint as the cluster last given out.
            --first;
            {
                std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
                f.seekp(512 + 492);
                const char hint[4] = {static_cast<char>(first), static_cast<char>(first >> 8),
                                      static_cast<char>(first >> 16), static_cast<char>(first >> 24)};
                f.write(hint, 4);
            }
            const std::string local = dir.File("new");
            WriteFileBytes(local, SeededBytes(3000, 99));
            RunTool({"mcopy", "-i", image, local, "::/NEW.BIN"});
            rows = DeepRows(image);
        }

        // Nothing listed twice; nothing of the new file system listed.
        std::set<std::pair<std::string, std::string>> seen;
        for (const auto& row : rows) {
            ASSERT_GE(row.size(), 10u);
            EXPECT_TRUE(seen.insert({row[1], row[0]}).second) << row[1] << "\\" << row[0];
            EXPECT_NE(row[0], "NEW.BIN");
        }

        const auto recovered = RecoverAll(image, dir.File("out"));
        if (!c.sameGeometry) {
            // The old clusters are numbered otherwise: nothing of the old
            // folders can be placed, and nothing is listed as if it were.
            for (const auto& row : rows) EXPECT_EQ(row[0].rfind("OrphanFolder-", 0), std::string::npos) << row[0];
            for (const auto& [path, bytes] : recovered) {
                const std::string name = Basename(path);
                for (const OldFile& f : kOldTree) {
                    if (Basename(f.path) == name) {
                        EXPECT_EQ(bytes, written[f.path]) << path;
                    }
                }
            }
            continue;
        }

        for (const OldFile& f : kOldTree) {
            SCOPED_TRACE(f.path);
            const std::string name = Basename(f.path);
            const std::vector<std::string>* found = nullptr;
            for (const auto& row : rows) {
                if (row[0] == name) found = &row;
            }
            if (f.path == "ROOT.BIN") {
                // Its entry lay in the old root, which the format rewrote.
                EXPECT_EQ(found, nullptr);
                continue;
            }
            ASSERT_NE(found, nullptr);
            // Under its folder: named where the folder's parent was found
            // (100CANON in DCIM, Sub in Docs), else under <unknown>.
            const std::string parent = f.path.substr(0, f.path.rfind('/'));
            const std::string folder = FolderOf(*found);
            EXPECT_EQ(folder.rfind("<unknown>/OrphanFolder-", 0), 0u) << folder;
            if (parent.find('/') != std::string::npos) {
                EXPECT_EQ(folder.substr(folder.size() - Basename(parent).size()), Basename(parent)) << folder;
            }
            EXPECT_EQ((*found)[3].find_first_not_of(' '), (*found)[3].size() - std::to_string(f.size).size());
            if (name == overwritten) {
                EXPECT_EQ((*found)[9], "Overwritten");
                continue;
            }
            // After a format rewrote the FATs the clusters after the first
            // are the usual guess (the tools wrote each file in one run).
            EXPECT_TRUE((*found)[9] == "Intact" || (*found)[9] == "Guessed") << (*found)[9];
            const std::string at = folder.substr(std::string("<unknown>/").size()) + "/" + name;
            ASSERT_TRUE(recovered.count(at)) << at;
            EXPECT_EQ(recovered.at(at), written[f.path]);
        }

        // What fls finds of the old file system icat reads as this
        // program recovers it.
        std::string fls;
        ASSERT_EQ(RunProgram({"fls", "-r", "-p", image}, &fls, nullptr), 0);
        std::size_t checked = 0;
        std::istringstream lines(fls);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("r/r * ", 0) != 0 && line.rfind("-/r * ", 0) != 0) continue;
            const std::string inode = line.substr(6, line.find(':') - 6);
            const std::string path = line.substr(line.find('\t') + 1);
            if (path.rfind("$OrphanFiles/", 0) != 0) continue;
            std::string bytes;
            ASSERT_EQ(RunProgram({"icat", image, inode}, &bytes, nullptr), 0);
            const std::vector<unsigned char> tsk(bytes.begin(), bytes.end());
            if (Basename(path) == overwritten) continue;
            bool same = false;
            for (const auto& [p, b] : recovered) same = same || b == tsk;
            EXPECT_TRUE(same) << path;
            ++checked;
        }
        EXPECT_GE(checked, 3u);
    }
}

}  // namespace
