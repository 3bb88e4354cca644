#include "ui/usersettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/confined.h"
#include "platform/shell.h"

namespace ui {
namespace {

// Hands `path` to the invoking user when it belongs to root.
void HandOver(const QString& path, bool folder) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == 0) platform::HandToInvokingUser(fd, folder, false);
    ::close(fd);
}

}  // namespace

QString UserHome() {
    if (const auto user = platform::FindInvokingUser()) return QString::fromStdString(user->home);
    return QDir::homePath();
}

QString SettingsPath() {
    if (const auto user = platform::FindInvokingUser())
        return QString::fromStdString(user->home) + QStringLiteral("/.config/Salvik/Salvik.conf");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Salvik/Salvik.conf");
}

std::unique_ptr<QSettings> OpenSettings() {
    return std::make_unique<QSettings>(SettingsPath(), QSettings::IniFormat);
}

void SaveSettings(QSettings& settings) {
    settings.sync();
    if (!platform::FindInvokingUser()) return;
    const QFileInfo file(settings.fileName());
    HandOver(file.absolutePath(), true);
    HandOver(file.absoluteFilePath(), false);
}

}  // namespace ui
