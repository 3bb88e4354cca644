// What a recovery may do to the user's own disk: names from the volume never
// lead out of the destination or through a link, nothing is replaced unasked,
// one bad item does not end the run, an interrupted file never looks whole,
// and what is written belongs to the user who asked for it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fcntl.h>
#include <chrono>
#include <cstring>
#include <map>
#include <pwd.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/recoverywriter.h"
#include "support/dialogharness.h"
#include "fat_support.h"
#include "support/fixtures.h"
#include "support/ntfsbuilder.h"

using namespace testing_support;
using namespace fat_testing;

namespace {

// The tests cut file data into pieces of this size, one per PutCluster call, and the signal test
// steps through its partial file by it, so a change here has to suit the built volume's clusters.
constexpr std::uint32_t kCluster = 4096;

// The i * 7 term alone repeats after 256 bytes, which would make the clusters alike; i / 1000
// shifts it. With seed 3, byte 0 is 3 and byte 4096 is 3 + 0 + 4 = 7, so a cluster written in its
// neighbour's place shows up.
std::vector<std::uint8_t> Pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 1000);
    return bytes;
}

// Every path below `root` with its kind and content (links by their target).
void Walk(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
    // `rel` is empty or starts with a slash, so the keys look like "/out/a.txt". A folder that
    // cannot be opened adds nothing below it and raises no error.
    DIR* dir = ::opendir((root + rel).c_str());
    if (!dir) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = rel + "/" + name;
        // lstat rather than stat: a link is recorded as a link and never entered, so the walk
        // stays inside the root and cannot loop.
        struct stat st {};
        ::lstat((root + path).c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            // readlink writes no terminating null, so the target's length comes from its result; a
            // failed call gives an empty target.
            char target[4096] = {};
            const ssize_t n = ::readlink((root + path).c_str(), target, sizeof target - 1);
            out[path] = "link:" + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            // The folder gets an entry of its own before its content, so an empty one still shows
            // in the map.
            out[path] = "dir";
            Walk(root, path, out);
        } else {
            const auto bytes = ReadFileBytes(root + path);
            out[path] = "file:" + std::string(bytes.begin(), bytes.end());
        }
    }
    ::closedir(dir);
}

// Two listings are equal when paths, kinds, file contents and link targets all agree. Owners,
// modes and times are not part of it.
std::map<std::string, std::string> Listing(const std::string& root) {
    std::map<std::string, std::string> out;
    Walk(root, "", out);
    return out;
}

// Whatever lies outside `inside` (a path relative to the sandbox).
std::map<std::string, std::string> Outside(const std::map<std::string, std::string>& all, const std::string& inside) {
    // The slash added to `inside` keeps siblings that merely begin alike: for "/out", the entries
    // "/out" and "/out/a" are dropped while "/outq" stays.
    std::map<std::string, std::string> out;
    for (const auto& [path, what] : all)
        if (path != inside && path.rfind(inside + "/", 0) != 0) out[path] = what;
    return out;
}

// An ASSERT that fails in here ends this helper alone; the calling test goes on, with the failure
// recorded.
void WriteText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

