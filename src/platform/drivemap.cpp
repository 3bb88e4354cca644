/*
 * Finds block devices through sysfs and image files by path, gives them drive letters, and opens
 * and identifies the volume behind a letter. DriveMap keeps one list per kind of volume plus the
 * lettered list m_entries that lookups read, with m_mutex guarding them; its private helpers take
 * no lock and rely on their caller holding it. Rebuild discards everything and letters the volumes
 * afresh, while the Add methods only append. The probing functions go by letter: Find hands out a
 * copy of the entry, so the device is opened and read after the mutex is released.
 */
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
#include "platform/partitions.h"

namespace platform {
namespace {

constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';

// A file that is missing or cannot be opened gives an empty string, which FindBlockDevices takes
// as a reason to skip the device.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<DriveEntry> FindBlockDevices() {
    std::vector<DriveEntry> found;
    DIR* dir = ::opendir("/sys/class/block");
    // Without the sysfs folder the list is empty, and Rebuild goes on with the images alone.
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
        // A size file that says 2048 gives 2048 * 512 = 1048576 bytes.
        const std::uint64_t size = std::strtoull(sectors.c_str(), nullptr, 10) * 512;
        if (size == 0) continue;
        unsigned major = 0, minor = 0;
        // The dev file reads like "8:1". Both numbers are needed, because makedev joins them into
        // the value that is compared with the device "/" lies on.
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
    // readdir promises no order, so sorting is what keeps the letters the same from run to run.
    // The order is that of text: "/dev/sda10" comes before "/dev/sda2".
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.source < b.source; });
    return found;
}

// The file system a boot sector names ("NTFS", "exFAT", "FAT12", "FAT16",
// "FAT32"), or empty.
std::string BootSectorFileSystem(const std::uint8_t (&boot)[512]) {
    // The names are padded with spaces to eight bytes and the padding is part of the match. The
    // furthest byte compared is 82 + 7 = 89, well inside the sector.
    if (std::memcmp(boot + 3, "NTFS    ", 8) == 0) return "NTFS";
    if (std::memcmp(boot + 3, "EXFAT   ", 8) == 0) return "exFAT";
    if (std::memcmp(boot + 82, "FAT32   ", 8) == 0) return "FAT32";
    if (std::memcmp(boot + 54, "FAT12   ", 8) == 0) return "FAT12";
    if (std::memcmp(boot + 54, "FAT16   ", 8) == 0) return "FAT16";
    return {};
}

// The drives of one image file: the whole image, or one per data partition of
// the partition table it starts with. An image whose first sector is a FAT or
// NTFS boot sector is a volume, whatever its last bytes look like.
bool MakeImageEntries(const std::string& path, std::vector<DriveEntry>& entries, std::string* error) {
    char resolved[PATH_MAX];
    // The resolved path becomes the entry's source. Rebuild and AddImageDrives compare sources to
    // spot duplicates, so a symbolic link and its target must end up as the same text.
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
    DriveEntry entry;
    entry.kind = S_ISBLK(st.st_mode) ? VolumeKind::BlockDevice : VolumeKind::ImageFile;
    entry.source = resolved;
    entry.size = DescriptorLength(fd);
    entry.device = S_ISBLK(st.st_mode) ? st.st_rdev : 0;
    std::optional<PartitionTable> table;
    // Only regular files are searched for a partition table. A block device stays one drive here,
    // since the kernel lists its partitions as devices of their own.
    if (S_ISREG(st.st_mode)) {
        std::uint8_t boot[512] = {};
        // A file shorter than 512 bytes fails the length test and so does not count as a volume,
        // whatever its first bytes are.
        const bool volume = ::pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot) &&
                            !BootSectorFileSystem(boot).empty();
        if (!volume) table = ReadPartitionTable(fd, entry.size);
    }
    ::close(fd);
    // No table, or a table without data partitions, still gives one drive for the whole image.
    // Success therefore means at least one entry was added, and callers use front() on that
    // strength.
    if (!table || table->partitions.empty()) {
        entries.push_back(entry);
        return true;
    }
    for (const auto& p : table->partitions) {
        // The copy keeps the image's source and kind, so all partitions of an image share one
        // source; only the position, size and number differ. With an offset of 1048576, byte 0 of
        // the drive is byte 1048576 of the image.
        DriveEntry part = entry;
        part.partition = p.number;
        part.offset = p.offset;
        part.size = p.length;
        part.cutShort = p.cutShort;
        entries.push_back(part);
    }
    return true;
}

}  // namespace

