#pragma once

// Playing on without sound where no audio output works. Without a sound
// device or server libVLC tries to open an audio output again for every
// audio block, and each try logs a group of errors (alsa-lib writes its own
// lines too) and costs time. The fallback is the libVLC instance's logger:
// at the first failure to create an audio output it logs one warning and
// moves every player to libVLC's dummy output, which takes the audio and
// plays nothing; players made later start on it. libVLC's other error
// messages go on to standard error, one line each, as libVLC's own logger
// wrote them.
//
// Thread: install(), attach() and detach() on the player lane; receive() on
// libVLC's threads (any, several at once); isActive() anywhere.

#include <string_view>

struct libvlc_instance_t;
struct libvlc_media_player_t;

class AudioOutputFallback {
public:
    // The name of libVLC's dummy audio output module.
    static constexpr const char* dummyOutput = "adummy";

    // Makes the fallback `instance`'s logger (a harness's log capture may
    // replace it later; harness runs use the dummy output from the start).
    static void install(libvlc_instance_t* instance);
    // A player made on the instance; it starts on the dummy output once the
    // fallback is active. Detached before it is released.
    static void attach(libvlc_media_player_t* player);
    static void detach(libvlc_media_player_t* player);

    // One libVLC message at a libVLC level; `module` may be null.
    static void receive(int level, const char* module, std::string_view text);
    // An audio output failed to open in this process.
    static bool isActive();
};
