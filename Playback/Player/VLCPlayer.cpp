/*
 * Drives one libVLC media player and turns its events into receiver calls on the player lane. An
 * event travels from onEvent(), on a libVLC thread, through a job on the lane to deliver(), which
 * drops repeated states and calls the receiver. The callbacks hold a Relay instead of the player,
 * so a job that runs late finds out that the player is gone. Pictures go to the VideoFrameBuffer,
 * whose picture clock also feeds time().
 */
#include "Playback/Player/VLCPlayer.h"

#include "Playback/Player/AudioOutputFallback.h"
#include "Playback/Player/LibVLCInstance.h"
#include "Playback/Player/PlayerLane.h"
#include "Playback/Player/VideoFrameBuffer.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <vlc/vlc.h>

#include <array>

namespace {

// attachEvents() and detachEvents() both walk this list, so they stay in step. A type added here
// also needs a case in onEvent(), whose default drops it.
constexpr std::array<libvlc_event_type_t, 9> kEvents = {
    libvlc_MediaPlayerOpening, libvlc_MediaPlayerBuffering, libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerPaused,  libvlc_MediaPlayerStopped,   libvlc_MediaPlayerEndReached,
    libvlc_MediaPlayerEncounteredError, libvlc_MediaPlayerESAdded, libvlc_MediaPlayerTimeChanged,
};

// Takes over the list: the ids are copied out, then the whole list is released. A null list gives
// an empty vector.
std::vector<std::int32_t> descriptionIDs(libvlc_track_description_t* list)
{
    std::vector<std::int32_t> ids;
    for (libvlc_track_description_t* entry = list; entry != nullptr; entry = entry->p_next)
        ids.push_back(entry->i_id);
    if (list != nullptr)
        libvlc_track_description_list_release(list);
    return ids;
}

} // namespace

// What libVLC's callbacks reach: the lane to queue on and, while the player
// is open, the player itself. `player` is read and cleared only on the lane.
struct VLCPlayer::Relay : std::enable_shared_from_this<VLCPlayer::Relay> {
    explicit Relay(PlayerLane& lane) : lane(lane) {}
    // Held by reference, so the lane has to outlive the relay.
    PlayerLane& lane;
    VLCPlayer* player = nullptr;
};

// The new object owns the libVLC player from here on, and its destructor releases it. A null
// instance or a failed creation gives null, which callers have to check.
std::unique_ptr<VLCPlayer> VLCPlayer::create(libvlc_instance_t* instance, PlayerLane& lane)
{
    lane.requireCurrent("VLCPlayer::create");
    if (instance == nullptr)
        return nullptr;
    libvlc_media_player_t* player = libvlc_media_player_new(instance);
    if (player == nullptr)
        return nullptr;
    return std::unique_ptr<VLCPlayer>(new VLCPlayer(instance, player, lane));
}

VLCPlayer::VLCPlayer(libvlc_instance_t* instance, libvlc_media_player_t* player, PlayerLane& lane)
    : m_instance(instance)
    , m_player(player)
    , m_lane(lane)
    , m_frames(VideoFrameBuffer::create())
    , m_relay(std::make_shared<Relay>(lane))
{
    m_relay->player = this;
    // The callbacks have to be in place before the first play, when libVLC sets up its video
    // output.
    m_frames->install(m_player);
    AudioOutputFallback::attach(m_player);
}

VLCPlayer::~VLCPlayer()
{
    m_lane.requireCurrent("VLCPlayer::~VLCPlayer");
    // The order matters: first no new callbacks, then no player for jobs still queued on the lane,
    // and only then the stop, whose own events so reach nobody.
    detachEvents();
    m_relay->player = nullptr;
    libvlc_media_player_stop(m_player);
    AudioOutputFallback::detach(m_player);
    libvlc_media_player_release(m_player);
    // The frame buffer goes after the player: its callbacks hold it raw.
}

