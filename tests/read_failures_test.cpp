// Failing media under the FAT and exFAT engines, driven through the dialog:
// a bad sector inside a file, a boot sector that claims more than the medium
// holds, and an image cut short while the deep scan reads it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/bytes.h"
#include "core/strings.h"
#include "fat_support.h"
#include "platform/device.h"
#include "support/dialogharness.h"
#include "support/fixtures.h"
#include "support/ntfsbuilder.h"

using fat_testing::FatImage;
using fat_testing::ShortEntry;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

namespace {

// A medium that can be cut short while it is open, as an image file
// truncated under a running scan: reads past the cut come back short.
class CutDevice final : public platform::Device {
public:
    explicit CutDevice(std::vector<std::uint8_t> bytes) : m_inner(std::move(bytes)) {}
    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override {
        done = 0;
        const std::uint64_t cut = m_cut;
        if (offset >= cut) return ERROR_SUCCESS;
        return m_inner.ReadAt(offset, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(size, cut - offset)),
                              done);
    }
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) override {
        return m_inner.WriteAt(offset, buffer, size, done);
    }
    std::uint64_t Length() const override { return std::min<std::uint64_t>(m_cut, m_inner.Length()); }
    bool Writable() const override { return true; }
    void Cut(std::uint64_t at) { m_cut = at; }

private:
    platform::MemoryDevice m_inner;
    std::atomic<std::uint64_t> m_cut{UINT64_MAX};
};

// A medium with a stretch of bad bytes that counts the reads asked of it.
class BadStretchDevice final : public platform::Device {
public:
    BadStretchDevice(std::vector<std::uint8_t> bytes, std::uint64_t from, std::uint64_t to)
        : m_inner(std::move(bytes)), m_from(from), m_to(to) {}
    DWORD ReadAt(std::uint64_t offset, void* buffer, std::size_t size, std::size_t& done) override {
        ++reads;
        done = 0;
        if (offset < m_to && offset + size > m_from) return ERROR_CRC;
        return m_inner.ReadAt(offset, buffer, size, done);
    }
    DWORD WriteAt(std::uint64_t offset, const void* buffer, std::size_t size, std::size_t& done) override {
        return m_inner.WriteAt(offset, buffer, size, done);
    }
    std::uint64_t Length() const override { return m_inner.Length(); }
    bool Writable() const override { return false; }
    std::atomic<std::uint64_t> reads{0};

private:
    platform::MemoryDevice m_inner;
    std::uint64_t m_from, m_to;
};

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 509) & 0xFF);
    return bytes;
}

// A volume with one deleted file whose data lies contiguously at `data`.
struct Volume {
    std::vector<std::uint8_t> bytes;
    std::string name;      // the row's name
    std::uint64_t data;    // the file's first byte on the volume
    std::uint64_t size;
};

// FAT16, clusters of four sectors: a deleted file of 6000 bytes in clusters
// 10 to 12, which are free.
Volume FatVolume() {
    FatImage image(FatImage::Fat16, 512, 4, 100);
    const auto data = Pattern(3 * image.ClusterBytes(), 1);
    image.builder().Bytes(image.ClusterOffset(10), data);
    image.Entries(image.RootOffset(), 0, {ShortEntry("\xE5HOTO   JPG", 0x20, 10, 6000)});
    return {image.bytes(), "$HOTO.JPG", image.ClusterOffset(10), 6000};
}

std::vector<std::uint8_t> ExFatFixture(const TempDir& dir) {
    const std::string path = testing_support::UnpackFixture("exfat", dir.path());
    return path.empty() ? std::vector<std::uint8_t>{} : ReadFileBytes(path);
}

// The byte offset of cluster `c` of an exFAT volume, from its boot sector.
std::uint64_t ExFatCluster(const std::vector<std::uint8_t>& img, std::uint64_t c) {
    const std::uint64_t heap = std::uint64_t{core::U32(core::Bytes(img), 88).value_or(0)} << img[108];
    return heap + (c - 2) * (std::uint64_t{1} << (img[108] + img[109]));
}

class ReadFailures : public testing_support::DialogHarness {
protected:
    char MountDevice(std::shared_ptr<platform::Device> device) {
        return platform::DriveMap::Instance().AddMemoryVolume("ntfs", std::move(device));
    }
    int BoxesWith(const std::string& part, UINT type = 0) {
        int n = 0;
        for (const auto& b : view.Boxes())
            n += b.text.find(part) != std::string::npos && (type == 0 || (b.type & 0xF0) == type);
        return n;
    }
    int ErrorBoxes() {
        int n = 0;
        for (const auto& b : view.Boxes()) n += (b.type & 0xF0) == MB_ICONERROR;
        return n;
    }
    TempDir dir;
};

}  // namespace

