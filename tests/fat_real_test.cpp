// salvik-cli on FAT volumes written the way real systems leave them (made by
// tools/make-fat-real-fixtures.py): the type from the cluster count, rows as
// The Sleuth Kit lists them, recovered bytes as they were written, the items
// recovery cannot vouch for named, and wipes that change nothing but the
// item's own sectors and entries.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/dialogharness.h"
#include "support/fixtures.h"

using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::SplitTsv;
using testing_support::TempDir;

namespace {

using Row = std::vector<std::string>;

struct Case {
    std::string kind, name, folder, sha256, media;
    std::uint64_t size = 0;
    std::uint32_t firstCluster = 0;
    QJsonObject raw;
};

std::vector<Case> Cases(const std::string& fixture) {
    std::ifstream in(testing_support::FixturePath(fixture + ".manifest.json"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Case> cases;
    for (const auto& v : QJsonDocument::fromJson(QByteArray::fromStdString(text)).object()["cases"].toArray()) {
        const QJsonObject o = v.toObject();
        Case c;
        c.kind = o["kind"].toString().toStdString();
        c.name = o["name"].toString().toStdString();
        c.folder = o["folder"].toString().toStdString();
        c.sha256 = o["sha256"].toString().toStdString();
        c.media = o["media"].toString().toStdString();
        c.size = static_cast<std::uint64_t>(o["size"].toDouble());
        c.firstCluster = static_cast<std::uint32_t>(o["first_cluster"].toDouble());
        c.raw = o;
        cases.push_back(c);
    }
    return cases;
}

const Case& CaseOf(const std::vector<Case>& cases, const std::string& kind) {
    for (const auto& c : cases) {
        if (c.kind == kind) return c;
    }
    ADD_FAILURE() << "no case " << kind;
    return cases.front();
}

using testing_support::Sha256;
std::string FileSha(const std::string& path) { return Sha256(testing_support::ReadFileBytes(path)); }

// A folder cell without its drive letter: "" for the root, "A\B" below it.
std::string FolderOf(const Row& row) { return row[1].size() > 3 ? row[1].substr(3) : ""; }

std::vector<Row> Scan(const std::string& image, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"scan", image, "--format", "tsv"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out;
    EXPECT_EQ(RunCli(args, &out), 0);
    return SplitTsv(out);
}

std::vector<int> RowsOf(const std::vector<Row>& rows, const std::string& name, const std::string& folder) {
    std::vector<int> found;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r][0] == name && FolderOf(rows[r]) == folder) found.push_back(static_cast<int>(r));
    }
    return found;
}

// Recovers one row into a folder of its own; the exit status, stderr in `err`.
int RecoverRow(const std::string& image, int row, const std::string& to, std::string& err, bool deep = false) {
    std::filesystem::create_directories(to);
    std::vector<std::string> args = {"recover", image, "--to", to, "--rows", std::to_string(row), "--yes"};
    if (deep) args.push_back("--deep");
    return RunCli(args, nullptr, &err);
}

// fls -rdp: the deleted items The Sleuth Kit finds in folders (orphans left out).
std::vector<std::string> FlsDeleted(const std::string& image) {
    std::string out;
    EXPECT_EQ(RunProgram({"fls", "-r", "-d", "-p", image}, &out, nullptr), 0);
    std::vector<std::string> paths;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || line.find("$OrphanFiles") != std::string::npos) continue;
        if (line[0] == 'v' || line[0] == 'V') continue;
        paths.push_back(line.substr(tab + 1));
    }
    return paths;
}

// The Sleuth Kit's path in this program's spelling: a deleted short name's
// lost first character is "$", not "_"; "/" becomes "\".
std::string AsRowPath(std::string path) {
    for (std::size_t i = 0; i < path.size(); ++i) {
        if ((i == 0 || path[i - 1] == '/') && path[i] == '_') path[i] = '$';
    }
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string RowPath(const Row& row) {
    const std::string folder = FolderOf(row);
    return folder.empty() ? row[0] : folder + "\\" + row[0];
}

// The byte ranges in which two files differ, as [first, last) pairs.
std::vector<std::pair<std::size_t, std::size_t>> Changes(const std::vector<unsigned char>& a,
                                                       const std::vector<unsigned char>& b) {
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (!ranges.empty() && ranges.back().second == i) {
            ++ranges.back().second;
        } else {
            ranges.emplace_back(i, i + 1);
        }
    }
    return ranges;
}

