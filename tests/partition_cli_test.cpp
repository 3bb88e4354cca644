// salvik-cli on whole-disk images: the partitions in the drive list, IMAGE:N
// as a source, the bare image refused or resolved to its one FAT or NTFS
// partition, volumes of other kinds named, and scan, recovery and wipe inside a
// partition matching the same volume cut out of the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <unistd.h>

#include "support/diskimage.h"
#include "support/fixtures.h"

using namespace testing_support;

namespace {

// The scan's rows with the drive letters taken out: the partition and the
// cut-out volume are scanned under different letters.
std::vector<std::vector<std::string>> Rows(const std::string& tsv) {
    auto rows = SplitTsv(tsv);
    for (auto& row : rows) {
        for (auto& cell : row) {
            // Only the letter changes, so "C:\a" becomes "?:\a" and the rest of the path still
            // counts in a comparison. The cast matters because std::isupper is undefined for a
            // negative char, which a byte of a UTF-8 name can be.
            if (cell.size() >= 2 && cell[1] == ':' && std::isupper(static_cast<unsigned char>(cell[0]))) cell[0] = '?';
        }
    }
    return rows;
}

// Every file under `root`, by relative path, with its bytes.
std::map<std::string, std::vector<unsigned char>> Tree(const std::string& root) {
    std::map<std::string, std::vector<unsigned char>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        // Folders are kept as entries with no bytes, so a folder missing on one side makes two
        // trees differ even when it held no files. The map sorts by path, which makes the order of
        // the directory walk irrelevant.
        files[rel] = e.is_regular_file() ? ReadFileBytes(e.path().string()) : std::vector<unsigned char>{};
    }
    return files;
}

// A GPT disk of ext2, ext4, a swap area and one FAT16 volume.
std::string MakeMixedDisk(const std::string& dir) {
    const std::string disk = dir + "/mixed.img";
    const std::vector<std::pair<std::string, std::vector<std::string>>> volumes = {
        {"ext2.vol", {"mkfs.ext2", "-q", "-F"}}, {"ext4.vol", {"mkfs.ext4", "-q", "-F"}}, {"swap.vol", {"mkswap"}}};
    for (const auto& [name, mkfs] : volumes) {
        const std::string path = dir + "/" + name;
        // truncate creates the file as well as sizing it. 4 MiB is 8192 sectors of 512 bytes, the
        // size each partition gets in the script below.
        if (RunProgram({"truncate", "-s", "4M", path}, nullptr, nullptr) != 0) return {};
        // The mkfs tools and mkswap often live in sbin directories that an ordinary user's PATH
        // lacks.
        std::string command = "PATH=$PATH:/usr/sbin:/sbin";
        for (const auto& word : mkfs) command += " " + word;
        // The path is handed to sh as $0 and not pasted into the command, so spaces or quotes in
        // the directory name do no harm.
        if (RunProgram({"sh", "-c", command + " \"$0\" >/dev/null", path}, nullptr, nullptr) != 0) return {};
    }
    const std::string sample = UnpackFixture("sample", dir);
    const std::string type = "type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7";
    std::string error;
    // Each start stands twice, in the sfdisk line and as a number, and the two must agree. The
    // partitions lie end to end: 2048 + 8192 = 10240, and so on up to sector 34816, which is 17
    // MiB into the 24 MiB image. All four share one type GUID, so only their contents tell them
    // apart. The order fixes the numbers the tests use, with the FAT16 volume as partition 4. Any
    // failure gives an empty path, which callers must check.
    if (sample.empty() ||
        !MakeDiskImage(disk, 24 << 20, "gpt",
                       {{"start=2048, size=8192, " + type, 2048, dir + "/ext2.vol"},
                        {"start=10240, size=8192, " + type, 10240, dir + "/ext4.vol"},
                        {"start=18432, size=8192, " + type, 18432, dir + "/swap.vol"},
                        {"start=26624, size=8192, " + type, 26624, sample}},
                       &error))
        return {};
    return disk;
}

