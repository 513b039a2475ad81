#pragma once

// Time for asynchronous code: the present and cancellable sleeps. Code whose
// behaviour depends on time takes a Clock&, so tests drive it with a
// ManualClock instead of sleeping.

#include "Core/Async/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace Async {

class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Resumes on the awaiting thread once `duration` has passed on this
    // clock (a duration of 0 or less still resumes through the event loop),
    // or throws CancellationError once `cancellation` is cancelled, also when
    // it already is. REQUIRES: awaited on a thread with an event loop; the
    // clock outlives the sleep.
    virtual QCoro::Task<void> sleep(Duration duration, Cancellation cancellation) = 0;

    // The system uptime clock (CLOCK_MONOTONIC) with Qt timers. Lives for the
    // whole process.
    static Clock& system();

    // The continuous clock (CLOCK_BOOTTIME): like system() but it keeps
    // counting while the computer sleeps, and a sleep on it ends on time
    // across a suspend (it re-checks at least every second). Its time points
    // share the type, not the origin, of system()'s: never mix the two.
    static Clock& continuous();
};

// sleep on the system clock.
QCoro::Task<void> sleep(Clock::Duration duration, Cancellation cancellation);

} // namespace Async