std::optional<MediaStreamInfo> VLCPlayer::stream(const libvlc_media_track_t& track)
{
    MediaStreamInfo info;
    info.id = track.i_id;
    switch (track.i_type) {
    case libvlc_track_audio: info.kind = MediaStreamInfo::Kind::audio; break;
    case libvlc_track_video: info.kind = MediaStreamInfo::Kind::video; break;
    case libvlc_track_text: info.kind = MediaStreamInfo::Kind::text; break;
    default: info.kind = MediaStreamInfo::Kind::other; break;
    }
    // The four-character code, least significant byte first ("mp4a").
    if (track.i_codec != 0) {
        // 0x6134706D gives the bytes 6D 70 34 61, which read "mp4a".
        const char bytes[4] = {char(track.i_codec & 0xFF), char((track.i_codec >> 8) & 0xFF),
                               char((track.i_codec >> 16) & 0xFF), char((track.i_codec >> 24) & 0xFF)};
        info.codec = QString::fromUtf8(bytes, 4);
    }
    if (track.psz_language != nullptr)
        info.language = QString::fromUtf8(track.psz_language);
    if (track.psz_description != nullptr)
        info.description = QString::fromUtf8(track.psz_description);
    // libVLC keeps the audio, video and subtitle details in a union, so the type has to be checked
    // before the audio pointer is read.
    if (track.i_type == libvlc_track_audio && track.audio != nullptr)
        info.channels = int(track.audio->i_channels);
    return info;
}

void VLCPlayer::setVideoTarget(QPointer<VideoSurfaceView> target)
{
    m_frames->setTarget(std::move(target));
}

bool VLCPlayer::setMedia(const std::string& url, const std::vector<std::string>& options)
{
    libvlc_media_t* media = libvlc_media_new_location(m_instance, url.c_str());
    if (media == nullptr)
        return false;
    // Options go onto the media before the player gets it, so they are there when it is opened.
    for (const std::string& option : options)
        libvlc_media_add_option(media, option.c_str());
    libvlc_media_player_set_media(m_player, media);
    libvlc_media_release(media); // the player holds its own reference
    m_time.reset();
    return true;
}

// The receiver is stored before the events are attached, so the first event finds it. An empty one
// detaches, and jobs already queued then end at the check in deliver(). Swapping one receiver for
// another leaves the attachment alone.
void VLCPlayer::setEventReceiver(EventReceiver receiver)
{
    m_receiver = std::move(receiver);
    if (m_receiver)
        attachEvents();
    else
        detachEvents();
}

void VLCPlayer::close()
{
    // The receiver goes first, so the stop below is not reported to it.
    setEventReceiver(nullptr);
    libvlc_media_player_stop(m_player);
    libvlc_media_player_set_media(m_player, nullptr);
    // The target is dropped after the stop, so a cleanup callback raised by the stop can still
    // clear the old surface.
    m_frames->setTarget(nullptr);
    m_time.reset();
}

void VLCPlayer::attachEvents()
{
    // Attaching twice would bring every event twice.
    if (m_eventsAttached)
        return;
    libvlc_event_manager_t* manager = libvlc_media_player_event_manager(m_player);
    // The raw relay pointer stays valid because the destructor detaches before m_relay is
    // released.
    for (libvlc_event_type_t type : kEvents)
        libvlc_event_attach(manager, type, &VLCPlayer::onEvent, m_relay.get());
    m_eventsAttached = true;
}

void VLCPlayer::detachEvents()
{
    if (!m_eventsAttached)
        return;
    // Detaching waits for a callback that is running, so none runs after.
    libvlc_event_manager_t* manager = libvlc_media_player_event_manager(m_player);
    // libVLC finds an attachment by type, function and opaque pointer together, so all three have
    // to match those given in attachEvents().
    for (libvlc_event_type_t type : kEvents)
        libvlc_event_detach(manager, type, &VLCPlayer::onEvent, m_relay.get());
    m_eventsAttached = false;
}

