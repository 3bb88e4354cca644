// NTFS structures one at a time: update sequences, run lists, boot sectors and
// the gathering of single MFT records.
#include <gtest/gtest.h>

#include <cstring>

#include "ntfs/bootsector.h"
#include "ntfs/fixup.h"
#include "ntfs/itemrecord.h"
#include "ntfs/mftrecord.h"
#include "ntfs/ntfsdrive.h"
#include "ntfs/runlist.h"
#include "platform/faults.h"
#include "support/imagebuilder.h"
#include "support/ntfsbuilder.h"

using namespace testing_support;

namespace {

TEST(NtfsFixups, RestoreTheBytesUnderEveryStrideEnd) {
    std::vector<std::uint8_t> record(1024);
    for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
    const auto original = record;
    ProtectRecord(record, 0x0BAD);
    EXPECT_EQ(record[510], 0xAD);
    EXPECT_EQ(record[1023], 0x0B);
    auto fixed = record;
    ASSERT_TRUE(ntfs::ApplyFixups(fixed));
    // Everything outside the header's update-sequence fields is back.
    for (std::size_t i = 0x38; i < record.size(); ++i) ASSERT_EQ(fixed[i], original[i]) << i;
}

TEST(NtfsFixups, ARecordWhoseSequenceDoesNotCheckOutIsLeftAsRead) {
    std::vector<std::uint8_t> good(1024, 0x11);
    ProtectRecord(good);
    struct Case {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"count of zero", 0x06, 0},
        {"count past the record", 0x06, 9},
        {"array past the record", 0x05, 0x04},  // offset 0x430
        {"torn second stride", 1022, 0x77},
    };
    for (const auto& c : cases) {
        auto record = good;
        record[c.at] = c.value;
        const auto before = record;
        EXPECT_FALSE(ntfs::ApplyFixups(record)) << c.what;
        EXPECT_EQ(record, before) << c.what;
    }
}

TEST(NtfsRunList, DecodesLengthsSignedOffsetsAndSparseRuns) {
    // 0x21: length 1 byte, offset 2 bytes; 0x01: sparse; negative offset 0xFFF0.
    const std::vector<std::uint8_t> list = {0x21, 0x08, 0x00, 0x10, 0x01, 0x04, 0x11, 0x02, 0xF0, 0x00};
    ntfs::RunListReader reader(core::Bytes(list.data(), list.size()), 0);
    ntfs::RunEntry run;
    ASSERT_EQ(reader.Next(run), ntfs::RunListReader::Step::Entry);
    EXPECT_EQ(run.length, 8u);
    EXPECT_EQ(run.offset, 0x1000);
    ASSERT_EQ(reader.Next(run), ntfs::RunListReader::Step::Entry);
    EXPECT_TRUE(run.sparse);
    EXPECT_EQ(run.length, 4u);
    ASSERT_EQ(reader.Next(run), ntfs::RunListReader::Step::Entry);
    EXPECT_EQ(run.offset, -16);
    EXPECT_EQ(reader.Next(run), ntfs::RunListReader::Step::End);

    // An entry cut off by the end of the bytes, and nonsense widths.
    for (const std::vector<std::uint8_t>& bad : {std::vector<std::uint8_t>{0x21, 0x08},
                                                 std::vector<std::uint8_t>{0x90, 0x01},
                                                 std::vector<std::uint8_t>{0x19, 0x01}}) {
        ntfs::RunListReader damaged(core::Bytes(bad.data(), bad.size()), 0);
        EXPECT_EQ(damaged.Next(run), ntfs::RunListReader::Step::Damaged);
    }
}

TEST(NtfsBootSector, RecordSizeAndGeometry) {
    struct Case {
        std::uint8_t recordByte;
        std::uint16_t sectorSize;
        std::uint8_t sectorsPerCluster;
        std::uint32_t recordSize;  // 0: refused
    };
    const Case cases[] = {
        {0xF6, 512, 8, 1024},   // -10: 2^10
        {0x01, 512, 8, 4096},   // one cluster of 8 sectors
        {0xF4, 4096, 1, 4096},  // -12
        {0x00, 512, 8, 0},
        {0xF6, 500, 8, 0},      // sector size not a power of two
        {0xF6, 512, 0, 0},      // no sectors per cluster
    };
    for (const auto& c : cases) {
        auto boot = MakeNtfsBootSector(512, 8, 65536);
        ImageBuilder b(boot.size());
        b.Bytes(0, boot).U8(0x40, c.recordByte).U16(0x0B, c.sectorSize).U8(0x0D, c.sectorsPerCluster);
        const auto parsed = ntfs::ParseBootSector(core::Bytes(b.bytes().data(), b.size()));
        if (c.recordSize == 0) {
            EXPECT_FALSE(parsed) << int(c.recordByte);
        } else {
            ASSERT_TRUE(parsed) << int(c.recordByte);
            EXPECT_EQ(parsed->recordSize, c.recordSize);
            EXPECT_EQ(parsed->totalClusters, 65536u / c.sectorsPerCluster);
        }
    }
}

