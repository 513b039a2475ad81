/*
 * Measures how long demanded data has gone without progress, restarting the stretch whenever
 * demand ends, changes epoch or moves.
 */
#include "Core/Session/DemandStallTracker.h"

bool DemandStallTracker::note(const std::optional<DemandSample>& sample, bool wantsData, double now)
{
    if (!sample) {
        reset(now);
        return false;
    }
    // Unsigned comparison: the counter is an engine total, never negative.
    const bool grew = lastProgress && *lastProgress < sample->progress;
    // Stored before the demand test, so progress made while nothing was wanted is not counted as
    // an advance later.
    lastProgress = sample->progress;
    if (!wantsData || sample->requiredPieces <= 0) {
        reset(now);
        return false;
    }
    advanced = grew;
    if (!last || last->epoch != sample->epoch) {
        since = now;
        madeProgress = true;
    } else {
        // Any difference restarts the stretch, even a lower counter, whereas advanced needs
        // growth.
        madeProgress = sample->progress != last->progress;
        if (madeProgress)
            since = now;
    }
    last = sample;
    // With an interval of 30 and since at 100, the stall begins at exactly 130.
    isStalled = now - since >= m_interval;
    return isStalled;
}

void DemandStallTracker::reset(double now)
{
    last.reset();
    since = now;
    isStalled = false;
    madeProgress = true;
    advanced = false;
}
