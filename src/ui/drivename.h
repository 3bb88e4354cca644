// What the drive tree calls a volume after its file system and size: an image
// file's name (with its partition's number), or a device's node name with its
// label or model, so two volumes of one file system and size read differently.
#pragma once

#include <QString>

#include <string>

#include "platform/drivemap.h"

namespace ui {

// `sysRoot` and `devRoot` stand for "/sys" and "/dev" (tests give their own).
std::string DriveName(const platform::DriveEntry& drive, const std::string& sysRoot = "/sys",
                      const std::string& devRoot = "/dev");

// `text` (a path, "E:\\", a file name) kept left to right inside a
// right-to-left layout: wrapped in a left-to-right isolate (U+2066 ... U+2069)
// there, as it is elsewhere.
QString LeftToRight(const QString& text);

}  // namespace ui
