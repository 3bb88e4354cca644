#include "platform/codesign.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileobject.h"
#include "platform/lasterror.h"

namespace platform {
namespace {

bool InitSodium() { return sodium_init() >= 0; }

bool ReadWhole(const std::string& path, std::vector<unsigned char>& bytes) {
    const int fd = ::open(NativePath(path.c_str()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return ok;
}

bool HasTrailer(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < kSignatureTrailerSize) return false;
    return std::memcmp(bytes.data() + bytes.size() - kSignatureTrailerSize, kSignatureMarker, 16) == 0;
}

}  // namespace

const char* TrustResultName(TrustResult result) {
    switch (result) {
    case TrustResult::Trusted: return "trusted";
    case TrustResult::Unreadable: return "unreadable";
    case TrustResult::Unsigned: return "unsigned";
    case TrustResult::BadSignature: return "bad signature";
    case TrustResult::OtherPublisher: return "other publisher";
    case TrustResult::NoTrustAnchor: return "running program not signed";
    }
    return "?";
}

TrustResult VerifyFileSignature(const std::string& path, PublisherKey* signer) {
    std::vector<unsigned char> bytes;
    if (!InitSodium() || !ReadWhole(path, bytes)) return TrustResult::Unreadable;
    if (!HasTrailer(bytes)) return TrustResult::Unsigned;
    const std::size_t signedLength = bytes.size() - kSignatureSize;
    const unsigned char* key = bytes.data() + bytes.size() - kSignatureSize - kPublicKeySize;
    const unsigned char* signature = bytes.data() + signedLength;
    if (crypto_sign_verify_detached(signature, bytes.data(), signedLength, key) != 0)
        return TrustResult::BadSignature;
    if (signer) std::memcpy(signer->data(), key, kPublicKeySize);
    return TrustResult::Trusted;
}

TrustResult VerifySamePublisher(const std::string& downloaded, const std::string& running) {
    PublisherKey runningKey{};
    const TrustResult own = VerifyFileSignature(running, &runningKey);
    if (own == TrustResult::Unreadable) return own;
    if (own != TrustResult::Trusted) return TrustResult::NoTrustAnchor;
    PublisherKey downloadKey{};
    const TrustResult result = VerifyFileSignature(downloaded, &downloadKey);
    if (result != TrustResult::Trusted) return result;
    if (sodium_memcmp(runningKey.data(), downloadKey.data(), kPublicKeySize) != 0) return TrustResult::OtherPublisher;
    return TrustResult::Trusted;
}

bool ReadUnsignedContents(const std::string& path, std::vector<unsigned char>& contents) {
    if (!ReadWhole(path, contents)) return false;
    if (HasTrailer(contents)) contents.resize(contents.size() - kSignatureTrailerSize);
    return true;
}

DWORD SignFile(const std::string& path, const unsigned char* secretKey) {
    if (!InitSodium()) return ERROR_GEN_FAILURE;
    std::vector<unsigned char> bytes;
    if (!ReadUnsignedContents(path, bytes)) return ERROR_FILE_NOT_FOUND;
    // The public key is the second half of a libsodium Ed25519 secret key.
    bytes.insert(bytes.end(), kSignatureMarker, kSignatureMarker + 16);
    bytes.insert(bytes.end(), secretKey + 32, secretKey + 64);
    unsigned char signature[kSignatureSize];
    if (crypto_sign_detached(signature, nullptr, bytes.data(), bytes.size(), secretKey) != 0) return ERROR_GEN_FAILURE;
    bytes.insert(bytes.end(), signature, signature + kSignatureSize);

    // Written beside the file and renamed over it, so the file is never half
    // signed; the permission bits (execute) are kept.
    const std::string native = NativePath(path.c_str());
    const std::string temp = native + ".signing";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            ::unlink(temp.c_str());
            return ERROR_WRITE_FAULT;
        }
    }
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0) ::chmod(temp.c_str(), st.st_mode & 07777);
    if (std::rename(temp.c_str(), native.c_str()) != 0) {
        const DWORD error = Win32FromErrno(errno);
        ::unlink(temp.c_str());
        return error;
    }
    return ERROR_SUCCESS;
}

}  // namespace platform
