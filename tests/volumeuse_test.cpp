// Volumes the system uses: read from a fake /sys, /proc and /dev laid out as
// the kernel shows them, and for real with loop devices, the kernel's FAT
// and ntfs-3g (root only).
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/strings.h"
#include "platform/volumeuse.h"
#include "support/fixtures.h"

using testing_support::RunCli;
using testing_support::RunProgram;
using testing_support::TempDir;

namespace fs = std::filesystem;

namespace {

// A fake kernel view: block devices with their partitions and holders, loop
// devices with their backing files, a mount table and other processes.
class FakeSystem {
public:
    FakeSystem() {
        paths.sys = dir.File("sys");
        paths.proc = dir.File("proc");
        paths.dev = dir.File("dev");
        fs::create_directories(paths.sys + "/class/block");
        fs::create_directories(paths.proc + "/self");
        fs::create_directories(paths.dev);
        Write(paths.proc + "/self/mountinfo", "1 0 254:1 / / rw,relatime - ext4 /dev/salvik-test-root rw\n");
    }

    // A device; `parent` makes it a partition of that device.
    void Device(const std::string& name, const std::string& number, const std::string& parent = "") {
        const std::string at = paths.sys + "/class/block/" + (parent.empty() ? name : parent + "/" + name);
        fs::create_directories(at);
        Write(at + "/dev", number + "\n");
        if (parent.empty()) return;
        Write(at + "/partition", "1\n");
        fs::create_directory_symlink(at, paths.sys + "/class/block/" + name);
    }
    void Holder(const std::string& device, const std::string& holder) {
        fs::create_directories(paths.sys + "/class/block/" + device + "/holders/" + holder);
    }
    void Loop(const std::string& name, const std::string& number, const std::string& backing) {
        Device(name, number);
        fs::create_directories(paths.sys + "/class/block/" + name + "/loop");
        Write(paths.sys + "/class/block/" + name + "/loop/backing_file", backing + "\n");
    }
    void Mount(const std::string& number, const std::string& target, const std::string& type,
               const std::string& source) {
        std::ofstream(paths.proc + "/self/mountinfo", std::ios::app)
            << "40 1 " << number << " / " << target << " rw,relatime shared:1 - " << type << " " << source
            << " rw\n";
    }
    // Another process (never a real one: pids stop below 4194305) with `file` open.
    void OpenIn(const std::string& program, const std::string& file) {
        const std::string pid = paths.proc + "/4999999";
        fs::create_directories(pid + "/fd");
        Write(pid + "/comm", program + "\n");
        fs::create_symlink(file, pid + "/fd/3");
    }

