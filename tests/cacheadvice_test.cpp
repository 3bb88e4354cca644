// What a deep scan's reads leave in the system's page cache: pages cached
// before a read stay cached, pages a read had to bring in from the medium are
// given back; recovery readers leave the cache alone. Checked against the
// kernel's own account of the file's cached pages (mincore on a mapping).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/fileobject.h"
#include "platform/largebuffer.h"
#include "platform/pagecache.h"
#include "platform/readqueue.h"
#include "support/fixtures.h"

namespace {

constexpr std::size_t kMiB = 1 << 20;
const std::size_t kPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// Which pages of the file the page cache holds, one flag a page.
std::vector<bool> CachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    std::vector<bool> pages;
    void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
        std::vector<unsigned char> flags((static_cast<std::size_t>(size) + kPage - 1) / kPage);
        if (::mincore(map, static_cast<std::size_t>(size), flags.data()) == 0)
            for (const unsigned char f : flags) pages.push_back((f & 1) != 0);
        ::munmap(map, static_cast<std::size_t>(size));
    }
    ::close(fd);
    return pages;
}

void Drop(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Reads a stretch into the cache: exactly its pages, or (`readAhead`) with
// what the system reads ahead of an ordinary read, which marks a page whose
// read starts the next read-ahead.
void ReadInto(const std::string& path, std::uint64_t offset, std::size_t size, bool readAhead) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (!readAhead) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(::pread(fd, bytes.data(), size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
    ::close(fd);
}

// A file of `size` random bytes on disk, none of it cached; empty when this
// file system keeps every page in memory (tmpfs), where nothing can be given
// back.
std::string ColdFile(const testing_support::TempDir& dir, std::size_t size, std::vector<std::uint8_t>& bytes) {
    bytes.resize(size);
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const std::string path = dir.File("volume.img");
    EXPECT_TRUE(testing_support::WriteFileBytes(path, bytes));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
    Drop(path);
    const auto cached = CachedPages(path);
    for (const bool c : cached)
        if (c) return {};
    return cached.empty() ? std::string() : path;
}

// The pages whose flags differ, as "first-last" ranges.
std::string Differences(const std::vector<bool>& a, const std::vector<bool>& b) {
    std::string text;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] == b[i]) continue;
        std::size_t j = i;
        while (j + 1 < std::min(a.size(), b.size()) && a[j + 1] != b[j + 1]) ++j;
        text += std::to_string(i) + "-" + std::to_string(j) + (a[i] ? " cached " : " given back ");
        i = j;
    }
    return text;
}

std::size_t CountCached(const std::vector<bool>& pages, std::size_t from, std::size_t until) {
    std::size_t n = 0;
    for (std::size_t i = from / kPage; i < (until + kPage - 1) / kPage && i < pages.size(); ++i) n += pages[i];
    return n;
}

