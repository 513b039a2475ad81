#include "Playback/Player/KNSubtitleScale.h"

#include <vlc/vlc.h>

// libvlccore's object variables. A libVLC 3 media player begins with the
// common object header, so its handle is a vlc_object_t.
#include <vlc_common.h>
#include <vlc_variables.h>

namespace {

constexpr const char* kVariable = "sub-text-scale";

} // namespace

libvlc_media_player_t* KNLibVLCPlayer(KNLibVLCPlayerProvider* player)
{
    return player != nullptr ? player->libVLCMediaPlayer() : nullptr;
}

bool KNSetSubtitleTextScale(KNLibVLCPlayerProvider* player, std::int64_t scale)
{
    libvlc_media_player_t* handle = KNLibVLCPlayer(player);
    if (handle == nullptr)
        return false;
    auto* object = reinterpret_cast<vlc_object_t*>(handle);

    if (var_Type(object, kVariable) == 0 && var_Create(object, kVariable, VLC_VAR_INTEGER | VLC_VAR_DOINHERIT) != 0)
        return false;

    vlc_value_t value;
    value.i_int = KNClampSubtitleTextScale(scale);
    return var_SetChecked(object, kVariable, VLC_VAR_INTEGER, value) == VLC_SUCCESS;
}
