/*
 * Runs a teardown as a round: requestQuit() or shutdownForUpdate() opens it, and start() launches
 * the release task next to timers for the card, the slow notice and the cap. The release, the
 * timers and "Quit Now" all end in finish(), where the first to arrive settles m_outcome and the
 * pending reply and update waiters are answered. A refused round is reset so that another can
 * start; otherwise m_isCleaning and m_outcome stay set. m_round lets a release that outlives its
 * refused round be ignored.
 */
#include "Core/Quit/QuitCoordinator.h"

#include "Core/Async/CancellationError.h"
#include "Core/Platform/Logging.h"

#include <QTimer>

namespace {

// Text for the log only; a teardown that ends before any step was published reads "nil".
QString describe(const std::optional<CleanupStep>& step)
{
    if (!step)
        return QStringLiteral("nil");
    switch (step->kind()) {
    case CleanupStep::Kind::savingPosition:
        return QStringLiteral("savingPosition");
    case CleanupStep::Kind::stoppingTransfers:
        return QStringLiteral("stoppingTransfers");
    case CleanupStep::Kind::removingData:
        return step->bytes() ? QStringLiteral("removingData(bytes: %1)").arg(*step->bytes())
                             : QStringLiteral("removingData(bytes: nil)");
    }
    return QStringLiteral("nil");
}

} // namespace

