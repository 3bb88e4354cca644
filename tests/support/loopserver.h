// Local web servers for the update tests, on 127.0.0.1 only: an HTTP server in
// a thread of the test, which records every request, and an HTTPS server
// (python3's http.server behind a certificate the test makes) for the cases
// that need TLS.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "support/fixtures.h"

namespace testing_support {

class LoopbackHttpServer {
public:
    struct Request {
        std::string method;
        std::string target;  // as sent: a path, or a full URL when sent to a proxy
        std::string path;    // the path, percent-decoded
        std::map<std::string, std::string> headers;  // names in lower case
    };
    struct Reply {
        int status = 200;
        std::string body;
        // Announces more bytes than the body holds and closes after the body:
        // a transfer that breaks off.
        bool cutShort = false;
        // Sends the body one byte at a time, this many milliseconds apart,
        // until the client gives up or the server ends.
        int trickleMs = 0;
        // Follows the body with this many more bytes (a body with no end in
        // sight), announced in its length.
        std::size_t filler = 0;
    };

    // Listens on a free port of 127.0.0.1; every connection is served in turn.
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return m_port; }
    // "http://127.0.0.1:PORT/"
    std::string BaseUrl() const;

    // What a path answers; a path with no reply gives 404.
    void Serve(const std::string& path, std::string body);
    void Set(const std::string& path, Reply reply);
    void Remove(const std::string& path);
    // The path answers 302 with `location` as the Location header.
    void Redirect(const std::string& path, const std::string& location);

    std::vector<Request> Requests();
    // The paths asked for, in order.
    std::vector<std::string> Paths();

private:
    void Run();
    void Handle(int fd);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
    std::map<std::string, std::string> m_locations;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

// python3 -m http.server's handler behind TLS, serving a folder on a free port
// of 127.0.0.1 with a self-signed certificate for 127.0.0.1 (made with the
// openssl tool). It ends with the object, and on its own after a minute.
// A file NAME.redirect in the folder makes NAME answer 302 with the file's
// text as the Location.
class LoopbackHttpsServer {
public:
    explicit LoopbackHttpsServer(const std::string& folder);
    ~LoopbackHttpsServer();
    LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
    LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

    // False when python3 or openssl is missing or the server did not start;
    // Problem() says why.
    bool Running() const { return m_port != 0; }
    const std::string& Problem() const { return m_problem; }
    // "https://127.0.0.1:PORT/"
    std::string BaseUrl() const;
    // The PEM file of the server's certificate, to trust it.
    const std::string& CertificateFile() const { return m_certificate; }

private:
    TempDir m_scratch;
    std::string m_certificate;
    std::string m_problem;
    pid_t m_pid = 0;
    int m_port = 0;
};

}  // namespace testing_support