// Gathers one record on its own and returns the kept name as UTF-16.
struct Gathered {
    std::uint32_t result;
    std::u16string name;
    ntfs::ItemRecord item;
};

Gathered GatherRecord(const std::vector<std::uint8_t>& record, bool fixUp = true, bool values = true) {
    auto copy = record;
    if (fixUp) ntfs::ApplyFixups(copy);
    Gathered g;
    ntfs::RecordSource source;
    source.values = values;
    g.result = ntfs::GatherItem(copy, 16, source, g.item);
    const auto& value = g.item.fileName;
    if (value.size() > 0x42) {
        const std::size_t length = std::min<std::size_t>(value[0x40], (value.size() - 0x42) / 2);
        g.name.resize(length);
        std::memcpy(g.name.data(), value.data() + 0x42, length * 2);
    }
    return g;
}

TEST(MftRecord, WhichFileNameIsKept) {
    const NtfsName dos{5, u"REPORT~1.DOC", 2};
    const NtfsName win32{5, u"Report for 2024.doc", 1};
    const NtfsName both{5, u"notes.txt", 3};
    const NtfsName posix{5, u"report:posix", 0};
    struct Case {
        const char* what;
        std::vector<NtfsName> names;
        std::u16string kept;
    };
    // The name the user gave (Win32) wins wherever it stands; a POSIX name
    // beats the DOS short name, which is kept only when it is all there is.
    const Case cases[] = {
        {"Win32 beside its DOS name", {win32, dos}, win32.name},
        {"DOS name first", {dos, win32}, win32.name},
        {"POSIX then Win32", {posix, win32}, win32.name},
        {"Win32 then POSIX", {win32, posix}, win32.name},
        {"Win32 and DOS in one", {dos, both}, both.name},
        {"POSIX beside DOS", {dos, posix}, posix.name},
        {"DOS alone", {dos}, dos.name},
    };
    for (const auto& c : cases) {
        NtfsRecordSpec spec;
        spec.names = c.names;
        spec.residentData = {1, 2, 3};
        const auto g = GatherRecord(MakeRecord(spec));
        EXPECT_EQ(g.result, 0u) << c.what;
        EXPECT_EQ(g.name, c.kept) << c.what;
        EXPECT_TRUE(g.item.data.present && g.item.data.resident) << c.what;
        EXPECT_EQ(g.item.data.value, (std::vector<std::uint8_t>{1, 2, 3})) << c.what;
    }
}

TEST(MftRecord, AListingGatherKeepsAResidentStreamsSizesButNotItsBytes) {
    NtfsRecordSpec spec;
    spec.names = {{5, u"small.txt", 1}};
    spec.residentData = {'h', 'e', 'l', 'l', 'o', '!', '\n'};
    const auto record = MakeRecord(spec);
    const auto whole = GatherRecord(record);
    const auto listed = GatherRecord(record, true, false);
    ASSERT_EQ(whole.result, 0u);
    ASSERT_EQ(listed.result, 0u);
    EXPECT_EQ(whole.item.data.value, spec.residentData);
    EXPECT_TRUE(listed.item.data.value.empty());
    // Everything a listing shows is the same either way.
    EXPECT_EQ(listed.name, whole.name);
    EXPECT_TRUE(listed.item.data.present && listed.item.data.resident);
    EXPECT_EQ(listed.item.data.size, 7u);
    EXPECT_EQ(listed.item.data.initialized, whole.item.data.initialized);
    EXPECT_EQ(listed.item.data.allocated, whole.item.data.allocated);
    EXPECT_EQ(listed.item.data.flags, whole.item.data.flags);
    EXPECT_EQ(listed.item.inUse, whole.item.inUse);
}

