#pragma once

// RecoveryPolicy: the pure decision logic of session recovery. It numbers
// recovery episodes, decides which RecoveryLevel runs and when, coalesces
// requests that arrive too close together, and ends an episode once it has
// settled. Times are seconds of the owner's clock. A value; no clock,
// thread or I/O.

#include <cstdint>
#include <optional>
#include <vector>

// Ordered by strength; the engine defines each level's work.
enum class RecoveryLevel : std::int32_t {
    refreshDemand = 0,   // re-apply the current priorities
    reconnect = 1,       // also reconnect and re-announce to the swarm
    dropConnections = 2, // also drop the peer connections
};

// The level of that raw value, or nothing.
std::optional<RecoveryLevel> recoveryLevel(std::int32_t rawValue) noexcept;

struct RecoveryPolicy {
    // Why an episode is asked for; it does not change the decision.
    enum class Cause : std::uint8_t { networkChange, wake, stall, userRetry };

    struct Step {
        double after = 0; // seconds after the episode began
        RecoveryLevel level = RecoveryLevel::reconnect;
        friend bool operator==(const Step&, const Step&) = default;
    };

    struct Action {
        RecoveryLevel level = RecoveryLevel::reconnect;
        friend bool operator==(const Action&, const Action&) = default;
    };

    // (5 s, dropConnections), (15 s, reconnect), (30 s, dropConnections).
    static std::vector<Step> followUps();
    // The application's policy: followUps(), settle time 10 s.
    static RecoveryPolicy standard();

    std::vector<Step> steps;    // follow-ups of an episode, in order
    double settleTime = 10;     // how long after the last attempt an episode stays open
    int attempts = 0;           // attempts handed out
    int episodes = 0;           // episodes begun
    int coalesced = 0;          // trigger requests refused
    std::optional<double> episodeStart;
    std::size_t nextFollowUp = 0;
    std::optional<double> lastAttempt;
    bool isRunning = false;     // an attempt was handed out and has not completed

    // Begins an episode with `reconnect`, unless an attempt runs or the last
    // one was handed out less than 2 s ago (then counted as coalesced).
    std::optional<Action> trigger(Cause cause, double now);

    // The follow-up due at `now`, if any; closes the episode once its steps
    // are used and the settle time passed, or at once without demand.
    std::optional<Action> tick(double idle, bool demanded, double now);

    bool hasOpenEpisode() const noexcept { return episodeStart.has_value(); }
    void closeEpisode() noexcept
    {
        episodeStart.reset();
        nextFollowUp = 0;
    }

    friend bool operator==(const RecoveryPolicy&, const RecoveryPolicy&) = default;
};
