// The raw encrypted-file import: the image a callback hands over lands in the
// named file unchanged, however the callback portions it; callback and write
// failures end the import with their code; bad names and flags are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/faults.h"
#include "platform/win32.h"
#include "support/fixtures.h"

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Random(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(rng());
    return b;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The callback's side: hands out `source` in pieces whose sizes `piece`
// chooses (at most what the import offers), then 0 bytes; or fails with
// `failWith` on call number `failOnCall`. Records what the import offered.
struct Feeder {
    Bytes source;
    std::function<ULONG(int call, ULONG offered)> piece = [](int, ULONG offered) { return offered; };
    int failOnCall = -1;
    DWORD failWith = ERROR_SUCCESS;

    std::size_t given = 0;
    int calls = 0;
    std::vector<ULONG> offered;

    static DWORD Callback(PBYTE data, PVOID context, PULONG length) {
        auto& f = *static_cast<Feeder*>(context);
        const int call = f.calls++;
        f.offered.push_back(*length);
        if (call == f.failOnCall) return f.failWith;
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(f.piece(call, *length), f.source.size() - f.given));
        std::copy_n(f.source.begin() + static_cast<std::ptrdiff_t>(f.given), n, data);
        f.given += n;
        *length = n;
        return ERROR_SUCCESS;
    }
};

// Open, write through the feeder, close; returns the open's code or the write's.
DWORD Import(const std::string& name, Feeder& feeder) {
    PVOID context = nullptr;
    if (const DWORD open = OpenEncryptedFileRawA(name.c_str(), CREATE_FOR_IMPORT, &context)) {
        EXPECT_EQ(context, nullptr);
        return open;
    }
    EXPECT_NE(context, nullptr);
    const DWORD result = WriteEncryptedFileRaw(&Feeder::Callback, &feeder, context);
    CloseEncryptedFileRaw(context);
    return result;
}

class EncryptedRawImport : public ::testing::Test {
protected:
    void TearDown() override { platform::faults::Clear(); }
    TempDir dir;
};

// ---------------------------------------------------------------------------
// The image arrives unchanged
// ---------------------------------------------------------------------------

