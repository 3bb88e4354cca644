// A FAT tree far deeper than any a person makes: the walk lists every level
// and a deleted folder at its top is recovered with everything in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/strings.h"
#include "fat_support.h"
#include "support/dialogharness.h"
#include "support/fixtures.h"

using fat_testing::FatImage;
using fat_testing::ShortEntry;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

namespace {

class DeepTree : public testing_support::DialogHarness {};

// The 8.3 name of level `k`'s folder: "D001" and on.
std::string LevelName(int k) {
    char name[12];
    std::snprintf(name, sizeof name, "D%03d       ", k);
    return name;
}

}  // namespace

// 200 folders, each in the one before, under a live folder and under a
// deleted one: each holds a deleted file (live tree) or a file (deleted
// tree), and the deepest ones are listed and come back.
TEST_F(DeepTree, TwoHundredLevelsAreWalkedAndRecoveredWhole) {
    constexpr int kLevels = 200;
    FatImage image(FatImage::Fat16, 512, 1, 1200);
    // The live tree: clusters 10 to 209; its files' data from 700.
    // The deleted tree: clusters 300 to 499 (free); its files' data from 900.
    image.Entries(image.RootOffset(), 0,
                  {ShortEntry("LIVE       ", 0x10, 10, 0), ShortEntry("\xE5" "EAD       ", 0x10, 300, 0)});
    for (int tree = 0; tree < 2; ++tree) {
        const bool live = tree == 0;
        const std::uint32_t base = live ? 10 : 300;
        for (int k = 0; k < kLevels; ++k) {
            const std::uint32_t c = base + static_cast<std::uint32_t>(k);
            const std::uint32_t parent = k == 0 ? 0 : c - 1;
            const std::uint32_t data = (live ? 700 : 900) + static_cast<std::uint32_t>(k);
            std::vector<std::vector<std::uint8_t>> entries{ShortEntry(".          ", 0x10, c, 0),
                                                           ShortEntry("..         ", 0x10, parent, 0)};
            // Live: a deleted file; deleted tree: a file as it was.
            entries.push_back(ShortEntry(live ? "\xE5" "ILE    TXT" : "FILE    TXT", 0x20, data, 100));
            if (k + 1 < kLevels) entries.push_back(ShortEntry(LevelName(k + 2), 0x10, c + 1, 0));
            image.Entries(image.ClusterOffset(c), 0, entries);
            if (live) image.SetFat(c, 0xFFFF);
            image.Fill(data, static_cast<std::uint8_t>(k + 1));
        }
    }
    const char d = Mount(image.bytes());
    view.QueueAnswer(IDCANCEL);  // no deep scan
    Scan(d);
    int liveFiles = 0, deadFiles = 0, deadFolders = 0;
    for (int r = 0; r < dialog.List().GetItemCount(); ++r) {
        const std::string name = dialog.List().GetItemText(r, 0);
        if (name == "$ILE.TXT") {
            ++liveFiles;
        } else if (name == "FILE.TXT") {
            ++deadFiles;
        } else if (name.rfind("D", 0) == 0) {
            ++deadFolders;
        }
    }
    EXPECT_EQ(liveFiles, kLevels);
    EXPECT_EQ(deadFiles, kLevels);
    EXPECT_EQ(deadFolders, kLevels - 1);
    // The deepest live file's folder names every level (the model's path:
    // the list's cell is cut to what a cell shows).
    std::string expected = "LIVE";
    for (int k = 2; k <= kLevels; ++k) expected += "\\D" + std::string(LevelName(k).substr(1, 3));
    std::string deepest;
    const core::FoundItems& items = dialog.Items();
    for (core::ItemId id = 0; id < static_cast<core::ItemId>(items.Size()); ++id)
        if (items[id].name == "$ILE.TXT" && items[id].folder.size() > deepest.size()) deepest = items[id].folder;
    EXPECT_EQ(deepest, expected);
    EXPECT_EQ(CountBoxes("levels were not walked"), 0);

    // The deleted tree from its top: every level and every file comes back.
    view.ClearBoxes();
    Select({"$EAD"});
    const TempDir out;
    Recover(out.path());
    std::string path = out.path() + "/$EAD";
    for (int k = 0; k < kLevels; ++k) {
        if (k > 0) path += "/D" + LevelName(k + 1).substr(1, 3);
        const auto got = ReadFileBytes(path + "/FILE.TXT");
        ASSERT_EQ(got.size(), 100u) << "level " << k + 1;
        EXPECT_EQ(got[0], static_cast<std::uint8_t>(k + 1)) << "level " << k + 1;
    }
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 1);
}

// A tree that nests deeper than the walk's bound (a damaged volume can chain
// folders without end): the walk stops there and says so, naming the first
// folder it left out, instead of leaving them out silently.
TEST_F(DeepTree, FoldersPastTheWalksBoundAreTold) {
    constexpr int kLevels = 1100;
    FatImage image(FatImage::Fat16, 512, 1, 1200);
    image.Entries(image.RootOffset(), 0, {ShortEntry("LIVE       ", 0x10, 10, 0)});
    for (int k = 0; k < kLevels; ++k) {
        const std::uint32_t c = 10 + static_cast<std::uint32_t>(k);
        std::vector<std::vector<std::uint8_t>> entries{ShortEntry(".          ", 0x10, c, 0),
                                                       ShortEntry("..         ", 0x10, k == 0 ? 0 : c - 1, 0)};
        if (k + 1 < kLevels) entries.push_back(ShortEntry("SUB        ", 0x10, c + 1, 0));
        image.Entries(image.ClusterOffset(c), 0, entries);
        image.SetFat(c, 0xFFFF);
    }
    const char d = Mount(image.bytes());
    view.QueueAnswer(IDCANCEL);  // no deep scan
    Scan(d);
    // LIVE is level 1: the first folder left out is level 1025.
    std::string first = "LIVE";
    for (int k = 0; k < 1024; ++k) first += "\\SUB";
    EXPECT_EQ(CountBoxes("Folders deeper than 1024 levels were not walked (1, the first: " + first +
                         "): nothing in them is listed."),
              1);
}
