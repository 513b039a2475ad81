// Sleep and wake: logind's signal on a private dbus-daemon (from the name's
// owner only), and the clock fallback with injected clocks.

#include "Core/Platform/PowerEvents.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/qt_event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace {

using namespace std::chrono_literals;

using kestrin::test::pumpFor;
using kestrin::test::pumpUntil;

// Tests the two ways in which sleep and wake are noticed. For the signal path it starts a private
// dbus-daemon, lets one connection own logind's name and sends the same signal from that owner and
// from an impostor. For the fallback path it hands the source two clocks that move only when the
// test advances them. In both, a collector coroutine gathers the events while the test pumps, and
// the signal receiver must be listening before anything is sent. The last test runs against the
// machine's real system bus.
QCoreApplication& app()
{
    return kestrin::test::application();
}

struct Collector {
    std::vector<PowerEvent> events;
};

// The collector is shared by value, so it lives as long as the coroutine does; the stream is a
// plain reference and has to outlive each pending next().
QCoro::Task<void> collect(Async::Stream<PowerEvent>& stream, std::shared_ptr<Collector> out)
{
    while (std::optional<PowerEvent> event = co_await stream.next())
        out->events.push_back(*event);
}

// A dbus-daemon of the test's own, with a config that lets anyone own any name.
class PrivateBus {
public:
    // A step that fails returns early and leaves the address empty, which is what a test must
    // check before it connects.
    PrivateBus()
    {
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="signal"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)").arg(m_folder.filePath(QStringLiteral("socket"))).toUtf8());
        // Closing flushes the config to disk before the daemon is started to read it.
        file.close();
        // Without forking, the daemon stays this process's direct child, so the destructor's kill
        // reaches it. Its address goes to descriptor 1, the output read below.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--nosyslog"),
                        QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return;
        // Waits in slices of up to 100 ms for a full line, 10 s at the most. If none comes,
        // readLine gives nothing and the address stays empty.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!m_daemon.canReadLine() && std::chrono::steady_clock::now() < until)
            m_daemon.waitForReadyRead(100);
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    // Qt keeps connections by name for the whole process, so every peer needs a name of its own,
    // across tests too: a repeated name would hand back the earlier connection.
    QDBusConnection connect(const QString& name)
    {
        return QDBusConnection::connectToBus(m_address, name);
    }
    QString address() const { return m_address; }

private:
    // Declared before the process, so it is destroyed after it and the socket's folder outlasts
    // the daemon.
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};

// Path, interface and member are the same for every sender, so a receiver can tell owner from
// impostor only by the connection the signal came from.
void emitPrepareForSleep(QDBusConnection& connection, bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    ASSERT_TRUE(connection.send(signal));
}

// Fallback clocks the test moves by hand.
struct FakeClocks {
    // Both clocks start at 1 s, so the gap between them is zero. The counters are shared because
    // the lambdas given to the source hold them too.
    std::shared_ptr<std::atomic<std::int64_t>> boottime = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);
    std::shared_ptr<std::atomic<std::int64_t>> monotonic = std::make_shared<std::atomic<std::int64_t>>(1'000'000'000);

    SystemPowerEvents::Fallback fallback() const
    {
        SystemPowerEvents::Fallback result;
        result.boottime = [b = boottime] { return std::chrono::nanoseconds(b->load()); };
        result.monotonic = [m = monotonic] { return std::chrono::nanoseconds(m->load()); };
        // Short, so that a pump of 100 ms spans about ten polls.
        result.pollInterval = 10ms;
        return result;
    }
    // On Linux boot time runs on during a suspend and monotonic time stands still, so a suspend is
    // played by moving boot further than mono.
    void advance(std::chrono::nanoseconds boot, std::chrono::nanoseconds mono) const
    {
        *boottime += boot.count();
        *monotonic += mono.count();
    }
};

