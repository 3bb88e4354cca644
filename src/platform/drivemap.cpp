#include "platform/drivemap.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/lasterror.h"

namespace platform {
namespace {

constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<DriveEntry> FindBlockDevices() {
    std::vector<DriveEntry> found;
    DIR* dir = ::opendir("/sys/class/block");
    if (!dir) return found;
    struct stat rootStat {};
    const bool haveRoot = ::stat("/", &rootStat) == 0;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name[0] == '.') continue;
        const std::string sys = "/sys/class/block/" + name;
        // The size file counts 512-byte units whatever the logical sector size;
        // 0 means no medium (an empty card reader, an unused loop device).
        const std::string sectors = ReadLine(sys + "/size");
        if (sectors.empty()) continue;
        const std::uint64_t size = std::strtoull(sectors.c_str(), nullptr, 10) * 512;
        if (size == 0) continue;
        unsigned major = 0, minor = 0;
        if (std::sscanf(ReadLine(sys + "/dev").c_str(), "%u:%u", &major, &minor) != 2) continue;
        DriveEntry entry;
        entry.kind = VolumeKind::BlockDevice;
        entry.source = "/dev/" + name;
        entry.size = size;
        entry.device = makedev(major, minor);
        entry.system = haveRoot && rootStat.st_dev == entry.device;
        found.push_back(entry);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.source < b.source; });
    return found;
}

bool MakeImageEntry(const std::string& path, DriveEntry& entry, std::string* error) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        if (error) *error = path + ": not a volume image file or block device";
        return false;
    }
    const int fd = ::open(resolved, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    entry.kind = S_ISBLK(st.st_mode) ? VolumeKind::BlockDevice : VolumeKind::ImageFile;
    entry.source = resolved;
    entry.size = DescriptorLength(fd);
    entry.device = S_ISBLK(st.st_mode) ? st.st_rdev : 0;
    ::close(fd);
    return true;
}

}  // namespace

DriveMap& DriveMap::Instance() {
    static DriveMap map;
    return map;
}

void DriveMap::AssignLetters() {
    m_entries.clear();
    char letter = kFirstLetter;
    auto place = [&](std::vector<DriveEntry>& list) {
        for (auto& e : list) {
            e.letter = letter <= kLastLetter ? letter++ : 0;
            if (e.letter) m_entries.push_back(e);
        }
    };
    place(m_blockDevices);
    place(m_images);
    place(m_memory);
}

void DriveMap::Rebuild(const std::vector<std::string>& images, bool withBlockDevices,
                       std::vector<std::string>* errors) {
    std::lock_guard lock(m_mutex);
    m_blockDevices = withBlockDevices ? FindBlockDevices() : std::vector<DriveEntry>{};
    m_images.clear();
    m_memory.clear();
    for (const auto& path : images) {
        DriveEntry entry;
        std::string error;
        if (!MakeImageEntry(path, entry, &error)) {
            if (errors) errors->push_back(error);
            continue;
        }
        const bool known = std::any_of(m_images.begin(), m_images.end(),
                                       [&](const auto& e) { return e.source == entry.source; }) ||
                           std::any_of(m_blockDevices.begin(), m_blockDevices.end(),
                                       [&](const auto& e) { return e.source == entry.source; });
        if (!known) m_images.push_back(entry);
    }
    std::sort(m_images.begin(), m_images.end(), [](const auto& a, const auto& b) { return a.source < b.source; });
    AssignLetters();
}

char DriveMap::NextFreeLetter() const {
    for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
        if (std::none_of(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.letter == letter; }))
            return letter;
    }
    return 0;
}

void DriveMap::Place(DriveEntry entry) {
    m_entries.push_back(std::move(entry));
    std::sort(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
}

char DriveMap::AddImage(const std::string& path, std::string* error) {
    std::lock_guard lock(m_mutex);
    DriveEntry entry;
    if (!MakeImageEntry(path, entry, error)) return 0;
    for (const auto& e : m_entries) {
        if (e.source == entry.source) return e.letter;
    }
    // A volume added later takes a free letter and moves no other: a handle
    // that was opened by letter must keep naming the same volume.
    entry.letter = NextFreeLetter();
    if (!entry.letter) {
        if (error) *error = path + ": no drive letter is left for it";
        return 0;
    }
    m_images.push_back(entry);
    Place(entry);
    return entry.letter;
}

char DriveMap::AddMemoryVolume(const std::string& name, std::shared_ptr<Device> device, bool system,
                               dev_t deviceNumber) {
    std::lock_guard lock(m_mutex);
    DriveEntry entry;
    entry.kind = VolumeKind::Memory;
    entry.source = name;
    entry.size = device->Length();
    entry.memory = std::move(device);
    entry.system = system;
    entry.device = deviceNumber;
    entry.letter = NextFreeLetter();
    if (!entry.letter) return 0;
    m_memory.push_back(entry);
    Place(entry);
    return entry.letter;
}

void DriveMap::Clear() {
    std::lock_guard lock(m_mutex);
    m_blockDevices.clear();
    m_images.clear();
    m_memory.clear();
    m_entries.clear();
}

std::vector<DriveEntry> DriveMap::Entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
}

std::optional<DriveEntry> DriveMap::Find(char letter) const {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_entries) {
        if (e.letter == upper) return e;
    }
    return std::nullopt;
}

std::string ProbeFileSystem(char letter) {
    const auto entry = DriveMap::Instance().Find(letter);
    if (!entry) return {};
    std::uint8_t boot[512] = {};
    std::size_t done = 0;
    if (entry->memory) {
        if (entry->memory->ReadAt(0, boot, sizeof boot, done) != ERROR_SUCCESS) return {};
    } else {
        const int fd = ::open(entry->source.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        const ssize_t n = ::pread(fd, boot, sizeof boot, 0);
        ::close(fd);
        if (n < 0) return {};
        done = static_cast<std::size_t>(n);
    }
    if (done < sizeof boot) return {};
    if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) return "NTFS";
    if (std::memcmp(boot + 3, "EXFAT   ", 8) == 0) return "exFAT";
    if (std::memcmp(boot + 82, "FAT32   ", 8) == 0) return "FAT32";
    if (std::memcmp(boot + 54, "FAT12   ", 8) == 0) return "FAT12";
    if (std::memcmp(boot + 54, "FAT16   ", 8) == 0) return "FAT16";
    return {};
}

}  // namespace platform
