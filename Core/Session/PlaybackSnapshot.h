#pragma once

// PlaybackSnapshot: the player state shown to users and models, published
// by the player adapter as its `session`. A value, compared field by field;
// safe to hand between threads.

#include "Core/Session/PlaybackFailure.h"
#include "Core/Session/SessionState.h"
#include "Core/Session/StartupProgress.h"

#include <cstdint>
#include <optional>

struct PlaybackSnapshot {
    SessionState state = SessionState::idle; // the machine's phase at publishing time
    std::int64_t position = 0;  // ms; the target of a pending seek while seeking
    std::int64_t duration = 0;  // ms as last reported; 0 while unknown
    bool wantsPlay = false;     // the user wants playback to run
    bool showsBuffering = false; // a buffering indicator is due (before the first frame)
    bool hasRenderedFirstFrame = false; // stays true for the rest of the load
    bool isRebuffering = false;  // the rebuffer detector shows a stall episode
    std::int64_t rebufferEpisodes = 0;
    std::optional<PlaybackFailure> failure; // the one failure of this playback
    bool isSeeking = false;      // a seek is pending
    std::optional<StartupProgress> startup; // while the startup buffer runs

    // No playback loaded: idle, zeros, false flags, no failure, no startup.
    static PlaybackSnapshot idle() { return PlaybackSnapshot(); }

    // Being torn down: stopping with the machine's last position and
    // duration, otherwise the idle values.
    static PlaybackSnapshot stopping(std::int64_t position, std::int64_t duration)
    {
        PlaybackSnapshot snapshot;
        snapshot.state = SessionState::stopping;
        snapshot.position = position;
        snapshot.duration = duration;
        return snapshot;
    }

    friend bool operator==(const PlaybackSnapshot&, const PlaybackSnapshot&) = default;
};
