// salvik-cli as a user runs it: argument errors, the drive map, and commands
// on a volume image.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/fixtures.h"
#include "support/imagebuilder.h"

using testing_support::RunCli;
using testing_support::TempDir;

namespace {

TEST(Cli, RejectsBadArgumentsWithUsage) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"frobnicate"},
        {"scan"},
        {"scan", "x.img", "--format", "xml"},
        {"scan", "x.img", "--filter"},
        {"recover", "x.img", "--all"},                           // no --to
        {"recover", "x.img", "--to", "/tmp"},                    // no rows
        {"recover", "x.img", "--to", "/tmp", "--rows", "1,,2"},  // bad list
        {"recover", "x.img", "--to", "/tmp", "--rows", "1", "--all"},
        {"wipe", "x.img", "--all"},                              // no --yes
        {"scan", "x.img", "y.img"},
    };
    for (const auto& args : bad) {
        std::string out, err;
        EXPECT_EQ(RunCli(args, &out, &err), 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(err.find("usage:"), std::string::npos);
        EXPECT_TRUE(out.empty());
    }
    std::string out;
    EXPECT_EQ(RunCli({"--help"}, &out), 0);
    EXPECT_NE(out.find("salvik-cli scan"), std::string::npos);
    EXPECT_NE(out.find("--version"), std::string::npos);
    for (const char* flag : {"--version", "-V"}) {
        std::string version, err;
        EXPECT_EQ(RunCli({flag}, &version, &err), 0);
        // "salvik-cli 2.4.7": the project's version without its fourth part.
        ASSERT_EQ(version.rfind("salvik-cli ", 0), 0u) << version;
        ASSERT_EQ(version.back(), '\n');
        const std::string number = version.substr(11, version.size() - 12);
        EXPECT_EQ(std::count(number.begin(), number.end(), '.'), 2) << number;
        EXPECT_EQ(std::string(SALVIK_PROJECT_VERSION).rfind(number + ".", 0), 0u) << number;
        EXPECT_TRUE(err.empty());
    }
}

TEST(Cli, DrivesListsTheImagesGiven) {
    TempDir dir;
    const std::string fat = dir.File("fat.img"), ntfs = dir.File("ntfs.img");
    ASSERT_TRUE(testing_support::WriteFileBytes(fat, [] {
        auto b = testing_support::MakeFatBootSector("FAT16   ");
        b.resize(1 << 20);
        return std::vector<unsigned char>(b.begin(), b.end());
    }()));
    ASSERT_TRUE(testing_support::WriteFileBytes(ntfs, [] {
        auto b = testing_support::MakeNtfsBootSector(512, 8, 4096);
        b.resize(2 << 20);
        return std::vector<unsigned char>(b.begin(), b.end());
    }()));
    std::string out, err;
    EXPECT_EQ(RunCli({"drives", ntfs, fat}, &out, &err), 0) << err;
    const auto fatLine = out.find(fat), ntfsLine = out.find(ntfs);
    ASSERT_NE(fatLine, std::string::npos) << out;
    ASSERT_NE(ntfsLine, std::string::npos) << out;
    const auto rowStart = out.rfind('\n', fatLine) + 1;  // npos + 1 is 0: the first line
    const std::string fatRow = out.substr(rowStart, out.find('\n', fatLine) - rowStart);
    EXPECT_NE(fatRow.find("FAT16"), std::string::npos);
    EXPECT_NE(fatRow.find("1.0 MiB"), std::string::npos);
    EXPECT_EQ(fatRow.find("ntfs"), std::string::npos);

    EXPECT_EQ(RunCli({"drives", dir.File("missing.img")}, &out, &err), 1);
    EXPECT_NE(err.find("missing.img"), std::string::npos);
}

TEST(Cli, UnreadableVolumeEndsWithAClearError) {
    TempDir dir;
    const std::string blank = dir.File("blank.img");
    ASSERT_TRUE(testing_support::WriteFileBytes(blank, std::vector<unsigned char>(1 << 20)));
    std::string out, err;
    EXPECT_EQ(RunCli({"scan", blank, "--format", "tsv"}, &out, &err), 1);
    EXPECT_TRUE(out.empty()) << out;  // tsv: nothing but rows on stdout
    EXPECT_NE(err.find("salvik-cli: error: "), std::string::npos) << err;

    // No header and no count in the table either: the scan did not happen.
    EXPECT_EQ(RunCli({"scan", blank}, &out, &err), 1);
    EXPECT_TRUE(out.empty()) << out;

    EXPECT_EQ(RunCli({"scan", "Q:"}, &out, &err), 1);
    EXPECT_NE(err.find("not in the drive map"), std::string::npos) << err;
}

TEST(Cli, AllOfAnEmptyListIsNothingToDo) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("sample", dir.path());
    ASSERT_FALSE(image.empty());
    std::string out, err;
    // The sample volume, filtered down to nothing.
    EXPECT_EQ(RunCli({"recover", image, "--filter", "no such name anywhere", "--to", dir.path(), "--all"},
                     &out, &err),
              0)
        << err;
    EXPECT_NE(err.find("nothing was found"), std::string::npos) << err;
    EXPECT_EQ(err.find("First select"), std::string::npos) << err;
}

}  // namespace
