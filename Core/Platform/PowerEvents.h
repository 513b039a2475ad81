#pragma once

// Sleep and wake of the computer, for session recovery.

#include "Core/Async/Stream.h"

#include <QDBusConnection>

#include <chrono>
#include <functional>
#include <optional>

enum class PowerEvent { willSleep, didWake };

class PowerEventSource {
public:
    virtual ~PowerEventSource() = default;
    // A new stream of events; dropping it stops watching. Unbounded buffer.
    virtual Async::Stream<PowerEvent> events() = 0;
};

// systemd-logind's PrepareForSleep(true/false) on the system bus, accepted
// only from the current owner of "org.freedesktop.login1". Without a bus or
// without logind: a wake is seen as CLOCK_BOOTTIME running ahead of
// CLOCK_MONOTONIC (which stops during a suspend) by more than 2 s between
// two polls, and yields willSleep then didWake.
// Thread: events() and the stream's consumer on one thread with an event loop.
class SystemPowerEvents final : public PowerEventSource {
public:
    using Reading = std::function<std::chrono::nanoseconds()>;

    struct Fallback {
        Reading boottime;  // CLOCK_BOOTTIME by default
        Reading monotonic; // CLOCK_MONOTONIC by default
        std::chrono::milliseconds pollInterval = std::chrono::seconds(1);
        std::chrono::nanoseconds wakeThreshold = std::chrono::seconds(2);
    };

    // The system bus.
    SystemPowerEvents();
    // `bus` absent: no bus at all.
    SystemPowerEvents(std::optional<QDBusConnection> bus, Fallback fallback);

    Async::Stream<PowerEvent> events() override;

    // Whether the last events() watches logind (false: the clock fallback).
    bool watchesLogind() const { return m_watchesLogind; }

    static Fallback systemFallback();

private:
    std::optional<QDBusConnection> m_bus;
    Fallback m_fallback;
    bool m_watchesLogind = false;
};
