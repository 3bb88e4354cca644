// The whole update check against a loopback server: every outcome with its
// message, what is asked of the server, and what is left in the program's
// folder; the switch of the program files with its rollback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fnmatch.h>
#include <functional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <thread>

#include "app/salvikdlg.h"
#include "core/strings.h"
#include "platform/faults.h"
#include "platform/internet.h"
#include "platform/system.h"
#include "support/fixtures.h"
#include "support/loopserver.h"
#include "support/testview.h"
#include "update/autoupdater.h"
#include "update_support.h"

using testing_support::LoopbackHttpServer;
using testing_support::ReadFileBytes;
using testing_support::RecordedBox;
using testing_support::TempDir;
using testing_support::TestView;
using testing_support::WriteFileBytes;
using update::CAutoUpdater;
using update_test::AsText;
using update_test::KeyPair;
using update_test::MakeProgram;
using update_test::WriteSigned;

namespace {

namespace fs = std::filesystem;

const std::string kReadme = "Salvik 2.4.8: what is new.\r\n";

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

std::string TempFolder() {
    char path[MAX_PATH + 1] = {};
    GetTempPathA(MAX_PATH, path);
    return path;
}

// A program folder with a signed program file of version 2.4.7.0, and a server
// offering version 2.4.8 signed by the same publisher.
struct Scenario {
    update_test::NoProxies noProxies;
    TempDir dir;
    std::string folder;
    std::string programName;
    std::string program;
    KeyPair publisher, stranger;
    std::vector<unsigned char> oldProgram, newProgram;
    LoopbackHttpServer server;
    std::string baseUrl;
    TestView view;

    explicit Scenario(std::string name = "salvik", std::string folderPath = "")
        : folder(folderPath.empty() ? dir.path() : folderPath), programName(std::move(name)) {
        program = folder + "/" + programName;
        Install(MakeProgram(update_test::Version{2, 4, 7, 0}, "old program"), &publisher);
        const std::string staged = dir.File("staged-new");
        WriteSigned(staged, MakeProgram(update_test::Version{2, 4, 8, 0}, "new program"), publisher);
        newProgram = ReadFileBytes(staged);
        server.Serve("/update.txt", "2.4.8");
        server.Serve("/" + programName, AsText(newProgram));
        server.Serve("/readme.txt", kReadme);
        baseUrl = server.BaseUrl();
        platform::SetModuleFileName(program);
        app::g_bIsNT = true;
    }
    ~Scenario() {
        platform::SetModuleFileName("");
        platform::faults::Clear();
        app::g_bIsNT = true;
    }

    // Puts a program file in place (signed when a key is given), executable.
    void Install(const std::vector<unsigned char>& bytes, const KeyPair* key) {
        if (key) WriteSigned(program, bytes, *key);
        else WriteFileBytes(program, bytes);
        ::chmod(program.c_str(), 0755);
        oldProgram = ReadFileBytes(program);
    }
    // Serves a program file made from `bytes`, signed by `key` (or unsigned).
    void Offer(const std::vector<unsigned char>& bytes, const KeyPair* key) {
        const std::string staged = dir.File("staged-offer");
        if (key) WriteSigned(staged, bytes, *key);
        else WriteFileBytes(staged, bytes);
        server.Serve("/" + programName, AsText(ReadFileBytes(staged)));
    }

    int Run(std::vector<int> answers = {IDYES}) {
        for (int a : answers) view.QueueAnswer(a);
        return update::RunUpdateCheck(baseUrl);
    }

    std::string Backup() const { return folder + "/OldExecutable.bak"; }
    std::string Readme() const { return folder + "/readme.txt"; }
    std::string Download() const { return TempFolder() + programName; }
    bool ProgramUntouched() const { return ReadFileBytes(program) == oldProgram; }
    bool ProgramReplaced() const { return ReadFileBytes(program) == newProgram; }
};

const RecordedBox kQuestion{"Update Now?", "Salvik", MB_YESNO | MB_ICONQUESTION};

RecordedBox Info(UINT id) { return {core::LoadString(id), "Salvik", MB_ICONINFORMATION}; }
RecordedBox Error(const char* text) { return {text, "Salvik", MB_ICONERROR}; }

std::string Describe(const std::vector<RecordedBox>& boxes) {
    std::string text;
    for (const auto& b : boxes) text += "[" + b.text + " | " + std::to_string(b.type) + "] ";
    return text;
}

// An expected text with a "*" in it is a pattern ("*" stands for any text):
// the reasons after an outcome's own words carry details of the machine.
bool SameText(const std::string& text, const std::string& expected) {
    if (expected.find('*') == std::string::npos) return text == expected;
    return ::fnmatch(expected.c_str(), text.c_str(), 0) == 0;
}

bool SameBoxes(const std::vector<RecordedBox>& a, const std::vector<RecordedBox>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!SameText(a[i].text, b[i].text) || a[i].caption != b[i].caption || a[i].type != b[i].type) return false;
    }
    return true;
}