TEST(CacheAdvice, AReadLeavesTheCacheAsItFoundIt) {
    testing_support::TempDir dir;
    std::vector<std::uint8_t> bytes;
    const std::string path = ColdFile(dir, 8 * kMiB, bytes);
    if (path.empty()) GTEST_SKIP() << "the temporary folder's file system keeps its pages in memory";

    // What was cached before the read (a stretch of the file), and the
    // stretch read: through a partition that starts off a page boundary too,
    // so that its reads share pages with the bytes beside them.
    struct Case {
        const char* what;
        std::uint64_t cachedFrom, cachedSize;
        bool readAhead;
        std::uint64_t partition, readFrom, readSize;
    };
    const Case cases[] = {
        {"nothing cached", 0, 0, false, 0, 1 * kMiB, 3 * kMiB},
        {"all cached", 0, 8 * kMiB, false, 0, 1 * kMiB, 3 * kMiB},
        {"the first half cached", 0, 2 * kMiB, false, 0, 1 * kMiB, 2 * kMiB},
        {"a stretch in the middle cached", 2 * kMiB + 4096, 1 * kMiB, false, 0, 1 * kMiB, 3 * kMiB},
        {"the start cached with a read-ahead mark", 0, 64 << 10, true, 0, 0, 8 * kMiB},
        {"nothing, through a partition at byte 512", 0, 0, false, 512, 1 * kMiB + 1000, 2 * kMiB + 3000},
        {"all, through a partition at byte 512", 0, 8 * kMiB, false, 512, 1 * kMiB + 1000, 2 * kMiB + 3000},
        {"the end of the data", 6 * kMiB, 2 * kMiB, false, 0, 7 * kMiB, 4 * kMiB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drop(path);
        if (c.cachedSize) ReadInto(path, c.cachedFrom, c.cachedSize, c.readAhead);
        // Read-ahead still arriving would count as the read's.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto before = CachedPages(path);

        auto whole = std::make_shared<platform::PosixDevice>(::open(path.c_str(), O_RDONLY | O_CLOEXEC), false, false);
        platform::PartitionDevice partition(whole, c.partition, bytes.size() - c.partition);
        partition.AdviseReads(platform::ReadPattern::Planned);
        // Aligned as the scans' buffers are, so that reads may go past the cache.
        const platform::Buffer got(
            static_cast<std::uint8_t*>(platform::AllocateLarge(std::max<std::size_t>(c.readSize, 2 * kMiB))));
        ASSERT_TRUE(got);
        std::size_t done = 0;
        ASSERT_EQ(partition.ReadLeavingCache(c.readFrom, got.get(), c.readSize, done), ERROR_SUCCESS);
        const std::size_t start = c.partition + c.readFrom;
        const std::size_t expected = std::min<std::size_t>(c.readSize, bytes.size() - start);
        ASSERT_EQ(done, expected);
        EXPECT_TRUE(std::equal(got.get(), got.get() + done, bytes.begin() + start));
        // As would a read-ahead the read started.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto after = CachedPages(path);
        EXPECT_TRUE(after == before) << "pages " << Differences(after, before);
    }

    // A hole of a sparse file reads without a transfer (the system makes
    // zeroed pages for it): those pages are brought in by the read too.
    const std::string sparse = dir.File("sparse.img");
    ASSERT_TRUE(testing_support::WriteFileBytes(sparse, {}));
    ASSERT_EQ(::truncate(sparse.c_str(), 4 * kMiB), 0);
    platform::PosixDevice device(::open(sparse.c_str(), O_RDONLY | O_CLOEXEC), false, false);
    device.AdviseReads(platform::ReadPattern::Planned);
    std::vector<std::uint8_t> got(3 * kMiB, 1);
    std::size_t done = 0;
    ASSERT_EQ(device.ReadLeavingCache(1 * kMiB, got.data(), got.size(), done), ERROR_SUCCESS);
    EXPECT_EQ(done, got.size());
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), static_cast<std::ptrdiff_t>(got.size()));
    EXPECT_EQ(CountCached(CachedPages(sparse), 0, 4 * kMiB), 0u);
}

// Holes of a sparse image read as zeros with no read, and are told as holes
// only where no byte of data lies; a write into one makes it data.
TEST(CacheAdvice, HolesReadAsZerosAndAreToldAsHoles) {
    testing_support::TempDir dir;
    const std::string sparse = dir.File("holes.img");
    ASSERT_TRUE(testing_support::WriteFileBytes(sparse, {}));
    ASSERT_EQ(::truncate(sparse.c_str(), 8 * kMiB), 0);
    std::vector<std::uint8_t> expected(8 * kMiB, 0);
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CLOEXEC);
        for (std::size_t i = 0; i < kMiB / 2; ++i) expected[2 * kMiB + i] = static_cast<std::uint8_t>(i % 253 + 1);
        ASSERT_EQ(::pwrite(fd, expected.data() + 2 * kMiB, kMiB / 2, 2 * kMiB), static_cast<ssize_t>(kMiB / 2));
        ::fsync(fd);
        ::close(fd);
    }
    platform::PosixDevice device(::open(sparse.c_str(), O_RDWR | O_CLOEXEC), true, false);
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        bool hole;
    } const cases[] = {
        {0, 2 * kMiB, true},            // before the data
        {0, 2 * kMiB + 1, false},       // up to its first byte
        {2 * kMiB, 4096, false},        // in it
        {3 * kMiB, 5 * kMiB, true},     // after it, to the end
        {2 * kMiB + kMiB / 2 - 1, 2, false},
    };
    for (const Case& c : cases) EXPECT_EQ(device.Hole(c.offset, c.size), c.hole) << c.offset << " " << c.size;
    // Read whole in pieces that start in holes, in data, and cross both.
    for (const std::size_t piece : {std::size_t{3 * kMiB}, std::size_t{kMiB / 3}}) {
        auto got = platform::Buffer(static_cast<std::uint8_t*>(platform::AllocateLarge(8 * kMiB)));
        std::memset(got.get(), 0x5A, 8 * kMiB);
        for (std::size_t at = 0; at < 8 * kMiB; at += piece) {
            const std::size_t n = std::min(piece, 8 * kMiB - at);
            std::size_t done = 0;
            ASSERT_EQ(device.ReadLeavingCache(at, got.get() + at, n, done), ERROR_SUCCESS);
            ASSERT_EQ(done, n);
        }
        EXPECT_EQ(std::memcmp(got.get(), expected.data(), expected.size()), 0) << piece;
    }
    const std::uint8_t one = 7;
    std::size_t written = 0;
    ASSERT_EQ(device.WriteAt(5 * kMiB, &one, 1, written), ERROR_SUCCESS);
    EXPECT_FALSE(device.Hole(3 * kMiB, 5 * kMiB));
    EXPECT_TRUE(device.Hole(3 * kMiB, kMiB));
}

