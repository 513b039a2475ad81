#pragma once

// Running one piece of blocking work on a new, short-lived named thread and
// awaiting its result without blocking the awaiting thread.
//
//   ListenerRevalidation result = co_await Async::onNewThread<ListenerRevalidation>(
//       "com.tarrow.Kestrin.listener-check", work);
//
// The thread keeps `name` as its full name (currentNewThreadName()); the OS
// copy is its last 15 bytes, as for lanes. The thread is detached: an
// awaiter that goes away does not stop the work. The work's exception is
// rethrown to the awaiter. The awaiting coroutine resumes on its own thread.
// REQUIRES: awaited on a thread with an event loop.

#include "Core/Async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace Async {

namespace detail {
// Names the calling thread: `full` kept for currentNewThreadName(), its
// last 15 bytes (never inside a UTF-8 sequence) as the OS name.
void nameCurrentThread(const std::string& full);
} // namespace detail

// On a thread started by onNewThread: its full name; elsewhere nothing.
std::optional<std::string> currentNewThreadName();

template <class T>
QCoro::Task<T> onNewThread(std::string name, std::function<T()> work)
{
    auto shot = std::make_shared<OneShot<T>>();
    std::thread thread([shot, name = std::move(name), work = std::move(work)] {
        detail::nameCurrentThread(name);
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                shot->succeed(std::monostate());
            } else {
                shot->succeed(work());
            }
        } catch (...) {
            shot->fail(std::current_exception());
        }
    });
    thread.detach();
    co_return co_await shot->wait();
}

} // namespace Async
