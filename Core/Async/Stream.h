#pragma once

// An unbounded asynchronous stream from one producer to one consumer.
//
//   auto [stream, continuation] = Async::Stream<int>::create();
//   ... any thread: continuation.yield(1); continuation.finish();
//   while (std::optional<int> v = co_await stream.next()) { ... }
//
// Values are buffered without limit until taken. Dropping the Stream (the
// consumer) terminates it: later yields are refused and the termination
// handler runs once, so the producer stops and releases what it holds. The
// handler also runs once on finish(). A pending next() keeps the shared
// state alive and answers nothing (std::nullopt) once the stream ends.
//
// Thread: the producer side is safe from any thread; next() resumes on the
// awaiting thread through its event loop. The termination handler runs on
// the thread that drops the stream or calls finish().

#include "Core/Async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace Async {

template <class T>
class Stream {
    struct State {
        std::mutex mutex;
        std::deque<T> buffer;                                  // guarded by mutex
        bool finished = false;                                 // guarded by mutex
        bool terminated = false;                               // guarded by mutex; the consumer is gone
        std::shared_ptr<OneShot<std::optional<T>>> waiter;     // guarded by mutex; a pending next()
        std::function<void()> onTermination;                   // guarded by mutex; runs once

        void runTermination(std::unique_lock<std::mutex>& lock)
        {
            std::function<void()> handler = std::exchange(onTermination, nullptr);
            std::shared_ptr<OneShot<std::optional<T>>> pending = std::exchange(waiter, nullptr);
            lock.unlock();
            if (pending)
                pending->succeed(std::nullopt);
            if (handler)
                handler();
        }
    };

public:
    // The producer's handle; copyable, any thread.
    class Continuation {
    public:
        // Hands a value to the consumer; false (the value dropped) once the
        // stream has finished or its consumer is gone.
        bool yield(T value) const
        {
            std::unique_lock lock(m_state->mutex);
            if (m_state->finished || m_state->terminated)
                return false;
            if (auto pending = std::exchange(m_state->waiter, nullptr)) {
                lock.unlock();
                pending->succeed(std::optional<T>(std::move(value)));
                return true;
            }
            m_state->buffer.push_back(std::move(value));
            return true;
        }

        // Ends the stream after the buffered values.
        void finish() const
        {
            std::unique_lock lock(m_state->mutex);
            if (m_state->finished)
                return;
            m_state->finished = true;
            m_state->runTermination(lock);
        }

        // Sets the handler run once when the stream ends (consumer dropped or
        // finish()); runs it at once when the stream has already ended.
        void setOnTermination(std::function<void()> handler) const
        {
            std::unique_lock lock(m_state->mutex);
            if (m_state->finished || m_state->terminated) {
                lock.unlock();
                if (handler)
                    handler();
                return;
            }
            m_state->onTermination = std::move(handler);
        }

        bool isTerminated() const
        {
            std::lock_guard lock(m_state->mutex);
            return m_state->terminated || m_state->finished;
        }

    private:
        friend class Stream;
        explicit Continuation(std::shared_ptr<State> state) : m_state(std::move(state)) { }
        std::shared_ptr<State> m_state;
    };

    static std::pair<Stream, Continuation> create()
    {
        auto state = std::make_shared<State>();
        return {Stream(state), Continuation(state)};
    }

    Stream(Stream&& other) noexcept : m_state(std::exchange(other.m_state, nullptr)) { }
    Stream& operator=(Stream&& other) noexcept
    {
        if (this != &other) {
            terminate();
            m_state = std::exchange(other.m_state, nullptr);
        }
        return *this;
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() { terminate(); }

    // The next value, or nothing once the stream has finished and its buffer
    // is empty. REQUIRES: at most one next() pending; awaited on a thread
    // with an event loop.
    QCoro::Task<std::optional<T>> next() { return nextOf(m_state); }

    // Values buffered and not yet taken.
    std::size_t buffered() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->buffer.size();
    }

private:
    explicit Stream(std::shared_ptr<State> state) : m_state(std::move(state)) { }

    static QCoro::Task<std::optional<T>> nextOf(std::shared_ptr<State> state)
    {
        std::shared_ptr<OneShot<std::optional<T>>> shot;
        {
            std::lock_guard lock(state->mutex);
            if (!state->buffer.empty()) {
                T value = std::move(state->buffer.front());
                state->buffer.pop_front();
                co_return std::optional<T>(std::move(value));
            }
            if (state->finished || state->terminated)
                co_return std::nullopt;
            shot = std::make_shared<OneShot<std::optional<T>>>();
            state->waiter = shot;
        }
        co_return co_await shot->wait();
    }

    void terminate()
    {
        if (!m_state)
            return;
        std::unique_lock lock(m_state->mutex);
        if (m_state->terminated)
            return;
        m_state->terminated = true;
        m_state->buffer.clear();
        m_state->runTermination(lock);
    }

    std::shared_ptr<State> m_state;
};

} // namespace Async