std::string Text(const std::string& path) {
    const auto bytes = ReadFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

TEST(RecoveryNames, MadeSafeFromTheTextThatIsWritten) {
    struct Case {
        std::string in, out;
    };
    // A "?" is dropped without a substitute, while separators and control characters turn into
    // "_". An underscore is put in front when dropping leaves nothing or lays bare a leading dot,
    // and for "." and "..". The case with a null byte gives its length, because a plain literal
    // would end at that byte.
    const Case cases[] = {
        {"report.txt", "report.txt"},
        {"..?", "_.."},  // "?" goes first, then ".." is made harmless
        {"..", "_.."},
        {".", "_."},
        {"?", "_"},
        {"", "_"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"\x1b]0;title\x07.txt", "_]0;title_.txt"},
        {"tab\there\nnew\rline\x7f", "tab_here_new_line_"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"??.txt", "_.txt"},  // never made a hidden file
        {"?.profile", "_.profile"},
        {".profile", ".profile"},  // hidden on the volume: hidden here
        {"a?.txt", "a.txt"},
        {"a:b", "a:b"},
        {"file:stream", "file:stream"},
        {"<a>|\"b\"*", "<a>|\"b\"*"},
        {"notes.", "notes."},
    };
    for (const auto& c : cases) EXPECT_EQ(app::MakeSafeName(c.in), c.out) << c.in;

    // 255 UTF-16 units of a three-byte character: cut to 255 bytes, whole characters.
    std::string wide;
    for (int i = 0; i < 255; ++i) wide += "\xe4\xb8\xad";
    const std::string cut = app::MakeSafeName(wide);
    // 255 characters of three bytes make 765 bytes; 85 whole characters fill the 255 that are
    // allowed.
    EXPECT_EQ(cut.size(), 255u);
    EXPECT_EQ(cut.substr(0, 3), "\xe4\xb8\xad");

    EXPECT_EQ(app::NumberedName("photo.jpg", 2), "photo (2).jpg");
    // The number goes in front of the extension. A dot that opens the name, or one with nothing
    // after it as in "_..", starts no extension, so there the number goes to the end.
    EXPECT_EQ(app::NumberedName(".profile", 3), ".profile (3)");
    EXPECT_EQ(app::NumberedName("_..", 2), "_.. (2)");
    EXPECT_EQ(app::NumberedName("archive", 12), "archive (12)");
    // `cut` already fills 255 bytes and " (99999)" needs 8 more, so the stem has to give way to
    // the number.
    EXPECT_LE(app::NumberedName(cut, 99999).size(), 255u);
}

// The same names for a FAT, exFAT or NTFS destination, which forbids more.
TEST(RecoveryNames, AWindowsDestinationGetsUnderscoresForWhatItForbids) {
    // These rules come on top of the Posix ones: ".." first becomes "_..", then its trailing dots
    // are replaced too, giving "___". Each trailing dot or space is replaced singly, so the four
    // characters after "trailing" become four underscores. "?" is still dropped, not replaced.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report.txt", "report.txt"},
        {"a:b", "a_b"},
        {"file:stream", "file_stream"},
        {"<a>|\"b\"*", "_a___b__"},
        {"??.txt", "_.txt"},
        {"a?b", "ab"},
        {"notes.", "notes_"},
        {"trailing .. ", "trailing____"},
        {"..", "___"},
        {".", "__"},
        {"?", "_"},
        {"a/b\\c", "a_b_c"},
        {std::string("a\0b\x1f", 4), "a_b_"},
        {".profile", ".profile"},
        {"caf\xc3\xa9 \xe4\xb8\xad.txt", "caf\xc3\xa9 \xe4\xb8\xad.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::MakeSafeName(c.in, app::DestinationKind::Windows), c.out) << c.in;
    // A name made safe for a Posix destination first comes out the same.
    for (const auto& c : cases)
        EXPECT_EQ(app::MakeSafeName(app::MakeSafeName(c.in), app::DestinationKind::Windows), c.out) << c.in;
}

TEST(RecoveryNames, TheDestinationKindFollowsTheFileSystemType) {
    using app::DestinationKind;
    // A "fuse." prefix alone does not decide: "fuse.exfat" and "fuse.ntfs-3g" count as Windows,
    // "fuse.sshfs" as Posix. The bare "fuseblk", which does not name the file system behind it, is
    // put on the stricter side.
    struct Case {
        const char* type;
        DestinationKind kind;
    } cases[] = {
        {"vfat", DestinationKind::Windows},    {"msdos", DestinationKind::Windows},
        {"exfat", DestinationKind::Windows},   {"ntfs", DestinationKind::Windows},
        {"ntfs3", DestinationKind::Windows},   {"fuseblk", DestinationKind::Windows},
        {"fuse.exfat", DestinationKind::Windows}, {"fuse.ntfs-3g", DestinationKind::Windows},
        {"ext4", DestinationKind::Posix},      {"tmpfs", DestinationKind::Posix},
        {"btrfs", DestinationKind::Posix},     {"fuse.sshfs", DestinationKind::Posix},
    };
    for (const auto& c : cases) EXPECT_EQ(app::KindOfFileSystemType(c.type), c.kind) << c.type;
    // The test's own folder is on an ordinary file system.
    TempDir dir;
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(app::DestinationKindOf(fd), DestinationKind::Posix);
    ::close(fd);
}

// Run alone (it attaches loop devices): names that a FAT or exFAT destination
// cannot hold are written there under their safe names, through the writer
// that every recovery uses. FAT through the kernel's vfat, exFAT through
// exfat-fuse (where the file system kind comes from the mount table).
void WriteForbiddenNamesInto(const std::string& destination);

TEST(RecoveryWriterOnLoopMounts, NamesTheDestinationForbidsAreWrittenWithUnderscores) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for losetup and mount; running as uid " << ::geteuid();
    struct Kind {
        const char* name;
        std::vector<std::string> mkfs;
        std::vector<std::string> mount;  // the loop device and the folder follow
    } kinds[] = {
        {"vfat", {"mkfs.fat", "-F", "16"}, {"mount", "-t", "vfat"}},
        {"exfat", {"mkfs.exfat"}, {"mount.exfat-fuse"}},
    };
    // A kind whose tools or mount are missing here is noted in `skipped` and passed over, so one
    // kind can still be tested without the other.
    int ran = 0;
    std::string skipped;
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        TempDir dir;
        const std::string image = dir.File("dest.img");
        std::string out, err;
        auto mkfs = kind.mkfs;
        mkfs.push_back(image);
        if (RunProgram({"truncate", "-s", "16M", image}, nullptr, &err) != 0 || RunProgram(mkfs, nullptr, &err) != 0) {
            skipped += std::string(kind.name) + ": " + err + " ";
            continue;
        }
        if (RunProgram({"losetup", "-f", "--show", image}, &out, &err) != 0) {
            skipped += "losetup: " + err + " ";
            continue;
        }
        // losetup prints the device it picked followed by a newline, which must not get into the
        // mount and detach arguments.
        const std::string loop = out.substr(0, out.find('\n'));
        const std::string mnt = dir.File("mnt");
        ::mkdir(mnt.c_str(), 0700);
        // Declared after `dir` and so destroyed before it: the folder is unmounted and the loop
        // device detached before the temporary folder goes. This also holds when an ASSERT or a
        // `continue` leaves the loop body early. `mounted` stays false until the mount has worked,
        // so a failed mount leads to the detach alone.
        struct Cleanup {
            std::string loop, mnt;
            bool mounted = false;
            ~Cleanup() {
                if (mounted) RunProgram({"umount", mnt}, nullptr, nullptr);
                RunProgram({"losetup", "-d", loop}, nullptr, nullptr);
            }
        } cleanup{loop, mnt};
        auto mount = kind.mount;
        mount.push_back(loop);
        mount.push_back(mnt);
        if (RunProgram(mount, nullptr, &err) != 0) {
            skipped += std::string(kind.name) + " does not mount here: " + err + " ";
            continue;
        }
        cleanup.mounted = true;
        ++ran;
        const std::string destination = mnt + "/recovered";
        // A fresh folder, not the root of the mounted file system: WriteForbiddenNamesInto
        // compares the complete content of its destination at the end, so it has to start empty.
        ASSERT_EQ(::mkdir(destination.c_str(), 0755), 0);
        WriteForbiddenNamesInto(destination);
    }
    // The test counts as skipped when neither kind could be mounted; a single kind that ran is
    // enough for a result.
    if (ran == 0) GTEST_SKIP() << skipped;
}