// One bad sector inside a file: every other byte comes back, the bad one is
// zeros, the file is written under its name and the item is named with the
// range it lost, in one message.
TEST_F(ReadFailures, ABadSectorInsideAFileCostsOnlyItsOwnBytes) {
    struct Case {
        const char* label;
        std::function<Volume()> make;
    };
    const Case cases[] = {
        {"FAT16", FatVolume},
        {"exFAT", [&] {
             auto img = ExFatFixture(dir);
             if (img.empty()) return Volume{};
             // contiguous.bin: 41083 bytes from cluster 30, every cluster free.
             return Volume{img, "contiguous.bin", ExFatCluster(img, 30), 41083};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Volume v = c.make();
        if (v.bytes.empty()) GTEST_SKIP() << "exfat fixture missing";
        platform::faults::Clear();
        const char d = Mount(v.bytes);
        Scan(d);
        ASSERT_NE(Row(v.name), -1);
        view.ClearBoxes();
        // The bad sector lies in the middle of the file's second cluster.
        const std::uint64_t badInFile = 4608;
        platform::faults::FailAt("ntfs", platform::IoKind::Read, v.data + badInFile + 100, ERROR_CRC);
        Select({v.name});
        const TempDir out;
        Recover(out.path());
        const auto got = ReadFileBytes(out.path() + "/" + v.name);
        ASSERT_EQ(got.size(), v.size);
        for (std::size_t i = 0; i < got.size(); ++i) {
            const bool bad = i >= badInFile && i < badInFile + 512;
            if (got[i] != (bad ? 0 : v.bytes[v.data + i])) {
                ADD_FAILURE() << "byte " << i;
                break;
            }
        }
        EXPECT_EQ(CountBoxes(v.name + " failed!! Bytes 4608 to 5119 could not be read; they are zeros in the "
                                      "recovered file."),
                  1);
        // No box per sector or per read.
        EXPECT_EQ(ErrorBoxes(), 0);
        EXPECT_EQ(CountBoxes(core::LoadString(core::IDS_RECOVERY_DONE)), 0);
    }
}

// A boot sector that claims more than the medium holds: the deep scan reads
// what the medium holds, says so once, and finds what lies there.
TEST_F(ReadFailures, ABootSectorClaimingMoreThanTheMediumIsReadAsFarAsTheMediumGoes) {
    struct Case {
        const char* label;
        std::function<std::vector<std::uint8_t>()> make;
        std::string held;   // the bound message's end
        std::string found;  // a deep-scan row
    };
    const Case cases[] = {
        // FAT32 of 100 clusters claiming 2^32 - 1 sectors.
        {"FAT32", [] {
             FatImage image(FatImage::Fat32, 512, 1, 100);
             image.builder().U32(0x20, 0xFFFFFFFFu);
             image.Entries(image.ClusterOffset(60), 0, {ShortEntry("\xE5" "EEP    TXT", 0x20, 70, 100)});
             return image.bytes();
         },
         "but the medium holds only 100: the deep scan reads those.", "$EEP.TXT"},
        // The exFAT fixture cut after cluster 101 of its 1536.
        {"exFAT", [&] {
             auto img = ExFatFixture(dir);
             if (!img.empty()) img.resize(ExFatCluster(img, 102));
             return img;
         },
         "gives the volume 1536 clusters, but the medium holds only 100: the deep scan reads those.", "child two.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto bytes = c.make();
        if (bytes.empty()) GTEST_SKIP() << "exfat fixture missing";
        view.ClearBoxes();
        const char d = Mount(bytes);
        view.QueueAnswer(IDOK);
        Scan(d);
        EXPECT_EQ(BoxesWith(c.held, MB_ICONINFORMATION), 1);
        EXPECT_EQ(BoxesWith("but the medium holds only"), 1);
        EXPECT_EQ(ErrorBoxes(), 0);
        bool deepRow = false;
        for (int r = 0; r < dialog.List().GetItemCount(); ++r)
            deepRow = deepRow || (dialog.List().GetItemText(r, 0) == c.found &&
                                  dialog.List().GetItemText(r, 1).find("<unknown>") != std::string::npos);
        EXPECT_TRUE(deepRow);
    }
}

// An image cut short while the deep scan reads it: the rows found before the
// cut stay, those behind it are not found, and the scan ends with one message.
TEST_F(ReadFailures, AnImageCutShortDuringTheDeepScanEndsItWithOneMessage) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::uint64_t cut;
        std::uint64_t cutCluster;
        std::string before, after;  // deep-scan rows in front of the cut and behind it
    };
    FatImage fat(FatImage::Fat12, 512, 1, 1000);
    fat.Entries(fat.ClusterOffset(20), 0, {ShortEntry("\xE5" "EFORE  TXT", 0x20, 30, 100)});
    fat.Entries(fat.ClusterOffset(900), 0, {ShortEntry("\xE5" "FTER   TXT", 0x20, 910, 100)});
    auto exfat = ExFatFixture(dir);
    if (exfat.empty()) GTEST_SKIP() << "exfat fixture missing";
    // The deleted folder Old's clusters 21 and 22 hold "child one.txt" and
    // "child two.bin"; a copy of the second lies in free cluster 1200.
    std::copy_n(exfat.begin() + static_cast<std::ptrdiff_t>(ExFatCluster(exfat, 22)), 4096,
                exfat.begin() + static_cast<std::ptrdiff_t>(ExFatCluster(exfat, 1200)));
    const Case cases[] = {
        {"FAT12", fat.bytes(), fat.ClusterOffset(100), 100, "$EFORE.TXT", "$FTER.TXT"},
        {"exFAT", exfat, ExFatCluster(exfat, 300), 300, "child one.txt", "child two.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto deepRows = [&](const std::string& name) {
            int n = 0;
            for (int r = 0; r < dialog.List().GetItemCount(); ++r)
                n += dialog.List().GetItemText(r, 0) == name &&
                     dialog.List().GetItemText(r, 1).find("<unknown>") != std::string::npos;
            return n;
        };
        int whole = 0;
        for (const bool cut : {false, true}) {
            view.ClearBoxes();
            auto device = std::make_shared<CutDevice>(c.bytes);
            const char d = MountDevice(device);
            // The image is cut when the deep scan is asked for.
            view.onBox = [&](const testing_support::RecordedBox& box) {
                if (cut && box.text == core::LoadString(core::IDS_FAT_DEEP_SCAN)) device->Cut(c.cut);
            };
            view.QueueAnswer(IDOK);
            Scan(d);
            view.onBox = nullptr;
            EXPECT_EQ(deepRows(c.before), 1);
            EXPECT_EQ(ErrorBoxes(), 0);
            if (!cut) {
                whole = deepRows(c.after);
                EXPECT_EQ(BoxesWith("The medium ends"), 0);
                continue;
            }
            EXPECT_EQ(deepRows(c.after), whole - 1);
            // Where it is said to end depends on what was read ahead before
            // the cut; it is said once.
            const std::string told = "The medium ends before cluster ";
            ASSERT_EQ(BoxesWith(told, MB_ICONWARNING), 1);
            for (const auto& b : view.Boxes()) {
                if (b.text.rfind(told, 0) == 0) {
                    EXPECT_GE(std::stoull(b.text.substr(told.size())), c.cutCluster);
                }
            }
        }
    }
}

// A stretch of unreadable clusters in the middle of the volume: told once,
// with its first and last cluster, and the deep scan goes on past it.
TEST_F(ReadFailures, ARunOfBadClustersIsToldOnceAndTheDeepScanGoesOn) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::function<std::uint64_t(std::uint64_t)> cluster;  // a cluster's offset
        std::string beyond;                                     // a deep-scan row behind the bad run
        int rows;                                               // how many such rows there are
    };
    FatImage fat(FatImage::Fat12, 512, 1, 200);
    fat.Entries(fat.ClusterOffset(150), 0, {ShortEntry("\xE5" "EYOND  TXT", 0x20, 160, 100)});
    auto exfat = ExFatFixture(dir);
    if (exfat.empty()) GTEST_SKIP() << "exfat fixture missing";
    std::copy_n(exfat.begin() + static_cast<std::ptrdiff_t>(ExFatCluster(exfat, 22)), 4096,
                exfat.begin() + static_cast<std::ptrdiff_t>(ExFatCluster(exfat, 1200)));
    const Case cases[] = {
        {"FAT12", fat.bytes(), [&](std::uint64_t c) { return fat.ClusterOffset(static_cast<std::uint32_t>(c)); },
         "$EYOND.TXT", 1},
        {"exFAT", exfat, [&](std::uint64_t c) { return ExFatCluster(exfat, c); }, "child two.bin", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        view.ClearBoxes();
        platform::faults::Clear();
        const char d = Mount(c.bytes);
        for (std::uint64_t cluster = 100; cluster < 120; ++cluster)
            platform::faults::FailAt("ntfs", platform::IoKind::Read, c.cluster(cluster) + 7, ERROR_CRC);
        view.QueueAnswer(IDOK);
        Scan(d);
        EXPECT_EQ(ErrorBoxes(), 1);
        EXPECT_EQ(BoxesWith("The deep scan could not read clusters 100 to 119: Data error (cyclic redundancy check).",
                            MB_ICONERROR),
                  1);
        int rows = 0;
        for (int r = 0; r < dialog.List().GetItemCount(); ++r)
            rows += dialog.List().GetItemText(r, 0) == c.beyond &&
                    dialog.List().GetItemText(r, 1).find("<unknown>") != std::string::npos;
        EXPECT_EQ(rows, c.rows);
    }
}

