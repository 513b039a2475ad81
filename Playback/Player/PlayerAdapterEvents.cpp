// The player adapter's event path and its two decode watchdogs.
#include "Playback/Player/PlayerAdapter.h"

#include "Playback/Player/PlayerLane.h"

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

void PlayerAdapter::captureEvent(const std::shared_ptr<PlaybackEngine>& engine,
                                 const std::optional<EngineSnapshot>& snapshot, bool isTime)
{
    // Time reports count only once the player applied the latest seek.
    const bool current = snapshot && engine && m_engine == engine
        && (!isTime
            || (snapshot->generation == m_machine.generation && snapshot->generation == snapshot->timeGeneration));
    if (current)
        receive(*snapshot, isTime);
    else
        ++m_staleEngineCallbacks;
}

void PlayerAdapter::updateDuration(std::int64_t duration)
{
    if (duration <= 0 || duration == m_durationMilliseconds)
        return;
    setDurationMilliseconds(qint32(std::min<std::int64_t>(duration, INT32_MAX)));
    perform(m_machine.handle(PlaybackEngineEvent::duration(duration), now()));
}

void PlayerAdapter::noteEngineState(EnginePlayerState reported, State shown, bool playing)
{
    m_lastEngineState = reported;
    setState(shown);
    m_stateHistory.push_back(shown);
    setPlaying(playing);
}

void PlayerAdapter::receive(const EngineSnapshot& snapshot, bool isTime)
{
    // The duration and the video output.
    updateDuration(snapshot.duration);
    m_hasVideoOutput = snapshot.hasVideoOutput;
    if (snapshot.videoSize != m_videoSize) {
        m_videoSize = snapshot.videoSize;
        // The lift is kept in pixels of the picture: a new picture size (the
        // first one, made with the video output) needs it again.
        if (m_subtitleLift > 0 && m_engine && !m_videoSize.isEmpty()) {
            std::shared_ptr<PlaybackEngine> engine = m_engine;
            const double lift = m_subtitleLift;
            m_dependencies.lane->submit([engine, lift] { engine->applySubtitleLift(lift); });
        }
    }

    // A time change moves the position and ends there.
    if (isTime) {
        setTimeMilliseconds(qint32(std::clamp<std::int64_t>(snapshot.time, INT32_MIN, INT32_MAX)));
        if (m_keepsSilent && !m_engine->isSilenced())
            applyAudio();
        perform(m_machine.handle(PlaybackEngineEvent::time(snapshot.time), now()));
        checkVideoOutput(snapshot.time);
        publish();
        return;
    }

    // The state table.
    const double time = now();
    switch (snapshot.state) {
    case EnginePlayerState::playing:
        if (m_lastEngineState == EnginePlayerState::playing) {
            perform(m_machine.handle(PlaybackEngineEvent::playing(), time));
            if (snapshot.tracksChanged)
                refreshTracks();
            publish();
            return;
        }
        noteEngineState(snapshot.state, State::playing, true);
        perform(m_machine.handle(PlaybackEngineEvent::playing(), time));
        refreshTracks();
        scheduleStreamCheck();
        break;
    case EnginePlayerState::paused:
        noteEngineState(snapshot.state, State::paused, false);
        perform(m_machine.handle(PlaybackEngineEvent::paused(), time));
        scheduleStreamCheck();
        break;
    case EnginePlayerState::opening:
        noteEngineState(snapshot.state, State::opening, false);
        perform(m_machine.handle(PlaybackEngineEvent::opening(), time));
        break;
    case EnginePlayerState::buffering:
        noteEngineState(snapshot.state, State::buffering, true);
        perform(m_machine.handle(PlaybackEngineEvent::buffering(), time));
        break;
    case EnginePlayerState::elementaryStreamAdded:
        noteEngineState(snapshot.state, State::playing, true);
        refreshTracks();
        break;
    case EnginePlayerState::stopped:
    case EnginePlayerState::ended: {
        const bool stopped = snapshot.state == EnginePlayerState::stopped;
        noteEngineState(snapshot.state, stopped ? State::stopped : State::ended, false);
        // Only stop() asks libVLC to stop, and it drops the engine first:
        // this end is libVLC's own, judged before it counts as the film's.
        judgeUnaskedEnd(snapshot, stopped);
        break;
    }
    case EnginePlayerState::error:
        noteEngineState(snapshot.state, State::error, false);
        m_machine.handle(PlaybackEngineEvent::error(), time);
        failReplaceably(failureAfterPlayerError(m_lastSourceFailure), QStringLiteral("libVLC reported an error"));
        break;
    default:
        noteEngineState(snapshot.state, State::error, false);
        break;
    }
    applyAudio();
    publish();
}

std::optional<PlayerAdapter::UnaskedEndFailure> PlayerAdapter::failureOfUnaskedEnd(const EngineSnapshot& snapshot) const
{
    if (m_machine.failure || m_machine.isStopping)
        return std::nullopt;
    // Nothing was decoded: libVLC gives up on a file it cannot demux with
    // an end, not an error, a moment after "playing". A film too short for
    // two time reports still had its pictures shown, and ends at its end.
    if (!m_machine.hasRenderedFirstFrame && (snapshot.picturesShown == 0 || !reachedTheEnd()))
        return UnaskedEndFailure{failureAfterPlayerError(m_lastSourceFailure),
                                 snapshot.picturesShown == 0
                                     ? QStringLiteral("before the first frame")
                                     : QStringLiteral("after %1 pictures, at %2 ms of %3, before two time reports")
                                           .arg(snapshot.picturesShown)
                                           .arg(m_machine.lastEngineTime.value_or(0))
                                           .arg(m_machine.duration)};
    // An end short of the film with the body cut (the byte source failed,
    // a read timed out, the server refused or dropped a connection) and not
    // delivered again since; an end at the end of the film is the film's,
    // whatever failed and was got over before it.
    if (m_lastSourceFailure && !reachedTheEnd())
        return UnaskedEndFailure{failureAfterPlayerError(m_lastSourceFailure),
                                 QStringLiteral("at %1 ms of %2 after its byte source failed")
                                     .arg(m_machine.lastEngineTime.value_or(0))
                                     .arg(m_machine.duration)};
    return std::nullopt;
}

