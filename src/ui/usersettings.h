// The program's settings, ~/.config/Salvik/Salvik.conf of the user it runs
// for: under pkexec or sudo that is the invoking user's file, not root's.
#pragma once

#include <QSettings>
#include <QString>
#include <memory>

namespace ui {

// The home folder of the user the program runs for.
QString UserHome();
// The settings file's path.
QString SettingsPath();
// The settings, read from (and written to) that file.
std::unique_ptr<QSettings> OpenSettings();
// Writes `settings` out; under pkexec or sudo the file and its folder are
// handed to the invoking user, so the user's own copy never belongs to root.
void SaveSettings(QSettings& settings);

}  // namespace ui
