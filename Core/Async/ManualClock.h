#pragma once

// A clock that moves only when told to: for tests of time-dependent code.
// Sleepers resume (through the event loop) when advance() reaches their
// deadline, earliest deadline first, ties in the order they began.
// Thread: any; sleepers resume on their own threads.

#include "Core/Async/Clock.h"
#include "Core/Async/OneShot.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace Async {

class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1)));

    TimePoint now() const override;
    QCoro::Task<void> sleep(Duration duration, Cancellation cancellation) override;

    // Moves the clock forward by `step` (negative steps are ignored) and
    // wakes every sleeper whose deadline has been reached.
    void advance(Duration step);

    // Sleepers still waiting (neither woken nor cancelled).
    std::size_t sleepers() const;

private:
    static QCoro::Task<void> sleepUntil(ManualClock* clock, TimePoint deadline, Cancellation cancellation);

    mutable std::mutex m_mutex;
    TimePoint m_now; // guarded by m_mutex
    std::uint64_t m_sequence = 0; // guarded by m_mutex
    std::map<std::pair<TimePoint, std::uint64_t>, std::shared_ptr<OneShot<void>>> m_sleepers; // guarded by m_mutex
};

} // namespace Async
