#include "Playback/Player/AudioOutputFallback.h"

#include "Core/Platform/Logging.h"
#include "Playback/Player/LibVLCLogMessage.h"
#include "Playback/Player/PlayerLane.h"

#include <vlc/vlc.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::atomic<bool> gActive{false};
std::mutex gPlayersLock;
std::vector<libvlc_media_player_t*> gPlayers; // guarded by gPlayersLock; touched on the lane

// What libVLC's decoder logs each time it cannot get an audio output, and
// what the audio output core logs when no module opened.
bool isAudioOutputFailure(std::string_view text)
{
    return text.find("failed to create audio output") != std::string_view::npos
        || text.find("audio output creation failed") != std::string_view::npos;
}

// The audio outputs' own messages ("alsa", "pulse", the core's "audio
// output") and the decoder's failure: not repeated once the fallback runs.
bool isAudioOutputMessage(const char* module, std::string_view text)
{
    if (isAudioOutputFailure(text))
        return true;
    const std::string_view name = module ? module : "";
    return name == "alsa" || name == "pulse" || name == "audio output" || name == "aout"
        || text.find("module not functional") != std::string_view::npos;
}

void moveToDummyOutput()
{
    std::lock_guard guard(gPlayersLock);
    for (libvlc_media_player_t* player : gPlayers)
        libvlc_audio_output_set(player, AudioOutputFallback::dummyOutput);
}

void logCallback(void*, int level, const libvlc_log_t* context, const char* format, va_list arguments)
{
    if (level != LIBVLC_ERROR)
        return;
    const auto message = LibVLCLogMessage<2048>::read(context, format, arguments);
    if (message)
        AudioOutputFallback::receive(level, message->module, message->view());
}

} // namespace

void AudioOutputFallback::install(libvlc_instance_t* instance)
{
    PlayerLane::shared().requireCurrent("AudioOutputFallback::install");
    libvlc_log_set(instance, logCallback, nullptr);
}

void AudioOutputFallback::attach(libvlc_media_player_t* player)
{
    std::lock_guard guard(gPlayersLock);
    gPlayers.push_back(player);
    if (gActive.load())
        libvlc_audio_output_set(player, dummyOutput);
}

void AudioOutputFallback::detach(libvlc_media_player_t* player)
{
    std::lock_guard guard(gPlayersLock);
    gPlayers.erase(std::remove(gPlayers.begin(), gPlayers.end(), player), gPlayers.end());
}

void AudioOutputFallback::receive(int level, const char* module, std::string_view text)
{
    if (level != LIBVLC_ERROR)
        return;
    if (isAudioOutputFailure(text) && !gActive.exchange(true)) {
        qCWarning(lcPlayer) << "no audio output could be opened; playing on without sound";
        // Not from here: libVLC calls this with its own locks held.
        PlayerLane::shared().submit(moveToDummyOutput);
        return;
    }
    if (gActive.load() && isAudioOutputMessage(module, text))
        return;
    std::fprintf(stderr, "%s error: %.*s\n", module ? module : "libvlc", int(text.size()), text.data());
}

bool AudioOutputFallback::isActive()
{
    return gActive.load();
}
