// The Internet functions over libcurl. A session handle keeps the agent name
// and the proxy choice; a URL handle owns one transfer, driven through a curl
// multi handle only as far as the reader asks, so a large file is never held
// in memory whole.
#include "platform/internet.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <mutex>
#include <net/if.h>
#include <netdb.h>
#include <string>
#include <string_view>
#include <sys/socket.h>

#include "platform/curlapi.h"
#include "platform/handles.h"
#include "platform/lasterror.h"
#include "platform/win32.h"

namespace platform {
namespace {

std::mutex g_settingsMutex;
std::string g_checkUrl;
std::string g_caFile;

struct TransferLimits {
    long deadline = 600;
    long lowSpeedBytes = 512;
    long lowSpeedSeconds = 30;
};
std::mutex g_limitsMutex;
TransferLimits g_limits;

// Set from a signal handler: a lock-free flag and nothing else.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// What the last failed request of this thread said, in words.
thread_local std::string t_lastErrorText;

// Redirects are followed only this many times; more is a loop.
constexpr long kMaxRedirects = 10;

TransferLimits CurrentLimits() {
    std::lock_guard lock(g_limitsMutex);
    return g_limits;
}

std::string CheckUrl() {
    std::lock_guard lock(g_settingsMutex);
    return g_checkUrl;
}

std::string CaFile() {
    std::lock_guard lock(g_settingsMutex);
    return g_caFile;
}

// Only reached with a session, which exists only once the library is loaded.
const CurlApi& Curl() { return *LoadCurl(); }

// Parts of a URL; empty texts when the URL does not parse or lacks the part.
struct UrlParts {
    std::string scheme;
    std::string host;
};

UrlParts ParseUrl(const std::string& url) {
    UrlParts parts;
    CURLU* handle = Curl().url();
    if (!handle) return parts;
    // Without a scheme the text is not a URL here (curl would guess one).
    if (Curl().url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (Curl().url_get(handle, CURLUPART_SCHEME, &text, 0) == CURLUE_OK) {
            parts.scheme = text;
            Curl().free(text);
        }
        text = nullptr;
        if (Curl().url_get(handle, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
            parts.host = text;
            Curl().free(text);
        }
    }
    Curl().url_cleanup(handle);
    // An IPv6 literal comes back in brackets.
    if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']')
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    return parts;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Whether the no_proxy list exempts `host`: "*", or an entry equal to the host
// or to one of its parent domains (a leading dot allowed), as curl reads it.
bool NoProxyFor(const std::string& host) {
    std::string list = Env("no_proxy");
    if (list.empty()) list = Env("NO_PROXY");
    if (list.empty()) return false;
    const std::string h = Lower(host);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string entry = list.substr(start, comma - start);
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
        entry = Lower(entry);
        if (entry == "*") return true;
        if (!entry.empty() &&
            (h == entry || (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
                            h[h.size() - entry.size() - 1] == '.')))
            return true;
        start = comma + 1;
    }
    return false;
}

// The proxy that the environment names for a URL of `scheme` to `host`, in the
// order curl looks: "http_proxy" (lower case only) or "<scheme>_proxy" in
// either case, then "all_proxy"; empty when none applies.
std::string EnvironmentProxy(const std::string& scheme, const std::string& host) {
    if (NoProxyFor(host)) return {};
    std::string proxy;
    if (scheme == "http") {
        proxy = Env("http_proxy");
    } else if (!scheme.empty()) {
        proxy = Env((Lower(scheme) + "_proxy").c_str());
        if (proxy.empty()) {
            std::string upper = scheme + "_PROXY";
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            proxy = Env(upper.c_str());
        }
    }
    if (proxy.empty()) proxy = Env("all_proxy");
    if (proxy.empty()) proxy = Env("ALL_PROXY");
    return proxy;
}

bool NameResolves(const std::string& host) {
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (result) ::freeaddrinfo(result);
    return rc == 0;
}

bool NetworkInterfaceUp() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* a = list; a && !up; a = a->ifa_next) {
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        up = a->ifa_addr->sa_family == AF_INET || a->ifa_addr->sa_family == AF_INET6;
    }
    ::freeifaddrs(list);
    return up;
}

