// A wipe never removes a live entry of the current file system. A damaged
// folder whose FAT chain was cleared reads as free clusters: the scan lists
// it and what it holds (deleted or not), but the folder and its files are
// still the volume's own, reached from the root through entries in use. A
// wipe of every row leaves their entries and data, names them with the
// reason, and still wipes the deleted items in and beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

bool Holds(const std::vector<unsigned char>& image, const std::vector<unsigned char>& bytes) {
    return std::search(image.begin(), image.end(), bytes.begin(), bytes.end()) != image.end();
}

unsigned U16(const std::vector<unsigned char>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
    return U16(b, at) | (static_cast<std::uint32_t>(U16(b, at + 2)) << 16);
}

// The geometry of a FAT image as its boot sector gives it.
struct Geometry {
    std::size_t bps, spc, reserved, fats, rootEntries, fatSectors;
    std::uint32_t rootCluster;
    bool fat32;
    explicit Geometry(const std::vector<unsigned char>& b)
        : bps(U16(b, 11)), spc(b[13]), reserved(U16(b, 14)), fats(b[16]), rootEntries(U16(b, 17)),
          fatSectors(U16(b, 22) ? U16(b, 22) : U32(b, 36)), rootCluster(U16(b, 22) ? 0 : U32(b, 44)),
          fat32(U16(b, 22) == 0) {}
    std::size_t DataStart() const { return (reserved + fats * fatSectors) * bps + rootEntries * 32; }
    std::size_t ClusterAt(std::uint32_t c) const { return DataStart() + (c - 2) * spc * bps; }
    std::size_t RootAt() const { return fat32 ? ClusterAt(rootCluster) : (reserved + fats * fatSectors) * bps; }
    std::size_t FatEntryAt(std::size_t fat, std::uint32_t c) const {
        return (reserved + fat * fatSectors) * bps + c * (fat32 ? 4 : 2);
    }
};

// The first cluster of the root's entry with this 8.3 name (0: none).
std::uint32_t RootEntryCluster(const std::vector<unsigned char>& b, const Geometry& g, const char (&name)[12]) {
    for (std::size_t at = g.RootAt(); at + 32 <= g.RootAt() + 512; at += 32) {
        if (std::memcmp(&b[at], name, 11) == 0) return U16(b, at + 26) | (U16(b, at + 20) << 16);
    }
    return 0;
}

// Clears the FAT chain from `first` in every FAT copy.
void ClearChain(std::vector<unsigned char>& b, const Geometry& g, std::uint32_t first) {
    for (std::uint32_t c = first; c >= 2 && c < (g.fat32 ? 0x0FFFFFF8u : 0xFFF8u);) {
        const std::uint32_t next = g.fat32 ? U32(b, g.FatEntryAt(0, c)) & 0x0FFFFFFF : U16(b, g.FatEntryAt(0, c));
        for (std::size_t f = 0; f < g.fats; ++f) std::memset(&b[g.FatEntryAt(f, c)], 0, g.fat32 ? 4 : 2);
        c = next;
    }
}

// fsck.fat's count of files on the image (it checks, and changes nothing).
int FsckFiles(const std::string& image) {
    std::string out, err;
    RunProgram({"fsck.fat", "-n", image}, &out, &err);
    const std::size_t colon = out.rfind(": ");
    const std::size_t files = out.find(" files", colon);
    if (colon == std::string::npos || files == std::string::npos) return -1;
    return std::atoi(out.substr(colon + 2, files - colon - 2).c_str());
}

struct FatLiveCase {
    const char* name;
    std::vector<std::string> mkfs;
    unsigned kib;
};

class FatLiveFolder : public ::testing::TestWithParam<FatLiveCase> {};

