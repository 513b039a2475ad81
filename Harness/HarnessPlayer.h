#pragma once

// What the harnesses read and drive of the application's player, as an
// interface so the run logic can be tested with a scripted player.
// PlayerAdapterHarnessPlayer is the application's: the one PlayerAdapter.
// GUI thread only.

#include "Playback/Player/PlayerAdapter.h"

#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class HarnessPlayer {
public:
    using State = PlayerAdapter::State;
    virtual ~HarnessPlayer() = default;

    virtual State state() const = 0;
    virtual qint32 timeMilliseconds() const = 0;
    virtual qint32 durationMilliseconds() const = 0;
    virtual bool isPlaying() const = 0;
    // A seek asked for has not yet been confirmed by the player's time.
    virtual bool isSeeking() const = 0;
    virtual bool hasVideoOutput() const = 0;
    virtual QSize videoSize() const = 0;
    virtual int audioTrackCount() const = 0;
    // State names published since the last load, oldest first.
    virtual QStringList stateHistory() const = 0;

    virtual void load(const QUrl& url) = 0;
    virtual void seekToFraction(float fraction) = 0;
    virtual void stop() = 0;
    // Sets keepsSilent and, with a playback engine, re-applies the audio
    // settings (volume 0).
    virtual void keepSilent() = 0;
    // Calls `handler` whenever the player publishes a new session snapshot,
    // until `context` is destroyed.
    virtual void onChange(QObject* context, std::function<void()> handler) = 0;
};

// What the gate run needs beyond that.
class GatePlayer : public HarnessPlayer {
public:
    // A user seek to a position (through the adapter's playback machine).
    virtual void seekTo(std::int64_t milliseconds) = 0;
    // The play/pause toggle of the adapter's playback machine.
    virtual void togglePlayPause() = 0;
    virtual std::optional<PlaybackFailure> sessionFailure() const = 0;
    virtual std::optional<AVIIndexState> aviIndexState() const = 0;
    virtual std::vector<std::string> mediaOptions() const = 0;
    virtual void setChecksAVIIndex(bool checks) = 0;
};

class PlayerAdapterHarnessPlayer final : public GatePlayer {
public:
    explicit PlayerAdapterHarnessPlayer(PlayerAdapter& player) : m_player(&player) {}

    State state() const override { return m_player ? m_player->state() : State::idle; }
    qint32 timeMilliseconds() const override { return m_player ? m_player->timeMilliseconds() : 0; }
    qint32 durationMilliseconds() const override { return m_player ? m_player->durationMilliseconds() : 0; }
    bool isPlaying() const override { return m_player && m_player->isPlaying(); }
    bool isSeeking() const override { return m_player && m_player->session().isSeeking; }
    bool hasVideoOutput() const override { return m_player && m_player->hasVideoOutput(); }
    QSize videoSize() const override { return m_player ? m_player->videoSize() : QSize(); }
    int audioTrackCount() const override;
    QStringList stateHistory() const override { return m_player ? m_player->stateHistory() : QStringList(); }

    void load(const QUrl& url) override;
    void seekToFraction(float fraction) override;
    void stop() override;
    void keepSilent() override;
    void onChange(QObject* context, std::function<void()> handler) override;

    void seekTo(std::int64_t milliseconds) override;
    void togglePlayPause() override;
    std::optional<PlaybackFailure> sessionFailure() const override;
    std::optional<AVIIndexState> aviIndexState() const override;
    std::vector<std::string> mediaOptions() const override;
    void setChecksAVIIndex(bool checks) override;

private:
    QPointer<PlayerAdapter> m_player;
};