// The outcome's box with a reason after a blank line that holds `part`.
RecordedBox Because(RecordedBox box, const std::string& part) {
    box.text += "\n\n*" + part + "*";
    return box;
}

TEST(UpdateOutcome, MessageOfEveryCode) {
    struct Case {
        int code;
        std::vector<RecordedBox> boxes;
    } cases[] = {
        {0, {Info(core::IDS_UPDATED)}},
        {1, {Info(core::IDS_NO_CONNECTION)}},
        {2, {Info(core::IDS_NO_CONNECTION)}},
        {3, {Error("ConfigDownloadFailure!")}},
        {4, {Error("FileDownloadFailure!")}},
        {5, {Error("NoExecutableVersion!")}},
        {6, {Info(core::IDS_NO_UPDATE)}},
        {7, {}},
        {8, {Error("FileSwitchFailure!")}},
        {9, {{core::LoadString(core::IDS_UPDATED) + "\n\nreadme.txt could not be downloaded.", "Salvik",
              MB_ICONINFORMATION}}},
        {10, {}},  // stopped: the console says it
        {11, {}},
        {-1, {}},
    };
    EXPECT_EQ(core::LoadString(core::IDS_UPDATED), "Successfully Updated! Available next time you run it.");
    EXPECT_EQ(core::LoadString(core::IDS_NO_CONNECTION), "Internet Connection Failure! Try again later.");
    EXPECT_EQ(core::LoadString(core::IDS_NO_UPDATE), "No Update Available");
    for (const auto& c : cases) {
        TestView view;
        update::ShowUpdateOutcome(c.code);
        EXPECT_TRUE(SameBoxes(view.Boxes(), c.boxes)) << "code " << c.code << ": " << Describe(view.Boxes());
    }
    // A reason follows the outcome's own words, which come first unchanged.
    TestView view;
    update::ShowUpdateOutcome(update::kFileDownloadFailure, "The downloaded salvik is not signed.");
    update::ShowUpdateOutcome(update::kUpdatedWithoutReadme, "It is larger than the 1 MiB such a file may have.");
    update::ShowUpdateOutcome(update::kDeclined, "ignored");
    EXPECT_TRUE(SameBoxes(view.Boxes(),
                          {{"FileDownloadFailure!\n\nThe downloaded salvik is not signed.", "Salvik", MB_ICONERROR},
                           {core::LoadString(core::IDS_UPDATED) +
                                "\n\nreadme.txt could not be downloaded. It is larger than the 1 MiB such a file may have.",
                            "Salvik", MB_ICONINFORMATION}}))
        << Describe(view.Boxes());
}

