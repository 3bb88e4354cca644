// The FAT engine on the found-items model, over FAT12, FAT16 and FAT32
// volumes that mkfs.fat and mtools write while the test runs: State,
// recovery and wipe of the cases every engine must get right, checked
// against the bytes that were written and what The Sleuth Kit reads. The
// one thing no tool writes, two deleted entries over the same clusters whose
// times lie seconds apart within one minute, is made by editing their
// entries' times.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "core/bytes.h"
#include "support/fixtures.h"

using testing_support::ReadFileBytes;
using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::SplitTsv;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

using Image = std::vector<unsigned char>;
using Rows = std::vector<std::vector<std::string>>;

using testing_support::Sha256;

Image Pattern(std::size_t size, unsigned seed) {
    Image bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7 + i / 509);
    return bytes;
}

// A row's path from the root with "/" ("D:\Gone\Deeper" + "x" -> "Gone/Deeper/x").
std::string RowPath(const std::vector<std::string>& row) {
    std::string folder = row[1].size() > 3 ? row[1].substr(3) : "";
    for (char& c : folder)
        if (c == '\\') c = '/';
    return folder.empty() ? row[0] : folder + "/" + row[0];
}

// A volume's type and how mkfs.fat makes it.
struct Kind {
    const char* name;
    int bits;
    int kib;
    int sectorsPerCluster;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

// The FAT32 volume has 65534 clusters: no cluster lies 0x10000 above a
// deleted file's start, so no start may have lost its high word (a larger
// volume makes every small file there a guess, as fat_engine_test checks).
constexpr Kind kKinds[] = {{"fat12", 12, 1440, 1}, {"fat16", 16, 16384, 4}, {"fat32", 32, 33300, 1}};

// The deleted items the volume holds, by path from the root.
const char* const kOlder = "Two/Older file.bin";
const char* const kNewer = "Two/B/Newer file.bin";
const char* const kLonely = "Lonely file.bin";
const char* const kNeighbor = "Neighbor file.bin";
const char* const kVictim = "Lost/Victim file.bin";
const char* const kGoneFiles[] = {"Gone/inner one.txt", "Gone/Deeper/inner two.bin", "Gone/Deeper/inner three.txt"};

class FatModel : public ::testing::TestWithParam<std::tuple<Kind, const char*>> {
public:
    void SetUp() override {
        const Kind kind = std::get<0>(GetParam());
        image = dir.File("volume.img");
        ASSERT_EQ(Tool({"mkfs.fat", "-C", "-F", std::to_string(kind.bits), "-s",
                        std::to_string(kind.sectorsPerCluster), "-i", "5A1F1C00", image, std::to_string(kind.kib)}),
                  0);
        ReadGeometry(ReadFileBytes(image));
        Build();
        if (HasFatalFailure()) return;
        original = ReadFileBytes(image);
        rows = Scan();
        std::string listed;
        for (const auto& row : rows) listed += RowPath(row) + " (" + row[9] + ")\n";
        ASSERT_EQ(rows.size(), 11u) << listed;
        for (const auto& [path, inode] : Fls()) inodes[path] = inode;
    }

