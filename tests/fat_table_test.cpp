// The in-memory FAT: entry access per type, the free search, the end mark.
#include <gtest/gtest.h>

#include <cstring>

#include "fat/fattable.h"
#include "platform/faults.h"

namespace {

fat::FatTable Table(fat::FatType type, std::vector<std::uint8_t> bytes) {
    auto buffer = platform::Allocate(bytes.size(), false);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    fat::FatTable table;
    table.Reset(type, std::move(buffer), bytes.size());
    return table;
}

TEST(FatTable, Fat12OddAndEvenEntriesShareAWord) {
    // Entries 2 = 0x123 and 3 = 0x456 packed in bytes 3..5: 23 61 45.
    auto table = Table(fat::FatType::Fat12, {0xF8, 0xFF, 0xFF, 0x23, 0x61, 0x45, 0x00, 0x00, 0x00});
    EXPECT_EQ(table.Entry(2), 0x123u);
    EXPECT_EQ(table.Entry(3), 0x456u);
    EXPECT_EQ(table.Entry(4), 0u);
    // The mark of an even entry keeps the odd neighbour's 4 bits, and back.
    ASSERT_TRUE(table.MarkEndOfChain(2));
    EXPECT_EQ(table.Entry(2), 0xFFFu);
    EXPECT_EQ(table.Entry(3), 0x456u);
    auto other = Table(fat::FatType::Fat12, {0xF8, 0xFF, 0xFF, 0x23, 0x61, 0x45, 0x00, 0x00, 0x00});
    ASSERT_TRUE(other.MarkEndOfChain(3));
    EXPECT_EQ(other.Entry(3), 0xFFFu);
    EXPECT_EQ(other.Entry(2), 0x123u);
}

TEST(FatTable, Fat32ReservedBitsCountForTheFreeSearchOnly) {
    std::vector<std::uint8_t> bytes(4 * 6, 0);
    bytes[4 * 3 + 3] = 0xF0;  // entry 3: only reserved bits set
    auto table = Table(fat::FatType::Fat32, bytes);
    EXPECT_EQ(table.Entry(3), 0u);
    EXPECT_EQ(table.RawEntry(3), 0xF0000000u);
    EXPECT_EQ(table.NextFreeAfter(2), 4u);
    ASSERT_TRUE(table.MarkEndOfChain(4));
    EXPECT_EQ(table.RawEntry(4), 0xFFFFFFFFu);
}

TEST(FatTable, SearchesAndLookupsStopAtTheEndOfTheCopy) {
    // FAT16, 4 entries; entry 3 in use: no free cluster after 2.
    auto table = Table(fat::FatType::Fat16, {0xF8, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x05, 0x00});
    EXPECT_EQ(table.EntryCount(), 4u);
    EXPECT_EQ(table.NextFreeAfter(1), 2u);
    EXPECT_FALSE(table.NextFreeAfter(2).has_value());
    EXPECT_FALSE(table.InBounds(4));
    EXPECT_EQ(table.Entry(4), 0xFFFFFFFFu);  // never free
    EXPECT_FALSE(table.MarkEndOfChain(4));
    EXPECT_TRUE(table.LinksOn(5));
    EXPECT_FALSE(table.LinksOn(0xFFF7));
    EXPECT_FALSE(table.LinksOn(1));
}

}  // namespace
