// The single-copy guard: a named object that exists exactly as long as the
// process that made it. Here it is an abstract-namespace local socket, which
// the kernel removes when its process ends, however it ends. The name is
// placed in the user's own namespace, so copies run by different users (the
// platform's logon sessions) do not see each other.
#pragma once

#include <string>

namespace ui {

inline constexpr const char* kInstanceEventName = "I LOVE TOKYO, SALVIK";

class SingleInstanceGuard {
public:
    enum class Outcome {
        First,          // the name is ours now
        AlreadyExists,  // another copy holds it
        Failed,         // the guard could not be made; the start goes on
    };

    explicit SingleInstanceGuard(const std::string& name = kInstanceEventName);
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    Outcome Result() const { return m_outcome; }
    // The socket's abstract name (without the leading NUL).
    static std::string AbstractName(const std::string& name);

private:
    int m_fd = -1;
    Outcome m_outcome = Outcome::Failed;
};

}  // namespace ui