// A sector of the FAT that cannot be read is taken from the next copy, where
// the copies mirror each other; only a sector that no copy gives ends the
// scan, with one message that names the volume, the file it lies in, the
// sectors in each copy and the reason.
TEST_F(ReadFailures, AnUnreadableFatSectorIsTakenFromTheNextCopy) {
    struct Case {
        const char* label;
        FatImage::Kind kind;
        std::uint16_t flags;                 // FAT32's mirroring flags
        std::vector<std::uint64_t> badAt;    // bytes that cannot be read
        std::string told;                    // the message, empty for none
    };
    // FAT16: 16 sectors a copy, from sectors 1 and 17; FAT32: 32 sectors a
    // copy, from sectors 8 and 40.
    const Case cases[] = {
        {"FAT16 first copy's first sector", FatImage::Fat16, 0, {512 + 10}, ""},
        {"FAT16 first copy's last sector", FatImage::Fat16, 0, {16 * 512 + 10}, ""},
        {"FAT16 both copies", FatImage::Fat16, 0, {16 * 512 + 10, 32 * 512 + 10},
         "could not be read (sector 16 of copy 1; sector 32 of copy 2): Data error (cyclic redundancy check)."},
        {"FAT32 mirrored", FatImage::Fat32, 0, {8 * 512 + 10}, ""},
        // Only the second copy is in use: the first is never read, and a bad
        // sector of the second is not taken from the first.
        {"FAT32 second copy active, first bad", FatImage::Fat32, 0x81, {8 * 512 + 10}, ""},
        {"FAT32 second copy active and bad", FatImage::Fat32, 0x81, {40 * 512 + 10},
         "could not be read (sector 40): Data error (cyclic redundancy check)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FatImage image(c.kind, 512, 1, 4000);
        if (c.kind == FatImage::Fat32) image.builder().U16(0x28, c.flags);
        // Cluster 50 is in use and holds an entry the deep scan would list
        // were the FAT taken as free there.
        image.SetFat(50, c.kind == FatImage::Fat16 ? 0xFFFF : 0x0FFFFFFF);
        image.Entries(image.ClusterOffset(50), 0, {ShortEntry("\xE5" "SED    TXT", 0x20, 60, 100)});
        // A stale first copy where only the second is in use.
        auto bytes = image.bytes();
        if (c.flags & 0x80) std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(image.FatOffset(0)), 512, 0);
        view.ClearBoxes();
        platform::faults::Clear();
        const char d = Mount(bytes);
        for (const std::uint64_t at : c.badAt) platform::faults::FailAt("ntfs", platform::IoKind::Read, at, ERROR_CRC);
        view.QueueAnswer(IDOK);
        Scan(d);
        if (c.told.empty()) {
            EXPECT_EQ(ErrorBoxes(), 0);
            EXPECT_EQ(BoxesWith("FAT of"), 0);
            EXPECT_EQ(Row("$SED.TXT"), -1);
            continue;
        }
        const auto boxes = view.Boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, std::string("The FAT of ") + d + ":\\ (ntfs) " + c.told);
        EXPECT_EQ(dialog.List().GetItemCount(), 0);
    }
}

