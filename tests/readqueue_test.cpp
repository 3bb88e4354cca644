// Blocks read ahead by helper threads come back in the order asked for.
#include <gtest/gtest.h>

#include <sched.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/readqueue.h"

namespace {

std::vector<platform::ReadQueue::Reader> Readers(const std::vector<std::uint8_t>& bytes, int count) {
    std::vector<platform::ReadQueue::Reader> readers;
    for (int i = 0; i < count; ++i) {
        readers.push_back([&bytes](std::uint64_t offset, std::uint8_t* into, std::size_t size, std::size_t& got) {
            if (offset == 7000) return false;  // an unreadable block
            got = std::min<std::size_t>(size, bytes.size() - offset);
            std::memcpy(into, bytes.data() + offset, got);
            return true;
        });
    }
    return readers;
}

TEST(ReadQueue, BlocksComeBackInOrderReadOrNot) {
    std::vector<std::uint8_t> bytes(64 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 / 7);
    for (int helpers : {0, 1, 2}) {
        platform::ReadQueue queue(Readers(bytes, helpers), 4096);
        for (int round = 0; round < 2; ++round) {
            std::vector<std::uint64_t> asked;
            for (std::uint64_t offset = 0; offset + 4096 <= bytes.size(); offset += 1000) {
                // Every third block is only a place in the order.
                queue.Submit(offset, 100 + offset % 3000, offset % 3 != 0);
                asked.push_back(offset);
            }
            EXPECT_EQ(queue.End(), asked.back() + 100 + asked.back() % 3000);
            if (round == 1) {
                queue.Clear();  // what was asked is dropped, and the queue goes on
                EXPECT_EQ(queue.Queued(), 0u);
                queue.Submit(5000, 500);
                asked = {5000};
            }
            platform::ReadQueue::Block block;
            for (std::uint64_t offset : asked) {
                std::uint64_t front = 0;
                std::size_t size = 0;
                ASSERT_TRUE(queue.Front(front, size));
                EXPECT_EQ(front, offset);
                ASSERT_TRUE(queue.Take(block));
                EXPECT_EQ(block.offset, offset);
                const bool readable = helpers > 0 && (offset % 3 != 0 || round == 1) && offset != 7000;
                ASSERT_EQ(block.read, readable) << helpers << " " << offset;
                if (readable) {
                    ASSERT_EQ(block.got, block.size);
                    EXPECT_EQ(std::memcmp(block.data.get(), bytes.data() + offset, block.size), 0) << offset;
                }
                queue.Recycle(std::move(block));
            }
            EXPECT_FALSE(queue.Take(block));
        }
    }
}

// A helper sifts each block as it reads it, in pieces; the examining thread
// gets the marks, in order, and the bytes each mark reaches, also where a
// reach crosses from one piece into the next or ends at the block's end.
TEST(ReadQueue, SiftedBlocksHoldWhatTheirMarksReach) {
    constexpr std::size_t kUnit = 32;
    constexpr std::size_t kReach = 100;
    std::vector<std::uint8_t> bytes(3 << 20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251 == 0xAA ? 0 : i % 251);
    // Marks: two close together (their reaches overlap), one a unit before a
    // piece's end (its reach runs into the next piece), one at a block's end.
    const std::size_t piece = 256 << 10;
    const std::vector<std::size_t> placed = {64, 96, piece - kUnit, (1 << 20) - kUnit, 5 * piece + 3 * kUnit};
    for (const std::size_t at : placed) bytes[at] = 0xAA;
    platform::ReadQueue::Sifting sifting{
        [](const std::uint8_t* data, std::size_t size, std::vector<std::uint32_t>& marks) {
            for (std::size_t at = 0; at + kUnit <= size; at += kUnit)
                if (data[at] == 0xAA) marks.push_back(static_cast<std::uint32_t>(at));
        },
        kUnit, kReach, {}, {}, {}};
    for (int helpers : {1, 2}) {
        // With two helpers the second block counts as not cached: it is read
        // whole and sifted then, to the same marks.
        sifting.cached = helpers == 1 ? nullptr : std::function<bool(std::uint64_t, std::size_t)>(
                                                      [](std::uint64_t offset, std::size_t) { return offset == 0; });
        platform::ReadQueue queue(Readers(bytes, helpers), 2 << 20, sifting);
        queue.Submit(0, 1 << 20);
        queue.Submit(1 << 20, 2 << 20);
        queue.Submit(7000, 64);  // unreadable: not sifted, the examining thread reads it
        platform::ReadQueue::Block block;
        std::vector<std::size_t> seen;
        while (queue.Take(block)) {
            if (block.offset == 7000) {
                EXPECT_FALSE(block.read);
                EXPECT_FALSE(block.sifted);
                continue;
            }
            ASSERT_TRUE(block.Whole());
            ASSERT_TRUE(block.sifted);
            for (const std::uint32_t mark : block.marks) {
                seen.push_back(block.offset + mark);
                const std::size_t end = std::min<std::size_t>(mark + kReach, block.size);
                EXPECT_EQ(std::memcmp(block.data.get() + mark, bytes.data() + block.offset + mark, end - mark), 0)
                    << helpers << " " << block.offset + mark;
            }
            queue.Recycle(std::move(block));
        }
        EXPECT_EQ(seen, placed) << helpers;
    }
}

}  // namespace

