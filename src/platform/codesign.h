// The code-signature trust check of program files: the stand-in for the
// platform's signed-publisher check of a downloaded program.
//
// A signed file ends in a trailer of kSignatureTrailerSize bytes: the marker
// kSignatureMarker (16 bytes), the publisher's Ed25519 public key (32 bytes)
// and the Ed25519 signature (64 bytes) of every byte before the signature
// (the program, the marker and the key). The private key never enters the
// program; the signing tool (tools/sign-program.cpp) holds it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform {

inline constexpr char kSignatureMarker[17] = "Salvik-Signed-v1";
inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSecretKeySize = 64;
inline constexpr std::size_t kSignatureSize = 64;
inline constexpr std::size_t kSignatureTrailerSize = 16 + kPublicKeySize + kSignatureSize;

using PublisherKey = std::array<unsigned char, kPublicKeySize>;

enum class TrustResult {
    Trusted,          // signed by the running program's publisher
    Unreadable,       // a file could not be read
    Unsigned,         // the downloaded file has no trailer
    BadSignature,     // its trailer does not verify: altered after signing, or forged
    OtherPublisher,   // it verifies, but under another key than the running program's
    NoTrustAnchor,    // the running program file is not validly signed: nothing is trusted
};

const char* TrustResultName(TrustResult result);

// Whether the file's trailer verifies; the key of the trailer in *signer.
// Unsigned, BadSignature, Unreadable or Trusted.
TrustResult VerifyFileSignature(const std::string& path, PublisherKey* signer = nullptr);

// The check before a downloaded program replaces the running one: the running
// program file must be validly signed, and the download signed validly by the
// same key.
TrustResult VerifySamePublisher(const std::string& downloaded, const std::string& running);

// The bytes of a signed file's contents, trailer removed (an unsigned file
// whole); false when the file cannot be read.
bool ReadUnsignedContents(const std::string& path, std::vector<unsigned char>& contents);

// Signs a file with a libsodium Ed25519 secret key (seed and public key, 64
// bytes), replacing a trailer it already has. ERROR_SUCCESS or a Win32 code.
DWORD SignFile(const std::string& path, const unsigned char* secretKey);

}  // namespace platform
