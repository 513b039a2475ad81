#pragma once

// EnginePlayer over a real libVLC 3 media player.
//
// libVLC raises its events on its own threads; the callbacks only queue a
// job on the player lane (a libVLC call inside a callback can deadlock
// stop), and the job hands the event to the receiver. Buffering is raised
// for every cache step: a state is passed on only when it changes (stream
// additions always are). Pictures go through a VideoFrameBuffer whose
// callbacks are installed when the player is made, before it can play, so a
// player with video always has a video output, with or without a surface.
// The time is libVLC's, carried on by the pictures shown while libVLC's
// stays put, and after a seek libVLC's once it has left the old position
// (PictureCarriedTime).
//
// Thread: made, used and destroyed on the player lane.

#include "Playback/Player/KNSubtitleScale.h"
#include "Playback/Player/EnginePlayer.h"
#include "Playback/Player/PictureCarriedTime.h"

#include <memory>

struct libvlc_event_t;
struct libvlc_instance_t;
struct libvlc_media_player_t;
struct libvlc_media_track_t;
class PlayerLane;
class VideoFrameBuffer;

class VLCPlayer final : public EnginePlayer, public KNLibVLCPlayerProvider {
public:
    // A player of `instance`, or null when libVLC made none.
    static std::unique_ptr<VLCPlayer> create(libvlc_instance_t* instance, PlayerLane& lane);
    ~VLCPlayer() override;

    // One stream description read from libVLC's track information; nothing
    // for an unreadable entry. Pure.
    static std::optional<MediaStreamInfo> stream(const libvlc_media_track_t& track);

    void setVideoTarget(QPointer<VideoSurfaceView> target) override;
    bool setMedia(const std::string& url, const std::vector<std::string>& options) override;
    void setEventReceiver(EventReceiver receiver) override;
    void close() override;
    void play() override;
    void pause() override;
    void setTime(std::int64_t milliseconds) override;
    EnginePlayerState state() override;
    bool isPlaying() override;
    std::int64_t time() override;
    std::int64_t duration() override;
    bool hasVideoOutput() override;
    QSize videoSize() override;
    std::int64_t picturesShown() override;
    std::optional<EngineAudio> audio() override;
    void setVolume(std::int32_t volume) override;
    void setMuted(bool muted) override;
    bool setSubtitleTextScale(std::int64_t scale) override;
    bool setSubtitleMargin(std::int64_t pixels) override;
    std::vector<MediaStreamInfo> streams() override;
    std::vector<std::int32_t> audioTrackIDs() override;
    std::vector<std::int32_t> subtitleTrackIDs() override;
    std::int32_t currentAudioTrack() override;
    std::int32_t currentSubtitle() override;
    int videoTrackCount() override;
    void setAudioTrack(std::int32_t id) override;
    void setSubtitle(std::int32_t id) override;
    bool addSubtitleSlave(const QUrl& file) override;

    libvlc_media_player_t* libVLCMediaPlayer() override { return m_player; }
    const std::shared_ptr<VideoFrameBuffer>& frames() const { return m_frames; }

private:
    struct Relay;

    VLCPlayer(libvlc_instance_t* instance, libvlc_media_player_t* player, PlayerLane& lane);
    void attachEvents();
    void detachEvents();
    void deliver(EnginePlayerState state, bool isTime);
    static void onEvent(const libvlc_event_t* event, void* opaque);

    libvlc_instance_t* m_instance; // the process's; never released
    libvlc_media_player_t* m_player;
    PlayerLane& m_lane;
    std::shared_ptr<VideoFrameBuffer> m_frames;
    std::shared_ptr<Relay> m_relay;
    EventReceiver m_receiver;
    EnginePlayerState m_state = EnginePlayerState::nothingSpecial;
    PictureCarriedTime m_time;
    bool m_eventsAttached = false;
};

// Makes VLCPlayers of the process's libVLC instance on the shared lane.
class VLCPlayerFactory final : public EnginePlayerFactory {
public:
    std::unique_ptr<EnginePlayer> makePlayer() override;
};