// A block that lies wholly in a hole of a sparse image comes back at once,
// sifted with no marks and no data, and neither read nor sifted; a block
// that only touches a hole is read and sifted as any other.
TEST(ReadQueue, ABlockInAHoleComesBackSiftedWithNothingInIt) {
    std::vector<std::uint8_t> bytes(4 << 20, 0);
    bytes[(3 << 20) + 64] = 0xAA;
    std::atomic<int> sifts{0};
    platform::ReadQueue::Sifting sifting{
        [&sifts](const std::uint8_t* data, std::size_t size, std::vector<std::uint32_t>& marks) {
            ++sifts;
            for (std::size_t at = 0; at < size; at += 32)
                if (data[at] == 0xAA) marks.push_back(static_cast<std::uint32_t>(at));
        },
        32, 32, {}, {},
        // The first three MiB are a hole.
        [](std::uint64_t offset, std::size_t size) { return offset + size <= (3u << 20); }};
    platform::ReadQueue queue(Readers(bytes, 2), 2 << 20, sifting);
    queue.Submit(0, 2 << 20);
    platform::ReadQueue::Block block;
    ASSERT_TRUE(queue.Take(block));
    EXPECT_TRUE(block.Whole());
    EXPECT_TRUE(block.sifted);
    EXPECT_TRUE(block.marks.empty());
    EXPECT_FALSE(block.data);
    EXPECT_EQ(sifts.load(), 0);
    queue.Recycle(std::move(block));
    queue.Submit(2 << 20, 2 << 20);
    ASSERT_TRUE(queue.Take(block));
    ASSERT_TRUE(block.Whole());
    ASSERT_TRUE(block.sifted);
    ASSERT_EQ(block.marks.size(), 1u);
    EXPECT_EQ(block.marks[0], (1u << 20) + 64);
    EXPECT_GT(sifts.load(), 0);
    queue.Recycle(std::move(block));
    EXPECT_FALSE(queue.Take(block));
}

// Helpers for every processor the process may run on, within bounds, and
// enough blocks in flight for all of them.
TEST(ReadQueue, HelpersAndBlocksInFlight) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(platform::ScanHelpers(), std::clamp(CPU_COUNT(&set) - 1, 4, 8));
    // Run on one processor alone, the scan still keeps four requests out.
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const int alone = platform::ScanHelpers();
    ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(alone, 4);
    EXPECT_EQ(platform::BlocksAhead(2, 16), 16u);
    EXPECT_EQ(platform::BlocksAhead(8, 4), 18u);
}

// On one processor, four helpers: from the cache no more than two copy at
// once, while reads from the medium (the cache holds nothing) all go out
// side by side, each helper waiting for the medium rather than for a turn.
TEST(ReadQueue, CopiesFromTheCacheTakeTurnsReadsFromTheMediumDoNot) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    std::vector<std::uint8_t> bytes(64 * 4096, 0);
    for (const bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "from the cache" : "from the medium");
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        std::vector<platform::ReadQueue::Reader> readers;
        for (int i = 0; i < 4; ++i) {
            readers.push_back([&](std::uint64_t offset, std::uint8_t* into, std::size_t size, std::size_t& got) {
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                // Long enough for every helper free to come in meanwhile.
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
                while (std::chrono::steady_clock::now() < until && most.load() < 4) std::this_thread::yield();
                got = size;
                std::memcpy(into, bytes.data() + offset, size);
                --inside;
                return true;
            });
        }
        platform::ReadQueue::Sifting sifting{
            [](const std::uint8_t*, std::size_t, std::vector<std::uint32_t>&) {}, 4096, 4096,
            [cached](std::uint64_t, std::size_t) { return cached; }, {}, {}};
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        ASSERT_EQ(platform::CopyingHelpers(), 2);
        auto queue = std::make_unique<platform::ReadQueue>(std::move(readers), 4096, std::move(sifting));
        ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
        for (std::uint64_t offset = 0; offset < bytes.size(); offset += 4096) queue->Submit(offset, 4096);
        platform::ReadQueue::Block block;
        int taken = 0;
        while (queue->Take(block)) {
            EXPECT_TRUE(block.Whole() && block.sifted);
            queue->Recycle(std::move(block));
            ++taken;
        }
        queue.reset();
        EXPECT_EQ(taken, 64);
        if (cached)
            EXPECT_LE(most.load(), 2);
        else
            EXPECT_EQ(most.load(), 4);
    }
}