DWORD StatusError(long status) {
    if (status == 404 || status == 410) return ERROR_FILE_NOT_FOUND;
    if (status == 401 || status == 403 || status == 407) return ERROR_ACCESS_DENIED;
    return ERROR_INTERNET_EXTENDED_ERROR;
}

DWORD CurlError(CURLcode code, long status) {
    switch (code) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return ERROR_INTERNET_SEC_CERT_ERRORS;
    case CURLE_SSL_CONNECT_ERROR: return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_HTTP_RETURNED_ERROR: return StatusError(status);
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_WRITE_ERROR: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

class InternetSession final : public KernelObject {
public:
    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    std::string bypass;
};

// One transfer. Its body is buffered as curl delivers it, up to a limit past
// which the transfer pauses until the reader catches up.
class InternetUrl final : public KernelObject {
public:
    ~InternetUrl() override {
        if (m_multi && m_easy) Curl().multi_remove_handle(m_multi, m_easy);
        if (m_easy) Curl().easy_cleanup(m_easy);
        if (m_multi) Curl().multi_cleanup(m_multi);
        if (m_headers) Curl().slist_free_all(m_headers);
    }

    // Starts the request and waits for the first byte of the body (or the end
    // of the transfer); ERROR_SUCCESS when the server answered with success.
    DWORD Open(const InternetSession& session, const std::string& url, const std::string& headers, DWORD flags) {
        m_easy = Curl().easy_init();
        m_multi = Curl().multi_init();
        if (!m_easy || !m_multi) return ERROR_NOT_ENOUGH_MEMORY;
        Curl().easy_setopt(m_easy, CURLOPT_URL, url.c_str());
        m_errorText[0] = '\0';
        Curl().easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorText);
        // The library is the one installed, maybe older than the header: the
        // text forms of the protocol options came with 7.85, the bit masks
        // before them (named by number, as the header marks them outdated).
        constexpr auto kProtocolsMask = static_cast<CURLoption>(CURLOPTTYPE_LONG + 181);
        constexpr auto kRedirProtocolsMask = static_cast<CURLoption>(CURLOPTTYPE_LONG + 182);
        if (Curl().easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https") != CURLE_OK &&
            Curl().easy_setopt(m_easy, kProtocolsMask, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS)) != CURLE_OK)
            return ERROR_INTERNET_INTERNAL_ERROR;
        // A redirect leads only to HTTPS: never from a checked server to a
        // plain one, where anybody on the way may answer.
        const bool follow = !(flags & INTERNET_FLAG_NO_AUTO_REDIRECT) &&
                            (Curl().easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK ||
                             Curl().easy_setopt(m_easy, kRedirProtocolsMask, static_cast<long>(CURLPROTO_HTTPS)) ==
                                 CURLE_OK);
        Curl().easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        Curl().easy_setopt(m_easy, CURLOPT_USERAGENT, session.agent.c_str());
        Curl().easy_setopt(m_easy, CURLOPT_FAILONERROR, 1L);
        Curl().easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
        Curl().easy_setopt(m_easy, CURLOPT_MAXREDIRS, kMaxRedirects);
        // The stop flag is looked at while the transfer runs.
        Curl().easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
        Curl().easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &InternetUrl::OnProgress);
        Curl().easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
        Curl().easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &InternetUrl::OnHeader);
        Curl().easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        // A minute to connect; a transfer that crawls or outlasts its deadline
        // is given up, so a server that trickles cannot keep a check running.
        const TransferLimits limits = CurrentLimits();
        Curl().easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT, std::min(60L, limits.deadline));
        Curl().easy_setopt(m_easy, CURLOPT_TIMEOUT, limits.deadline);
        Curl().easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
        Curl().easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
        Curl().easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
        Curl().easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
        const std::string ca = CaFile();
        if (!ca.empty()) Curl().easy_setopt(m_easy, CURLOPT_CAINFO, ca.c_str());

        switch (session.accessType) {
        case INTERNET_OPEN_TYPE_DIRECT: Curl().easy_setopt(m_easy, CURLOPT_NOPROXY, "*"); break;
        case INTERNET_OPEN_TYPE_PROXY:
            Curl().easy_setopt(m_easy, CURLOPT_PROXY, session.proxy.c_str());
            if (!session.bypass.empty()) Curl().easy_setopt(m_easy, CURLOPT_NOPROXY, session.bypass.c_str());
            break;
        default: break;  // curl reads the proxy environment variables itself
        }

        if (flags & (INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE)) {
            // A fresh copy: no cache between here and the server may answer.
            m_headers = Curl().slist_append(m_headers, "Cache-Control: no-cache");
            m_headers = Curl().slist_append(m_headers, "Pragma: no-cache");
        } else if (flags & INTERNET_FLAG_RESYNCHRONIZE) {
            m_headers = Curl().slist_append(m_headers, "Cache-Control: max-age=0");
        }
        std::size_t start = 0;
        while (start < headers.size()) {
            std::size_t end = headers.find("\r\n", start);
            if (end == std::string::npos) end = headers.size();
            if (end > start) m_headers = Curl().slist_append(m_headers, headers.substr(start, end - start).c_str());
            start = end + 2;
        }
        if (m_headers) Curl().easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_headers);

        Curl().easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &InternetUrl::OnData);
        Curl().easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        if (Curl().multi_add_handle(m_multi, m_easy) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;

        Pump(1);
        long status = 0;
        Curl().easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        // Once the server has answered with success the file is open; a
        // transfer that breaks off after that fails at the read that reaches
        // the break.
        if (status >= 200 && status <= 299) return ERROR_SUCCESS;
        if (m_done && m_result != CURLE_OK) return Failure(m_result, status);
        SetErrorText("the server answered with status " + std::to_string(status));
        return StatusError(status);
    }

    // Copies up to `size` bytes of the body; 0 bytes at its end.
    DWORD Read(void* buffer, DWORD size, DWORD& done) {
        done = 0;
        Pump(size);
        const std::size_t available = m_buffer.size() - m_readPos;
        const std::size_t n = std::min<std::size_t>(available, size);
        if (n > 0) {
            std::memcpy(buffer, m_buffer.data() + m_readPos, n);
            m_readPos += n;
            if (m_readPos == m_buffer.size()) {
                m_buffer.clear();
                m_readPos = 0;
            } else if (m_readPos > kBufferLimit / 2) {
                m_buffer.erase(0, m_readPos);
                m_readPos = 0;
            }
            done = static_cast<DWORD>(n);
            return ERROR_SUCCESS;
        }
        if (m_done && m_result != CURLE_OK) {
            long status = 0;
            Curl().easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
            return Failure(m_result, status);
        }
        return ERROR_SUCCESS;
    }

    std::mutex mutex;