QuitCoordinator::QuitCoordinator(Async::Clock& clock, Timing timing, Actions actions, NextStep steps, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_timing(timing)
    , m_actions(std::move(actions))
    , m_steps(std::move(steps))
{
    // One watcher for the coordinator's life (the stream has one consumer),
    // from the start: the steps of a file switch or an ended playback are
    // taken as they come and dropped, and never reach a later quit's card
    // as if its own.
    if (m_steps)
        watchSteps(QPointer<QuitCoordinator>(this), m_steps);
}

QuitCoordinator::~QuitCoordinator()
{
    // The timer actions capture a bare `this`; timer() checks the cancellation and its QPointer
    // before it runs one.
    m_timers.cancel();
}

QuitCoordinator::Request QuitCoordinator::requestQuit(std::function<void(bool)> reply)
{
    if (m_isCleaning) {
        // Still cleaning with an outcome means the round ended without a refusal, so termination
        // may go ahead and `reply` is not kept.
        if (m_outcome)
            return Request::terminateNow;
        // An update teardown starts without a reply, so a quit that joins it leaves its own here
        // for finish() to answer.
        if (!m_reply)
            m_reply = std::move(reply);
        if (m_allowsQuitNow && m_purpose == Purpose::quit) {
            // A second request during a quit teardown ends it now.
            QPointer<QuitCoordinator> self(this);
            // Deferred to the event loop so that terminateLater is returned before finish() calls
            // the reply. The flag is tested again because the round may have changed by then.
            QTimer::singleShot(0, this, [self] {
                if (self && self->m_allowsQuitNow)
                    self->finish(Outcome::quitNow);
            });
        }
        return Request::terminateLater;
    }
    // An action that was not supplied counts as no work, nothing staged and safe.
    const bool hasWork = m_actions.hasWork && m_actions.hasWork();
    const bool staged = m_actions.installationPending && m_actions.installationPending();
    const bool safe = !m_actions.releaseIsSafe || m_actions.releaseIsSafe();
    // With no work, only a staged install together with an unsafe last release still needs a
    // round.
    if (!hasWork && (!staged || safe))
        return Request::terminateNow;
    // Must be in place before begin(): the release task starts at once and may reach finish()
    // before begin() returns.
    m_reply = std::move(reply);
    begin(Purpose::quit);
    return Request::terminateLater;
}

void QuitCoordinator::begin(Purpose purpose)
{
    m_purpose = purpose;
    setCleaning(true);
    // While an install is staged, finish() refuses any ending but a safe completion, so "Quit Now"
    // is not offered.
    setAllowsQuitNow(purpose == Purpose::quit
                     && !(m_actions.installationPending && m_actions.installationPending()));
    if (m_actions.prepare)
        m_actions.prepare();
    start();
}

QCoro::Task<bool> QuitCoordinator::shutdownForUpdate()
{
    // Joins a running round instead of starting a second one. If the round has already ended, only
    // a completed outcome lets the install go on.
    if (m_isCleaning) {
        if (m_outcome)
            co_return *m_outcome == Outcome::completed;
        auto waiter = std::make_shared<Async::OneShot<bool>>();
        m_updateWaiters.push_back(waiter);
        co_return co_await waitFor(waiter);
    }
    // Stricter than requestQuit(): an unsafe release needs a round here even when nothing is
    // staged.
    const bool hasWork = m_actions.hasWork && m_actions.hasWork();
    const bool safe = !m_actions.releaseIsSafe || m_actions.releaseIsSafe();
    if (!hasWork && safe)
        co_return true;
    auto waiter = std::make_shared<Async::OneShot<bool>>();
    // Queued before start(), because finish() empties the list and would never answer a waiter
    // added after it.
    m_updateWaiters.push_back(waiter);
    m_purpose = Purpose::update;
    setCleaning(true);
    setAllowsQuitNow(false);
    if (m_actions.prepare)
        m_actions.prepare();
    start();
    co_return co_await waitFor(waiter);
}

// Static, with the waiter taken by value: the coroutine frame keeps it alive and does not touch
// the coordinator while it waits.
QCoro::Task<bool> QuitCoordinator::waitFor(std::shared_ptr<Async::OneShot<bool>> waiter)
{
    co_return co_await waiter->wait();
}

void QuitCoordinator::start()
{
    // finish() cancelled the previous round's timers, so a new round needs a fresh cancellation.
    m_timers = Async::Cancellation();
    // A round with nothing to release counts as safe whatever the last
    // session left: otherwise one unsaved checkpoint with an update staged
    // would refuse every later quit.
    m_roundHasWork = m_actions.hasWork && m_actions.hasWork();
    runRelease(QPointer<QuitCoordinator>(this), m_round, m_actions.release); // never cancelled
    // With the default timing the card shows at 400 ms, the slow flag is set at 5 s and the cap
    // ends the round at 15 s. If the release has already finished the round, m_timers is cancelled
    // and these actions do not run.
    after(m_timing.showDelay, [this] { showCard(); });
    after(m_timing.slowAfter, [this] { setSlow(true); });
    after(m_timing.cap, [this] { finish(Outcome::capped); });
}

QCoro::Task<void> QuitCoordinator::watchSteps(QPointer<QuitCoordinator> self, NextStep steps)
{
    while (self) {
        QCoro::Task<std::optional<CleanupStep>> next = steps();
        const std::optional<CleanupStep> step = co_await std::move(next);
        // The coordinator may be destroyed during the wait, so `self` is tested again before it is
        // used.
        if (!step || !self)
            co_return;
        if (self->m_isCleaning && !self->m_outcome)
            self->setStep(step);
    }
}

// `release` is taken by value so that its captures live in the coroutine frame until the task
// ends.
QCoro::Task<void> QuitCoordinator::runRelease(QPointer<QuitCoordinator> self, std::int64_t round,
                                              std::function<QCoro::Task<void>()> release)
{
    if (release) {
        QCoro::Task<void> job = release();
        co_await std::move(job);
    }
    // reset() raises m_round, so a release from a refused round that returns late cannot complete
    // the round now running.
    if (!self || self->m_round != round)
        co_return;
    // Safety is asked only now, after the release, while m_roundHasWork was read before it.
    self->m_releaseSafe =
        !self->m_roundHasWork || !self->m_actions.releaseIsSafe || self->m_actions.releaseIsSafe();
    self->m_releaseDone = true;
    // A visible card has to stay for its minimum time. If that has not passed, the timer set in
    // showCard() finishes the round: with the defaults, a release done at 700 ms ends at 1000 ms,
    // one done at 2 s ends at once.
    if (self->m_isCardVisible) {
        if (self->m_minimumElapsed)
            self->finish(Outcome::completed);
    } else {
        self->finish(Outcome::completed);
    }
}

void QuitCoordinator::after(Async::Clock::Duration delay, std::function<void()> action)
{
    timer(QPointer<QuitCoordinator>(this), &m_clock, delay, m_timers, std::move(action));
}

QCoro::Task<void> QuitCoordinator::timer(QPointer<QuitCoordinator> self, Async::Clock* clock,
                                         Async::Clock::Duration delay, Async::Cancellation cancellation,
                                         std::function<void()> action)
{
    try {
        co_await clock->sleep(delay, cancellation);
    } catch (const Async::CancellationError&) {
        co_return;
    } catch (...) {
        // A sleep that ends early with an error counts as elapsed.
    }
    // The sleep may end just as the round does, so cancellation, owner and outcome are tested
    // again before the action touches the coordinator.
    if (cancellation.isCancelled() || !self || self->m_outcome)
        co_return;
    action();
}

void QuitCoordinator::showCard()
{
    if (m_releaseDone)
        return;
    qCInfo(lcSession) << "cleanup card shown";
    setCardVisible(true);
    // The minimum time counts from the moment the card appears, not from the start of the round.
    after(m_timing.minimumVisible, [this] {
        m_minimumElapsed = true;
        if (m_releaseDone)
            finish(Outcome::completed);
    });
}

// The first call decides; a later one finds m_outcome set, or the round already reset, and does
// nothing.
void QuitCoordinator::finish(Outcome outcome)
{
    if (!m_isCleaning || m_outcome)
        return;
    const bool staged = m_actions.installationPending && m_actions.installationPending();
    bool refused = false;
    // Taken for "Quit Now", for the cap, and for a release that returned but did not count as
    // safe.
    if (outcome != Outcome::completed || !m_releaseSafe) {
        if (m_purpose == Purpose::update || staged) {
            m_outcome = Outcome::refusedForUpdate;
            refused = true;
            qCCritical(lcSession).noquote()
                << QStringLiteral("cleanup did not finish safely at %1; the update install is deferred and the app stays open")
                       .arg(describe(m_step));
        } else {
            // May also be `completed`, when the release was unsafe but no update is involved; the
            // quit then goes ahead.
            m_outcome = outcome;
            if (outcome == Outcome::capped)
                qCCritical(lcSession).noquote()
                    << QStringLiteral("cleanup exceeded %1 s at %2; quitting, the next launch removes what is left")
                           .arg(std::chrono::duration_cast<std::chrono::seconds>(m_timing.cap).count())
                           .arg(describe(m_step));
        }
    } else {
        m_outcome = Outcome::completed;
    }
    m_timers.cancel();
    // Reply and waiters are moved out before any callback runs, so a callback that calls back in
    // cannot have them answered twice.
    std::function<void(bool)> reply = std::exchange(m_reply, nullptr);
    std::vector<std::shared_ptr<Async::OneShot<bool>>> waiters = std::exchange(m_updateWaiters, {});
    // Comes before the answers, so a callback that asks to quit again finds the coordinator at
    // rest.
    if (refused)
        reset();
    if (reply)
        reply(!refused);
    for (const std::shared_ptr<Async::OneShot<bool>>& waiter : waiters)
        waiter->succeed(!refused);
}

void QuitCoordinator::reset()
{
    // The refused round's release may still be running; the new number makes runRelease() drop its
    // result.
    ++m_round;
    setCleaning(false);
    setCardVisible(false);
    setSlow(false);
    setStep(std::nullopt);
    setAllowsQuitNow(true);
    m_releaseDone = false;
    m_releaseSafe = true;
    m_minimumElapsed = false;
    m_outcome.reset();
}

void QuitCoordinator::abandonCompletedUpdateShutdown()
{
    // A running round has no outcome and is left alone. Without this reset, a later requestQuit()
    // would return terminateNow with no teardown of work begun since.
    if (m_isCleaning && m_outcome == Outcome::completed && m_purpose == Purpose::update)
        reset();
}

void QuitCoordinator::quitNow()
{
    // The flag is also true at rest, where finish() returns because nothing is being cleaned.
    if (m_allowsQuitNow)
        finish(Outcome::quitNow);
}

// Like the setters below, stores the value before it emits, so slots read the new state, and stays
// silent when nothing changed.
void QuitCoordinator::setCleaning(bool value)
{
    if (m_isCleaning == value)
        return;
    m_isCleaning = value;
    emit isCleaningChanged();
    emit changed();
}

void QuitCoordinator::setCardVisible(bool value)
{
    if (m_isCardVisible == value)
        return;
    m_isCardVisible = value;
    emit isCardVisibleChanged();
    emit changed();
}

void QuitCoordinator::setSlow(bool value)
{
    if (m_isSlow == value)
        return;
    m_isSlow = value;
    if (m_isSlow)
        qCInfo(lcSession) << "cleanup is slow";
    emit isSlowChanged();
    emit changed();
}

// Clearing the step in reset() notifies observers but writes no log line.
void QuitCoordinator::setStep(std::optional<CleanupStep> value)
{
    if (m_step == value)
        return;
    m_step = value;
    if (m_step)
        qCInfo(lcSession).noquote() << QStringLiteral("cleanup step: %1").arg(describe(m_step));
    emit stepChanged();
    emit changed();
}

void QuitCoordinator::setAllowsQuitNow(bool value)
{
    if (m_allowsQuitNow == value)
        return;
    m_allowsQuitNow = value;
    emit allowsQuitNowChanged();
    emit changed();
}
