#pragma once

// The application's implementations of OpeningModel's seams: the real
// playback starter and session over TorrentPlayback, the player over
// PlayerAdapter, and the session status and recovery models.
// Thread: GUI thread, like the model.

#include "App/Opening/OpeningSeams.h"
#include "Playback/Player/PlayerAdapter.h"

#include <QPointer>

#include <memory>

class SessionRecoveryModel;
class SessionStatusModel;
class SubtitleController;

namespace Opening {

// A TorrentPlayback as the model's session.
class TorrentPlaybackSession final : public Session {
public:
    explicit TorrentPlaybackSession(std::shared_ptr<TorrentPlayback> playback) : m_playback(std::move(playback)) {}

    QUrl url() const override;
    void setStepObserver(StepObserver observer) override;
    QCoro::Task<TeardownReport> stop() override;
    QCoro::Task<bool> setUpload(UploadRateLimit limit, bool paused) override;
    std::shared_ptr<TorrentPlayback> torrentPlayback() const override { return m_playback; }

private:
    const std::shared_ptr<TorrentPlayback> m_playback;
};

// Starts sessions with TorrentPlayback::start.
class TorrentPlaybackStarter final : public PlaybackStarting {
public:
    QCoro::Task<std::shared_ptr<Session>> start(Request request, Async::Cancellation cancellation) override;
};

// PlayerAdapter as the model's player; the session's engine playback is the
// startup buffer's source.
class PlayerAdapterPlayer final : public Player {
    Q_OBJECT
public:
    explicit PlayerAdapterPlayer(PlayerAdapter* adapter, QObject* parent = nullptr);

    PlaybackSnapshot session() const override;
    int userSeekCount() const override;
    QUrl currentURL() const override;
    void load(const QUrl& url, std::shared_ptr<Session> startup, std::int64_t startPositionMs,
              const StartupBufferPolicy& policy) override;
    std::shared_ptr<LaneCompletion> stop() override;
    void seek(std::int64_t positionMs) override;
    void seekForResume(std::int64_t positionMs) override;
    void reportSourceFailure(const KestrinError& error, const QUrl& url) override;
    void reportSourceRecovered(const QUrl& url) override;

    PlayerAdapter* adapter() const { return m_adapter; }

private:
    QPointer<PlayerAdapter> m_adapter;
};

class StatusModelAdapter final : public Status {
public:
    explicit StatusModelAdapter(SessionStatusModel* model) : m_model(model) {}
    void begin(const std::shared_ptr<Session>& session) override;
    void end() override;
    std::optional<std::int64_t> cacheUsed() const override;

private:
    SessionStatusModel* m_model;
};

class RecoveryModelAdapter final : public Recovery {
public:
    explicit RecoveryModelAdapter(SessionRecoveryModel* model) : m_model(model) {}
    void begin(const std::shared_ptr<Session>& session, std::function<bool()> wantsData,
               std::function<void()> onListenerLost) override;
    void end() override;

private:
    SessionRecoveryModel* m_model;
};

// The subtitle controller; the player's adapter attaches the files.
class SubtitleControllerAdapter final : public Subtitles {
public:
    explicit SubtitleControllerAdapter(SubtitleController* controller) : m_controller(controller) {}
    void begin(const TorrentContents& contents, const TorrentEntry& video, const std::shared_ptr<Session>& source,
               Player* player) override;
    void playerReady() override;
    void end() override;

private:
    SubtitleController* m_controller;
};

} // namespace Opening
