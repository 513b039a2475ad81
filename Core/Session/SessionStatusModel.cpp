/*
 * Polls a counter source in a coroutine and publishes the status derived from it. begin starts a
 * loop with its own cancellation token and the current serial; each round reads the counters,
 * computes rates against the previous reading, passes the status to accept and sleeps. end makes a
 * run's late results stale by raising the serial, and stops its loop through the token.
 */
#include "Core/Session/SessionStatusModel.h"

#include <QPointer>

#include <sys/resource.h>

#include <chrono>
#include <cmath>

namespace {

double seconds(Async::Clock::TimePoint time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Bytes per second over `dt`, rounded half away from zero; below 1 is 0.
std::int64_t rate(std::int64_t now, std::int64_t before, double dt)
{
    const auto value = static_cast<std::int64_t>(std::llround(static_cast<double>(now - before) / dt));
    // A counter that went down gives a negative rate, which becomes 0.
    return value < 1 ? 0 : value;
}

} // namespace

SessionStatusModel::SessionStatusModel(double interval, Async::Clock& clock, CpuTime cpuTime, QObject* parent)
    : QObject(parent)
    , m_interval(interval)
    , m_clock(clock)
    , m_cpuTime(std::move(cpuTime))
{
}

SessionStatusModel::~SessionStatusModel()
{
    if (m_task)
        m_task->cancel();
}

std::optional<double> SessionStatusModel::processCpuTime()
{
    rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) != 0)
        return std::nullopt;
    const auto part = [](const timeval& value) {
        return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) / 1000000.0;
    };
    return part(usage.ru_utime) + part(usage.ru_stime);
}

void SessionStatusModel::begin(std::shared_ptr<SessionCounterSource> source)
{
    // Must come first: it raises the serial that the new loop is given below.
    end();
    Async::Cancellation cancellation;
    // Set before poll is called, because the coroutine starts running at once and accept rejects a
    // status while m_task is empty.
    m_task = cancellation;
    poll(QPointer<SessionStatusModel>(this), std::move(source), m_serial, cancellation, &m_clock, m_interval,
         m_cpuTime);
}

void SessionStatusModel::end()
{
    ++m_serial;
    if (m_task) {
        m_task->cancel();
        m_task.reset();
    }
    // Lets the next run publish its first status without waiting out the throttle of this one.
    m_lastPublishedAt.reset();
    if (m_status) {
        m_status.reset();
        emit statusChanged();
    }
}

void SessionStatusModel::accept(const SessionStatus& status, double at, std::uint64_t session)
{
    if (session != m_serial || !m_task) {
        ++m_staleUpdatesRejected;
        return;
    }
    if (m_lastPublishedAt && at - *m_lastPublishedAt < 1) {
        ++m_throttledUpdates;
        return;
    }
    m_lastPublishedAt = at;
    ++m_publishedUpdates;
    // An equal status still counts as published and restarts the throttle second, but emits no
    // signal.
    if (m_status != status) {
        m_status = status;
        emit statusChanged();
    }
}

// Static and working on its own parameters, since the model may be destroyed while the loop is
// suspended.
QCoro::Task<void> SessionStatusModel::poll(QPointer<SessionStatusModel> model,
                                           std::shared_ptr<SessionCounterSource> source, std::uint64_t serial,
                                           Async::Cancellation cancellation, Async::Clock* clock, double interval,
                                           CpuTime cpuTime)
{
    struct Reading {
        SessionCounters counters;
        double at = 0;
    };
    std::optional<Reading> previous;
    std::optional<SpeedUnit> downloadUnit;
    std::optional<SpeedUnit> uploadUnit;
    std::optional<std::pair<double, double>> previousCpu; // (cpu, at)

    while (!cancellation.isCancelled()) {
        std::optional<SessionCounters> counters = co_await source->sessionCounters(cancellation);
        if (cancellation.isCancelled())
            co_return;
        // A failed reading publishes nothing and leaves previous as it was, so the next rate
        // covers the longer span.
        if (counters) {
            const double now = seconds(clock->now());
            const std::optional<double> cpu = cpuTime ? cpuTime() : std::nullopt;
            SessionStatus status;
            // Without an earlier reading, or with no time passed, the rates stay absent; this also
            // avoids a division by zero.
            if (previous && previous->at < now) {
                const double dt = now - previous->at;
                status.downloadRate = rate(counters->payloadDownloaded, previous->counters.payloadDownloaded, dt);
                status.uploadRate = rate(counters->payloadUploaded, previous->counters.payloadUploaded, dt);
                // The units live outside the loop body because each choice depends on the one
                // before.
                downloadUnit = nextSpeedUnit(*status.downloadRate, downloadUnit);
                uploadUnit = nextSpeedUnit(*status.uploadRate, uploadUnit);
                status.downloadUnit = downloadUnit;
                status.uploadUnit = uploadUnit;
            }
            previous = Reading{*counters, now};
            if (cpu) {
                // 1.5 s of CPU time used within 1 s of wall time gives 150 percent.
                if (previousCpu && now > previousCpu->second)
                    status.cpuPercent = std::max((*cpu - previousCpu->first) / (now - previousCpu->second) * 100, 0.0);
                previousCpu = std::make_pair(*cpu, now);
            }
            status.peers = counters->peers;
            status.cacheUsed = counters->allocatedBytes;
            status.cacheBudget = counters->budgetBytes;
            status.aheadBytes = counters->aheadBytes;
            status.downloadMap = counters->downloadMap;
            // Checked after the last suspension of the round, so the model cannot vanish between
            // the check and the call.
            if (!model)
                co_return;
            model->accept(status, now, serial);
        }
        try {
            co_await clock->sleep(std::chrono::duration_cast<Async::Clock::Duration>(
                                      std::chrono::duration<double>(interval)),
                                  cancellation);
        } catch (const Async::CancellationError&) {
            // Cancelling during the sleep arrives as an exception and is the normal way for a run
            // to end.
            co_return;
        }
    }
}
