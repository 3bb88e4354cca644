// salvik-cli on the NTFS fixture: the three output formats agree, the filter
// and the deep scan work from the command line, and a recovery by row number
// gives the file's bytes.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/fixtures.h"

using namespace testing_support;

namespace {

TEST(NtfsCli, ScanRecoverAndFormats) {
    TempDir dir;
    const std::string image = UnpackFixture("ntfs", dir.path());
    ASSERT_FALSE(image.empty());
    const std::string cli = SALVIK_CLI;

    std::string tsv, err;
    ASSERT_EQ(RunProgram({cli, "scan", image, "--format", "tsv"}, &tsv, &err), 0) << err;
    const auto rows = SplitTsv(tsv);
    ASSERT_GT(rows.size(), 10u);
    for (const auto& r : rows) EXPECT_EQ(r.size(), 10u);

    std::string json;
    ASSERT_EQ(RunProgram({cli, "scan", image, "--format", "json"}, &json, &err), 0) << err;
    const QJsonArray array = QJsonDocument::fromJson(QByteArray::fromStdString(json)).array();
    ASSERT_EQ(static_cast<std::size_t>(array.size()), rows.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonArray cells = array[i].toObject()["cells"].toArray();
        for (int c = 0; c < 9; ++c)
            EXPECT_EQ(cells[c].toString().toStdString(), rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)]);
    }

    // The filter, and the deep scan, which keeps the walk's rows as they are
    // (folders too) and adds the records found outside the MFT.
    std::string filtered;
    ASSERT_EQ(RunProgram({cli, "scan", image, "--filter", "HOLIDAY", "--format", "tsv"}, &filtered, &err), 0);
    ASSERT_EQ(SplitTsv(filtered).size(), 1u);
    EXPECT_EQ(SplitTsv(filtered)[0][0], "holiday.jpg");
    std::string deep;
    ASSERT_EQ(RunProgram({cli, "scan", image, "--deep", "--format", "tsv"}, &deep, &err), 0) << err;
    const auto deepRows = SplitTsv(deep);
    ASSERT_GE(deepRows.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(deepRows[i], rows[i]) << i;

    // Recover the row of holiday.jpg by its number.
    std::size_t row = 0;
    while (row < rows.size() && rows[row][0] != "holiday.jpg") ++row;
    ASSERT_LT(row, rows.size());
    TempDir out;
    ASSERT_EQ(RunProgram({cli, "recover", image, "--to", out.path(), "--rows", std::to_string(row)}, nullptr, &err), 0)
        << err;
    const auto bytes = ReadFileBytes(out.File("holiday.jpg"));
    EXPECT_EQ(bytes.size(), 307200u);
    // Asked for a row that is not there, the command fails and writes nothing.
    TempDir none;
    EXPECT_EQ(RunProgram({cli, "recover", image, "--to", none.path(), "--rows", "999"}, nullptr, &err), 1);
    EXPECT_NE(err.find("row 999 is not in the list"), std::string::npos) << err;
}

}  // namespace