TEST(SystemPowerEvents, LogindSignalsFromTheOwnerOnly)
{
    app();
    PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QDBusConnection owner = bus.connect(QStringLiteral("owner"));
    QDBusConnection impostor = bus.connect(QStringLiteral("impostor"));
    QDBusConnection listener = bus.connect(QStringLiteral("listener"));
    ASSERT_TRUE(owner.isConnected() && impostor.isConnected() && listener.isConnected());
    // The name must be owned before events() is called, since the source is expected to be
    // watching logind right after it.
    ASSERT_TRUE(owner.registerService(QStringLiteral("org.freedesktop.login1")));

    FakeClocks clocks;
    SystemPowerEvents source(listener, clocks.fallback());
    auto out = std::make_shared<Collector>();
    Async::Stream<PowerEvent> stream = source.events();
    EXPECT_TRUE(source.watchesLogind());
    collect(stream, out);
    pumpFor(100ms); // the match rule reaches the daemon

    // Each impostor signal goes out just ahead of the owner's equal one. The exact comparison
    // below has room for the owner's three signals and no more.
    emitPrepareForSleep(impostor, true);
    emitPrepareForSleep(owner, true);
    emitPrepareForSleep(impostor, false);
    emitPrepareForSleep(owner, false);
    ASSERT_TRUE(pumpUntil([&] { return out->events.size() >= 2; }));
    emitPrepareForSleep(impostor, true);
    emitPrepareForSleep(owner, true);
    ASSERT_TRUE(pumpUntil([&] { return out->events.size() >= 3; }));
    // The wait above ends at the third event; this gives a surplus one time to arrive.
    pumpFor(100ms);
    EXPECT_EQ(out->events, (std::vector<PowerEvent>{PowerEvent::willSleep, PowerEvent::didWake, PowerEvent::willSleep}));

    // A clock jump means nothing while logind is watched.
    clocks.advance(10s, 0s);
    pumpFor(100ms);
    EXPECT_EQ(out->events.size(), 3u);
}

TEST(SystemPowerEvents, FallbackWithoutBusOrWithoutLogind)
{
    app();
    PrivateBus bus;
    QDBusConnection listener = bus.connect(QStringLiteral("no-logind"));
    ASSERT_TRUE(listener.isConnected());
    QDBusConnection broken = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/socket"), QStringLiteral("broken"));
    ASSERT_FALSE(broken.isConnected());

    struct Case {
        const char* name;
        std::optional<QDBusConnection> bus;
    };
    // Three ways to lack logind: no connection given, a connection that never opened, and a
    // working bus on which nobody owns the name.
    const Case cases[] = {{"no bus", std::nullopt}, {"bus unreachable", broken}, {"no logind on the bus", listener}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClocks clocks;
        SystemPowerEvents source(c.bus, clocks.fallback());
        auto out = std::make_shared<Collector>();
        Async::Stream<PowerEvent> stream = source.events();
        EXPECT_FALSE(source.watchesLogind());
        collect(stream, out);
        // Boot time gains 3 s on monotonic time, over the 2 s limit. Nothing is pumped after the
        // start, so a jump that comes straight away has to be noticed too.
        clocks.advance(3s, 0s);
        ASSERT_TRUE(pumpUntil([&] { return out->events.size() >= 2; }));
        // The clocks show a suspend only once it is over, so one jump yields both events, sleep
        // first.
        EXPECT_EQ(out->events, (std::vector<PowerEvent>{PowerEvent::willSleep, PowerEvent::didWake}));
    }
}

TEST(SystemPowerEvents, FallbackClockTable)
{
    app();
    struct Case {
        const char* name;
        std::chrono::nanoseconds boot, mono;
        bool wakes;
    };
    // What counts is how far boot time gains on monotonic time, and it must be more than 2 s: 5 s
    // against 5 s gains nothing, 2 s exactly is not enough, and 3600 s against 1 s gains 3599 s.
    const Case cases[] = {
        {"both run on together", 5s, 5s, false},
        {"boot time ahead by 2 s exactly", 2s, 0s, false},
        {"boot time ahead by just over 2 s", 2s + 1ms, 0s, true},
        {"a long suspend", 3600s, 1s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClocks clocks;
        SystemPowerEvents source(std::nullopt, clocks.fallback());
        auto out = std::make_shared<Collector>();
        Async::Stream<PowerEvent> stream = source.events();
        collect(stream, out);
        pumpFor(30ms);
        clocks.advance(c.boot, c.mono);
        // The result is ignored on purpose: cases without a wake use up the whole 200 ms, about
        // twenty polls, and the count below decides.
        pumpUntil([&] { return !out->events.empty(); }, 200ms);
        EXPECT_EQ(out->events.size(), c.wakes ? 2u : 0u);
    }
}

// On this machine's own system bus: logind is watched exactly when the bus
// has it, else the clock; either way nothing is reported while nobody sleeps.
TEST(SystemPowerEvents, TheSystemSourceStarts)
{
    app();
    QDBusConnection bus = QDBusConnection::systemBus();
    // The order of the checks matters: interface() is null on a connection that is not open, and a
    // failed reply gives false.
    const bool hasLogind = bus.isConnected() && bus.interface()
        && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).value();
    SystemPowerEvents source;
    auto out = std::make_shared<Collector>();
    Async::Stream<PowerEvent> stream = source.events();
    collect(stream, out);
    EXPECT_EQ(source.watchesLogind(), hasLogind);
    pumpFor(100ms);
    EXPECT_TRUE(out->events.empty());
}

} // namespace
