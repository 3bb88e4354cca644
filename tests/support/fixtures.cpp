#include "support/fixtures.h"

#include <QCryptographicHash>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "salvik-test-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) m_path = made;
}

TempDir::~TempDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    // Recovered files may be read-only; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

bool WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string Sha256(const std::vector<unsigned char>& bytes) {
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

std::vector<unsigned char> SeededBytes(std::size_t size, unsigned seed) {
    std::vector<unsigned char> bytes(size);
    unsigned x = seed * 2654435761u + 7;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<unsigned char>(x >> 16);
    }
    return bytes;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
    // One read: the images compared in tests run to tens of MiB.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<unsigned char> bytes(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string FixturePath(const std::string& file) { return std::string(SALVIK_FIXTURE_DIR) + "/" + file; }

std::string UnpackFixture(const std::string& name, const std::string& dir) {
    const std::string packed = FixturePath(name + ".img.zst");
    const std::string image = dir + "/" + name + ".img";
    if (!std::filesystem::exists(packed)) return {};
    if (RunProgram({"zstd", "-q", "-d", "-f", packed, "-o", image}, nullptr, nullptr) != 0) return {};
    return image;
}

namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    // Output goes through temporary files, so a chatty child never blocks on a
    // full pipe.
    TempDir scratch;
    const std::string outPath = scratch.File("out"), errPath = scratch.File("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto slurp = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return std::string();
        std::string text = ReadAll(fd);
        ::close(fd);
        return text;
    };
    if (out) *out = slurp(outPath);
    if (err) *err = slurp(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunCli(const std::vector<std::string>& args, std::string* out, std::string* err) {
    std::vector<std::string> argv{SALVIK_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out, err);
}

std::string UnescapeTsvCell(const std::string& cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] != '\\' || i + 1 >= cell.size()) {
            out += cell[i];
            continue;
        }
        const char kind = cell[++i];
        if (kind == 't') out += '\t';
        else if (kind == 'n') out += '\n';
        else if (kind == 'r') out += '\r';
        else if (kind == 'x' && i + 2 < cell.size()) {
            out += static_cast<char>(std::stoi(cell.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else out += kind;
    }
    return out;
}

std::vector<std::vector<std::string>> SplitTsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            cells.push_back(UnescapeTsvCell(line.substr(start, tab - start)));
        cells.push_back(UnescapeTsvCell(line.substr(start)));
        rows.push_back(cells);
    }
    return rows;
}

}  // namespace testing_support