void WriteForbiddenNamesInto(const std::string& destination) {

    // Declared before the writer, so the flag it was given is still there when the writer is
    // destroyed.
    std::atomic<bool> stop{false};
    app::RecoveryWriter writer(stop);
    ASSERT_EQ(writer.Open(destination), 0u);
    EXPECT_EQ(writer.Kind(), app::DestinationKind::Windows);
    struct Case {
        std::string name, written;
    } cases[] = {{"a:b", "a_b"}, {"??.txt", "_.txt"}, {"file:stream", "file_stream"}, {"notes.", "notes_"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::RecoveryWriter::File file;
        // MakeSafeName is called without a kind here, so "a:b" still has its colon when it reaches
        // the writer. The underscore seen in `finalName` therefore comes from the writer, which
        // applies the rules of the destination it opened.
        ASSERT_EQ(writer.BeginFile(writer.Root(), app::MakeSafeName(c.name), false, false, file), 0u);
        DWORD written = 0;
        // The content is the name as it was asked for, so reading the file back under its written
        // name shows that the right bytes went with it.
        ASSERT_TRUE(WriteFile(file.handle, c.name.data(), static_cast<DWORD>(c.name.size()), &written, nullptr));
        std::string finalName;
        ASSERT_EQ(writer.CommitFile(file, nullptr, finalName), 0u);
        EXPECT_EQ(finalName, c.written);
        const auto bytes = ReadFileBytes(destination + "/" + c.written);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.name);
    }
    // A folder too.
    platform::Folder folder;
    std::string finalName;
    // The name is passed raw, unlike the files above, so MakeFolder itself has to make it fit the
    // destination.
    ASSERT_EQ(writer.MakeFolder(writer.Root(), "x:y", folder, finalName), 0u);
    EXPECT_EQ(finalName, "x_y");
    // Exactly those names, nothing hidden or half-written beside them.
    std::vector<std::string> names;
    // The iterator promises no order, hence the sort. It does list names that begin with a dot, so
    // a leftover temporary file would break the comparison.
    for (const auto& entry : std::filesystem::directory_iterator(destination)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"_.txt", "a_b", "file_stream", "notes_", "x_y"}));
}

