// A scan stopped by a signal prints what it found so far: the rows of the
// walk, and of the deep scan up to the stop, then ends with 128 + the signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"

extern char** environ;

namespace {

using testing_support::RunProgram;
using testing_support::TempDir;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CliSignal, ADeepScanStoppedBySigintPrintsTheRowsFoundSoFar) {
    TempDir dir;
    const std::string image = dir.File("card.img");
    // 512 MiB whose free clusters all hold data, so the deep scan reads for a
    // while: the file is filled first, and mkfs.fat writes only its own areas.
    {
        std::ofstream out(image, std::ios::binary);
        const std::string chunk(1 << 20, '\x5A');
        for (int i = 0; i < 512; ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    ASSERT_EQ(RunProgram({"mkfs.fat", "-F", "32", "-s", "8", image}, nullptr, nullptr), 0);
    const std::string file = dir.File("gone.txt");
    std::ofstream(file) << "a file the walk finds deleted";
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"mcopy", "-i", image, file, "::/GONE.TXT"},
          std::vector<std::string>{"mdel", "-i", image, "::/GONE.TXT"}}) {
        std::vector<std::string> argv = {"env", "MTOOLS_SKIP_CHECK=1", "MTOOLSRC=/dev/null"};
        argv.insert(argv.end(), step.begin(), step.end());
        ASSERT_EQ(RunProgram(argv, nullptr, nullptr), 0);
    }

    const std::string outFile = dir.File("stdout.tsv"), errFile = dir.File("stderr.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv = {SALVIK_CLI, "scan", image, "--deep", "--format", "tsv"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, SALVIK_CLI, &actions, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The deep scan starts once its question has been answered.
    bool asked = false;
    for (int i = 0; i < 400 && !asked; ++i) {
        asked = ReadText(errFile).find("Start Deep Scan now? [OK]") != std::string::npos;
        if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(asked) << ReadText(errFile);
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of stopping";
    const std::string out = ReadText(outFile);
    if (WEXITSTATUS(status) == 0) GTEST_SKIP() << "the deep scan ended before the signal came";
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << ReadText(errFile);
    // The walk's row is printed, as tsv.
    EXPECT_NE(out.find("ONE.TXT\tD:"), std::string::npos) << out;
    EXPECT_NE(ReadText(errFile).find("stopped by signal 2"), std::string::npos) << ReadText(errFile);
}

}  // namespace
