#include "ui/singleinstance.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace ui {

std::string SingleInstanceGuard::AbstractName(const std::string& name) {
    return "salvik-session-" + std::to_string(::getuid()) + "/" + name;
}

SingleInstanceGuard::SingleInstanceGuard(const std::string& name) {
    const std::string abstract = AbstractName(name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (abstract.size() + 1 > sizeof address.sun_path) return;
    // An abstract name starts with a NUL byte and is not a file.
    std::memcpy(address.sun_path + 1, abstract.data(), abstract.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size());

    // Close-on-exec: programs the window starts (the file manager, a browser)
    // must not keep the name alive after this process ends.
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return;
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        m_outcome = Outcome::First;
        return;
    }
    m_outcome = errno == EADDRINUSE ? Outcome::AlreadyExists : Outcome::Failed;
    ::close(m_fd);
    m_fd = -1;
}

SingleInstanceGuard::~SingleInstanceGuard() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace ui