// Runs on a libVLC thread, so it touches neither the player nor its state: it translates the event
// type and queues the rest.
void VLCPlayer::onEvent(const libvlc_event_t* event, void* opaque)
{
    auto* relay = static_cast<Relay*>(opaque);
    EnginePlayerState state = EnginePlayerState::nothingSpecial;
    bool isTime = false;
    switch (event->type) {
    case libvlc_MediaPlayerOpening: state = EnginePlayerState::opening; break;
    case libvlc_MediaPlayerBuffering: state = EnginePlayerState::buffering; break;
    case libvlc_MediaPlayerPlaying: state = EnginePlayerState::playing; break;
    case libvlc_MediaPlayerPaused: state = EnginePlayerState::paused; break;
    case libvlc_MediaPlayerStopped: state = EnginePlayerState::stopped; break;
    case libvlc_MediaPlayerEndReached: state = EnginePlayerState::ended; break;
    case libvlc_MediaPlayerEncounteredError: state = EnginePlayerState::error; break;
    case libvlc_MediaPlayerESAdded: state = EnginePlayerState::elementaryStreamAdded; break;
    case libvlc_MediaPlayerTimeChanged: isTime = true; break;
    default: return;
    }
    // The job holds the relay weakly, as it may run after the player was destroyed.
    std::weak_ptr<Relay> weak = relay->weak_from_this();
    relay->lane.submit([weak, state, isTime] {
        auto self = weak.lock();
        // The destructor runs on this same lane, so the player cannot go away between the check
        // and the call.
        if (self && self->player != nullptr)
            self->player->deliver(state, isTime);
    });
}

// Time events go straight through and leave m_state alone. Of the states buffering, buffering,
// added, added, buffering, four reach the receiver: the second buffering is dropped, and the last
// one counts as a change because an addition came between.
void VLCPlayer::deliver(EnginePlayerState state, bool isTime)
{
    if (!m_receiver)
        return;
    if (isTime) {
        m_receiver(this, EventKind::time);
        return;
    }
    if (state == m_state && state != EnginePlayerState::elementaryStreamAdded)
        return;
    // Stored before the receiver is called, so a receiver that asks state() gets the new value.
    m_state = state;
    if (state == EnginePlayerState::opening || state == EnginePlayerState::stopped)
        m_time.reset();
    m_receiver(this, EventKind::state);
}

void VLCPlayer::play()
{
    // After the end or a stop libVLC starts over from the beginning; from a
    // pause it goes on, and so does the time (a seek may be in flight then).
    if (m_state != EnginePlayerState::paused && m_state != EnginePlayerState::playing
        && m_state != EnginePlayerState::buffering && m_state != EnginePlayerState::elementaryStreamAdded)
        m_time.reset();
    libvlc_media_player_play(m_player);
}

// Sets the pause instead of toggling it, so a second call does not resume.
void VLCPlayer::pause() { libvlc_media_player_set_pause(m_player, 1); }

void VLCPlayer::setTime(std::int64_t milliseconds)
{
    // The clock has to know of the seek too, since libVLC may still report the old position at the
    // next time().
    m_time.seek(milliseconds);
    libvlc_media_player_set_time(m_player, milliseconds);
}

// This is the last state deliver() accepted, not a question to libVLC. It stands still while no
// receiver is set and can lag behind isPlaying(), which does ask libVLC.
EnginePlayerState VLCPlayer::state() { return m_state; }
bool VLCPlayer::isPlaying() { return libvlc_media_player_is_playing(m_player) != 0; }

std::int64_t VLCPlayer::time()
{
    // libVLC answers -1 without media; that reads as 0 and does not reach the clock.
    const libvlc_time_t time = libvlc_media_player_get_time(m_player);
    if (time < 0)
        return 0;
    return m_time.update(time, m_frames->shownMilliseconds(), duration());
}

std::int64_t VLCPlayer::duration()
{
    const libvlc_time_t length = libvlc_media_player_get_length(m_player);
    return length < 0 ? 0 : length;
}

bool VLCPlayer::hasVideoOutput() { return libvlc_media_player_has_vout(m_player) > 0; }

// Counts over the player's whole life; new media does not start it again.
std::int64_t VLCPlayer::picturesShown() { return std::int64_t(m_frames->displayedFrames()); }

