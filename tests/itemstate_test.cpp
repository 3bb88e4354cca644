// The state of each found item: its words and order, how the list keeps it,
// and, on the committed fixtures, that it agrees with what recovery gives:
// every row called Intact comes back byte for byte, and no item whose data
// was overwritten is ever called Intact.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/recoverywriter.h"
#include "core/founditemlist.h"
#include "core/itemstate.h"
#include "support/fixtures.h"

using core::ItemState;
using testing_support::RunCli;
using testing_support::SplitTsv;
using testing_support::TempDir;

namespace {

TEST(ItemStateTest, SharesTextsAndRanks) {
    struct Case {
        std::uint64_t used, total;
        bool firstUsed;
        std::string text;
    };
    const Case cases[] = {
        {0, 10, false, "Intact"},
        {0, 0, false, "Intact"},
        {4, 10, false, "Partly overwritten (40 %)"},
        {1, 1000, false, "Partly overwritten (1 %)"},     // never 0 % while some are taken
        {999, 1000, false, "Partly overwritten (99 %)"},  // never 100 % while some are free
        {10, 10, false, "Overwritten"},
        {1, 10, true, "Overwritten"},                     // the first cluster decides
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(core::StateText(core::StateFromShare(c.used, c.total, c.firstUsed)), c.text);
    }
    EXPECT_EQ(core::StateText({ItemState::Guessed, 0}), "Guessed");
    EXPECT_EQ(core::StateText({}), "");
    const ItemState order[] = {{ItemState::Intact, 0},  {ItemState::Guessed, 0},     {ItemState::Partly, 9},
                               {ItemState::Partly, 40}, {ItemState::Overwritten, 0}, {}};
    for (std::size_t i = 1; i < std::size(order); ++i) EXPECT_LT(core::StateRank(order[i - 1]), core::StateRank(order[i]));
}

TEST(ItemStateTest, TheListKeepsAStateBesideTheCellsAndMovesItWithItsRow) {
    core::FoundItemList list;
    int subscriber = list.Subscribe({});
    std::array<std::string, core::FoundItemList::kColumns> cells;
    cells[0] = "a";
    list.InsertRow(-1, cells, 0, 0, {ItemState::Partly, 30});
    cells[0] = "b";
    list.InsertRow(-1, cells, 0, 1);
    EXPECT_EQ(list.GetItemState(0), (ItemState{ItemState::Partly, 30}));
    EXPECT_EQ(list.GetItemState(1).kind, ItemState::Unknown);
    EXPECT_EQ(list.GetRow(0)[core::FoundItemList::kColumns - 1], "");  // not a cell
    list.TakeChanges(subscriber);
    list.SetItemStates({{ItemState::Overwritten, 0}, {ItemState::Intact, 0}});
    const auto changes = list.TakeChanges(subscriber);
    ASSERT_EQ(changes.size(), 1u);  // one notice for all rows
    EXPECT_EQ(changes[0].kind, core::FoundItemList::Change::Updated);
    EXPECT_EQ(changes[0].count, 2);
    ASSERT_TRUE(list.ApplyOrder({1, 0}));
    EXPECT_EQ(list.GetItemText(0, 0), "b");
    EXPECT_EQ(list.GetItemState(0).kind, ItemState::Intact);
    EXPECT_EQ(list.GetItemState(1).kind, ItemState::Overwritten);
    list.DeleteItem(0);
    EXPECT_EQ(list.GetItemState(0).kind, ItemState::Overwritten);
    list.Unsubscribe(subscriber);
}

// --- against the fixtures ----------------------------------------------------

using testing_support::Sha256;

QJsonObject Manifest(const std::string& fixture) {
    std::ifstream in(testing_support::FixturePath(fixture + ".manifest.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

using Row = std::vector<std::string>;

// A path with the first character of each name masked: a deleted FAT short
// name has lost it (the row shows "$" there).
std::string Key(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i == 0 || path[i - 1] == '\\') path[i] = '?';
    }
    return path;
}

// "A\B\name" from a row: its folder without the drive's "E:\", then its name.
std::string RowPath(const Row& row) {
    const std::string folder = row[1].size() > 3 ? row[1].substr(3) : "";
    return Key(folder.empty() ? row[0] : folder + "\\" + row[0]);
}

class StateAgainstRecovery : public ::testing::TestWithParam<const char*> {};

// Every deleted file the fixture's manifest knows: an Intact row comes back
// as written; a file whose data was overwritten is never Intact.
TEST_P(StateAgainstRecovery, IntactRowsComeBackWholeAndOverwrittenOnesAreNeverIntact) {
    const std::string fixture = GetParam();
    TempDir dir;
    const std::string image = testing_support::UnpackFixture(fixture, dir.path());
    ASSERT_FALSE(image.empty()) << fixture;
    std::string out, err;
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv"}, &out, &err), 0) << err;
    const auto rows = SplitTsv(out);
    std::map<std::string, std::vector<std::size_t>> byPath;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 10u);
        byPath[RowPath(rows[r])].push_back(r);
    }
    int intact = 0, notIntact = 0, guessedWhole = 0;
    for (const auto& v : Manifest(fixture)["items"].toArray()) {
        const QJsonObject item = v.toObject();
        // The manifests of the volumes made with mkntfs and ntfs-3g list
        // deleted files alone, by path, and know nothing of overwriting.
        const bool deleted = !item.contains("deleted") || item["deleted"].toBool();
        if (!deleted || item["is_dir"].toBool()) continue;
        if (item["size"].toDouble() == 0) continue;  // nothing to read
        const bool known = item.contains("data_intact");
        const std::string path = (item.contains("path") ? item["path"] : item["name"]).toString().toStdString();
        const auto found = byPath.find(Key(path));
        if (found == byPath.end() || found->second.size() != 1) continue;  // not listed by name, or twice
        const std::size_t r = found->second.front();
        const std::string state = rows[r][9];
        SCOPED_TRACE(path + ": " + state);
        EXPECT_FALSE(state.empty());
        if (known && !item["data_intact"].toBool()) {
            EXPECT_NE(state, "Intact");
            ++notIntact;
        }
        // A guess may be right: recovered too, and counted when it is; an
        // Intact row must be.
        if (state != "Intact" && state != "Guessed") continue;
        const std::string to = dir.File("row" + std::to_string(r));
        std::filesystem::create_directories(to);
        const int status = RunCli({"recover", image, "--to", to, "--rows", std::to_string(r), "--yes"}, nullptr, &err);
        if (state == "Intact") {
            EXPECT_EQ(status, 0) << err;
        }
        // The row's name is whole (255 characters too); the file takes it as
        // the destination can hold it.
        const bool whole = Sha256(testing_support::ReadFileBytes(to + "/" + app::MakeSafeName(rows[r][0]))) ==
                           item["sha256"].toString().toStdString();
        if (state == "Intact") {
            EXPECT_TRUE(whole);
            ++intact;
        } else if (whole) {
            ++guessedWhole;
        }
    }
    // fat32 has more clusters than a low word names and no deleted entry
    // that kept its high word: its files whose first sector shows their
    // kind's start (where the other clusters with that low word hold none)
    // are Intact even so. On fat16 the newest file's guess jumps over every
    // other deleted file, which it could have been written over: they are
    // guesses, and come back whole.
    if (fixture == "fat16") {
        EXPECT_GT(guessedWhole, 2);
    } else {
        EXPECT_GT(intact, 2);
    }
    std::printf("%s: %d intact rows recovered whole, %d guessed ones whole, %d overwritten items not intact\n",
                fixture.c_str(), intact, guessedWhole, notIntact);
}

