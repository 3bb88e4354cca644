// The program's version: the version note written at build time and read back
// from any file, the digit test and the version comparison.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"
#include "update/autoupdater.h"
#include "update_support.h"

using testing_support::TempDir;
using testing_support::WriteFileBytes;
using update::CAutoUpdater;
using update_test::MakeProgram;

namespace {

TEST(UpdateDigits, EveryCharacterMustBeADecimalDigit) {
    struct Case {
        const char* text;
        BOOL digits;
    } cases[] = {
        {"", TRUE},     {"0", TRUE},   {"0123456789", TRUE}, {"007", TRUE},  {"12a", FALSE}, {"a12", FALSE},
        {" 1", FALSE},  {"1 ", FALSE}, {"1\n", FALSE},       {"-1", FALSE},  {"+1", FALSE},  {"1.2", FALSE},
        {"\xd9\xa3", FALSE},  // an Arabic-Indic digit is not "0" to "9"
        {"/", FALSE},   {":", FALSE},  // the neighbours of "0" and "9"
    };
    for (const auto& c : cases) EXPECT_EQ(CAutoUpdater::IsAllDigits(c.text), c.digits) << '"' << c.text << '"';
}

TEST(UpdateVersionCompare, Table) {
    struct Case {
        const char* first;   // the server's
        const char* second;  // the program's
        int result;
    } cases[] = {
        // Newer, older and equal at each of the four places.
        {"2.4.8", "2.4.7.0", 1},
        {"3", "2.4.7.0", 1},
        {"2.5", "2.4.7.0", 1},
        {"2.4.7.1", "2.4.7.0", 1},
        {"2.4.7.0", "2.4.7.0", 0},
        {"2.4.6.9", "2.4.7.0", -1},
        {"1.99.99.99", "2.4.7.0", -1},
        {"2.4.7", "2.4.7.1", -1},
        // Missing less significant numbers are 0.
        {"2.4.8", "2.4.8.0", 0},
        {"2", "2.0.0.0", 0},
        {"2.4.8.0", "2.4.8", 0},
        // Numbers compare as numbers, not as text.
        {"2.4.10", "2.4.9", 1},
        {"2.4.09", "2.4.9", 0},
        {"10.0", "9.99", 1},
        // Numbers too large for an int still compare exactly.
        {"99999999999999999999", "99999999999999999998", 1},
        {"4294967297", "1", 1},
        // Empty pieces are skipped: dots in a row or at either end.
        {"2..4.8", "2.4.8", 0},
        {".2.4.8.", "2.4.8", 0},
        {"2.4.8", "...2.4.8", 0},
        // Malformed first text: -21 (checked before the second).
        {"2.4.8\n", "2.4.7.0", -21},
        {"2.4.8\r\n", "2.4.7.0", -21},
        {"2.4.8.0.1", "2.4.7.0", -21},
        {"2.4.8a", "2.4.7.0", -21},
        {"v2.4.8", "2.4.7.0", -21},
        {" 2.4.8", "2.4.7.0", -21},
        {"2.-4.8", "2.4.7.0", -21},
        {"", "2.4.7.0", -21},
        {"...", "2.4.7.0", -21},
        {"<html><body>Not Found</body></html>", "2.4.7.0", -21},
        {"2.4.8a", "x", -21},
        // Malformed second text: -22.
        {"2.4.8", "", -22},
        {"2.4.8", "2.4.7.0.0", -22},
        {"2.4.8", "2.4.7.0\n", -22},
        {"2.4.8", "2,4,7", -22},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CAutoUpdater::CompareVersionTexts(c.first, c.second), c.result)
            << '"' << c.first << "\" against \"" << c.second << '"';
    }
}

TEST(UpdateFileVersion, ReadsTheVersionNoteOfEitherElfClass) {
    TempDir dir;
    struct Case {
        update_test::Version version;
        bool elf32;
        const char* text;
    } cases[] = {
        {{2, 4, 7, 0}, false, "2.4.7.0"},
        {{2, 4, 7, 0}, true, "2.4.7.0"},
        {{65535, 0, 65535, 1}, false, "65535.0.65535.1"},  // each number is 16 bits, unsigned
        {{0, 0, 0, 0}, false, "0.0.0.0"},
        {{1, 2, 3, 4}, true, "1.2.3.4"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("program");
        update_test::ElfOptions options;
        options.elf32 = c.elf32;
        ASSERT_TRUE(WriteFileBytes(path, MakeProgram(c.version, "payload", options)));
        EXPECT_EQ(CAutoUpdater::ReadFileVersion(path.c_str()), c.text) << (c.elf32 ? "ELF32 " : "ELF64 ") << c.text;
    }
}

TEST(UpdateFileVersion, FilesWithoutTheNoteGiveTheEmptyText) {
    TempDir dir;
    auto program = MakeProgram(update_test::Version{2, 4, 7, 0}, "payload");
    update_test::ElfOptions otherOwner;
    otherOwner.noteOwner = "Salvix";
    update_test::ElfOptions otherType;
    otherType.noteType = 1;  // a GNU ABI tag, say: not ours
    auto truncatedNote = program;
    truncatedNote.resize(64 + 8);  // the header survives, the sections do not
    auto bigEndian = program;
    bigEndian[5] = 2;

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"ELF without a note", MakeProgram(std::nullopt, "payload")},
        {"note of another owner", MakeProgram(update_test::Version{2, 4, 7, 0}, "p", otherOwner)},
        {"note of another type", MakeProgram(update_test::Version{2, 4, 7, 0}, "p", otherType)},
        {"cut after the header", truncatedNote},
        {"big-endian mark", bigEndian},
        {"text file", {'2', '.', '4', '.', '7', '.', '0'}},
        {"empty file", {}},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("file");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        EXPECT_EQ(CAutoUpdater::ReadFileVersion(path.c_str()), "") << c.name;
        DWORD handle = 1;
        EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), &handle), 0u) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND) << c.name;
    }
    EXPECT_EQ(CAutoUpdater::ReadFileVersion(dir.File("missing").c_str()), "");
    EXPECT_EQ(CAutoUpdater::ReadFileVersion(dir.path().c_str()), "") << "a folder";
}

TEST(UpdateFileVersion, VersionInfoCallsAnswerOnlyTheRootBlock) {
    TempDir dir;
    const std::string path = dir.File("program");
    ASSERT_TRUE(WriteFileBytes(path, MakeProgram(update_test::Version{2, 4, 7, 3}, "x")));
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(handle, 0u);
    std::vector<BYTE> block(size);
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, size - 1, block.data()));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020004u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00070003u);
    EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
    std::vector<BYTE> junk(size, 0);
    EXPECT_FALSE(VerQueryValueA(junk.data(), "\\", &value, &length)) << "a block this layer did not fill";
}

TEST(UpdateFileVersion, BuiltProgramCarriesTheProjectVersion) {
    // salvik-cli is linked with the version note; the test program is not.
    EXPECT_EQ(CAutoUpdater::ReadFileVersion(SALVIK_CLI), SALVIK_PROJECT_VERSION);
    char self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    EXPECT_EQ(CAutoUpdater::ReadFileVersion(self), "");
}

TEST(UpdateFileVersion, SigningKeepsTheVersionReadable) {
    TempDir dir;
    update_test::KeyPair key;
    const std::string path = dir.File("program");
    ASSERT_TRUE(update_test::WriteSigned(path, MakeProgram(update_test::Version{2, 4, 8, 0}, "x"), key));
    EXPECT_EQ(CAutoUpdater::ReadFileVersion(path.c_str()), "2.4.8.0");
}

}  // namespace
