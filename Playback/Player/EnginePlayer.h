#pragma once

// The libVLC calls of one media player, as the playback engine makes them
// on the player lane. VLCPlayer is the real one; tests give a fake.
//
// Thread: every member runs on the player lane (the real player checks it).
// Events are delivered to the receiver on the lane, one at a time, in order.

#include "Playback/Player/MediaTracks.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <QPointer>
#include <QSize>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// libVLC's player states, plus its report that an elementary stream was
// added (an event only in libVLC 3).
enum class EnginePlayerState : std::uint8_t {
    nothingSpecial,
    opening,
    buffering,
    playing,
    paused,
    stopped,
    ended,
    error,
    elementaryStreamAdded,
};

// Volume (0...100 as used here) and mute flag of a player.
struct EngineAudio {
    std::int32_t volume = 100;
    bool muted = false;
    friend bool operator==(const EngineAudio&, const EngineAudio&) = default;
};

class EnginePlayer {
public:
    enum class EventKind : std::uint8_t { state, time };
    // Called on the lane with the reporting player.
    using EventReceiver = std::function<void(EnginePlayer* reporter, EventKind kind)>;

    virtual ~EnginePlayer() = default;

    // The surface the pictures go to (null: none; frames are still decoded,
    // so the player has a video output).
    virtual void setVideoTarget(QPointer<VideoSurfaceView> target) = 0;
    // Creates the media for `url` (a location) with each option in order
    // and makes it the player's media. False when libVLC made no media.
    virtual bool setMedia(const std::string& url, const std::vector<std::string>& options) = 0;
    // Null stops the deliveries; a delivery already queued is dropped.
    virtual void setEventReceiver(EventReceiver receiver) = 0;
    // Removes the receiver, stops, detaches the media and the video output.
    virtual void close() = 0;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void setTime(std::int64_t milliseconds) = 0;

    // The last state reported by an event (elementaryStreamAdded included);
    // inside the receiver's call, the state that event reported.
    virtual EnginePlayerState state() = 0;
    // libVLC's own "is playing" flag.
    virtual bool isPlaying() = 0;
    virtual std::int64_t time() = 0;     // ms; 0 when none
    virtual std::int64_t duration() = 0; // ms; 0 when unknown
    virtual bool hasVideoOutput() = 0;
    virtual QSize videoSize() = 0;
    // Pictures handed to the display since the media was set.
    virtual std::int64_t picturesShown() = 0;

    // Nothing when the player has no audio output yet.
    virtual std::optional<EngineAudio> audio() = 0;
    virtual void setVolume(std::int32_t volume) = 0;
    virtual void setMuted(bool muted) = 0;
    // "sub-text-scale"; false when it could not be set.
    virtual bool setSubtitleTextScale(std::int64_t scale) = 0;
    // "sub-margin": the subtitles sit `pixels` of the picture above its
    // bottom; false when it could not be set.
    virtual bool setSubtitleMargin(std::int64_t pixels) = 0;

    virtual std::vector<MediaStreamInfo> streams() = 0;
    virtual std::vector<std::int32_t> audioTrackIDs() = 0;    // -1 "Disable" included
    virtual std::vector<std::int32_t> subtitleTrackIDs() = 0; // -1 "Disable" included
    virtual std::int32_t currentAudioTrack() = 0;
    virtual std::int32_t currentSubtitle() = 0;
    virtual int videoTrackCount() = 0; // without the "Disable" entry
    virtual void setAudioTrack(std::int32_t id) = 0;
    virtual void setSubtitle(std::int32_t id) = 0;
    // Adds a subtitle file as an input slave, not selected. False when
    // libVLC refused it.
    virtual bool addSubtitleSlave(const QUrl& file) = 0;
};

// Makes the players. Lane only.
class EnginePlayerFactory {
public:
    virtual ~EnginePlayerFactory() = default;
    // A new player, or null when libVLC could not make one.
    virtual std::unique_ptr<EnginePlayer> makePlayer() = 0;
};
