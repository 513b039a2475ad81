#include "Playback/Player/PlayerAdapter.h"

#include "Core/Async/HandOver.h"
#include "Core/LaunchArguments.h"
#include "Playback/ContainerInspection.h"
#include "Playback/Player/NativeImportCheck.h"
#include "Playback/Player/PlayerLane.h"
#include "Core/Platform/Logging.h"
#include "Playback/Player/VLCPlayer.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>

namespace {

using namespace std::chrono_literals;

bool keepsSilentAtLaunch()
{
    const char* silent = std::getenv("KESTRIN_SILENT");
    if (silent != nullptr && std::string_view(silent) == "1")
        return true;
    return LaunchArguments::arguments().contains(QStringLiteral("--silent"));
}

bool isRemembered(KestrinError::Kind kind)
{
    return kind == KestrinError::Kind::storage || kind == KestrinError::Kind::insufficientCacheBudget
        || kind == KestrinError::Kind::diskFull;
}

// The failure of a remembered source error, or nothing for an error
// without a mapping of its own.
std::optional<PlaybackFailure> sourceFailure(const KestrinError& error)
{
    switch (error.kind()) {
    case KestrinError::Kind::storage: return PlaybackFailure::storageFailure();
    case KestrinError::Kind::diskFull: return PlaybackFailure::diskFull();
    case KestrinError::Kind::insufficientCacheBudget:
        return PlaybackFailure::insufficientCache(error.shortfall().value_or(CacheShortfall{}));
    default: return std::nullopt;
    }
}

void logStartupEnd(const StartupBufferOutcome& outcome)
{
    switch (outcome.kind) {
    case StartupBufferOutcome::Kind::ready: qCDebug(lcPlayer, "startup buffer ended: ready"); return;
    case StartupBufferOutcome::Kind::stalled:
        qCDebug(lcPlayer, "startup buffer ended: stalled at %.0f%%", outcome.progress.fraction * 100);
        return;
    case StartupBufferOutcome::Kind::failed:
        qCDebug(lcPlayer, "startup buffer ended: failed at %.0f%%", outcome.progress.fraction * 100);
        return;
    }
}

} // namespace

PlayerAdapter::Dependencies PlayerAdapter::applicationDependencies()
{
    Dependencies dependencies;
    dependencies.players = std::make_shared<VLCPlayerFactory>();
    dependencies.lane = &PlayerLane::shared();
    dependencies.clock = &Async::Clock::system();
    dependencies.continuousClock = &Async::Clock::continuous();
    dependencies.engineProblem = NativeImportCheck::engineProblem();
    dependencies.indexCheck = [](std::string url, Async::Cancellation cancellation) {
        return ContainerInspection::inspectAVIIndex(std::move(url), LoopbackSession::shared(), std::move(cancellation));
    };
    dependencies.startupIndex = StartupBuffer::containerIndexReader();
    return dependencies;
}

PlayerAdapter::PlayerAdapter(QObject* parent)
    : PlayerAdapter(applicationDependencies(), parent)
{
}

PlayerAdapter::PlayerAdapter(Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
    , m_anchor(std::make_shared<Anchor>())
    , m_keepsSilent(keepsSilentAtLaunch())
    , m_engineProblem(m_dependencies.engineProblem)
{
    qRegisterMetaType<PlaybackSnapshot>();
    qRegisterMetaType<MediaTracks>();
    m_anchor->adapter = this;
    m_ticker.setInterval(100);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        m_machine.settle(now());
        publish();
    });
}

PlayerAdapter::~PlayerAdapter()
{
    m_anchor->adapter = nullptr;
    if (m_indexInspection)
        m_indexInspection->cancellation.cancel();
    m_loadCancellation.cancel();
    if (auto engine = std::move(m_engine))
        m_dependencies.lane->submit([engine] { engine->close(); });
}

double PlayerAdapter::now() const
{
    return std::chrono::duration<double>(m_dependencies.clock->now().time_since_epoch()).count();
}

void PlayerAdapter::onMain(const std::shared_ptr<Anchor>& anchor, std::function<void(PlayerAdapter&)> body)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;
    QMetaObject::invokeMethod(
        application,
        Async::HandedOver([anchor, body = std::move(body)] {
            if (PlayerAdapter* adapter = anchor->adapter.data())
                body(*adapter);
        }),
        Qt::QueuedConnection);
}

