/*
 * Joins the opening model's interfaces to the playback engine, mostly by forwarding calls. The
 * starter awaits TorrentPlayback::start and wraps the result in a session; the player and the
 * status, recovery and subtitle adapters later unwrap that session through torrentPlayback() to
 * give the engine its own object. The three begin calls do nothing when it is null, while load()
 * passes the null on. The player adapter holds its target weakly and answers as idle once it is
 * gone; the others hold plain pointers, so their targets must outlive any call.
 */
#include "App/Opening/OpeningAdapters.h"

#include "Core/Session/SessionStatusModel.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/SessionRecoveryModel.h"
#include "Playback/Subtitles/SubtitleController.h"

namespace Opening {

QUrl TorrentPlaybackSession::url() const
{
    return m_playback->url();
}

void TorrentPlaybackSession::setStepObserver(StepObserver observer)
{
    m_playback->setStepObserver(std::move(observer));
}

QCoro::Task<TeardownReport> TorrentPlaybackSession::stop()
{
    return m_playback->stop();
}

QCoro::Task<bool> TorrentPlaybackSession::setUpload(UploadRateLimit limit, bool paused)
{
    return m_playback->setUpload(limit, paused);
}

QCoro::Task<std::shared_ptr<Session>> TorrentPlaybackStarter::start(Request request, Async::Cancellation cancellation)
{
    auto startJob = TorrentPlayback::start(
        std::move(request.contents), std::move(request.entry), std::move(request.swarm), request.budget,
        request.uploadRateLimit, std::move(request.sessionsRoot), std::move(request.pressure),
        std::move(request.sourceFailure), std::move(cancellation));
    // If the start throws, the exception passes through this await to the caller and no session is
    // made.
    std::shared_ptr<TorrentPlayback> playback = co_await std::move(startJob);
    co_return std::make_shared<TorrentPlaybackSession>(std::move(playback));
}

PlayerAdapterPlayer::PlayerAdapterPlayer(PlayerAdapter* adapter, QObject* parent)
    : Player(parent)
    , m_adapter(adapter)
{
    // Signals are relayed signal to signal, so listeners never see the adapter itself. Qt drops
    // the connections when either object is destroyed. The null tests in the methods below cover
    // an adapter destroyed after this point.
    connect(adapter, &PlayerAdapter::sessionChanged, this, &Player::sessionChanged);
    connect(adapter, &PlayerAdapter::userSeekCountChanged, this, &Player::userSeekCountChanged);
    connect(adapter, &PlayerAdapter::currentURLChanged, this, &Player::currentURLChanged);
}

PlaybackSnapshot PlayerAdapterPlayer::session() const
{
    return m_adapter ? m_adapter->session() : PlaybackSnapshot::idle();
}

int PlayerAdapterPlayer::userSeekCount() const
{
    return m_adapter ? m_adapter->userSeekCount() : 0;
}

QUrl PlayerAdapterPlayer::currentURL() const
{
    return m_adapter ? m_adapter->currentURL() : QUrl();
}

void PlayerAdapterPlayer::load(const QUrl& url, std::shared_ptr<Session> startup, std::int64_t startPositionMs,
                               const StartupBufferPolicy& policy)
{
    // A null startup is allowed and reaches the adapter as a null playback.
    if (m_adapter)
        m_adapter->load(url, startup ? startup->torrentPlayback() : nullptr, startPositionMs, policy);
}

std::shared_ptr<LaneCompletion> PlayerAdapterPlayer::stop()
{
    if (m_adapter)
        return m_adapter->stop();
    // With no adapter there is nothing to stop, so the completion is signalled before it is
    // returned; otherwise a caller waiting on it would wait for good.
    auto done = std::make_shared<LaneCompletion>();
    done->signal();
    return done;
}

void PlayerAdapterPlayer::seek(std::int64_t positionMs)
{
    if (m_adapter)
        m_adapter->seekTo(positionMs);
}

void PlayerAdapterPlayer::seekForResume(std::int64_t positionMs)
{
    if (m_adapter)
        m_adapter->seekForResume(positionMs);
}

void PlayerAdapterPlayer::reportSourceFailure(const KestrinError& error, const QUrl& url)
{
    if (m_adapter)
        m_adapter->reportSourceFailure(error, url);
}

void PlayerAdapterPlayer::reportSourceRecovered(const QUrl& url)
{
    if (m_adapter)
        m_adapter->reportSourceRecovered(url);
}

void StatusModelAdapter::begin(const std::shared_ptr<Session>& session)
{
    // The session itself must not be null. One without an engine playback leaves the model as it
    // was, though end() is still forwarded.
    if (std::shared_ptr<TorrentPlayback> playback = session->torrentPlayback())
        m_model->begin(playback);
}

void StatusModelAdapter::end()
{
    m_model->end();
}

std::optional<std::int64_t> StatusModelAdapter::cacheUsed() const
{
    // No status gives nullopt, which callers can tell apart from a cache use of 0.
    if (const std::optional<SessionStatus>& status = m_model->status())
        return status->cacheUsed;
    return std::nullopt;
}

void RecoveryModelAdapter::begin(const std::shared_ptr<Session>& session, std::function<bool()> wantsData,
                                 std::function<void()> onListenerLost)
{
    // The callbacks are handed over only together with a playback; otherwise they are dropped when
    // this call returns.
    if (std::shared_ptr<TorrentPlayback> playback = session->torrentPlayback())
        m_model->begin(playback, std::move(wantsData), std::move(onListenerLost));
}

void RecoveryModelAdapter::end()
{
    m_model->end();
}

void SubtitleControllerAdapter::begin(const TorrentContents& contents, const TorrentEntry& video,
                                      const std::shared_ptr<Session>& source, Player* player)
{
    // The cast gives null for a null player or one of another class, and adapter() is null once
    // its target is destroyed. The controller begins in these cases too, with a null adapter.
    auto* adapter = qobject_cast<PlayerAdapterPlayer*>(player);
    std::shared_ptr<TorrentPlayback> playback = source->torrentPlayback();
    if (!playback)
        return;
    m_controller->begin(contents, video, playback, adapter ? adapter->adapter() : nullptr);
}

void SubtitleControllerAdapter::playerReady()
{
    m_controller->playerReady();
}

void SubtitleControllerAdapter::end()
{
    m_controller->end();
}

} // namespace Opening