TEST_F(ReadFailures, AFat32RootFolderOutsideTheVolumeIsSaid) {
    FatImage image(FatImage::Fat32, 512, 1, 100);
    auto bytes = image.bytes();
    for (int i = 0; i < 4; ++i) bytes[0x2C + i] = 0xFF;  // the root's first cluster, past the volume
    bytes[0x2F] = 0x0F;
    Scan(Mount(bytes));
    EXPECT_EQ(BoxesWith("Could not read RootDirectory! Its first cluster, 268435455, lies outside the volume.",
                        MB_ICONERROR),
              1);
}

TEST_F(ReadFailures, AnExFatFileRunningPastAnImageCutShortKeepsWhatLiesBeforeTheCut) {
    auto img = ExFatFixture(dir);
    if (img.empty()) GTEST_SKIP() << "exfat fixture missing";
    // contiguous.bin: 41083 bytes from cluster 30; the image ends 20000 bytes in.
    const std::uint64_t data = ExFatCluster(img, 30);
    const std::vector<std::uint8_t> original(img.begin() + static_cast<std::ptrdiff_t>(data),
                                             img.begin() + static_cast<std::ptrdiff_t>(data + 41083));
    img.resize(static_cast<std::size_t>(data + 20000));
    Scan(Mount(img));
    ASSERT_NE(Row("contiguous.bin"), -1);
    Select({"contiguous.bin"});
    const TempDir out;
    Recover(out.path());
    const auto got = ReadFileBytes(out.path() + "/contiguous.bin");
    ASSERT_EQ(got.size(), original.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 19968, original.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + 19968, got.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(CountBoxes("contiguous.bin failed!! Bytes 19968 to 41082 could not be read; they are zeros in the "
                         "recovered file."),
              1);
}

// A long run of bad sectors inside a file (10,000 sectors, reported by a
// failing disk one read at a time): the reads over it grow with its
// logarithm and the chunks it covers, not with its sectors; the good bytes on
// both sides come back exactly and the lost ones are named in one message.
TEST_F(ReadFailures, ALongBadRunInsideAFileCostsFewReadsAndKeepsTheBytesAroundIt) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::string name;
        std::uint64_t data;  // the file's first byte on the volume
        std::vector<std::uint8_t> content;
    };
    std::vector<Case> cases;
    {
        FatImage image(FatImage::Fat16, 512, 4, 8300);
        auto content = Pattern(8000 * image.ClusterBytes() - 300, 5);
        image.builder().Bytes(image.ClusterOffset(100), content);
        image.Entries(image.RootOffset(), 0,
                      {ShortEntry("\xE5" "IG     BIN", 0x20, 100, static_cast<std::uint32_t>(content.size()))});
        cases.push_back({"FAT16", image.bytes(), "$IG.BIN", image.ClusterOffset(100), std::move(content)});
    }
    {
        testing_support::NtfsVolumeBuilder v(2200, 64);
        auto content = Pattern(2000 * 4096 - 300, 6);
        for (std::size_t c = 0; c < 2000; ++c) {
            const std::size_t at = c * 4096, length = std::min<std::size_t>(4096, content.size() - at);
            v.PutCluster(100 + c, {content.begin() + static_cast<std::ptrdiff_t>(at),
                                   content.begin() + static_cast<std::ptrdiff_t>(at + length)});
        }
        testing_support::NtfsRecordSpec spec;
        spec.names = {{5, u"big.bin", 1, 0, content.size()}};
        spec.runs = {{2000, 100}};
        spec.dataSize = content.size();
        v.SetRecord(16, spec);
        cases.push_back({"NTFS", v.Build(), "big.bin", 100 * 4096, std::move(content)});
    }
    // Sectors from 1000 and 3 bytes in, to 11000 and 100 bytes in, of the file.
    const std::uint64_t badFrom = 1000 * 512 + 3, badTo = 11000 * 512 + 100;
    const std::uint64_t lostFrom = 1000 * 512, lostTo = 11001 * 512;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        view.ClearBoxes();
        auto device = std::make_shared<BadStretchDevice>(c.bytes, c.data + badFrom, c.data + badTo);
        view.QueueAnswer(IDCANCEL);  // no deep scan
        Scan(MountDevice(device));
        ASSERT_NE(Row(c.name), -1);
        view.ClearBoxes();
        Select({c.name});
        const std::uint64_t before = device->reads;
        const TempDir out;
        Recover(out.path());
        const std::uint64_t reads = device->reads - before;
        // 8 MiB in chunks of 1 MiB: a read per chunk and a few dozen for
        // the run (its two ends, probes growing in distance); sector by
        // sector it was over 20,000.
        EXPECT_LT(reads, 120u);
        const auto got = ReadFileBytes(out.path() + "/" + c.name);
        ASSERT_EQ(got.size(), c.content.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            const bool lost = i >= lostFrom && i < lostTo;
            if (got[i] != (lost ? 0 : c.content[i])) {
                ADD_FAILURE() << "byte " << i;
                break;
            }
        }
        EXPECT_EQ(CountBoxes(c.name + " failed!! Bytes " + std::to_string(lostFrom) + " to " +
                             std::to_string(lostTo - 1) + " could not be read; they are zeros in the recovered file."),
                  1);
        EXPECT_EQ(ErrorBoxes(), 0);
    }
}