TEST(UpdateRun, UpdatesTheProgramAndStoresTheReadme) {
    Scenario s;
    EXPECT_EQ(s.Run(), update::kUpdated);
    EXPECT_TRUE(SameBoxes(s.view.Boxes(), {kQuestion, Info(core::IDS_UPDATED)})) << Describe(s.view.Boxes());
    EXPECT_EQ(s.server.Paths(), (std::vector<std::string>{"/update.txt", "/salvik", "/readme.txt"}));
    for (const auto& r : s.server.Requests()) {
        EXPECT_EQ(r.headers.at("user-agent"), "AutoUpdateAgent");
        EXPECT_EQ(r.headers.at("cache-control"), "no-cache");
    }
    EXPECT_TRUE(s.ProgramReplaced());
    EXPECT_EQ(ReadFileBytes(s.Backup()), s.oldProgram) << "the old program stays as the backup";
    EXPECT_EQ(AsText(ReadFileBytes(s.Readme())), kReadme);
    EXPECT_FALSE(Exists(s.Download())) << "the download was moved, not copied";
    struct stat st {};
    ASSERT_EQ(::stat(s.program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "the new program file can run at the next start";
    EXPECT_EQ(CAutoUpdater::ReadFileVersion(s.program.c_str()), "2.4.8.0");
}

// Every way the run can end short of an update: the outcome, the one message,
// what the server was asked, and the state of the program's folder.
TEST(UpdateRun, OutcomeTable) {
    enum class After { Untouched, Replaced };
    // What becomes of the downloaded program file: the private temporary
    // folder goes at the end of every check, with whatever it held.
    enum class Download { NotChecked, Removed };
    struct Case {
        const char* name;
        std::function<void(Scenario&)> setup;
        int outcome;
        std::vector<RecordedBox> boxes;
        std::vector<std::string> paths;
        After after;
        Download download = Download::NotChecked;
    };
    const std::vector<std::string> onlyVersion = {"/update.txt"};
    const std::vector<std::string> upToProgram = {"/update.txt", "/salvik"};
    const std::vector<std::string> all = {"/update.txt", "/salvik", "/readme.txt"};
    const RecordedBox noConnection = Info(core::IDS_NO_CONNECTION);
    const RecordedBox downloadFailure = Error("FileDownloadFailure!");
    const auto ReadmeBecause = [](const std::string& part) {
        return RecordedBox{core::LoadString(core::IDS_UPDATED) + "\n\nreadme.txt could not be downloaded. *" + part + "*",
                           "Salvik", MB_ICONINFORMATION};
    };
    const std::vector<Case> cases = {
        {"server name does not resolve", [](Scenario& s) { s.baseUrl = "http://no-such-host.invalid/salvik/"; },
         1, {Because(noConnection, "(no-such-host.invalid) could not be resolved.")}, {}, After::Untouched},
        {"update.txt missing", [](Scenario& s) { s.server.Remove("/update.txt"); }, 2,
         {Because(noConnection, "Could not get update.txt from the server: the server answered with status 404.")},
         onlyVersion,
         After::Untouched},
        {"update.txt answers 500", [](Scenario& s) { s.server.Set("/update.txt", {500, "2.4.9", false}); }, 2,
         {Because(noConnection, "status 500")}, onlyVersion, After::Untouched},
        {"program file missing on the server", [](Scenario& s) { s.server.Remove("/salvik"); }, 2,
         {kQuestion, Because(noConnection, "Could not get salvik from the server: the server answered with status 404.")},
         upToProgram, After::Untouched},
        {"readme missing on the server (after the switch)", [](Scenario& s) { s.server.Remove("/readme.txt"); }, 9,
         {kQuestion, ReadmeBecause("Could not get readme.txt from the server: the server answered with status 404.")},
         all, After::Replaced},
        {"update.txt empty", [](Scenario& s) { s.server.Serve("/update.txt", ""); }, 3,
         {Because(Error("ConfigDownloadFailure!"), "update.txt on the server is empty.")}, onlyVersion,
         After::Untouched},
        {"download unsigned",
         [](Scenario& s) { s.Offer(MakeProgram(update_test::Version{2, 4, 8, 0}, "new program"), nullptr); }, 4,
         {kQuestion, Because(downloadFailure, "The downloaded salvik is not signed.")}, upToProgram, After::Untouched, Download::Removed},
        {"download signed by another key",
         [](Scenario& s) { s.Offer(MakeProgram(update_test::Version{2, 4, 8, 0}, "new program"), &s.stranger); }, 4,
         {kQuestion, Because(downloadFailure, "The downloaded salvik is signed with another key than the running program's publisher's.")}, upToProgram, After::Untouched, Download::Removed},
        {"download altered after signing",
         [](Scenario& s) {
             auto bytes = s.newProgram;
             bytes[70] ^= 0x20;  // in the payload
             s.server.Serve("/salvik", AsText(bytes));
         },
         4, {kQuestion, Because(downloadFailure, "The signature of the downloaded salvik is bad")}, upToProgram, After::Untouched, Download::Removed},
        {"running program unsigned",
         [](Scenario& s) { s.Install(MakeProgram(update_test::Version{2, 4, 7, 0}, "old program"), nullptr); }, 4,
         {kQuestion, Because(downloadFailure, "The running program file is not signed, so no download can be trusted.")}, upToProgram, After::Untouched, Download::Removed},
        {"download breaks off",
         [](Scenario& s) { s.server.Set("/salvik", {200, AsText(s.newProgram), true}); }, 4,
         {kQuestion, Because(downloadFailure, "The program file salvik could not be downloaded: The transfer failed: ")}, upToProgram, After::Untouched, Download::Removed},
        {"download cannot be stored",
         [](Scenario& s) {
             platform::faults::FailAt(s.Download(), platform::IoKind::OpenForWrite, 0, ERROR_ACCESS_DENIED);
         },
         4, {kQuestion, Because(downloadFailure, "The program file salvik could not be downloaded: It could not be stored as ")}, upToProgram, After::Untouched},
        {"readme cannot be stored (after the switch)",
         [](Scenario& s) { fs::create_directory(s.Readme()); }, 9,
         {kQuestion, ReadmeBecause("It could not be stored as ")}, all, After::Replaced},
        {"endless readme (after the switch)",
         [](Scenario& s) { s.server.Set("/readme.txt", {200, kReadme, false, 0, 3u << 20}); }, 9,
         {kQuestion, ReadmeBecause("It is larger than the 1 MiB such a file may have.")}, all, After::Replaced},
        {"endless program file",
         [](Scenario& s) { s.server.Set("/salvik", {200, AsText(s.newProgram), false, 0, 257u << 20}); }, 4,
         {kQuestion, Because(downloadFailure, "The program file salvik could not be downloaded: It is larger than the 256 MiB such a file may have.")}, upToProgram, After::Untouched, Download::Removed},
        {"a signed download older than the running program",
         [](Scenario& s) {
             s.Offer(MakeProgram(update_test::Version{2, 4, 6, 0}, "older program"), &s.publisher);
         },
         4, {kQuestion, Because(downloadFailure, "The downloaded salvik is version 2.4.6.0, not newer than the running 2.4.7.0")}, upToProgram, After::Untouched, Download::Removed},
        {"a signed download of another version than announced",
         [](Scenario& s) {
             s.Offer(MakeProgram(update_test::Version{2, 4, 9, 0}, "other program"), &s.publisher);
         },
         4, {kQuestion, Because(downloadFailure, "The downloaded salvik is version 2.4.9.0, not the 2.4.8 that update.txt announced.")}, upToProgram, After::Untouched, Download::Removed},
        {"program without a version",
         [](Scenario& s) { s.Install(MakeProgram(std::nullopt, "old program"), &s.publisher); }, 5,
         {Error("NoExecutableVersion!")}, onlyVersion, After::Untouched},
        {"same version", [](Scenario& s) { s.server.Serve("/update.txt", "2.4.7.0"); }, 6,
         {Info(core::IDS_NO_UPDATE)}, onlyVersion, After::Untouched},
        {"server error page as version", [](Scenario& s) { s.server.Serve("/update.txt", "<html>oops</html>"); }, 3,
         {Because(Error("ConfigDownloadFailure!"), "does not hold a version number")}, onlyVersion, After::Untouched},
        {"user declines", [](Scenario& s) { s.view.QueueAnswer(IDNO); }, 7, {kQuestion}, onlyVersion,
         After::Untouched},
        {"program cannot be moved aside",
         [](Scenario& s) { platform::faults::FailAt(s.program, platform::IoKind::Move, 0, ERROR_SHARING_VIOLATION); },
         8, {kQuestion, Because(Error("FileSwitchFailure!"), "another process")}, upToProgram, After::Untouched},
        {"new file cannot be moved in",
         [](Scenario& s) {
             platform::faults::FailAt(s.Download(), platform::IoKind::Move, 0, ERROR_SHARING_VIOLATION);
         },
         8, {kQuestion, Because(Error("FileSwitchFailure!"), "another process")}, upToProgram, After::Untouched,
         Download::Removed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        c.setup(s);
        const std::string download = s.Download();
        // A queued No (the declining case) comes before this Yes.
        EXPECT_EQ(s.Run(), c.outcome);
        EXPECT_TRUE(SameBoxes(s.view.Boxes(), c.boxes)) << Describe(s.view.Boxes());
        EXPECT_EQ(s.server.Paths(), c.paths);
        if (c.after == After::Untouched) {
            EXPECT_TRUE(s.ProgramUntouched()) << "the program file must stay as it was";
            EXPECT_FALSE(Exists(s.Backup())) << "no backup without a switch";
            EXPECT_FALSE(Exists(s.Readme()));
            struct stat st {};
            ASSERT_EQ(::stat(s.program.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0755u);
        } else {
            EXPECT_TRUE(s.ProgramReplaced());
            EXPECT_EQ(ReadFileBytes(s.Backup()), s.oldProgram);
        }
        if (c.download == Download::Removed) {
            EXPECT_FALSE(Exists(download)) << "a refused or partial download is removed, never kept for use";
        }
        EXPECT_FALSE(Exists(download.substr(0, download.rfind('/')))) << "the check's temporary folder is gone";
        EXPECT_FALSE(Exists(s.Readme()) && c.after == After::Untouched);
        platform::faults::Clear();
    }
}

// A server that sends a byte now and then cannot keep the check running.
TEST(UpdateRun, ATricklingServerIsGivenUpAtTheDeadline) {
    Scenario s;
    s.server.Set("/salvik", {200, AsText(s.newProgram), false, 20});
    platform::SetTransferLimits(2, 512, 1);
    const auto start = std::chrono::steady_clock::now();
    const int outcome = s.Run();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    platform::SetTransferLimits(600, 512, 30);
    EXPECT_EQ(outcome, update::kFileDownloadFailure);
    EXPECT_LT(seconds, 20.0);
    EXPECT_TRUE(s.ProgramUntouched());
}

// The version texts of "update.txt" against the program's 2.4.7.0: a newer
// one asks the question (answered No here), an older or equal one is "No
// Update Available", and anything that is not one version number (one line
// end after it allowed) is a failure that says update.txt is garbled.
TEST(UpdateRun, VersionTextsOfTheServer) {
    enum Answer { Asks, NoUpdate, Garbled };
    const std::string longerThanAVersionText = "2.4.8" + std::string(4090, '.') + "x";
    struct Case {
        std::string text;
        Answer answer;
    } cases[] = {
        {"2.4.8", Asks},
        {"2.4.8.0", Asks},
        {"2.4.7.1", Asks},
        {"3", Asks},
        {"2.4.8\n", Asks},
        {"2.4.8\r\n", Asks},
        {"2.4.7.0", NoUpdate},
        {"2.4.7", NoUpdate},
        {"2.4.6.99", NoUpdate},
        {"2.4.7\n", NoUpdate},
        {std::string("2.4.8\0junk", 10), Garbled},
        {std::string("\0" "2.4.8", 6), Garbled},
        {"2.4.8junk", Garbled},
        {"2.4.8\njunk", Garbled},
        {"2.4.8\n\n", Garbled},
        {" 2.4.8", Garbled},
        {longerThanAVersionText, Garbled},
        {"2.4.8.0.0", Garbled},
        {"2.4.8a", Garbled},
        {"v2.4.8", Garbled},
        {"...", Garbled},
    };
    const RecordedBox garbled =
        Because(Error("ConfigDownloadFailure!"), "does not hold a version number (such as 2.4.8): it is garbled.");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 20)));
        Scenario s;
        s.server.Serve("/update.txt", c.text);
        const int outcome = s.Run({IDNO});
        switch (c.answer) {
        case Asks:
            EXPECT_EQ(outcome, update::kDeclined);
            EXPECT_TRUE(SameBoxes(s.view.Boxes(), {kQuestion})) << Describe(s.view.Boxes());
            break;
        case NoUpdate:
            EXPECT_EQ(outcome, update::kNoUpdate);
            EXPECT_TRUE(SameBoxes(s.view.Boxes(), {Info(core::IDS_NO_UPDATE)})) << Describe(s.view.Boxes());
            break;
        case Garbled:
            EXPECT_EQ(outcome, update::kConfigDownloadFailure);
            EXPECT_TRUE(SameBoxes(s.view.Boxes(), {garbled})) << Describe(s.view.Boxes());
            break;
        }
        EXPECT_EQ(s.server.Paths(), std::vector<std::string>{"/update.txt"});
        EXPECT_TRUE(s.ProgramUntouched());
    }
}