class FatReal : public ::testing::Test {
protected:
    std::string Unpack(const std::string& name) {
        const std::string image = testing_support::UnpackFixture(name, dir.path());
        if (image.empty()) ADD_FAILURE() << "fixture " << name << " is missing";
        return image;
    }
    TempDir dir;
};

TEST_F(FatReal, AFat12FloppyLabelledFat16IsReadAsFat12AndRecoveredAsIcatReadsIt) {
    const std::string image = Unpack("fatreal-fat12");
    const auto cases = Cases("fatreal-fat12");
    const auto rows = Scan(image);
    const Case& data = cases.front();
    const auto found = RowsOf(rows, data.name, "");
    ASSERT_EQ(found.size(), 1u);
    std::string err;
    ASSERT_EQ(RecoverRow(image, found[0], dir.File("out"), err), 0) << err;
    EXPECT_EQ(FileSha(dir.File("out") + "/" + data.name), data.sha256);
    // The Sleuth Kit reads the same bytes.
    std::string fls, icat;
    ASSERT_EQ(RunProgram({"fls", "-d", image}, &fls, nullptr), 0);
    const std::size_t at = fls.find("_ATA.BIN");
    ASSERT_NE(at, std::string::npos) << fls;
    const std::size_t star = fls.rfind("* ", at);
    const std::string inode = fls.substr(star + 2, fls.find(':', star) - star - 2);
    ASSERT_EQ(RunProgram({"icat", image, inode}, &icat, nullptr), 0);
    EXPECT_EQ(Sha256(std::vector<unsigned char>(icat.begin(), icat.end())), data.sha256);
}

TEST_F(FatReal, RowsHoldEveryDeletedItemTheSleuthKitListsAndTheOnesItMisses) {
    const std::string image = Unpack("fatreal-fat16");
    const auto rows = Scan(image);
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(RowPath(row));
    for (const auto& fls : FlsDeleted(image)) {
        // Non-ASCII 8.3 bytes show as "^" there; the stale long name is its fault.
        if (fls.find('^') != std::string::npos || fls == "Budget 2025 final.xlsx") continue;
        EXPECT_NE(std::find(paths.begin(), paths.end(), AsRowPath(fls)), paths.end()) << fls;
    }
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "Budget 2025 final.xlsx"), paths.end());
    // All 40 files of the folder whose three clusters lie side by side (The
    // Sleuth Kit reads its first cluster only).
    int many = 0;
    for (const auto& row : rows) many += FolderOf(row) == "$ANY";
    EXPECT_EQ(many, 40);
    for (const char* path : {"$rag1.dat", "$TÉ.TXT", "$¥B.TXT", "$OP\\INNER\\KEEP.TXT", "LIVEFREE\\INSIDE.TXT"})
        EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
}

