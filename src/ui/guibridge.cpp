#include "ui/guibridge.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <condition_variable>

namespace ui {

struct GuiBridge::Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;   // the work ran, or the call was cancelled
    bool started = false;
    bool answered = false;
};

GuiBridge& GuiBridge::Instance() {
    static GuiBridge bridge;
    return bridge;
}

bool GuiBridge::OnGuiThread() const {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void GuiBridge::Post(QObject* context, std::function<void()> task) {
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

bool GuiBridge::Wait(std::function<void()> work) {
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled || !QCoreApplication::instance()) return false;
        m_pending.insert(pending);
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [pending, work = std::move(work)] {
            {
                std::lock_guard lock(pending->mutex);
                if (pending->finished) return;  // cancelled before it could run
                pending->started = true;
            }
            work();
            std::lock_guard lock(pending->mutex);
            if (!pending->finished) pending->answered = true;
            pending->finished = true;
            pending->done.notify_all();
        },
        Qt::QueuedConnection);
    bool answered = false;
    {
        std::unique_lock lock(pending->mutex);
        pending->done.wait(lock, [&] { return pending->finished; });
        answered = pending->answered;
    }
    std::lock_guard lock(m_mutex);
    m_pending.erase(pending);
    return answered;
}

void GuiBridge::CancelAll() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    for (const auto& pending : m_pending) {
        std::lock_guard pendingLock(pending->mutex);
        pending->finished = true;
        pending->done.notify_all();
    }
}

bool GuiBridge::Cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void GuiBridge::Reopen() {
    std::lock_guard lock(m_mutex);
    m_cancelled = false;
}

}  // namespace ui
