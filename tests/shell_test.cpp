// Shell calls: path helpers, file type names and icons, opening files.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QLocale>
#include <QMimeDatabase>
#include <QMimeType>

#include "platform/shell.h"
#include "platform/win32.h"

namespace {

// ---------------------------------------------------------------------------
// Path helpers
// ---------------------------------------------------------------------------

struct PathCase {
    const char* path;
    const char* expected;  // the tail of `path` the call must point at
};

TEST(PathFindExtension, PointsAtTheLastDotOfTheName) {
    const PathCase cases[] = {
        {"file.txt", ".txt"},
        {"c:\\dir\\archive.tar.gz", ".gz"},
        {"/home/u/photo.JPG", ".JPG"},
        {"c:\\dir.d\\file", ""},   // a dot in a folder name is no extension
        {"dir.d/file", ""},
        {"a.b\\", ""},
        {".bashrc", ".bashrc"},
        {"c:\\dir\\.hidden", ".hidden"},
        {"name.", "."},
        {"noext", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const char* result = PathFindExtensionA(c.path);
        // The result points into the argument (the end for no extension).
        ASSERT_EQ(c.path + std::strlen(c.path) - std::strlen(c.expected), result);
    }
    EXPECT_EQ(nullptr, PathFindExtensionA(nullptr));
}

TEST(PathFindFileName, PointsAfterTheLastSeparator) {
    const PathCase cases[] = {
        {"c:\\dir\\file.txt", "file.txt"},
        {"/home/u/notes", "notes"},
        {"c:/mixed\\seps/x.y", "x.y"},
        {"c:file", "file"},
        {"c:\\dir\\", "dir\\"},  // a trailing separator stays with the last name
        {"a/b//", "b//"},
        {"c:\\", "c:\\"},
        {"E:", "E:"},
        {"\\\\server\\share", "share"},
        {"file", "file"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(c.path + std::strlen(c.path) - std::strlen(c.expected), PathFindFileNameA(c.path));
    }
    EXPECT_EQ(nullptr, PathFindFileNameA(nullptr));
}

// ---------------------------------------------------------------------------
// SHGetFileInfoA
// ---------------------------------------------------------------------------

struct FileInfo {
    DWORD_PTR result = 0;
    SHFILEINFOA info{};
};

FileInfo Query(const char* path, DWORD attributes, UINT flags) {
    FileInfo r;
    r.info.iIcon = -1;
    r.result = SHGetFileInfoA(path, attributes, &r.info, sizeof r.info, flags);
    return r;
}

constexpr UINT kByAttributes = SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME | SHGFI_SYSICONINDEX | SHGFI_SMALLICON;

std::string TypeOfFileName(const char* name) {
    const FileInfo r = Query(name, FILE_ATTRIBUTE_NORMAL, kByAttributes);
    EXPECT_NE(0u, r.result) << name;
    return r.info.szTypeName;
}

int IconOfFileName(const char* name) { return Query(name, FILE_ATTRIBUTE_NORMAL, kByAttributes).info.iIcon; }

TEST(FileTypeName, KnownExtensionsUseTheMimeDescription) {
    struct Case {
        const char* name;
        const char* exact;    // where shared-mime-info has kept the text stable
        const char* contains;
    };
    const Case cases[] = {
        {"notes.txt", "plain text document", nullptr},
        {".txt", "plain text document", nullptr},  // the extension alone, as the row writers ask
        {"NOTES.TXT", "plain text document", nullptr},
        {"c:\\dir.d\\sub\\notes.txt", "plain text document", nullptr},
        {"photo.jpg", nullptr, "JPEG"},
        {"photo.jpeg", nullptr, "JPEG"},
        {"image.png", nullptr, "PNG"},
        {"song.mp3", nullptr, "MP3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string type = TypeOfFileName(c.name);
        if (c.exact) {
            EXPECT_EQ(c.exact, type);
        }
        if (c.contains) {
            EXPECT_NE(std::string::npos, type.find(c.contains)) << type;
        }
    }
}

TEST(FileTypeName, UnknownExtensionsAreNamedLikeExplorer) {
    const PathCase cases[] = {
        {"x.qqq", "QQQ File"},
        {"c:\\dir\\report.Qz9", "QZ9 File"},
        {"archive.zz-unknown-ext", "ZZ-UNKNOWN-EXT File"},
        {"c:\\dir.qqq\\noextension", "File"},
        {"", "File"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.expected, TypeOfFileName(c.path));
        EXPECT_EQ(platform::kIconGenericFile, IconOfFileName(c.path));
    }
}

bool IsValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

TEST(FileTypeName, LongNamesAreCutToTheFieldWithoutBreakingCharacters) {
    const std::string asciiName = "x." + std::string(100, 'q');
    const std::string ascii = TypeOfFileName(asciiName.c_str());
    EXPECT_EQ(std::string(79, 'Q'), ascii);

    // "é" upper-cases to "É", two bytes each: 79 bytes would end mid-character.
    std::string accented = "x.";
    for (int i = 0; i < 60; ++i) accented += "\xc3\xa9";
    const std::string cut = TypeOfFileName(accented.c_str());
    EXPECT_EQ(78u, cut.size());
    EXPECT_TRUE(IsValidUtf8(cut));
    EXPECT_EQ(0, cut.compare(0, 2, "\xc3\x89"));
}

TEST(FileTypeName, EnglishEvenWhenTheUiLanguageIsNot) {
    // Kept to a type no other test asks for, since names are looked up once per type.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString translated = QMimeDatabase().mimeTypeForName(QStringLiteral("application/pdf")).comment();
    const std::string type = TypeOfFileName("manual.pdf");
    QLocale::setDefault(saved);
    if (translated == QStringLiteral("PDF document")) GTEST_SKIP() << "no German text in this MIME database";
    EXPECT_EQ("PDF document", type);
}

TEST(FileTypeName, FoldersAndDrives) {
    const FileInfo folder = Query("c:\\data\\photos\\", FILE_ATTRIBUTE_DIRECTORY, kByAttributes | SHGFI_DISPLAYNAME);
    EXPECT_NE(0u, folder.result);
    EXPECT_STREQ("File folder", folder.info.szTypeName);
    EXPECT_STREQ("photos", folder.info.szDisplayName);
    EXPECT_EQ(platform::kIconFolder, folder.info.iIcon);

    for (const char* root : {"E:\\", "e:/", "E:"}) {
        SCOPED_TRACE(root);
        const FileInfo drive = Query(root, 0, SHGFI_TYPENAME | SHGFI_DISPLAYNAME | SHGFI_SYSICONINDEX);
        EXPECT_NE(0u, drive.result);
        EXPECT_STREQ("Local Disk", drive.info.szTypeName);
        EXPECT_STREQ("Local Disk (E:)", drive.info.szDisplayName);
        EXPECT_EQ(platform::kIconDrive, drive.info.iIcon);
    }
}

TEST(FileTypeName, WithoutAttributesTheFileOnDiskDecides) {
    char folder[] = "/tmp/salvik-shell-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    const std::string file = std::string(folder) + "/notes.txt";
    std::ofstream(file) << "x";

    const FileInfo onDisk = Query(file.c_str(), 0, SHGFI_TYPENAME | SHGFI_DISPLAYNAME);
    EXPECT_NE(0u, onDisk.result);
    EXPECT_STREQ("plain text document", onDisk.info.szTypeName);
    EXPECT_STREQ("notes.txt", onDisk.info.szDisplayName);

    const FileInfo dir = Query(folder, 0, SHGFI_TYPENAME | SHGFI_SYSICONINDEX);
    EXPECT_STREQ("File folder", dir.info.szTypeName);
    EXPECT_EQ(platform::kIconFolder, dir.info.iIcon);

    const std::string missing = std::string(folder) + "/missing.txt";
    EXPECT_EQ(0u, Query(missing.c_str(), 0, SHGFI_TYPENAME).result);

    std::remove(file.c_str());
    rmdir(folder);
}

TEST(FileTypeName, IconIndexesComeFromOneImageList) {
    const FileInfo txt = Query("a.txt", FILE_ATTRIBUTE_NORMAL, kByAttributes);
    EXPECT_EQ(reinterpret_cast<DWORD_PTR>(platform::kSystemImageList), txt.result);
    EXPECT_NE(0u, txt.result);

    const int text = IconOfFileName("a.txt");
    const int jpeg = IconOfFileName("b.jpg");
    EXPECT_GE(text, 3);
    EXPECT_GE(jpeg, 3);
    EXPECT_NE(text, jpeg);
    EXPECT_EQ(text, IconOfFileName("C:\\other\\B.TXT"));
    EXPECT_EQ(jpeg, IconOfFileName("c.jpeg"));

    EXPECT_EQ("text-plain", platform::SystemIconName(text));
    EXPECT_FALSE(platform::SystemIconFallbackName(text).empty());
    EXPECT_EQ("folder", platform::SystemIconName(platform::kIconFolder));
    EXPECT_FALSE(platform::SystemIconName(platform::kIconGenericFile).empty());
    EXPECT_FALSE(platform::SystemIconName(platform::kIconDrive).empty());
    EXPECT_EQ("", platform::SystemIconName(-1));
    EXPECT_EQ("", platform::SystemIconName(1 << 20));

    // Without SHGFI_SYSICONINDEX the result is a plain success value.
    EXPECT_EQ(1u, Query("a.txt", FILE_ATTRIBUTE_NORMAL, SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME).result);
}

TEST(FileTypeName, ConcurrentCallersAgreeOnIndexes) {
    const char* names[] = {"a.html", "b.zip", "c.odt", "d.mp3", "e.png", "f.txt", "g.tar.gz", "h.qqq", "i.css"};
    constexpr int kThreads = 6;
    std::vector<std::map<std::string, std::pair<int, std::string>>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 30; ++round) {
                for (std::size_t i = 0; i < std::size(names); ++i) {
                    const char* name = names[(i + static_cast<std::size_t>(t)) % std::size(names)];
                    const FileInfo r = Query(name, FILE_ATTRIBUTE_NORMAL, kByAttributes);
                    auto [it, fresh] = seen[t].try_emplace(name, r.info.iIcon, r.info.szTypeName);
                    if (!fresh && (it->second.first != r.info.iIcon || it->second.second != r.info.szTypeName)) {
                        it->second.first = -100;  // changed between calls
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[0], seen[t]);
    for (const auto& [name, value] : seen[0]) EXPECT_GE(value.first, 0) << name;
}

TEST(FileTypeName, RejectsWhatItCannotAnswer) {
    SHFILEINFOA info{};
    EXPECT_EQ(0u, SHGetFileInfoA(nullptr, FILE_ATTRIBUTE_NORMAL, &info, sizeof info, kByAttributes));
    EXPECT_EQ(0u, SHGetFileInfoA("a.txt", FILE_ATTRIBUTE_NORMAL, nullptr, 0, kByAttributes));
    EXPECT_EQ(0u, SHGetFileInfoA("a.txt", FILE_ATTRIBUTE_NORMAL, &info, sizeof info, SHGFI_PIDL | SHGFI_TYPENAME));
}

// ---------------------------------------------------------------------------
// ShellExecuteA, with a stand-in xdg-open first on PATH that writes down its arguments
// ---------------------------------------------------------------------------

std::intptr_t Code(HINSTANCE h) { return reinterpret_cast<std::intptr_t>(h); }

class ShellExecute : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/salvik-open-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        dir_ = dir;
        mkdir((dir_ + "/bin").c_str(), 0755);
        mkdir((dir_ + "/empty").c_str(), 0755);
        mkdir((dir_ + "/docs").c_str(), 0755);
        std::ofstream(dir_ + "/docs/report.txt") << "x";
        const std::string script = dir_ + "/bin/xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << dir_ << "/args.tmp' && /bin/mv '" << dir_
                              << "/args.tmp' '" << dir_ << "/args'\n";
        chmod(script.c_str(), 0755);
        if (const char* path = std::getenv("PATH")) savedPath_ = path;
        setenv("PATH", (dir_ + "/bin").c_str(), 1);
    }

    void TearDown() override {
        if (savedPath_) {
            setenv("PATH", savedPath_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
        for (const char* name : {"/args", "/args.tmp", "/bin/xdg-open", "/docs/report.txt"}) {
            std::remove((dir_ + name).c_str());
        }
        for (const char* name : {"/bin", "/empty", "/docs", ""}) rmdir((dir_ + name).c_str());
    }

    // The arguments the stand-in received, one per line after their count.
    std::string WaitForArguments() {
        const std::string file = dir_ + "/args";
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(file);
            if (in) {
                std::stringstream text;
                text << in.rdbuf();
                std::remove(file.c_str());
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "(xdg-open did not run)";
    }

    std::string dir_;
    std::optional<std::string> savedPath_;
};

// Children of this process that have exited but were not reaped.
int ZombieChildren() {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        int parent = 0;
        fields >> state >> parent;
        if (state == 'Z' && parent == getpid()) ++count;
    }
    closedir(proc);
    return count;
}

TEST_F(ShellExecute, OpensFilesFoldersAndUrlsWithXdgOpen) {
    struct Case {
        const char* verb;
        std::string file;
        std::string directory;  // empty: none given
        std::string expected;   // what xdg-open gets
    };
    const Case cases[] = {
        {"open", dir_ + "\\docs\\report.txt", "", dir_ + "/docs/report.txt"},
        {nullptr, dir_ + "/docs/report.txt", "", dir_ + "/docs/report.txt"},
        {"explore", dir_ + "/docs", "", dir_ + "/docs"},
        {"OPEN", "report.txt", dir_ + "\\docs", dir_ + "/docs/report.txt"},
        {"open", "https://example.org/a?b=c\\d", "", "https://example.org/a?b=c\\d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const HINSTANCE result = ShellExecuteA(nullptr, c.verb, c.file.c_str(), nullptr,
                                               c.directory.empty() ? nullptr : c.directory.c_str(), SW_SHOWNORMAL);
        EXPECT_GT(Code(result), 32);
        EXPECT_EQ("1\n" + c.expected + "\n", WaitForArguments());
    }

    // Every stand-in has exited by now; none may be left as a zombie.
    int zombies = 0;
    for (int i = 0; i < 200 && (zombies = ZombieChildren()) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(0, zombies);
}

TEST_F(ShellExecute, ReportsClassicErrorValues) {
    const std::string report = dir_ + "/docs/report.txt";
    struct Case {
        const char* what;
        const char* verb;
        const char* file;
        std::intptr_t expected;
    };
    const std::string missing = dir_ + "/docs/missing.txt";
    const Case cases[] = {
        {"unknown verb", "print", report.c_str(), 31},
        {"another unknown verb", "edit", report.c_str(), 31},
        {"missing file", "open", missing.c_str(), 2},
        {"no file", "open", nullptr, 2},
        {"empty file", "open", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, Code(ShellExecuteA(nullptr, c.verb, c.file, nullptr, nullptr, SW_SHOWNORMAL)));
    }

    setenv("PATH", (dir_ + "/empty").c_str(), 1);
    EXPECT_EQ(2, Code(ShellExecuteA(nullptr, "open", report.c_str(), nullptr, nullptr, SW_SHOWNORMAL)));
}

}  // namespace
