// The temporary files a killed recovery left in its destination folder
// (".salvik-PID-N.part") go at the next recovery into that folder, and only
// those: a running writer's, links, folders and names of another pattern stay.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>

#include "app/recoverywriter.h"
#include "support/fixtures.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

// A process number that ran and has ended.
pid_t EndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(RecoveryLeftovers, OnlyTheRegularTemporaryFilesOfEndedWritersAreRemoved) {
    TempDir dir;
    const std::string dest = dir.File("dest");
    std::filesystem::create_directories(dest);
    const std::string dead = std::to_string(EndedProcess());
    const std::string alive = std::to_string(::getppid());
    auto file = [&](const std::string& name) { ASSERT_TRUE(WriteFileBytes(dest + "/" + name, {'x'})); };
    const std::string outside = dir.File("outside.bin");
    ASSERT_TRUE(WriteFileBytes(outside, {'k', 'e', 'e', 'p'}));

    const std::vector<std::string> removed = {".salvik-" + dead + "-1.part", ".salvik-" + dead + "-27.part"};
    for (const auto& name : removed) file(name);
    const std::vector<std::string> kept = {
        ".salvik-" + alive + "-2.part",                     // its writer runs
        ".salvik-" + std::to_string(::getpid()) + "-3.part",  // this process's own
        ".salvik-" + dead + "-4.part.bak", "x.salvik-" + dead + "-5.part", ".salvik-" + dead + "-.part",
        ".salvik--6.part", ".salvik-" + dead + "-7x.part", "salvik-" + dead + "-8.part", "photo.jpg",
    };
    for (const auto& name : kept) file(name);
    // A link of the pattern (to a file outside) and a folder of it stay, and
    // so does what the link names.
    const std::string link = ".salvik-" + dead + "-9.part", folder = ".salvik-" + dead + "-10.part";
    std::filesystem::create_symlink(outside, dest + "/" + link);
    std::filesystem::create_directory(dest + "/" + folder);

    std::atomic<bool> stop{false};
    app::RecoveryWriter writer(stop);
    ASSERT_EQ(writer.Open(dest), 0u);
    for (const auto& name : removed) EXPECT_FALSE(std::filesystem::exists(dest + "/" + name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dest + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(dest + "/" + link));
    EXPECT_TRUE(std::filesystem::is_directory(dest + "/" + folder));
    EXPECT_EQ(testing_support::ReadFileBytes(outside), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
}

}  // namespace
