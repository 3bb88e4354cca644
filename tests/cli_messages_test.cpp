// The console's messages about the run itself: each said once, and naming
// what they are about.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/fixtures.h"

using testing_support::RunProgram;
using testing_support::TempDir;

namespace {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(CliMessages, WhatIsWrongWithTheSourceOrTheDestinationIsNamed) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("fat16", dir.path());
    ASSERT_FALSE(image.empty());
    const std::string empty = dir.File("empty.img");
    ASSERT_TRUE(testing_support::WriteFileBytes(empty, {}));
    const std::string plainFile = dir.File("a-file");
    ASSERT_TRUE(testing_support::WriteFileBytes(plainFile, {'x'}));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string message;  // said exactly once
        const char* notSaid;
    } cases[] = {
        {"an empty image", {"scan", empty}, "salvik-cli: error: " + empty + " is empty (0 bytes)",
         "cannot find the sector"},
        {"an empty image to recover from", {"recover", empty, "--to", dir.path(), "--all", "--yes"},
         "salvik-cli: error: " + empty + " is empty (0 bytes)", "cannot find the sector"},
        {"a destination that is not there", {"recover", image, "--to", dir.File("no/such"), "--all", "--yes"},
         "salvik-cli: error: the destination folder " + dir.File("no/such") +
             " cannot be used: The system cannot find the path specified.",
         "Deep Scan"},
        {"a destination that is a file", {"recover", image, "--to", plainFile, "--all", "--yes"},
         "salvik-cli: error: the destination folder " + plainFile + " cannot be used: The directory name is invalid.",
         "Deep Scan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {SALVIK_CLI};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string err;
        EXPECT_EQ(RunProgram(argv, nullptr, &err), 1) << err;
        EXPECT_EQ(Count(err, c.message), 1u) << err;
        EXPECT_EQ(err.find(c.notSaid), std::string::npos) << err;
    }
}

// "recovered items are in X" only when the run put something there.
TEST(CliMessages, TheDestinationIsPointedAtOnlyWhenSomethingWasWritten) {
    TempDir dir;
    const std::string image = testing_support::UnpackFixture("fat16", dir.path());
    ASSERT_FALSE(image.empty());
    std::string out;
    ASSERT_EQ(RunProgram({SALVIK_CLI, "scan", image, "--format", "tsv"}, &out, nullptr), 0);
    // Row 1 is an intact file; a folder of its name in the way makes it fail.
    const std::string name = out.substr(out.find('\n') + 1, out.find('\t', out.find('\n') + 1) - out.find('\n') - 1);
    ASSERT_FALSE(name.empty());
    const std::string blocked = dir.File("blocked"), open = dir.File("open");
    fs::create_directories(blocked + "/" + name);
    fs::create_directories(open);

    std::string err;
    EXPECT_EQ(RunProgram({SALVIK_CLI, "recover", image, "--to", blocked, "--rows", "1", "--yes"}, nullptr, &err), 1);
    EXPECT_EQ(Count(err, "could not be recovered: " + name), 1u) << err;
    EXPECT_EQ(err.find("recovered items are in"), std::string::npos) << "nothing was written: " << err;

    EXPECT_EQ(RunProgram({SALVIK_CLI, "recover", image, "--to", open, "--rows", "1", "--yes"}, nullptr, &err), 0)
        << err;
    EXPECT_EQ(Count(err, "salvik-cli: recovered items are in " + open + "\n"), 1u) << err;
    EXPECT_TRUE(fs::exists(open + "/" + name));
}

}  // namespace