private:
    static constexpr std::size_t kBufferLimit = 1u << 20;

    static void SetErrorText(std::string text) { t_lastErrorText = std::move(text); }

    // The code of a transfer that ended in `code`, its words kept for
    // platform::LastInternetErrorText.
    DWORD Failure(CURLcode code, long status) {
        std::string detail = m_errorText;
        while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
        // A redirect the protocol rule refused ends on the redirect's status
        // with the target's protocol unsupported.
        if (code == CURLE_UNSUPPORTED_PROTOCOL && status >= 300 && status <= 399) {
            const std::string to = RedirectTarget();
            SetErrorText("the server redirected to " + (to.empty() ? std::string("another address") : to) +
                         ", which is not https: the redirect was refused");
            return Lower(ParseUrl(to).scheme) == "http" ? ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR
                                                        : ERROR_HTTP_REDIRECT_FAILED;
        }
        switch (code) {
        case CURLE_TOO_MANY_REDIRECTS:
            SetErrorText("the server's redirects went on past " + std::to_string(kMaxRedirects) + " (a redirect loop)");
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            SetErrorText("the server's certificate was refused" + (detail.empty() ? "" : " (" + detail + ")"));
            break;
        case CURLE_SSL_CONNECT_ERROR:
            SetErrorText("the secure (TLS) connection failed" + (detail.empty() ? "" : " (" + detail + ")"));
            break;
        case CURLE_ABORTED_BY_CALLBACK: SetErrorText("the transfer was stopped"); break;
        case CURLE_OPERATION_TIMEDOUT:
            SetErrorText("the server was too slow" + (detail.empty() ? "" : " (" + detail + ")"));
            break;
        case CURLE_HTTP_RETURNED_ERROR: SetErrorText("the server answered with status " + std::to_string(status)); break;
        default: SetErrorText(detail.empty() ? "the transfer failed" : detail); break;
        }
        return CurlError(code, status);
    }

    // The Location of the last answer as a whole URL (a relative one
    // resolved against the URL that answered); empty when there was none.
    std::string RedirectTarget() {
        if (m_location.empty()) return {};
        char* effective = nullptr;
        Curl().easy_getinfo(m_easy, CURLINFO_EFFECTIVE_URL, &effective);
        std::string target = m_location;
        if (CURLU* handle = Curl().url()) {
            char* whole = nullptr;
            if (effective && Curl().url_set(handle, CURLUPART_URL, effective, 0) == CURLUE_OK &&
                Curl().url_set(handle, CURLUPART_URL, m_location.c_str(), 0) == CURLUE_OK &&
                Curl().url_get(handle, CURLUPART_URL, &whole, 0) == CURLUE_OK) {
                target = whole;
                Curl().free(whole);
            }
            Curl().url_cleanup(handle);
        }
        return target;
    }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto* url = static_cast<InternetUrl*>(self);
        const std::size_t bytes = size * count;
        std::string line(data, bytes);
        constexpr std::string_view name = "location:";
        if (line.size() > name.size() && Lower(line.substr(0, name.size())) == name) {
            line.erase(0, name.size());
            line.erase(0, line.find_first_not_of(" \t"));
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
            url->m_location = line;
        }
        return bytes;
    }

    static int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return g_stop.load() ? 1 : 0;
    }

    static std::size_t OnData(char* data, std::size_t size, std::size_t count, void* self) {
        auto* url = static_cast<InternetUrl*>(self);
        const std::size_t bytes = size * count;
        if (url->Buffered() >= url->Cap()) {
            url->m_paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        url->m_buffer.append(data, bytes);
        return bytes;
    }

    std::size_t Buffered() const { return m_buffer.size() - m_readPos; }
    // How much may wait in the buffer before the transfer pauses.
    std::size_t Cap() const { return std::max(kBufferLimit, m_want); }

    // Drives the transfer until `want` bytes wait in the buffer or it ends.
    void Pump(std::size_t want) {
        m_want = want;
        while (!m_done && Buffered() < want) {
            if (g_stop.load()) {
                // Stopped between two of curl's looks at the flag.
                m_done = true;
                m_result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (m_paused) {
                m_paused = false;
                Curl().easy_pause(m_easy, CURLPAUSE_CONT);
                if (Buffered() >= want) break;
            }
            int running = 0;
            if (Curl().multi_perform(m_multi, &running) != CURLM_OK) {
                m_done = true;
                m_result = CURLE_OUT_OF_MEMORY;
                break;
            }
            int left = 0;
            while (CURLMsg* message = Curl().multi_info_read(m_multi, &left)) {
                if (message->msg == CURLMSG_DONE) {
                    m_done = true;
                    m_result = message->data.result;
                }
            }
            // A pause means the buffer holds at least Cap() >= want bytes.
            if (m_done || Buffered() >= want || m_paused) break;
            // Short waits, so a stop is seen at once even while nothing arrives.
            Curl().multi_poll(m_multi, nullptr, 0, 100, nullptr);
        }
    }

    CURL* m_easy = nullptr;
    CURLM* m_multi = nullptr;
    curl_slist* m_headers = nullptr;
    std::string m_buffer;
    std::size_t m_readPos = 0;
    std::size_t m_want = 0;
    bool m_paused = false;
    bool m_done = false;
    CURLcode m_result = CURLE_OK;
    char m_errorText[CURL_ERROR_SIZE] = {};
    std::string m_location;
};

}  // namespace

