#pragma once

// A one-shot hand-over of a result from any thread to a coroutine awaiting it
// on its own thread (the GUI thread). The first settle wins; later ones are
// ignored. The awaiting side resumes through its thread's event loop, never
// inside settle().
//
//   auto shot = std::make_shared<Async::OneShot<int>>();
//   ... any thread: shot->settle(value) / shot->fail(error) ...
//   int v = co_await shot->wait();   // on the awaiting thread

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace Async {

template <class T>
class OneShot : public std::enable_shared_from_this<OneShot<T>> {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    using Outcome = std::variant<Value, std::exception_ptr>;

    OneShot() { m_wake.start(); }
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    // Settles with an outcome; false when already settled. Any thread.
    bool settle(Outcome outcome)
    {
        {
            std::lock_guard guard(m_mutex);
            if (m_outcome)
                return false;
            m_outcome.emplace(std::move(outcome));
        }
        m_wake.finish();
        return true;
    }

    bool succeed(Value value) { return settle(Outcome(std::in_place_index<0>, std::move(value))); }
    bool fail(std::exception_ptr error) { return settle(Outcome(std::in_place_index<1>, std::move(error))); }

    bool isSettled() const
    {
        std::lock_guard guard(m_mutex);
        return m_outcome.has_value();
    }

    // Awaits the outcome: returns the value or rethrows the error. The
    // awaiting coroutine keeps the OneShot alive.
    // REQUIRES: held by std::shared_ptr; awaited once, on a thread with an
    // event loop.
    QCoro::Task<T> wait() { return waitFor(this->shared_from_this()); }

private:
    // A named coroutine taking its argument by value (a capturing lambda
    // must never be a coroutine).
    static QCoro::Task<T> waitFor(std::shared_ptr<OneShot> self)
    {
        co_await self->m_wake.future();
        co_return self->take();
    }

    T take()
    {
        std::unique_lock guard(m_mutex);
        Outcome outcome = std::move(*m_outcome);
        guard.unlock();
        if (outcome.index() == 1)
            std::rethrow_exception(std::get<1>(outcome));
        if constexpr (!std::is_void_v<T>)
            return std::move(std::get<0>(outcome));
    }

    mutable std::mutex m_mutex;
    std::optional<Outcome> m_outcome; // guarded by m_mutex; set once
    QPromise<void> m_wake;            // finished once the outcome is set
};

} // namespace Async
