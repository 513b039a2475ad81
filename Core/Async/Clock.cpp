#include "Core/Async/Clock.h"

#include "Core/Async/OneShot.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <memory>
#include <stop_token>

namespace Async {

namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    QCoro::Task<void> sleep(Duration duration, Cancellation cancellation) override
    {
        return sleepOnTimer(duration, std::move(cancellation));
    }

private:
    static QCoro::Task<void> sleepOnTimer(Duration duration, Cancellation cancellation)
    {
        cancellation.throwIfCancelled();
        auto shot = std::make_shared<OneShot<void>>();
        // The timer lives in this frame and on this thread; destroying it
        // after the wait stops it when the sleep was cancelled.
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [shot] { shot->succeed({}); });
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration);
        timer.start(std::max(ms, std::chrono::milliseconds(0)));
        std::stop_callback onCancel(cancellation.token(),
                                    [shot] { shot->fail(std::make_exception_ptr(CancellationError())); });
        co_await shot->wait();
    }
};

// CLOCK_BOOTTIME. Qt's timers run on CLOCK_MONOTONIC, which stands still
// during a suspend, so the sleep waits in steps of at most a second and
// looks at the boot-time clock after each.
class ContinuousClock final : public Clock {
public:
    TimePoint now() const override
    {
        timespec time {};
        ::clock_gettime(CLOCK_BOOTTIME, &time);
        return TimePoint(std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec));
    }

    QCoro::Task<void> sleep(Duration duration, Cancellation cancellation) override
    {
        return sleepUntil(this, now() + duration, std::move(cancellation));
    }

private:
    static QCoro::Task<void> sleepUntil(ContinuousClock* clock, TimePoint deadline, Cancellation cancellation)
    {
        constexpr Duration kStep = std::chrono::seconds(1);
        do {
            const Duration step = std::min(deadline - clock->now(), kStep);
            co_await Clock::system().sleep(step, cancellation);
        } while (clock->now() < deadline);
    }
};

} // namespace

Clock& Clock::continuous()
{
    static ContinuousClock clock;
    return clock;
}

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

QCoro::Task<void> sleep(Clock::Duration duration, Cancellation cancellation)
{
    return Clock::system().sleep(duration, std::move(cancellation));
}

} // namespace Async