// Recoveries go to "out" inside the sandbox, and the tests plant files and links beside it. What a
// name or link could reach by leading out of the destination is thus in a place that can be listed
// before and after the run.
class RecoverySafety : public DialogHarness {
protected:
    TempDir sandbox;
    std::string Out() const { return sandbox.path() + "/out"; }
    void SetUp() override { ASSERT_EQ(::mkdir(Out().c_str(), 0755), 0); }
    bool AnyBoxContains(const std::string& part) {
        for (const auto& b : view.Boxes())
            if (b.text.find(part) != std::string::npos) return true;
        return false;
    }
};

// A volume whose deleted items carry the names a hostile or damaged volume can
// hold, some of them folders with children.
NtfsVolumeBuilder HostileNtfs() {
    // `file` and `folder` share the `record` counter, starting past the records 0 to 15 that NTFS
    // keeps for itself. `folder` returns the number it used, which its children take as parent; 5
    // is the root folder. The order of the calls sets the record numbers, and the numbered names
    // expected by the test below follow that order.
    NtfsVolumeBuilder v(256, 64);
    std::uint32_t record = 16;
    auto file = [&](std::uint64_t parent, std::u16string name, std::string data) {
        NtfsRecordSpec spec;
        spec.names = {{parent, std::move(name), 1}};
        // The data is stored in the record itself, so these files need no clusters.
        spec.residentData.assign(data.begin(), data.end());
        v.SetRecord(record++, spec);
    };
    auto folder = [&](std::uint64_t parent, std::u16string name) {
        NtfsRecordSpec spec;
        spec.directory = true;
        spec.names = {{parent, std::move(name), 1, 0x10000000}};
        v.SetRecord(record, spec);
        return record++;
    };
    // Once the question mark is gone this name is ".." too, so it competes with the next folder
    // and with the file named "..": they are written as "_..", "_.. (2)" and "_.. (3)".
    const std::uint32_t up = folder(5, u"..\xD800");   // ".." and a lone surrogate: "..?"
    file(up, u"escaped.txt", "up");
    const std::uint32_t dots = folder(5, u"..");
    file(dots, u"inner.txt", "dots");
    file(5, u"..", "dotdot file");                      // collides with the folder once made safe
    file(5, u".", "dot");
    file(5, u"a/b", "slash");
    file(5, u"a\\b", "backslash");
    file(5, u"\x1b]0;pwned\x07", "escape");
    file(5, u"?", "question");
    file(5, u"taken", "over a folder");                 // the destination holds a folder of this name
    file(5, u"twin.txt", "first twin");
    file(5, u"twin.txt", "second twin");
    // 84 characters of three bytes are 252 bytes of UTF-8, just inside the limit of 255, so this
    // name has to come out uncut.
    file(5, std::u16string(84, u'\x4e2d'), "wide");
    return v;
}

TEST_F(RecoverySafety, HostileNtfsNamesStayInsideAndEveryItemIsWrittenOrReported) {
    ASSERT_EQ(::mkdir((Out() + "/taken").c_str(), 0755), 0);
    // These two stand where "../escaped.txt" and "../inner.txt" would land if a folder named ".."
    // were taken literally.
    WriteText(sandbox.path() + "/escaped.txt", "user's own");
    WriteText(sandbox.path() + "/inner.txt", "user's own too");
    // Taken after the planting and before the recovery, so any difference outside "/out" comes
    // from the run.
    const auto before = Listing(sandbox.path());
    const char d = Mount(HostileNtfs().Build());
    Scan(d);
    // Three folder entries would be wrong to expect here: the two folders, their two children and
    // the ten other files make 14.
    ASSERT_EQ(dialog.List().GetItemCount(), 14);
    std::vector<int> all;
    for (int r = 0; r < dialog.List().GetItemCount(); ++r) all.push_back(r);
    dialog.List().SelectOnly(all);
    Recover(Out());

    const auto after = Listing(sandbox.path());
    EXPECT_EQ(Outside(after, "/out"), Outside(before, "/out"));
    // "_.." is an ordinary folder name to the kernel, not the parent, so this path stays below the
    // destination.
    EXPECT_EQ(Text(Out() + "/_../escaped.txt"), "up");
    EXPECT_EQ(Text(Out() + "/_.. (2)/inner.txt"), "dots");
    EXPECT_EQ(Text(Out() + "/_.. (3)"), "dotdot file");
    EXPECT_EQ(Text(Out() + "/_."), "dot");
    EXPECT_EQ(Text(Out() + "/a_b"), "slash");
    // Both separators become "_", so two different names on the volume meet here and the later one
    // is numbered instead of replacing the first.
    EXPECT_EQ(Text(Out() + "/a_b (2)"), "backslash");
    EXPECT_EQ(Text(Out() + "/_]0;pwned_"), "escape");
    EXPECT_EQ(Text(Out() + "/_"), "question");
    EXPECT_EQ(Text(Out() + "/twin.txt"), "first twin");
    EXPECT_EQ(Text(Out() + "/twin (2).txt"), "second twin");
    std::string wide;
    for (int i = 0; i < 84; ++i) wide += "\xe4\xb8\xad";
    EXPECT_EQ(Text(Out() + "/" + wide), "wide");
    // The folder in the way fails that item alone, by name, and the run says so.
    EXPECT_TRUE(AnyBoxContains("taken failed!!"));
    EXPECT_TRUE(AnyBoxContains("1 item(s) could not be recovered: taken."));
    EXPECT_TRUE(AnyBoxContains("twin.txt was recovered as"));
    // With one item failed, the plain message of a finished recovery must not appear.
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 0);
    // No temporary file is left anywhere.
    for (const auto& [path, what] : after) EXPECT_EQ(path.find(".salvik-"), std::string::npos) << path;
}

