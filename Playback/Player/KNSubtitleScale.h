#pragma once

// Applies the user's subtitle size to a running libVLC player through the
// player variable "sub-text-scale" (a percentage of the normal subtitle text
// size), and lifts its subtitles off the picture's bottom through
// "sub-margin" (pixels of the picture); the libVLC media-player API exposes
// neither.
//
// Thread: call only where the player may be driven (the player adapter's
// serial lane). No state of its own.

#include <cstdint>

struct libvlc_media_player_t;

// What the player layer hands to the façade: an object that may wrap a
// libVLC media player.
class KNLibVLCPlayerProvider {
public:
    virtual ~KNLibVLCPlayerProvider() = default;
    // The wrapped player, or null when there is none (yet).
    virtual libvlc_media_player_t* libVLCMediaPlayer() = 0;
};

// The libVLC player behind `player`; null when `player` is null or wraps none.
libvlc_media_player_t* KNLibVLCPlayer(KNLibVLCPlayerProvider* player);

// Sets "sub-text-scale" on the player behind `player` to `scale` clamped to
// 10...500, creating the variable (integer, inherited from the parents) when
// the player does not have it yet. True when the variable now holds the
// clamped value; false, touching nothing, when there is no player.
bool KNSetSubtitleTextScale(KNLibVLCPlayerProvider* player, std::int64_t scale);

// Sets "sub-margin" to `pixels` (at least 0): on the player, which the video
// outputs made later inherit, and on each video output it runs now (which
// moves the subtitles at once). False, touching nothing, when there is no
// player.
bool KNSetSubtitleMargin(KNLibVLCPlayerProvider* player, std::int64_t pixels);

// The clamp applied by KNSetSubtitleTextScale. Pure.
constexpr std::int64_t KNClampSubtitleTextScale(std::int64_t scale)
{
    return scale < 10 ? 10 : (scale > 500 ? 500 : scale);
}