    static void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    TempDir dir;
    platform::SystemPaths paths;
};

platform::DriveEntry BlockEntry(const std::string& source, unsigned major, unsigned minor) {
    platform::DriveEntry e;
    e.kind = platform::VolumeKind::BlockDevice;
    e.source = source;
    e.device = makedev(major, minor);
    return e;
}

platform::DriveEntry ImageEntry(const std::string& path) {
    platform::DriveEntry e;
    e.kind = platform::VolumeKind::ImageFile;
    e.source = path;
    return e;
}

std::string Reason(const platform::DriveEntry& entry, const platform::SystemPaths& paths) {
    const auto use = platform::FindVolumeUse(entry, paths);
    return use ? use->reason + " / " + use->remedy : "";
}

TEST(VolumeUse, ADeviceIsInUseThroughItsPartitionsAndTheDevicesBuiltOnThem) {
    FakeSystem sys;
    sys.Device("sdb", "8:16");
    sys.Device("sdb1", "8:17", "sdb");
    sys.Device("sdc", "8:32");
    sys.Device("dm-0", "253:0");
    sys.Holder("sdb1", "dm-0");
    const auto sdb = BlockEntry("/dev/sdb", 8, 16), sdc = BlockEntry("/dev/sdc", 8, 32);
    EXPECT_EQ(Reason(sdb, sys.paths), "");

    sys.Mount("253:0", "/mnt/secret\\040files", "ext4", "/dev/mapper/salvik-test");
    EXPECT_EQ(Reason(sdb, sys.paths),
              "/dev/dm-0 (built on /dev/sdb1, a partition of /dev/sdb) is mounted at /mnt/secret files / "
              "Unmount it before wiping.");
    EXPECT_EQ(Reason(sdc, sys.paths), "");

    // The same-drive question: a folder on the device, a partition of it or a
    // device built on it lies on it; one on another disk does not.
    for (dev_t on : {makedev(8, 16), makedev(8, 17), makedev(253, 0)})
        EXPECT_TRUE(platform::DeviceLiesOnVolume(on, sdb, sys.paths)) << major(on) << ":" << minor(on);
    EXPECT_FALSE(platform::DeviceLiesOnVolume(makedev(8, 32), sdb, sys.paths));
    EXPECT_FALSE(platform::DeviceLiesOnVolume(makedev(8, 17), sdc, sys.paths));
}

TEST(VolumeUse, AnImageIsInUseThroughItsLoopDevicesItsMountsAndOtherPrograms) {
    FakeSystem sys;
    const std::string image = sys.dir.File("disk.img"), copy = sys.dir.File("copy.img");
    FakeSystem::Write(image, "volume");
    FakeSystem::Write(copy, "volume");
    fs::create_symlink(image, sys.dir.File("link.img"));
    const auto entry = ImageEntry(image);
    EXPECT_EQ(Reason(entry, sys.paths), "");

    // A loop device reading a copy is no use of the image; the image named
    // through a symbolic link is (the file, not the path text, counts).
    sys.Loop("loop2", "7:2", copy);
    EXPECT_EQ(Reason(entry, sys.paths), "");
    sys.Loop("loop3", "7:3", sys.dir.File("link.img"));
    EXPECT_EQ(Reason(entry, sys.paths), "this image backs /dev/loop3 / Detach it (losetup -d /dev/loop3) before wiping.");

    sys.OpenIn("ntfs-3g", image);
    EXPECT_EQ(Reason(entry, sys.paths),
              "this image is open in ntfs-3g (process 4999999) / Close that program (or unmount what it serves) "
              "before wiping.");

    sys.Device("loop3p1", "259:0", "loop3");
    sys.Mount("259:0", "/mnt/x", "vfat", "/dev/loop3p1");
    EXPECT_EQ(Reason(entry, sys.paths),
              "/dev/loop3p1 (a partition of /dev/loop3, backed by this image) is mounted at /mnt/x / Unmount it "
              "before wiping.");
    EXPECT_EQ(Reason(ImageEntry(copy), sys.paths), "this image backs /dev/loop2 / Detach it (losetup -d /dev/loop2) before wiping.");

    // The same-drive question: the loop device, its partition and a FUSE mount
    // of the image file itself lie on the image.
    sys.Mount("0:55", "/mnt/fuse", "fuse", image);
    for (dev_t on : {makedev(7, 3), makedev(259, 0), makedev(0, 55)})
        EXPECT_TRUE(platform::DeviceLiesOnVolume(on, entry, sys.paths)) << major(on) << ":" << minor(on);
    for (dev_t on : {makedev(7, 2), makedev(254, 1), makedev(0, 56)})
        EXPECT_FALSE(platform::DeviceLiesOnVolume(on, entry, sys.paths)) << major(on) << ":" << minor(on);

    FakeSystem fuseOnly;
    fuseOnly.Mount("0:55", "/mnt/fuse", "fuse", image);
    EXPECT_EQ(Reason(entry, fuseOnly.paths), "this image is mounted at /mnt/fuse / Unmount it before wiping.");
}

TEST(VolumeUse, MemoryVolumesAreNeverInUse) {
    FakeSystem sys;
    platform::DriveEntry memory;
    memory.kind = platform::VolumeKind::Memory;
    memory.device = makedev(254, 1);  // stands for the mounted root
    EXPECT_FALSE(platform::FindVolumeUse(memory, sys.paths));
    EXPECT_TRUE(platform::DeviceLiesOnVolume(makedev(254, 1), memory, sys.paths));
    EXPECT_FALSE(platform::DeviceLiesOnVolume(makedev(254, 2), memory, sys.paths));
}

// ---- The real thing: loop devices, the kernel's FAT and ntfs-3g (root). ----

// Runs a command; its stderr, or empty when it succeeded.
std::string Run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    std::string err;
    const int status = RunProgram(argv, out, &err);
    return status == 0 ? std::string() : (err.empty() ? "exit status " + std::to_string(status) : err);
}

