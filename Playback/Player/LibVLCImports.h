#pragma once

// Every libVLC and libvlccore function the player layer calls, in one list.
// NativeImportCheck looks each one up in the installed libVLC; a function
// added to the layer is added here.

#define KESTRIN_LIBVLC_IMPORTS(X)                                              \
    X(libvlc_new)                                                              \
    X(libvlc_log_set)                                                          \
    X(libvlc_log_get_context)                                                  \
    X(libvlc_audio_output_set)                                                 \
    X(libvlc_get_version)                                                      \
    X(libvlc_media_new_location)                                               \
    X(libvlc_media_add_option)                                                 \
    X(libvlc_media_release)                                                    \
    X(libvlc_media_tracks_get)                                                 \
    X(libvlc_media_tracks_release)                                             \
    X(libvlc_media_player_new)                                                 \
    X(libvlc_media_player_release)                                             \
    X(libvlc_media_player_set_media)                                           \
    X(libvlc_media_player_get_media)                                           \
    X(libvlc_media_player_event_manager)                                       \
    X(libvlc_media_player_play)                                                \
    X(libvlc_media_player_set_pause)                                           \
    X(libvlc_media_player_stop)                                                \
    X(libvlc_media_player_set_time)                                            \
    X(libvlc_media_player_get_time)                                            \
    X(libvlc_media_player_get_length)                                          \
    X(libvlc_media_player_is_playing)                                          \
    X(libvlc_media_player_has_vout)                                            \
    X(libvlc_media_player_add_slave)                                           \
    X(libvlc_event_attach)                                                     \
    X(libvlc_event_detach)                                                     \
    X(libvlc_video_set_format_callbacks)                                       \
    X(libvlc_video_set_callbacks)                                              \
    X(libvlc_video_get_size)                                                   \
    X(libvlc_video_get_track_description)                                      \
    X(libvlc_video_get_spu_description)                                        \
    X(libvlc_video_get_spu)                                                    \
    X(libvlc_video_set_spu)                                                    \
    X(libvlc_audio_get_track_description)                                      \
    X(libvlc_audio_get_track)                                                  \
    X(libvlc_audio_set_track)                                                  \
    X(libvlc_audio_get_volume)                                                 \
    X(libvlc_audio_set_volume)                                                 \
    X(libvlc_audio_get_mute)                                                   \
    X(libvlc_audio_set_mute)                                                   \
    X(libvlc_track_description_list_release)                                   \
    X(var_Type)                                                                \
    X(var_Create)                                                              \
    X(var_SetChecked)
