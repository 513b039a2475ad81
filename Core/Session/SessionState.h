#pragma once

// SessionState: the phase of the current playback as users, models and views
// see it. The player adapter publishes it in every PlaybackSnapshot; the
// PlaybackMachine derives it for a loaded playback. idle, resolvingMetadata
// and choosingFile never come out of the machine: idle is the adapter's state
// with nothing loaded. A value; safe to hand between threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

enum class SessionState : std::uint8_t {
    idle,
    resolvingMetadata,
    choosingFile,
    preparing,
    buffering,
    playing,
    paused,
    seeking,
    ended,
    failed,
    stopping,
};

// Every case in declaration order.
inline constexpr std::array<SessionState, 11> allSessionStates = {
    SessionState::idle,    SessionState::resolvingMetadata, SessionState::choosingFile,
    SessionState::preparing, SessionState::buffering,       SessionState::playing,
    SessionState::paused,  SessionState::seeking,           SessionState::ended,
    SessionState::failed,  SessionState::stopping,
};

// The raw value of a state: its case name ("idle", ..., "stopping").
std::string_view rawValue(SessionState state) noexcept;

// The state whose raw value equals `text` exactly (case-sensitive), or nothing.
std::optional<SessionState> sessionState(std::string_view text) noexcept;
