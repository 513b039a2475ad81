#pragma once

// QuitCoordinator: turns a quit request into a bounded, observable teardown
// of the current playback session. It lets the application prepare (sheets
// closed, playback paused and muted, windows locked), runs the release of
// the session, publishes the step reached, shows the cleanup card only when
// the teardown takes longer than a moment, offers "Quit Now", and answers
// the pending quit request when the teardown ends. The same teardown runs
// before an update is installed.
//
// The timeline of a release that returns at t (no "Quit Now"): below
// showDelay the card never shows and the quit ends at t; later, the card
// shows at showDelay and the quit ends at the later of t and showDelay +
// minimumVisible; at cap it ends anyway (capped). An update teardown, or a
// quit while an update is staged, that ends any other way than a safe
// completion is refused (the reply and the waiters get false).
//
// One per process, owned by the application delegate. GUI thread; the
// actions are called there, and the timers are member coroutines on the
// injected clock holding the coordinator by QPointer.

#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Core/Async/OneShot.h"
#include "Core/Session/CleanupStep.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QuitCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isCleaning READ isCleaning NOTIFY isCleaningChanged)
    Q_PROPERTY(bool isCardVisible READ isCardVisible NOTIFY isCardVisibleChanged)
    Q_PROPERTY(bool isSlow READ isSlow NOTIFY isSlowChanged)
    Q_PROPERTY(bool allowsQuitNow READ allowsQuitNow NOTIFY allowsQuitNowChanged)

public:
    enum class Outcome { completed, quitNow, capped, refusedForUpdate };
    enum class Request { terminateNow, terminateLater };

    struct Timing {
        Async::Clock::Duration showDelay = std::chrono::milliseconds(400);
        Async::Clock::Duration minimumVisible = std::chrono::milliseconds(600);
        Async::Clock::Duration slowAfter = std::chrono::seconds(5);
        Async::Clock::Duration cap = std::chrono::seconds(15);
    };

    // What the application supplies; each action answers a fixed value once
    // its owner is gone (no work, nothing staged, safe).
    struct Actions {
        std::function<bool()> hasWork;
        std::function<void()> prepare;
        // Tears the session down; the task ends when that is done.
        std::function<QCoro::Task<void>()> release;
        std::function<bool()> installationPending;
        std::function<bool()> releaseIsSafe;
    };

    // The next step published by a release (the opening model's
    // cleanupSteps stream); nothing once the stream has ended. At most one
    // call is pending at a time: the coordinator watches the stream from
    // its construction and publishes only the steps that arrive while it
    // cleans.
    using NextStep = std::function<QCoro::Task<std::optional<CleanupStep>>()>;

    // REQUIRES: `clock` outlives the coordinator.
    QuitCoordinator(Async::Clock& clock, Timing timing, Actions actions, NextStep steps, QObject* parent = nullptr);
    ~QuitCoordinator() override;

    // terminateLater: `reply` is called exactly once later, true to let the
    // termination proceed, false to cancel it.
    Request requestQuit(std::function<void(bool)> reply);
    // Runs, or joins, the teardown before an update install; true when the
    // install may go on.
    QCoro::Task<bool> shutdownForUpdate();
    // Back to rest after an update teardown that completed but did not end
    // the process.
    void abandonCompletedUpdateShutdown();
    // The "Quit Now" button.
    void quitNow();

    bool isCleaning() const { return m_isCleaning; }
    bool isCardVisible() const { return m_isCardVisible; }
    bool isSlow() const { return m_isSlow; }
    const std::optional<CleanupStep>& step() const { return m_step; }
    bool allowsQuitNow() const { return m_allowsQuitNow; }
    std::optional<Outcome> outcome() const { return m_outcome; }

signals:
    void isCleaningChanged();
    void isCardVisibleChanged();
    void isSlowChanged();
    void stepChanged();
    void allowsQuitNowChanged();
    // Any published value changed.
    void changed();

private:
    enum class Purpose { quit, update };

    void begin(Purpose purpose);
    void start();
    // Runs `action` after `delay` on the clock unless the teardown has ended
    // or the timers were cancelled.
    void after(Async::Clock::Duration delay, std::function<void()> action);
    void showCard();
    void finish(Outcome outcome);
    void reset();
    void setCleaning(bool value);
    void setCardVisible(bool value);
    void setSlow(bool value);
    void setStep(std::optional<CleanupStep> value);
    void setAllowsQuitNow(bool value);

    static QCoro::Task<void> timer(QPointer<QuitCoordinator> self, Async::Clock* clock, Async::Clock::Duration delay,
                                   Async::Cancellation cancellation, std::function<void()> action);
    static QCoro::Task<void> watchSteps(QPointer<QuitCoordinator> self, NextStep steps);
    static QCoro::Task<void> runRelease(QPointer<QuitCoordinator> self, std::int64_t round,
                                        std::function<QCoro::Task<void>()> release);
    static QCoro::Task<bool> waitFor(std::shared_ptr<Async::OneShot<bool>> waiter);

    Async::Clock& m_clock;
    Timing m_timing;
    Actions m_actions;
    NextStep m_steps;
    std::function<void(bool)> m_reply;
    std::vector<std::shared_ptr<Async::OneShot<bool>>> m_updateWaiters;
    std::optional<Outcome> m_outcome;
    Purpose m_purpose = Purpose::quit;
    std::int64_t m_round = 0;
    Async::Cancellation m_timers; // cancelled by finish()
    bool m_roundHasWork = false;
    bool m_releaseDone = false;
    bool m_releaseSafe = true;
    bool m_minimumElapsed = false;
    bool m_isCleaning = false;
    bool m_isCardVisible = false;
    bool m_isSlow = false;
    std::optional<CleanupStep> m_step;
    bool m_allowsQuitNow = true;
};
