/*
 * Runs one player through its life on the lane: open() makes and configures it, the commands and
 * reads go to it, and close() ends it for good. Lane methods reach the player through player() and
 * do nothing, or give an empty or default result, when there is none. The fields under the lock
 * let other threads ask about the engine without touching the player. A seek has two marks: the
 * newest requested, raised from any thread, and the last applied, set on the lane; snapshots carry
 * both.
 */
#include "Playback/Player/PlaybackEngine.h"

#include "Playback/Player/PlayerLane.h"
#include "Playback/Player/VLCPlayer.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

PlaybackEngine::PlaybackEngine(std::string url, std::vector<std::string> options,
                               std::shared_ptr<EnginePlayerFactory> players, PlayerLane& lane)
    : url(std::move(url))
    , options(std::move(options))
    , m_lane(lane)
    , m_players(std::move(players))
{
}

PlaybackEngine::~PlaybackEngine()
{
    // Only a player that close() did not already take is left to end here.
    if (!m_player)
        return;
    if (m_lane.isCurrent()) {
        m_player->close();
        m_player.reset();
        return;
    }
    // The job owns the player and captures nothing of the engine, which is gone by the time it
    // runs.
    m_lane.submit([player = std::move(m_player)] { player->close(); });
}

EnginePlayer* PlaybackEngine::player()
{
    return m_player.get();
}

PlaybackEngine::OpenResult PlaybackEngine::open(QPointer<VideoSurfaceView> drawable,
                                                EnginePlayer::EventReceiver delegate, EngineAudio audio,
                                                std::int64_t subtitleTextScale)
{
    m_lane.requireCurrent("PlaybackEngine::open");
    // A stop that ran first wins: nothing is created.
    if (isClosed())
        return OpenResult::skipped;
    // A player of our own.
    std::shared_ptr<EnginePlayer> made(m_players->makePlayer());
    // Until the media is accepted the player lives only in this local, so a failed open leaves
    // both m_player and m_current as they were.
    if (!made)
        return OpenResult::failed;
    // The drawable: the callbacks are in place; this names the surface.
    made->setVideoTarget(std::move(drawable));
    // The media and its options; a refused one closes the player.
    if (!made->setMedia(url, options)) {
        made->close();
        return OpenResult::failed;
    }
    // It becomes the current player.
    m_player = made;
    {
        // Set before the event receiver is installed and play() is called, because a receiver that
        // asks isCurrent() would otherwise turn away the first events.
        std::lock_guard guard(m_lock);
        m_current = made.get();
    }
    // Its events, the audio and subtitle settings, then play.
    made->setEventReceiver(std::move(delegate));
    // These two go through player(), so they have an effect only now that m_player is set.
    apply(audio);
    applySubtitleTextScale(subtitleTextScale);
    made->play();
    return OpenResult::opened;
}

void PlaybackEngine::close()
{
    m_lane.requireCurrent("PlaybackEngine::close");
    {
        // Marked closed before the player is, so an event arriving during its close finds
        // isCurrent() false. The lock is released first, as closing calls into libVLC.
        std::lock_guard guard(m_lock);
        m_closed = true;
        m_current = nullptr;
    }
    // Moving empties m_player, so a second close() finds nothing to do.
    if (auto taken = std::move(m_player))
        taken->close();
}

void PlaybackEngine::performSeek(std::int64_t milliseconds, Generation generation)
{
    m_lane.requireCurrent("PlaybackEngine::performSeek");
    // Callers raise latestSeek before queuing the job. With seeks 4 and 5 both queued, latestSeek
    // is already 5 when job 4 runs, so only 5 reaches the player.
    if (generation != latestSeek())
        return; // a newer seek has been requested
    EnginePlayer* current = player();
    if (current == nullptr)
        return;
    current->setTime(milliseconds);
    // Lets the reader of a snapshot tell whether its time was read before or after the newest seek
    // was handed to the player.
    m_appliedSeek = generation;
}

void PlaybackEngine::apply(EngineAudio audio)
{
    m_lane.requireCurrent("PlaybackEngine::apply");
    EnginePlayer* current = player();
    if (current == nullptr)
        return;
    // Without a reading there is nothing to compare with, so neither the player nor m_silenced
    // changes.
    const std::optional<EngineAudio> now = current->audio();
    if (!now)
        return;
    if (now->volume != audio.volume)
        current->setVolume(audio.volume);
    if (now->muted != audio.muted)
        current->setMuted(audio.muted);
    // Read back rather than assumed: silenced means that volume 0 was asked for and the player now
    // reports 0. Muting alone does not count.
    const std::optional<EngineAudio> after = current->audio();
    const bool silenced = audio.volume == 0 && after && after->volume == 0;
    std::lock_guard guard(m_lock);
    m_silenced = silenced;
}

void PlaybackEngine::applySubtitleTextScale(std::int64_t scale)
{
    m_lane.requireCurrent("PlaybackEngine::applySubtitleTextScale");
    EnginePlayer* current = player();
    if (current != nullptr && current->setSubtitleTextScale(scale))
        ++m_textScaleApplications;
}

void PlaybackEngine::applySubtitleLift(double fraction)
{
    m_lane.requireCurrent("PlaybackEngine::applySubtitleLift");
    EnginePlayer* current = player();
    if (current == nullptr)
        return;
    const int height = current->videoSize().height();
    if (height <= 0)
        return;
    // A fraction of 0.1 on a 1080-line picture gives 108 pixels; anything above 0.9 is held at
    // 972. The margin is in pixels of the current picture, so it has to be applied again when the
    // height changes.
    current->setSubtitleMargin(std::llround(std::clamp(fraction, 0.0, 0.9) * height));
}

