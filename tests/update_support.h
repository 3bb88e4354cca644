// Program files and keys for the update tests: small ELF files carrying a
// version note (or none), and Ed25519 key pairs made for the test run.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <sodium.h>
#include <string>
#include <vector>

#include "platform/codesign.h"
#include "platform/versioninfo.h"
#include "support/fixtures.h"

namespace update_test {

using Version = std::array<std::uint16_t, 4>;

struct ElfOptions {
    bool elf32 = false;
    std::string noteOwner = platform::kVersionNoteOwner;
    std::uint32_t noteType = platform::kVersionNoteType;
};

inline void Put16(std::vector<unsigned char>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}
inline void Put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void Put64(std::vector<unsigned char>& b, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// A little-endian ELF file with a payload, and a version note when `version`
// is given: section 1 is the note section, section 2 the section names.
inline std::vector<unsigned char> MakeProgram(std::optional<Version> version, const std::string& payload,
                                              const ElfOptions& options = {}) {
    const bool is64 = !options.elf32;
    const std::size_t headerSize = is64 ? 64 : 52;
    const std::size_t entrySize = is64 ? 64 : 40;
    std::vector<unsigned char> b(headerSize, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    while (b.size() % 4) b.push_back(0);

    const std::size_t noteOffset = b.size();
    if (version) {
        const std::string owner = options.noteOwner;
        std::vector<unsigned char> note(12);
        Put32(note, 0, static_cast<std::uint32_t>(owner.size() + 1));
        Put32(note, 4, 8);
        Put32(note, 8, options.noteType);
        note.insert(note.end(), owner.begin(), owner.end());
        note.push_back(0);
        while (note.size() % 4) note.push_back(0);
        const std::size_t desc = note.size();
        note.resize(desc + 8);
        const auto& v = *version;
        Put32(note, desc, static_cast<std::uint32_t>(v[0]) << 16 | v[1]);
        Put32(note, desc + 4, static_cast<std::uint32_t>(v[2]) << 16 | v[3]);
        b.insert(b.end(), note.begin(), note.end());
    }
    const std::size_t noteSize = b.size() - noteOffset;
    const std::string names = std::string("\0", 1) + platform::kVersionNoteSection + std::string("\0.shstrtab\0", 11);
    const std::size_t namesOffset = b.size();
    b.insert(b.end(), names.begin(), names.end());
    while (b.size() % 8) b.push_back(0);
    const std::size_t sectionTable = b.size();
    b.resize(sectionTable + 3 * entrySize, 0);

    std::memcpy(b.data(), "\x7f" "ELF", 4);
    b[4] = is64 ? 2 : 1;
    b[5] = 1;  // little-endian
    b[6] = 1;
    Put16(b, 16, 2);               // executable
    Put16(b, 18, is64 ? 62 : 3);   // x86-64 or i386
    Put32(b, 20, 1);
    auto section = [&](int index, std::uint32_t name, std::uint32_t type, std::size_t offset, std::size_t size) {
        const std::size_t at = sectionTable + static_cast<std::size_t>(index) * entrySize;
        Put32(b, at, name);
        Put32(b, at + 4, type);
        if (is64) {
            Put64(b, at + 0x18, offset);
            Put64(b, at + 0x20, size);
        } else {
            Put32(b, at + 0x10, static_cast<std::uint32_t>(offset));
            Put32(b, at + 0x14, static_cast<std::uint32_t>(size));
        }
    };
    constexpr std::uint32_t kNote = 7, kStrtab = 3, kProgbits = 1;
    // Without a version the section is still there, as plain data.
    section(1, 1, version ? kNote : kProgbits, noteOffset, noteSize);
    section(2, static_cast<std::uint32_t>(1 + std::strlen(platform::kVersionNoteSection) + 1), kStrtab, namesOffset,
            names.size());
    if (is64) {
        Put64(b, 0x28, sectionTable);
        Put16(b, 0x34, 64);
        Put16(b, 0x3A, 64);
        Put16(b, 0x3C, 3);
        Put16(b, 0x3E, 2);
    } else {
        Put32(b, 0x20, static_cast<std::uint32_t>(sectionTable));
        Put16(b, 0x28, 52);
        Put16(b, 0x2E, 40);
        Put16(b, 0x30, 3);
        Put16(b, 0x32, 2);
    }
    return b;
}

struct KeyPair {
    unsigned char publicKey[platform::kPublicKeySize];
    unsigned char secretKey[platform::kSecretKeySize];
    KeyPair() {
        if (sodium_init() < 0) std::abort();
        crypto_sign_keypair(publicKey, secretKey);
    }
};

// Writes the bytes and signs the file with the key; false on any failure.
inline bool WriteSigned(const std::string& path, const std::vector<unsigned char>& bytes, const KeyPair& key) {
    return testing_support::WriteFileBytes(path, bytes) && platform::SignFile(path, key.secretKey) == ERROR_SUCCESS;
}

// Sets an environment variable (null: removes it) for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_old) ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Clears the proxy settings of the environment for one scope, so that
// requests to the loopback servers go straight to them.
struct NoProxies {
    ScopedEnv http{"http_proxy", nullptr};
    ScopedEnv https{"https_proxy", nullptr};
    ScopedEnv httpsUpper{"HTTPS_PROXY", nullptr};
    ScopedEnv all{"all_proxy", nullptr};
    ScopedEnv allUpper{"ALL_PROXY", nullptr};
    ScopedEnv none{"no_proxy", nullptr};
    ScopedEnv noneUpper{"NO_PROXY", nullptr};
};

// A whole file in one read: program files of a sanitizer build are tens of
// megabytes, too many for a byte-wise stream. Empty when unreadable.
inline std::vector<unsigned char> WholeFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

inline std::string AsText(const std::vector<unsigned char>& bytes) { return {bytes.begin(), bytes.end()}; }

}  // namespace update_test
