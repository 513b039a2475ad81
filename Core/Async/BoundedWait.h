#pragma once

// Waiting for asynchronous work for at most a given time.
//
//   std::optional<Report> report = co_await Async::boundedWait(
//       clock, std::chrono::seconds(15), cancel,
//       [&](Async::Cancellation inner) { return teardown(inner); });
//
// `start` receives a child of `cancellation` and returns the QCoro::Task to
// wait for. The result is the task's value (for a void task: true), or
// nothing (false) when `limit` passed first on `clock`; the child token is
// then cancelled and the task is left to end on its own, its outcome
// dropped. A failure of the task is rethrown. Cancelling `cancellation`
// ends the wait at once with CancellationError.
// REQUIRES: `clock` outlives the task; awaited on a thread with an event loop.

#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Core/Async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace Async {

template <class T>
using Bounded = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

namespace detail {

template <class T>
using BoundedShot = OneShot<std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>>;

template <class T>
QCoro::Task<void> forwardInto(QCoro::Task<T> task, std::shared_ptr<BoundedShot<T>> shot)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            shot->succeed(std::monostate());
        } else {
            shot->succeed(co_await std::move(task));
        }
    } catch (...) {
        shot->fail(std::current_exception());
    }
}

template <class T>
QCoro::Task<void> expireAfter(Clock* clock, Clock::Duration limit, Cancellation cancellation,
                              std::shared_ptr<BoundedShot<T>> shot)
{
    try {
        co_await clock->sleep(limit, cancellation);
        shot->succeed(std::nullopt);
    } catch (const CancellationError&) {
    }
}

template <class T>
QCoro::Task<Bounded<T>> boundedWait(Clock* clock, Clock::Duration limit, Cancellation cancellation,
                                    QCoro::Task<T> task, Cancellation child)
{
    auto shot = std::make_shared<BoundedShot<T>>();
    std::stop_callback onCancel(cancellation.token(),
                                [shot] { shot->fail(std::make_exception_ptr(CancellationError())); });
    forwardInto<T>(std::move(task), shot);
    expireAfter<T>(clock, limit, child, shot);
    typename BoundedShot<T>::Value outcome;
    try {
        outcome = co_await shot->wait();
    } catch (...) {
        child.cancel();
        throw;
    }
    child.cancel(); // stops the timer, or the work that overran
    if constexpr (std::is_void_v<T>)
        co_return outcome.has_value();
    else
        co_return outcome;
}

} // namespace detail

template <class Start>
auto boundedWait(Clock& clock, Clock::Duration limit, Cancellation cancellation, Start start)
{
    using TaskType = std::invoke_result_t<Start&, Cancellation>;
    using T = typename TaskType::value_type;
    Cancellation child = cancellation.child();
    TaskType task = start(child);
    return detail::boundedWait<T>(&clock, limit, std::move(cancellation), std::move(task), std::move(child));
}

} // namespace Async
