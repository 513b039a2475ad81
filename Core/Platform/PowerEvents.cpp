/*
 * Produces sleep and wake events from one of two sources, chosen anew on each call of events(). A
 * LogindWatcher is used when the bus is connected, logind is registered and the signal
 * subscription succeeds; otherwise a ClockWatcher polls two clocks and infers a suspend after the
 * fact. Either one yields into the continuation of the stream just created and is deleted when
 * that stream ends.
 */
#include "Core/Platform/PowerEvents.h"

#include "Core/Platform/Logging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QPointer>
#include <QTimer>

#include <ctime>

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindInterface = QStringLiteral("org.freedesktop.login1.Manager");

std::chrono::nanoseconds readClock(clockid_t clock)
{
    // Zero-initialised, so a clock that cannot be read gives 0 and not garbage.
    timespec time {};
    ::clock_gettime(clock, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// Lives on the consumer's thread from events() until the stream ends.
class LogindWatcher final : public QObject {
    Q_OBJECT
public:
    LogindWatcher(QDBusConnection bus, Async::Stream<PowerEvent>::Continuation continuation)
        : m_bus(std::move(bus)), m_continuation(std::move(continuation))
    {
    }

    // Separate from the constructor because the subscription can fail; events() then deletes this
    // object and uses the clocks.
    bool start()
    {
        return m_bus.connect(kLogindService, kLogindPath, kLogindInterface, QStringLiteral("PrepareForSleep"), this,
                             SLOT(prepareForSleep(bool, QDBusMessage)));
    }

    ~LogindWatcher() override
    {
        m_bus.disconnect(kLogindService, kLogindPath, kLogindInterface, QStringLiteral("PrepareForSleep"), this,
                         SLOT(prepareForSleep(bool, QDBusMessage)));
    }

private slots:
    void prepareForSleep(bool sleeping, const QDBusMessage& message)
    {
        // QtDBus filters by the name's owner too; the check keeps that
        // promise independent of its match rules.
        const QString owner = m_bus.interface()->serviceOwner(kLogindService).value();
        // The empty owner is tested on its own: a message with an empty service name would
        // otherwise equal it and pass.
        if (owner.isEmpty() || message.service() != owner) {
            qCWarning(lcPlatform) << "Ignored a PrepareForSleep signal from" << message.service();
            return;
        }
        m_continuation.yield(sleeping ? PowerEvent::willSleep : PowerEvent::didWake);
    }

private:
    QDBusConnection m_bus;
    Async::Stream<PowerEvent>::Continuation m_continuation;
};

class ClockWatcher final : public QObject {
public:
    ClockWatcher(SystemPowerEvents::Fallback fallback, Async::Stream<PowerEvent>::Continuation continuation)
        : m_fallback(std::move(fallback)), m_continuation(std::move(continuation)), m_lastGap(gap())
    {
        connect(&m_poll, &QTimer::timeout, this, &ClockWatcher::poll);
        m_poll.start(m_fallback.pollInterval);
    }

private:
    std::chrono::nanoseconds gap() const { return m_fallback.boottime() - m_fallback.monotonic(); }

    void poll()
    {
        const std::chrono::nanoseconds now = gap();
        // While the computer is awake the gap stays nearly constant. If it goes from 100 s to 130
        // s, the difference of 30 s exceeds the default 2 s threshold and counts as a wake;
        // exactly 2 s does not.
        const bool woke = now - m_lastGap > m_fallback.wakeThreshold;
        // Moved forward on every poll, so one suspend is reported once and small differences do
        // not add up to a false wake.
        m_lastGap = now;
        if (woke) {
            m_continuation.yield(PowerEvent::willSleep);
            m_continuation.yield(PowerEvent::didWake);
        }
    }

    // Must stay declared before m_lastGap, whose initialiser calls gap() and reads this member.
    SystemPowerEvents::Fallback m_fallback;
    Async::Stream<PowerEvent>::Continuation m_continuation;
    std::chrono::nanoseconds m_lastGap;
    QTimer m_poll;
};

} // namespace

SystemPowerEvents::SystemPowerEvents() : SystemPowerEvents(QDBusConnection::systemBus(), systemFallback()) { }

SystemPowerEvents::SystemPowerEvents(std::optional<QDBusConnection> bus, Fallback fallback)
    : m_bus(std::move(bus)), m_fallback(std::move(fallback))
{
}

SystemPowerEvents::Fallback SystemPowerEvents::systemFallback()
{
    Fallback fallback;
    fallback.boottime = [] { return readClock(CLOCK_BOOTTIME); };
    fallback.monotonic = [] { return readClock(CLOCK_MONOTONIC); };
    return fallback;
}

Async::Stream<PowerEvent> SystemPowerEvents::events()
{
    auto [stream, continuation] = Async::Stream<PowerEvent>::create();
    QPointer<QObject> watcher;
    m_watchesLogind = false;
    // A signal subscription can succeed for a service that is not running, so the registration is
    // checked first; without that check the fallback might never be chosen.
    if (m_bus && m_bus->isConnected() && m_bus->interface()
        && m_bus->interface()->isServiceRegistered(kLogindService).value()) {
        auto* logind = new LogindWatcher(*m_bus, continuation);
        if (logind->start()) {
            watcher = logind;
            m_watchesLogind = true;
        } else {
            delete logind;
        }
    }
    if (!watcher)
        watcher = new ClockWatcher(m_fallback, continuation);
    continuation.setOnTermination([watcher] {
        if (watcher)
            watcher->deleteLater();
    });
    return std::move(stream);
}

#include "PowerEvents.moc"