void PlaybackEngine::play()
{
    m_lane.requireCurrent("PlaybackEngine::play");
    if (EnginePlayer* current = player())
        current->play();
}

void PlaybackEngine::pause()
{
    m_lane.requireCurrent("PlaybackEngine::pause");
    if (EnginePlayer* current = player())
        current->pause();
}

void PlaybackEngine::setVideoTarget(QPointer<VideoSurfaceView> target)
{
    m_lane.requireCurrent("PlaybackEngine::setVideoTarget");
    if (EnginePlayer* current = player())
        current->setVideoTarget(std::move(target));
}

void PlaybackEngine::setAudioTrack(std::int32_t id)
{
    m_lane.requireCurrent("PlaybackEngine::setAudioTrack");
    if (EnginePlayer* current = player())
        current->setAudioTrack(id);
}

void PlaybackEngine::setSubtitle(std::int32_t id)
{
    m_lane.requireCurrent("PlaybackEngine::setSubtitle");
    if (EnginePlayer* current = player())
        current->setSubtitle(id);
}

bool PlaybackEngine::hasVideoOutput()
{
    m_lane.requireCurrent("PlaybackEngine::hasVideoOutput");
    EnginePlayer* current = player();
    return current == nullptr || current->hasVideoOutput();
}

std::optional<EngineSnapshot> PlaybackEngine::readSnapshot(std::optional<EnginePlayerState> reportedByEvent)
{
    m_lane.requireCurrent("PlaybackEngine::readSnapshot");
    EnginePlayer* current = player();
    if (current == nullptr || isClosed())
        return std::nullopt;
    EngineSnapshot snapshot;
    snapshot.generation = latestSeek();
    // An event's own state wins, since the player may have moved on by the time it is read.
    const EnginePlayerState reported = reportedByEvent.value_or(current->state());
    snapshot.state = reported;
    if ((reported == EnginePlayerState::buffering || reported == EnginePlayerState::elementaryStreamAdded)
        && current->isPlaying())
        snapshot.state = EnginePlayerState::playing;
    snapshot.time = current->time();
    snapshot.duration = current->duration();
    snapshot.timeGeneration = m_appliedSeek;
    snapshot.hasVideoOutput = current->hasVideoOutput();
    snapshot.videoSize = current->videoSize();
    snapshot.picturesShown = current->picturesShown();
    // Tested on the reported state, because snapshot.state may just have been turned into playing.
    snapshot.tracksChanged = reported == EnginePlayerState::elementaryStreamAdded;
    return snapshot;
}

std::optional<MediaTracks> PlaybackEngine::readTracks()
{
    m_lane.requireCurrent("PlaybackEngine::readTracks");
    EnginePlayer* current = player();
    if (current == nullptr || isClosed())
        return std::nullopt;
    // The default QLocale names the languages, so the titles follow the application's locale at
    // the time of reading.
    return MediaTracks(current->audioTrackIDs(), current->subtitleTrackIDs(), current->streams(),
                       current->currentAudioTrack(), current->currentSubtitle(), QLocale());
}

std::optional<PlaybackEngine::StreamCounts> PlaybackEngine::streamCounts()
{
    m_lane.requireCurrent("PlaybackEngine::streamCounts");
    EnginePlayer* current = player();
    if (current == nullptr || isClosed())
        return std::nullopt;
    StreamCounts counts;
    // Ids {-1, 1, 2} count as 2 audio tracks.
    for (std::int32_t id : current->audioTrackIDs())
        counts.audio += id != -1; // libVLC lists its disable entry as -1
    counts.video = current->videoTrackCount();
    return counts;
}

std::optional<PlaybackEngine::SubtitleState> PlaybackEngine::addSubtitleSlave(const QUrl& file)
{
    m_lane.requireCurrent("PlaybackEngine::addSubtitleSlave");
    EnginePlayer* current = player();
    if (current == nullptr || isClosed())
        return std::nullopt;
    // Taken before the file is added, so the caller can compare it with a later subtitleState() to
    // find the new track and see whether the selection moved.
    SubtitleState before{current->subtitleTrackIDs(), current->currentSubtitle()};
    if (!current->addSubtitleSlave(file))
        return std::nullopt;
    return before;
}

std::optional<PlaybackEngine::SubtitleState> PlaybackEngine::subtitleState()
{
    m_lane.requireCurrent("PlaybackEngine::subtitleState");
    EnginePlayer* current = player();
    if (current == nullptr || isClosed())
        return std::nullopt;
    return SubtitleState{current->subtitleTrackIDs(), current->currentSubtitle()};
}

Generation PlaybackEngine::latestSeek() const
{
    std::lock_guard guard(m_lock);
    return m_latestSeek;
}

void PlaybackEngine::raiseLatestSeek(Generation generation)
{
    std::lock_guard guard(m_lock);
    // Only ever rises: after 5, a late call with 3 leaves 5, so an older request cannot make a
    // superseded seek valid again.
    if (m_latestSeek < generation)
        m_latestSeek = generation;
}

bool PlaybackEngine::isSilenced() const
{
    std::lock_guard guard(m_lock);
    return m_silenced;
}

bool PlaybackEngine::isClosed() const
{
    std::lock_guard guard(m_lock);
    return m_closed;
}

bool PlaybackEngine::isCurrent(const EnginePlayer* player) const
{
    std::lock_guard guard(m_lock);
    // The null test matters after close(), when m_current is null too and would otherwise match a
    // null argument.
    return player != nullptr && player == m_current;
}

std::optional<MediaStreamInfo> PlaybackEngine::stream(const libvlc_media_track_t& track)
{
    return VLCPlayer::stream(track);
}
