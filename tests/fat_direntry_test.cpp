// Directory entries: short names, long-name collection, clusters, times and
// attribute letters.
#include <gtest/gtest.h>
#include <iconv.h>

#include "fat/direntry.h"
#include "fat/oemname.h"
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
std::string Collect(const std::vector<std::vector<std::uint8_t>>& entries, std::size_t shortAt,
                    std::size_t* pieces = nullptr) {
    fat::LongNameCollector names;
    std::string name;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const fat::DirEntry entry(entries[i].data());
        if (entry.IsLongName()) {
            names.Collect(entry, i);
        } else {
            names.Name(entry, i, name);
            if (i == shortAt) {
                if (pieces) *pieces = names.PiecesUsed();
                return name;
            }
        }
    }
    return "<none>";
}

TEST(FatLongName, AssembledInOrderAndConvertedToUtf8) {
    const auto entries = fat_testing::NamedEntries(u"Grüße aus Köln – 日本語.txt", "GRUSSE~1TXT", true, 0x20, 5, 10);
    EXPECT_EQ(Collect(entries, entries.size() - 1), "Grüße aus Köln – 日本語.txt");
}

TEST(FatLongName, WholeNamesUpTo255CharactersIn20Pieces) {
    for (std::size_t length : {117u, 118u, 200u, 255u}) {
        std::u16string name;
        for (std::size_t i = 0; i < length; ++i) name += static_cast<char16_t>(u'a' + i % 26);
        for (bool deleted : {false, true}) {
            const auto entries = fat_testing::NamedEntries(name, "ABCDEF~1   ", deleted, 0x20, 5, 10);
            std::size_t pieces = 0;
            EXPECT_EQ(Collect(entries, entries.size() - 1, &pieces), std::string(name.begin(), name.end()))
                << length << (deleted ? " deleted" : " live");
            EXPECT_EQ(pieces, (length + 12) / 13);
        }
    }
}

TEST(FatLongName, LongEntriesNotDirectlyInFrontAreNotUsed) {
    auto entries = LongEntries(u"Long name.txt", true, fat_testing::Checksum("LONGNA~1TXT"));
    entries.push_back(ShortEntry("OTHER   TXT", 0x20, 5, 10));  // in between
    entries.push_back(ShortEntry("\xE5ONGNA~1TXT", 0x20, 6, 10));
    EXPECT_EQ(Collect(entries, 2), "$ONGNA~1.TXT");
}

TEST(FatLongName, FirstShortEntryWithoutLongNameGetsItsShortName) {
    // At position 1, with nothing collected: never "the entry before".
    const std::vector<std::vector<std::uint8_t>> entries = {ShortEntry("FIRST   TXT", 0x20, 3, 1),
                                                            ShortEntry("\xE5" "ECOND  TXT", 0x20, 4, 1)};
    EXPECT_EQ(Collect(entries, 1), "$ECOND.TXT");
}

TEST(FatLongName, AStaleLongNameWhoseChecksumDoesNotMatchGivesTheShortName) {
    struct Case {
        const char* label;
        std::uint8_t checksum;
        bool deleted;
        const char* shown;
    };
    const Case cases[] = {
        // The long name of a file deleted before; NOTES.TXT took its slots.
        {"live, other checksum", fat_testing::Checksum("BUDGET~1XLS"), false, "NOTES.TXT"},
        {"deleted, other checksum", fat_testing::Checksum("BUDGET~1XLS"), true, "$OTES.TXT"},
        // The checksum calls for first byte 'N', but the long name starts with 'B'.
        {"deleted, checksum of the entry", fat_testing::Checksum("NOTES   TXT"), true, "$OTES.TXT"},
        {"live, right checksum", fat_testing::Checksum("NOTES   TXT"), false, "Budget 2025 final.xlsx"},
    };
    for (const auto& c : cases) {
        auto entries = LongEntries(u"Budget 2025 final.xlsx", c.deleted, c.checksum);
        auto e = ShortEntry("NOTES   TXT", 0x20, 7, 16);
        if (c.deleted) e[0] = 0xE5;
        entries.push_back(e);
        EXPECT_EQ(Collect(entries, entries.size() - 1), c.shown) << c.label;
    }
    // A deleted name whose checksum fits gets its long name back.
    const auto fits = fat_testing::NamedEntries(u"Budget 2025 final.xlsx", "BUDGET~1XLS", true, 0x20, 7, 16);
    EXPECT_EQ(Collect(fits, fits.size() - 1), "Budget 2025 final.xlsx");
}

