#pragma once

// RebufferDetector decides, from the player's time reports, when a running
// playback has visibly stalled (an episode) and when it has really recovered.
// The PlaybackMachine owns one per load and feeds it; times are seconds of
// the owner's clock, positions milliseconds. No clock, thread or I/O.
//
// A report is good when the position advanced by at least 0.75 x the
// wall-clock time since the previous report. The stall needed to begin an
// episode follows the longest gap between good reports of the last 10 s, so
// a player that reports time in coarse steps does not stall between reports.

#include <cstdint>
#include <optional>
#include <vector>

struct RebufferDetector {
    struct Report {
        std::int64_t position = 0; // ms
        double at = 0;             // s
        friend bool operator==(const Report&, const Report&) = default;
    };
    struct Gap {
        double gap = 0; // s between two consecutive good reports
        double at = 0;  // s: time of the later one
        friend bool operator==(const Gap&, const Gap&) = default;
    };

    // A detector made at `now`: not rebuffering, 0 episodes, not waiting,
    // stalledSince = now, no report, no run, shownAt 0, no gaps.
    explicit RebufferDetector(double now = 0) : stalledSince(now) {}

    bool isRebuffering = false;
    std::int64_t episodes = 0;  // episodes begun; only grows
    bool isWaiting = false;     // the last update said playback should advance
    double stalledSince = 0;    // last good progress, or start of waiting
    std::optional<Report> lastReport;
    std::optional<double> runStart; // report that began the current good run
    double shownAt = 0;         // when the current episode began
    std::vector<Gap> playingGaps; // entries older than 10 s are dropped

    // Called at every settle of the machine; `waiting` is true while the
    // position is expected to advance.
    void update(bool waiting, double now);

    // Called with every time report the machine accepts.
    void noteReport(std::int64_t position, double now);

    // How long a stall must last before an episode begins: 1 s without
    // recent gaps, else the largest gap of the last 10 s + 0.25 s, within
    // 1 s ... 3 s.
    double enterDelay(double now) const;

    // Restarts the stall clock (a seek was made or settled): stalledSince =
    // now, no last report, no run.
    void restartStallClock(double now);

    friend bool operator==(const RebufferDetector&, const RebufferDetector&) = default;
};
