#pragma once

// One libVLC playback of one URL, driven on the player lane. The player
// adapter makes one per load and talks to it only through lane jobs; the
// engine calls back only through the player's events.
//
// Thread: the constructor anywhere; every other operation on the lane
// (checked: one elsewhere stops the process) except the ones marked
// "any thread", which take the engine's lock for one field. The lock is
// never held across a libVLC call.

#include "Core/Session/Generation.h"
#include "Playback/Player/EnginePlayer.h"
#include "Playback/Player/MediaTracks.h"

#include <QPointer>
#include <QSize>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class PlayerLane;
class VideoSurfaceView;
struct libvlc_media_track_t;

// The player's state as read on the lane, for the GUI thread.
struct EngineSnapshot {
    // Buffering and stream additions read as playing while libVLC says it
    // is playing.
    EnginePlayerState state = EnginePlayerState::nothingSpecial;
    std::int64_t time = 0;     // ms; 0 when the player reports none
    std::int64_t duration = 0; // ms; 0 when unknown
    Generation generation;     // latestSeek when read
    Generation timeGeneration; // appliedSeek when read
    bool hasVideoOutput = false;
    QSize videoSize;
    std::int64_t picturesShown = 0;
    bool tracksChanged = false; // the state read was a stream addition
};

class PlaybackEngine {
public:
    // Subtitle ids of the player and its current one.
    struct SubtitleState {
        std::vector<std::int32_t> ids;
        std::int32_t current = -1;
        friend bool operator==(const SubtitleState&, const SubtitleState&) = default;
    };
    struct StreamCounts {
        int audio = 0;
        int video = 0;
    };
    enum class OpenResult { opened, skipped, failed };

    PlaybackEngine(std::string url, std::vector<std::string> options, std::shared_ptr<EnginePlayerFactory> players,
                   PlayerLane& lane);
    // A player still open is closed and released on the lane.
    ~PlaybackEngine();
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    const std::string url;
    const std::vector<std::string> options;

    // The open order: a closed engine opens nothing (skipped); a player or
    // media libVLC did not make is `failed` and leaves no player.
    OpenResult open(QPointer<VideoSurfaceView> drawable, EnginePlayer::EventReceiver delegate, EngineAudio audio,
                    std::int64_t subtitleTextScale);
    // Marks the engine closed and closes and releases its player.
    void close();

    void performSeek(std::int64_t milliseconds, Generation generation);
    void apply(EngineAudio audio);
    void applySubtitleTextScale(std::int64_t scale);
    // Lifts the subtitles by `fraction` of the picture's height (0: at the
    // bottom), in pixels of the player's current picture; nothing before
    // the player knows its picture's size.
    void applySubtitleLift(double fraction);
    void play();
    void pause();
    void setVideoTarget(QPointer<VideoSurfaceView> target);
    void setAudioTrack(std::int32_t id);
    void setSubtitle(std::int32_t id);
    // Whether the player has a video output; true without a player.
    bool hasVideoOutput();

    // `reported`: the state an event reported, read in place of the
    // player's latest one.
    std::optional<EngineSnapshot> readSnapshot(std::optional<EnginePlayerState> reported = std::nullopt);
    std::optional<MediaTracks> readTracks();
    std::optional<StreamCounts> streamCounts();
    // The subtitle state before the file was added, or nothing when there
    // is no player or libVLC refused the file.
    std::optional<SubtitleState> addSubtitleSlave(const QUrl& file);
    std::optional<SubtitleState> subtitleState();

    // Successful subtitle scale applications. Lane.
    int textScaleApplications() const { return m_textScaleApplications; }
    Generation appliedSeek() const { return m_appliedSeek; }

    // ---- Any thread (under the lock).
    Generation latestSeek() const;
    // Raises latestSeek to `generation` when it is lower.
    void raiseLatestSeek(Generation generation);
    bool isSilenced() const;
    bool isClosed() const;
    // Whether `player` is the open player (compared, never used).
    bool isCurrent(const EnginePlayer* player) const;

    // One libVLC track-information entry as a stream description. Pure.
    static std::optional<MediaStreamInfo> stream(const libvlc_media_track_t& track);

private:
    // The open player, or null; lane only.
    EnginePlayer* player();

    PlayerLane& m_lane;
    const std::shared_ptr<EnginePlayerFactory> m_players;
    std::shared_ptr<EnginePlayer> m_player; // lane only

    mutable std::mutex m_lock;
    const EnginePlayer* m_current = nullptr; // guarded by m_lock
    bool m_closed = false;                   // guarded by m_lock
    Generation m_latestSeek;                 // guarded by m_lock
    bool m_silenced = false;                 // guarded by m_lock

    Generation m_appliedSeek;        // lane only
    int m_textScaleApplications = 0; // lane only
};