TEST(PartitionCli, DrivesListsEveryPartitionOfADiskImage) {
    TempDir dir;
    const auto mbr = MakeMbrTestDisk(dir.path());
    const auto gpt = MakeGptTestDisk(dir.path());
    ASSERT_FALSE(mbr.path.empty());
    ASSERT_FALSE(gpt.path.empty());
    std::string out, err;
    ASSERT_EQ(RunCli({"drives", mbr.path, gpt.path}, &out, &err), 0) << err;
    char previous = 0;
    for (const auto* disk : {&gpt, &mbr}) {  // in path order
        for (const auto& part : disk->parts) {
            const std::string label = disk->path + ", partition " + std::to_string(part.number);
            // The newline ties the match to the end of the line, so "partition 1" cannot match
            // "partition 10" or a line with something added after the number.
            const auto at = out.find(label + "\n");
            ASSERT_NE(at, std::string::npos) << label << "\n" << out;
            // Takes the text between the start of the line and the label. On the very first line
            // rfind gives npos; npos + 1 wraps to 0 and the length comes out as `at`, so no
            // special case is needed.
            const std::string line = out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at) - 1);
            EXPECT_NE(line.find(part.fileSystem), std::string::npos) << line;
            // The shift drops any fraction, so this holds only for partitions of whole MiB:
            // 4194304 bytes give "4.0 MiB".
            const std::string size = std::to_string(part.length >> 20) + ".0 MiB";
            EXPECT_NE(line.find(size), std::string::npos) << line;
            if (previous) {
                EXPECT_EQ(line[0], previous + 1) << line;  // one letter after another
            }
            // Carried over from one disk to the next, so the first partition of the second image
            // must take the letter after the last one of the first.
            previous = line[0];
        }
    }
}

TEST(PartitionCli, ScanRecoverAndWipeInAPartitionMatchTheVolumeCutOut) {
    TempDir dir;
    const auto mbr = MakeMbrTestDisk(dir.path());
    const auto gpt = MakeGptTestDisk(dir.path());
    ASSERT_FALSE(mbr.path.empty());
    ASSERT_FALSE(gpt.path.empty());
    for (const auto* disk : {&mbr, &gpt}) {
        for (const auto& part : disk->parts) {
            // Parts without a volume file have nothing to scan or recover.
            if (part.volume.empty()) continue;
            const std::string source = disk->path + ":" + std::to_string(part.number);
            SCOPED_TRACE(source);
            const std::string cut = dir.File("cut.img");
            // Cut afresh in each round from the disk as it is now, so both sides start from the
            // same bytes although earlier rounds have wiped other partitions.
            ASSERT_TRUE(WriteFileBytes(cut, ReadFileRange(disk->path, part.offset, part.length)));

            std::string partTsv, cutTsv, err;
            ASSERT_EQ(RunCli({"scan", source, "--format", "tsv"}, &partTsv, &err), 0) << err;
            ASSERT_EQ(RunCli({"scan", cut, "--format", "tsv"}, &cutTsv, &err), 0) << err;
            // Keeps the comparison below from passing on two equally empty results.
            EXPECT_GT(Rows(partTsv).size(), 2u);
            EXPECT_EQ(Rows(partTsv), Rows(cutTsv));

            TempDir partOut, cutOut;
            const int partCode = RunCli({"recover", source, "--to", partOut.path(), "--all", "--yes"}, nullptr, &err);
            const int cutCode = RunCli({"recover", cut, "--to", cutOut.path(), "--all", "--yes"}, nullptr, &err);
            // The codes are compared with each other and not with 0: what counts is that both
            // sources end the same way.
            EXPECT_EQ(partCode, cutCode);
            const auto recovered = Tree(partOut.path());
            EXPECT_GT(recovered.size(), 2u);
            EXPECT_EQ(recovered, Tree(cutOut.path()));

            // Read after the recovery and just before the wipe, so every difference found below
            // comes from the wipe.
            const auto before = ReadFileBytes(disk->path);
            EXPECT_EQ(RunCli({"wipe", source, "--all", "--yes"}, nullptr, &err),
                      RunCli({"wipe", cut, "--all", "--yes"}, nullptr, nullptr));
            const auto after = ReadFileBytes(disk->path);
            // Must stop the test on a mismatch, since the comparisons below walk `before` by
            // positions taken from `after`.
            ASSERT_EQ(after.size(), before.size());
            const auto first = static_cast<long>(part.offset), last = static_cast<long>(part.offset + part.length);
            // Everything in front of the partition and behind it, the partition table and the
            // neighbouring volumes included, must be untouched.
            EXPECT_TRUE(std::equal(after.begin(), after.begin() + first, before.begin()));
            EXPECT_TRUE(std::equal(after.begin() + last, after.end(), before.begin() + last));
            const std::vector<unsigned char> inside(after.begin() + first, after.begin() + last);
            EXPECT_FALSE(std::equal(inside.begin(), inside.end(), before.begin() + first));  // the wipe did something
            // Both wipes must leave identical bytes, so this also relies on the wipe writing the
            // same thing each time.
            EXPECT_TRUE(inside == ReadFileBytes(cut));
        }
    }
}

