// salvik-cli update: the about box's update check on the console, run on a
// copy of the built program signed with a key made here, against a loopback
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

#include "support/fixtures.h"
#include "support/loopserver.h"
#include "update_support.h"

using testing_support::LoopbackHttpServer;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using update_test::AsText;
using update_test::MakeProgram;

namespace {

namespace fs = std::filesystem;

const std::string kReadme = "Salvik 2.4.8: what is new.\r\n";

class UpdateCli : public ::testing::Test {
protected:
    update_test::NoProxies noProxies;
    TempDir dir, tmp;
    LoopbackHttpServer server;
    std::string program = dir.File("salvik-cli");
    std::string key = tmp.File("publisher.key");
    std::vector<unsigned char> offered;

    void SetUp() override {
        fs::copy_file(SALVIK_CLI, program);
        ASSERT_EQ(testing_support::RunProgram({SALVIK_SIGN, "keygen", key}, nullptr, nullptr), 0);
        ASSERT_EQ(testing_support::RunProgram({SALVIK_SIGN, "sign", program, "--key", key}, nullptr, nullptr), 0);
        const std::string staged = tmp.File("offered");
        ASSERT_TRUE(WriteFileBytes(staged, MakeProgram(update_test::Version{2, 4, 8, 0}, "next release")));
        ASSERT_EQ(testing_support::RunProgram({SALVIK_SIGN, "sign", staged, "--key", key}, nullptr, nullptr), 0);
        offered = ReadFileBytes(staged);
        server.Serve("/update.txt", "2.4.8");
        server.Serve("/salvik-cli", AsText(offered));
        server.Serve("/readme.txt", kReadme);
    }

    int Update(const std::vector<std::string>& extra, std::string* err) {
        // The program's private temporary folder is made below this test's.
        update_test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
        std::vector<std::string> argv = {program, "update", "--url", server.BaseUrl()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return testing_support::RunProgram(argv, nullptr, err);
    }
};

TEST_F(UpdateCli, UpdatesWithYes) {
    const auto before = update_test::WholeFile(program);
    std::string err;
    EXPECT_EQ(Update({"--yes"}, &err), 0) << err;
    EXPECT_NE(err.find("question: Update Now? [OK]"), std::string::npos) << err;
    EXPECT_NE(err.find("information: Successfully Updated! Available next time you run it."), std::string::npos)
        << err;
    EXPECT_TRUE(update_test::WholeFile(program) == offered);
    EXPECT_TRUE(update_test::WholeFile(dir.File("OldExecutable.bak")) == before) << "the program as it was";
    EXPECT_EQ(AsText(ReadFileBytes(dir.File("readme.txt"))), kReadme);
}

TEST_F(UpdateCli, WithoutYesTheQuestionIsDeclined) {
    const auto before = update_test::WholeFile(program);
    std::string err;
    EXPECT_EQ(Update({}, &err), 1) << err;
    EXPECT_NE(err.find("question: Update Now? [Cancel]"), std::string::npos) << err;
    EXPECT_TRUE(update_test::WholeFile(program) == before) << "the program file is untouched";
    EXPECT_EQ(server.Paths(), std::vector<std::string>{"/update.txt"});
}

TEST_F(UpdateCli, OutcomesAsExitStatus) {
    std::string err;
    server.Serve("/update.txt", "2.4.7.0");
    EXPECT_EQ(Update({"--yes"}, &err), 0) << "no update needed is a success: " << err;
    EXPECT_NE(err.find("information: No Update Available"), std::string::npos) << err;

    server.Serve("/update.txt", "2.4.8");
    server.Serve("/salvik-cli", AsText(MakeProgram(update_test::Version{2, 4, 8, 0}, "unsigned")));
    EXPECT_EQ(Update({"--yes"}, &err), 1);
    EXPECT_NE(err.find("error: FileDownloadFailure!"), std::string::npos) << err;

    std::vector<std::string> argv = {program, "update", "--url", "http://no-such-host.invalid/salvik/", "--yes"};
    EXPECT_EQ(testing_support::RunProgram(argv, nullptr, &err), 1);
    EXPECT_NE(err.find("information: Internet Connection Failure! Try again later."), std::string::npos) << err;

    EXPECT_EQ(testing_support::RunProgram({program, "update", "--url", "http://x/no-slash"}, nullptr, &err), 2);
    EXPECT_EQ(testing_support::RunProgram({program, "update", "extra"}, nullptr, &err), 2);
}

TEST_F(UpdateCli, AGarbledUpdateTextIsAFailure) {
    for (const std::string& text : {std::string("2.4.8junk"), std::string("\0" "2.4.8", 6)}) {
        SCOPED_TRACE(text.substr(1));
        server.Serve("/update.txt", text);
        std::string err;
        EXPECT_EQ(Update({"--yes"}, &err), 1) << err;
        EXPECT_NE(err.find("error: ConfigDownloadFailure! update.txt on the server does not hold a version number"),
                  std::string::npos)
            << err;
        EXPECT_EQ(err.find("No Update Available"), std::string::npos) << err;
    }
}

// SIGINT or SIGTERM while the program file trickles in: the check ends at
// once with 128 + the signal, the program file as it was, the temporary
// folder gone.
TEST_F(UpdateCli, ASignalEndsTheCheckAtOnce) {
    server.Set("/salvik-cli", {200, AsText(offered), false, 200});
    const auto before = update_test::WholeFile(program);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        const std::string errFile = dir.File("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> argv = {program, "update", "--url", server.BaseUrl(), "--yes"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        update_test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Wait until the download has begun (the program file was asked for).
        for (int i = 0; i < 200 && server.Paths().size() < 2u * (signal == SIGINT ? 1 : 2); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 1.5) << "the transfer did not end at the signal";
        ASSERT_TRUE(WIFEXITED(status)) << "the program was ended by the signal instead of stopping";
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        const std::string err = AsText(ReadFileBytes(errFile));
        EXPECT_NE(err.find("salvik-cli: stopped by signal " + std::to_string(signal) + "; nothing was changed"),
                  std::string::npos)
            << err;
        EXPECT_TRUE(update_test::WholeFile(program) == before);
        EXPECT_FALSE(fs::exists(dir.File("OldExecutable.bak")));
        for (const auto& entry : fs::directory_iterator(tmp.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("salvik-", 0), std::string::npos)
                << "left behind: " << entry.path();
    }
}

}  // namespace
