// What a deep scan's readers tell the page cache: the reads run in order, and
// what lies behind them is given back; recovery readers leave the cache alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/fileobject.h"
#include "platform/readqueue.h"
#include "support/fixtures.h"

namespace {

using Call = std::tuple<std::int64_t, std::int64_t, int>;  // offset, length, advice
std::mutex g_callsMutex;
std::vector<Call> g_calls;

int Record(int, std::int64_t offset, std::int64_t length, int advice) {
    std::lock_guard lock(g_callsMutex);
    g_calls.emplace_back(offset, length, advice);
    return 0;
}

std::vector<Call> TakeCalls() {
    std::lock_guard lock(g_callsMutex);
    return std::exchange(g_calls, {});
}

// Reads blocks of the file through a reader of the given use and returns the
// advice it gave.
std::vector<Call> AdviceOfReads(const std::string& path, platform::CacheUse use,
                                const std::vector<std::pair<std::uint64_t, std::size_t>>& blocks) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    const auto file = platform::LookupHandleAs<platform::FileObject>(h);
    auto* device = dynamic_cast<platform::PosixDevice*>(file->SharedDevice().get());
    EXPECT_NE(device, nullptr);
    device->SetCacheAdvisor(Record);
    TakeCalls();
    {
        platform::ReadQueue queue(platform::VolumeReaders(h, 1, use), 64 * 1024);
        for (const auto& [offset, size] : blocks) queue.Submit(offset, size);
        platform::ReadQueue::Block block;
        while (queue.Take(block)) queue.Recycle(std::move(block));
    }
    CloseHandle(h);
    return TakeCalls();
}

TEST(CacheAdvice, ScanReadersGiveBackWhatLiesWellBehindThemAndRecoveryReadersDoNot) {
    testing_support::TempDir dir;
    const std::string path = dir.File("volume.img");
    ASSERT_TRUE(testing_support::WriteFileBytes(path, {}));
    ASSERT_EQ(::truncate(path.c_str(), 100 << 20), 0);  // sparse: 100 MiB of nothing
    constexpr std::int64_t kMiB = 1 << 20, kBlock = 64 << 10;
    const std::vector<std::pair<std::uint64_t, std::size_t>> blocks = {
        {0, kBlock}, {40 * kMiB, kBlock}, {90 * kMiB, kBlock}, {20 * kMiB, kBlock}};

    // 32 MiB behind the furthest read, the gaps between reads included; the
    // rest when the readers go.
    EXPECT_EQ(AdviceOfReads(path, platform::CacheUse::PassInOrder, blocks),
              (std::vector<Call>{{0, 0, POSIX_FADV_SEQUENTIAL},
                                 {0, 8 * kMiB + kBlock, POSIX_FADV_DONTNEED},
                                 {8 * kMiB + kBlock, 50 * kMiB, POSIX_FADV_DONTNEED},
                                 {58 * kMiB + kBlock, 64 * kMiB, POSIX_FADV_DONTNEED},
                                 {0, 0, POSIX_FADV_NORMAL}}));
    EXPECT_TRUE(AdviceOfReads(path, platform::CacheUse::Keep, blocks).empty());
}

TEST(CacheAdvice, APartitionGivesBackItsOwnBytesOfTheWholeDevice) {
    testing_support::TempDir dir;
    const std::string path = dir.File("disk.img");
    testing_support::WriteFileBytes(path, std::vector<std::uint8_t>(64 * 1024, 0));
    auto whole = std::make_shared<platform::PosixDevice>(::open(path.c_str(), O_RDONLY | O_CLOEXEC), false, false);
    whole->SetCacheAdvisor(Record);
    platform::PartitionDevice partition(whole, 4096, 8192);
    TakeCalls();
    partition.DropCached(1024, 4096);
    partition.DropCached(6144, 4096);  // cut at the partition's end
    partition.DropCached(8192, 512);   // wholly past it: nothing
    partition.AdviseReads(platform::ReadPattern::Planned);
    EXPECT_EQ(TakeCalls(), (std::vector<Call>{{5120, 4096, POSIX_FADV_DONTNEED},
                                              {10240, 2048, POSIX_FADV_DONTNEED},
                                              {0, 0, POSIX_FADV_RANDOM}}));
}

}  // namespace
