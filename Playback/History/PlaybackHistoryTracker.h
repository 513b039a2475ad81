#pragma once

// PlaybackHistoryTracker decides, for one recording session, when the
// playback position must be stored and when the file counts as watched to
// the end. A plain value owned by the history recorder on the GUI thread: it
// does no I/O, reads no clock and knows no history key. Every operation
// takes the current time (seconds of a monotonic clock, as double) and
// returns the actions to record.
//
// A position is stored after 1 s of real forward play (rendered frames,
// steps of 1 to 3000 ms), after every settled seek and every pause, at most
// every 4 s while playing, and once more at the end. A file is completed
// when it ended within 3 s of its end after at least 250 ms of play since
// the last seek, or when the session finishes within 3 s of the end or at
// 90 % of it.

#include "Core/Session/PlaybackSnapshot.h"

#include <cstdint>
#include <optional>
#include <vector>

class PlaybackHistoryTracker {
public:
    enum class Reason { firstProgress, periodic, pause, settledSeek, ended, failure, stop, restart };

    class Action {
    public:
        enum class Kind { checkpoint, completed };

        static Action checkpoint(std::int64_t positionMs, std::optional<std::int64_t> durationMs, Reason reason)
        {
            return Action(Kind::checkpoint, positionMs, durationMs, reason);
        }
        static Action completed(std::optional<std::int64_t> durationMs)
        {
            return Action(Kind::completed, 0, durationMs, Reason::ended);
        }

        Kind kind() const noexcept { return m_kind; }
        bool isCheckpoint() const noexcept { return m_kind == Kind::checkpoint; }
        // The checkpoint's position; 0 for `completed`.
        std::int64_t positionMs() const noexcept { return m_positionMs; }
        std::optional<std::int64_t> durationMs() const noexcept { return m_durationMs; }
        // The checkpoint's reason; meaningless for `completed`.
        Reason reason() const noexcept { return m_reason; }

        friend bool operator==(const Action& a, const Action& b)
        {
            if (a.m_kind != b.m_kind || a.m_durationMs != b.m_durationMs)
                return false;
            return a.m_kind == Kind::completed || (a.m_positionMs == b.m_positionMs && a.m_reason == b.m_reason);
        }

    private:
        Action(Kind kind, std::int64_t positionMs, std::optional<std::int64_t> durationMs, Reason reason)
            : m_kind(kind), m_positionMs(positionMs), m_durationMs(durationMs), m_reason(reason)
        {
        }
        Kind m_kind;
        std::int64_t m_positionMs;
        std::optional<std::int64_t> m_durationMs;
        Reason m_reason;
    };

    // A fresh tracker for a session that begins at `time`.
    explicit PlaybackHistoryTracker(double time) : lastCheckpointAt(time) {}

    // Every player snapshot: at most two actions.
    std::vector<Action> observe(const PlaybackSnapshot& snapshot, double time);
    // Every tick of the recorder: at most one `periodic` checkpoint.
    std::vector<Action> tick(double time);
    // Playback restarts from 0: one `restart` checkpoint.
    std::vector<Action> restart(double time);
    // The session ends: a `stop` checkpoint, a completion or nothing.
    std::vector<Action> finish(double time);

    // Read by the recorder and by tests.
    bool hasPlayed = false;             // at least 1000 ms of this viewing were watched
    bool isCompleted = false;           // a completion was reported for this viewing
    std::int64_t watchedMs = 0;         // forward play counted in this viewing
    std::int64_t progressSinceSettle = 0; // forward play counted since the last seek began or the last restart
    std::optional<PlaybackSnapshot> previous; // the last counted snapshot
    std::optional<std::int64_t> settledPosition;   // position of the last counted snapshot
    std::optional<std::int64_t> submittedPosition; // of the last checkpoint; none after a completion
    std::optional<std::int64_t> duration;          // the last positive duration seen
    double lastCheckpointAt;            // time of the last action
    bool wasSeeking = false;
    bool lastWantsPlay = true;
    bool failureHandled = false;
    bool endHandled = false;

private:
    std::vector<Action> handleEnd(const PlaybackSnapshot& snapshot);
    void record(std::vector<Action>& actions, Action action, double time);
};
