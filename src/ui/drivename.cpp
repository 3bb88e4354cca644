#include "ui/drivename.h"

#include <QGuiApplication>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace ui {
namespace {

namespace fs = std::filesystem;

std::string Trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    return Trimmed(line);
}

// udev names links after labels with "\x20"-style escapes.
std::string Unescaped(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(name[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3]))) {
            out += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

// The file-system label of the device node `node`, by the links udev keeps.
std::string LabelOf(const fs::path& node, const std::string& devRoot) {
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(node, ec);
    if (ec) return {};
    for (fs::directory_iterator it(fs::path(devRoot) / "disk" / "by-label", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkError;
        const fs::path linked = fs::weakly_canonical(it->path(), linkError);
        if (!linkError && linked == target) return Unescaped(it->path().filename().string());
    }
    return {};
}

// The model (or, failing that, the vendor) of the disk that holds `name`: a
// partition's sysfs folder lies inside its disk's.
std::string ModelOf(const std::string& name, const std::string& sysRoot) {
    std::error_code ec;
    fs::path dir = fs::canonical(fs::path(sysRoot) / "class" / "block" / name, ec);
    if (ec) return {};
    for (int level = 0; level < 2; ++level, dir = dir.parent_path()) {
        for (const char* field : {"device/model", "device/name", "device/vendor"}) {
            std::string text = FirstLine(dir / field);
            if (!text.empty()) return text;
        }
    }
    return {};
}

}  // namespace

std::string DriveName(const platform::DriveEntry& drive, const std::string& sysRoot, const std::string& devRoot) {
    const fs::path source(drive.source);
    switch (drive.kind) {
    case platform::VolumeKind::ImageFile: {
        std::string name = source.filename().string();
        if (drive.partition != 0)
            name += ", partition " + std::to_string(drive.partition) + (drive.cutShort ? ", cut short" : "");
        return name;
    }
    case platform::VolumeKind::BlockDevice: {
        const std::string node = source.filename().string();
        std::string detail = LabelOf(source, devRoot);
        if (detail.empty()) detail = ModelOf(node, sysRoot);
        return detail.empty() ? node : node + " " + detail;
    }
    case platform::VolumeKind::Memory: break;
    }
    return drive.source;
}

QString LeftToRight(const QString& text) {
    if (!QGuiApplication::isRightToLeft() || text.isEmpty()) return text;
    return QChar(0x2066) + text + QChar(0x2069);
}

}  // namespace ui
