#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

// A serial queue: one named thread running an Asio io_context. Jobs run one at
// a time in the order they were posted. The full label is kept here; the OS
// thread name is its first 15 bytes.
//
// Destruction stops the queue: jobs not yet run are dropped (destroyed without
// running). From any other thread the destructor waits for the running job to
// end; on the queue's own thread it lets the thread finish by itself.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }
    boost::asio::io_context& context();

    // Stops the queue now: jobs not yet run are dropped when the queue is
    // destroyed; from another thread this waits for the running job to end.
    // The context stays valid until destruction. Idempotent.
    void shutdown();

    // True when the caller runs on this queue.
    bool isCurrent() const;

    // Queues `job` (FIFO). Thread-safe.
    void post(std::function<void()> job) const;

    struct State;

    // A handle that posts to this queue and may outlive it: after the queue
    // stopped, posted jobs are dropped without running. Posting never blocks
    // and releasing the last handle never waits for a thread, so a handle may
    // be used (and dropped) from any thread, under any lock.
    class Poster {
    public:
        void post(std::function<void()> job) const;

    private:
        friend class SerialQueue;
        explicit Poster(std::shared_ptr<SerialQueue::State> state) : m_state(std::move(state)) {}
        std::shared_ptr<SerialQueue::State> m_state;
    };
    Poster poster() const { return Poster(m_state); }

    // Runs `job` on the queue and returns its result: directly when the caller
    // already runs on the queue, otherwise by posting it and waiting.
    // REQUIRES: the queue is running (not destroyed).
    template <typename F>
    auto sync(F&& job) const -> decltype(job());

private:
    void postAndWait(std::function<void()> job) const;

    std::string m_label;
    // Shared with the thread, so the context outlives a job that destroys
    // the queue from inside.
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

struct SerialQueue::State {
    boost::asio::io_context context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{context.get_executor()};
};

inline boost::asio::io_context& SerialQueue::context() {
    return m_state->context;
}

template <typename F>
auto SerialQueue::sync(F&& job) const -> decltype(job()) {
    using R = decltype(job());
    if (isCurrent()) return job();
    if constexpr (std::is_void_v<R>) {
        postAndWait([&] { job(); });
    } else {
        std::optional<R> result;
        postAndWait([&] { result.emplace(job()); });
        return std::move(*result);
    }
}
