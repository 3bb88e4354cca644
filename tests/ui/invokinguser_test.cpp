// Started for a user through pkexec (PKEXEC_UID set, HOME=/root): what the
// window starts on the user's behalf runs as that user, the folder chooser
// starts in that user's home, and the settings are that user's.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/drivemap.h"
#include "platform/shell.h"
#include "ui/folderchooser.h"
#include "ui/salvikwindow.h"
#include "ui/usersettings.h"
#include "uisupport.h"

namespace {

namespace fs = std::filesystem;

// A user other than root whose home folder exists, to be the invoking one.
std::optional<passwd> SomeUser() {
    for (uid_t uid : {1000u, 65534u, 1u}) {
        const passwd* entry = ::getpwuid(uid);
        if (entry && entry->pw_dir && fs::is_directory(entry->pw_dir)) return *entry;
    }
    return std::nullopt;
}

// Sets an environment variable for one test, and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

class InvokingUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching to the invoking user needs root; this run is not root";
        const auto user = SomeUser();
        if (!user) GTEST_SKIP() << "no user other than root with a home folder on this machine";
        uid = user->pw_uid;
        home = user->pw_dir;
        pkexec.emplace("PKEXEC_UID", std::to_string(uid));
        rootHome.emplace("HOME", "/root");
    }
    uid_t uid = 0;
    std::string home;
    std::optional<ScopedEnv> pkexec, rootHome;
};

TEST_F(InvokingUser, IsFoundWithItsOwnHomeAndEnvironment) {
    const auto user = platform::FindInvokingUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid, uid);
    EXPECT_EQ(user->home, home);
    const std::vector<std::string> env = platform::InvokingUserEnvironment(*user);
    EXPECT_NE(std::find(env.begin(), env.end(), "HOME=" + home), env.end());
    EXPECT_EQ(std::find(env.begin(), env.end(), "HOME=/root"), env.end());
    // Root invoking itself, or no such variable: the program runs as itself.
    {
        ScopedEnv root("PKEXEC_UID", "0");
        EXPECT_FALSE(platform::FindInvokingUser());
    }
    {
        ScopedEnv garbage("PKEXEC_UID", "12x");
        ScopedEnv sudo("SUDO_UID", std::to_string(uid));
        ASSERT_TRUE(platform::FindInvokingUser());  // sudo's variable is read next
        EXPECT_EQ(platform::FindInvokingUser()->uid, uid);
    }
}

TEST_F(InvokingUser, SettingsAndTheFolderChooserAreTheUsersOwn) {
    EXPECT_EQ(ui::UserHome().toStdString(), home);
    EXPECT_EQ(ui::SettingsPath().toStdString(), home + "/.config/Salvik/Salvik.conf");
    ui::FolderChooser chooser(nullptr, QStringLiteral("Choose"));
    EXPECT_EQ(fs::weakly_canonical(chooser.Browser()->directory().absolutePath().toStdString()),
              fs::weakly_canonical(home));
}

TEST_F(InvokingUser, AFolderMadeInTheChooserIsHandedToTheUser) {
    // The chooser looks at a folder of its own; "New Folder" makes one there.
    char pattern[] = "/tmp/salvik-chooser-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path where = pattern;
    QThread::msleep(200);  // made before the chooser opens
    ui::FolderChooser chooser(nullptr, QStringLiteral("Choose"));
    chooser.Browser()->setDirectory(QString::fromStdString(where.string()));
    auto* model = chooser.Browser()->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QModelIndex parent = model->index(QString::fromStdString(where.string()));
    const QModelIndex made = model->mkdir(parent, QStringLiteral("New Folder"));
    ASSERT_TRUE(made.isValid());
    struct stat st {};
    ASSERT_EQ(::stat((where / "New Folder").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    // Folders that were there before, however recently changed, stay root's:
    // the folder it was made in, and its parent.
    ASSERT_EQ(::stat(where.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(::stat("/tmp", &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    fs::remove_all(where);
}

TEST_F(InvokingUser, TheRecoveredFolderIsOpenedAsTheUserNotRoot) {
    // A fake xdg-open first on the PATH writes the id it runs under.
    char pattern[] = "/tmp/salvik-open-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    fs::permissions(dir, fs::perms::all);
    const fs::path script = dir / "xdg-open";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nid -u >" << (dir / "uid.tmp") << "\necho \"$HOME\" >>" << (dir / "uid.tmp")
            << "\necho \"$1\" >>" << (dir / "uid.tmp") << "\nmv " << (dir / "uid.tmp") << ' ' << (dir / "uid") << "\n";
    }
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    const char* oldPath = std::getenv("PATH");
    ScopedEnv path("PATH", dir.string() + ":" + (oldPath ? oldPath : "/usr/bin:/bin"));

    platform::DriveMap::Instance().Clear();
    {
        uitest::RecordingSink sink;
        ui::SalvikWindow window;
        window.OpenFolder(dir.string());
        ASSERT_TRUE(uitest::WaitUntil([&] { return fs::exists(dir / "uid"); }, 10000));
    }
    std::ifstream in(dir / "uid");
    std::string recordedUid, recordedHome, recordedTarget;
    std::getline(in, recordedUid);
    std::getline(in, recordedHome);
    std::getline(in, recordedTarget);
    EXPECT_EQ(recordedUid, std::to_string(uid));
    EXPECT_NE(recordedUid, "0");
    EXPECT_EQ(recordedHome, home);
    EXPECT_EQ(recordedTarget, dir.string());
    fs::remove_all(dir);
}

}  // namespace
