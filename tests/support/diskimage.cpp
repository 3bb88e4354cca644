#include "support/diskimage.h"

#include <fstream>

#include "support/fixtures.h"

namespace testing_support {

std::vector<unsigned char> ReadFileRange(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

bool WriteFileRange(const std::string& path, std::uint64_t offset, const std::vector<unsigned char>& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) return false;
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

bool RunSfdisk(const std::string& target, const std::string& script, std::string* error) {
    const std::string command = "PATH=$PATH:/usr/sbin:/sbin sfdisk -q --no-reread --no-tell-kernel \"$0\" < \"$1\"";
    std::string err;
    if (RunProgram({"sh", "-c", command, target, script}, nullptr, &err) == 0) return true;
    if (error) *error = "sfdisk: " + err;
    return false;
}

bool MakeDiskImage(const std::string& path, std::uint64_t size, const std::string& label,
                   const std::vector<DiskPartition>& partitions, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (RunProgram({"truncate", "-s", std::to_string(size), path}, nullptr, nullptr) != 0) return fail("truncate");
    std::string script = "label: " + label + "\n";
    for (const auto& p : partitions) script += p.line + "\n";
    const std::string scriptPath = path + ".sfdisk";
    if (!WriteFileBytes(scriptPath, std::vector<unsigned char>(script.begin(), script.end()))) return fail("script");
    if (!RunSfdisk(path, scriptPath, error)) return false;
    for (const auto& p : partitions) {
        if (p.volume.empty()) continue;
        if (!WriteFileRange(path, p.start * 512, ReadFileBytes(p.volume))) return fail("copy " + p.volume);
    }
    return true;
}

namespace {

constexpr std::uint64_t kMiB = 1 << 20;

TestDisk MakeTestDisk(const std::string& dir, const std::string& name, std::uint64_t size, const std::string& label,
                      const std::vector<std::string>& lines, std::vector<TestDisk::Part> parts) {
    std::vector<DiskPartition> table;
    for (const auto& line : lines) table.push_back({line, 0, {}});
    std::string error;
    TestDisk disk;
    disk.path = dir + "/" + name;
    if (!MakeDiskImage(disk.path, size, label, table, &error)) return {};
    for (auto& p : parts) {
        if (p.volume.empty()) continue;
        p.volume = UnpackFixture(p.volume, dir);
        if (p.volume.empty() || !WriteFileRange(disk.path, p.offset, ReadFileBytes(p.volume))) return {};
    }
    disk.parts = std::move(parts);
    return disk;
}

}  // namespace

TestDisk MakeMbrTestDisk(const std::string& dir, const std::string& name) {
    return MakeTestDisk(dir, name, 48 * kMiB, "dos",
                        {"start=2048, size=32768, type=6", "start=34816, size=63488, type=5",
                         "start=36864, size=32768, type=7", "start=71680, size=8192, type=1"},
                        {{1, 2048 * 512, 16 * kMiB, "FAT16", "fat16"},
                         {5, 36864 * 512, 16 * kMiB, "NTFS", "ntfs"},
                         {6, 71680 * 512, 4 * kMiB, "FAT12", "fat12"}});
}

TestDisk MakeGptTestDisk(const std::string& dir, const std::string& name) {
    return MakeTestDisk(dir, name, 32 * kMiB, "gpt",
                        {"start=2048, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                         "start=10240, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4",
                         "start=14336, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
                        {{1, 2048 * 512, 4 * kMiB, "FAT16", "sample"},
                         {2, 10240 * 512, 2 * kMiB, "all zeros in its first MiB", ""},
                         {3, 14336 * 512, 16 * kMiB, "NTFS", "ntfs"}});
}

}  // namespace testing_support