TEST(PartitionCli, ABareDiskImageNeedsItsOneFatOrNtfsPartitionOrANumber) {
    TempDir dir;
    const auto mbr = MakeMbrTestDisk(dir.path());
    ASSERT_FALSE(mbr.path.empty());
    std::string out, err;
    // Three volumes to choose from: refused, with the list and how to name one.
    EXPECT_EQ(RunCli({"scan", mbr.path, "--format", "tsv"}, &out, &err), 1);
    // The refusal goes to the error stream alone, so a reader of the TSV never takes it for rows.
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find("name one partition as " + mbr.path + ":N"), std::string::npos) << err;
    for (const auto& part : mbr.parts) {
        const std::string name = mbr.path + ":" + std::to_string(part.number) + "  " + part.fileSystem;
        EXPECT_NE(err.find(name), std::string::npos) << name << "\n" << err;
    }
    EXPECT_EQ(RunCli({"scan", mbr.path + ":2"}, &out, &err), 1);  // the extended container is no drive
    EXPECT_NE(err.find("has no partition 2"), std::string::npos) << err;
    // The refusal also lists the numbers that would have worked.
    EXPECT_NE(err.find(mbr.path + ":6"), std::string::npos) << err;
    const std::string fat16 = UnpackFixture("fat16", dir.path());
    EXPECT_EQ(RunCli({"scan", fat16 + ":1"}, &out, &err), 1);
    EXPECT_NE(err.find("has no partition table"), std::string::npos) << err;

    // One FAT volume among ext2, ext4 and swap: used, and said so.
    const std::string mixed = MakeMixedDisk(dir.path());
    ASSERT_FALSE(mixed.empty());
    std::string bare, named;
    ASSERT_EQ(RunCli({"scan", mixed, "--format", "tsv"}, &bare, &err), 0) << err;
    EXPECT_NE(err.find("using partition 4 (FAT16)"), std::string::npos) << err;
    ASSERT_EQ(RunCli({"scan", mixed + ":4", "--format", "tsv"}, &named, &err), 0) << err;
    // Compared raw, without Rows, so the drive letters must agree too. The note about the chosen
    // partition is on the error stream and does not disturb this.
    EXPECT_EQ(bare, named);
    EXPECT_FALSE(named.empty());
}

TEST(PartitionCli, AVolumeNeitherFatNorNtfsIsNamedForWhatItHolds) {
    TempDir dir;
    const std::string mixed = MakeMixedDisk(dir.path());
    const auto gpt = MakeGptTestDisk(dir.path());
    ASSERT_FALSE(mixed.empty());
    ASSERT_FALSE(gpt.path.empty());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {mixed + ":1", "but ext2:"},
        {mixed + ":2", "but ext4:"},
        {mixed + ":3", "but a swap area:"},
        {gpt.path + ":2", "but all zeros in its first MiB:"},
    };
    for (const auto& [source, text] : cases) {
        std::string out, err;
        EXPECT_EQ(RunCli({"scan", source, "--format", "tsv"}, &out, &err), 1) << source;
        EXPECT_TRUE(out.empty()) << source;
        EXPECT_NE(err.find(text), std::string::npos) << source << ": " << err;
        // The specific name must replace the general message, not stand beside it.
        EXPECT_EQ(err.find("Unknown Filesystem"), std::string::npos) << err;
    }
}