// ---- Rules.

std::string PlayerAdapter::startTimeOption(std::int64_t milliseconds)
{
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, double(milliseconds) / 1000.0,
                                      std::chars_format::fixed, 3);
    return ":start-time=" + std::string(digits, result.ptr);
}

std::int64_t PlayerAdapter::textScale(SubtitleSize size)
{
    switch (size) {
    case SubtitleSize::compact: return 43;
    case SubtitleSize::normal: return 59;
    case SubtitleSize::large: return 86;
    }
    return 59;
}

PlaybackFailure PlayerAdapter::failureAfterIndexRead(const std::optional<KestrinError>& lastSourceFailure)
{
    if (lastSourceFailure)
        if (auto failure = sourceFailure(*lastSourceFailure))
            return *failure;
    return PlaybackFailure::dataUnavailable();
}

PlaybackFailure PlayerAdapter::failureAfterPlayerError(const std::optional<KestrinError>& lastSourceFailure)
{
    if (!lastSourceFailure)
        return PlaybackFailure::unsupported();
    if (auto failure = sourceFailure(*lastSourceFailure))
        return *failure;
    return PlaybackFailure::dataUnavailable();
}

const char* PlayerAdapter::rawValue(State state)
{
    switch (state) {
    case State::idle: return "idle";
    case State::opening: return "opening";
    case State::buffering: return "buffering";
    case State::playing: return "playing";
    case State::paused: return "paused";
    case State::stopped: return "stopped";
    case State::ended: return "ended";
    case State::error: return "error";
    }
    return "idle";
}

QStringList PlayerAdapter::stateHistory() const
{
    QStringList history;
    for (State state : m_stateHistory)
        history.append(QString::fromLatin1(rawValue(state)));
    return history;
}

// ---- Published setters.

void PlayerAdapter::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void PlayerAdapter::setTimeMilliseconds(qint32 value)
{
    if (m_timeMilliseconds == value)
        return;
    m_timeMilliseconds = value;
    emit timeMillisecondsChanged();
}

void PlayerAdapter::setDurationMilliseconds(qint32 value)
{
    if (m_durationMilliseconds == value)
        return;
    m_durationMilliseconds = value;
    emit durationMillisecondsChanged();
}

void PlayerAdapter::setCurrentURL(const QUrl& url)
{
    if (m_currentURL == url)
        return;
    m_currentURL = url;
    emit currentURLChanged();
}

void PlayerAdapter::setPlaying(bool playing)
{
    if (m_isPlaying == playing)
        return;
    m_isPlaying = playing;
    emit isPlayingChanged();
}

void PlayerAdapter::setSession(const PlaybackSnapshot& snapshot)
{
    if (m_session == snapshot)
        return;
    m_session = snapshot;
    emit sessionChanged();
}

void PlayerAdapter::setTracks(const MediaTracks& tracks)
{
    if (m_tracks == tracks)
        return;
    m_tracks = tracks;
    emit tracksChanged();
}

void PlayerAdapter::setIsMuted(bool muted)
{
    if (m_isMuted == muted)
        return;
    m_isMuted = muted;
    emit isMutedChanged();
}

// ---- Load, open, stop.

void PlayerAdapter::load(const QUrl& url, std::int64_t startPositionMs)
{
    load(url, nullptr, startPositionMs);
}