TEST_P(FatLiveFolder, AWipeOfEveryRowKeepsTheLiveFolderAndItsFilesAndWipesTheDeletedOnes) {
    const FatLiveCase& c = GetParam();
    TempDir dir;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string image = dir.File("vol.img");
    std::vector<std::string> mkfs = {"mkfs.fat", "-C"};
    mkfs.insert(mkfs.end(), c.mkfs.begin(), c.mkfs.end());
    mkfs.push_back(image);
    mkfs.push_back(std::to_string(c.kib));
    std::string err;
    ASSERT_EQ(RunProgram(mkfs, nullptr, &err), 0) << err;
    int n = 0;
    auto run = [&](std::vector<std::string> argv) {
        std::string e;
        EXPECT_EQ(RunProgram(argv, nullptr, &e), 0) << argv[0] << ": " << e;
    };
    auto copy = [&](const std::vector<unsigned char>& bytes, const std::string& to) {
        const std::string local = dir.File("src-" + std::to_string(++n));
        WriteFileBytes(local, bytes);
        run({"mcopy", "-i", image, local, "::" + to});
    };
    // A live folder with four files and a deleted one; a deleted file in the
    // root and a deleted folder with a file: the deleted items are wiped.
    run({"mmd", "-i", image, "::/LIVE"});
    std::vector<std::vector<unsigned char>> live;
    for (unsigned i = 1; i <= 4; ++i) {
        live.push_back(SeededBytes(1500 * i, i));
        copy(live.back(), "/LIVE/F" + std::to_string(i) + ".BIN");
    }
    const auto gone = SeededBytes(2500, 11), rootGone = SeededBytes(3500, 12), inDeleted = SeededBytes(1800, 13);
    copy(gone, "/LIVE/GONE.BIN");
    copy(rootGone, "/ROOTGONE.BIN");
    run({"mmd", "-i", image, "::/DEL"});
    copy(inDeleted, "/DEL/INSIDE.BIN");
    run({"mdel", "-i", image, "::/LIVE/GONE.BIN", "::/ROOTGONE.BIN"});
    run({"mdeltree", "-i", image, "::/DEL"});
    const int filesWhole = FsckFiles(image);

    // The folder's chain cleared: its clusters read as free.
    std::vector<unsigned char> bytes = ReadFileBytes(image);
    const std::vector<unsigned char> whole = bytes;
    const Geometry g(bytes);
    const std::uint32_t first = RootEntryCluster(bytes, g, "LIVE       ");
    ASSERT_GE(first, 2u);
    ClearChain(bytes, g, first);
    WriteFileBytes(image, bytes);
    const int filesDamaged = FsckFiles(image);
    ASSERT_GT(filesDamaged, 0);

    // The scan lists the live folder and its files (what it reads of them).
    std::string out;
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv", "--deep"}, &out, &err), 0) << err;
    const auto rows = SplitTsv(out);
    auto listed = [&](const std::vector<std::vector<std::string>>& in, const std::string& name) {
        return std::any_of(in.begin(), in.end(), [&](const auto& row) { return row[0] == name; });
    };
    ASSERT_TRUE(listed(rows, "LIVE"));
    ASSERT_TRUE(listed(rows, "F1.BIN"));
    ASSERT_TRUE(listed(rows, "$ONE.BIN"));

    err.clear();
    RunCli({"wipe", image, "--all", "--deep", "--yes"}, nullptr, &err);
    // Each live entry is named with the reason.
    for (const std::string name : {"\\LIVE", "\\LIVE\\F1.BIN", "\\LIVE\\F2.BIN", "\\LIVE\\F3.BIN", "\\LIVE\\F4.BIN"})
        EXPECT_NE(err.find(name + ": not wiped: it is a live entry of the volume"), std::string::npos)
            << name << "\n" << err;
    EXPECT_EQ(FsckFiles(image), filesDamaged);

    // The deleted items are gone: their rows and their bytes.
    const std::vector<unsigned char> after = ReadFileBytes(image);
    EXPECT_FALSE(Holds(after, gone));
    EXPECT_FALSE(Holds(after, rootGone));
    EXPECT_FALSE(Holds(after, inDeleted));
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv", "--deep"}, &out, &err), 0) << err;
    const auto left = SplitTsv(out);
    for (const char* name : {"$ONE.BIN", "$OOTGONE.BIN", "$EL", "$NSIDE.BIN"}) EXPECT_FALSE(listed(left, name)) << name;
    for (const char* name : {"LIVE", "F1.BIN", "F2.BIN", "F3.BIN", "F4.BIN"}) EXPECT_TRUE(listed(left, name)) << name;

    // The chain put back: the folder and its four files are whole again.
    std::vector<unsigned char> mended = after;
    for (std::size_t f = 0; f < g.fats; ++f) {
        const std::size_t from = (g.reserved + f * g.fatSectors) * g.bps;
        std::copy(whole.begin() + from, whole.begin() + from + g.fatSectors * g.bps, mended.begin() + from);
    }
    const std::string mendedImage = dir.File("mended.img");
    WriteFileBytes(mendedImage, mended);
    EXPECT_EQ(FsckFiles(mendedImage), filesWhole);
    for (unsigned i = 1; i <= 4; ++i) {
        const std::string to = dir.File("back-" + std::to_string(i));
        run({"mcopy", "-i", mendedImage, "::/LIVE/F" + std::to_string(i) + ".BIN", to});
        EXPECT_EQ(ReadFileBytes(to), live[i - 1]) << "F" << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatLiveFolder,
                         ::testing::Values(FatLiveCase{"Fat16", {"-F", "16", "-s", "2", "-S", "512"}, 16384},
                                           FatLiveCase{"Fat32", {"-F", "32", "-s", "1", "-S", "512"}, 33300}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