// A long run of bad clusters under the deep scan costs reads that grow with
// its logarithm and the requests it covers, not one per cluster; it is told
// once, and what lies behind it is found.
TEST_F(ReadFailures, ALongRunOfBadClustersCostsTheDeepScanFewReads) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::function<std::uint64_t(std::uint64_t)> cluster;  // a cluster's offset
        std::uint64_t from, to;                                 // the bad clusters
        std::string beyond;                                     // a deep-scan row behind them
    };
    FatImage fat(FatImage::Fat16, 512, 1, 20000);
    fat.Entries(fat.ClusterOffset(16000), 0, {ShortEntry("\xE5" "EYOND  TXT", 0x20, 16010, 100)});
    auto exfat = ExFatFixture(dir);
    if (exfat.empty()) GTEST_SKIP() << "exfat fixture missing";
    std::copy_n(exfat.begin() + static_cast<std::ptrdiff_t>(ExFatCluster(exfat, 22)), 4096,
                exfat.begin() + static_cast<std::ptrdiff_t>(ExFatCluster(exfat, 1200)));
    const Case cases[] = {
        {"FAT16", fat.bytes(), [&](std::uint64_t c) { return fat.ClusterOffset(static_cast<std::uint32_t>(c)); }, 1000,
         15000, "$EYOND.TXT"},
        {"exFAT", exfat, [&](std::uint64_t c) { return ExFatCluster(exfat, c); }, 300, 1100, "child two.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        view.ClearBoxes();
        auto device = std::make_shared<BadStretchDevice>(c.bytes, c.cluster(c.from), c.cluster(c.to));
        const char d = MountDevice(device);
        view.QueueAnswer(IDOK);
        Scan(d);
        EXPECT_LT(device->reads, 150u);
        EXPECT_EQ(ErrorBoxes(), 1);
        EXPECT_EQ(BoxesWith("The deep scan could not read clusters " + std::to_string(c.from) + " to " +
                                std::to_string(c.to - 1) + ": Data error (cyclic redundancy check).",
                            MB_ICONERROR),
                  1);
        bool found = false;
        for (int r = 0; r < dialog.List().GetItemCount(); ++r)
            found = found || (dialog.List().GetItemText(r, 0) == c.beyond &&
                              dialog.List().GetItemText(r, 1).find("<unknown>") != std::string::npos);
        EXPECT_TRUE(found);
    }
}


// exFAT volumes that cannot be read whole say what is wrong: allocation
// tables that reach past the medium's end, with the reason.
TEST_F(ReadFailures, AnExFatVolumeThatCannotBeReadSaysWhy) {
    auto img = ExFatFixture(dir);
    if (img.empty()) GTEST_SKIP() << "exfat fixture missing";
    const std::uint32_t bps = 1u << img[108];
    const std::uint32_t fatOffset = core::U32(core::Bytes(img), 80).value_or(0);
    const std::uint32_t fatLength = core::U32(core::Bytes(img), 84).value_or(0);
    const std::uint32_t fats = img[110];
    {
        auto cut = img;
        cut.resize(std::size_t{fatOffset + 1} * bps);
        Scan(Mount(cut));
        EXPECT_EQ(CountBoxes("The boot sector gives the allocation table sectors " + std::to_string(fatOffset) +
                             " to " + std::to_string(fatOffset + fats * fatLength - 1) +
                             ", but the medium holds only " + std::to_string(fatOffset + 1) +
                             " sectors: the volume cannot be scanned."),
                  1);
        EXPECT_EQ(view.Boxes().size(), 1u);
    }
}