void PlayerAdapter::load(const QUrl& url, std::shared_ptr<StartupBufferSource> startup, std::int64_t startPositionMs,
                         StartupBufferPolicy policy)
{
    // The old player is closed on the lane before anything of this load.
    if (m_engine)
        stop();
    // The media options, with the start position.
    std::vector<std::string> options = m_mediaOptions;
    if (startPositionMs > 0)
        options.push_back(startTimeOption(startPositionMs));
    // A new engine for this load, and a new lifecycle.
    m_engine = std::make_shared<PlaybackEngine>(url.toString(QUrl::FullyEncoded).toStdString(), std::move(options),
                                                m_dependencies.players, *m_dependencies.lane);
    m_lifecycle = QUuid::createUuid();
    m_loadCancellation = Async::Cancellation();
    // Everything of the previous load is forgotten.
    m_hasVideoOutput = false;
    m_videoSize = QSize();
    m_stateHistory.clear();
    m_lastEngineState.reset();
    setCurrentURL(url);
    setState(State::opening);
    setPlaying(false);
    setTimeMilliseconds(0);
    setDurationMilliseconds(0);
    m_lastSourceFailure.reset();
    m_failureReplaceable = false;
    m_pendingEnd.reset();
    m_decodeCheck = DecodeCheck{};
    setTracks(MediaTracks());
    m_externalSubtitles.clear();
    m_attachChain.reset();
    m_lastSubtitleChoice = -1;
    m_machine = PlaybackMachine(now());
    m_startupProgress.reset();
    m_startupOutcome.reset();
    m_startupPlan.reset();
    releaseStartupHold();
    publish();
    // An engine libVLC cannot run fails at once.
    if (m_engineProblem) {
        fail(PlaybackFailure::engineIncompatible(), QStringLiteral("libVLC cannot work on this system"));
        return;
    }
    // The index check's state, and the ticker.
    m_aviIndexState.reset();
    m_indexCheckFailed = false;
    startTicker();
    // The index check and the startup buffer run first, when wanted; otherwise the player opens now.
    if (m_checksAVIIndex || startup) {
        LoadTask task{Async::Cancellation(), std::make_shared<LaneCompletion>()};
        m_indexInspection = task;
        StartupRequest request{std::move(startup), startPositionMs, policy, m_dependencies.continuousClock,
                               m_dependencies.startupIndex};
        runLoad(m_anchor, m_engine, m_checksAVIIndex ? m_dependencies.indexCheck : IndexCheck{}, std::move(request),
                task.cancellation, task.finished);
    } else {
        open(m_engine);
    }
}

QCoro::Task<void> PlayerAdapter::runLoad(std::shared_ptr<Anchor> anchor, std::shared_ptr<PlaybackEngine> engine,
                                         IndexCheck check, StartupRequest startup, Async::Cancellation cancellation,
                                         std::shared_ptr<LaneCompletion> finished)
{
    struct SignalAtEnd {
        std::shared_ptr<LaneCompletion> completion;
        ~SignalAtEnd() { completion->signal(); }
    } atEnd{finished};
    const auto current = [&anchor, &engine, &cancellation]() -> PlayerAdapter* {
        PlayerAdapter* adapter = anchor->adapter.data();
        if (adapter == nullptr || adapter->m_engine != engine || cancellation.isCancelled())
            return nullptr;
        return adapter;
    };

    // The AVI index check.
    if (check) {
        std::optional<AVIIndexState> state;
        try {
            auto inspection = check(engine->url, cancellation);
            state = co_await std::move(inspection);
        } catch (const Async::CancellationError&) {
            co_return;
        } catch (...) {
            state.reset();
        }
        PlayerAdapter* adapter = current();
        if (adapter == nullptr)
            co_return;
        if (!state) {
            adapter->m_indexInspection.reset();
            adapter->m_indexCheckFailed = true;
            adapter->fail(failureAfterIndexRead(adapter->m_lastSourceFailure),
                          QStringLiteral("the index check could not read the file"));
            co_return;
        }
        adapter->m_aviIndexState = state;
        switch (state->kind) {
        case AVIIndexState::Case::incomplete:
        case AVIIndexState::Case::missing:
        case AVIIndexState::Case::malformed:
            adapter->m_indexInspection.reset();
            adapter->fail(PlaybackFailure::damagedIndex(),
                          QStringLiteral("the AVI index is incomplete, missing or malformed"));
            co_return;
        default:
            break;
        }
    }

    // The startup buffer; its hold stays with the adapter until the
    // first frame. A run ended by the engine's storage failure fails the
    // playback with it; any other failed run opens nothing and reports
    // nothing.
    if (startup.source) {
        std::shared_ptr<StartupHold> hold;
        try {
            auto report = [anchor, engine](const StartupProgress& progress) {
                if (PlayerAdapter* adapter = anchor->adapter.data())
                    adapter->noteStartupProgress(engine, progress);
            };
            auto buffering = StartupBuffer::run(startup.source, startup.startPositionMs, startup.policy,
                                                std::move(report), cancellation, *startup.clock,
                                                std::move(startup.readIndex));
            StartupBuffer::Result result = co_await std::move(buffering);
            hold = std::move(result.hold);
            PlayerAdapter* adapter = current();
            if (adapter == nullptr) {
                if (hold)
                    hold->release();
                co_return;
            }
            logStartupEnd(result.outcome);
            adapter->m_startupHold = std::move(hold);
            adapter->m_startupOutcome = result.outcome;
            adapter->m_startupPlan = std::move(result.plan);
            adapter->m_startupProgress.reset();
            if (result.outcome.kind == StartupBufferOutcome::Kind::failed && result.outcome.failure) {
                adapter->m_indexInspection.reset();
                adapter->reportSourceFailure(*result.outcome.failure, adapter->m_currentURL);
                co_return;
            }
            adapter->publish();
        } catch (...) {
            if (hold)
                hold->release();
            co_return;
        }
    }

    // The player opens unless the adapter has gone.
    PlayerAdapter* adapter = current();
    if (adapter == nullptr)
        co_return;
    adapter->m_indexInspection.reset();
    adapter->open(engine);
}

