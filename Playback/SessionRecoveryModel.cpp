/*
 * Turns path changes, power events and a periodic demand sample into recovery attempts on the
 * current session. begin() starts three coroutine loops, which feed handlePath(), handlePower()
 * and tick(); these consult the policy and pass any level it grants to run(). Each coroutine
 * carries the serial of its run, and end() raises that number, so whatever resumes later can tell
 * that it is stale. The offline and stalled flags are published only when they change.
 */
#include "Playback/SessionRecoveryModel.h"

#include "Core/Platform/Logging.h"

#include <algorithm>
#include <chrono>

namespace {

Async::Clock::Duration secondsDuration(double seconds)
{
    // The cast truncates to whole clock ticks.
    return std::chrono::duration_cast<Async::Clock::Duration>(std::chrono::duration<double>(seconds));
}

} // namespace

// Member order matters: m_tracker calls now(), which reads m_clock, and m_policy copies m_ladder,
// so both sources must be declared before their users.
SessionRecoveryModel::SessionRecoveryModel(std::shared_ptr<NetworkPathSource> paths,
                                           std::shared_ptr<PowerEventSource> power, double interval,
                                           double stallInterval, double automaticIdle, RecoveryPolicy ladder,
                                           Async::Clock& clock, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_power(std::move(power))
    , m_interval(interval)
    , m_stallInterval(stallInterval)
    , m_automaticIdle(automaticIdle)
    , m_ladder(std::move(ladder))
    , m_clock(clock)
    , m_tracker(stallInterval, now())
    , m_policy(m_ladder)
{
}

// Cancels the tokens without calling end(), so no change signals are emitted during destruction.
// Coroutines still suspended find their QPointer null when they resume.
SessionRecoveryModel::~SessionRecoveryModel()
{
    for (auto* token : {&m_tickLoop, &m_attempt, &m_listenerCheck}) {
        if (*token)
            (*token)->cancel();
    }
}

double SessionRecoveryModel::now() const
{
    return std::chrono::duration<double>(m_clock.now().time_since_epoch()).count();
}

void SessionRecoveryModel::setOffline(bool value)
{
    if (m_isOffline == value)
        return;
    m_isOffline = value;
    emit isOfflineChanged();
}

void SessionRecoveryModel::setStalled(bool value)
{
    if (m_isStalled == value)
        return;
    m_isStalled = value;
    qCInfo(lcSession) << (value ? "download stalled: card shown" : "download stalled: card hidden");
    emit isStalledChanged();
}

void SessionRecoveryModel::begin(std::shared_ptr<RecoverableSession> session, WantsData wantsData,
                                 ListenerLost onListenerLost)
{
    // Comes first because it raises m_serial; the loops started below must carry the new number.
    end();
    m_session = std::move(session);
    m_wantsData = std::move(wantsData);
    m_listenerLost = std::move(onListenerLost);
    m_tracker = DemandStallTracker(m_stallInterval, now());
    m_policy = m_ladder;
    m_recoveredThisStall = false;
    m_reachability.reset();
    m_isSleeping = false;
    // The streams must exist before the loops start, since a loop that finds its stream missing
    // returns at once.
    m_pathStream.emplace(m_paths->updates());
    m_powerStream.emplace(m_power->events());
    Async::Cancellation ticking;
    m_tickLoop = ticking;
    // QCoro tasks start running when called and continue after the returned task is dropped, so
    // the loops need no owner. The weak pointer keeps them from using a deleted model.
    const QPointer<SessionRecoveryModel> self(this);
    pathLoop(self, m_serial);
    powerLoop(self, m_serial);
    tickLoop(self, m_serial, ticking, &m_clock, m_interval);
}

void SessionRecoveryModel::end()
{
    // Raised before anything is torn down, so a coroutine that resumes from here on already sees a
    // mismatch.
    ++m_serial;
    // Dropping a stream ends its loop (a pending next() answers nothing).
    m_pathStream.reset();
    m_powerStream.reset();
    for (auto* token : {&m_tickLoop, &m_attempt, &m_listenerCheck}) {
        if (*token) {
            (*token)->cancel();
            token->reset();
        }
    }
    m_listenerRecheck = false;
    m_policy.closeEpisode();
    m_recoveredThisStall = false;
    m_session.reset();
    m_wantsData = nullptr;
    m_listenerLost = nullptr;
    m_reachability.reset();
    m_isSleeping = false;
    m_tracker.reset(now());
    // The signals come after the session and callbacks are gone, so a slot that reacts sees a run
    // already ended.
    setOffline(false);
    setStalled(false);
}

void SessionRecoveryModel::retry()
{
    if (!m_session)
        return;
    // Idle time restarts at zero, so the new episode is not judged by the wait that led to the
    // click.
    m_tracker.reset(now());
    setStalled(false);
    runTrigger(RecoveryPolicy::Cause::userRetry);
}

void SessionRecoveryModel::runTrigger(RecoveryPolicy::Cause cause)
{
    if (const auto action = m_policy.trigger(cause, now()))
        run(action->level);
    // An open episode counts as the recovery for this stall, which keeps tick() from starting an
    // automatic one on top of it.
    if (m_policy.hasOpenEpisode())
        m_recoveredThisStall = true;
}

// The first state only sets the baseline. After that, a reachable path triggers recovery if its
// signature differs or if the previous state was unreachable, even with an unchanged signature.
void SessionRecoveryModel::handlePath(const NetworkPathState& path)
{
    const std::optional<NetworkPathState> previous = m_reachability;
    // Stored ahead of the early returns, so the next update is always compared with the latest
    // state.
    m_reachability = path;
    if (m_session)
        m_session->setNetworkReachable(path.isReachable);
    if (!path.isReachable) {
        setOffline(true);
        m_policy.closeEpisode();
        // Time spent offline must not count as a stall once the path is back.
        m_tracker.reset(now());
        setStalled(false);
        return;
    }
    setOffline(false);
    if (!previous)
        return;
    if (previous->isReachable) {
        if (previous->signature == path.signature)
            return;
    } else {
        m_tracker.reset(now());
    }
    if (!m_session)
        return;
    qCInfo(lcSession) << "network path changed; recovering";
    runTrigger(RecoveryPolicy::Cause::networkChange);
}

void SessionRecoveryModel::handlePower(PowerEvent event)
{
    switch (event) {
    case PowerEvent::willSleep:
        // While this is set, tick() treats the player as not demanding, so no stall builds up
        // around the sleep.
        m_isSleeping = true;
        m_policy.closeEpisode();
        setStalled(false);
        return;
    case PowerEvent::didWake:
        m_isSleeping = false;
        m_tracker.reset(now());
        if (m_session) {
            // Started before the recovery, but neither waits for the other.
            checkListener();
            runTrigger(RecoveryPolicy::Cause::wake);
        }
        return;
    }
}

void SessionRecoveryModel::tick()
{
    if (!m_session)
        return;
    const double t = now();
    const std::optional<DemandSample> sample = m_session->demandSample();
    if (!sample) {
        setStalled(false);
        return;
    }
    const bool demanding = m_wantsData && m_wantsData() && !m_isOffline && !m_isSleeping;
    m_tracker.note(sample, demanding, t);
    const bool demanded = demanding && sample->requiredPieces > 0;
    // Once demand ends or the tracker sees an advance, the stall is over and the next one may get
    // its own automatic episode.
    if (!demanded || m_tracker.advanced)
        m_recoveredThisStall = false;
    // With the tracker's since at 100 and t at 112, idle is 12, which passes an automatic limit of
    // 10. Without a last sample there is nothing to measure from, so idle is 0.
    const double idle = m_tracker.last ? std::max(t - m_tracker.since, 0.0) : 0.0;
    if (demanded && !m_recoveredThisStall && !m_policy.hasOpenEpisode() && idle >= m_automaticIdle) {
        if (const auto action = m_policy.trigger(RecoveryPolicy::Cause::stall, now()))
            run(action->level);
        if (m_policy.hasOpenEpisode()) {
            m_recoveredThisStall = true;
            ++m_automaticEpisodes;
            qCInfo(lcSession) << "demand stalled for" << idle << "s; recovering";
        }
    } else if (const auto action = m_policy.tick(idle, demanded, t)) {
        // Reached when no automatic episode is due, for instance because one is already open; the
        // policy then decides from the idle time whether another level follows.
        run(action->level);
    }
    // Once shown, the card stays until bytes come for a read: a read that
    // timed out, the player's reconnect (a new demand) and a new recovery
    // episode change the demand, not the download.
    const bool due = m_tracker.isStalled && m_recoveredThisStall && !m_policy.hasOpenEpisode();
    // Taken only as the card is about to appear, so later ticks compare with that moment.
    if (due && !m_isStalled)
        m_progressWhenStalled = sample->progress;
    const bool bytesCame = m_isStalled && sample->progress != m_progressWhenStalled;
    // If progress was 500 when the card appeared, the card stays while samples read 500, even with
    // due false. A sample of 501 hides it unless due still holds.
    setStalled(due || (m_isStalled && !bytesCame));
}

void SessionRecoveryModel::run(RecoveryLevel level)
{
    if (!m_session)
        return;
    // Replaces the previous attempt without cancelling it: the policy hands
    // out a new one only after the previous one completed.
    Async::Cancellation attempt;
    // Kept so that end() and the destructor can cancel an attempt still under way.
    m_attempt = attempt;
    attemptTask(QPointer<SessionRecoveryModel>(this), m_session, level, m_serial, attempt);
}

void SessionRecoveryModel::checkListener()
{
    // A stored token means a check is in flight. Further requests only set the flag, so several
    // wakes during one check lead to a single extra pass.
    if (m_listenerCheck) {
        m_listenerRecheck = true;
        return;
    }
    Async::Cancellation check;
    m_listenerCheck = check;
    listenerTask(QPointer<SessionRecoveryModel>(this), m_session, m_serial, check);
}

QCoro::Task<void> SessionRecoveryModel::pathLoop(QPointer<SessionRecoveryModel> model, std::uint64_t serial)
{
    for (;;) {
        if (!model || model->m_serial != serial || !model->m_pathStream)
            co_return;
        auto next = model->m_pathStream->next();
        const std::optional<NetworkPathState> path = co_await std::move(next);
        // The model may have been deleted, or another run begun, during the wait, so both are
        // tested before it is touched.
        if (!path || !model || model->m_serial != serial)
            co_return;
        model->handlePath(*path);
    }
}

QCoro::Task<void> SessionRecoveryModel::powerLoop(QPointer<SessionRecoveryModel> model, std::uint64_t serial)
{
    for (;;) {
        if (!model || model->m_serial != serial || !model->m_powerStream)
            co_return;
        auto next = model->m_powerStream->next();
        const std::optional<PowerEvent> event = co_await std::move(next);
        if (!event || !model || model->m_serial != serial)
            co_return;
        model->handlePower(*event);
    }
}

// The clock and interval come as arguments because the sleep is set up from the coroutine's own
// frame, without reading the model.
QCoro::Task<void> SessionRecoveryModel::tickLoop(QPointer<SessionRecoveryModel> model, std::uint64_t serial,
                                                 Async::Cancellation cancellation, Async::Clock* clock,
                                                 double interval)
{
    for (;;) {
        if (cancellation.isCancelled() || !model)
            co_return;
        try {
            auto pause = clock->sleep(secondsDuration(interval), cancellation);
            co_await std::move(pause);
        } catch (const Async::CancellationError&) {
            // Cancelling the token makes the sleep throw, which is the normal way out when a run
            // ends.
            co_return;
        }
        if (!model || model->m_serial != serial)
            co_return;
        model->tick();
    }
}

QCoro::Task<void> SessionRecoveryModel::attemptTask(QPointer<SessionRecoveryModel> model,
                                                    std::shared_ptr<RecoverableSession> session, RecoveryLevel level,
                                                    std::uint64_t serial, Async::Cancellation cancellation)
{
    // Offline, the engine is left alone, yet the attempt still counts as run below and frees the
    // policy.
    if (model && !model->m_isOffline && !cancellation.isCancelled()) {
        auto recovering = session->recovery(level, cancellation);
        co_await std::move(recovering);
    }
    if (!model)
        co_return;
    if (model->m_serial == serial && !cancellation.isCancelled()) {
        ++model->m_attemptsRun;
        model->m_levelsRun.push_back(level);
        // Lets the policy hand out its next level. A stale attempt must not clear this, because
        // m_policy may by then belong to a newer run.
        model->m_policy.isRunning = false;
    } else {
        ++model->m_staleResultsRejected;
    }
}

QCoro::Task<void> SessionRecoveryModel::listenerTask(QPointer<SessionRecoveryModel> model,
                                                     std::shared_ptr<RecoverableSession> session,
                                                     std::uint64_t serial, Async::Cancellation cancellation)
{
    for (;;) {
        // Cleared before the check starts, so a request that arrives while it is awaited survives
        // until the test below.
        if (model)
            model->m_listenerRecheck = false;
        auto checking = session->revalidateListener();
        const ListenerRevalidation result = co_await std::move(checking);
        if (!model || model->m_serial != serial || cancellation.isCancelled()) {
            if (model)
                ++model->m_staleResultsRejected;
            co_return;
        }
        model->m_listenerResults.push_back(result);
        if (result == ListenerRevalidation::failed) {
            qCWarning(lcSession) << "the loopback listener could not be restored";
            // Called through a copy because the callback may end the run, which clears
            // m_listenerLost, or delete the model, hence the test that follows.
            ListenerLost lost = model->m_listenerLost;
            if (lost)
                lost();
            if (!model)
                co_return;
        }
        // The serial is compared again because the callback may have ended this run.
        if (model->m_listenerRecheck && model->m_serial == serial)
            continue;
        model->m_listenerCheck.reset();
        co_return;
    }
}