QSize VLCPlayer::videoSize()
{
    unsigned width = 0;
    unsigned height = 0;
    // A result other than 0 means there is no video size yet, and the caller gets an invalid
    // QSize.
    if (libvlc_video_get_size(m_player, 0, &width, &height) != 0)
        return {};
    const QSize size{int(width), int(height)};
    // Asking for the size also tells the frame buffer how much of it is picture: with 1920x1080 in
    // a 1920x1088 buffer, the last 8 rows are not painted.
    m_frames->setVisibleSize(size);
    return size;
}

std::optional<EngineAudio> VLCPlayer::audio()
{
    const int volume = libvlc_audio_get_volume(m_player);
    // A negative volume means there is no audio output to ask.
    if (volume < 0)
        return std::nullopt;
    // The mute state can be -1 for unknown, which counts as not muted.
    return EngineAudio{volume, libvlc_audio_get_mute(m_player) == 1};
}

void VLCPlayer::setVolume(std::int32_t volume) { libvlc_audio_set_volume(m_player, volume); }
void VLCPlayer::setMuted(bool muted) { libvlc_audio_set_mute(m_player, muted ? 1 : 0); }
bool VLCPlayer::setSubtitleTextScale(std::int64_t scale) { return KNSetSubtitleTextScale(this, scale); }
bool VLCPlayer::setSubtitleMargin(std::int64_t pixels) { return KNSetSubtitleMargin(this, pixels); }

std::vector<MediaStreamInfo> VLCPlayer::streams()
{
    std::vector<MediaStreamInfo> result;
    // This call returns a reference of our own, released at the end.
    libvlc_media_t* media = libvlc_media_player_get_media(m_player);
    if (media == nullptr)
        return result;
    libvlc_media_track_t** tracks = nullptr;
    // libVLC knows the tracks once the media has been parsed or played; before that the count is
    // 0.
    const unsigned count = libvlc_media_tracks_get(media, &tracks);
    for (unsigned i = 0; i < count; ++i)
        if (tracks[i] != nullptr)
            if (auto info = stream(*tracks[i]))
                result.push_back(*info);
    if (tracks != nullptr)
        libvlc_media_tracks_release(tracks, count);
    libvlc_media_release(media);
    return result;
}

// The ids come as libVLC lists them: an entry of -1 is kept here, unlike in videoTrackCount().
std::vector<std::int32_t> VLCPlayer::audioTrackIDs()
{
    return descriptionIDs(libvlc_audio_get_track_description(m_player));
}

std::vector<std::int32_t> VLCPlayer::subtitleTrackIDs()
{
    return descriptionIDs(libvlc_video_get_spu_description(m_player));
}

std::int32_t VLCPlayer::currentAudioTrack() { return libvlc_audio_get_track(m_player); }
std::int32_t VLCPlayer::currentSubtitle() { return libvlc_video_get_spu(m_player); }
int VLCPlayer::videoTrackCount()
{
    // The description list, like libvlc_video_get_track_count, holds a
    // "Disable" entry (-1) whenever there is a video track; it is no track.
    int count = 0;
    // The ids -1 and 0 count as one track.
    for (std::int32_t id : descriptionIDs(libvlc_video_get_track_description(m_player)))
        count += id != -1;
    return count;
}
// An id of -1 turns the track off, here and in setSubtitle().
void VLCPlayer::setAudioTrack(std::int32_t id) { libvlc_audio_set_track(m_player, id); }
void VLCPlayer::setSubtitle(std::int32_t id) { libvlc_video_set_spu(m_player, id); }

bool VLCPlayer::addSubtitleSlave(const QUrl& file)
{
    // libVLC wants a URI, not a path, so a space has to go in as %20. The false below adds the
    // subtitle without selecting it.
    const QByteArray uri = file.toEncoded(QUrl::FullyEncoded);
    return libvlc_media_player_add_slave(m_player, libvlc_media_slave_type_subtitle, uri.constData(), false) == 0;
}

std::unique_ptr<EnginePlayer> VLCPlayerFactory::makePlayer()
{
    // Has to be called on the shared lane, because create() checks for it; the result may be null.
    return VLCPlayer::create(LibVLCInstance::shared(), PlayerLane::shared());
}
