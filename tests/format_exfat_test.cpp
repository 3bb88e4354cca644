// An exFAT card formatted by mistake (tools/make-format-fixtures.sh): a folder
// tree written through exfat-fuse, mkfs.exfat again over the same image (same
// cluster size), then one new file written over an old file's clusters. The
// deep scan brings back the old folders' files with their names and bytes,
// under the old folders it found, as fls/icat find them; the file the new one
// lies over is Overwritten and not written; two files whose chains went with
// the old FAT are guesses that do not run over each other; nothing is listed
// twice.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using testing_support::FixturePath;
using testing_support::ReadFileBytes;
using testing_support::RunCli;
using testing_support::SplitTsv;
using testing_support::TempDir;
using testing_support::UnpackFixture;

using testing_support::Sha256;

struct OldFile {
    std::string path, sha256, tskPath, overwrittenBy;
    std::uint64_t size = 0;
    bool inOldRoot = false, icatMatches = false;
};

std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(FormatExfat, TheOldFoldersFilesComeBackWithTheirNamesAndTheOneWrittenOverIsOverwritten) {
    TempDir dir;
    const std::string image = UnpackFixture("format-exfat", dir.path());
    ASSERT_FALSE(image.empty());
    QFile file(QString::fromStdString(FixturePath("format-exfat.manifest.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
    const std::string newName = manifest["new_file"].toObject()["path"].toString().toStdString();
    std::vector<OldFile> old;
    for (const auto& value : manifest["items"].toArray()) {
        const QJsonObject o = value.toObject();
        if (o["is_dir"].toBool()) continue;
        OldFile f;
        f.path = o["path"].toString().toStdString();
        f.sha256 = o["sha256"].toString().toStdString();
        f.size = static_cast<std::uint64_t>(o["size"].toDouble());
        f.inOldRoot = o["in_old_root"].toBool();
        f.tskPath = o["tsk_orphan_path"].toString().toStdString();
        f.icatMatches = o["icat_matches"].toBool();
        f.overwrittenBy = o["overwritten_by"].toString().toStdString();
        old.push_back(f);
    }
    ASSERT_GE(old.size(), 8u);

    std::string out, err;
    ASSERT_EQ(RunCli({"scan", image, "--format", "tsv", "--deep"}, &out, &err), 0) << err;
    const auto rows = SplitTsv(out);
    // Nothing listed twice; nothing of the new file system listed as found.
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& row : rows) {
        ASSERT_GE(row.size(), 10u);
        EXPECT_TRUE(seen.insert({row[1], row[0]}).second) << row[1] << "\\" << row[0];
        EXPECT_NE(row[0], newName);
    }

    const std::string to = dir.File("out");
    std::filesystem::create_directories(to);
    std::string recoverErr;
    RunCli({"recover", image, "--deep", "--to", to, "--all", "--yes"}, nullptr, &recoverErr);
    std::map<std::string, std::vector<unsigned char>> recovered;
    for (const auto& e : std::filesystem::recursive_directory_iterator(to)) {
        if (e.is_regular_file())
            recovered[std::filesystem::relative(e.path(), to).generic_string()] = ReadFileBytes(e.path().string());
    }

    std::size_t vouched = 0;
    for (const OldFile& f : old) {
        SCOPED_TRACE(f.path);
        const std::string name = Basename(f.path);
        std::vector<const std::vector<std::string>*> found;
        for (const auto& row : rows) {
            if (row[0] == name) found.push_back(&row);
        }
        if (f.inOldRoot) {
            // Its entry set lay in the old root, which the format rewrote.
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        const auto& row = *found[0];
        // Under its old folder: the top folders' own sets lay in the old
        // root, so each file is listed under <unknown> and the old folders
        // below the top one (DCIM\100CANON\x.JPG as <unknown>\100CANON).
        std::string below = f.path.substr(0, f.path.rfind('/'));
        below = below.find('/') == std::string::npos ? "" : below.substr(below.find('/') + 1);
        std::string expectedFolder = "<unknown>" + (below.empty() ? "" : "\\" + below);
        for (char& c : expectedFolder) c = c == '/' ? '\\' : c;
        EXPECT_EQ(row[1].substr(row[1].find('\\') + 1), expectedFolder);
        EXPECT_EQ(std::stoull(row[3]), f.size);
        const std::string at = below.empty() ? name : below + "/" + name;
        if (!f.overwrittenBy.empty()) {
            // The new file lies over its first cluster: Overwritten, not
            // written, and named in the final message.
            EXPECT_EQ(row[9], "Overwritten");
            EXPECT_EQ(recovered.count(at), 0u);
            EXPECT_NE(recoverErr.find(name), std::string::npos) << recoverErr;
            continue;
        }
        if (!f.icatMatches) {
            // Fragmented, its chain gone with the old FAT (clip.mov and
            // partner.bin, written in turns): neither icat nor this program
            // can vouch for its bytes, and it is not called so. Each one's
            // guess goes around the other's first cluster and guess, and no
            // new file took their clusters: Guessed, not Overwritten nor
            // Partly, written, and said to be a guess.
            EXPECT_EQ(row[9], "Guessed");
            ASSERT_EQ(recovered.count(at), 1u) << at;
            EXPECT_EQ(recovered.at(at).size(), f.size);
            EXPECT_NE(recoverErr.find(name + ": guessed, check it"), std::string::npos) << recoverErr;
            continue;
        }
        ASSERT_FALSE(f.tskPath.empty());
        EXPECT_EQ(row[9], "Intact");
        // A name longer than the destination's 255 bytes is shortened
        // there, its extension kept.
        std::string written = at;
        if (name.size() > 255) {
            const std::string ext = name.substr(name.rfind('.'));
            const std::string stem = name.substr(0, name.rfind('.'));
            for (const auto& [path, bytes] : recovered) {
                const std::string n = Basename(path);
                if (path.size() - n.size() == at.size() - name.size() && n.size() <= 255 && n.ends_with(ext) &&
                    stem.starts_with(n.substr(0, n.size() - ext.size())))
                    written = path;
            }
        }
        ASSERT_EQ(recovered.count(written), 1u) << at;
        EXPECT_EQ(Sha256(recovered.at(written)), f.sha256) << at;
        ++vouched;
    }
    // The four photos, the contiguous video and the long Unicode name.
    EXPECT_EQ(vouched, 6u);
    // The old folders found: each listed once, under <unknown>.
    for (const char* folder : {"100CANON", "Trip"}) {
        std::size_t n = 0;
        for (const auto& row : rows) n += row[0] == folder && row[1].ends_with("\\<unknown>");
        EXPECT_EQ(n, 1u) << folder;
    }
}

}  // namespace
