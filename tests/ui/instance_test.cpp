// One window per user and session: the key of a copy, the lock and socket the
// first copy holds, a later copy handing its images to the running window, a
// crashed copy's socket taken over.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/drivemap.h"
#include "support/fixtures.h"
#include "ui/salvikwindow.h"
#include "ui/singleinstance.h"
#include "uisupport.h"

extern char** environ;

namespace {

using ui::SingleInstance;
using uitest::ScopedEnv;

// The environment of a test copy: a runtime folder and a session of its own,
// so the test meets no other process's window.
class InstanceTest : public ::testing::Test {
protected:
    InstanceTest()
        : runtime("XDG_RUNTIME_DIR", dir.path()),
          session("XDG_SESSION_ID", "salvik-test-" + std::to_string(::getpid())),
          wayland("WAYLAND_DISPLAY", std::nullopt),
          display("DISPLAY", ":7") {}

    testing_support::TempDir dir;
    ScopedEnv runtime, session, wayland, display;
};

TEST_F(InstanceTest, TheKeyNamesTheUserTheSessionTheDisplayAndTheMachine) {
    const ui::InstanceKey base = ui::CurrentInstanceKey();
    EXPECT_EQ(base.uid, ::getuid());
    EXPECT_EQ(base.display, ":7");
    EXPECT_EQ(base.session, "salvik-test-" + std::to_string(::getpid()));
    // The socket lies in the user's runtime folder.
    const QString path = ui::InstanceSocketPath(base);
    EXPECT_EQ(QFileInfo(path).absolutePath().toStdString(), dir.path());

    struct Case {
        const char* what;
        const char* variable;
        std::optional<std::string> value;
        bool sameKey;
    };
    const Case cases[] = {
        {"the display's screen number", "DISPLAY", ":7.0", true},
        {"another display", "DISPLAY", ":8", false},
        {"a Wayland display", "WAYLAND_DISPLAY", "wayland-0", false},
        {"another session", "XDG_SESSION_ID", "other", false},
    };
    for (const Case& c : cases) {
        ScopedEnv change(c.variable, c.value);
        const ui::InstanceKey key = ui::CurrentInstanceKey();
        EXPECT_EQ(key == base, c.sameKey) << c.what << ": " << key.Text();
        EXPECT_EQ(ui::InstanceSocketPath(key) == path, c.sameKey) << c.what;
    }
    // Without a runtime folder the name in the temporary folder carries the user.
    {
        ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
        const QString temporary = ui::InstanceSocketPath(base);
        EXPECT_NE(temporary, path);
        EXPECT_TRUE(QFileInfo(temporary).fileName().startsWith(QStringLiteral("salvik-%1-").arg(::getuid())))
            << temporary.toStdString();
    }
    // Under pkexec the key is the invoking user's.
    const passwd* user = ::getpwuid(65534);
    if (::geteuid() == 0 && user) {
        ScopedEnv pkexec("PKEXEC_UID", std::to_string(user->pw_uid));
        EXPECT_EQ(ui::CurrentInstanceKey().uid, user->pw_uid);
    }
}

TEST_F(InstanceTest, ASecondCopyHandsItsImagesToTheFirstAndOtherKeysDoNotMeet) {
    const QString path = ui::InstanceSocketPath(ui::CurrentInstanceKey());
    SingleInstance first(path);
    ASSERT_EQ(first.Result(), SingleInstance::Outcome::First);
    QStringList arrived;
    int arrivals = 0;
    QObject::connect(&first, &SingleInstance::ImagesArrived, [&](const QStringList& paths) {
        arrived = paths;
        ++arrivals;
    });

    SingleInstance second(path);
    ASSERT_EQ(second.Result(), SingleInstance::Outcome::AlreadyExists);
    // The first answers from its event loop; the second waits on a thread.
    std::atomic<bool> taken = false;
    std::thread hand([&] { taken = second.Hand({QStringLiteral("relative.img"), QStringLiteral("/abs/b.img")}); });
    ASSERT_TRUE(uitest::WaitUntil([&] { return arrivals == 1; }));
    hand.join();
    EXPECT_TRUE(taken);
    ASSERT_EQ(arrived.size(), 2);
    // Paths are made absolute where the second copy runs.
    EXPECT_EQ(arrived[0], QFileInfo(QStringLiteral("relative.img")).absoluteFilePath());
    EXPECT_EQ(arrived[1], QStringLiteral("/abs/b.img"));

    // Another display, another session: a first copy each.
    {
        ScopedEnv other("DISPLAY", ":9");
        SingleInstance elsewhere(ui::InstanceSocketPath(ui::CurrentInstanceKey()));
        EXPECT_EQ(elsewhere.Result(), SingleInstance::Outcome::First);
    }
    {
        ScopedEnv other("XDG_SESSION_ID", "another-login");
        SingleInstance elsewhere(ui::InstanceSocketPath(ui::CurrentInstanceKey()));
        EXPECT_EQ(elsewhere.Result(), SingleInstance::Outcome::First);
    }
    // While the first lives, every later copy of the key meets it.
    {
        SingleInstance third(path);
        EXPECT_EQ(third.Result(), SingleInstance::Outcome::AlreadyExists);
    }
}

TEST_F(InstanceTest, ACrashedCopysSocketIsTakenOver) {
    const QString path = ui::InstanceSocketPath(ui::CurrentInstanceKey());
    // A real copy of the program, killed: its socket file stays behind.
    std::string program = SALVIK_PROGRAM;
    std::string platform = "-platform", offscreen = "offscreen";
    char* argv[] = {program.data(), platform.data(), offscreen.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const bool listening = uitest::WaitUntil([&] { return QFileInfo::exists(path); }, 20000);
    // Running, it holds the key.
    if (listening) {
        SingleInstance whileRunning(path);
        EXPECT_EQ(whileRunning.Result(), SingleInstance::Outcome::AlreadyExists);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(listening) << "the program made no socket at " << path.toStdString();
    ASSERT_TRUE(QFileInfo::exists(path));

    SingleInstance next(path);
    EXPECT_EQ(next.Result(), SingleInstance::Outcome::First);
    EXPECT_TRUE(next.ReplacedStaleSocket());
    // And it answers on the replaced socket.
    int arrivals = 0;
    QObject::connect(&next, &SingleInstance::ImagesArrived, [&](const QStringList&) { ++arrivals; });
    SingleInstance later(path);
    ASSERT_EQ(later.Result(), SingleInstance::Outcome::AlreadyExists);
    std::thread hand([&] { later.Hand({}); });
    EXPECT_TRUE(uitest::WaitUntil([&] { return arrivals == 1; }));
    hand.join();
}

TEST_F(InstanceTest, ASocketFileNobodyListensOnIsReplaced) {
    const QString path = ui::InstanceSocketPath(ui::CurrentInstanceKey());
    // A socket bound and closed without being removed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ASSERT_LT(static_cast<std::size_t>(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
    SingleInstance first(path);
    EXPECT_EQ(first.Result(), SingleInstance::Outcome::First);
    EXPECT_TRUE(first.ReplacedStaleSocket());
}

// The program started while a window runs: its image joins that window's
// tree, it says so on the console, and it ends with 0.
TEST_F(InstanceTest, TheProgramHandsItsImageToTheRunningWindow) {
    uitest::RecordingSink sink;
    platform::DriveMap& map = platform::DriveMap::Instance();
    map.Clear();
    const std::string image = dir.File("handed over.img");
    std::ofstream(image, std::ios::binary) << std::string(64 * 1024, '\0');

    SingleInstance instance;
    ASSERT_EQ(instance.Result(), SingleInstance::Outcome::First);
    auto window = std::make_unique<ui::SalvikWindow>();
    QObject::connect(&instance, &SingleInstance::ImagesArrived, window.get(), &ui::SalvikWindow::TakeImages);
    window->show();
    QTreeWidgetItem* root = window->Tree()->topLevelItem(0);
    const int before = root->childCount();

    struct Run {
        int status = -1;
        std::string out, err;
        std::atomic<bool> done = false;
    };
    auto start = [](Run& run, std::vector<std::string> argv) {
        return std::thread([&run, argv] {
            run.status = testing_support::RunProgram(argv, &run.out, &run.err);
            run.done = true;
        });
    };
    Run withImage;
    std::thread first = start(withImage, {SALVIK_PROGRAM, "-platform", "offscreen", image});
    ASSERT_TRUE(uitest::WaitUntil([&] { return withImage.done.load() && root->childCount() == before + 1; }, 20000));
    first.join();
    EXPECT_EQ(withImage.status, 0);
    EXPECT_TRUE(withImage.out.empty()) << withImage.out;
    EXPECT_EQ(std::count(withImage.err.begin(), withImage.err.end(), '\n'), 1) << withImage.err;
    EXPECT_NE(withImage.err.find("took 1 image file"), std::string::npos) << withImage.err;
    EXPECT_TRUE(window->Tree()->currentItem()->text(1).contains("handed over.img"));

    // Without images it only brings the window to the front.
    Run bare;
    std::thread second = start(bare, {SALVIK_PROGRAM, "-platform", "offscreen"});
    ASSERT_TRUE(uitest::WaitUntil([&] { return bare.done.load(); }, 20000));
    second.join();
    EXPECT_EQ(bare.status, 0);
    EXPECT_NE(bare.err.find("brought to the front"), std::string::npos) << bare.err;
    EXPECT_EQ(root->childCount(), before + 1);

    window.reset();
    map.Clear();
}

}  // namespace
