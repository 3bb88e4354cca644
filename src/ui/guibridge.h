// Hands work from worker threads to the window thread. Posted work never
// blocks the caller; a call that needs an answer (a message box, the folder
// browser) waits for it, unless the program is closing: then every waiting call
// and every later one gets its fallback answer at once, so a worker can always
// run to its end while the window thread waits for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

class QObject;

namespace ui {

class GuiBridge {
public:
    static GuiBridge& Instance();

    bool OnGuiThread() const;
    // Runs `task` on the window thread later; dropped when `context` is gone.
    void Post(QObject* context, std::function<void()> task);

    // Runs `task` on the window thread and returns its result; on the window
    // thread itself it runs at once. Closing answers with `fallback`.
    template <class R>
    R Call(std::function<R()> task, R fallback) {
        if (OnGuiThread()) return task();
        auto result = std::make_shared<std::optional<R>>();
        const bool answered = Wait([task = std::move(task), result] { *result = task(); });
        return answered && result->has_value() ? **result : fallback;
    }

    // Closing: answers every waiting call with its fallback, and every later one.
    void CancelAll();
    bool Cancelled() const;
    // Accepts calls again (tests, which open and close many windows).
    void Reopen();

private:
    struct Pending;
    bool Wait(std::function<void()> work);

    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    std::set<std::shared_ptr<Pending>> m_pending;
};

}  // namespace ui
