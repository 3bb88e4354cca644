#include "platform/volumeuse.h"

#include <libmount.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/loop.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// Bounds the walk over partitions and the devices built on them: a device
// stack deeper or wider than this is not met in practice.
constexpr std::size_t kMaxRelatedDevices = 256;

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// One block device that stands for the volume.
struct RelatedDevice {
    std::string name;  // under /sys/class/block and /dev
    dev_t number = 0;
    std::string how;   // how it relates to the volume; empty for the volume's own device
    bool backingLoop = false;  // a loop device the image backs directly
};

struct MountRecord {
    int id = 0;  // the mount's id, as /proc/PID/fdinfo names it
    dev_t number = 0;
    std::string source;
    std::string target;
};

// What the checks need to know of the volume.
struct VolumeFacts {
    std::vector<RelatedDevice> devices;
    std::optional<FileId> image;  // an image file's identity
    std::string imagePath;
    std::vector<MountRecord> mounts;
};

std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<struct stat> StatOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

std::optional<FileId> IdOf(const std::string& path) {
    const auto st = StatOf(path);
    if (!st) return std::nullopt;
    return FileId{st->st_dev, st->st_ino};
}

// The number in a sysfs "dev" file ("7:3").
std::optional<dev_t> DeviceNumber(const std::string& sysDir) {
    unsigned major = 0, minor = 0;
    if (std::sscanf(ReadLine(sysDir + "/dev").c_str(), "%u:%u", &major, &minor) != 2) return std::nullopt;
    return makedev(major, minor);
}

std::string Describe(const RelatedDevice& d) {
    return "/dev/" + d.name + (d.how.empty() ? "" : " (" + d.how + ")");
}

const RelatedDevice* FindDevice(const std::vector<RelatedDevice>& devices, dev_t number) {
    for (const auto& d : devices) {
        if (d.number == number) return &d;
    }
    return nullptr;
}

