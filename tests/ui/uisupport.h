// Helpers for the window's tests: a message sink that records every box and
// answers from a script, and waiting with the event loop running.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/messagebox.h"

namespace uitest {

struct Box {
    std::string text;
    std::string caption;
    UINT type;
};

class RecordingSink final : public platform::MessageSink {
public:
    RecordingSink() { m_previous = platform::SetMessageSink(this); }
    ~RecordingSink() override { platform::SetMessageSink(m_previous); }

    int ShowMessage(const std::string& text, const std::string& caption, UINT type) override {
        std::function<void(const Box&)> hook;
        {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back({text, caption, type});
            hook = onBox;
        }
        if (hook) hook({text, caption, type});
        std::lock_guard lock(m_mutex);
        if (!m_answers.empty()) {
            const int answer = m_answers.front();
            m_answers.pop_front();
            return answer;
        }
        return (type & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;
    }
    void QueueAnswer(int answer) {
        std::lock_guard lock(m_mutex);
        m_answers.push_back(answer);
    }
    std::vector<Box> Boxes() {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    // Runs on the thread that shows the box, before it is answered.
    std::function<void(const Box&)> onBox;

private:
    std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::deque<int> m_answers;
    platform::MessageSink* m_previous = nullptr;
};

// A gate a worker waits at until the test opens it.
class Gate {
public:
    void Wait() {
        std::unique_lock lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool Reached() {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

// Sets an environment variable (or removes it, for nullopt) for one scope,
// and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// Runs the event loop until `done` holds or `ms` pass; returns `done()`.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Objects that asked to be deleted later go too, as in a running loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace uitest