    // mtools, told to take the image as it is.
    int Tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"env", "MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null", "LC_ALL=C.UTF-8"});
        std::string err;
        const int status = RunProgram(args, nullptr, &err);
        EXPECT_EQ(status, 0) << args[4] << ": " << err;
        return status;
    }
    void Put(const std::string& path, const Image& bytes) {
        const std::string source = dir.File("source");
        ASSERT_TRUE(WriteFileBytes(source, bytes));
        Tool({"mcopy", "-o", "-i", image, source, "::/" + path});
        written[path] = bytes;
    }
    void Folder(const std::string& path) { Tool({"mmd", "-i", image, "::/" + path}); }
    void Delete(const std::string& path) {
        Tool({"mdel", "-i", image, "::/" + path});
        ForgetNextFree();
    }
    void DeleteTree(const std::string& path) {
        Tool({"mdeltree", "-i", image, "::/" + path});
        ForgetNextFree();
    }
    // On FAT32 mtools goes on from the FS information sector's next free
    // cluster; set to "not known" (0xFFFFFFFF), it takes the first free one
    // as on FAT12 and FAT16.
    void ForgetNextFree() {
        if (std::get<0>(GetParam()).bits != 32) return;
        Image bytes = ReadFileBytes(image);
        const std::size_t at = core::U16(core::Bytes(bytes), 48).value_or(0) * bytesPerSector + 492;
        ASSERT_EQ(core::U32(core::Bytes(bytes), at - 492).value_or(0), 0x41615252u);  // "RRaA"
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                  0xFF);
        ASSERT_TRUE(WriteFileBytes(image, bytes));
    }

    // The volume of every case. mtools takes the first free cluster, so
    // each write after a delete goes where the delete left room, and what
    // must stay free is deleted last.
    void Build() {
        const std::size_t c = clusterBytes;
        for (const char* folder : {"Two", "Two/B", "Gone", "Gone/Deeper"}) Folder(folder);
        Put("Gone/inner one.txt", Pattern(c + 300, 11));
        Put("Gone/Deeper/inner two.bin", Pattern(2 * c + 1, 12));
        Put("Gone/Deeper/inner three.txt", Pattern(77, 13));
        Put("keep.txt", Pattern(c + 1, 14));
        Put(kLonely, Pattern(c + 7, 15));
        Put(kNeighbor, Pattern(2 * c, 16));
        // The older file, deleted, and the newer written over its clusters.
        Put(kOlder, Pattern(2 * c - 5, 17));
        Delete(kOlder);
        Put(kNewer, Pattern(2 * c, 18));
        // A file of a deleted folder whose clusters a live file took, the
        // folder's own cluster left free after them: only the deep scan
        // finds it there.
        Put("hole.bin", Pattern(2 * c, 19));
        Folder("Lost");
        Delete("hole.bin");
        Put(kVictim, Pattern(2 * c - 3, 20));
        DeleteTree("Lost");
        Put("taker.bin", Pattern(2 * c, 21));
        // Nothing is written after these.
        Delete(kNewer);
        Delete(kLonely);
        Delete(kNeighbor);
        DeleteTree("Gone");

        // Their times: 12:00:10 and 12:00:40 of one day, the same minute
        // text; only the seconds tell which is newer.
        Image bytes = ReadFileBytes(image);
        StampTime(bytes, kOlder, 5);
        StampTime(bytes, kNewer, 20);
        ASSERT_TRUE(WriteFileBytes(image, bytes));
    }
    void StampTime(Image& bytes, const std::string& path, unsigned twoSeconds) {
        const std::size_t at = Entry(bytes, path).second;
        const std::uint16_t date = (44u << 9) | (5u << 5) | 1u;  // 2024-05-01
        const auto time = static_cast<std::uint16_t>((12u << 11) | twoSeconds);
        bytes[at + 13] = 0;
        for (std::size_t field : {14u, 22u}) {
            bytes[at + field] = static_cast<unsigned char>(time);
            bytes[at + field + 1] = static_cast<unsigned char>(time >> 8);
        }
        for (std::size_t field : {16u, 18u, 24u}) {
            bytes[at + field] = static_cast<unsigned char>(date);
            bytes[at + field + 1] = static_cast<unsigned char>(date >> 8);
        }
    }

    void ReadGeometry(const Image& boot) {
        const core::Bytes b(boot);
        bytesPerSector = core::U16(b, 11).value_or(0);
        clusterBytes = bytesPerSector * boot[13];
        const std::uint64_t reserved = core::U16(b, 14).value_or(0);
        const std::uint64_t rootEntries = core::U16(b, 17).value_or(0);
        std::uint64_t perFat = core::U16(b, 22).value_or(0);
        if (perFat == 0) perFat = core::U32(b, 36).value_or(0);
        dataStart = (reserved + boot[16] * perFat) * bytesPerSector +
                    (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
        ASSERT_GT(clusterBytes, 0u);
    }
    std::uint64_t ClusterAt(std::uint64_t cluster) const { return dataStart + (cluster - 2) * clusterBytes; }

    // The entries of a deleted item by its path's last name: the first of
    // its long-name entries and its short entry, as byte offsets.
    static std::pair<std::size_t, std::size_t> Entry(const Image& bytes, const std::string& path) {
        const std::string name = std::filesystem::path(path).filename().string();
        std::vector<std::size_t> run;
        std::vector<std::pair<std::size_t, std::size_t>> found;
        for (std::size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            if (bytes[at + 11] == 0x0F && bytes[at] != 0) {
                run.push_back(at);
                continue;
            }
            if (!run.empty() && bytes[at] == 0xE5) {
                std::string spelt;
                for (auto r = run.rbegin(); r != run.rend(); ++r) {
                    for (std::size_t o : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
                        const unsigned ch = bytes[*r + o] | (bytes[*r + o + 1] << 8);
                        if (ch == 0 || ch == 0xFFFF) break;
                        spelt += static_cast<char>(ch < 0x80 ? ch : '?');
                    }
                }
                if (spelt == name) found.emplace_back(run.front(), at);
            }
            run.clear();
        }
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? std::pair<std::size_t, std::size_t>{0, 0} : found.front();
    }

    Rows Scan(const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{"scan", image, "--format", "tsv"};
        args.insert(args.end(), more.begin(), more.end());
        std::string out, err;
        EXPECT_EQ(RunCli(args, &out, &err), 0) << err;
        return SplitTsv(out);
    }
    // The row of an item, by path.
    static std::string Row(const std::string& path, const Rows& of) {
        for (std::size_t i = 0; i < of.size(); ++i)
            if (RowPath(of[i]) == path) return std::to_string(i);
        ADD_FAILURE() << path << " is not listed";
        return "999";
    }
    std::string Row(const std::string& path) const { return Row(path, rows); }
    static bool Listed(const std::string& path, const Rows& of) {
        return std::any_of(of.begin(), of.end(), [&](const auto& row) { return RowPath(row) == path; });
    }
    const std::vector<std::string>& Cells(const std::string& path) const { return rows[std::stoul(Row(path))]; }
    std::uint64_t FirstCluster(const std::string& path) const { return std::stoull(Cells(path)[6]); }
    // The clusters a found item's bytes (a folder: its one cluster) take.
    std::uint64_t ClusterCount(const std::string& path) const {
        const auto& cells = Cells(path);
        if (cells[3].empty()) return 1;
        return (std::stoull(cells[3]) + clusterBytes - 1) / clusterBytes;
    }
    // The bytes at an item's clusters now (its size, a folder: one cluster).
    Image Data(const std::string& path) const {
        const Image now = ReadFileBytes(image);
        const std::uint64_t at = ClusterAt(FirstCluster(path));
        const auto& cells = Cells(path);
        const std::uint64_t size = cells[3].empty() ? clusterBytes : std::stoull(cells[3]);
        return Image(now.begin() + static_cast<std::ptrdiff_t>(at),
                     now.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    // Every byte of the image that differs from `before` lies in the
    // clusters or the entries of the items of `owners`.
    void OnlyOwnedChanged(const Image& before, const std::vector<std::string>& owners) const {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> owned;
        for (const auto& path : owners) {
            const std::uint64_t at = ClusterAt(FirstCluster(path));
            owned.emplace_back(at, at + ClusterCount(path) * clusterBytes);
            const auto [names, entry] = Entry(before, path);
            owned.emplace_back(names, entry + 32);
        }
        const Image now = ReadFileBytes(image);
        ASSERT_EQ(now.size(), before.size());
        int told = 0;
        for (std::size_t i = 0; i < now.size(); ++i) {
            if (now[i] == before[i]) continue;
            if (std::any_of(owned.begin(), owned.end(), [i](const auto& r) { return i >= r.first && i < r.second; }))
                continue;
            ADD_FAILURE() << "byte " << i << " changed, which no wiped item owns";
            if (++told == 5) return;
        }
    }
    // fls -r -d -p: the deleted items The Sleuth Kit lists, path -> inode.
    std::map<std::string, std::string> Fls() const {
        std::string out;
        EXPECT_EQ(RunProgram({"fls", "-r", "-d", "-p", image}, &out, nullptr), 0);
        std::map<std::string, std::string> items;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t star = line.find("* "), colon = line.find(":\t");
            if (star == std::string::npos || colon == std::string::npos) continue;
            items[line.substr(colon + 2)] = line.substr(star + 2, colon - star - 2);
        }
        return items;
    }
    std::string Icat(const std::string& path) const {
        std::string out;
        EXPECT_EQ(RunProgram({"icat", image, inodes.at(path)}, &out, nullptr), 0) << path;
        return Sha256(Image(out.begin(), out.end()));
    }
    // Recovers into a new folder; its path.
    std::string Recover(const std::vector<std::string>& how, std::string* err) {
        const std::string to = dir.File("out" + std::to_string(++runs));
        std::filesystem::create_directory(to);
        std::vector<std::string> args{"recover", image, "--to", to, "--yes"};
        args.insert(args.end(), how.begin(), how.end());
        RunCli(args, nullptr, err);
        return to;
    }
    int Wipe(const std::vector<std::string>& how, std::string* err) {
        std::vector<std::string> args{"wipe", image, "--yes"};
        args.insert(args.end(), how.begin(), how.end());
        return RunCli(args, nullptr, err);
    }
    // "D:\\": the image's letter is the first one the machine's own drives leave free.
    std::string Root() const { return rows.front()[1].substr(0, 3); }
    std::string Label(const std::string& path) const {
        std::string label = Root() + path;
        std::replace(label.begin() + 3, label.end(), '/', '\\');
        return label;
    }
    static Image FileBytes(const std::string& path) { return ReadFileBytes(path); }
    static bool Zeros(const Image& bytes) {
        return std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0; });
    }
    static bool Says(const std::string& text, const std::string& piece) {
        return text.find(piece) != std::string::npos;
    }
    static std::string NotWipedWhole(const std::string& label) {
        return "Not wiped whole, because other found items that were not selected claim some of their clusters "
               "(those were left as they are): " +
               label + ".";
    }

    TempDir dir;
    std::string image;
    Image original;
    std::uint64_t bytesPerSector = 0, clusterBytes = 0, dataStart = 0;
    Rows rows;
    std::map<std::string, Image> written;
    std::map<std::string, std::string> inodes;
    int runs = 0;
};

