// Files for tests: temporary folders that clean up after themselves, and the
// committed fixture images, decompressed on demand.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Writes `bytes` to `path`; false on failure.
bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes);
std::vector<unsigned char> ReadFileBytes(const std::string& path);
// `size` bytes that look random and differ from seed to seed, the same on
// every run: file contents a test can tell apart and check.
std::vector<unsigned char> SeededBytes(std::size_t size, unsigned seed);
// The SHA-256 of `bytes` in lower-case hex, as sha256sum and the fixtures'
// manifests write it.
std::string Sha256(const std::vector<unsigned char>& bytes);

// Decompresses tests/fixtures/NAME.img.zst into `dir` and returns the image
// path, or empty when the fixture or the decompressor is missing.
std::string UnpackFixture(const std::string& name, const std::string& dir);
std::string FixturePath(const std::string& file);

// Runs a program (no shell) and returns its exit status; stdout and stderr are
// captured when pointers are given.
int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err);
// Runs salvik-cli with these arguments.
int RunCli(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr);
// The rows of salvik-cli's tsv output, split into their cells, each cell with
// its escapes undone (the text the list holds).
std::vector<std::vector<std::string>> SplitTsv(const std::string& text);
// One tsv cell with its escapes (\\, \t, \n, \r, \xHH) undone.
std::string UnescapeTsvCell(const std::string& cell);

}  // namespace testing_support