// A loop device attached to a file, detached when the test ends however it ends.
class LoopDevice {
public:
    explicit LoopDevice(const std::string& file) {
        std::string out;
        error = Run({"losetup", "-f", "--show", file}, &out);
        if (error.empty()) path = out.substr(0, out.find('\n'));
    }
    ~LoopDevice() {
        if (!path.empty()) Run({"losetup", "-d", path});
    }
    std::string path, error;
};

// A file system mounted read only (so the image keeps its bytes), unmounted at
// the end.
class Mounted {
public:
    Mounted(std::vector<std::string> command, std::string folder) : at(std::move(folder)) {
        fs::create_directories(at);
        error = Run(command);
    }
    ~Mounted() {
        if (error.empty()) Run({"umount", at});
    }
    std::string at, error;
};

// A child process that holds a file open (exclusively when asked) until the
// test ends.
class OpenInChild {
public:
    OpenInChild(const std::string& path, int flags) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const char opened = ::open(path.c_str(), O_RDONLY | flags) >= 0 ? 1 : 0;
            if (::write(ready[1], &opened, 1) != 1) ::_exit(1);
            ::pause();
            ::_exit(0);
        }
        ::close(ready[1]);
        char opened = 0;
        if (m_pid > 0 && ::read(ready[0], &opened, 1) == 1) this->opened = opened == 1;
        ::close(ready[0]);
    }
    ~OpenInChild() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    pid_t pid() const { return m_pid; }
    bool opened = false;

private:
    pid_t m_pid = -1;
};

class VolumeInUseForReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for losetup and mount; running as uid " << ::geteuid();
    }

    std::string Unpack(const std::string& fixture) {
        const std::string image = testing_support::UnpackFixture(fixture, dir.path());
        EXPECT_FALSE(image.empty()) << fixture << " fixture missing";
        return image;
    }

    // A wipe of every item of `source` (the image, or a device that reads it)
    // is refused with `reason`, and the image keeps every byte.
    void ExpectWipeRefused(const std::string& image, const std::string& reason, std::string source = "") {
        const auto before = testing_support::ReadFileBytes(image);
        std::string err;
        EXPECT_EQ(RunCli({"wipe", source.empty() ? image : source, "--all", "--yes"}, nullptr, &err), 1);
        EXPECT_NE(err.find(core::LoadString(core::IDS_VOLUME_IN_USE) + reason), std::string::npos) << err;
        EXPECT_EQ(err.find("Selected items will be deleted"), std::string::npos) << "asked to confirm: " << err;
        EXPECT_TRUE(testing_support::ReadFileBytes(image) == before) << "the image changed";
    }

    // Recovery into `folder` asks the same-drive question (answered Cancel).
    void ExpectSameDriveQuestion(const std::string& image, const std::string& folder) {
        std::string err;
        EXPECT_EQ(RunCli({"recover", image, "--to", folder, "--rows", "0"}, nullptr, &err), 1);
        EXPECT_NE(err.find("question: Warning! Please select diferent location"), std::string::npos) << err;
    }

    TempDir dir;
};

