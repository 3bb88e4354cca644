// The layer's Internet functions against servers on 127.0.0.1: requests and
// their headers, error statuses, reading in pieces, broken transfers, handles,
// the connection check, the proxy settings, and HTTPS with its certificate
// check.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <optional>
#include <random>
#include <thread>
#include <chrono>
#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/internet.h"
#include "support/fixtures.h"
#include "support/loopserver.h"
#include "update/autoupdater.h"
#include "update_support.h"

using testing_support::LoopbackHttpServer;
using testing_support::LoopbackHttpsServer;
using testing_support::TempDir;
using update_test::ScopedEnv;

namespace {

constexpr DWORD kUpdaterFlags = 0x80000C10u;

// No proxy from the machine's environment may take the loopback requests away.
class Internet : public ::testing::Test {
protected:
    update_test::NoProxies noProxies;
    LoopbackHttpServer server;
    HINTERNET session = nullptr;

    void SetUp() override {
        ASSERT_NE(server.Port(), 0);
        session = InternetOpenA("AutoUpdateAgent", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        ASSERT_NE(session, nullptr);
    }
    void TearDown() override {
        if (session) InternetCloseHandle(session);
        platform::SetConnectionCheckUrl("");
        platform::SetTrustedCertificates("");
    }

    HINTERNET Open(const std::string& url, DWORD flags = kUpdaterFlags) {
        return InternetOpenUrlA(session, url.c_str(), nullptr, 0, flags, 0);
    }

    // Reads the whole body in pieces of `piece` bytes; nullopt when a read fails.
    static std::optional<std::string> ReadAll(HINTERNET h, DWORD piece, DWORD* error = nullptr) {
        std::string body;
        std::vector<char> buffer(piece);
        for (;;) {
            DWORD got = 12345;
            if (!InternetReadFile(h, buffer.data(), piece, &got)) {
                if (error) *error = GetLastError();
                return std::nullopt;
            }
            if (got == 0) return body;
            body.append(buffer.data(), got);
        }
    }
};

TEST_F(Internet, RequestAsksForAFreshCopyUnderTheAgentName) {
    server.Serve("/update.txt", "2.4.8");
    update::CAutoUpdater updater;
    HINTERNET h = updater.OpenRemoteFile((server.BaseUrl() + "update.txt").c_str());
    ASSERT_NE(h, nullptr) << GetLastError();
    char text[4096] = {};
    EXPECT_TRUE(updater.ReadRemoteText(h, text, sizeof text));
    EXPECT_STREQ(text, "2.4.8");
    EXPECT_TRUE(InternetCloseHandle(h));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/update.txt");
    auto header = [&](const char* name) {
        const auto it = requests[0].headers.find(name);
        return it == requests[0].headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(header("user-agent"), "AutoUpdateAgent");
    EXPECT_EQ(header("cache-control"), "no-cache");
    EXPECT_EQ(header("pragma"), "no-cache");
}

TEST_F(Internet, OpenFailsOnServerErrorsAndBadAddresses) {
    server.Serve("/ok", "fine");
    server.Set("/forbidden", {403, "no", false});
    server.Set("/broken", {500, "<html>Internal Server Error</html>", false});
    // A port nobody listens on.
    int closedPort = 0;
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        closedPort = ntohs(a.sin_port);
        ::close(s);
    }
    struct Case {
        std::string url;
        DWORD error;  // ERROR_SUCCESS: opens
    } cases[] = {
        {server.BaseUrl() + "ok", ERROR_SUCCESS},
        {server.BaseUrl() + "missing", ERROR_FILE_NOT_FOUND},
        {server.BaseUrl() + "forbidden", ERROR_ACCESS_DENIED},
        {server.BaseUrl() + "broken", ERROR_INTERNET_EXTENDED_ERROR},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/x", ERROR_INTERNET_CANNOT_CONNECT},
        {"http://no-such-host.invalid/update.txt", ERROR_INTERNET_NAME_NOT_RESOLVED},
        {"ftp://127.0.0.1/update.txt", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"file:///etc/hostname", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {"not a url", ERROR_INTERNET_INVALID_URL},
        {"", ERROR_INTERNET_INVALID_URL},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        HINTERNET h = Open(c.url);
        if (c.error == ERROR_SUCCESS) {
            EXPECT_NE(h, nullptr) << c.url << ": error " << GetLastError();
        } else {
            EXPECT_EQ(h, nullptr) << c.url;
            EXPECT_EQ(GetLastError(), c.error) << c.url;
        }
        if (h) InternetCloseHandle(h);
    }
    // Error statuses were not read as data: the server saw each once, and only
    // the loopback server's own paths reached it.
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/ok", "/missing", "/forbidden", "/broken"}));
}

TEST_F(Internet, LargeBodiesArriveWholeInAnyPieceSize) {
    std::string body(3u << 20, '\0');
    std::mt19937 random(7);
    for (char& c : body) c = static_cast<char>(random());
    server.Serve("/program", body);
    for (DWORD piece : {1u, 4096u, 65536u, 5u << 20}) {
        if (piece == 1) {
            // A byte at a time over 3 MiB is slow; a short body checks it.
            server.Serve("/short", "abc");
            HINTERNET h = Open(server.BaseUrl() + "short");
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(ReadAll(h, 1), "abc");
            InternetCloseHandle(h);
            continue;
        }
        HINTERNET h = Open(server.BaseUrl() + "program");
        ASSERT_NE(h, nullptr);
        // Every read but the last fills the buffer.
        std::vector<char> buffer(piece);
        std::string got;
        DWORD n = 0;
        bool shortRead = false;
        for (;;) {
            ASSERT_TRUE(InternetReadFile(h, buffer.data(), piece, &n));
            if (n == 0) break;
            EXPECT_FALSE(shortRead) << "a short read came before the end, piece " << piece;
            if (n < piece) shortRead = true;
            got.append(buffer.data(), n);
        }
        EXPECT_TRUE(got == body) << "piece " << piece << ": " << got.size() << " bytes";
        // At the end it stays at the end.
        EXPECT_TRUE(InternetReadFile(h, buffer.data(), piece, &n));
        EXPECT_EQ(n, 0u);
        InternetCloseHandle(h);
    }
}

TEST_F(Internet, EmptyAndBrokenBodies) {
    server.Serve("/empty", "");
    server.Set("/cut", {200, std::string(10000, 'x'), true});
    HINTERNET h = Open(server.BaseUrl() + "empty");
    ASSERT_NE(h, nullptr) << "an empty file opens";
    EXPECT_EQ(ReadAll(h, 4096), "");
    InternetCloseHandle(h);

    h = Open(server.BaseUrl() + "cut");
    ASSERT_NE(h, nullptr);
    DWORD error = 0;
    EXPECT_EQ(ReadAll(h, 4096, &error), std::nullopt) << "a transfer that breaks off is not a whole file";
    EXPECT_EQ(error, ERROR_INTERNET_CONNECTION_ABORTED);
    InternetCloseHandle(h);
}

TEST_F(Internet, HandlesAreCheckedForTheirKind) {
    server.Serve("/f", "data");
    char buffer[16];
    DWORD n = 99;
    EXPECT_FALSE(InternetReadFile(session, buffer, sizeof buffer, &n)) << "a session has no body";
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(InternetReadFile(reinterpret_cast<HINTERNET>(0x7777), buffer, sizeof buffer, &n));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(InternetOpenUrlA(nullptr, (server.BaseUrl() + "f").c_str(), nullptr, 0, kUpdaterFlags, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HINTERNET h = Open(server.BaseUrl() + "f");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(InternetOpenUrlA(h, (server.BaseUrl() + "f").c_str(), nullptr, 0, kUpdaterFlags, 0), nullptr)
        << "a URL handle is no session";
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    EXPECT_TRUE(InternetCloseHandle(h));
    EXPECT_FALSE(InternetCloseHandle(h)) << "closed twice";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // A file handle is not closed by the Internet call.
    TempDir dir;
    HANDLE file = CreateFileA(dir.File("x").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(InternetCloseHandle(file));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "ok", 2, &written, nullptr));
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Internet, ConnectionStateFollowsTheServerName) {
    struct Case {
        std::string url;
        const char* proxy;
        const char* noProxyList;
        BOOL connected;
        DWORD flags;
    } cases[] = {
        {server.BaseUrl(), nullptr, nullptr, TRUE, INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED},
        {"https://localhost/salvik/", nullptr, nullptr, TRUE, INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED},
        {"https://no-such-host.invalid/salvik/", nullptr, nullptr, FALSE,
         INTERNET_CONNECTION_OFFLINE | INTERNET_CONNECTION_CONFIGURED},
        // Through a proxy only the proxy's name must resolve.
        {"http://no-such-host.invalid/salvik/", "http://127.0.0.1:3128", nullptr, TRUE,
         INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY | INTERNET_CONNECTION_CONFIGURED},
        {"http://no-such-host.invalid/salvik/", "http://no-such-proxy.invalid:3128", nullptr, FALSE,
         INTERNET_CONNECTION_OFFLINE | INTERNET_CONNECTION_CONFIGURED},
        // ... unless no_proxy exempts the host.
        {"http://no-such-host.invalid/salvik/", "http://127.0.0.1:3128", ".invalid", FALSE,
         INTERNET_CONNECTION_OFFLINE | INTERNET_CONNECTION_CONFIGURED},
        {"http://no-such-host.invalid/salvik/", "http://127.0.0.1:3128", "*", FALSE,
         INTERNET_CONNECTION_OFFLINE | INTERNET_CONNECTION_CONFIGURED},
    };
    for (const auto& c : cases) {
        ScopedEnv proxy("http_proxy", c.proxy);
        ScopedEnv exempt("no_proxy", c.noProxyList);
        platform::SetConnectionCheckUrl(c.url);
        DWORD flags = 0;
        EXPECT_EQ(InternetGetConnectedState(&flags, 0), c.connected) << c.url << " proxy " << (c.proxy ? c.proxy : "-");
        EXPECT_EQ(flags, c.flags) << c.url;
    }
    EXPECT_TRUE(server.Requests().empty()) << "the check sends nothing";
}

TEST_F(Internet, SystemProxySettingsAreUsedUnlessDirect) {
    // The loopback server plays the proxy: it gets the full URL as the target.
    server.Serve("/salvik/update.txt", "2.4.9");
    ScopedEnv proxy("http_proxy", ("http://127.0.0.1:" + std::to_string(server.Port())).c_str());
    HINTERNET h = Open("http://updates.invalid/salvik/update.txt");
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(ReadAll(h, 4096), "2.4.9");
    InternetCloseHandle(h);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target, "http://updates.invalid/salvik/update.txt");

    HINTERNET direct = InternetOpenA("AutoUpdateAgent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(InternetOpenUrlA(direct, "http://updates.invalid/salvik/update.txt", nullptr, 0, kUpdaterFlags, 0),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED);
    InternetCloseHandle(direct);

    // A proxy named in the call.
    ScopedEnv noEnvironmentProxy("http_proxy", nullptr);
    const std::string named = "127.0.0.1:" + std::to_string(server.Port());
    HINTERNET viaNamed = InternetOpenA("AutoUpdateAgent", INTERNET_OPEN_TYPE_PROXY, named.c_str(), nullptr, 0);
    ASSERT_NE(viaNamed, nullptr);
    h = InternetOpenUrlA(viaNamed, "http://updates.invalid/salvik/update.txt", nullptr, 0, kUpdaterFlags, 0);
    ASSERT_NE(h, nullptr) << GetLastError();
    InternetCloseHandle(h);
    InternetCloseHandle(viaNamed);
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(InternetOpenA("AutoUpdateAgent", INTERNET_OPEN_TYPE_PROXY, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Internet, HttpsVerifiesTheServerCertificate) {
    TempDir folder;
    ASSERT_TRUE(testing_support::WriteFileBytes(folder.File("update.txt"), {'2', '.', '5'}));
    LoopbackHttpsServer https(folder.path());
    if (!https.Running()) GTEST_SKIP() << "no loopback HTTPS server here: " << https.Problem();

    // The test's own certificate is not in the system's store: refused.
    HINTERNET h = Open(https.BaseUrl() + "update.txt");
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_SEC_CERT_ERRORS);

    platform::SetTrustedCertificates(https.CertificateFile());
    h = Open(https.BaseUrl() + "update.txt");
    ASSERT_NE(h, nullptr) << GetLastError();
    EXPECT_EQ(ReadAll(h, 4096), "2.5");
    InternetCloseHandle(h);

    // The certificate names 127.0.0.1, not localhost.
    const std::string byName = "https://localhost:" + https.BaseUrl().substr(https.BaseUrl().rfind(':') + 1);
    h = Open(byName + "update.txt");
    EXPECT_EQ(h, nullptr) << "a certificate for another name";
    if (h) InternetCloseHandle(h);
}

}  // namespace

namespace {

// Redirects: followed only to https, at most ten in a row; the refusal and the
// loop each say what happened.
TEST_F(Internet, RedirectsLeadOnlyToHttpsAndNotRoundForever) {
    TempDir folder;
    ASSERT_TRUE(testing_support::WriteFileBytes(folder.File("update.txt"), {'2', '.', '5'}));
    LoopbackHttpsServer https(folder.path());
    if (!https.Running()) GTEST_SKIP() << "no loopback HTTPS server here: " << https.Problem();
    platform::SetTrustedCertificates(https.CertificateFile());
    server.Serve("/update.txt", "2.4.9");
    server.Redirect("/to-plain", server.BaseUrl() + "update.txt");
    auto redirect = [&](const char* name, const std::string& to) {
        ASSERT_TRUE(testing_support::WriteFileBytes(folder.File(std::string(name) + ".redirect"),
                                                    std::vector<unsigned char>(to.begin(), to.end())));
    };
    redirect("to-http", server.BaseUrl() + "update.txt");
    redirect("to-https", https.BaseUrl() + "update.txt");
    redirect("to-ftp", "ftp://127.0.0.1/update.txt");
    redirect("loop", "/loop");  // relative: resolved against the https URL

    struct Case {
        std::string url;
        DWORD error;            // ERROR_SUCCESS: opens and reads `body`
        const char* body;
        const char* words;      // in LastInternetErrorText
    } cases[] = {
        {https.BaseUrl() + "to-https", ERROR_SUCCESS, "2.5", ""},
        {https.BaseUrl() + "to-http", ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, nullptr,
         "which is not https: the redirect was refused"},
        {https.BaseUrl() + "to-ftp", ERROR_HTTP_REDIRECT_FAILED, nullptr, "ftp://127.0.0.1/update.txt, which is not https"},
        {server.BaseUrl() + "to-plain", ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, nullptr, "the redirect was refused"},
        {https.BaseUrl() + "loop", ERROR_HTTP_REDIRECT_FAILED, nullptr, "past 10 (a redirect loop)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HINTERNET h = Open(c.url);
        if (c.error == ERROR_SUCCESS) {
            ASSERT_NE(h, nullptr) << GetLastError() << " " << platform::LastInternetErrorText();
            EXPECT_EQ(ReadAll(h, 4096), c.body);
            InternetCloseHandle(h);
            continue;
        }
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(GetLastError(), c.error) << platform::LastInternetErrorText();
        EXPECT_NE(platform::LastInternetErrorText().find(c.words), std::string::npos)
            << platform::LastInternetErrorText();
        if (h) InternetCloseHandle(h);
    }
    // The plain server was never asked for the file a refused redirect named.
    EXPECT_EQ(server.Paths(), std::vector<std::string>{"/to-plain"});
}

TEST_F(Internet, AWrongHostCertificateIsNamedAsTheCertificate) {
    TempDir folder;
    ASSERT_TRUE(testing_support::WriteFileBytes(folder.File("update.txt"), {'2', '.', '5'}));
    LoopbackHttpsServer https(folder.path());
    if (!https.Running()) GTEST_SKIP() << "no loopback HTTPS server here: " << https.Problem();
    platform::SetTrustedCertificates(https.CertificateFile());
    const std::string byName = "https://localhost:" + https.BaseUrl().substr(https.BaseUrl().rfind(':') + 1);
    EXPECT_EQ(Open(byName + "update.txt"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_SEC_CERT_ERRORS);
    const std::string words = platform::LastInternetErrorText();
    EXPECT_EQ(words.rfind("the server's certificate was refused (", 0), 0u) << words;
    EXPECT_NE(words.find("localhost"), std::string::npos) << "curl's own words name the host: " << words;
}

// A stop ends a transfer that is waiting for bytes at once, both while the
// request is opened and while the body is read.
TEST_F(Internet, AStopEndsAStalledTransferAtOnce) {
    LoopbackHttpServer::Reply slow;
    slow.body = std::string(200, 'x');
    slow.trickleMs = 500;
    server.Set("/slow", slow);
    HINTERNET h = Open(server.BaseUrl() + "slow");
    ASSERT_NE(h, nullptr);
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        platform::RequestInternetStop();
    });
    const auto start = std::chrono::steady_clock::now();
    DWORD error = 0;
    EXPECT_EQ(ReadAll(h, 4096, &error), std::nullopt);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stopper.join();
    EXPECT_EQ(error, ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_LT(seconds, 1.5) << "the read ended at the stop, not at the end of the body";
    InternetCloseHandle(h);
    // Stopped stays stopped until cleared: a new request fails at once.
    EXPECT_EQ(Open(server.BaseUrl() + "slow"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    platform::ClearInternetStop();
    server.Serve("/fine", "ok");
    h = Open(server.BaseUrl() + "fine");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ReadAll(h, 4096), "ok");
    InternetCloseHandle(h);
}

}  // namespace
