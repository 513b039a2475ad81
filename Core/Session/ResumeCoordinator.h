#pragma once

// ResumeCoordinator decides once per playback whether a saved position still
// fits the media, as soon as the player reports a usable snapshot: seek to a
// corrected position and tell the user, tell the user only, or go back to
// the beginning. A plain value with no clock and no side effects; the
// opening workflow feeds it every published snapshot on the GUI thread and
// performs the returned actions in order.

#include "Core/Session/PlaybackSnapshot.h"

#include <cstdint>
#include <optional>
#include <vector>

class ResumeCoordinator {
public:
    // Progress of the decision: waiting, then restored(positionMs) or
    // abandoned; both are final.
    class Phase {
    public:
        enum class Kind : std::uint8_t { restored, waiting, abandoned };

        static Phase restored(std::int64_t positionMs) { return Phase(Kind::restored, positionMs); }
        static Phase waiting() { return Phase(Kind::waiting, 0); }
        static Phase abandoned() { return Phase(Kind::abandoned, 0); }

        Kind kind() const noexcept { return m_kind; }
        // The position of restored; 0 otherwise.
        std::int64_t positionMs() const noexcept { return m_positionMs; }

        friend bool operator==(const Phase&, const Phase&) = default;

    private:
        Phase(Kind kind, std::int64_t positionMs) : m_kind(kind), m_positionMs(positionMs) {}
        Kind m_kind;
        std::int64_t m_positionMs;
    };

    class Action {
    public:
        enum class Kind : std::uint8_t { seek, announce };

        // Move the playback to the position.
        static Action seek(std::int64_t positionMs) { return Action(Kind::seek, positionMs); }
        // Tell the user that playback resumes at the position.
        static Action announce(std::int64_t positionMs) { return Action(Kind::announce, positionMs); }

        Kind kind() const noexcept { return m_kind; }
        std::int64_t positionMs() const noexcept { return m_positionMs; }

        friend bool operator==(const Action&, const Action&) = default;

    private:
        Action(Kind kind, std::int64_t positionMs) : m_kind(kind), m_positionMs(positionMs) {}
        Kind m_kind;
        std::int64_t m_positionMs;
    };

    // The saved position the player was opened at and the media duration
    // recorded with it; phase waiting.
    ResumeCoordinator(std::int64_t savedMs, std::optional<std::int64_t> recordedDurationMs)
        : m_savedMs(savedMs), m_recordedDurationMs(recordedDurationMs) {}

    std::int64_t savedMs() const noexcept { return m_savedMs; }
    std::optional<std::int64_t> recordedDurationMs() const noexcept { return m_recordedDurationMs; }

    // The owner sets abandoned itself when the user seeks while waiting.
    Phase phase = Phase::waiting();

    // Looks at one snapshot; returns the actions to perform in order.
    std::vector<Action> observe(const PlaybackSnapshot& snapshot);

    friend bool operator==(const ResumeCoordinator&, const ResumeCoordinator&) = default;

private:
    std::int64_t m_savedMs;
    std::optional<std::int64_t> m_recordedDurationMs;
};