// A multi-buffer image read from a file by the callback, as the recovery does
// with the image it built.
TEST_F(EncryptedRawImport, ImageFromFileArrivesByteIdentical) {
    const Bytes image = Random(3 * 65536 + 12345, 1);
    const std::string source = dir.File("image.src");
    ASSERT_TRUE(WriteFileBytes(source, image));
    std::FILE* in = std::fopen(source.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    struct Reader {
        std::FILE* file;
        int calls = 0;
        static DWORD Callback(PBYTE data, PVOID context, PULONG length) {
            auto& r = *static_cast<Reader*>(context);
            ++r.calls;
            const std::size_t got = std::fread(data, 1, *length, r.file);
            if (got == 0 && std::ferror(r.file)) return ERROR_READ_FAULT;
            *length = static_cast<ULONG>(got);
            return ERROR_SUCCESS;
        }
    } reader{in};
    // Windows separators in the name become "/".
    const std::string name = dir.path() + "\\imported.efs";
    PVOID context = nullptr;
    ASSERT_EQ(OpenEncryptedFileRawA(name.c_str(), CREATE_FOR_IMPORT, &context), ERROR_SUCCESS);
    EXPECT_EQ(WriteEncryptedFileRaw(&Reader::Callback, &reader, context), ERROR_SUCCESS);
    CloseEncryptedFileRaw(context);
    std::fclose(in);
    EXPECT_GE(reader.calls, 5) << "the image should take several buffers";
    EXPECT_TRUE(ReadFileBytes(dir.File("imported.efs")) == image);
    EXPECT_FALSE(Exists(name)) << "a file with a backslash in its name was made";
    // Stored as it comes, still encrypted: recovery writes such an image as
    // "name.efs", never under the document's own name.
    EXPECT_FALSE(EncryptedRawImportDecrypts());
}

// However the callback cuts the image, the file holds it in order, and every
// call is offered the same non-empty buffer size.
TEST_F(EncryptedRawImport, PiecesOfAnySizeJoinUp) {
    const struct {
        const char* name;
        std::size_t size;
        std::function<ULONG(int, ULONG)> piece;
    } cases[] = {
        {"full buffers", 5 * 65536, [](int, ULONG offered) { return offered; }},
        {"irregular pieces", 200000,
         [](int call, ULONG offered) {
             const ULONG sizes[] = {1, 7, 4096, 65535, 3, 65536, 100};
             return std::min(offered, sizes[call % 7]);
         }},
        {"single bytes", 3000, [](int, ULONG) { return ULONG{1}; }},
        {"empty image", 0, [](int, ULONG offered) { return offered; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder feeder;
        feeder.source = Random(c.size, static_cast<std::uint32_t>(c.size));
        feeder.piece = c.piece;
        const std::string name = dir.File(std::string(c.name) + ".efs");
        ASSERT_EQ(Import(name, feeder), ERROR_SUCCESS);
        EXPECT_TRUE(ReadFileBytes(name) == feeder.source);
        EXPECT_EQ(feeder.given, feeder.source.size());
        ASSERT_FALSE(feeder.offered.empty());
        EXPECT_GT(feeder.offered.front(), 0u);
        EXPECT_TRUE(std::all_of(feeder.offered.begin(), feeder.offered.end(),
                                [&](ULONG n) { return n == feeder.offered.front(); }));
    }
}

TEST_F(EncryptedRawImport, ExistingFileIsReplaced) {
    const std::string name = dir.File("old.efs");
    ASSERT_TRUE(WriteFileBytes(name, Bytes(100000, 0xEE)));
    Feeder feeder;
    feeder.source = Random(1000, 3);
    ASSERT_EQ(Import(name, feeder), ERROR_SUCCESS);
    EXPECT_TRUE(ReadFileBytes(name) == feeder.source);
}

// ---------------------------------------------------------------------------
// Failures during the import
// ---------------------------------------------------------------------------

TEST_F(EncryptedRawImport, CallbackErrorEndsTheImport) {
    for (const DWORD code : {ERROR_READ_FAULT, ERROR_INVALID_DATA, DWORD{0xE0001234u}}) {
        SCOPED_TRACE(code);
        Feeder feeder;
        feeder.source = Random(10 * 65536, 4);
        feeder.failOnCall = 2;
        feeder.failWith = code;
        const std::string name = dir.File("aborted.efs");
        EXPECT_EQ(Import(name, feeder), code);
        EXPECT_EQ(feeder.calls, 3) << "the callback was called again after failing";
        // The two pieces before the failure were stored, nothing after them.
        const Bytes stored = ReadFileBytes(name);
        EXPECT_EQ(stored.size(), 2u * 65536);
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), feeder.source.begin()));
    }
}

TEST_F(EncryptedRawImport, CallbackClaimingMoreThanTheBufferIsRefused) {
    Feeder feeder;
    feeder.source = Random(1000, 5);
    struct Liar {
        static DWORD Callback(PBYTE, PVOID, PULONG length) {
            *length += 1;
            return ERROR_SUCCESS;
        }
    };
    const std::string name = dir.File("liar.efs");
    PVOID context = nullptr;
    ASSERT_EQ(OpenEncryptedFileRawA(name.c_str(), CREATE_FOR_IMPORT, &context), ERROR_SUCCESS);
    EXPECT_EQ(WriteEncryptedFileRaw(&Liar::Callback, nullptr, context), ERROR_INVALID_PARAMETER);
    CloseEncryptedFileRaw(context);
    EXPECT_TRUE(ReadFileBytes(name).empty());
}

// Restores the file-size limit and SIGXFSZ's disposition on leaving.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool ok() const { return m_ok; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_ok = false;
};