// The named cases of the fixtures: files whose clusters later files took, a
// FAT file written across a live file into two runs (its recovery guesses
// the next free clusters over the live file), two FAT entries that start in
// one cluster (the older lost it to the newer), and untouched ones.
TEST(ItemStateFixtures, TheNamedCasesShowTheirStates) {
    struct Case {
        const char* fixture;
        const char* name;
        const char* state;
    };
    const Case cases[] = {
        {"fat16", "Hole A.bin", "Overwritten"},      // its first cluster went to Split Across Gap.txt
        {"fat16", "Split Across Gap.txt", "Guessed"},  // two runs around a live file
        // Inside the jump of that newer file's guess: it could have been
        // written over them. A deleted folder there is not in doubt: its
        // cluster was read as its entries.
        {"fat16", "Budget 2024.csv", "Guessed"},
        {"fat16", "Archive", "Intact"},
        {"exfat", "victim.bin", "Overwritten"},
        {"exfat", "contiguous.bin", "Intact"},
        {"ntfs", "clip.bin", "Overwritten"},
        {"ntfs", "holiday.jpg", "Intact"},
    };
    TempDir dir;
    std::map<std::string, std::vector<Row>> scans;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + c.name);
        if (!scans.count(c.fixture)) {
            const std::string image = testing_support::UnpackFixture(c.fixture, dir.path());
            ASSERT_FALSE(image.empty());
            std::string out, err;
            ASSERT_EQ(RunCli({"scan", image, "--format", "tsv"}, &out, &err), 0) << err;
            scans[c.fixture] = SplitTsv(out);
        }
        std::vector<std::string> states;
        for (const auto& row : scans[c.fixture]) {
            if (row[0] == c.name) states.push_back(row[9]);
        }
        EXPECT_EQ(states, std::vector<std::string>{c.state});
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StateAgainstRecovery,
                         ::testing::Values("fat12", "fat16", "fat16-4k", "fat32", "ntfs", "exfat", "ntfs-streams",
                                           "ntfs-mft", "ntfs-c512", "ntfs-c64k", "ntfs-c2m", "ntfs-s4096"));

}  // namespace