using Call = std::tuple<std::int64_t, std::int64_t, int>;  // offset, length, advice
std::mutex g_callsMutex;
std::vector<Call> g_calls;

// Notes the advice, then gives it to the system.
int RecordAndAdvise(int fd, std::int64_t offset, std::int64_t length, int advice) {
    {
        std::lock_guard lock(g_callsMutex);
        g_calls.emplace_back(offset, length, advice);
    }
    return ::posix_fadvise(fd, offset, length, advice);
}

std::vector<Call> TakeCalls() {
    std::lock_guard lock(g_callsMutex);
    return std::exchange(g_calls, {});
}

TEST(CacheAdvice, ScanReadersReadNothingAheadAndGiveBackWhatTheyBroughtInRecoveryReadersKeepIt) {
    testing_support::TempDir dir;
    std::vector<std::uint8_t> bytes;
    const std::string path = ColdFile(dir, 8 * kMiB, bytes);
    if (path.empty()) GTEST_SKIP() << "the temporary folder's file system keeps its pages in memory";
    const std::vector<std::pair<std::uint64_t, std::size_t>> blocks = {
        {0, 256 << 10}, {3 * kMiB + 512, 256 << 10}, {7 * kMiB, 1 * kMiB}};

    for (const auto use : {platform::CacheUse::Pass, platform::CacheUse::Keep}) {
        SCOPED_TRACE(use == platform::CacheUse::Pass ? "a scan's readers" : "recovery readers");
        Drop(path);
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        auto* device = dynamic_cast<platform::PosixDevice*>(
            platform::LookupHandleAs<platform::FileObject>(h)->SharedDevice().get());
        ASSERT_NE(device, nullptr);
        device->SetCacheAdvisor(RecordAndAdvise);
        TakeCalls();
        std::size_t read = 0;
        {
            platform::ReadQueue queue(platform::VolumeReaders(h, 2, use), 1 * kMiB);
            for (const auto& [offset, size] : blocks) queue.Submit(offset, size);
            platform::ReadQueue::Block block;
            while (queue.Take(block)) {
                EXPECT_TRUE(block.read);
                EXPECT_TRUE(std::equal(block.data.get(), block.data.get() + block.got, bytes.begin() + block.offset));
                read += block.got;
                queue.Recycle(std::move(block));
            }
        }
        CloseHandle(h);
        const auto calls = TakeCalls();
        const auto cached = CountCached(CachedPages(path), 0, bytes.size());
        if (use == platform::CacheUse::Pass) {
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls.front(), Call(0, 0, POSIX_FADV_RANDOM));
            EXPECT_EQ(calls.back(), Call(0, 0, POSIX_FADV_NORMAL));
            EXPECT_EQ(cached, 0u);
        } else {
            EXPECT_TRUE(calls.empty());
            EXPECT_GE(cached * kPage, read);
        }
    }
}