DriveMap& DriveMap::Instance() {
    // Constructed on the first call, once even when several threads make it together.
    static DriveMap map;
    return map;
}

// The caller must hold m_mutex. Letters are handed out in rising order across the lists, so
// m_entries comes out sorted without a sort.
void DriveMap::AssignLetters() {
    m_entries.clear();
    char letter = kFirstLetter;
    auto place = [&](std::vector<DriveEntry>& list) {
        for (auto& e : list) {
            // C to Z gives 24 letters. From the 25th volume on the letter is 0, and the volume
            // stays in its own list but is left out of m_entries, so Find cannot return it.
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
        std::vector<DriveEntry> found;
        std::string error;
        if (!MakeImageEntries(path, found, &error)) {
            if (errors) errors->push_back(error);
            continue;
        }
        // One source speaks for the whole group, since partitions of an image share it. The block
        // devices are searched too, so a device node that the user also names as an image is not
        // mapped twice.
        const std::string& source = found.front().source;
        const bool known = std::any_of(m_images.begin(), m_images.end(),
                                       [&](const auto& e) { return e.source == source; }) ||
                           std::any_of(m_blockDevices.begin(), m_blockDevices.end(),
                                       [&](const auto& e) { return e.source == source; });
        if (!known) m_images.insert(m_images.end(), found.begin(), found.end());
    }
    // Partitions keep their table order within their image.
    std::stable_sort(m_images.begin(), m_images.end(),
                     [](const auto& a, const auto& b) { return a.source < b.source; });
    AssignLetters();
}

// Works on m_entries alone and returns 0 when C to Z are all taken. The caller holds m_mutex
// already; locking it again here would deadlock, as std::mutex is not recursive.
char DriveMap::NextFreeLetter() const {
    for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
        if (std::none_of(m_entries.begin(), m_entries.end(), [&](const auto& e) { return e.letter == letter; }))
            return letter;
    }
    return 0;
}

// The entry must have its letter by now, because the sort that keeps m_entries in letter order
// goes by it. The caller holds m_mutex.
void DriveMap::Place(DriveEntry entry) {
    m_entries.push_back(std::move(entry));
    std::sort(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) { return a.letter < b.letter; });
}

std::vector<DriveEntry> DriveMap::AddImageDrives(const std::string& path, std::string* error) {
    std::lock_guard lock(m_mutex);
    std::vector<DriveEntry> found;
    if (!MakeImageEntries(path, found, error)) return {};
    std::vector<DriveEntry> mapped;
    for (const auto& e : m_entries) {
        if (e.source == found.front().source) mapped.push_back(e);
    }
    if (!mapped.empty()) return mapped;
    // A volume added later takes a free letter and moves no other: a handle
    // that was opened by letter must keep naming the same volume.
    for (auto& entry : found) {
        entry.letter = NextFreeLetter();
        if (!entry.letter) {
            if (error) *error = path + ": no drive letter is left for it";
            return mapped;
        }
        m_images.push_back(entry);
        // Each partition is placed before the loop asks for the next letter. NextFreeLetter sees
        // only what is in m_entries, so placing them all afterwards would give every partition the
        // same letter.
        Place(entry);
        mapped.push_back(entry);
    }
    return mapped;
}

// Takes no lock itself, because AddImageDrives does. If letters ran out partway, the first drive's
// letter is still returned although the error text is set.
char DriveMap::AddImage(const std::string& path, std::string* error) {
    const auto drives = AddImageDrives(path, error);
    return drives.empty() ? 0 : drives.front().letter;
}

char DriveMap::AddMemoryVolume(const std::string& name, std::shared_ptr<Device> device, bool system,
                               dev_t deviceNumber) {
    std::lock_guard lock(m_mutex);
    DriveEntry entry;
    entry.kind = VolumeKind::Memory;
    entry.source = name;
    // The length has to be read before the next line moves the pointer away. The device must not
    // be null.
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
    // toupper is undefined for negative values other than EOF, which a plain char above 127 can
    // become; hence the cast. Lower-case letters find the same drive.
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_entries) {
        if (e.letter == upper) return e;
    }
    return std::nullopt;
}

