/*
 * Turns a series of pressure observations into a level from 0 to 3, a cache state and a shortfall
 * reason. Each update moves the level first, then judges the shortage conditions, then picks the
 * state, because the later steps read the level just set. Timers kept between calls make a working
 * set or pinning shortage last a while before it counts, while an oversized piece counts at once.
 * Observations must come in time order, since each delay is the difference between nowMs and a
 * stored time.
 */
#include "Streaming/cache_pressure.h"

#include <algorithm>

namespace kestrin {

const char* to_string(CacheState state) {
    switch (state) {
    case CacheState::normal: return "normal";
    case CacheState::reducedPrefetch: return "reducedPrefetch";
    case CacheState::delayed: return "delayed";
    case CacheState::insufficient: return "insufficient";
    }
    return "?";
}

const char* to_string(ShortfallReason reason) {
    switch (reason) {
    case ShortfallReason::none: return "none";
    case ShortfallReason::pieceLargerThanBudget: return "pieceLargerThanBudget";
    case ShortfallReason::workingSetExceedsBudget: return "workingSetExceedsBudget";
    case ShortfallReason::allDataPinned: return "allDataPinned";
    }
    return "?";
}

double pressureObservationIntervalMs(std::int64_t pieceCount) {
    if (pieceCount < 20000) return 20;
    // Integer division keeps the steps whole: 45,999 pieces give 45 ms, and from 200,000 pieces on
    // the result stays at 200.
    return static_cast<double>(std::min<std::int64_t>(pieceCount / 1000, 200));
}

std::int64_t roundUpToPage(std::int64_t bytes) {
    constexpr std::int64_t kPage = 4096;
    if (bytes <= 0) return 0;
    // Adding kPage - 1 would overflow here. The saturated result is the one positive return value
    // that is not a multiple of 4096.
    if (bytes > INT64_MAX - (kPage - 1)) return INT64_MAX;
    return (bytes + kPage - 1) / kPage * kPage;
}

CachePressureGovernor::Outcome CachePressureGovernor::update(const PressureObservation& o) {
    const double t = o.nowMs;
    const CacheState oldState = state;
    const ShortfallReason oldReason = shortfall;

    // Level: up while writes stay parked, down after calm.
    if (o.starved || o.newlyStarved) {
        lastPressureMs = t;
        // Steps are at least escalateMs apart, so lasting starvation needs two more intervals to
        // go from level 1 to 3. The far negative start value lets the first step happen at once.
        if (o.starved && level < 3 && t - lastEscalationMs >= escalateMs) {
            ++level;
            ++escalations;
            lastEscalationMs = t;
        } else if (o.newlyStarved && level <= 0) {
            level = 1;
            ++escalations;
            lastEscalationMs = t;
        }
    } else if (level > 0 && t - lastPressureMs >= relaxMs) {
        --level;
        ++restorations;
        // Restarting the calm period makes each step down cost a full relaxMs: from level 3 to 0
        // takes three seconds with the defaults.
        lastPressureMs = t;
    }
    maxLevel = std::max(maxLevel, level);

    // Conditions.
    const std::int64_t usable = o.usableBytes;
    const bool tooLarge = o.pieceBytes > usable;
    const bool workingSet = !tooLarge && o.neededBytes > usable;
    if (workingSet) {
        if (workingSetSinceMs < 0) workingSetSinceMs = t;
    } else {
        workingSetSinceMs = -1;
    }
    const bool workingSetLong = workingSet && t - workingSetSinceMs >= workingSetMs;
    const bool nothingInFlight = o.freeablePieces == 0 && o.leasedPieces == 0 && o.discardingPieces == 0
        && o.fillingPieces == 0 && o.pendingEvictions == 0;
    // Pinning is only considered at the top level, with nothing that could still free room. A
    // single leased or filling piece stops the pinnedMs timer.
    const bool allPinned = !tooLarge && !workingSet && level >= 3 && o.starved && nothingInFlight;
    if (allPinned) {
        if (pinnedSinceMs < 0) pinnedSinceMs = t;
    } else {
        pinnedSinceMs = -1;
    }
    const bool pinnedLong = allPinned && t - pinnedSinceMs >= pinnedMs;

    // New state and reason.
    CacheState next = CacheState::normal;
    ShortfallReason reason = ShortfallReason::none;
    if (tooLarge || workingSetLong || pinnedLong) {
        next = CacheState::insufficient;
        reason = tooLarge ? ShortfallReason::pieceLargerThanBudget
               : workingSetLong ? ShortfallReason::workingSetExceedsBudget
                                : ShortfallReason::allDataPinned;
        insufficientDwellSinceMs = -1;
    } else {
        bool dwelling = false;
        if (state == CacheState::insufficient) {
            // Once the shortage has cleared, insufficient and its old reason are held for
            // minInsufficientMs. A shortage that returns meanwhile resets this timer, so the hold
            // starts over afterwards.
            if (insufficientDwellSinceMs < 0) insufficientDwellSinceMs = t;
            if (t - insufficientDwellSinceMs < minInsufficientMs) {
                next = CacheState::insufficient;
                reason = shortfall;
                dwelling = true;
            }
        }
        if (!dwelling) {
            insufficientDwellSinceMs = -1;
            // Starvation with nothing in flight is not reported as delayed; until pinnedLong
            // holds, it shows as reducedPrefetch when the level is above 0.
            if (o.starved && !nothingInFlight) next = CacheState::delayed;
            else if (level > 0) next = CacheState::reducedPrefetch;
            else next = CacheState::normal;
            reason = ShortfallReason::none;
        }
    }

    // Counters.
    const bool changed = next != oldState || reason != oldReason;
    if (changed) {
        ++transitions;
        if (next == CacheState::delayed && oldState != CacheState::delayed) ++delayedEntries;
        if (next == CacheState::insufficient && oldState != CacheState::insufficient) ++insufficientEntries;
        if (oldState == CacheState::insufficient && next != CacheState::insufficient) ++recoveries;
    }

    // Keep and return.
    state = next;
    shortfall = reason;
    return Outcome{state, shortfall, level, changed};
}

}  // namespace kestrin