TEST_F(FatReal, RecoveryGivesTheBytesThatWereWrittenAndNamesTheGuesses) {
    const std::string image = Unpack("fatreal-fat16");
    const auto cases = Cases("fatreal-fat16");
    const auto before = testing_support::ReadFileBytes(image);
    const auto rows = Scan(image);
    const std::string to = dir.File("all");
    std::filesystem::create_directories(to);
    std::string err;
    RunCli({"recover", image, "--to", to, "--all", "--yes"}, nullptr, &err);
    int checked = 0;
    for (const auto& c : cases) {
        if (c.kind != "recover" && c.kind != "stale-long-name") continue;
        const auto found = RowsOf(rows, c.name, c.folder);
        if (found.size() != 1) continue;  // two rows of one name: below
        const std::string path = to + "/" + RowPath(rows[static_cast<std::size_t>(found[0])]);
        std::string native = path;
        std::replace(native.begin(), native.end(), '\\', '/');
        EXPECT_EQ(FileSha(native), c.sha256) << c.name;
        ++checked;
    }
    EXPECT_GE(checked, 45);
    // A.BIN's guess would run through G.BIN, deleted as well: it skips the
    // clusters G.BIN claims, is recovered but named "guessed, check it", and
    // never holds G.BIN's bytes. G.BIN comes back whole, but is named too:
    // A.BIN has its time, so nothing shows it was not written over G.BIN's
    // clusters after G.BIN was deleted.
    const Case& guessed = CaseOf(cases, "guessed");
    for (int r : RowsOf(rows, "$.BIN", "")) {
        std::string one;
        const std::string out = dir.File("one" + std::to_string(r));
        const int result = RecoverRow(image, r, out, one);
        const auto bytes = testing_support::ReadFileBytes(out + "/$.BIN");
        if (std::stoul(rows[static_cast<std::size_t>(r)][6]) == guessed.firstCluster) {
            EXPECT_EQ(rows[static_cast<std::size_t>(r)][9], "Guessed");
            EXPECT_NE(one.find("guessed"), std::string::npos) << one;
            (void)result;
            ASSERT_EQ(bytes.size(), 1536u);
            EXPECT_EQ(Sha256(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 512)),
                      guessed.raw["first_cluster_sha256"].toString().toStdString());
            const std::vector<unsigned char> rest(bytes.begin() + 512, bytes.begin() + 1536);
            EXPECT_NE(Sha256(rest), CaseOf(cases, "recover").sha256);
        } else {
            EXPECT_EQ(result, 0) << one;
            EXPECT_EQ(rows[static_cast<std::size_t>(r)][9], "Guessed");
            EXPECT_NE(one.find("guessed"), std::string::npos) << one;
            EXPECT_EQ(Sha256(bytes), CaseOf(cases, "recover").sha256);
        }
    }
    EXPECT_EQ(testing_support::ReadFileBytes(image), before);
}

TEST_F(FatReal, FoldersOfOneShownNameKeepTheirOwnFiles) {
    const std::string image = Unpack("fatreal-fat16");
    const auto cases = Cases("fatreal-fat16");
    const auto rows = Scan(image);
    const auto media = RowsOf(rows, "$00MEDIA", "DCIM");
    ASSERT_EQ(media.size(), 2u);
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        if (c.kind == "media") expected.push_back(c.sha256);
    }
    ASSERT_EQ(expected.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        std::string err;
        const std::string out = dir.File("media" + std::to_string(i));
        ASSERT_EQ(RecoverRow(image, media[i], out, err), 0) << err;
        EXPECT_EQ(FileSha(out + "/$00MEDIA/$MG_0001.JPG"), expected[i]) << i;
    }
    // A folder that looks live but whose clusters are free, and a folder with
    // a long name holding a file with a longer one.
    for (const auto& c : cases) {
        if (c.kind != "folder") continue;
        const auto found = RowsOf(rows, c.name, "");
        ASSERT_EQ(found.size(), 1u) << c.name;
        std::string err;
        const std::string out = dir.File("folder" + std::to_string(found[0]));
        ASSERT_EQ(RecoverRow(image, found[0], out, err), 0) << err;
        for (const auto& child : cases) {
            if (child.folder == c.name) {
                EXPECT_EQ(FileSha(out + "/" + c.name + "/" + child.name), child.sha256) << child.name;
            }
        }
    }
}