void PlayerAdapter::noteStartupProgress(const std::shared_ptr<PlaybackEngine>& engine, const StartupProgress& progress)
{
    if (m_engine != engine || !m_indexInspection || m_startupOutcome)
        return;
    m_startupProgress = progress;
    publish();
}

void PlayerAdapter::releaseStartupHold()
{
    if (std::shared_ptr<StartupHold> hold = std::move(m_startupHold))
        hold->release();
}

void PlayerAdapter::open(const std::shared_ptr<PlaybackEngine>& engine)
{
    const EngineAudio audio{m_keepsSilent ? 0 : m_volume, m_isMuted};
    const std::int64_t scale = textScale(m_subtitleSize);
    QPointer<VideoSurfaceView> view = m_surface;
    std::shared_ptr<Anchor> anchor = m_anchor;
    // Each event is read on the lane as it is delivered, with the state it
    // reported and the time of that moment: libVLC reports "stopped" right
    // after an error, and a stop resets the picture-carried time, before
    // the GUI thread could read either.
    std::weak_ptr<PlaybackEngine> weakEngine = engine;
    EnginePlayer::EventReceiver receiver = [anchor, weakEngine](EnginePlayer* reporter, EnginePlayer::EventKind kind) {
        const bool isTime = kind == EnginePlayer::EventKind::time;
        std::shared_ptr<PlaybackEngine> reading = weakEngine.lock();
        std::optional<EngineSnapshot> snapshot;
        if (reading && reading->isCurrent(reporter))
            snapshot = reading->readSnapshot(isTime ? std::nullopt : std::optional(reporter->state()));
        onMain(anchor, [reading, snapshot, isTime](PlayerAdapter& adapter) {
            adapter.captureEvent(reading, snapshot, isTime);
        });
    };
    m_dependencies.lane->submit([engine, anchor, view, receiver, audio, scale] {
        if (engine->open(view, receiver, audio, scale) != PlaybackEngine::OpenResult::failed)
            return;
        // libVLC made no player or no media: a failure like its error state.
        onMain(anchor, [engine](PlayerAdapter& adapter) {
            if (adapter.m_engine == engine)
                adapter.fail(failureAfterPlayerError(adapter.m_lastSourceFailure),
                             QStringLiteral("libVLC made no player or media"));
        });
    });
}

std::shared_ptr<LaneCompletion> PlayerAdapter::stop()
{
    // A running load is cancelled; the ticker and the startup hold end.
    std::shared_ptr<LaneCompletion> loadFinished;
    if (m_indexInspection) {
        m_indexInspection->cancellation.cancel();
        loadFinished = m_indexInspection->finished;
        m_indexInspection.reset();
    }
    m_ticker.stop();
    m_startupProgress.reset();
    releaseStartupHold();
    m_loadCancellation.cancel();
    // Nothing playing: done on the next turn of the event loop.
    if (!m_engine) {
        if (m_stopping)
            return m_stopping;
        auto done = std::make_shared<LaneCompletion>();
        QTimer::singleShot(0, this, [done] { done->signal(); });
        return done;
    }
    // The adapter reports stopped at once.
    const QUuid token = QUuid::createUuid();
    m_lifecycle = token;
    std::shared_ptr<PlaybackEngine> engine = std::move(m_engine);
    m_machine.beginStopping(now());
    setSession(PlaybackSnapshot::stopping(m_machine.position, m_machine.duration));
    setCurrentURL(QUrl());
    setPlaying(false);
    setState(State::stopped);
    setTracks(MediaTracks());
    m_externalSubtitles.clear();
    m_attachChain.reset();
    // The player closes on the lane.
    auto closed = std::make_shared<LaneCompletion>();
    m_dependencies.lane->submit([engine, closed] {
        engine->close();
        closed->signal();
    });
    // The stop is done once the load and the close have finished.
    auto done = std::make_shared<LaneCompletion>();
    m_stopping = done;
    finishStop(m_anchor, token, loadFinished, closed, done);
    return done;
}

