#pragma once

// PlayerChrome: decides when the player's chrome (title band, control bar,
// and in full screen the pointer) is shown. The screen records activity and
// the keep rule; a repeating 0.25 s tick hides the chrome once nothing keeps
// it and `idleDelay` has passed since the last activity, so it hides between
// idleDelay and idleDelay + 0.25 s after the last activity. It never shows
// the chrome itself.
//
// Thread: GUI thread. The clock is the system uptime (CLOCK_MONOTONIC) in the
// application; tests pass a manual clock and a manual ticker.

#include "Core/Async/Clock.h"

#include <QObject>

#include <functional>
#include <memory>

class PlayerChrome : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible WRITE setIsVisible NOTIFY isVisibleChanged)

public:
    // Starts a repeating tick calling `tick` every `interval` seconds; the
    // returned object stops it when destroyed.
    using Ticker = std::function<std::unique_ptr<QObject>(double interval, std::function<void()> tick)>;
    // The application's: a QTimer.
    static Ticker timerTicker();

    PlayerChrome(double idleDelay, Async::Clock& clock, Ticker ticker = timerTicker(), QObject* parent = nullptr);
    ~PlayerChrome() override;

    double idleDelay() const { return m_idleDelay; }
    bool isVisible() const { return m_isVisible; }
    void setIsVisible(bool visible);
    bool keepsVisible() const { return m_keepsVisible; }
    void setKeepsVisible(bool keeps) { m_keepsVisible = keeps; }
    // Seconds on the clock.
    double lastActivity() const { return m_lastActivity; }
    void setLastActivity(double seconds) { m_lastActivity = seconds; }
    double now() const;

    // Activity: the last activity is now and the chrome shows.
    void recordActivity();

    // (Re)starts the tick; one tick runs at a time.
    void start();
    // Stops the tick.
    void stop();
    bool isRunning() const { return m_tick != nullptr; }

    // The tick's check.
    void evaluate();

signals:
    void isVisibleChanged();

private:
    const double m_idleDelay;
    Async::Clock& m_clock;
    Ticker m_ticker;
    bool m_isVisible = true;
    bool m_keepsVisible = true;
    double m_lastActivity = 0;
    std::unique_ptr<QObject> m_tick;
};
