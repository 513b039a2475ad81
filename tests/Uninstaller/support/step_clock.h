// A quit-wait clock for engine tests: virtual time moves by each sleep's
// full duration; optionally a real pause of 1/`slowdown` of it lets another
// process act meanwhile (30 s of waiting then take 3 s with 10).
#pragma once

#include "Uninstaller/Core/UninstallEngine.h"

#include <functional>
#include <mutex>
#include <thread>

namespace kestrin::test {

class StepClock final : public Uninstaller::UninstallClock {
public:
    explicit StepClock(int slowdown = 0) : m_slowdown(slowdown) {}

    TimePoint now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    void sleep(Duration duration, std::stop_token) const override
    {
        if (m_slowdown > 0)
            std::this_thread::sleep_for(duration / m_slowdown);
        {
            std::lock_guard lock(m_mutex);
            m_now += duration;
            ++sleeps;
        }
        if (onSleep)
            onSleep();
    }

    // Runs after each step, on the sleeping thread.
    std::function<void()> onSleep;
    mutable int sleeps = 0;

private:
    const int m_slowdown;
    mutable std::mutex m_mutex;
    mutable TimePoint m_now{std::chrono::hours(1)};
};

} // namespace kestrin::test
