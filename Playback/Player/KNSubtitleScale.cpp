#include "Playback/Player/KNSubtitleScale.h"

#include <vlc/vlc.h>

// libvlccore's object variables. A libVLC 3 media player begins with the
// common object header, so its handle is a vlc_object_t.
#include <vlc_common.h>
#include <vlc_variables.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kVariable = "sub-text-scale";
constexpr const char* kMargin = "sub-margin";

// Sets the margin on every video output below `object` (the player makes
// them as its children; the walk goes a few levels down in case a version
// nests them).
void setOnVideoOutputs(vlc_object_t* object, std::int64_t pixels, int depth)
{
    if (depth > 3)
        return;
    vlc_list_t* children = vlc_list_children(object);
    if (children == nullptr)
        return;
    for (int i = 0; i < children->i_count; ++i) {
        auto* child = static_cast<vlc_object_t*>(children->p_values[i].p_address);
        if (child == nullptr)
            continue;
        const char* type = child->obj.object_type;
        if (type != nullptr && std::strcmp(type, "video output") == 0) {
            if (var_Type(child, kMargin) != 0)
                var_SetInteger(child, kMargin, pixels);
        } else {
            setOnVideoOutputs(child, pixels, depth + 1);
        }
    }
    vlc_list_release(children);
}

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

bool KNSetSubtitleMargin(KNLibVLCPlayerProvider* player, std::int64_t pixels)
{
    libvlc_media_player_t* handle = KNLibVLCPlayer(player);
    if (handle == nullptr)
        return false;
    auto* object = reinterpret_cast<vlc_object_t*>(handle);
    pixels = std::max<std::int64_t>(0, pixels);
    if (var_Type(object, kMargin) == 0 && var_Create(object, kMargin, VLC_VAR_INTEGER | VLC_VAR_DOINHERIT) != 0)
        return false;
    if (var_SetInteger(object, kMargin, pixels) != VLC_SUCCESS)
        return false;
    setOnVideoOutputs(object, pixels, 0);
    return true;
}
