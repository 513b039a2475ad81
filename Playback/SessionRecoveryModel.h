#pragma once

// SessionRecoveryModel watches a playback session for a network path that
// goes away or changes, the computer sleeping and waking, and demand that
// makes no progress while the player wants data; it nudges the engine with
// escalating recovery levels (RecoveryPolicy), revalidates the range
// server's listener after a wake, and publishes `isOffline` and `isStalled`
// for the player window, whose stalled card calls retry().
//
// One instance lives for the whole process; the opening workflow begins it
// for each playback and ends it when the playback is replaced or stopped.
//
// Thread: GUI thread only. Its loops (paths, power events, the tick) and
// its attempts are GUI-thread coroutines holding the model weakly and the
// run's serial; a result that arrives after its run ended is counted in
// staleResultsRejected and dropped. Nothing here blocks: recovery runs on
// the session's lane and the listener check on a thread of its own.

#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Core/Async/Stream.h"
#include "Core/Platform/NetworkPath.h"
#include "Core/Platform/PowerEvents.h"
#include "Core/Session/DemandStallTracker.h"
#include "Core/Session/RecoveryPolicy.h"
#include "Playback/RecoverableSession.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SessionRecoveryModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOffline READ isOffline NOTIFY isOfflineChanged)
    Q_PROPERTY(bool isStalled READ isStalled NOTIFY isStalledChanged)

public:
    using WantsData = std::function<bool()>;
    using ListenerLost = std::function<void()>;

    // The application passes SystemNetworkPath, SystemPowerEvents, interval
    // 1 s, stall interval 30 s, automatic idle 10 s, RecoveryPolicy::standard()
    // and the system uptime clock (CLOCK_MONOTONIC) for time and sleeps.
    // REQUIRES: `clock` outlives the model.
    SessionRecoveryModel(std::shared_ptr<NetworkPathSource> paths, std::shared_ptr<PowerEventSource> power,
                         double interval = 1, double stallInterval = 30, double automaticIdle = 10,
                         RecoveryPolicy ladder = RecoveryPolicy::standard(),
                         Async::Clock& clock = Async::Clock::system(), QObject* parent = nullptr);
    ~SessionRecoveryModel() override;

    bool isOffline() const { return m_isOffline; }
    bool isStalled() const { return m_isStalled; }

    // Ends the current run, then watches `session`. `wantsData` answers
    // whether the player currently needs data; `onListenerLost` is called
    // when the range server's listener could not be restored.
    void begin(std::shared_ptr<RecoverableSession> session, WantsData wantsData, ListenerLost onListenerLost);
    void end();
    // The stalled card's action: a new episode now.
    void retry();

    // ---- Diagnostics (over the model's whole life; begin and end keep them).
    int attemptsRun() const { return m_attemptsRun; }
    int automaticEpisodes() const { return m_automaticEpisodes; }
    int staleResultsRejected() const { return m_staleResultsRejected; }
    const std::vector<RecoveryLevel>& levelsRun() const { return m_levelsRun; }
    const std::vector<ListenerRevalidation>& listenerResults() const { return m_listenerResults; }
    // The working policy of the current run.
    const RecoveryPolicy& policy() const { return m_policy; }
    const DemandStallTracker& tracker() const { return m_tracker; }
    std::uint64_t serial() const { return m_serial; }

signals:
    void isOfflineChanged();
    void isStalledChanged();

private:
    double now() const;
    void setOffline(bool value);
    void setStalled(bool value);
    void handlePath(const NetworkPathState& path);
    void handlePower(PowerEvent event);
    void tick();
    void run(RecoveryLevel level);
    void runTrigger(RecoveryPolicy::Cause cause);
    void checkListener();

    static QCoro::Task<void> pathLoop(QPointer<SessionRecoveryModel> model, std::uint64_t serial);
    static QCoro::Task<void> powerLoop(QPointer<SessionRecoveryModel> model, std::uint64_t serial);
    static QCoro::Task<void> tickLoop(QPointer<SessionRecoveryModel> model, std::uint64_t serial,
                                      Async::Cancellation cancellation, Async::Clock* clock, double interval);
    static QCoro::Task<void> attemptTask(QPointer<SessionRecoveryModel> model,
                                         std::shared_ptr<RecoverableSession> session, RecoveryLevel level,
                                         std::uint64_t serial, Async::Cancellation cancellation);
    static QCoro::Task<void> listenerTask(QPointer<SessionRecoveryModel> model,
                                          std::shared_ptr<RecoverableSession> session, std::uint64_t serial,
                                          Async::Cancellation cancellation);

    std::shared_ptr<NetworkPathSource> m_paths;
    std::shared_ptr<PowerEventSource> m_power;
    double m_interval;
    double m_stallInterval;
    double m_automaticIdle;
    RecoveryPolicy m_ladder;
    Async::Clock& m_clock;

    bool m_isOffline = false;
    bool m_isStalled = false;
    std::uint64_t m_progressWhenStalled = 0; // the engine's progress when the card showed
    std::uint64_t m_serial = 0;
    std::shared_ptr<RecoverableSession> m_session;
    WantsData m_wantsData;
    ListenerLost m_listenerLost;
    DemandStallTracker m_tracker;
    RecoveryPolicy m_policy;
    bool m_recoveredThisStall = false;
    std::optional<NetworkPathState> m_reachability;
    bool m_isSleeping = false;
    // The run's loops: their streams (dropping one ends its loop) and the
    // tick loop's token.
    std::optional<Async::Stream<NetworkPathState>> m_pathStream;
    std::optional<Async::Stream<PowerEvent>> m_powerStream;
    std::optional<Async::Cancellation> m_tickLoop;
    std::optional<Async::Cancellation> m_attempt;
    std::optional<Async::Cancellation> m_listenerCheck;
    bool m_listenerRecheck = false;

    int m_attemptsRun = 0;
    int m_automaticEpisodes = 0;
    int m_staleResultsRejected = 0;
    std::vector<RecoveryLevel> m_levelsRun;
    std::vector<ListenerRevalidation> m_listenerResults;
};