const std::map<std::string, std::function<void(FatModel&)>>& Cases() {
    static const std::map<std::string, std::function<void(FatModel&)>> cases = {
        {"older-of-two-over-same-clusters",
         [](FatModel& t) {
             // mtools put the newer over the older's clusters, as The Sleuth Kit reads too.
             ASSERT_EQ(t.FirstCluster(kOlder), t.FirstCluster(kNewer));
             EXPECT_EQ(t.Icat(kNewer), Sha256(t.written[kNewer]));
             // The Sleuth Kit reads the newer's bytes through the older's entry.
             const Image& newer = t.written[kNewer];
             EXPECT_EQ(t.Icat(kOlder), Sha256(Image(newer.begin(), newer.end() - 5)));
             // The minute shown is the same; the seconds decide.
             ASSERT_EQ(t.Cells(kOlder)[4], t.Cells(kNewer)[4]);
             EXPECT_EQ(t.Cells(kNewer)[9], "Intact");
             EXPECT_EQ(t.Cells(kOlder)[9], "Overwritten");

             std::string err;
             const std::string to = t.Recover({"--rows", t.Row(kOlder) + "," + t.Row(kNewer)}, &err);
             EXPECT_EQ(FatModel::FileBytes(to + "/Newer file.bin"), t.written[kNewer]);
             EXPECT_FALSE(std::filesystem::exists(to + "/Older file.bin"));
             EXPECT_TRUE(FatModel::Says(err, "Not written, because other files now use their clusters (Overwritten): " +
                                                 t.Label(kOlder) + "."))
                 << err;
             EXPECT_EQ(ReadFileBytes(t.image), t.original);

             // A wipe of either leaves the bytes the other is found with, and
             // takes only the wiped one's entries.
             for (const char* wiped : {kOlder, kNewer}) {
                 SCOPED_TRACE(wiped);
                 ASSERT_TRUE(WriteFileBytes(t.image, t.original));
                 // Said as a warning: the console's status is 1.
                 EXPECT_EQ(t.Wipe({"--rows", t.Row(wiped)}, &err), 1) << err;
                 EXPECT_EQ(t.Data(kNewer), t.written[kNewer]);
                 EXPECT_TRUE(FatModel::Says(err, FatModel::NotWipedWhole(t.Label(wiped)))) << err;
                 t.OnlyOwnedChanged(t.original, {wiped});
                 const Rows again = t.Scan();
                 EXPECT_EQ(again.size(), t.rows.size() - 1);
                 EXPECT_FALSE(FatModel::Listed(wiped, again));
                 EXPECT_EQ(t.Fls().count(wiped), 0u);
             }
             // With the older gone, the newer is still whole.
             ASSERT_TRUE(WriteFileBytes(t.image, t.original));
             t.Wipe({"--rows", t.Row(kOlder)}, &err);
             const Rows again = t.Scan();
             EXPECT_EQ(again[std::stoul(FatModel::Row(kNewer, again))][9], "Intact");
         }},
        {"filter-hides-children",
         [](FatModel& t) {
             const Rows shown = t.Scan({"--filter", "gone"});
             ASSERT_EQ(shown.size(), 1u);
             ASSERT_EQ(RowPath(shown[0]), "Gone");
             std::string err;
             const std::string to = t.Recover({"--filter", "gone", "--rows", "0"}, &err);
             for (const char* path : kGoneFiles) {
                 EXPECT_EQ(FatModel::FileBytes(to + "/" + path), t.written[path]) << path << err;
                 EXPECT_EQ(t.Icat(path), Sha256(t.written[path])) << path;
             }
             EXPECT_EQ(ReadFileBytes(t.image), t.original);

             EXPECT_EQ(t.Wipe({"--filter", "gone", "--rows", "0"}, &err), 0) << err;
             for (const char* path : kGoneFiles) EXPECT_TRUE(FatModel::Zeros(t.Data(path))) << path;
             EXPECT_TRUE(FatModel::Zeros(t.Data("Gone")));
             EXPECT_TRUE(FatModel::Zeros(t.Data("Gone/Deeper")));
             // Nothing else on the volume changed.
             std::vector<std::string> owners{"Gone", "Gone/Deeper"};
             owners.insert(owners.end(), std::begin(kGoneFiles), std::end(kGoneFiles));
             t.OnlyOwnedChanged(t.original, owners);
             for (const auto& [path, inode] : t.Fls()) EXPECT_NE(path.rfind("Gone", 0), 0u) << path;
             for (const auto& row : t.Scan({"--deep"})) EXPECT_EQ(row[0].find("inner"), std::string::npos) << row[0];
             const Rows again = t.Scan();
             EXPECT_EQ(again.size(), t.rows.size() - 5);
             for (const auto& path : owners) EXPECT_FALSE(FatModel::Listed(path, again)) << path;
             EXPECT_EQ(t.Icat(kNeighbor), Sha256(t.written[kNeighbor]));
         }},
        {"select-all-nested",
         [](FatModel& t) {
             std::string err;
             // The deep scan finds the entries of Gone's folders again.
             const std::string to = t.Recover({"--deep", "--all"}, &err);
             std::multiset<std::string> files;
             for (const auto& entry : std::filesystem::recursive_directory_iterator(to))
                 if (entry.is_regular_file()) files.insert(std::filesystem::relative(entry.path(), to).string());
             const std::multiset<std::string> want{"Newer file.bin",     "Lonely file.bin",
                                                   "Neighbor file.bin",  "Gone/inner one.txt",
                                                   "Gone/Deeper/inner two.bin", "Gone/Deeper/inner three.txt"};
             EXPECT_EQ(files, want) << err;
             for (const auto& path : want) {
                 const std::string key = path == "Newer file.bin" ? kNewer : path;
                 EXPECT_EQ(FatModel::FileBytes(to + "/" + path), t.written[key]) << path;
                 EXPECT_EQ(t.Icat(key), Sha256(t.written[key])) << path;
             }
             EXPECT_TRUE(FatModel::Says(err, t.Label(kOlder))) << err;
             EXPECT_TRUE(FatModel::Says(err, "\\Victim file.bin")) << err;
         }},
        {"wipe-two-overlapping-selected",
         [](FatModel& t) {
             std::string err;
             EXPECT_EQ(t.Wipe({"--rows", t.Row(kOlder) + "," + t.Row(kNewer)}, &err), 0) << err;
             EXPECT_TRUE(FatModel::Zeros(t.Data(kNewer)));
             EXPECT_FALSE(FatModel::Says(err, "Not wiped whole")) << err;
             t.OnlyOwnedChanged(t.original, {kOlder, kNewer});
             const auto fls = t.Fls();
             EXPECT_EQ(fls.count(kOlder), 0u);
             EXPECT_EQ(fls.count(kNewer), 0u);
             const Rows again = t.Scan();
             EXPECT_EQ(again.size(), t.rows.size() - 2);
             EXPECT_FALSE(FatModel::Listed(kOlder, again));
             EXPECT_FALSE(FatModel::Listed(kNewer, again));
         }},
        {"wipe-beside-unselected-found",
         [](FatModel& t) {
             // Side by side: the neighbour's bytes stay, and it still recovers.
             ASSERT_EQ(t.FirstCluster(kNeighbor), t.FirstCluster(kLonely) + t.ClusterCount(kLonely));
             std::string err;
             EXPECT_EQ(t.Wipe({"--rows", t.Row(kLonely)}, &err), 0) << err;
             EXPECT_FALSE(FatModel::Says(err, "Not wiped whole")) << err;
             EXPECT_TRUE(FatModel::Zeros(t.Data(kLonely)));
             EXPECT_EQ(t.Data(kNeighbor), t.written[kNeighbor]);
             t.OnlyOwnedChanged(t.original, {kLonely});
             EXPECT_EQ(t.Icat(kNeighbor), Sha256(t.written[kNeighbor]));
             const Rows again = t.Scan();
             EXPECT_FALSE(FatModel::Listed(kLonely, again));
             const std::string to = t.Recover({"--rows", FatModel::Row(kNeighbor, again)}, &err);
             EXPECT_EQ(FatModel::FileBytes(to + "/Neighbor file.bin"), t.written[kNeighbor]);

             // Over the same clusters: the unselected newer keeps its bytes,
             // and the wipe says it was not whole.
             ASSERT_TRUE(WriteFileBytes(t.image, t.original));
             EXPECT_EQ(t.Wipe({"--rows", t.Row(kOlder)}, &err), 1) << err;
             EXPECT_EQ(t.Data(kNewer), t.written[kNewer]);
             EXPECT_TRUE(FatModel::Says(err, FatModel::NotWipedWhole(t.Label(kOlder)))) << err;
             t.OnlyOwnedChanged(t.original, {kOlder});
             EXPECT_EQ(t.Icat(kNewer), Sha256(t.written[kNewer]));
         }},
        {"overwritten",
         [](FatModel& t) {
             // The walk lists a deleted entry whose first cluster a live file
             // uses, as Overwritten; the deep scan finds it once as well.
             EXPECT_TRUE(FatModel::Listed(kVictim, t.rows));
             const Rows deep = t.Scan({"--deep"});
             std::string row;
             for (std::size_t i = 0; i < deep.size(); ++i)
                 if (deep[i][0] == "Victim file.bin") row = std::to_string(i);
             ASSERT_FALSE(row.empty());
             const auto& cells = deep[std::stoul(row)];
             const Image now = ReadFileBytes(t.image);
             const auto at = static_cast<std::ptrdiff_t>(t.ClusterAt(std::stoull(cells[6])));
             ASSERT_EQ(Image(now.begin() + at, now.begin() + at + 2 * static_cast<std::ptrdiff_t>(t.clusterBytes)),
                       t.written["taker.bin"]);
             EXPECT_EQ(cells[9], "Overwritten");
             std::string err;
             const std::string to =
                 t.Recover({"--deep", "--rows", row + "," + FatModel::Row(kNeighbor, deep)}, &err);
             EXPECT_EQ(FatModel::FileBytes(to + "/Neighbor file.bin"), t.written[kNeighbor]);
             std::size_t files = 0;
             for (const auto& entry : std::filesystem::recursive_directory_iterator(to)) files += entry.is_regular_file();
             EXPECT_EQ(files, 1u);
             EXPECT_TRUE(FatModel::Says(err, "Recovery finished, but 1 item(s) could not be recovered: Victim file.bin. "
                                             "Not written, because other files now use their clusters (Overwritten): " +
                                                 cells[1] + "\\Victim file.bin."))
                 << err;
             EXPECT_EQ(ReadFileBytes(t.image), t.original);
         }},
    };
    return cases;
}

TEST_P(FatModel, Case) { Cases().at(std::get<1>(GetParam()))(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, FatModel,
                         ::testing::Combine(::testing::ValuesIn(kKinds),
                                            ::testing::Values("older-of-two-over-same-clusters",
                                                              "filter-hides-children", "select-all-nested",
                                                              "wipe-two-overlapping-selected",
                                                              "wipe-beside-unselected-found", "overwritten")),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_" +
                                                std::get<1>(info.param);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