// A FAT16 volume with a deleted folder whose long name is "..?" holding a file,
// and a deleted file whose only name is "?".
std::vector<std::uint8_t> HostileFat() {
    FatImage fat(FatImage::Fat16, 512, 4, 5000);
    // `slot` counts 32-byte root entries. On FAT the long name's entries stand directly before the
    // short entry they belong to, so the order of the `put` calls matters.
    std::size_t slot = 0;
    auto put = [&](std::size_t at, const std::vector<std::uint8_t>& e) { fat.builder().Bytes(at, e); };
    // Each long name with its short entry's checksum, as the scan requires.
    for (const auto& e : LongEntries(u"..\xD800", true, fat_testing::Checksum("DOTDOT     ")))
        put(fat.RootOffset() + 32 * slot++, e);
    // 0xE5 in the first byte marks the entry as deleted. The checksum above was taken over the
    // name with its first letter still in place, which is the state the long entries were written
    // for.
    auto folder = ShortEntry("\xE5" "OTDOT     ", 0x10, 10, 0);
    put(fat.RootOffset() + 32 * slot++, folder);
    for (const auto& e : LongEntries(u"?", true, fat_testing::Checksum("_UESTN  TXT")))
        put(fat.RootOffset() + 32 * slot++, e);
    put(fat.RootOffset() + 32 * slot++, ShortEntry("\xE5" "UESTN  TXT", 0x20, 20, 3));
    fat.builder().Ascii(fat.ClusterOffset(20), "why");
    // The folder's own entries, then its child.
    const std::size_t dir = fat.ClusterOffset(10);
    // As FAT has it, "." names the folder's own cluster, 10, and ".." holds 0 because the parent
    // is the root.
    put(dir, ShortEntry(".          ", 0x10, 10, 0));
    put(dir + 32, ShortEntry("..         ", 0x10, 0, 0));
    put(dir + 64, ShortEntry("\xE5" "SCAPED TXT", 0x20, 30, 6));
    fat.builder().Ascii(fat.ClusterOffset(30), "inside");
    return fat.bytes();
}

TEST_F(RecoverySafety, HostileFatNamesStayInside) {
    // The child's lost first letter is shown as "$", so this is the file it would hit if its
    // folder's name led one level up.
    WriteText(sandbox.path() + "/$SCAPED.TXT", "user's own");
    const auto before = Listing(sandbox.path());
    const char d = Mount(HostileFat());
    Scan(d);
    std::vector<int> all;
    for (int r = 0; r < dialog.List().GetItemCount(); ++r) all.push_back(r);
    ASSERT_GE(all.size(), 2u);
    dialog.List().SelectOnly(all);
    Recover(Out());
    const auto after = Listing(sandbox.path());
    EXPECT_EQ(Outside(after, "/out"), Outside(before, "/out"));
    // Each item came back inside the destination, whatever name it took: the
    // child once, in its folder (selected with it).
    int inside = 0, why = 0;
    for (const auto& [path, what] : after) {
        // Counted by content over the whole sandbox, not by name: a child written both in its
        // folder and by itself would make 2.
        inside += what == "file:inside";
        why += what == "file:why";
        if (what.rfind("file:", 0) == 0 && path.rfind("/out/", 0) == 0) {
            EXPECT_EQ(path.find("/../"), std::string::npos) << path;
        }
    }
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(why, 1);
}