void SetConnectionCheckUrl(const std::string& url) {
    std::lock_guard lock(g_settingsMutex);
    g_checkUrl = url;
}

void SetTrustedCertificates(const std::string& pemFile) {
    std::lock_guard lock(g_settingsMutex);
    g_caFile = pemFile;
}

void SetTransferLimits(long deadlineSeconds, long lowSpeedBytes, long lowSpeedSeconds) {
    std::lock_guard lock(g_limitsMutex);
    g_limits = {std::max(1L, deadlineSeconds), std::max(1L, lowSpeedBytes), std::max(1L, lowSpeedSeconds)};
}

std::string UrlHostName(const std::string& url) { return ParseUrl(url).host; }

void RequestInternetStop() { g_stop.store(true); }
void ClearInternetStop() { g_stop.store(false); }
bool InternetStopRequested() { return g_stop.load(); }

std::string LastInternetErrorText() { return t_lastErrorText; }

}  // namespace platform

using namespace platform;

HINTERNET InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR lpszProxy, LPCSTR lpszProxyBypass, DWORD) {
    if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT &&
        dwAccessType != INTERNET_OPEN_TYPE_PROXY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwAccessType == INTERNET_OPEN_TYPE_PROXY && (!lpszProxy || !*lpszProxy)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Without libcurl there is no way onto the Internet.
    if (!LoadCurl()) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    auto session = std::make_shared<InternetSession>();
    session->agent = lpszAgent ? lpszAgent : "";
    session->accessType = dwAccessType;
    if (dwAccessType == INTERNET_OPEN_TYPE_PROXY) {
        session->proxy = lpszProxy;
        if (lpszProxyBypass) session->bypass = lpszProxyBypass;
    }
    HANDLE h = AddHandle(std::move(session));
    SetLastError(ERROR_SUCCESS);
    return h;
}