TEST_F(FatReal, ADeepScanRowWhoseFirstClusterALiveFileTookIsReportedOverwritten) {
    const std::string image = Unpack("fatreal-fat16");
    const auto cases = Cases("fatreal-fat16");
    const Case& ds = CaseOf(cases, "overwritten");
    const auto rows = Scan(image, {"--deep"});
    int row = -1;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (rows[r][0] == ds.name && rows[r][6] == std::to_string(ds.firstCluster)) row = static_cast<int>(r);
    }
    ASSERT_GE(row, 0);
    std::string err;
    const std::string out = dir.File("ds");
    EXPECT_EQ(RecoverRow(image, row, out, err, true), 1);
    EXPECT_NE(err.find("(Overwritten): D:\\<unknown>\\$S.TXT"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(out + "/$S.TXT"));
    // Its wipe leaves the live file's bytes alone: only the entry, in the
    // cluster that held it, changes.
    const auto before = testing_support::ReadFileBytes(image);
    const std::size_t bps = before[11] | (before[12] << 8);
    const std::size_t reserved = before[14] | (before[15] << 8), fats = before[16];
    const std::size_t rootEntries = before[17] | (before[18] << 8), perFat = before[22] | (before[23] << 8);
    const std::size_t firstData = reserved + fats * perFat + rootEntries * 32 / bps;
    const std::size_t entryCluster = std::stoul(rows[static_cast<std::size_t>(row)][7]);
    const std::size_t clusterStart = (firstData + (entryCluster - 2) * before[13]) * bps;
    ASSERT_EQ(RunCli({"wipe", image, "--deep", "--rows", std::to_string(row), "--yes"}, nullptr, &err), 0) << err;
    const auto after = testing_support::ReadFileBytes(image);
    const auto changes = Changes(before, after);
    ASSERT_FALSE(changes.empty());
    for (const auto& [first, last] : changes) {
        EXPECT_GE(first, clusterStart);
        EXPECT_LE(last, clusterStart + before[13] * bps);
    }
}

TEST_F(FatReal, ShortNamesAreDecodedFromTheCodePageGiven) {
    const std::string image = Unpack("fatreal-fat16");
    EXPECT_EQ(RowsOf(Scan(image), "$¥B.TXT", "").size(), 1u);
    EXPECT_EQ(RowsOf(Scan(image, {"--codepage", "850"}), "$ØB.TXT", "").size(), 1u);
    std::string err;
    EXPECT_EQ(RunCli({"scan", image, "--codepage", "no-such-page"}, nullptr, &err), 2);
}

TEST_F(FatReal, AFirstClusterThatLostItsHighWordIsAGuessAndIsNotWiped) {
    const std::string image = Unpack("fatreal-fat32");
    const auto cases = Cases("fatreal-fat32");
    const auto rows = Scan(image);
    // HIGH2.BIN's low word names a live file's cluster: it is listed
    // Overwritten.
    const auto high2 = RowsOf(rows, "$IGH2.BIN", "");
    ASSERT_EQ(high2.size(), 1u);
    EXPECT_EQ(rows[static_cast<std::size_t>(high2[0])][9], "Overwritten");
    const auto high = RowsOf(rows, "$IGH.BIN", "");
    ASSERT_EQ(high.size(), 1u);
    std::string err;
    // LOW1.BIN names the same cluster, written in the same second: neither is
    // shown newer, so neither is written (LOW1's bytes never go out under
    // HIGH's name), and both are named.
    EXPECT_EQ(RecoverRow(image, high[0], dir.File("high"), err), 1) << err;
    EXPECT_NE(err.find("(Overwritten): D:\\$IGH.BIN"), std::string::npos) << err;
    EXPECT_FALSE(std::filesystem::exists(dir.File("high") + "/$IGH.BIN"));
    // The wipe would zero LOW1.BIN's bytes, which start in the same cluster.
    const auto before = testing_support::ReadFileBytes(image);
    EXPECT_EQ(RunCli({"wipe", image, "--rows", std::to_string(high[0]), "--yes"}, nullptr, &err), 1);
    EXPECT_NE(err.find("may have lost its high word"), std::string::npos) << err;
    EXPECT_EQ(testing_support::ReadFileBytes(image), before);
}

