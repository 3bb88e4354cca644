// Cell formats, attribute letters, the root fix-up and the readers' parsing.
#include <gtest/gtest.h>

#include "core/rowformat.h"

namespace {

// Pins the exact text the core helpers give for list cells, padding and cut-offs included, and the
// numbers the parsers take back out of such text. The tests call free functions and share no
// state, so their order doesn't matter. The larger ones run tables of inputs, where a new edge
// case is one more row.
TEST(RowFormat, NumbersAndTimesUseTheListFormats) {
    EXPECT_EQ(core::FormatSize64(0), "          0");
    EXPECT_EQ(core::FormatSize64(5000000000ull), " 5000000000");  // beyond 32 bits
    // The width of 11 is a minimum: the largest 64-bit value has 20 digits and is printed whole,
    // without padding.
    EXPECT_EQ(core::FormatSize64(18446744073709551615ull), "18446744073709551615");
    EXPECT_EQ(core::FormatSize32(1234), "      1234");
    EXPECT_EQ(core::FormatSize32(static_cast<std::uint32_t>(5000000000ull)), " 705032704");  // the low 32 bits
    EXPECT_EQ(core::FormatTimeCell(2024, 2, 9, 7, 5), "2024/02/09 07:05");
    // A year below 1000 is padded with a space, not a zero, while month, day, hour and minute are
    // zero-padded.
    EXPECT_EQ(core::FormatTimeCell(980, 1, 1, 0, 0), " 980/01/01 00:00");
    // 400 characters come back as 254, the longest cell this formatter returns.
    EXPECT_EQ(core::FormatCell("%s", std::string(400, 'x').c_str()).size(), 254u);
    EXPECT_EQ(core::FormatTimeCell(12345, 12, 31, 23, 59), "12345/12/31 23:59");
}

TEST(RowFormat, JoinedCellsAreCutAsPrintfCutsThem) {
    const std::string longText(300, 'y');
    // The expected text comes from FormatCell, so both functions must cut alike: 250 z's leave
    // room for only "abcd" of the second part. The last pair holds an embedded null, where %s
    // stops, so the join must give "E:x".
    const std::pair<std::string, std::string> cases[] = {
        {"E:\\", "docs\\a"}, {"", ""}, {"E:", longText}, {longText, "tail"},
        {std::string(250, 'z'), "abcdefgh"}, {std::string("E:\0hidden", 10), "x"},
    };
    for (const auto& [first, second] : cases) {
        EXPECT_EQ(core::JoinCell(first, second), core::FormatCell("%s%s", first.c_str(), second.c_str()))
            << first.size() << "+" << second.size();
    }
}

TEST(RowFormat, NtfsAttributeLettersComeInTheirOrder) {
    struct Case {
        DWORD attributes;
        DWORD nameFlags;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, ""},
        {0x0002 | 0x0020 | 0x0800, 0, "H-A-C"},
        {0x0020, core::kNtfsNameFlagDirectory, "D-A"},
        {0x2000, 0, ""},  // not-content-indexed has no letter
        {0x0001 | 0x0004 | 0x4000 | 0x0080 | 0x0100, 0, "R-S-E-N-T"},
        {0x0200 | 0x0400 | 0x1000, core::kNtfsNameFlagIndexView, "Sp-Rp-O-I"},
        {0xFFFF, core::kNtfsNameFlagDirectory | core::kNtfsNameFlagIndexView, "R-H-S-D-A-E-N-T-Sp-Rp-C-O-I"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::NtfsAttributeText(c.attributes, c.nameFlags), c.text);
}

TEST(RowFormat, FatAttributeLetters) {
    EXPECT_EQ(core::FatAttributeText(0), "");
    EXPECT_EQ(core::FatAttributeText(0x20), "A");
    // Here the directory letter comes from attribute bit 0x10, with no separate name flags.
    EXPECT_EQ(core::FatAttributeText(0x10 | 0x02), "H-D");
    EXPECT_EQ(core::FatAttributeText(0x3F), "R-H-S-D-A");  // volume label (0x08) has none
}

TEST(RowFormat, RootFixUpShowsTheBareRoot) {
    EXPECT_EQ(core::RootFixup("E:\\."), "E:\\");
    // One-character folders and folders whose names start with a dot are real
    // folders, not the root.
    EXPECT_EQ(core::RootFixup("E:\\x"), "E:\\x");
    EXPECT_EQ(core::RootFixup("E:\\.git"), "E:\\.git");
    EXPECT_EQ(core::RootFixup("E:\\.git\\hooks"), "E:\\.git\\hooks");
    EXPECT_EQ(core::RootFixup("E:\\docs"), "E:\\docs");
    EXPECT_EQ(core::RootFixup("E:\\"), "E:\\");
}

TEST(RowFormat, VolumeSizesForPeople) {
    EXPECT_EQ(core::HumanSize(0), "0 B");
    EXPECT_EQ(core::HumanSize(1023), "1023 B");
    EXPECT_EQ(core::HumanSize(4u << 20), "4.0 MiB");
    EXPECT_EQ(core::HumanSize(256ull << 30), "256.0 GiB");
    // TiB is the largest unit, so 3 * 2^50 bytes show as 3072 TiB.
    EXPECT_EQ(core::HumanSize(3ull << 50), "3072.0 TiB");
}

TEST(RowFormat, ReadersParseCellsBack) {
    struct Case {
        const char* cell;
        int asInt;
        std::uint64_t asSize;
    };
    // Leading blanks are skipped and parsing stops at the first non-digit. Values too large are
    // held at the type's maximum, and a negative size reads as 0.
    const Case cases[] = {
        {"", 0, 0},
        {"  1234", 1234, 1234},
        {" 5000000000", 2147483647, 5000000000ull},
        {"-1", -1, 0},
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"99999999999999999999999", 2147483647, 18446744073709551615ull},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::ParseInt(c.cell), c.asInt) << c.cell;
        EXPECT_EQ(core::ParseSize64(c.cell), c.asSize) << c.cell;
    }
}

}  // namespace
