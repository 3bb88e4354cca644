// Hands what a scan finds to a second thread that writes it into the list,
// in the order it was found. Reading and parsing the volume and formatting the
// rows then run side by side, which on a large volume nearly halves the scan.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace app {

template <typename T>
class RowPipeline {
public:
    // `batchDone` runs on the second thread after each batch went through the sink.
    explicit RowPipeline(std::function<void(const T&)> sink, std::function<void()> batchDone = {})
        : m_sink(std::move(sink)), m_batchDone(std::move(batchDone)) {
        m_filling.reserve(kBatch);
    }
    ~RowPipeline() { Finish(); }
    RowPipeline(const RowPipeline&) = delete;
    RowPipeline& operator=(const RowPipeline&) = delete;

    void Push(const T& item) {
        m_filling.push_back(item);
        if (m_filling.size() >= kBatch) Hand();
    }

    // Waits until every pushed item has gone through the sink. Items pushed
    // after it go through as before, until the next Finish.
    void Finish() {
        Hand();
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_one();
        m_thread.join();
        m_done = false;
    }

private:
    static constexpr std::size_t kBatch = 256;
    static constexpr std::size_t kMaxQueued = 8;

    void Hand() {
        if (m_filling.empty()) return;
        // The second thread starts with the first batch: a pipeline that is
        // finished with nothing pushed (the sink settles often) costs none.
        if (!m_thread.joinable()) m_thread = std::thread([this] { Drain(); });
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_queue.size() < kMaxQueued; });
        m_queue.push_back(std::move(m_filling));
        if (m_spare.empty()) {
            m_filling = {};
            m_filling.reserve(kBatch);
        } else {
            m_filling = std::move(m_spare.back());
            m_spare.pop_back();
        }
        lock.unlock();
        m_ready.notify_one();
    }

    void Drain() {
        for (;;) {
            std::vector<T> batch;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [&] { return !m_queue.empty() || m_done; });
                if (m_queue.empty()) return;
                batch = std::move(m_queue.front());
                m_queue.pop_front();
            }
            m_room.notify_one();
            for (const T& item : batch) m_sink(item);
            if (m_batchDone) m_batchDone();
            batch.clear();
            std::lock_guard lock(m_mutex);
            m_spare.push_back(std::move(batch));
        }
    }

    std::function<void(const T&)> m_sink;
    std::function<void()> m_batchDone;
    std::vector<T> m_filling;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<std::vector<T>> m_queue;
    std::vector<std::vector<T>> m_spare;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace app