TEST(MftRecord, NeverUsedSlotsAndDamagedRecords) {
    const auto empty = GatherRecord(std::vector<std::uint8_t>(1024, 0));
    EXPECT_EQ(empty.result, 0u);
    EXPECT_TRUE(empty.name.empty());
    EXPECT_FALSE(empty.item.isRecord);

    NtfsRecordSpec spec;
    spec.names = {{5, u"a.txt", 1}};
    auto record = MakeRecord(spec, 1024, 4096, false);
    // The file name's value length reaches past the record.
    const std::size_t nameAttribute = 0x38 + 0x60;
    ImageBuilder damaged(record.size());
    damaged.Bytes(0, record).U32(nameAttribute + 0x10, 2000);
    EXPECT_EQ(GatherRecord(damaged.bytes(), false).result, ntfs::kGatherDamaged);

    // A first attribute beyond 1024 reads as a record in use.
    ImageBuilder far(record.size());
    far.Bytes(0, record).U16(0x14, 1100);
    EXPECT_EQ(GatherRecord(far.bytes(), false).result, ntfs::kGatherInUse);

    // In use, and an extension record, which is no item of its own.
    spec.inUse = true;
    EXPECT_TRUE(GatherRecord(MakeRecord(spec)).item.inUse);
    const auto extension =
        GatherRecord(ExtensionRecord(16, false, {ResidentAttribute(0x30, FileNameValue({5, u"part", 1}))}), false);
    EXPECT_EQ(extension.result, 0u);
    EXPECT_TRUE(extension.name.empty());
}

TEST(MftRecord, ANameAcrossASectorEndNeedsTheFixUps) {
    NtfsRecordSpec spec;
    std::u16string longName;
    for (int i = 0; i < 240; ++i) longName += static_cast<char16_t>(u'a' + i % 26);
    spec.names = {{5, longName, 1}};
    const auto record = MakeRecord(spec);  // the name covers bytes 510 and 511
    EXPECT_EQ(GatherRecord(record).name, longName);
    // Read as stored, the name carries the sequence number in two places.
    EXPECT_NE(GatherRecord(record, false).name, longName);
}

}  // namespace

namespace {

TEST(NtfsStore, ADeepScanStoreReusesALargeStoreAndGrowsKeepingItsClusters) {
    // A store of 10000 clusters of 512 bytes (a loaded MFT) starting over: the
    // first clusters go into the memory it already has, with no allocation,
    // and the store ends with the last cluster kept.
    CNTFSDrive drive;
    drive.m_dwBytesPerCluster = 512;
    drive.m_dwRecordSize = 512;
    drive.m_puchStore = platform::Allocate(10000 * 512);
    drive.m_n64StoreCapacity = drive.m_n64StoreSize = 10000 * 512;
    std::memset(drive.m_puchStore.get(), 0xEE, 10000 * 512);
    drive.m_n64StoreSize = 0;
    drive.m_n64StoreClusters = 0;
    std::vector<BYTE> cluster(512);
    auto clusterNumbered = [&](int n) {
        std::fill(cluster.begin(), cluster.end(), static_cast<BYTE>(n % 200));
        return cluster.data();
    };
    platform::faults::FailAllocation(1);  // any allocation now would fail
    for (int n = 0; n < 10000; ++n) ASSERT_EQ(drive.AppendCluster(clusterNumbered(n)), 0u) << n;
    EXPECT_EQ(drive.m_n64StoreSize, 10000u * 512);
    platform::faults::Clear();
    // One more cluster grows the store; what it held stays.
    ASSERT_EQ(drive.AppendCluster(clusterNumbered(10000)), 0u);
    EXPECT_EQ(drive.m_n64StoreSize, 10001u * 512);
    EXPECT_GE(drive.m_n64StoreCapacity, 20000u * 512);
    for (int n : {0, 1, 4321, 9999, 10000}) EXPECT_EQ(drive.m_puchStore[std::size_t(n) * 512 + 7], n % 200) << n;
    // A position past the last kept cluster is beyond the store.
    FileDetail detail{};
    drive.m_bInitialized = true;
    drive.m_puchRecord = platform::Allocate(512);
    EXPECT_EQ(drive.GetFileDetail(10001, detail, false), NTFS_BEYOND_STORE);
}

}  // namespace
