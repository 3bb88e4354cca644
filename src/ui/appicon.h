// The program's icon, drawn in code: a blue disc with a white arrow rising out
// of a tray, for "bring it back".
#pragma once

#include <QIcon>

namespace ui {

QIcon AppIcon();

}  // namespace ui
