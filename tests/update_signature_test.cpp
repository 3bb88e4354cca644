// The authenticity check of downloaded program files (Ed25519 signature
// trailers) and the signing tool salvik-sign.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/stat.h>

#include "platform/codesign.h"
#include "support/fixtures.h"
#include "update_support.h"

using platform::TrustResult;
using testing_support::ReadFileBytes;
using testing_support::RunProgram;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using update_test::KeyPair;
using update_test::MakeProgram;
using update_test::WriteSigned;

namespace {

std::vector<unsigned char> Program(const char* payload) {
    return MakeProgram(update_test::Version{2, 4, 8, 0}, payload);
}

TEST(UpdateSignature, TrailerLayoutAndVerification) {
    TempDir dir;
    KeyPair key;
    const std::string path = dir.File("program");
    const auto bytes = Program("the program");
    ASSERT_TRUE(WriteSigned(path, bytes, key));
    const auto signedBytes = ReadFileBytes(path);
    ASSERT_EQ(signedBytes.size(), bytes.size() + platform::kSignatureTrailerSize);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), signedBytes.begin())) << "the program itself is unchanged";
    EXPECT_EQ(0, std::memcmp(signedBytes.data() + bytes.size(), platform::kSignatureMarker, 16));
    EXPECT_EQ(0, std::memcmp(signedBytes.data() + bytes.size() + 16, key.publicKey, 32));
    // The signature is an ordinary Ed25519 signature of everything before it.
    EXPECT_EQ(0, crypto_sign_verify_detached(signedBytes.data() + signedBytes.size() - 64, signedBytes.data(),
                                             signedBytes.size() - 64, key.publicKey));

    platform::PublisherKey signer{};
    EXPECT_EQ(platform::VerifyFileSignature(path, &signer), TrustResult::Trusted);
    EXPECT_EQ(0, std::memcmp(signer.data(), key.publicKey, 32));

    // Signing again replaces the trailer instead of stacking a second one.
    KeyPair other;
    ASSERT_EQ(platform::SignFile(path, other.secretKey), ERROR_SUCCESS);
    EXPECT_EQ(ReadFileBytes(path).size(), signedBytes.size());
    EXPECT_EQ(platform::VerifyFileSignature(path, &signer), TrustResult::Trusted);
    EXPECT_EQ(0, std::memcmp(signer.data(), other.publicKey, 32));
    std::vector<unsigned char> contents;
    ASSERT_TRUE(platform::ReadUnsignedContents(path, contents));
    EXPECT_EQ(contents, bytes);
}

// Every way a download can fail the check, against a validly signed running
// program; and the running program's own state.
TEST(UpdateSignature, SamePublisherCheck) {
    TempDir dir;
    KeyPair publisher, stranger;
    const std::string running = dir.File("running");
    ASSERT_TRUE(WriteSigned(running, MakeProgram(update_test::Version{2, 4, 7, 0}, "old"), publisher));

    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;  // writes the download
        TrustResult result;
    };
    auto signedBy = [](const KeyPair& k) {
        return [&k](const std::string& p) { return WriteSigned(p, Program("new"), k); };
    };
    auto alteredAt = [&](std::function<std::size_t(std::size_t)> where) {
        return [&, where](const std::string& p) {
            if (!WriteSigned(p, Program("new"), publisher)) return false;
            auto bytes = ReadFileBytes(p);
            bytes[where(bytes.size())] ^= 0x01;
            return WriteFileBytes(p, bytes);
        };
    };
    const std::size_t trailer = platform::kSignatureTrailerSize;
    const std::vector<Case> cases = {
        {"signed by the publisher", signedBy(publisher), TrustResult::Trusted},
        {"signed by another key", signedBy(stranger), TrustResult::OtherPublisher},
        {"unsigned", [](const std::string& p) { return WriteFileBytes(p, Program("new")); }, TrustResult::Unsigned},
        {"empty", [](const std::string& p) { return WriteFileBytes(p, {}); }, TrustResult::Unsigned},
        {"first byte altered", alteredAt([](std::size_t) { return 0; }), TrustResult::BadSignature},
        {"last program byte altered", alteredAt([&](std::size_t n) { return n - trailer - 1; }),
         TrustResult::BadSignature},
        {"key in the trailer altered", alteredAt([&](std::size_t n) { return n - 64 - 1; }),
         TrustResult::BadSignature},
        {"signature altered", alteredAt([](std::size_t n) { return n - 1; }), TrustResult::BadSignature},
        {"marker altered", alteredAt([&](std::size_t n) { return n - trailer; }), TrustResult::Unsigned},
        {"bytes appended after signing",
         [&](const std::string& p) {
             if (!WriteSigned(p, Program("new"), publisher)) return false;
             auto bytes = ReadFileBytes(p);
             bytes.push_back('!');
             return WriteFileBytes(p, bytes);
         },
         TrustResult::Unsigned},
        {"another key's trailer swapped in",
         [&](const std::string& p) {
             // The stranger signs the program, then claims the publisher's key.
             if (!WriteSigned(p, Program("new"), stranger)) return false;
             auto bytes = ReadFileBytes(p);
             std::memcpy(bytes.data() + bytes.size() - 64 - 32, publisher.publicKey, 32);
             return WriteFileBytes(p, bytes);
         },
         TrustResult::BadSignature},
    };
    for (const auto& c : cases) {
        const std::string download = dir.File("download");
        ASSERT_TRUE(c.make(download)) << c.name;
        EXPECT_EQ(platform::VerifySamePublisher(download, running), c.result)
            << c.name << ": " << platform::TrustResultName(platform::VerifySamePublisher(download, running));
    }

    // A running program that is not validly signed trusts nothing, even a
    // download signed by the key its broken trailer names.
    const std::string download = dir.File("download");
    ASSERT_TRUE(WriteSigned(download, Program("new"), publisher));
    const std::string unsignedRunning = dir.File("unsigned-running");
    ASSERT_TRUE(WriteFileBytes(unsignedRunning, MakeProgram(update_test::Version{2, 4, 7, 0}, "old")));
    EXPECT_EQ(platform::VerifySamePublisher(download, unsignedRunning), TrustResult::NoTrustAnchor);
    auto broken = ReadFileBytes(running);
    broken[10] ^= 0x80;
    const std::string brokenRunning = dir.File("broken-running");
    ASSERT_TRUE(WriteFileBytes(brokenRunning, broken));
    EXPECT_EQ(platform::VerifySamePublisher(download, brokenRunning), TrustResult::NoTrustAnchor);
    EXPECT_EQ(platform::VerifySamePublisher(dir.File("missing"), running), TrustResult::Unreadable);
}