bool PlayerAdapter::reachedTheEnd() const
{
    const std::int64_t duration = m_machine.duration > 0 ? m_machine.duration : m_durationMilliseconds;
    return duration > 0 && m_machine.lastEngineTime.value_or(0) >= duration - kEndOfFilmMargin;
}

void PlayerAdapter::judgeUnaskedEnd(const EngineSnapshot& snapshot, bool stopped)
{
    if (std::optional<UnaskedEndFailure> failure = failureOfUnaskedEnd(snapshot)) {
        failAtUnaskedEnd(*failure, stopped);
        return;
    }
    // Short of the film with nothing known against it yet: the range
    // server's report of a cut may still be on its way.
    if (!m_machine.failure && !m_machine.isStopping && !reachedTheEnd() && m_engine) {
        m_pendingEnd = PendingEnd{snapshot, stopped};
        judgeEndLater(m_anchor, m_engine, m_dependencies.clock, m_loadCancellation);
        return;
    }
    endAsThePlayerSaid(stopped);
}

void PlayerAdapter::endAsThePlayerSaid(bool stopped)
{
    perform(m_machine.handle(stopped ? PlaybackEngineEvent::stopped() : PlaybackEngineEvent::ended(), now()));
}

void PlayerAdapter::failAtUnaskedEnd(const UnaskedEndFailure& failure, bool stopped)
{
    m_machine.handle(stopped ? PlaybackEngineEvent::stopped() : PlaybackEngineEvent::ended(), now());
    const QString what = stopped ? QStringLiteral("stopped") : QStringLiteral("ended");
    failReplaceably(failure.failure, QStringLiteral("libVLC %1 %2").arg(what, failure.why));
}

QCoro::Task<void> PlayerAdapter::judgeEndLater(std::shared_ptr<Anchor> anchor, std::shared_ptr<PlaybackEngine> engine,
                                               Async::Clock* clock, Async::Cancellation cancellation)
{
    try {
        co_await clock->sleep(kLateReportWindow, cancellation);
    } catch (const Async::CancellationError&) {
        co_return; // the load was stopped
    }
    PlayerAdapter* adapter = anchor->adapter.data();
    if (adapter == nullptr || adapter->m_engine != engine || !adapter->m_pendingEnd)
        co_return;
    const PendingEnd pending = *adapter->m_pendingEnd;
    adapter->m_pendingEnd.reset();
    if (std::optional<UnaskedEndFailure> failure = adapter->failureOfUnaskedEnd(pending.snapshot)) {
        adapter->failAtUnaskedEnd(*failure, pending.stopped);
        co_return;
    }
    if (adapter->m_machine.failure || adapter->m_machine.isStopping)
        co_return;
    adapter->endAsThePlayerSaid(pending.stopped);
    adapter->publish();
}

void PlayerAdapter::failReplaceably(const PlaybackFailure& failure, const QString& cause)
{
    const bool had = m_machine.failure.has_value();
    fail(failure, cause);
    if (!had && m_machine.failure)
        m_failureReplaceable = true;
}

void PlayerAdapter::checkVideoOutput(std::int64_t time)
{
    if (!m_checksVideoOutput || !m_engine || m_decodeCheck.outputChecked || !m_machine.hasStarted)
        return;
    if (!m_decodeCheck.firstTime) {
        m_decodeCheck.firstTime = time;
        return;
    }
    // Media time, not wall time: a stalled stream is not "no video".
    if (time - *m_decodeCheck.firstTime < 2000)
        return;
    m_decodeCheck.outputChecked = true;
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    std::shared_ptr<Anchor> anchor = m_anchor;
    m_dependencies.lane->submit([engine, anchor] {
        const bool has = engine->hasVideoOutput();
        onMain(anchor, [engine, has](PlayerAdapter& adapter) {
            if (adapter.m_engine == engine && !has)
                adapter.fail(PlaybackFailure::unsupported(), QStringLiteral("no video output after 2 s of media time"));
        });
    });
}

void PlayerAdapter::scheduleStreamCheck()
{
    if (m_decodeCheck.streamsScheduled || !m_engine)
        return;
    m_decodeCheck.streamsScheduled = true;
    streamCheck(m_anchor, m_engine, m_dependencies.lane, m_dependencies.clock, m_loadCancellation);
}

QCoro::Task<void> PlayerAdapter::streamCheck(std::shared_ptr<Anchor> anchor, std::shared_ptr<PlaybackEngine> engine,
                                             PlayerLane* lane, Async::Clock* clock, Async::Cancellation cancellation)
{
    try {
        co_await clock->sleep(1s, cancellation);
    } catch (const Async::CancellationError&) {
        co_return; // the load was stopped
    }
    auto job = [engine] { return engine->streamCounts(); };
    const std::optional<PlaybackEngine::StreamCounts> counts = co_await lane->value(std::move(job));
    PlayerAdapter* adapter = anchor->adapter.data();
    if (adapter == nullptr || adapter->m_engine != engine || !counts)
        co_return;
    if (counts->audio == 0 && counts->video == 0)
        adapter->fail(PlaybackFailure::unsupported(), QStringLiteral("no audio or video stream 1 s after playing"));
}
