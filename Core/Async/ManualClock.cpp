/*
 * Simulates time with a stored value that advance() moves. A sleep turns its duration into a
 * deadline and parks a one-shot in a map ordered by deadline, then sequence number; advance()
 * takes out the due ones and settles them. All of this state is shared under one mutex.
 */
#include "Core/Async/ManualClock.h"

#include <stop_token>
#include <vector>

namespace Async {

ManualClock::ManualClock(TimePoint start)
    : m_now(start)
{
}

Clock::TimePoint ManualClock::now() const
{
    std::lock_guard guard(m_mutex);
    return m_now;
}

QCoro::Task<void> ManualClock::sleep(Duration duration, Cancellation cancellation)
{
    // now() releases the mutex before sleepUntil locks it again; std::mutex is not recursive.
    return sleepUntil(this, now() + duration, std::move(cancellation));
}

QCoro::Task<void> ManualClock::sleepUntil(ManualClock* clock, TimePoint deadline, Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    auto shot = std::make_shared<OneShot<void>>();
    {
        std::lock_guard guard(clock->m_mutex);
        // A zero or negative duration is settled at once, without waiting for an advance().
        if (deadline <= clock->m_now)
            shot->succeed({});
        else
            clock->m_sleepers.emplace(std::make_pair(deadline, clock->m_sequence++), shot);
    }
    // If cancellation came after the check above, this constructor runs the callback immediately,
    // so it is not lost.
    std::stop_callback onCancel(cancellation.token(),
                                [shot] { shot->fail(std::make_exception_ptr(CancellationError())); });
    co_await shot->wait();
}

void ManualClock::advance(Duration step)
{
    std::vector<std::shared_ptr<OneShot<void>>> due;
    {
        std::lock_guard guard(m_mutex);
        if (step > Duration::zero())
            m_now += step;
        auto it = m_sleepers.begin();
        // With the clock moved from 10 s to 15 s, deadlines 12 and 15 are taken and 16 ends the
        // loop, as the map is sorted.
        while (it != m_sleepers.end() && it->first.first <= m_now) {
            due.push_back(std::move(it->second));
            it = m_sleepers.erase(it);
        }
    }
    // Settled after unlocking, so the mutex is not held while sleepers are woken.
    for (auto& shot : due)
        shot->succeed({});
}

std::size_t ManualClock::sleepers() const
{
    std::lock_guard guard(m_mutex);
    std::size_t waiting = 0;
    for (const auto& entry : m_sleepers) {
        // A cancelled sleep stays in the map until its deadline is reached, so the map's size
        // would count too many.
        if (!entry.second->isSettled())
            ++waiting;
    }
    return waiting;
}

} // namespace Async