std::string DriveLabel(const DriveEntry& entry) {
    if (entry.partition == 0) return entry.source;
    return entry.source + ", partition " + std::to_string(entry.partition) + (entry.cutShort ? ", cut short" : "");
}

std::shared_ptr<Device> OpenDriveDevice(const DriveEntry& entry, DWORD access, DWORD* error) {
    const bool wantWrite = (access & GENERIC_WRITE) != 0;
    if (entry.memory) {
        // There is no open call that could refuse write access to a memory volume, so it is
        // refused here.
        if (wantWrite && !entry.memory->Writable()) {
            if (error) *error = ERROR_WRITE_PROTECT;
            return nullptr;
        }
        // Every open of a memory volume returns the same Device object, so what one user writes
        // the others see.
        return entry.memory;
    }
    // Write access alone opens write-only, and a request with neither right opens read-only.
    const int flags = (wantWrite ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY) | O_CLOEXEC;
    const int fd = ::open(entry.source.c_str(), flags);
    if (fd < 0) {
        if (error) *error = Win32FromErrno(errno);
        return nullptr;
    }
    struct stat st {};
    ::fstat(fd, &st);
    auto whole = std::make_shared<PosixDevice>(fd, wantWrite, S_ISBLK(st.st_mode));
    if (entry.partition == 0) return whole;
    return std::make_shared<PartitionDevice>(std::move(whole), entry.offset, entry.size);
}

namespace {

bool ReadBootSector(const DriveEntry& entry, std::uint8_t (&boot)[512]) {
    const auto device = OpenDriveDevice(entry, GENERIC_READ, nullptr);
    if (!device) return false;
    std::size_t done = 0;
    // A short read counts as failure too, so a volume under 512 bytes has no boot sector to judge.
    return device->ReadAt(0, boot, sizeof boot, done) == ERROR_SUCCESS && done == sizeof boot;
}

}  // namespace

std::string ProbeFileSystem(char letter) {
    const auto entry = DriveMap::Instance().Find(letter);
    if (!entry) return {};
    std::uint8_t boot[512] = {};
    if (!ReadBootSector(*entry, boot)) return {};
    return BootSectorFileSystem(boot);
}

std::string ForeignContent(char letter) {
    const auto entry = DriveMap::Instance().Find(letter);
    if (!entry) return {};
    std::uint8_t boot[512] = {};
    if (!ReadBootSector(*entry, boot) || !BootSectorFileSystem(boot).empty()) return {};
    const auto device = OpenDriveDevice(*entry, GENERIC_READ, nullptr);
    if (!device) return {};
    // A device without a descriptor skips libblkid and is only tested for being blank. The
    // partition's offset and size go along so that the probe is confined to it.
    if (device->Descriptor() >= 0) {
        const std::string type = ProbeContentType(device->Descriptor(), entry->offset, entry->size);
        // libblkid may know a FAT or NTFS volume whose boot sector lacks the expected name. The
        // result is empty for those as well, since they are not foreign.
        if (type == "vfat" || type == "ntfs") return {};
        if (!type.empty()) return ContentTypeName(type);
    }
    // FAT and NTFS start with their boot sector, and the other file systems
    // libblkid knows describe themselves near their start: a volume blank
    // over its first mebibyte has nothing either engine could read.
    constexpr std::size_t kBlankSpan = 1 << 20;
    // The smaller value is taken in 64 bits before the cast, so a huge size cannot wrap where
    // size_t is narrower.
    std::vector<std::uint8_t> start(static_cast<std::size_t>(std::min<std::uint64_t>(entry->size, kBlankSpan)));
    std::size_t done = 0;
    if (start.empty() || device->ReadAt(0, start.data(), start.size(), done) != ERROR_SUCCESS || done != start.size())
        return {};
    if (std::any_of(start.begin(), start.end(), [](std::uint8_t b) { return b != 0; })) return {};
    // A blank volume of exactly 1 MiB was read in full and is "all zeros"; one byte more and only
    // its first MiB is vouched for.
    return entry->size <= kBlankSpan ? "all zeros" : "all zeros in its first MiB";
}

}  // namespace platform