TEST(UpdateRun, AsksForTheProgramFileByItsOwnName) {
    for (const char* name : {"tool", "my tool.exe", "salvik#2"}) {
        SCOPED_TRACE(name);
        Scenario s(name);
        EXPECT_EQ(s.Run(), update::kUpdated) << Describe(s.view.Boxes());
        EXPECT_EQ(s.server.Paths(), (std::vector<std::string>{"/update.txt", std::string("/") + name, "/readme.txt"}));
        EXPECT_TRUE(s.ProgramReplaced());
    }
}

// The update over HTTPS: a redirect to plain http is refused for each of the
// three files, and so are a redirect loop and a certificate for another name;
// each message says which.
TEST(UpdateRun, HttpsRefusalsSayWhatFailed) {
    const std::string oldReadme = "the readme of 2.4.7\n";
    enum class After { Untouched, Replaced };
    struct Case {
        const char* name;
        const char* redirected;  // the file that answers with a redirect (nullptr: none)
        const char* target;      // "plain": to the plain server's copy; "loop": to itself
        bool byName;             // asks https://localhost:PORT/, which the certificate does not name
        int outcome;
        const char* words;
        After after;
    } cases[] = {
        {"update.txt to http", "update.txt", "plain", false, update::kRemoteFileUnavailable,
         "Could not get update.txt from the server: the server redirected to http://", After::Untouched},
        {"program to http", "salvik", "plain", false, update::kRemoteFileUnavailable,
         "Could not get salvik from the server: the server redirected to http://", After::Untouched},
        {"readme to http", "readme.txt", "plain", false, update::kUpdatedWithoutReadme,
         "Could not get readme.txt from the server: the server redirected to http://", After::Replaced},
        {"update.txt in a loop", "update.txt", "loop", false, update::kRemoteFileUnavailable,
         "(a redirect loop)", After::Untouched},
        {"certificate for another name", nullptr, nullptr, true, update::kRemoteFileUnavailable,
         "Could not get update.txt from the server: the server's certificate was refused (", After::Untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scenario s;
        ASSERT_TRUE(WriteFileBytes(s.Readme(), {oldReadme.begin(), oldReadme.end()}));
        TempDir folder;
        ASSERT_TRUE(WriteFileBytes(folder.File("update.txt"), {'2', '.', '4', '.', '8'}));
        ASSERT_TRUE(WriteFileBytes(folder.File("salvik"), s.newProgram));
        ASSERT_TRUE(WriteFileBytes(folder.File("readme.txt"), {kReadme.begin(), kReadme.end()}));
        testing_support::LoopbackHttpsServer https(folder.path());
        if (!https.Running()) GTEST_SKIP() << "no loopback HTTPS server here: " << https.Problem();
        platform::SetTrustedCertificates(https.CertificateFile());
        if (c.redirected) {
            const std::string to = std::string(c.target) == "loop" ? std::string("/") + c.redirected
                                                                    : s.server.BaseUrl() + c.redirected;
            ASSERT_TRUE(WriteFileBytes(folder.File(std::string(c.redirected) + ".redirect"), {to.begin(), to.end()}));
        }
        s.baseUrl = c.byName ? "https://localhost:" + https.BaseUrl().substr(https.BaseUrl().rfind(':') + 1)
                             : https.BaseUrl();
        const int outcome = s.Run();
        platform::SetTrustedCertificates("");
        EXPECT_EQ(outcome, c.outcome);
        ASSERT_FALSE(s.view.Boxes().empty());
        const std::string text = s.view.Boxes().back().text;
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        if (c.outcome == update::kRemoteFileUnavailable) {
            EXPECT_EQ(text.rfind(core::LoadString(core::IDS_NO_CONNECTION) + "\n\n", 0), 0u) << text;
        }
        EXPECT_TRUE(s.server.Requests().empty()) << "the plain server is never asked";
        if (c.after == After::Untouched) {
            EXPECT_TRUE(s.ProgramUntouched());
        } else {
            EXPECT_TRUE(s.ProgramReplaced());
        }
        EXPECT_EQ(AsText(ReadFileBytes(s.Readme())), oldReadme) << "a refused readme leaves the old one";
    }
}

// A readme refused for its size leaves the old one as it was, and nothing
// half-written beside it.
TEST(UpdateRun, ARefusedReadmeLeavesTheOldOne) {
    Scenario s;
    const std::string oldReadme = "the readme of 2.4.7\n";
    ASSERT_TRUE(WriteFileBytes(s.Readme(), {oldReadme.begin(), oldReadme.end()}));
    s.server.Set("/readme.txt", {200, kReadme, false, 0, 3u << 20});
    EXPECT_EQ(s.Run(), update::kUpdatedWithoutReadme);
    EXPECT_TRUE(s.ProgramReplaced());
    EXPECT_EQ(AsText(ReadFileBytes(s.Readme())), oldReadme);
    EXPECT_FALSE(Exists(s.folder + "/" + update::kReadmePartName));
}

// A stop while the program file trickles in ends the check at once: nothing
// switched, no message, the temporary folder gone.
TEST(UpdateRun, AStopEndsTheCheckAtOnce) {
    Scenario s;
    s.server.Set("/salvik", {200, AsText(s.newProgram), false, 200});
    const std::string download = s.Download();
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        platform::RequestInternetStop();
    });
    const auto start = std::chrono::steady_clock::now();
    const int outcome = s.Run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    platform::ClearInternetStop();
    EXPECT_EQ(outcome, update::kStopped);
    EXPECT_LT(seconds, 2.0);
    EXPECT_TRUE(SameBoxes(s.view.Boxes(), {kQuestion})) << Describe(s.view.Boxes());
    EXPECT_TRUE(s.ProgramUntouched());
    EXPECT_FALSE(Exists(s.Backup()));
    EXPECT_FALSE(Exists(download.substr(0, download.rfind('/'))));
}