class SignTool : public ::testing::Test {
protected:
    TempDir dir;
    std::string keyFile = dir.File("publisher.key");

    int Sign(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr) {
        std::vector<std::string> argv = {SALVIK_SIGN};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string o, e;
        const int status = RunProgram(argv, out ? out : &o, err ? err : &e);
        return status;
    }
};

TEST_F(SignTool, KeygenSignAndVerify) {
    std::string publicKey;
    ASSERT_EQ(Sign({"keygen", keyFile}, &publicKey), 0);
    while (!publicKey.empty() && publicKey.back() == '\n') publicKey.pop_back();
    EXPECT_EQ(publicKey.size(), 64u) << "the public key in hexadecimal";
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the secret key is readable by its owner only";
    EXPECT_NE(Sign({"keygen", keyFile}), 0) << "an existing key is never overwritten";

    std::string shown;
    ASSERT_EQ(Sign({"public-key", "--key", keyFile}, &shown), 0);
    EXPECT_EQ(shown, publicKey + "\n");

    const std::string a = dir.File("a"), b = dir.File("b");
    ASSERT_TRUE(WriteFileBytes(a, Program("a")));
    ASSERT_TRUE(WriteFileBytes(b, Program("b")));
    ::chmod(a.c_str(), 0755);
    EXPECT_NE(Sign({"verify", a}), 0) << "not signed yet";
    ASSERT_EQ(Sign({"sign", a, b, "--key", keyFile}), 0);
    std::string out;
    ASSERT_EQ(Sign({"verify", a, b}, &out), 0);
    EXPECT_EQ(out, a + ": signed by " + publicKey + "\n" + b + ": signed by " + publicKey + "\n");
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u) << "signing keeps the file's permissions";

    // The library check agrees with the tool.
    EXPECT_EQ(platform::VerifySamePublisher(a, b), TrustResult::Trusted);
}

TEST_F(SignTool, KeyFileFromTheEnvironmentOrOptionOnly) {
    ASSERT_EQ(Sign({"keygen", keyFile}), 0);
    const std::string program = dir.File("p");
    ASSERT_TRUE(WriteFileBytes(program, Program("p")));

    ::unsetenv("SALVIK_SIGNING_KEY");
    std::string err;
    EXPECT_EQ(Sign({"sign", program}, nullptr, &err), 2);
    EXPECT_NE(err.find("SALVIK_SIGNING_KEY"), std::string::npos) << err;
    EXPECT_EQ(platform::VerifyFileSignature(program), TrustResult::Unsigned);

    ::setenv("SALVIK_SIGNING_KEY", keyFile.c_str(), 1);
    EXPECT_EQ(Sign({"sign", program}), 0);
    ::unsetenv("SALVIK_SIGNING_KEY");
    EXPECT_EQ(platform::VerifyFileSignature(program), TrustResult::Trusted);

    // A damaged key file signs nothing.
    const std::string badKey = dir.File("bad.key");
    ASSERT_TRUE(WriteFileBytes(badKey, std::vector<unsigned char>(128, 'a')));
    const std::string other = dir.File("q");
    ASSERT_TRUE(WriteFileBytes(other, Program("q")));
    EXPECT_NE(Sign({"sign", other, "--key", badKey}), 0);
    EXPECT_NE(Sign({"sign", other, "--key", dir.File("no-such.key")}), 0);
    EXPECT_EQ(platform::VerifyFileSignature(other), TrustResult::Unsigned);
}

}  // namespace