TEST_F(RecoverySafety, StaleFolderEntriesNamingOneClusterAreWrittenOnce) {
    // Twenty levels, each folder holding two stale entries that both name the
    // next level's cluster: 2^20 paths, twenty folders of data.
    FatImage image(FatImage::Fat16, 512, 1, 100);
    // The literal is split because a hex escape takes in all hex digits that follow; joined, the
    // first "E" of "EVEL" would become part of the number.
    image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5" "EVEL      ", 0x10, 10, 0)});
    for (std::uint32_t level = 0; level < 20; ++level) {
        // The folder of level n lies in cluster 10 + n and both its subfolder entries name 11 + n.
        // The twenty folders fill clusters 10 to 29; the last one points at 30, where nothing is
        // put. The file entry in each names cluster 50.
        const std::uint32_t next = 11 + level;
        image.Entries(image.ClusterOffset(10 + level), 0,
                      {ShortEntry("\xE5" "A         ", 0x10, next, 0), ShortEntry("\xE5" "B         ", 0x10, next, 0),
                       ShortEntry("\xE5ILE    TXT", 0x20, 50, 5)});
    }
    image.builder().Ascii(image.ClusterOffset(50), "data!");
    const char d = Mount(image.bytes());
    Scan(d);
    Select({"$EVEL"});
    Recover(Out());
    int folders = 0, files = 0;
    for (const auto& [path, what] : Listing(Out())) {
        folders += what == "dir";
        files += what == "file:data!";
    }
    // One file for each of the clusters 10 to 29, however many paths lead there.
    EXPECT_EQ(files, 20);
    // The top folder and at most two entries for each of the twenty levels: 1 + 2 * 20.
    EXPECT_LE(folders, 41);
    // A folder the model reaches twice is entered once. The second stale
    // entry of each level names its twin's cluster with the same age, so
    // neither can be shown to own it: the twin with nothing found in it is
    // named as overwritten instead of made empty; no file fails.
    EXPECT_TRUE(AnyBoxContains("Not written, because other files now use their clusters (Overwritten)"));
    EXPECT_FALSE(AnyBoxContains("$ILE.TXT"));
}

