// Directory entries: short names, long-name collection, clusters, times and
// attribute letters.
#include <gtest/gtest.h>

#include "fat/direntry.h"
#include "fat_support.h"

using fat_testing::LongEntries;
using fat_testing::ShortEntry;

namespace {

std::string NameOf(const std::vector<std::uint8_t>& bytes) { return fat::ShortName(fat::DirEntry(bytes.data())); }

struct ShortCase {
    const char* label;
    std::string raw11;
    std::string shown;
};

TEST(FatShortName, TableOfNamingCases) {
    const ShortCase cases[] = {
        {"deleted first byte", "\xE5OTES   TXT", "$OTES.TXT"},
        {"extension keeps its blanks", "A       B  ", "A.B  "},
        {"blank extension shows no dot", "README     ", "README"},
        {"0x05 stands for 0xE5", "\x05" "ABC    TXT", "\xE5" "ABC.TXT"},
        {"eight characters and extension", "ABCDEFGHTXT", "ABCDEFGH.TXT"},
        {"eight characters, no extension", "ABCDEFGH   ", "ABCDEFGH"},
        {"a blank inside cuts the name", "AB CD   DOC", "AB.DOC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NameOf(ShortEntry(c.raw11, 0x20, 2, 1)), c.shown) << c.label;
    }
}

TEST(FatEntry, FirstClusterPerTypeAndFat32TopBitsCleared) {
    const auto e = ShortEntry("FILE    BIN", 0x20, 0xF0012345, 10);
    const fat::DirEntry entry(e.data());
    EXPECT_EQ(entry.FirstCluster(fat::FatType::Fat12), 0x2345u);
    EXPECT_EQ(entry.FirstCluster(fat::FatType::Fat16), 0x2345u);
    EXPECT_EQ(entry.FirstCluster(fat::FatType::Fat32), 0x00012345u);
    EXPECT_EQ(entry.Size(), 10u);
}

TEST(FatEntry, LongNameNeedsAttributesExactlyFAndByte12Zero) {
    auto lfn = LongEntries(u"x", false)[0];
    EXPECT_TRUE(fat::DirEntry(lfn.data()).IsLongName());
    lfn[12] = 1;
    EXPECT_FALSE(fat::DirEntry(lfn.data()).IsLongName());
    lfn[12] = 0;
    lfn[11] = 0x2F;
    EXPECT_FALSE(fat::DirEntry(lfn.data()).IsLongName());
}

TEST(FatEntry, TimeAndAttributeText) {
    // 2001-09-01 13:33:58: seconds are dropped.
    const auto e = ShortEntry("A       TXT", 0x37, 2, 1, 0x2B21, 0x6C3D);
    EXPECT_EQ(fat::TimeText(fat::DirEntry(e.data())), "2001/09/01 13:33");
    EXPECT_EQ(fat::MakeAttributeText(0x37), "R-H-S-D-A");
    EXPECT_EQ(fat::MakeAttributeText(0x08), "");
    // A date of 0 is no date: the cell stays empty.
    const auto zero = ShortEntry("A       TXT", 0x20, 2, 1, 0, 0);
    EXPECT_EQ(fat::TimeText(fat::DirEntry(zero.data())), "");
}

TEST(FatEntry, SafeNamesNeverLeaveTheFolder) {
    EXPECT_EQ(fat::SafeName("a/b\\c"), "a_b_c");
    EXPECT_EQ(fat::SafeName(".."), "__");
    EXPECT_EQ(fat::SafeName("."), "_");
    EXPECT_EQ(fat::SafeName(std::string("ok\0../x", 7)), "ok");
    EXPECT_EQ(fat::SafeName("...txt"), "...txt");
}

// Feeds a buffer of entries to a collector the way a scanner does and returns
// the name given to the short entry at `shortAt`.
std::string Collect(fat::LongNameCollector::Rule rule, const std::vector<std::vector<std::uint8_t>>& entries,
                    std::size_t shortAt) {
    fat::LongNameCollector names(rule);
    std::string name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const fat::DirEntry entry(entries[i].data());
        if (entry.IsLongName()) {
            names.Collect(entry, i);
        } else if (i == shortAt) {
            names.Name(entry, i, name);
            return name;
        } else {
            names.Name(entry, i, name);
        }
    }
    return "<none>";
}

TEST(FatLongName, AssembledInOrderAndConvertedToUtf8) {
    auto entries = LongEntries(u"Grüße aus Köln – 日本語.txt", true);
    entries.push_back(ShortEntry("\xE5RUSSE~1TXT", 0x20, 5, 10));
    EXPECT_EQ(Collect(fat::LongNameCollector::Rule::Walk, entries, entries.size() - 1), "Grüße aus Köln – 日本語.txt");
}

TEST(FatLongName, A117CharacterNameIsShownWhole) {
    std::u16string name;
    for (int i = 0; i < 117; ++i) name += static_cast<char16_t>(u'a' + i % 26);
    auto entries = LongEntries(name, false);
    ASSERT_EQ(entries.size(), 9u);
    entries.push_back(ShortEntry("AAAAAA~1   ", 0x20, 5, 10));
    const std::string expected(name.begin(), name.end());
    for (auto rule : {fat::LongNameCollector::Rule::Walk, fat::LongNameCollector::Rule::DeepScan})
        EXPECT_EQ(Collect(rule, entries, 9), expected);
}

TEST(FatLongName, LongEntriesNotDirectlyInFrontAreNotUsed) {
    auto entries = LongEntries(u"Long name.txt", true);
    entries.push_back(ShortEntry("OTHER   TXT", 0x20, 5, 10));  // in between
    entries.push_back(ShortEntry("\xE5ONGNA~1TXT", 0x20, 6, 10));
    EXPECT_EQ(Collect(fat::LongNameCollector::Rule::Walk, entries, 2), "$ONGNA~1.TXT");
}

TEST(FatLongName, FirstShortEntryWithoutLongNameGetsItsShortName) {
    // At position 1, with nothing collected: never "the entry before".
    const std::vector<std::vector<std::uint8_t>> entries = {ShortEntry("FIRST   TXT", 0x20, 3, 1),
                                                            ShortEntry("\xE5" "ECOND  TXT", 0x20, 4, 1)};
    EXPECT_EQ(Collect(fat::LongNameCollector::Rule::DeepScan, entries, 1), "$ECOND.TXT");
}

TEST(FatLongName, ATenthPieceIsIgnoredByTheWalkAndRestartsTheDeepScan) {
    std::u16string name;
    for (int i = 0; i < 130; ++i) name += static_cast<char16_t>(u'A' + i / 13);  // AAAA...BBBB... 10 pieces
    auto entries = LongEntries(name, true);
    ASSERT_EQ(entries.size(), 10u);
    entries.push_back(ShortEntry("\xE5" "AAAAA~1   ", 0x20, 5, 10));
    // The walk keeps the first nine pieces it met (the end of the name) and
    // still takes the long name, since the tenth stands right before the entry.
    EXPECT_EQ(Collect(fat::LongNameCollector::Rule::Walk, entries, 10), std::string(name.begin() + 13, name.end()));
    // The deep scan drops the tenth and does not count it as taken: the entry
    // before the short one is not the last one taken, so the short name shows.
    EXPECT_EQ(Collect(fat::LongNameCollector::Rule::DeepScan, entries, 10), "$AAAAA~1");
}

}  // namespace