QCoro::Task<void> PlayerAdapter::finishStop(std::shared_ptr<Anchor> anchor, QUuid token,
                                            std::shared_ptr<LaneCompletion> loadFinished,
                                            std::shared_ptr<LaneCompletion> closed,
                                            std::shared_ptr<LaneCompletion> done)
{
    // The stop task always runs after stop() returned (one event-loop hop),
    // so a second stop() made meanwhile gets this same completion.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (loadFinished)
        co_await loadFinished->wait();
    co_await closed->wait();
    if (PlayerAdapter* adapter = anchor->adapter.data()) {
        if (adapter->m_lifecycle == token && !adapter->m_engine) {
            adapter->setSession(PlaybackSnapshot::idle());
            if (adapter->m_stopping == done)
                adapter->m_stopping.reset();
        }
    }
    done->signal();
}

void PlayerAdapter::startTicker()
{
    m_ticker.stop();
    m_ticker.start();
}

// ---- Commands, publication, failures.

void PlayerAdapter::perform(const PlaybackMachine::Commands& commands)
{
    if (!m_engine) {
        publish();
        return;
    }
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    engine->raiseLatestSeek(m_machine.generation);
    for (const PlaybackCommand& command : commands) {
        switch (command.kind()) {
        case PlaybackCommand::Kind::play:
            m_dependencies.lane->submit([engine] { engine->play(); });
            break;
        case PlaybackCommand::Kind::pause:
            m_dependencies.lane->submit([engine] { engine->pause(); });
            break;
        case PlaybackCommand::Kind::seek: {
            const std::int64_t milliseconds = command.milliseconds();
            const Generation generation = command.generation();
            engine->raiseLatestSeek(generation);
            m_dependencies.lane->submit([engine, milliseconds, generation] {
                engine->performSeek(milliseconds, generation);
            });
            break;
        }
        }
    }
    publish();
}

void PlayerAdapter::publish()
{
    // Nothing to publish without a player.
    if (!m_engine)
        return;
    // The snapshot of the playback machine.
    const double time = now();
    PlaybackSnapshot snapshot;
    snapshot.state = m_machine.state(time);
    snapshot.position = m_machine.position;
    snapshot.duration = m_machine.duration;
    snapshot.wantsPlay = m_machine.wantsPlay;
    snapshot.showsBuffering = m_machine.showsBuffering(time);
    snapshot.hasRenderedFirstFrame = m_machine.hasRenderedFirstFrame;
    snapshot.isRebuffering = m_machine.rebuffer.isRebuffering;
    snapshot.rebufferEpisodes = m_machine.rebuffer.episodes;
    snapshot.failure = m_machine.failure;
    snapshot.isSeeking = m_machine.pendingSeek.has_value();
    snapshot.startup = m_startupProgress;
    // The hold ends with the first frame.
    if (snapshot.hasRenderedFirstFrame)
        releaseStartupHold();
    // The first frame is logged with its position.
    if (snapshot.hasRenderedFirstFrame && !m_session.hasRenderedFirstFrame)
        qCInfo(lcPlayer, "first frame rendered at %lld ms", static_cast<long long>(snapshot.position));
    // A change of rebuffering is logged.
    if (snapshot.isRebuffering != m_session.isRebuffering)
        qCDebug(lcPlayer, "rebuffering %s at %lld ms, episode %lld", snapshot.isRebuffering ? "began" : "ended",
                static_cast<long long>(snapshot.position), static_cast<long long>(snapshot.rebufferEpisodes));
    // Published.
    setSession(snapshot);
}

