#include "Core/Async/Clock.h"

#include "Core/Async/OneShot.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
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

} // namespace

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
