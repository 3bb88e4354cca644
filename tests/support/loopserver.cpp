#include "support/loopserver.h"

#include <algorithm>
#include <chrono>

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string PercentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

bool SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listen >= 0) ::close(m_listen);
        m_listen = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
}

std::string LoopbackHttpServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

void LoopbackHttpServer::Serve(const std::string& path, std::string body) {
    Reply reply;
    reply.body = std::move(body);
    Set(path, std::move(reply));
}

void LoopbackHttpServer::Set(const std::string& path, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_replies[path] = std::move(reply);
}

void LoopbackHttpServer::Remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_replies.erase(path);
    m_locations.erase(path);
}

void LoopbackHttpServer::Redirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(m_mutex);
    m_replies[path] = Reply{302, "", false};
    m_locations[path] = location;
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::Requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<std::string> LoopbackHttpServer::Paths() {
    std::vector<std::string> paths;
    for (const auto& r : Requests()) paths.push_back(r.path);
    return paths;
}

void LoopbackHttpServer::Run() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        Handle(fd);
        ::close(fd);
    }
}

void LoopbackHttpServer::Handle(int fd) {
    // A client that stalls is dropped after a few seconds.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t space1 = requestLine.find(' ');
    const std::size_t space2 = requestLine.find(' ', space1 + 1);
    if (space1 == std::string::npos || space2 == std::string::npos) return;
    request.method = requestLine.substr(0, space1);
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
    std::string path = request.target;
    if (const std::size_t scheme = path.find("://"); scheme != std::string::npos) {
        const std::size_t slash = path.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    if (const std::size_t query = path.find('?'); query != std::string::npos) path.resize(query);
    request.path = PercentDecode(path);
    std::size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        const std::size_t end = head.find("\r\n", pos);
        if (end == std::string::npos || end == pos) break;
        const std::string line = head.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers[Lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
    }

    Reply reply;
    std::string location;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        if (const auto at = m_locations.find(request.path); at != m_locations.end()) location = at->second;
        const auto it = m_replies.find(request.path);
        if (it == m_replies.end()) {
            reply.status = 404;
            reply.body = "<html><body>Not Found</body></html>";
        } else {
            reply = it->second;
        }
    }
    const std::size_t announced = reply.body.size() + reply.filler + (reply.cutShort ? 100000 : 0);
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) +
                         "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                         std::to_string(announced) + "\r\n" +
                         (location.empty() ? std::string() : "Location: " + location + "\r\n") +
                         "Connection: close\r\n\r\n";
    if (request.method == "HEAD") {
        SendAll(fd, answer);
        return;
    }
    if (reply.trickleMs > 0) {
        if (!SendAll(fd, answer)) return;
        for (const char c : reply.body) {
            if (m_stop || !SendAll(fd, std::string(1, c))) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickleMs));
        }
        return;
    }
    answer += reply.body;
    if (!SendAll(fd, answer)) return;
    const std::string block(1 << 16, 'x');
    for (std::size_t left = reply.filler; left > 0 && !m_stop;) {
        const std::size_t n = std::min(left, block.size());
        if (!SendAll(fd, block.substr(0, n))) return;
        left -= n;
    }
}

LoopbackHttpsServer::LoopbackHttpsServer(const std::string& folder) {
    m_certificate = m_scratch.File("cert.pem");
    const std::string key = m_scratch.File("key.pem");
    std::string err;
    if (RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", m_certificate,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                   nullptr, &err) != 0) {
        m_problem = "openssl could not make a certificate: " + err;
        return;
    }
    // Serves `folder`, prints its port, and ends itself after a minute.
    const std::string script =
        "import http.server, os, signal, ssl, sys\n"
        "signal.alarm(60)\n"
        "os.chdir(sys.argv[1])\n"
        "class Quiet(http.server.SimpleHTTPRequestHandler):\n"
        "    def log_message(self, *args): pass\n"
        "    def do_GET(self):\n"
        "        path = self.translate_path(self.path)\n"
        "        if os.path.exists(path + '.redirect'):\n"
        "            self.send_response(302)\n"
        "            self.send_header('Location', open(path + '.redirect').read().strip())\n"
        "            self.send_header('Content-Length', '0')\n"
        "            self.end_headers()\n"
        "            return\n"
        "        super().do_GET()\n"
        "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Quiet)\n"
        "server.daemon_threads = True\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
        "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
        "print(server.server_address[1], flush=True)\n"
        "server.serve_forever()\n";
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        m_problem = "no pipe";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argv = {"python3", "-c", script, folder, m_certificate, key};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const int rc = ::posix_spawnp(&m_pid, "python3", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        m_pid = 0;
        m_problem = "python3 could not be started";
        return;
    }
    std::string line;
    while (line.find('\n') == std::string::npos) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 15000) <= 0) break;
        char c[64];
        const ssize_t n = ::read(pipeFds[0], c, sizeof c);
        if (n <= 0) break;
        line.append(c, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (line.find('\n') == std::string::npos) {
        m_problem = "the python3 HTTPS server did not start";
        return;
    }
    m_port = std::stoi(line);
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::string LoopbackHttpsServer::BaseUrl() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }

}  // namespace testing_support
