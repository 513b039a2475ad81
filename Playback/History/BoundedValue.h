#pragma once

// Waiting for the value of work that must run to its end:
//
//   std::optional<bool> ok = co_await History::boundedValue(clock, 2s, store->flush());
//
// The result is the operation's value, or nothing once `timeout` has passed
// on `clock` first (or when the operation failed). Unlike Async::boundedWait
// nothing is cancelled at the time-out: the operation runs on and its value
// is dropped. Cancellation of the caller does not shorten the wait.
// REQUIRES: `clock` outlives the wait; awaited on a thread with an event loop.

#include "Core/Async/CancellationError.h"
#include "Core/Async/Clock.h"
#include "Core/Async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <utility>

namespace History {

namespace detail {

template <class T>
using Gate = Async::OneShot<std::optional<T>>;

template <class T>
QCoro::Task<void> expire(Async::Clock* clock, Async::Clock::Duration timeout, Async::Cancellation timer,
                         std::shared_ptr<Gate<T>> gate)
{
    try {
        co_await clock->sleep(timeout, timer);
    } catch (const Async::CancellationError&) {
    }
    gate->succeed(std::nullopt); // ignored once the value came first
}

template <class T>
QCoro::Task<void> deliver(QCoro::Task<T> operation, std::shared_ptr<Gate<T>> gate, Async::Cancellation timer)
{
    std::optional<T> value;
    try {
        value = co_await std::move(operation);
    } catch (...) {
    }
    gate->succeed(std::move(value));
    timer.cancel();
}

inline QCoro::Task<bool> completion(QCoro::Task<void> operation)
{
    co_await std::move(operation);
    co_return true;
}

} // namespace detail

template <class T>
QCoro::Task<std::optional<T>> boundedValue(Async::Clock& clock, Async::Clock::Duration timeout,
                                           QCoro::Task<T> operation)
{
    auto gate = std::make_shared<detail::Gate<T>>();
    Async::Cancellation timer;
    detail::expire<T>(&clock, timeout, timer, gate);
    detail::deliver<T>(std::move(operation), gate, timer);
    co_return co_await gate->wait();
}

// The same for work without a value: true when it ended in time.
inline QCoro::Task<bool> boundedCompletion(Async::Clock& clock, Async::Clock::Duration timeout,
                                           QCoro::Task<void> operation)
{
    const std::optional<bool> done = co_await boundedValue<bool>(clock, timeout, detail::completion(std::move(operation)));
    co_return done.value_or(false);
}

} // namespace History