TEST_F(FatReal, WipesChangeOnlyTheItemsSectorsAndEntriesAndLeaveAVolumeFsckAccepts) {
    const std::string image = Unpack("fatreal-fat12");
    const auto cases = Cases("fatreal-fat12");
    // A 1.44 MB floppy: the root directory at sector 19 (14 sectors), cluster N at sector 31 + N.
    auto cluster = [](std::size_t n) { return (31 + n) * 512; };
    const std::size_t rootStart = 19 * 512, rootEnd = 33 * 512;
    struct Wipe {
        const char* kind;
        std::size_t firstByte, lastByte;  // the data the wipe may change
    };
    const Case& exact = CaseOf(cases, "wipe-exact");
    const Case& folder = CaseOf(cases, "wipe-folder");
    const Wipe wipes[] = {
        {"wipe-exact", cluster(exact.firstCluster), cluster(exact.firstCluster + 2)},
        // The folder's two clusters and its files' data after them.
        {"wipe-folder", cluster(folder.firstCluster), cluster(60)},
    };
    for (const auto& w : wipes) {
        const Case& c = CaseOf(cases, w.kind);
        const auto rows = Scan(image);
        const auto found = RowsOf(rows, c.name, "");
        ASSERT_EQ(found.size(), 1u) << c.name;
        const auto before = testing_support::ReadFileBytes(image);
        std::string err;
        ASSERT_EQ(RunCli({"wipe", image, "--rows", std::to_string(found[0]), "--yes"}, nullptr, &err), 0) << err;
        const auto after = testing_support::ReadFileBytes(image);
        ASSERT_NE(after, before);
        for (const auto& [first, last] : Changes(before, after)) {
            const bool inData = first >= w.firstByte && last <= w.lastByte;
            const bool inRoot = first >= rootStart && last <= rootEnd;
            EXPECT_TRUE(inData || inRoot) << c.name << ": bytes " << first << " to " << last << " changed";
        }
        std::string fsck;
        EXPECT_EQ(RunProgram({"fsck.fat", "-n", image}, &fsck, nullptr), 0) << fsck;
        for (const auto& path : FlsDeleted(image)) EXPECT_EQ(path.find(c.name), std::string::npos) << path;
        for (const auto& row : Scan(image, {"--deep"})) {
            EXPECT_NE(row[0], c.name);
            EXPECT_NE(FolderOf(row), c.name);
        }
    }
    // The file right after the one that ended on a cluster boundary is whole.
    const auto rows = Scan(image);
    const auto after = RowsOf(rows, "$FTER.BIN", "");
    ASSERT_EQ(after.size(), 1u);
    std::string err;
    ASSERT_EQ(RecoverRow(image, after[0], dir.File("after"), err), 0) << err;
    EXPECT_EQ(FileSha(dir.File("after") + "/$FTER.BIN"), cases[2].sha256);
}

class FatRealDialog : public testing_support::DialogHarness {};

TEST_F(FatRealDialog, AWipedFolderTakesTheRowsOfItsFilesOffTheList) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("fatreal-fat12", dir.path());
    ASSERT_FALSE(image.empty());
    const auto bytes = testing_support::ReadFileBytes(image);
    const char letter = Mount(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    view.QueueAnswer(IDCANCEL);  // no deep scan
    Scan(letter);
    const int rows = dialog.List().GetItemCount();
    ASSERT_GE(Row("Old Photos"), 0);
    ASSERT_GE(Row("$IC19.JPG"), 0);
    Select({"Old Photos"});
    view.QueueAnswer(IDOK);  // the wipe's question
    dialog.OnWipe();
    dialog.WaitForWorker();
    EXPECT_EQ(dialog.List().GetItemCount(), rows - 21);
    EXPECT_EQ(Row("Old Photos"), -1);
    EXPECT_EQ(Row("$IC19.JPG"), -1);
    EXPECT_GE(Row("$FTER.BIN"), 0);
}

