/*
 * Hands out recovery attempts: trigger opens an episode with an immediate reconnect, and tick then
 * works through steps by the time since the episode began. Both set isRunning and hand out nothing
 * while it is true; the owner has to clear it when the attempt completes.
 */
#include "Core/Session/RecoveryPolicy.h"

std::optional<RecoveryLevel> recoveryLevel(std::int32_t rawValue) noexcept
{
    if (rawValue < 0 || rawValue > 2)
        return std::nullopt;
    return static_cast<RecoveryLevel>(rawValue);
}

std::vector<RecoveryPolicy::Step> RecoveryPolicy::followUps()
{
    return {{5, RecoveryLevel::dropConnections}, {15, RecoveryLevel::reconnect}, {30, RecoveryLevel::dropConnections}};
}

RecoveryPolicy RecoveryPolicy::standard()
{
    RecoveryPolicy policy;
    policy.steps = followUps();
    policy.settleTime = 10;
    return policy;
}

std::optional<RecoveryPolicy::Action> RecoveryPolicy::trigger(Cause, double now)
{
    if (isRunning || (lastAttempt && now - *lastAttempt < 2)) {
        ++coalesced;
        return std::nullopt;
    }
    ++episodes;
    episodeStart = now;
    nextFollowUp = 0;
    ++attempts;
    lastAttempt = now;
    isRunning = true;
    return Action{RecoveryLevel::reconnect};
}

std::optional<RecoveryPolicy::Action> RecoveryPolicy::tick(double idle, bool demanded, double now)
{
    if (!episodeStart || isRunning)
        return std::nullopt;
    if (demanded) {
        if (nextFollowUp < steps.size()) {
            const Step step = steps[nextFollowUp];
            if (now - *episodeStart < step.after)
                return std::nullopt;
            // With the standard steps, a tick at 5 s with idle 2 skips the first step, and the
            // next chance comes at 15 s.
            ++nextFollowUp; // used up whether or not it runs
            if (idle < 3)
                return std::nullopt;
            ++attempts;
            lastAttempt = now;
            isRunning = true;
            return Action{step.level};
        }
        // An attempt at 30 s keeps the episode open until 40 s; without demand it closes at once.
        if (lastAttempt && now - *lastAttempt < settleTime)
            return std::nullopt;
    }
    closeEpisode();
    return std::nullopt;
}