// Whether loop device `name` reads from the image. The kernel's own record
// names the backing file by device and inode, which holds when the file was
// renamed or the path was given in another mount namespace; the path text in
// sysfs serves when the device node cannot be asked.
bool LoopBacks(const SystemPaths& paths, const std::string& name, const FileId& image) {
    const std::string backing = ReadLine(paths.sys + "/class/block/" + name + "/loop/backing_file");
    if (backing.empty()) return false;
    const int fd = ::open((paths.dev + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        loop_info64 info{};
        const bool known = ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
        ::close(fd);
        if (known) return static_cast<dev_t>(info.lo_device) == image.device && info.lo_inode == image.inode;
    }
    const auto id = IdOf(backing);
    return id && *id == image;
}

// The devices that stand for the volume: its own block device or the loop
// devices the image backs, then, breadth first, the partitions of each and
// the devices built on each (its holders).
std::vector<RelatedDevice> RelatedDevices(const DriveEntry& entry, const SystemPaths& paths) {
    std::vector<RelatedDevice> found;
    const std::string classDir = paths.sys + "/class/block/";
    auto add = [&](const std::string& name, std::optional<dev_t> number, std::string how, bool loop) {
        if (!number || found.size() >= kMaxRelatedDevices) return;
        if (std::any_of(found.begin(), found.end(), [&](const auto& d) { return d.name == name; })) return;
        found.push_back({name, *number, std::move(how), loop});
    };
    if (entry.kind == VolumeKind::BlockDevice) {
        std::string name;
        for (const auto& candidate : ListDir(classDir)) {
            if (DeviceNumber(classDir + candidate) == entry.device) {
                name = candidate;
                break;
            }
        }
        if (name.empty()) name = entry.source.substr(entry.source.find_last_of('/') + 1);
        add(name, entry.device, "", false);
    } else if (entry.kind == VolumeKind::ImageFile) {
        const auto image = IdOf(entry.source);
        if (!image) return found;
        for (const auto& name : ListDir(classDir)) {
            if (name.rfind("loop", 0) == 0 && LoopBacks(paths, name, *image))
                add(name, DeviceNumber(classDir + name), "backed by this image", true);
        }
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const RelatedDevice parent = found[i];  // a copy: `add` may move the list
        const std::string chain = "/dev/" + parent.name + (parent.how.empty() ? "" : ", " + parent.how);
        const std::string dir = classDir + parent.name;
        for (const auto& name : ListDir(dir)) {
            if (Exists(dir + "/" + name + "/partition"))
                add(name, DeviceNumber(dir + "/" + name), "a partition of " + chain, false);
        }
        for (const auto& name : ListDir(dir + "/holders"))
            add(name, DeviceNumber(classDir + name), "built on " + chain, false);
    }
    return found;
}

std::vector<MountRecord> ReadMounts(const SystemPaths& paths) {
    std::vector<MountRecord> mounts;
    const std::unique_ptr<libmnt_table, decltype(&mnt_unref_table)> table(mnt_new_table(), &mnt_unref_table);
    const std::unique_ptr<libmnt_iter, decltype(&mnt_free_iter)> iter(mnt_new_iter(MNT_ITER_FORWARD), &mnt_free_iter);
    if (!table || !iter) return mounts;
    if (mnt_table_parse_file(table.get(), (paths.proc + "/self/mountinfo").c_str()) != 0) return mounts;
    libmnt_fs* fs = nullptr;
    while (mnt_table_next_fs(table.get(), iter.get(), &fs) == 0) {
        const char* source = mnt_fs_get_source(fs);
        const char* target = mnt_fs_get_target(fs);
        mounts.push_back({mnt_fs_get_id(fs), mnt_fs_get_devno(fs), source ? source : "", target ? target : ""});
    }
    return mounts;
}

// What of the volume a mount uses ("/dev/loop3 (backed by this image)", "this
// image"), or nothing. A mount is on one of the volume's devices, or its source
// names one of them (a file system with a device number of its own, as btrfs,
// or a FUSE file system on a device), or its source is the image file itself
// (a FUSE file system reading it). Only device nodes and the image's own path
// are looked at: a stat elsewhere could wait forever on a hung network or FUSE
// file system.
std::optional<std::string> MountUses(const MountRecord& mount, const VolumeFacts& volume) {
    if (const auto* d = FindDevice(volume.devices, mount.number)) return Describe(*d);
    if (mount.source.rfind("/dev/", 0) == 0) {
        const auto st = StatOf(mount.source);
        if (st && S_ISBLK(st->st_mode)) {
            if (const auto* d = FindDevice(volume.devices, st->st_rdev)) return Describe(*d);
        }
    } else if (volume.image && mount.source == volume.imagePath && IdOf(mount.source) == volume.image) {
        return std::string("this image");
    }
    return std::nullopt;
}

VolumeFacts GatherFacts(const DriveEntry& entry, const SystemPaths& paths) {
    VolumeFacts facts;
    facts.devices = RelatedDevices(entry, paths);
    if (entry.kind == VolumeKind::ImageFile) {
        facts.image = IdOf(entry.source);
        facts.imagePath = entry.source;
    }
    facts.mounts = ReadMounts(paths);
    return facts;
}

// The identity of the file behind an open descriptor, from its fdinfo (the
// mount's id and the inode number; kernels from 5.14 on): no call reaches the
// file's own file system.
std::optional<FileId> OpenFileId(const std::string& fdinfo, const std::vector<MountRecord>& mounts) {
    std::ifstream in(fdinfo);
    std::optional<int> mountId;
    std::optional<unsigned long long> inode;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("mnt_id:", 0) == 0) mountId = std::atoi(line.c_str() + 7);
        if (line.rfind("ino:", 0) == 0) inode = std::strtoull(line.c_str() + 4, nullptr, 10);
    }
    if (!mountId || !inode) return std::nullopt;
    for (const auto& m : mounts) {
        if (m.id == *mountId) return FileId{m.number, static_cast<ino_t>(*inode)};
    }
    return std::nullopt;
}

