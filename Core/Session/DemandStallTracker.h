#pragma once

// DemandStallTracker decides when the engine's demand has made no progress
// for a whole interval while the player wants data. The session recovery
// model owns one per session run and feeds it once a second with a
// DemandSample read from the engine. Times are seconds of the owner's clock.
// No clock, thread or I/O.

#include <cstdint>
#include <optional>

// One reading of the engine's demand.
struct DemandSample {
    std::int64_t requiredPieces = 0; // pieces the current reads still need
    std::uint64_t progress = 0;      // the engine's progress counter for this demand
    std::uint64_t epoch = 0;         // number of the current demand; a change is a new demand

    friend bool operator==(const DemandSample&, const DemandSample&) = default;
};

class DemandStallTracker {
public:
    // A tracker with the given stall interval (30 s in the application),
    // `since` = now, no sample, no progress seen, nothing stalled.
    DemandStallTracker(double interval, double now) : since(now), m_interval(interval) {}

    double interval() const noexcept { return m_interval; }

    // Feeds one sample (nothing once the session has stopped) and whether
    // data is wanted; returns the new isStalled.
    bool note(const std::optional<DemandSample>& sample, bool wantsData, double now);

    // Forgets the current stretch: no last sample, since = now, not stalled,
    // progress seen, nothing advanced. lastProgress stays.
    void reset(double now);

    std::optional<DemandSample> last; // the last sample taken while data was demanded
    double since = 0;                 // start of the current stretch without progress
    bool isStalled = false;           // no progress for at least interval
    bool madeProgress = false;        // the last sample showed progress or a new epoch
    bool advanced = false;            // the last demanded sample's progress grew
    std::optional<std::uint64_t> lastProgress; // progress of the last sample, demanded or not

    friend bool operator==(const DemandStallTracker&, const DemandStallTracker&) = default;

private:
    double m_interval;
};