// A look in place sees cached bytes with no copy, refuses what is not all
// cached (looking would bring it in) and, where the file is cut short under
// it, ends with the system's SIGBUS caught instead of the process.
TEST(CacheAdvice, ALookInPlaceSeesOnlyCachedBytesAndOutlivesAFileCutShort) {
    testing_support::TempDir dir;
    std::vector<std::uint8_t> bytes;
    const std::string path = ColdFile(dir, 2 * kMiB, bytes);
    if (path.empty()) GTEST_SKIP() << "the temporary folder's file system keeps its pages in memory";
    ReadInto(path, 0, 1 * kMiB, false);
    const auto before = CachedPages(path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A look neither allocates nor takes a lock: it copies into room made before.
    std::vector<std::uint8_t> seen(70000, 0);
    bool looked = false;
    auto copy = [&](std::size_t size) {
        return [&seen, &looked, size](const std::uint8_t* at) {
            std::memcpy(seen.data(), at, size);
            looked = true;
        };
    };
    EXPECT_TRUE(platform::LookAtCached(fd, bytes.size(), 5000, 70000, copy(70000)));
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), bytes.begin() + 5000));
    looked = false;
    EXPECT_FALSE(platform::LookAtCached(fd, bytes.size(), kMiB - 4096, 8192, copy(8192)));  // half cached
    EXPECT_FALSE(platform::LookAtCached(fd, bytes.size(), 2 * kMiB - 10, 20, copy(20)));    // past the end
    EXPECT_FALSE(looked);
    EXPECT_EQ(Differences(before, CachedPages(path)), "");

    int cut = -1;
    bool lookedPastTheCut = false;
    EXPECT_FALSE(platform::LookAtCached(fd, bytes.size(), 0, kMiB, [&](const std::uint8_t* at) {
        cut = ::ftruncate(fd, 4096);
        const volatile std::uint8_t past = at[kMiB - 1];
        (void)past;
        lookedPastTheCut = true;
    }));
    EXPECT_EQ(cut, 0);
    EXPECT_FALSE(lookedPastTheCut);
    ::close(fd);
}

// Pages of a file mapped in place over a block of memory: only where the cache
// holds them all and the offsets lie on page boundaries; elsewhere the block
// stays zero and nothing enters the cache. A write changes the block's copy of
// the page, never the file, and a block that several mappings make up grows
// and shrinks with every byte kept.
TEST(CacheAdvice, CachedPagesMappedInPlaceAreTheFilesBytesAndWritesStayInMemory) {
    testing_support::TempDir dir;
    std::vector<std::uint8_t> bytes;
    const std::string path = ColdFile(dir, 2 * kMiB, bytes);
    if (path.empty()) GTEST_SKIP() << "the temporary folder's file system keeps its pages in memory";
    ReadInto(path, 0, 1 * kMiB, false);
    const auto before = CachedPages(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto* block = static_cast<std::uint8_t*>(platform::AllocateLargeMapping(4 * kMiB));
    ASSERT_NE(block, nullptr);
    ASSERT_GE(platform::MappedBytes(block), 4 * kMiB);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % kPage, 0u);
    struct Case {
        const char* what;
        std::uint64_t offset;
        std::size_t size;
        std::size_t at;  // in the block
        bool mapped;
    };
    const Case cases[] = {
        {"cached", 0, 64 * 1024, 0, true},
        {"cached, elsewhere in the block", 256 * 1024, 512 * 1024, kMiB, true},
        {"half cached", kMiB - 2 * kPage, 4 * kPage, 2 * kMiB, false},
        {"not cached", kMiB + kPage, 8 * kPage, 2 * kMiB + 64 * kPage, false},
        {"off a page boundary in the file", 512, kPage, 3 * kMiB, false},
        {"past the end", 2 * kMiB - kPage, 2 * kPage, 3 * kMiB + 64 * kPage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::MapCachedAt(fd, bytes.size(), c.offset, c.size, block + c.at), c.mapped);
        if (c.mapped) {
            EXPECT_TRUE(std::equal(block + c.at, block + c.at + c.size, bytes.begin() + c.offset));
        } else {
            EXPECT_TRUE(std::all_of(block + c.at, block + c.at + c.size, [](std::uint8_t b) { return b == 0; }));
        }
    }
    EXPECT_EQ(Differences(before, CachedPages(path)), "");
    // Written: the block's copy changes, the file does not; the page beside
    // it still follows the file.
    block[100] = static_cast<std::uint8_t>(bytes[100] ^ 0xFF);
    block[3 * 1024 * 1024 - 1] = 0x5A;  // an unmapped page of the block
    std::uint8_t onDisk = 0;
    ASSERT_EQ(::pread(fd, &onDisk, 1, 100), 1);
    EXPECT_EQ(onDisk, bytes[100]);
    EXPECT_EQ(block[kPage + 7], bytes[kPage + 7]);
    const std::vector<std::uint8_t> held(block, block + 4 * kMiB);
    // Grown past what one remap can move, then shrunk: every byte kept.
    auto* grown = static_cast<std::uint8_t*>(platform::ReallocateLarge(block, 16 * kMiB));
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(std::equal(held.begin(), held.end(), grown));
    EXPECT_TRUE(std::all_of(grown + 4 * kMiB, grown + 16 * kMiB, [](std::uint8_t b) { return b == 0; }));
    grown[10 * kMiB] = 1;
    auto* shrunk = static_cast<std::uint8_t*>(platform::ReallocateLarge(grown, 3 * kMiB));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_TRUE(std::equal(held.begin(), held.begin() + 3 * kMiB, shrunk));
    platform::FreeLarge(shrunk);
    EXPECT_EQ(Differences(before, CachedPages(path)), "");
    ::close(fd);
}

