#pragma once

// What goes between the PlaybackMachine and the player layer:
// PlaybackCommand is an instruction the machine hands out for the player,
// PlaybackEngineEvent a report of the player the owner feeds in.
// Both are values; safe to hand between threads.

#include "Core/Session/Generation.h"

#include <cstdint>
#include <string>

class PlaybackCommand {
public:
    enum class Kind : std::uint8_t { seek, play, pause };

    static PlaybackCommand seek(std::int64_t milliseconds, Generation generation)
    {
        return PlaybackCommand(Kind::seek, milliseconds, generation);
    }
    static PlaybackCommand play() { return PlaybackCommand(Kind::play, 0, Generation()); }
    static PlaybackCommand pause() { return PlaybackCommand(Kind::pause, 0, Generation()); }

    Kind kind() const noexcept { return m_kind; }
    // The target and generation of a seek; 0 for play and pause.
    std::int64_t milliseconds() const noexcept { return m_milliseconds; }
    Generation generation() const noexcept { return m_generation; }

    friend bool operator==(const PlaybackCommand&, const PlaybackCommand&) = default;

private:
    PlaybackCommand(Kind kind, std::int64_t milliseconds, Generation generation)
        : m_kind(kind), m_milliseconds(milliseconds), m_generation(generation) {}

    Kind m_kind;
    std::int64_t m_milliseconds;
    Generation m_generation;
};

class PlaybackEngineEvent {
public:
    // time and duration carry milliseconds; the others are the player states.
    enum class Kind : std::uint8_t {
        time, duration, opening, buffering, playing, paused, stopped, ended, error,
    };

    static PlaybackEngineEvent time(std::int64_t milliseconds)
    {
        return PlaybackEngineEvent(Kind::time, milliseconds);
    }
    static PlaybackEngineEvent duration(std::int64_t milliseconds)
    {
        return PlaybackEngineEvent(Kind::duration, milliseconds);
    }
    static PlaybackEngineEvent opening() { return PlaybackEngineEvent(Kind::opening); }
    static PlaybackEngineEvent buffering() { return PlaybackEngineEvent(Kind::buffering); }
    static PlaybackEngineEvent playing() { return PlaybackEngineEvent(Kind::playing); }
    static PlaybackEngineEvent paused() { return PlaybackEngineEvent(Kind::paused); }
    static PlaybackEngineEvent stopped() { return PlaybackEngineEvent(Kind::stopped); }
    static PlaybackEngineEvent ended() { return PlaybackEngineEvent(Kind::ended); }
    static PlaybackEngineEvent error() { return PlaybackEngineEvent(Kind::error); }

    Kind kind() const noexcept { return m_kind; }
    // The reported time or duration; 0 for the state reports.
    std::int64_t milliseconds() const noexcept { return m_milliseconds; }

    friend bool operator==(const PlaybackEngineEvent&, const PlaybackEngineEvent&) = default;

private:
    explicit PlaybackEngineEvent(Kind kind, std::int64_t milliseconds = 0)
        : m_kind(kind), m_milliseconds(milliseconds) {}

    Kind m_kind;
    std::int64_t m_milliseconds;
};

// Log texts: "seek(1500, generation: 3)", "play", "time(1500)", "paused".
std::string to_string(const PlaybackCommand& command);
std::string to_string(const PlaybackEngineEvent& event);