// A sector of the exFAT allocation bitmap that cannot be read: its clusters
// are taken as in use, said once, their rows' state is not told, and the scan
// goes on. A deleted file there
// is not written from bytes no one vouches for, the deep scan does not
// search there, and a wipe changes nothing there.
TEST_F(ReadFailures, AnUnreadableExFatBitmapSectorTakesItsClustersAsInUse) {
    auto img = ExFatFixture(dir);
    if (img.empty()) GTEST_SKIP() << "exfat fixture missing";
    const std::uint32_t root = core::U32(core::Bytes(img), 96).value_or(0);
    std::uint64_t at = ExFatCluster(img, root);
    while (img[at] != 0x81) at += 32;
    const std::uint64_t bitmap = ExFatCluster(img, core::U32(core::Bytes(img), at + 20).value_or(0));
    const std::uint64_t bitmapSector = bitmap >> img[108];
    const std::uint32_t clusters = core::U32(core::Bytes(img), 92).value_or(0);
    const char d = Mount(img);
    platform::faults::FailAt("ntfs", platform::IoKind::Read, bitmap + 7, ERROR_CRC);
    view.QueueAnswer(IDOK);
    Scan(d);
    EXPECT_EQ(CountBoxes("The allocation bitmap could not be read in sector " + std::to_string(bitmapSector) +
                         ": Data error (cyclic redundancy check). Clusters 2 to " + std::to_string(clusters + 1) +
                         " are taken as in use: nothing there is recovered, searched or wiped."),
              1);
    EXPECT_EQ(ErrorBoxes(), 0);
    ASSERT_NE(Row("contiguous.bin"), -1);
    // Its clusters' bits were not read: nothing is told of its state.
    EXPECT_EQ(dialog.List().GetItemState(Row("contiguous.bin")).kind, core::ItemState::Unknown);
    for (int r = 0; r < dialog.List().GetItemCount(); ++r)
        EXPECT_EQ(dialog.List().GetItemText(r, 1).find("<unknown>"), std::string::npos);
    view.ClearBoxes();
    Select({"contiguous.bin"});
    const TempDir out;
    Recover(out.path());
    EXPECT_FALSE(std::filesystem::exists(out.path() + "/contiguous.bin"));
    EXPECT_EQ(CountBoxes("contiguous.bin failed!! The allocation bitmap could not be read where it marks its clusters, so its data "
                         "cannot be vouched for."),
              1);
    // contiguous.bin: 41083 bytes from cluster 30.
    const auto data = [&] {
        const auto bytes = volume->Bytes();
        return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(ExFatCluster(img, 30)),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(ExFatCluster(img, 30) + 41083));
    };
    const auto before = data();
    view.ClearBoxes();
    Select({"contiguous.bin"});
    view.QueueAnswer(IDOK);  // the wipe's question
    dialog.OnWipe();
    dialog.WaitForWorker();
    EXPECT_EQ(data(), before);
}

// A wipe that cannot read what it needs (the item's entry, the entries of a
// folder inside it) changes nothing for that item and says so once, with the
// sectors and the reason; the row stays.
TEST_F(ReadFailures, AWipeThatCannotReadWhatItNeedsChangesNothing) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::string row;
        std::function<std::uint64_t()> badAt;  // after the scan
        std::string told;                      // the message's end
    };
    FatImage fat(FatImage::Fat16, 512, 4, 100);
    fat.Entries(fat.RootOffset(), 0,
                {ShortEntry("\xE5HOTO   JPG", 0x20, 10, 3000), ShortEntry("\xE5OLDER     ", 0x10, 20, 0)});
    fat.Entries(fat.ClusterOffset(20), 0,
                {ShortEntry(".          ", 0x10, 20, 0), ShortEntry("..         ", 0x10, 0, 0),
                 ShortEntry("\xE5UB        ", 0x10, 30, 0), ShortEntry("\xE5" "EEP    TXT", 0x20, 40, 100)});
    fat.Entries(fat.ClusterOffset(30), 0, {ShortEntry("\xE5NNER   TXT", 0x20, 50, 100)});
    fat.Fill(10, 0x11).Fill(40, 0x22).Fill(50, 0x33);
    const std::uint64_t rootSector = fat.RootOffset() / 512;
    const std::uint64_t subSector = fat.ClusterOffset(30) / 512;
    auto exfat = ExFatFixture(dir);
    if (exfat.empty()) GTEST_SKIP() << "exfat fixture missing";
    const std::uint32_t root = core::U32(core::Bytes(exfat), 96).value_or(0);
    const Case cases[] = {
        {"FAT16 file", fat.bytes(), "$HOTO.JPG", [&] { return fat.RootOffset() + 5; },
         ": not wiped: its entry (sector " + std::to_string(rootSector) + ") could not be read: Data error (cyclic redundancy check). Nothing on the volume was changed for it."},
        {"FAT16 folder", fat.bytes(), "$OLDER", [&] { return fat.ClusterOffset(30) + 5; },
         ": not wiped: the entries of a folder in it (sector " + std::to_string(subSector) + ") could not be read: Data error (cyclic redundancy check). Nothing on the volume was changed for it."},
        {"exFAT file", exfat, "contiguous.bin", [&] { return ExFatCluster(exfat, root) + 5; },
         "contiguous.bin: not wiped: its entry set (cluster " + std::to_string(root) +
             ") could not be read: Data error (cyclic redundancy check). Nothing on the volume was changed for it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        platform::faults::Clear();
        const char d = Mount(c.bytes);
        view.QueueAnswer(IDCANCEL);  // no deep scan
        Scan(d);
        ASSERT_NE(Row(c.row), -1);
        const auto before = volume->Bytes();
        platform::faults::FailAt("ntfs", platform::IoKind::Read, c.badAt(), ERROR_CRC);
        view.ClearBoxes();
        Select({c.row});
        view.QueueAnswer(IDOK);  // the wipe's question
        dialog.OnWipe();
        dialog.WaitForWorker();
        const auto boxes = view.Boxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_TRUE(boxes[1].text.size() >= c.told.size() &&
                    boxes[1].text.compare(boxes[1].text.size() - c.told.size(), c.told.size(), c.told) == 0)
            << boxes[1].text;
        EXPECT_TRUE(volume->Bytes() == before);
        EXPECT_NE(Row(c.row), -1);
    }
}