// What of the volume an open descriptor of another process holds, or empty.
// Device nodes are looked at through the descriptor; other files only by
// their fdinfo, or when the descriptor names the image's own path.
std::string OpenFileUses(const std::string& fdPath, const std::string& fdinfoPath, const VolumeFacts& volume) {
    char buffer[4096];
    const ssize_t length = ::readlink(fdPath.c_str(), buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    const std::string target(buffer, static_cast<std::size_t>(length));
    if (target.rfind("/dev/", 0) == 0) {
        const auto st = StatOf(fdPath);
        if (st && S_ISBLK(st->st_mode)) {
            if (const auto* d = FindDevice(volume.devices, st->st_rdev)) return Describe(*d);
        }
        return {};
    }
    if (!volume.image) return {};
    // A file system that numbers its files apart from its mount (overlayfs)
    // can fail the fdinfo comparison; the image's own path then still tells.
    if (const auto id = OpenFileId(fdinfoPath, volume.mounts); id && *id == *volume.image) return "this image";
    if (target == volume.imagePath && IdOf(fdPath) == volume.image) return "this image";
    return {};
}

std::string ProgramName(const SystemPaths& paths, const std::string& pid) {
    const std::string comm = ReadLine(paths.proc + "/" + pid + "/comm");
    return (comm.empty() ? std::string("a program") : comm) + " (process " + pid + ")";
}

// Another process with one of the devices or the image open. This catches
// what takes no exclusive claim: a FUSE file system serving the image or a
// loop device, a program reading or writing the volume.
std::optional<VolumeUse> OpenInOtherProcess(const VolumeFacts& volume, const SystemPaths& paths) {
    const std::string self = std::to_string(::getpid());
    for (const auto& pid : ListDir(paths.proc)) {
        if (pid == self || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const std::string fdDir = paths.proc + "/" + pid + "/fd";
        const std::string fdinfoDir = paths.proc + "/" + pid + "/fdinfo";
        for (const auto& fd : ListDir(fdDir)) {
            const std::string what = OpenFileUses(fdDir + "/" + fd, fdinfoDir + "/" + fd, volume);
            if (!what.empty())
                return VolumeUse{what + " is open in " + ProgramName(paths, pid),
                                 "Close that program (or unmount what it serves) before wiping."};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<VolumeUse> FindVolumeUse(const DriveEntry& entry, const SystemPaths& paths) {
    if (entry.kind == VolumeKind::Memory) return std::nullopt;
    const VolumeFacts volume = GatherFacts(entry, paths);
    for (const auto& mount : volume.mounts) {
        if (const auto what = MountUses(mount, volume))
            return VolumeUse{*what + " is mounted at " + mount.target, "Unmount it before wiping."};
    }
    if (auto open = OpenInOtherProcess(volume, paths)) return open;
    // The kernel's exclusive claims: a file system, device-mapper, RAID, or a
    // program that opened the device with O_EXCL. Our own handle is not
    // exclusive, so it does not count.
    for (const auto& d : volume.devices) {
        const int fd = ::open((paths.dev + "/" + d.name).c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno == EBUSY) {
            return VolumeUse{Describe(d) + " is held exclusively by the kernel or another program",
                             "Release it before wiping."};
        }
    }
    for (const auto& d : volume.devices) {
        if (d.backingLoop)
            return VolumeUse{"this image backs /dev/" + d.name,
                             "Detach it (losetup -d /dev/" + d.name + ") before wiping."};
    }
    return std::nullopt;
}

bool DeviceLiesOnVolume(dev_t device, const DriveEntry& entry, const SystemPaths& paths) {
    if (entry.kind == VolumeKind::Memory) return entry.device != 0 && entry.device == device;
    const VolumeFacts volume = GatherFacts(entry, paths);
    if (FindDevice(volume.devices, device)) return true;
    return std::any_of(volume.mounts.begin(), volume.mounts.end(),
                       [&](const auto& m) { return m.number == device && MountUses(m, volume); });
}

bool FolderLiesOnVolume(const std::string& folder, char letter) {
    std::string native = folder;
    std::replace(native.begin(), native.end(), '\\', '/');
    const auto st = StatOf(native);
    const auto entry = DriveMap::Instance().Find(letter);
    if (!st || !entry) return false;
    return DeviceLiesOnVolume(st->st_dev, *entry);
}

}  // namespace platform
