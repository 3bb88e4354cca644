// The window's tests run on Qt's offscreen platform: no display is needed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <cstdio>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    // A 1366x768 screen, as on many laptops.
    const std::string screens = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                                "/salvik-ui-tests-screen-" + std::to_string(::getpid()) + ".json";
    if (FILE* out = std::fopen(screens.c_str(), "w")) {
        std::fputs("{\"screens\":[{\"name\":\"laptop\",\"x\":0,\"y\":0,\"width\":1366,\"height\":768,"
                   "\"logicalDpi\":96,\"logicalBaseDpi\":96,\"dpr\":1}]}",
                   out);
        std::fclose(out);
    }
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
    // The window's settings (~/.config/Salvik/Salvik.conf) are the tests'
    // own: what one test changes never reaches the user's or a later run.
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication application(argc, argv);
    std::remove(screens.c_str());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