TEST_F(VolumeInUseForReal, AnImageBehindALoopDeviceIsNotWiped) {
    for (const std::string fixture : {"fat16", "ntfs"}) {
        SCOPED_TRACE(fixture);
        const std::string image = Unpack(fixture);
        if (image.empty()) continue;
        LoopDevice loop(image);
        if (loop.path.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here: " << loop.error;
        ExpectWipeRefused(image, "this image backs " + loop.path + ".");

        // Recovery elsewhere is not asked about.
        const std::string out = dir.File(fixture + "-out");
        fs::create_directories(out);
        std::string err;
        // (fat16's row 0, Hole A.bin, is Overwritten and is not written: row 9 is intact.)
        EXPECT_EQ(RunCli({"recover", image, "--to", out, "--rows", fixture == "fat16" ? "9" : "0"}, nullptr, &err), 0)
            << err;
    }
}

TEST_F(VolumeInUseForReal, AnotherProgramHoldingTheLoopDeviceIsFound) {
    const std::string image = Unpack("fat16");
    ASSERT_FALSE(image.empty());
    LoopDevice loop(image);
    if (loop.path.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here: " << loop.error;
    struct stat st {};
    ASSERT_EQ(::stat(loop.path.c_str(), &st), 0);
    const auto imageEntry = ImageEntry(image);
    const auto deviceEntry = BlockEntry(loop.path, major(st.st_rdev), minor(st.st_rdev));
    EXPECT_FALSE(platform::FindVolumeUse(deviceEntry));
    {
        // This process's own handles never count; another's do.
        const int own = ::open(loop.path.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_FALSE(platform::FindVolumeUse(deviceEntry));
        ::close(own);
        OpenInChild child(loop.path, 0);
        ASSERT_TRUE(child.opened);
        const auto use = platform::FindVolumeUse(imageEntry);
        ASSERT_TRUE(use);
        EXPECT_EQ(use->reason, loop.path + " (backed by this image) is open in salvik_tests (process " +
                                   std::to_string(child.pid()) + ")");
    }
    {
        // The image file itself, open elsewhere (as a FUSE file system holds it).
        OpenInChild child(image, 0);
        ASSERT_TRUE(child.opened);
        const auto use = platform::FindVolumeUse(imageEntry);
        ASSERT_TRUE(use);
        EXPECT_EQ(use->reason, "this image is open in salvik_tests (process " + std::to_string(child.pid()) + ")");
    }
    {
        // An exclusive claim is found even where the holder cannot be seen.
        const int claim = ::open(loop.path.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
        ASSERT_GE(claim, 0);
        const auto use = platform::FindVolumeUse(deviceEntry);
        ::close(claim);
        ASSERT_TRUE(use);
        EXPECT_EQ(use->reason, loop.path + " is held exclusively by the kernel or another program");
    }
}

TEST_F(VolumeInUseForReal, ALoopDeviceMountedByTheKernelRefusesTheWipeAndIsTheSameDrive) {
    const std::string image = Unpack("fat16");
    ASSERT_FALSE(image.empty());
    LoopDevice loop(image);
    if (loop.path.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here: " << loop.error;
    Mounted mounted({"mount", "-t", "vfat", "-o", "ro", loop.path, dir.File("mnt")}, dir.File("mnt"));
    if (!mounted.error.empty()) GTEST_SKIP() << "the kernel cannot mount FAT here: " << mounted.error;
    ExpectWipeRefused(image, loop.path + " (backed by this image) is mounted at " + mounted.at + ".");
    ExpectSameDriveQuestion(image, mounted.at);
}

TEST_F(VolumeInUseForReal, FuseMountsOfTheLoopDeviceOrOfTheImageRefuseTheWipeAndAreTheSameDrive) {
    const std::string image = Unpack("ntfs");
    ASSERT_FALSE(image.empty());
    {
        LoopDevice loop(image);
        if (loop.path.empty()) GTEST_SKIP() << "losetup cannot attach a loop device here: " << loop.error;
        Mounted mounted({"ntfs-3g", "-o", "ro", loop.path, dir.File("mnt")}, dir.File("mnt"));
        if (!mounted.error.empty()) GTEST_SKIP() << "ntfs-3g cannot mount here (FUSE): " << mounted.error;
        ExpectWipeRefused(image, loop.path + " (backed by this image) is mounted at " + mounted.at + ".");
        ExpectSameDriveQuestion(image, mounted.at + "/");
        // The loop device scanned as a device of its own: the FUSE file system
        // took no exclusive claim, the mount table still tells.
        ExpectWipeRefused(image, loop.path + " is mounted at " + mounted.at + ".", loop.path);
    }
    // ntfs-3g reading the image file itself: no loop device, no exclusive
    // claim, only the mount table and the open file tell.
    Mounted mounted({"ntfs-3g", "-o", "ro", image, dir.File("mnt2")}, dir.File("mnt2"));
    ASSERT_EQ(mounted.error, "");
    ExpectWipeRefused(image, "this image is mounted at " + mounted.at + ".");
    ExpectSameDriveQuestion(image, mounted.at);
}

}  // namespace