TEST_F(EncryptedRawImport, WriteFailuresEndTheImport) {
    Feeder feeder;
    feeder.source = Random(4 * 65536, 6);

    // A medium that is full from the start.
    if (Exists("/dev/full")) {
        Feeder f = feeder;
        EXPECT_EQ(Import("/dev/full", f), ERROR_DISK_FULL);
        EXPECT_EQ(f.calls, 1);
    }
    // An injected device error in the second buffer: the first stays stored.
    {
        Feeder f = feeder;
        const std::string name = dir.File("fault.efs");
        platform::faults::FailAt(name, platform::IoKind::Write, 70000, ERROR_WRITE_FAULT);
        EXPECT_EQ(Import(name, f), ERROR_WRITE_FAULT);
        EXPECT_EQ(f.calls, 2);
        EXPECT_EQ(ReadFileBytes(name).size(), 65536u);
        platform::faults::Clear();
    }
    // A file-size limit part way into the second buffer: the system stores
    // part of it, which the import reports as a full disk.
    {
        Feeder f = feeder;
        const std::string name = dir.File("limited.efs");
        Bytes stored;
        DWORD result;
        {
            FileSizeLimit limit(100000);
            ASSERT_TRUE(limit.ok());
            result = Import(name, f);
        }
        EXPECT_EQ(result, ERROR_DISK_FULL);
        EXPECT_EQ(f.calls, 2);
        stored = ReadFileBytes(name);
        EXPECT_EQ(stored.size(), 100000u);
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), f.source.begin()));
    }
}

// ---------------------------------------------------------------------------
// Opening
// ---------------------------------------------------------------------------

TEST_F(EncryptedRawImport, OpenRefusals) {
    ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0755), 0);
    const std::string protectedName = dir.File("protected.efs");
    platform::faults::FailAt(protectedName, platform::IoKind::OpenForWrite, 0, ERROR_WRITE_PROTECT);
    const struct {
        const char* what;
        std::string name;
        ULONG flags;
        DWORD code;
    } cases[] = {
        {"folder missing", dir.File("missing/image.efs"), CREATE_FOR_IMPORT, ERROR_PATH_NOT_FOUND},
        {"folder missing, Windows separators", dir.path() + "\\missing\\image.efs", CREATE_FOR_IMPORT,
         ERROR_PATH_NOT_FOUND},
        {"empty name", "", CREATE_FOR_IMPORT, ERROR_PATH_NOT_FOUND},
        {"a folder", dir.File("folder"), CREATE_FOR_IMPORT, ERROR_ACCESS_DENIED},
        {"write-protected", protectedName, CREATE_FOR_IMPORT, ERROR_WRITE_PROTECT},
        {"reading an export", dir.File("export.efs"), 0, ERROR_NOT_SUPPORTED},
        {"importing a folder", dir.File("dir-import"), CREATE_FOR_IMPORT | 2, ERROR_NOT_SUPPORTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PVOID context = reinterpret_cast<PVOID>(0x1);
        EXPECT_EQ(OpenEncryptedFileRawA(c.name.c_str(), c.flags, &context), c.code);
        EXPECT_EQ(context, nullptr);
    }
    EXPECT_FALSE(Exists(protectedName));
    EXPECT_FALSE(Exists(dir.File("export.efs")));
    EXPECT_FALSE(Exists(dir.File("dir-import")));
}

TEST_F(EncryptedRawImport, MissingArgumentsAreInvalid) {
    EXPECT_EQ(OpenEncryptedFileRawA(dir.File("a.efs").c_str(), CREATE_FOR_IMPORT, nullptr), ERROR_INVALID_PARAMETER);
    PVOID context = reinterpret_cast<PVOID>(0x1);
    EXPECT_EQ(OpenEncryptedFileRawA(nullptr, CREATE_FOR_IMPORT, &context), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(context, nullptr);

    Feeder feeder;
    EXPECT_EQ(WriteEncryptedFileRaw(&Feeder::Callback, &feeder, nullptr), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(OpenEncryptedFileRawA(dir.File("b.efs").c_str(), CREATE_FOR_IMPORT, &context), ERROR_SUCCESS);
    EXPECT_EQ(WriteEncryptedFileRaw(nullptr, &feeder, context), ERROR_INVALID_PARAMETER);
    CloseEncryptedFileRaw(context);
    CloseEncryptedFileRaw(nullptr);
    EXPECT_EQ(feeder.calls, 0);
}

}  // namespace