HINTERNET InternetOpenUrlA(HINTERNET hInternet, LPCSTR lpszUrl, LPCSTR lpszHeaders, DWORD dwHeadersLength,
                           DWORD dwFlags, DWORD_PTR) {
    const auto session = LookupHandleAs<InternetSession>(hInternet);
    if (!session) {
        SetLastError(LookupHandle(hInternet) ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!lpszUrl || !*lpszUrl) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    const UrlParts parts = ParseUrl(lpszUrl);
    const std::string scheme = Lower(parts.scheme);
    if (!scheme.empty() && scheme != "http" && scheme != "https") {
        SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
        return nullptr;
    }
    if (scheme.empty() || parts.host.empty()) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    std::string headers;
    if (lpszHeaders) {
        // A length of -1 (all bits set) means a NUL-terminated text.
        headers = dwHeadersLength == 0xFFFFFFFFu || dwHeadersLength == 0 ? std::string(lpszHeaders)
                                                                         : std::string(lpszHeaders, dwHeadersLength);
    }
    auto url = std::make_shared<InternetUrl>();
    const DWORD error = url->Open(*session, lpszUrl, headers, dwFlags);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE h = AddHandle(std::move(url));
    SetLastError(ERROR_SUCCESS);
    return h;
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead) {
    if (lpdwNumberOfBytesRead) *lpdwNumberOfBytesRead = 0;
    const auto url = LookupHandleAs<InternetUrl>(hFile);
    if (!url) return Fail(LookupHandle(hFile) ? ERROR_INTERNET_INCORRECT_HANDLE_TYPE : ERROR_INVALID_HANDLE);
    if (!lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(url->mutex);
    DWORD done = 0;
    const DWORD error = url->Read(lpBuffer, dwNumberOfBytesToRead, done);
    *lpdwNumberOfBytesRead = done;
    if (error != ERROR_SUCCESS) return Fail(error);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET hInternet) {
    // Only Internet handles: a file handle given here stays open.
    const auto object = LookupHandle(hInternet);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    if (!std::dynamic_pointer_cast<InternetSession>(object) && !std::dynamic_pointer_cast<InternetUrl>(object))
        return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    if (!RemoveHandle(hInternet)) return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL InternetGetConnectedState(LPDWORD lpdwFlags, DWORD) {
    DWORD flags = INTERNET_CONNECTION_CONFIGURED;
    bool connected = false;
    const std::string url = CheckUrl();
    if (url.empty()) {
        connected = NetworkInterfaceUp();
        if (connected) flags |= INTERNET_CONNECTION_LAN;
    } else {
        const UrlParts parts = ParseUrl(url);
        const std::string proxy = EnvironmentProxy(Lower(parts.scheme), parts.host);
        if (!proxy.empty()) {
            // The proxy resolves the server's name; this side needs the proxy's.
            const std::string withScheme = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
            connected = NameResolves(ParseUrl(withScheme).host);
            if (connected) flags |= INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_PROXY;
        } else {
            connected = NameResolves(parts.host);
            if (connected) flags |= INTERNET_CONNECTION_LAN;
        }
    }
    if (!connected) flags |= INTERNET_CONNECTION_OFFLINE;
    if (lpdwFlags) *lpdwFlags = flags;
    return connected ? TRUE : FALSE;
}