TEST(FatLongName, ADeletedNameCutByTheStartOfAClusterIsNotTakenForWhole) {
    // 26 characters: two full pieces, no terminator. In a deep-scan cluster
    // that starts with them, pieces in front may be lost: the short name shows.
    const std::u16string name = u"abcdefghijklmnopqrstuvwxyz";
    const auto entries = fat_testing::NamedEntries(name, "ABCDEF~1   ", true, 0x20, 5, 10);
    auto collect = [&](bool cutFront) {
        fat::LongNameCollector names(cutFront);
        std::string shown;
        for (std::size_t i = 0; i + 1 < entries.size(); ++i) names.Collect(fat::DirEntry(entries[i].data()), i);
        names.Name(fat::DirEntry(entries.back().data()), entries.size() - 1, shown);
        return shown;
    };
    EXPECT_EQ(collect(false), "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(collect(true), "$BCDEF~1");
    // A name that ends inside its last piece is whole wherever it starts.
    const auto ended = fat_testing::NamedEntries(u"abcdefghijklmnopqrstuvwxy", "ABCDEF~1   ", true, 0x20, 5, 10);
    fat::LongNameCollector names(true);
    std::string shown;
    for (std::size_t i = 0; i + 1 < ended.size(); ++i) names.Collect(fat::DirEntry(ended[i].data()), i);
    names.Name(fat::DirEntry(ended.back().data()), ended.size() - 1, shown);
    EXPECT_EQ(shown, "abcdefghijklmnopqrstuvwxy");
}

TEST(FatShortName, LowerCaseFlagsAndCodePages) {
    auto e = ShortEntry("\xE5RAG1   DAT", 0x20, 2, 1);
    e[12] = 0x18;
    EXPECT_EQ(NameOf(e), "$rag1.dat");
    e[12] = 0x08;
    EXPECT_EQ(NameOf(e), "$rag1.DAT");
    e[12] = 0x10;
    EXPECT_EQ(NameOf(e), "$RAG1.dat");
    // "ÉTÉ.TXT" in code page 850 (0x90 is É), and 437 by default.
    const auto ete = ShortEntry("\x90T\x90     TXT", 0x20, 2, 1);
    fat::OemCodePage cp850("850");
    ASSERT_TRUE(cp850.Valid());
    EXPECT_EQ(fat::ShortName(fat::DirEntry(ete.data()), cp850), "ÉTÉ.TXT");
    EXPECT_EQ(NameOf(ete), "ÉTÉ.TXT");  // 437 has É at 0x90 as well
    const auto sigma = ShortEntry("\x05" "ABC    TXT", 0x20, 2, 1);
    EXPECT_EQ(NameOf(sigma), "σABC.TXT");
    EXPECT_FALSE(fat::OemCodePage("no-such-page").Valid());
}

// Names of printable ASCII bytes alone skip iconv on one-byte code pages:
// each page must still give what iconv gives, and a name with any other
// byte (or a page of two-byte characters) goes through iconv.
TEST(FatOemName, PrintableAsciiDecodesAsIconvDoes) {
    std::string printable;
    for (int b = 0x20; b <= 0x7E; ++b) printable += static_cast<char>(b);
    for (const char* page : {"437", "850", "866", "1252", "CP932", "CP936"}) {
        SCOPED_TRACE(page);
        const fat::OemCodePage oem(page);
        if (!oem.Valid()) continue;  // a page this system's iconv lacks
        const iconv_t cd = iconv_open("UTF-8", fat::OemCodePage::IconvName(page).c_str());
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
        std::string want(printable.size() * 4, '\0');
        char* in = printable.data();
        char* out = want.data();
        std::size_t inLeft = printable.size(), outLeft = want.size();
        ASSERT_NE(iconv(cd, &in, &inLeft, &out, &outLeft), static_cast<std::size_t>(-1));
        want.resize(want.size() - outLeft);
        iconv_close(cd);
        EXPECT_EQ(oem.Decode(reinterpret_cast<const std::uint8_t*>(printable.data()), printable.size()), want);
    }
    // 0x83 0x41 is one character in code page 932, not 0x83 then "A".
    const fat::OemCodePage sjis("932");
    if (sjis.Valid()) {
        const std::uint8_t bytes[] = {0x83, 0x41, 'B'};
        EXPECT_EQ(sjis.Decode(bytes, sizeof bytes), "\xE3\x82\xA2" "B");  // katakana A, then B
    }
}

}  // namespace