// The temporary folders of runs that were killed are removed by the next run;
// the folder of a run still going, another user's, or a look-alike name stay.
TEST(UpdateRun, TheNextRunRemovesTheTemporaryFoldersOfKilledRuns) {
    TempDir tmp;
    update_test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // its id now names no process
    const std::string dead = tmp.File("salvik-" + std::to_string(child) + "-a1B2c3");
    const std::string alive = tmp.File("salvik-" + std::to_string(::getppid()) + "-d4E5f6");
    const std::string lookAlike = tmp.File("salvik-" + std::to_string(child) + "-a1B2c3x");
    for (const auto& folder : {dead, alive, lookAlike}) {
        ASSERT_TRUE(fs::create_directory(folder));
        ASSERT_TRUE(WriteFileBytes(folder + "/salvik", {'p', 'a', 'r', 't'}));
    }
    Scenario s;
    s.server.Serve("/update.txt", "2.4.7.0");  // no update: the run ends early
    EXPECT_EQ(s.Run(), update::kNoUpdate);
    EXPECT_FALSE(Exists(dead)) << "a killed run's folder and its partial download";
    EXPECT_TRUE(Exists(alive + "/salvik")) << "a running program's folder";
    EXPECT_TRUE(Exists(lookAlike + "/salvik")) << "not a name the program makes";
    EXPECT_FALSE(platform::IsTempFolderName("salvik-update-XXXXXX"));
    long pid = 0;
    EXPECT_TRUE(platform::IsTempFolderName("salvik-42-Ab3dE9", &pid));
    EXPECT_EQ(pid, 42);
}

