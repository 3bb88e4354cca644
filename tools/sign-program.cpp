// salvik-sign: makes the publisher's key pair and signs program files for the
// self-update (the trailer of platform/codesign.h).
//
//   salvik-sign keygen SECRET_KEY_FILE        writes a new key pair; prints the public key
//   salvik-sign sign FILE... [--key FILE]     signs (or re-signs) program files
//   salvik-sign verify FILE...                 checks the files' signatures; prints each key
//   salvik-sign public-key [--key FILE]        prints the public key of a secret key file
//
// The secret key file is named by --key or, without it, by the environment
// variable SALVIK_SIGNING_KEY. It holds the libsodium Ed25519 secret key (64
// bytes) as hexadecimal text, is created with owner-only access, and must never
// enter the repository.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sodium.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/codesign.h"

namespace {

constexpr const char* kKeyVariable = "SALVIK_SIGNING_KEY";

int Usage() {
    std::fputs(
        "usage:\n"
        "  salvik-sign keygen SECRET_KEY_FILE\n"
        "  salvik-sign sign FILE... [--key SECRET_KEY_FILE]\n"
        "  salvik-sign verify FILE...\n"
        "  salvik-sign public-key [--key SECRET_KEY_FILE]\n"
        "Without --key the secret key file is the one SALVIK_SIGNING_KEY names.\n",
        stderr);
    return 2;
}

std::string Hex(const unsigned char* bytes, std::size_t n) {
    std::string text(n * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, n);
    text.pop_back();
    return text;
}

bool LoadSecretKey(const std::string& path, unsigned char (&key)[platform::kSecretKeySize]) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "salvik-sign: cannot read the key file %s\n", path.c_str());
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t length = 0;
    const bool ok = sodium_hex2bin(key, sizeof key, text.c_str(), text.size(), " \r\n\t", &length, nullptr) == 0 &&
                    length == sizeof key;
    sodium_memzero(text.data(), text.size());
    if (!ok) {
        std::fprintf(stderr, "salvik-sign: %s does not hold a secret key\n", path.c_str());
        return false;
    }
    // The second half must be the public key of the first (the seed).
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, key);
    const bool consistent = sodium_memcmp(sk, key, sizeof sk) == 0;
    sodium_memzero(sk, sizeof sk);
    if (!consistent) {
        std::fprintf(stderr, "salvik-sign: %s holds a damaged secret key\n", path.c_str());
        return false;
    }
    return true;
}

int KeyGen(const std::string& path) {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    // Owner-only, and never over an existing key.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "salvik-sign: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    std::string text = Hex(sk, sizeof sk) + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    sodium_memzero(text.data(), text.size());
    sodium_memzero(sk, sizeof sk);
    if (::close(fd) != 0 || !ok) {
        std::fprintf(stderr, "salvik-sign: cannot write %s\n", path.c_str());
        ::unlink(path.c_str());
        return 1;
    }
    std::printf("%s\n", Hex(pk, sizeof pk).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fputs("salvik-sign: libsodium cannot start\n", stderr);
        return 1;
    }
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    std::vector<std::string> files;
    std::string keyFile;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--key") {
            if (i + 1 >= argc) return Usage();
            keyFile = argv[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return Usage();
        } else {
            files.push_back(arg);
        }
    }
    if (command == "keygen") {
        if (files.size() != 1 || !keyFile.empty()) return Usage();
        return KeyGen(files[0]);
    }
    if (command == "verify") {
        if (files.empty() || !keyFile.empty()) return Usage();
        int status = 0;
        for (const auto& file : files) {
            platform::PublisherKey key{};
            const auto result = platform::VerifyFileSignature(file, &key);
            if (result == platform::TrustResult::Trusted) {
                std::printf("%s: signed by %s\n", file.c_str(), Hex(key.data(), key.size()).c_str());
            } else {
                std::printf("%s: %s\n", file.c_str(), platform::TrustResultName(result));
                status = 1;
            }
        }
        return status;
    }
    if (command != "sign" && command != "public-key") return Usage();
    if (keyFile.empty()) {
        const char* fromEnvironment = std::getenv(kKeyVariable);
        if (!fromEnvironment || !*fromEnvironment) {
            std::fprintf(stderr, "salvik-sign: give --key FILE or set %s\n", kKeyVariable);
            return 2;
        }
        keyFile = fromEnvironment;
    }
    unsigned char key[platform::kSecretKeySize];
    if (!LoadSecretKey(keyFile, key)) return 1;
    int status = 0;
    if (command == "public-key") {
        if (!files.empty()) status = Usage();
        else std::printf("%s\n", Hex(key + 32, 32).c_str());
    } else if (files.empty()) {
        status = Usage();
    } else {
        for (const auto& file : files) {
            const DWORD error = platform::SignFile(file, key);
            if (error != ERROR_SUCCESS) {
                std::fprintf(stderr, "salvik-sign: cannot sign %s (error %u)\n", file.c_str(), error);
                status = 1;
            }
        }
    }
    sodium_memzero(key, sizeof key);
    return status;
}
