#pragma once

// Running GUI-thread coroutines in a test: the application object, bounded
// event-loop pumps, and capturing what an awaited task produced.

#include "Core/Async/CancellationError.h"
#include "Core/Async/ManualClock.h"
#include "Streaming/Values/KestrinError.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace sessiontest {

using namespace std::chrono_literals;

inline QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "session_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance()
                                               ? QCoreApplication::instance()
                                               : new QCoreApplication(argc, argv);
    return *application;
}

// Runs the event loop until `done` holds; false after `bound`.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s)
{
    app();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Processes what is queued, a few rounds.
inline void pumpPending()
{
    app();
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Advances a manual clock in steps, pumping after each, until `done` or
// `total` has passed on the clock.
inline bool advanceUntil(Async::ManualClock& clock, Async::Clock::Duration step, Async::Clock::Duration total,
                         const std::function<bool()>& done)
{
    pumpPending();
    for (Async::Clock::Duration passed{}; passed < total; passed += step) {
        if (done())
            return true;
        clock.advance(step);
        pumpPending();
    }
    return done();
}

// What an awaited task produced.
template <class T>
struct Captured {
    bool done = false;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;

    bool cancelled() const
    {
        if (!error)
            return false;
        try {
            std::rethrow_exception(error);
        } catch (const Async::CancellationError&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    std::optional<KestrinError> kestrinError() const
    {
        if (!error)
            return std::nullopt;
        return KestrinError::bridge(error);
    }
};

template <class T>
QCoro::Task<void> captureInto(QCoro::Task<T> task, std::shared_ptr<Captured<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Starts awaiting `task` now; the result fills in as the loop runs.
template <class T>
std::shared_ptr<Captured<T>> capture(QCoro::Task<T> task)
{
    app();
    auto out = std::make_shared<Captured<T>>();
    captureInto<T>(std::move(task), out);
    return out;
}

// Awaits `task` to the end on the event loop (bounded).
template <class T>
std::shared_ptr<Captured<T>> await(QCoro::Task<T> task, std::chrono::milliseconds bound = 120s)
{
    auto out = capture<T>(std::move(task));
    pumpUntil([&] { return out->done; }, bound);
    return out;
}

} // namespace sessiontest