TEST(UpdateRun, SecondUpdateReplacesTheFirstBackup) {
    Scenario s;
    ASSERT_TRUE(WriteFileBytes(s.Backup(), {'f', 'i', 'r', 's', 't'}));
    ASSERT_TRUE(WriteFileBytes(s.Readme(), {'o', 'l', 'd'}));
    EXPECT_EQ(s.Run(), update::kUpdated);
    EXPECT_EQ(ReadFileBytes(s.Backup()), s.oldProgram);
    EXPECT_EQ(AsText(ReadFileBytes(s.Readme())), kReadme) << "the readme replaces an older one";
}

TEST(UpdateRun, ProgramOnAnotherFileSystemThanTheTemporaryFolder) {
    struct stat tempStat {}, shmStat {};
    const std::string temp = TempFolder();
    if (::stat(temp.c_str(), &tempStat) != 0 || ::stat("/dev/shm", &shmStat) != 0 ||
        tempStat.st_dev == shmStat.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable file system other than the temporary folder's";
    std::string pattern = "/dev/shm/salvik-update-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    {
        Scenario s("salvik", pattern);
        EXPECT_EQ(s.Run(), update::kUpdated) << Describe(s.view.Boxes());
        EXPECT_TRUE(s.ProgramReplaced());
        EXPECT_EQ(ReadFileBytes(s.Backup()), s.oldProgram);
        EXPECT_FALSE(Exists(s.Download()));
        struct stat st {};
        ASSERT_EQ(::stat(s.program.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
    }
    fs::remove_all(pattern);
}

TEST(UpdateRun, NothingOutsideTheNtFamily) {
    Scenario s;
    app::g_bIsNT = false;
    EXPECT_EQ(s.Run(), -1);
    EXPECT_TRUE(s.view.Boxes().empty());
    EXPECT_TRUE(s.server.Requests().empty());
    EXPECT_TRUE(s.ProgramUntouched());
}

TEST(UpdateRun, DownloadGoesToThePrivateTemporaryFolder) {
    const std::string temp = TempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "only the program's user may put files there";
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(TempFolder(), temp) << "one folder for the whole run";
}

TEST(UpdateReplace, SwitchAndRollback) {
    struct Case {
        const char* name;
        bool programExists;
        bool updateExists;
        bool failSecondMove;  // the new file cannot be moved in
        BOOL result;
        const char* programAfter;  // nullptr: no file
        const char* backupAfter;
        const char* updateAfter;
    } cases[] = {
        {"switch", true, true, false, TRUE, "new", "old", nullptr},
        {"no program to move aside", false, true, false, FALSE, nullptr, nullptr, "new"},
        {"update file missing: rolled back", true, false, false, FALSE, "old", nullptr, nullptr},
        {"update file held: rolled back", true, true, true, FALSE, "old", nullptr, "new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir, other;
        const std::string program = dir.File("salvik"), backup = dir.File("OldExecutable.bak");
        const std::string update = other.File("salvik");
        ASSERT_TRUE(WriteFileBytes(backup, {'f', 'i', 'r', 's', 't'}));  // from an earlier update
        if (c.programExists) {
            ASSERT_TRUE(WriteFileBytes(program, {'o', 'l', 'd'}));
        }
        if (c.updateExists) {
            ASSERT_TRUE(WriteFileBytes(update, {'n', 'e', 'w'}));
        }
        if (c.failSecondMove) platform::faults::FailAt(update, platform::IoKind::Move, 0, ERROR_SHARING_VIOLATION);
        SetLastError(0);
        EXPECT_EQ(CAutoUpdater::ReplaceProgramFile(program, update), c.result);
        if (!c.result) {
            EXPECT_NE(GetLastError(), 0u) << "the failed move's error is kept";
        }
        if (c.failSecondMove) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
        platform::faults::Clear();
        auto contents = [](const std::string& path) -> std::string {
            return Exists(path) ? AsText(ReadFileBytes(path)) : "(none)";
        };
        EXPECT_EQ(contents(program), c.programAfter ? c.programAfter : "(none)");
        EXPECT_EQ(contents(backup), c.backupAfter ? c.backupAfter : "(none)")
            << "the earlier backup is deleted before the program is moved aside";
        EXPECT_EQ(contents(update), c.updateAfter ? c.updateAfter : "(none)");
    }
}

TEST(UpdateReplace, BackslashPathsWork) {
    TempDir dir;
    const std::string program = dir.File("salvik");
    ASSERT_TRUE(WriteFileBytes(program, {'o', 'l', 'd'}));
    ASSERT_TRUE(WriteFileBytes(dir.File("new"), {'n', 'e', 'w'}));
    std::string windowsStyle = program;
    std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
    std::string update = dir.File("new");
    std::replace(update.begin(), update.end(), '/', '\\');
    EXPECT_TRUE(CAutoUpdater::ReplaceProgramFile(windowsStyle, update));
    EXPECT_EQ(AsText(ReadFileBytes(program)), "new");
    EXPECT_EQ(AsText(ReadFileBytes(dir.File("OldExecutable.bak"))), "old");
}

TEST(UpdateBuild, DefaultServerIsHttpsFolder) {
    const std::string url = update::kUpdateBaseUrl;
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_EQ(url.back(), '/') << url;
}

}  // namespace