// Folders the walk cannot read are told once for each reason when the walk
// ends, with where they lie, not one box per folder; the rest is listed.
TEST_F(ReadFailures, FoldersTheWalkCannotReadAreToldOnce) {
    FatImage fat(FatImage::Fat16, 512, 4, 100);
    fat.Entries(fat.RootOffset(), 0,
                {ShortEntry("\xE5" "NE         ", 0x10, 20, 0), ShortEntry("\xE5" "WO         ", 0x10, 30, 0),
                 ShortEntry("\xE5" "HREE       ", 0x10, 40, 0), ShortEntry("\xE5" "EPT    TXT", 0x20, 50, 10)});
    for (std::uint32_t c : {20u, 30u, 40u})
        fat.Entries(fat.ClusterOffset(c), 0, {ShortEntry("\xE5NNER   TXT", 0x20, c + 1, 10)});
    const char d = Mount(fat.bytes());
    for (std::uint32_t c : {20u, 30u, 40u})
        platform::faults::FailAt("ntfs", platform::IoKind::Read, fat.ClusterOffset(c) + 9, ERROR_CRC);
    view.QueueAnswer(IDCANCEL);  // no deep scan
    Scan(d);
    auto sector = [&](std::uint32_t c) { return std::to_string(fat.ClusterOffset(c) / 512); };
    EXPECT_EQ(BoxesWith("Could not read each directory! Sectors " + sector(20) + ", " + sector(30) + ", " +
                            sector(40) + ": Data error (cyclic redundancy check).",
                        MB_ICONERROR),
              1);
    EXPECT_EQ(ErrorBoxes(), 1);
    EXPECT_NE(Row("$EPT.TXT"), -1);
    EXPECT_NE(Row("$WO"), -1);

    auto exfat = ExFatFixture(dir);
    if (exfat.empty()) GTEST_SKIP() << "exfat fixture missing";
    view.ClearBoxes();
    platform::faults::Clear();
    const char e = Mount(exfat);
    // The deleted folder Old's entries lie in clusters 21 and 22.
    platform::faults::FailAt("ntfs", platform::IoKind::Read, ExFatCluster(exfat, 21) + 9, ERROR_CRC);
    view.QueueAnswer(IDCANCEL);
    Scan(e);
    EXPECT_EQ(BoxesWith("Could not read each directory! Sector " +
                            std::to_string((ExFatCluster(exfat, 21) + 9) >> exfat[108]) +
                            ": Data error (cyclic redundancy check).",
                        MB_ICONERROR),
              1);
    EXPECT_EQ(ErrorBoxes(), 1);
    EXPECT_NE(Row("Old"), -1);
    EXPECT_NE(Row("contiguous.bin"), -1);
}