// An image that ends inside its last partition (a copy stopped early): the
// partition is a drive as far as the image goes, and what it holds is read.
TEST(PartitionCli, AnImageCutShortKeepsWhatItHoldsOfItsLastPartition) {
    TempDir dir;
    const auto mbr = MakeMbrTestDisk(dir.path());
    ASSERT_FALSE(mbr.path.empty());
    const auto& six = mbr.parts.back();
    // The texts below name partition 6, so the last part must be that one; cutting inside any
    // other would lose whole partitions.
    ASSERT_EQ(six.number, 6);
    // Leaves exactly 2 MiB of the partition, the "2.0 MiB" expected below. The table still claims
    // the full length.
    ASSERT_EQ(::truncate(mbr.path.c_str(), static_cast<off_t>(six.offset + (2 << 20))), 0);
    std::string out, err;
    ASSERT_EQ(RunCli({"drives", mbr.path}, &out, &err), 0) << err;
    const auto at = out.find(mbr.path + ", partition 6, cut short\n");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(out.rfind('\n', at) + 1, at - out.rfind('\n', at) - 1);
    EXPECT_NE(line.find("2.0 MiB  FAT12"), std::string::npos) << line;

    std::string partTsv, volumeTsv;
    ASSERT_EQ(RunCli({"scan", mbr.path + ":6", "--format", "tsv"}, &partTsv, &err), 0) << err;
    // The reference is the whole volume, so the rows must not depend on anything past its first 2
    // MiB.
    ASSERT_EQ(RunCli({"scan", six.volume, "--format", "tsv"}, &volumeTsv, &err), 0) << err;
    EXPECT_FALSE(Rows(partTsv).empty());
    EXPECT_EQ(Rows(partTsv), Rows(volumeTsv));
}

// Root only: a copy of a disk with 4096-byte sectors, its GPT written through a
// loop device of that sector size, holding the 4 KiB-sector FAT16 fixture.
TEST(PartitionCli, AGptOfFourKibSectorsIsRead) {
    if (::getuid() != 0) GTEST_SKIP() << "losetup needs root";
    TempDir dir;
    const std::string disk = dir.File("disk4k.img"), volume = UnpackFixture("fat16-4k", dir.path());
    ASSERT_FALSE(volume.empty());
    ASSERT_EQ(RunProgram({"truncate", "-s", "32M", disk}, nullptr, nullptr), 0);
    const std::string script = dir.File("gpt.sfdisk");
    // Both numbers count 4096-byte sectors: 256 of them are 1 MiB, and 4352 are the 17 MiB
    // expected in the drive list.
    const std::string text = "label: gpt\nstart=256, size=4352, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";
    ASSERT_TRUE(WriteFileBytes(script, std::vector<unsigned char>(text.begin(), text.end())));
    std::string loop, err;
    ASSERT_EQ(RunProgram({"losetup", "-f", "--show", "--sector-size", "4096", disk}, &loop, &err), 0) << err;
    // losetup prints the device's name with a newline, which must not end up in the name passed
    // on.
    loop = loop.substr(0, loop.find('\n'));
    // The result is kept and asserted only after the detach; a failed assertion here would leave
    // the test with the loop device still attached.
    const bool written = RunSfdisk(loop, script, &err);
    RunProgram({"losetup", "-d", loop}, nullptr, nullptr);
    ASSERT_TRUE(written) << err;
    // Written straight into the image file at byte 1048576, the start sector 256 times 4096.
    ASSERT_TRUE(WriteFileRange(disk, 256 * 4096, ReadFileBytes(volume)));

    std::string out;
    ASSERT_EQ(RunCli({"drives", disk}, &out, &err), 0) << err;
    EXPECT_NE(out.find("17.0 MiB  FAT16  " + disk + ", partition 1\n"), std::string::npos) << out;
    std::string partTsv, volumeTsv;
    ASSERT_EQ(RunCli({"scan", disk + ":1", "--format", "tsv"}, &partTsv, &err), 0) << err;
    ASSERT_EQ(RunCli({"scan", volume, "--format", "tsv"}, &volumeTsv, &err), 0) << err;
    EXPECT_FALSE(Rows(partTsv).empty());
    EXPECT_EQ(Rows(partTsv), Rows(volumeTsv));
}

}  // namespace
