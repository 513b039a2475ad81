#pragma once

// SessionStatusModel turns the transfer counters of the running playback
// session into the live status the player window shows: rates with a
// display unit each, peers, cache in use, bytes ahead, the download map and
// the process's CPU load. It polls a SessionCounterSource once per interval
// and publishes at most one new status per second.
//
// One instance lives for the whole process; the opening workflow begins it
// with each playback and ends it when the playback is replaced or stopped.
//
// Thread: GUI thread only. The polling loop is a GUI-thread coroutine: the
// source does its engine work on its own lane, so nothing here blocks. The
// loop holds the model weakly and carries the run's serial, so a status
// computed for an ended run is counted as stale and dropped.

#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Core/Session/SessionStatus.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(std::optional<SessionStatus>)

class SessionStatusModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<SessionStatus> status READ status NOTIFY statusChanged)

public:
    // CPU time the process has used so far, in seconds; nothing when it
    // cannot be read.
    using CpuTime = std::function<std::optional<double>()>;

    // The application passes interval 1 and the defaults: the continuous
    // clock (CLOCK_BOOTTIME) for time and sleeps, and getrusage(RUSAGE_SELF)
    // for CPU time. REQUIRES: `clock` outlives the model and its loops.
    explicit SessionStatusModel(double interval = 1, Async::Clock& clock = Async::Clock::continuous(),
                                CpuTime cpuTime = processCpuTime, QObject* parent = nullptr);
    ~SessionStatusModel() override;

    // User plus system CPU time of this process from getrusage.
    static std::optional<double> processCpuTime();

    const std::optional<SessionStatus>& status() const { return m_status; }

    // Ends the current run, then polls `source` in a new one.
    void begin(std::shared_ptr<SessionCounterSource> source);
    // Raises the serial, stops polling, forgets the throttle time and clears
    // the status.
    void end();

    // Takes a status computed at clock time `at` (seconds) by the run with
    // serial `session`: stale when the serial is not the current one or no
    // run is active; throttled within 1 s of the last accepted one; an
    // accepted status equal to the shown one is not published again.
    void accept(const SessionStatus& status, double at, std::uint64_t session);

    double interval() const { return m_interval; }
    std::uint64_t serial() const { return m_serial; }
    int publishedUpdates() const { return m_publishedUpdates; }
    int staleUpdatesRejected() const { return m_staleUpdatesRejected; }
    int throttledUpdates() const { return m_throttledUpdates; }

signals:
    void statusChanged();

private:
    static QCoro::Task<void> poll(QPointer<SessionStatusModel> model, std::shared_ptr<SessionCounterSource> source,
                                  std::uint64_t serial, Async::Cancellation cancellation, Async::Clock* clock,
                                  double interval, CpuTime cpuTime);

    double m_interval;
    Async::Clock& m_clock;
    CpuTime m_cpuTime;

    std::optional<SessionStatus> m_status;
    std::uint64_t m_serial = 0;
    std::optional<Async::Cancellation> m_task; // the running loop's token
    std::optional<double> m_lastPublishedAt;
    int m_publishedUpdates = 0;
    int m_staleUpdatesRejected = 0;
    int m_throttledUpdates = 0;
};