// One sector of a root folder that cannot be read costs only the entries it
// held: the sectors are told once, the walk goes on over the rest of the
// root and into its folders, and the scan never ends at the root. On exFAT
// the root's first sector holds the bitmap's and the up-case table's
// entries: that is said, every cluster is taken as in use, and the walk
// still lists what it finds.
TEST_F(ReadFailures, AnUnreadableSectorOfARootFolderCostsOnlyItsEntries) {
    struct Case {
        const char* label;
        std::vector<std::uint8_t> bytes;
        std::uint64_t bad;                  // a byte of the unreadable sector
        std::vector<std::string> listed;    // rows the walk still finds
        std::vector<std::string> lost;      // rows whose entries lay there
        std::string told;                   // the one message about it
    };
    // A sector of entries: `first`, then deleted empty files (no rows), so
    // that the folder goes on into the next sector.
    auto sectorOf = [](std::vector<std::uint8_t> first) {
        std::vector<std::vector<std::uint8_t>> entries{std::move(first)};
        while (entries.size() < 16) entries.push_back(ShortEntry("\xE5MPTY   TXT", 0x20, 0, 0));
        return entries;
    };
    // FAT16: a root of 4 sectors; its second is unreadable.
    FatImage fat16(FatImage::Fat16, 512, 4, 100);
    fat16.Entries(fat16.RootOffset(), 0, sectorOf(ShortEntry("\xE5IRST   TXT", 0x20, 10, 100)));
    fat16.Entries(fat16.RootOffset() + 512, 0, sectorOf(ShortEntry("\xE5IDDLE  TXT", 0x20, 11, 100)));
    fat16.Entries(fat16.RootOffset() + 1024, 0,
                  {ShortEntry("\xE5" "AST    TXT", 0x20, 12, 100), ShortEntry("LIVE       ", 0x10, 20, 0)});
    fat16.SetFat(20, 0xFFFF);
    fat16.Entries(fat16.ClusterOffset(20), 0,
                  {ShortEntry(".          ", 0x10, 20, 0), ShortEntry("..         ", 0x10, 0, 0),
                   ShortEntry("\xE5NNER   TXT", 0x20, 13, 100)});
    const std::uint64_t fat16Bad = fat16.RootOffset() + 512;
    // FAT32: a root of two clusters of one sector; the first is unreadable.
    FatImage fat32(FatImage::Fat32, 512, 1, 100);
    fat32.SetFat(2, 3).SetFat(3, 0x0FFFFFFF);
    fat32.Entries(fat32.ClusterOffset(2), 0, sectorOf(ShortEntry("\xE5IRST   TXT", 0x20, 10, 100)));
    fat32.Entries(fat32.ClusterOffset(3), 0,
                  {ShortEntry("\xE5" "AST    TXT", 0x20, 12, 100), ShortEntry("LIVE       ", 0x10, 20, 0)});
    fat32.SetFat(20, 0x0FFFFFFF);
    fat32.Entries(fat32.ClusterOffset(20), 0,
                  {ShortEntry(".          ", 0x10, 20, 0), ShortEntry("..         ", 0x10, 0, 0),
                   ShortEntry("\xE5NNER   TXT", 0x20, 13, 100)});
    const std::uint64_t fat32Bad = fat32.ClusterOffset(2);
    auto exfat = ExFatFixture(dir);
    if (exfat.empty()) GTEST_SKIP() << "exfat fixture missing";
    const std::uint32_t root = core::U32(core::Bytes(exfat), 96).value_or(0);
    const std::uint64_t exfatBad = ExFatCluster(exfat, root) + 40;
    auto sectorText = [](std::uint64_t byte) { return std::to_string(byte / 512); };
    const std::string crc = "Data error (cyclic redundancy check).";
    const Case cases[] = {
        {"FAT16", fat16.bytes(), fat16Bad, {"$IRST.TXT", "$AST.TXT", "$NNER.TXT"}, {"$IDDLE.TXT"},
         "Could not read each directory! Sector " + sectorText(fat16Bad) + ": " + crc},
        {"FAT32", fat32.bytes(), fat32Bad, {"$AST.TXT", "$NNER.TXT"}, {"$IRST.TXT"},
         "Could not read each directory! Sector " + sectorText(fat32Bad) + ": " + crc},
        {"exFAT", exfat, exfatBad, {"fragmented.bin", "sparse tail.bin"}, {},
         "The root folder could not be read in sector " + std::to_string(exfatBad >> exfat[108]) + ": " + crc +
             " The allocation bitmap's entry is not in the rest of it: every cluster is taken as in use, nothing is "
             "recovered, searched or wiped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        platform::faults::Clear();
        view.ClearBoxes();
        const char d = Mount(c.bytes);
        platform::faults::FailAt("ntfs", platform::IoKind::Read, c.bad, ERROR_CRC);
        view.QueueAnswer(IDCANCEL);  // no deep scan
        Scan(d);
        for (const auto& name : c.listed) EXPECT_NE(Row(name), -1) << name;
        for (const auto& name : c.lost) EXPECT_EQ(Row(name), -1) << name;
        EXPECT_EQ(BoxesWith(c.told), 1);
        EXPECT_EQ(BoxesWith(core::LoadString(core::IDS_NO_ROOT_DIRECTORY)), 0);
        // The sector is told once, by one message.
        EXPECT_EQ(BoxesWith(sectorText(c.bad)), 1);
    }
    platform::faults::Clear();
}

// An NTFS $Bitmap that cannot be read leaves every State untold: that is said
// once (as the exFAT bitmap's is), the rows are listed, none is told Intact.
TEST_F(ReadFailures, AnUnreadableNtfsBitmapIsToldOnce) {
    testing_support::NtfsVolumeBuilder v(400, 64);
    v.PutCluster(100, Pattern(4096, 7));
    testing_support::NtfsRecordSpec spec;
    spec.names = {{5, u"kept.bin", 1, 0, 4096}};
    spec.runs = {{1, 100}};
    spec.dataSize = 4096;
    v.SetRecord(16, spec);
    v.SetBitmap(300, {100});
    const auto bytes = v.Build();
    {
        // Readable: the State is told and nothing is said of $Bitmap.
        const char d = Mount(bytes);
        view.QueueAnswer(IDCANCEL);
        Scan(d);
        ASSERT_NE(Row("kept.bin"), -1);
        EXPECT_EQ(dialog.List().GetItemState(Row("kept.bin")).kind, core::ItemState::Intact);
        EXPECT_EQ(BoxesWith("$Bitmap"), 0);
    }
    view.ClearBoxes();
    const char d = Mount(bytes);
    platform::faults::FailAt("ntfs", platform::IoKind::Read, 300 * 4096 + 10, ERROR_CRC);
    view.QueueAnswer(IDCANCEL);
    Scan(d);
    ASSERT_NE(Row("kept.bin"), -1);
    EXPECT_EQ(dialog.List().GetItemState(Row("kept.bin")).kind, core::ItemState::Unknown);
    EXPECT_EQ(BoxesWith("The volume's $Bitmap (clusters 300 to 300) could not be read: Data error (cyclic redundancy "
                        "check). No item's State can be told, and no data cluster is wiped.",
                        MB_ICONWARNING),
              1);
    EXPECT_EQ(BoxesWith("$Bitmap"), 1);
    platform::faults::Clear();
}
