/*
 * Keeps a short history of the position's progress and turns it into the start and end of stall
 * episodes. noteReport judges each report and moves stalledSince forward on a good one; update
 * compares the age of stalledSince with enterDelay. Reports alone never change isRebuffering, so a
 * stall or a recovery shows only at the next update.
 */
#include "Core/Session/RebufferDetector.h"

#include <algorithm>

namespace {

constexpr double kGapWindow = 10;      // s of gaps that count
constexpr double kGoodRate = 0.75;     // share of real time a good report advances
constexpr double kMinDelay = 1;        // s
constexpr double kMaxDelay = 3;        // s
constexpr double kDelayMargin = 0.25;  // s added to the largest gap
constexpr double kRecoveryRun = 1.5;   // s of good progress that end an episode
constexpr double kMinShown = 2;        // s an episode stays shown

} // namespace

double RebufferDetector::enterDelay(double now) const
{
    std::optional<double> largest;
    for (const Gap& entry : playingGaps) {
        // Recent gaps of 0.5 s and 1.6 s give a delay of 1.85 s; 0.5 s alone gives 0.75 s, raised
        // to 1 s.
        if (now - entry.at <= kGapWindow)
            largest = std::max(largest.value_or(entry.gap), entry.gap);
    }
    if (!largest)
        return kMinDelay;
    return std::clamp(*largest + kDelayMargin, kMinDelay, kMaxDelay);
}

void RebufferDetector::noteReport(std::int64_t position, double now)
{
    if (lastReport && now > lastReport->at) {
        const double elapsed = now - lastReport->at;
        // In double: positions are outside input and their difference must not overflow.
        const double advanced = static_cast<double>(position) - static_cast<double>(lastReport->position);
        // Two seconds after the last report, the position must have advanced by at least 1500 ms.
        if (advanced >= 1000 * elapsed * kGoodRate) {
            if (!runStart)
                runStart = lastReport->at;
            stalledSince = now;
            std::erase_if(playingGaps, [now](const Gap& entry) { return now - entry.at > kGapWindow; });
            playingGaps.push_back(Gap{elapsed, now});
        } else {
            runStart.reset();
        }
    }
    lastReport = Report{position, now};
}

void RebufferDetector::update(bool waiting, double now)
{
    if (!waiting) {
        isRebuffering = false;
        isWaiting = false;
        return;
    }
    // Time spent not waiting, such as a pause, must not count as a stall or be measured as a gap.
    if (!isWaiting) {
        stalledSince = now;
        lastReport.reset();
        runStart.reset();
    }
    if (isRebuffering) {
        if (runStart && lastReport) {
            const bool reportsArrive = enterDelay(now) > now - lastReport->at;
            const bool ranLongEnough = lastReport->at - *runStart >= kRecoveryRun;
            const bool shownLongEnough = now - shownAt >= kMinShown;
            if (reportsArrive && ranLongEnough && shownLongEnough)
                isRebuffering = false;
        }
    } else if (now - stalledSince >= enterDelay(now)) {
        isRebuffering = true;
        shownAt = now;
        ++episodes;
        // Progress from before the episode must not count towards its recovery.
        runStart.reset();
    }
    isWaiting = true;
}

void RebufferDetector::restartStallClock(double now)
{
    stalledSince = now;
    lastReport.reset();
    runStart.reset();
}