// A wipe stopped part-way (a write that fails inside the item's data) has
// zeroed some data and not yet touched the entries, so the item is still
// listed, and the same wipe run again finishes the job.
TEST_F(FatRealDialog, AnInterruptedWipeRunAgainLeavesOnlyZeros) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("fatreal-fat12", dir.path());
    ASSERT_FALSE(image.empty());
    const auto cases = Cases("fatreal-fat12");
    const Case& c = CaseOf(cases, "wipe-exact");
    ASSERT_GT(c.size, 512u);
    const auto bytes = testing_support::ReadFileBytes(image);
    const char letter = Mount(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    const std::size_t data = (31 + static_cast<std::size_t>(c.firstCluster)) * 512;
    auto wipe = [&] {
        view.QueueAnswer(IDCANCEL);  // no deep scan
        Scan(letter);
        if (Row(c.name) < 0) return false;
        Select({c.name});
        view.QueueAnswer(IDOK);  // the wipe's question
        dialog.OnWipe();
        dialog.WaitForWorker();
        return true;
    };
    platform::faults::FailAt("ntfs", platform::IoKind::Write, data + 512, ERROR_WRITE_FAULT);
    ASSERT_TRUE(wipe());
    platform::faults::Clear();
    const auto half = volume->Bytes();
    EXPECT_TRUE(std::all_of(half.begin() + static_cast<long>(data), half.begin() + static_cast<long>(data + 512),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::any_of(half.begin() + static_cast<long>(data + 512),
                            half.begin() + static_cast<long>(data + c.size), [](std::uint8_t b) { return b != 0; }));

    ASSERT_TRUE(wipe()) << "the item is listed again after the interrupted wipe";
    const auto done = volume->Bytes();
    EXPECT_TRUE(std::all_of(done.begin() + static_cast<long>(data), done.begin() + static_cast<long>(data + c.size),
                            [](std::uint8_t b) { return b == 0; }));
    view.QueueAnswer(IDCANCEL);
    Scan(letter);
    EXPECT_EQ(Row(c.name), -1);
}

}  // namespace

// The State cell before recovery says what recovery then finds: the deep row
// whose first cluster a live file took is Overwritten, A.BIN whose guess runs
// through G.BIN is Guessed, G.BIN and the plain files are Intact. recover
// --all --intact takes the Intact rows alone, and they come back as written.
TEST_F(FatReal, TheStateTellsBeforeRecoveryWhatRecoveryFinds) {
    const std::string image = Unpack("fatreal-fat16");
    const auto cases = Cases("fatreal-fat16");
    const auto rows = Scan(image, {"--deep"});
    auto stateOf = [&](const std::string& name, std::uint32_t firstCluster) {
        std::string state = "(no row)";
        for (const auto& row : rows) {
            if (row[0] == name && row[6] == std::to_string(firstCluster)) state = row[9];
        }
        return state;
    };
    EXPECT_EQ(stateOf(CaseOf(cases, "overwritten").name, CaseOf(cases, "overwritten").firstCluster), "Overwritten");
    EXPECT_EQ(stateOf(CaseOf(cases, "guessed").name, CaseOf(cases, "guessed").firstCluster), "Guessed");
    EXPECT_EQ(stateOf("$rag1.dat", 15), "Intact");
    int intactRows = 0;
    for (const auto& row : rows) intactRows += row[9] == "Intact";
    ASSERT_GT(intactRows, 40);

    const std::string to = dir.File("intact");
    std::filesystem::create_directories(to);
    std::string err;
    ASSERT_EQ(RunCli({"recover", image, "--deep", "--to", to, "--all", "--intact", "--yes"}, nullptr, &err), 0) << err;
    // Neither the overwritten item nor the guessed one was tried.
    EXPECT_EQ(err.find("It is overwritten"), std::string::npos) << err;
    EXPECT_EQ(err.find("guessed, check it"), std::string::npos) << err;
    int checked = 0;
    for (const auto& c : cases) {
        if (c.kind != "recover") continue;
        const auto found = RowsOf(rows, c.name, c.folder);
        if (found.size() != 1 || rows[static_cast<std::size_t>(found[0])][9] != "Intact") continue;
        std::string native = to + "/" + RowPath(rows[static_cast<std::size_t>(found[0])]);
        std::replace(native.begin(), native.end(), '\\', '/');
        EXPECT_EQ(FileSha(native), c.sha256) << c.name;
        ++checked;
    }
    EXPECT_GE(checked, 40);
    // --intact goes with --all only.
    EXPECT_EQ(RunCli({"recover", image, "--to", to, "--rows", "0", "--intact", "--yes"}, nullptr, &err), 2);
}