// Pages mapped in place that the system let go and can no longer read (the
// image cut short, the medium gone) read as zeros, even after the block
// moved, and the process lives on. (Cutting a file short takes this
// process's written copies of its pages too: the kernel discards them.)
TEST(CacheAdvice, MappedPagesThatCannotBeReadAgainReadAsZeros) {
    testing_support::TempDir dir;
    std::vector<std::uint8_t> bytes;
    const std::string path = ColdFile(dir, 2 * kMiB, bytes);
    if (path.empty()) GTEST_SKIP() << "the temporary folder's file system keeps its pages in memory";
    ReadInto(path, 0, kMiB, false);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto* block = static_cast<std::uint8_t*>(platform::AllocateLargeMapping(4 * kMiB));
    ASSERT_NE(block, nullptr);
    ASSERT_TRUE(platform::MapCachedAt(fd, bytes.size(), 0, kMiB, block));
    // Moved: the block grows past what one remap moves.
    auto* grown = static_cast<std::uint8_t*>(platform::ReallocateLarge(block, 16 * kMiB));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[3 * kPage + 1], bytes[3 * kPage + 1]);
    const std::uint64_t lost = platform::MappedPagesLost();
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    ::madvise(grown + kPage, kMiB - kPage, MADV_DONTNEED);
    EXPECT_EQ(grown[3 * kPage + 1], 0);
    EXPECT_EQ(grown[kMiB - 1], 0);
    EXPECT_GE(platform::MappedPagesLost(), lost + 2);
    EXPECT_EQ(grown[4 * kMiB], 0);  // never mapped: no page lost there
    grown[3 * kPage + 1] = 7;  // the page taken in its place is memory like any other
    EXPECT_EQ(grown[3 * kPage + 1], 7);
    platform::FreeLarge(grown);
    ::close(fd);
}

}  // namespace

namespace {

// What the cache holds of a stretch, counted by the kernel, agrees with the
// page-by-page answer of mincore on a file half of which is cached; a system
// that cannot count says so (Unknown) and is asked page by page.
TEST(CacheAdvice, TheCountedResidencyOfAStretchAgreesWithItsPages) {
    testing_support::TempDir dir;
    std::vector<std::uint8_t> bytes;
    const std::string path = ColdFile(dir, 2 * kMiB, bytes);
    if (path.empty()) GTEST_SKIP() << "the temporary folder's file system keeps its pages in memory";
    ReadInto(path, 0, kMiB, false);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    if (platform::CacheResidency(fd, 0, kPage) == platform::Residency::Unknown) {
        ::close(fd);
        GTEST_SKIP() << "this kernel does not count cached pages (cachestat)";
    }
    struct Case {
        std::uint64_t from, until;
        platform::Residency want;
    };
    const Case cases[] = {
        {0, kMiB, platform::Residency::All},
        {kPage, 3 * kPage, platform::Residency::All},
        {kMiB, 2 * kMiB, platform::Residency::None},
        {kMiB - kPage, kMiB + kPage, platform::Residency::Some},
        {0, 2 * kMiB, platform::Residency::Some},
        {2 * kMiB, 3 * kMiB, platform::Residency::None},  // past the end: nothing held
    };
    const auto pages = CachedPages(path);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.until));
        EXPECT_EQ(platform::CacheResidency(fd, c.from, c.until), c.want);
        const std::size_t held = CountCached(pages, c.from, c.until);
        const std::size_t all = (std::min<std::uint64_t>(c.until, 2 * kMiB) - std::min<std::uint64_t>(c.from, 2 * kMiB)) / kPage;
        if (c.want == platform::Residency::All) {
            EXPECT_EQ(held, all);
        } else if (c.want == platform::Residency::None) {
            EXPECT_EQ(held, 0u);
        }
    }
    // Not on page boundaries, or empty: not asked.
    EXPECT_EQ(platform::CacheResidency(fd, 100, kMiB), platform::Residency::Unknown);
    EXPECT_EQ(platform::CacheResidency(fd, kMiB, kMiB), platform::Residency::Unknown);
    // Asking brought nothing in.
    EXPECT_EQ(Differences(pages, CachedPages(path)), "");
    ::close(fd);
}

}  // namespace
