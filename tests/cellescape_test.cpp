// Cells with control characters: escaped in tsv, masked in the table, and a
// hostile name on a FAT volume listed by salvik-cli.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include "core/cellescape.h"
#include "fat_support.h"
#include "support/fixtures.h"

using testing_support::RunCli;
using testing_support::TempDir;

namespace {

TEST(CellEscape, TsvEscapesBackslashAndEveryControlByte) {
    const struct {
        std::string cell, tsv;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"a\tb", "a\\tb"},
        {"line1\nline2\r", "line1\\nline2\\r"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1B]0;title\x07", "\\x1B]0;title\\x07"},
        {"\x1F\x7F", "\\x1F\\x7F"},
        {"\\x1B", "\\\\x1B"},  // a literal backslash-x stays apart from an escape
        {"Grüße \xC2\x9B", "Grüße \xC2\x9B"},  // bytes above 0x7F pass as they are
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::EscapeTsvCell(c.cell), c.tsv) << c.tsv;
        EXPECT_EQ(testing_support::UnescapeTsvCell(core::EscapeTsvCell(c.cell)), c.cell) << c.tsv;
    }
}

TEST(CellEscape, TableMasksControlCharacters) {
    const struct {
        std::string cell, shown;
    } cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"a\tb\nc\rd", "a?b?c?d"},
        {"\x1B[2J\x07", "?[2J?"},
        {std::string("\0\x7F", 2), "??"},
        {"a\\b", "a\\b"},
        {"csi \xC2\x9B" "2J", "csi ?2J"},     // U+009B, the one-character CSI
        {"Grüße – 日本", "Grüße – 日本"},     // other UTF-8 stays
        {"cut \xC2", "cut \xC2"},             // a lone lead byte at the end
    };
    for (const auto& c : cases) EXPECT_EQ(core::MaskControlCharacters(c.cell), c.shown) << c.shown;
}

// A FAT16 volume whose deleted file has a long name with a tab, a newline and
// an escape sequence that would retitle the terminal window.
TEST(CellEscape, CliListsAHostileNameOnOneLine) {
    const std::u16string name = u"tab\there\nnew\x1B]0;pwned\x07.txt";
    const std::string utf8 = "tab\there\nnew\x1B]0;pwned\x07.txt";
    fat_testing::FatImage image(fat_testing::FatImage::Fat16, 512, 4, 4096);
    // Long-name entries count only with their short entry's checksum.
    auto entries = fat_testing::NamedEntries(name, "TABHER~1TXT", true, 0x20, 5, 100);
    entries.push_back(fat_testing::ShortEntry("\xE5" "THER   TXT", 0x20, 6, 10));
    image.Entries(image.RootOffset(), 0, entries).Fill(5, 'a').Fill(6, 'b');
    TempDir dir;
    const std::string path = dir.File("hostile.img");
    ASSERT_TRUE(testing_support::WriteFileBytes(path, image.bytes()));

    std::string out, err;
    ASSERT_EQ(RunCli({"scan", path, "--format", "tsv"}, &out, &err), 0) << err;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
    EXPECT_EQ(out.find('\x1B'), std::string::npos);
    const auto rows = testing_support::SplitTsv(out);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& row : rows) EXPECT_EQ(row.size(), 10u);  // nine cells and the state
    EXPECT_EQ(rows[0][0], utf8);
    ASSERT_EQ(rows[0][1].size(), 3u);
    EXPECT_EQ(rows[0][1].substr(1), ":\\");  // the root of the image's drive
    // The folder's backslash is escaped too, so every cell reads back as it was.
    EXPECT_NE(out.find("tab\\there\\nnew\\x1B]0;pwned\\x07.txt\t" + rows[0][1].substr(0, 2) + "\\\\\t"),
              std::string::npos)
        << out;

    ASSERT_EQ(RunCli({"scan", path}, &out, &err), 0) << err;
    EXPECT_NE(out.find("tab?here?new?]0;pwned?.txt"), std::string::npos) << out;
    EXPECT_FALSE(std::any_of(out.begin(), out.end(), [](char c) { return c == '\x1B' || c == '\x07' || c == '\t'; }));

    ASSERT_EQ(RunCli({"scan", path, "--format", "json"}, &out, &err), 0) << err;
    const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(out)).array();
    ASSERT_EQ(json.size(), 2);
    EXPECT_EQ(json[0].toObject()["name"].toString().toStdString(), utf8);
}

}  // namespace