TEST_F(RecoverySafety, LinksInTheDestinationAreNeverFollowed) {
    NtfsVolumeBuilder v(256, 64);
    NtfsRecordSpec a;
    a.names = {{5, u"victim.txt", 1}};
    a.residentData = {'n', 'e', 'w'};
    v.SetRecord(16, a);
    NtfsRecordSpec b;
    b.names = {{5, u"dangling.txt", 1}};
    b.residentData = {'d'};
    v.SetRecord(17, b);
    const char d = Mount(v.Build());
    Scan(d);

    // One link leads to an existing file and the other to a path that does not exist. The second
    // matters because a check that follows links finds nothing there, and creating the file
    // through it would make the target.
    WriteText(sandbox.path() + "/elsewhere.txt", "precious");
    ASSERT_EQ(::symlink((sandbox.path() + "/elsewhere.txt").c_str(), (Out() + "/victim.txt").c_str()), 0);
    ASSERT_EQ(::symlink((sandbox.path() + "/created-by-link").c_str(), (Out() + "/dangling.txt").c_str()), 0);

    // Refused: both links stay, nothing is written through them.
    Select({"victim.txt"});
    Recover(Out());
    EXPECT_TRUE(AnyBoxContains(core::LoadString(core::IDS_OVERWRITE) + "victim.txt"));
    EXPECT_EQ(Text(sandbox.path() + "/elsewhere.txt"), "precious");

    // Accepted: the links themselves are replaced by the recovered files.
    view.QueueAnswer(IDOK);
    view.QueueAnswer(IDOK);
    Select({"victim.txt", "dangling.txt"});
    Recover(Out());
    EXPECT_EQ(Text(sandbox.path() + "/elsewhere.txt"), "precious");
    EXPECT_EQ(::access((sandbox.path() + "/created-by-link").c_str(), F_OK), -1);
    // lstat shows the entry itself. Reading the text alone would not tell a replaced link from one
    // that was written through.
    struct stat st {};
    ASSERT_EQ(::lstat((Out() + "/victim.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Text(Out() + "/victim.txt"), "new");
    EXPECT_EQ(Text(Out() + "/dangling.txt"), "d");
}

TEST_F(RecoverySafety, AQuestionMarkInTheChosenFolderIsKept) {
    NtfsVolumeBuilder v(256, 64);
    NtfsRecordSpec a;
    a.names = {{5, u"q.txt", 1}};
    a.residentData = {'q'};
    v.SetRecord(16, a);
    const char d = Mount(v.Build());
    Scan(d);
    // Names from the volume lose their "?", but this path was chosen by the user. Cleaned in the
    // same way it would become "outq", which the last check shows was not created.
    const std::string odd = sandbox.path() + "/out?q";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    Select({"q.txt"});
    Recover(odd);
    EXPECT_EQ(Text(odd + "/q.txt"), "q");
    EXPECT_EQ(::access((sandbox.path() + "/outq").c_str(), F_OK), -1);
}

TEST_F(RecoverySafety, AStoppedFileKeepsItsPrefixAsPartialAndNothingUnderItsName) {
    NtfsVolumeBuilder v(1200, 64);
    const auto data = Pattern(1000 * kCluster, 3);
    for (std::uint32_t i = 0; i < 1000; ++i)
        v.PutCluster(100 + i, {data.begin() + i * kCluster, data.begin() + (i + 1) * kCluster});
    NtfsRecordSpec big;
    big.names = {{5, u"big.bin", 1}};
    // A run is given as length, then first cluster: 1000 clusters from 100, matching the
    // PutCluster calls above.
    big.runs = {{1000, 100}};
    big.dataSize = data.size();
    v.SetRecord(16, big);
    const char d = Mount(v.Build());
    Scan(d);
    // Stopping at the first position above zero lets some data through before the end, so the
    // partial file can be neither empty nor complete.
    view.onProgress = [&](int id, int position) {
        if (id == app::IDC_WORK_PROGRESS && position > 0) dialog.RequestStop();
    };
    Select({"big.bin"});
    Recover(Out());
    view.onProgress = nullptr;
    EXPECT_EQ(::access((Out() + "/big.bin").c_str(), F_OK), -1);
    const auto partial = ReadFileBytes(Out() + "/big.bin.partial");
    ASSERT_GT(partial.size(), 0u);
    ASSERT_LT(partial.size(), data.size());
    // The partial file has to be an exact prefix of the data, not merely a shorter file.
    EXPECT_TRUE(std::equal(partial.begin(), partial.end(), data.begin()));
    EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 0);
}

TEST(RecoveryCli, ASignalStopsTheRunAndLeavesOnlyAPartialFile) {
    // The file is this large so that the copy is still under way when the polling below notices
    // its first bytes.
    constexpr std::uint32_t kClusters = 65536;  // a 256 MiB file
    NtfsVolumeBuilder v(kClusters + 200, 64);
    std::vector<std::uint8_t> cluster(kCluster);
    for (std::uint32_t i = 0; i < kClusters; ++i) {
        // The whole cluster is filled with its own number, so any cluster of the partial file
        // tells where it belongs.
        for (std::size_t k = 0; k < kCluster; k += 4) std::memcpy(&cluster[k], &i, 4);
        v.PutCluster(100 + i, cluster);
    }
    NtfsRecordSpec big;
    big.names = {{5, u"big.bin", 1}};
    big.runs = {{kClusters, 100}};
    big.dataSize = std::uint64_t{kClusters} * kCluster;
    v.SetRecord(16, big);
    TempDir dir;
    {
        // The inner block lets go of the built image once it is on disk, before the fork.
        const auto bytes = v.Build();
        const int fd = ::open(dir.File("big.img").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    const std::string out = dir.File("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's output is sent away from the test's own. If the program cannot be started,
        // _exit ends the child without running the test program's exit handlers, and 127 then
        // fails the status check.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(SALVIK_CLI, SALVIK_CLI, "recover", dir.File("big.img").c_str(), "--to", out.c_str(), "--all",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Once the file has its first bytes, the test stops the run.
    bool signalled = false;
    // At most 60000 rounds with a pause of a millisecond each, so a run that never writes ends in
    // a failed test rather than an endless wait.
    for (int i = 0; i < 60000 && !signalled; ++i) {
        if (DIR* d = ::opendir(out.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                struct stat st {};
                // The data grows under a temporary name, so that is what to look for. The size
                // must be above zero: a signal sent on an empty file might leave no partial
                // content to check.
                if (std::string(e->d_name).rfind(".salvik-", 0) == 0 &&
                    ::stat((out + "/" + e->d_name).c_str(), &st) == 0 && st.st_size > 0) {
                    ::kill(child, SIGINT);
                    signalled = true;
                    break;
                }
            }
            ::closedir(d);
        }
        if (!signalled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Checked after waitpid, so the child is reaped even when no signal was sent.
    ASSERT_TRUE(signalled);
    // The program has to catch the signal and exit by itself; a process killed by it would not
    // count as exited. The status 128 + SIGINT is the shell's convention, 130.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    EXPECT_EQ(::access((out + "/big.bin").c_str(), F_OK), -1);
    const auto partial = ReadFileBytes(out + "/big.bin.partial");
    ASSERT_GT(partial.size(), 0u);
    ASSERT_LT(partial.size(), std::size_t{kClusters} * kCluster);
    // The first four bytes of each cluster must give its index, for example 2 at offset 8192. The
    // copy may end inside a cluster, so the loop stops when fewer than four bytes are left.
    for (std::size_t at = 0; at + 4 <= partial.size(); at += kCluster) {
        std::uint32_t n = 0;
        std::memcpy(&n, &partial[at], 4);
        ASSERT_EQ(n, at / kCluster) << at;
    }
}

TEST_F(RecoverySafety, AnEncryptedItemAsksAboutItsOwnNameAndReplacesNothingUnasked) {
    NtfsVolumeBuilder v(300, 64);
    const auto data = Pattern(2 * kCluster, 9);
    v.PutCluster(100, {data.begin(), data.begin() + kCluster});
    v.PutCluster(101, {data.begin() + kCluster, data.end()});
    NtfsRecordSpec spec;
    spec.names = {{5, u"secret.doc", 1}};
    spec.runs = {{2, 100}};
    // 6000 bytes in two clusters of 4096, so the document ends 1904 bytes into the second.
    spec.dataSize = 6000;
    spec.attributes = 0x20 | 0x4000;
    spec.dataFlags = 0x4000;
    spec.extraAttributes = {ResidentAttribute(0x100, std::vector<std::uint8_t>(0x90, 0x41))};
    v.SetRecord(16, spec);
    const char d = Mount(v.Build());
    Scan(d);
    // Its raw image is written as secret.doc.efs: a file of that name is
    // asked about, a file of the document's own name is never touched.
    WriteText(Out() + "/secret.doc", "mine");
    WriteText(Out() + "/secret.doc.efs", "image");
    Select({"secret.doc"});
    Recover(Out());  // the question is answered Cancel
    EXPECT_TRUE(AnyBoxContains(core::LoadString(core::IDS_OVERWRITE) + "secret.doc.efs"));
    // The question has to name the file the user will end up with, not the one used while writing;
    // after Cancel no such working file may remain either.
    EXPECT_FALSE(AnyBoxContains("secret.doc.efs.tmp"));
    EXPECT_EQ(Text(Out() + "/secret.doc"), "mine");
    EXPECT_EQ(Text(Out() + "/secret.doc.efs"), "image");
    EXPECT_EQ(::access((Out() + "/secret.doc.efs.tmp").c_str(), F_OK), -1);
}

TEST_F(RecoverySafety, WhatIsWrittenBelongsToTheUserWhoAskedForIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root (CI runs as root)";
    NtfsVolumeBuilder v(256, 64);
    NtfsRecordSpec folder;
    folder.directory = true;
    folder.names = {{5, u"dir", 1, 0x10000000}};
    v.SetRecord(16, folder);
    NtfsRecordSpec child;
    child.names = {{16, u"child.txt", 1}};
    child.residentData = {'c'};
    v.SetRecord(17, child);
    const char d = Mount(v.Build());
    Scan(d);
    struct Case {
        const char* variable;
        uid_t uid;
    };
    // pkexec passes on the caller in PKEXEC_UID, sudo in SUDO_UID and SUDO_GID. The two numbers
    // differ, so each round shows that its own variable was used.
    for (const Case c : {Case{"PKEXEC_UID", 4321}, Case{"SUDO_UID", 4322}}) {
        SCOPED_TRACE(c.variable);
        // A new folder for each round, so the second recovery meets no files of the first and asks
        // nothing.
        TempDir to;
        ::setenv(c.variable, std::to_string(c.uid).c_str(), 1);
        ::setenv("SUDO_GID", "4323", 1);
        Select({"dir"});
        Recover(to.path());
        ::unsetenv(c.variable);
        ::unsetenv("SUDO_GID");
        struct stat st {};
        ASSERT_EQ(::stat((to.path() + "/dir").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        // The mask drops the file type and keeps the permission bits with setuid, setgid and
        // sticky, so none of those may be set.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(::stat((to.path() + "/dir/child.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.uid);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // SUDO_GID is set in both rounds, but the group is checked just for sudo, since pkexec
        // passes on no group of its own.
        if (std::string(c.variable) == "SUDO_UID") {
            EXPECT_EQ(st.st_gid, 4323u);
        }
    }
}

}  // namespace