void PlayerAdapter::fail(const PlaybackFailure& failure, const QString& cause)
{
    // The first failure of a load is the one shown.
    if (!m_engine || m_machine.failure)
        return;
    // Recorded, and logged once with its cause, unless the load is stopping.
    if (!m_machine.isStopping) {
        const std::string_view name = to_string(failure.kind());
        const QStringList states = stateHistory();
        qCWarning(lcPlayer).noquote().nospace()
            << "playback failed: " << QString::fromUtf8(name.data(), qsizetype(name.size())) << "; cause: " << cause
            << "; libVLC states: " << (states.isEmpty() ? QStringLiteral("none") : states.join(' '))
            << "; source failure: "
            << (m_lastSourceFailure ? QString::fromUtf8(m_lastSourceFailure->what()) : QStringLiteral("none"))
            << "; first frame shown: " << (m_machine.hasRenderedFirstFrame ? "yes" : "no");
        m_machine.recordFailure(failure, now());
    }
    // The startup progress and its hold end, and so does a load still
    // checking the index or buffering: the player will not open.
    m_startupProgress.reset();
    releaseStartupHold();
    if (m_indexInspection)
        m_indexInspection->cancellation.cancel();
    // The player stays open until stop().
    std::shared_ptr<PlaybackEngine> engine = m_engine;
    m_dependencies.lane->submit([engine] { engine->pause(); });
    // Published.
    publish();
}

void PlayerAdapter::reportSourceFailure(const KestrinError& error, const QUrl& url)
{
    // Only a failure of the current source counts.
    if (m_currentURL.isEmpty() || m_currentURL != url)
        return;
    // A cancelled or superseded read is no failure.
    if (error.kind() == KestrinError::Kind::cancelled || error.kind() == KestrinError::Kind::superseded)
        return;
    // A remembered kind is not replaced by a forgettable one.
    if (!(m_lastSourceFailure && isRemembered(m_lastSourceFailure->kind()) && !isRemembered(error.kind())))
        m_lastSourceFailure = error;
    // A storage failure or a full disk fails playback at once, and names
    // the failure of a playback that libVLC's own end or error already
    // judged: that judgement only saw the bytes stop.
    if (const std::optional<PlaybackFailure> named = sourceFailure(error);
        named && error.kind() != KestrinError::Kind::insufficientCacheBudget) {
        const QString cause = error.kind() == KestrinError::Kind::storage
            ? QStringLiteral("the byte source could not use its storage")
            : QStringLiteral("the byte source found the disk full");
        if (m_machine.failure && m_failureReplaceable && !m_machine.isStopping && m_machine.failure != *named) {
            replaceFailure(*named, cause);
        } else {
            fail(*named, cause);
        }
    }
    // The read under the playing position timed out (the engine counts
    // only while the network is reachable): the bytes are not coming, and
    // libVLC would only start a second wait on a new connection.
    if (error.kind() == KestrinError::Kind::readTimeout && m_machine.wantsPlay && !m_machine.isStopping)
        failReplaceably(failureAfterPlayerError(m_lastSourceFailure),
                        QStringLiteral("the read under the playing position timed out (%1)")
                            .arg(QString::fromUtf8(error.what())));
    // After a failed index read, the source's failure names the playback failure.
    if (m_indexCheckFailed) {
        const PlaybackFailure mapped = failureAfterIndexRead(m_lastSourceFailure);
        if (!m_machine.isStopping && m_machine.failure == PlaybackFailure::dataUnavailable()
            && mapped != PlaybackFailure::unsupported() && mapped != PlaybackFailure::dataUnavailable())
            m_machine.recordFailure(mapped, now());
        publish();
    }
}

void PlayerAdapter::reportSourceRecovered(const QUrl& url)
{
    if (m_currentURL.isEmpty() || m_currentURL != url)
        return;
    forgetPassingSourceFailure();
}

void PlayerAdapter::forgetPassingSourceFailure()
{
    // Storage, a full disk and a short cache budget outlive any read.
    if (m_lastSourceFailure && !isRemembered(m_lastSourceFailure->kind()))
        m_lastSourceFailure.reset();
}

void PlayerAdapter::replaceFailure(const PlaybackFailure& failure, const QString& cause)
{
    const std::string_view name = to_string(failure.kind());
    const std::string_view before = to_string(m_machine.failure->kind());
    qCWarning(lcPlayer).noquote().nospace()
        << "playback failure replaced: " << QString::fromUtf8(name.data(), qsizetype(name.size()))
        << " for " << QString::fromUtf8(before.data(), qsizetype(before.size())) << "; cause: " << cause;
    m_machine.recordFailure(failure, now());
    m_failureReplaceable = false;
    publish();
}
