// Runs QCoro tasks to completion in tests: a process-wide QCoreApplication
// and an event loop pumped until the task is done, bounded in time.
#pragma once

#include "Streaming/Values/KestrinError.h"

#include <QCoreApplication>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace task_harness {

using namespace std::chrono_literals;

// Upper bound of every wait; never reached when the code is right.
constexpr auto kBound = 20s;

inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "kestrin_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Runs the event loop until `done` holds or the bound passes.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kBound) {
    app();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// What an awaited task produced.
template <class T>
struct Captured {
    bool done = false;
    std::optional<T> value;
    std::optional<KestrinError> error;  // bridged: cancellation becomes `cancelled`
};

template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Captured<T>> out) {
    try {
        out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = KestrinError::bridge(std::current_exception());
    }
    out->done = true;
}

// Starts the task (it runs until its first suspension at once).
template <class T>
std::shared_ptr<Captured<T>> start(QCoro::Task<T> task) {
    app();
    auto out = std::make_shared<Captured<T>>();
    capture<T>(std::move(task), out);
    return out;
}

template <class T>
bool finish(const std::shared_ptr<Captured<T>>& out) {
    return pumpUntil([&] { return out->done; });
}

}  // namespace task_harness
