#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrin {

enum class CacheState : std::uint8_t {
    normal = 0,
    reducedPrefetch = 1,  // pressure level above 0: read-ahead is scaled down
    delayed = 2,          // writes starved now, but something will free room
    insufficient = 3,     // the budget cannot hold what is needed (see ShortfallReason)
};

enum class ShortfallReason : std::uint8_t {
    none = 0,
    pieceLargerThanBudget = 1,
    workingSetExceedsBudget = 2,
    allDataPinned = 3,
};

// Names as published in events and to the application; values above 3 give "?".
const char* to_string(CacheState state);
const char* to_string(ShortfallReason reason);

// What the rest of the system sees of the cache pressure.
struct CachePressureReport {
    CacheState state = CacheState::normal;
    ShortfallReason shortfall = ShortfallReason::none;
    std::int32_t level = 0;          // 0 to 3
    std::int64_t budgetBytes = 0;    // the store's budget
    std::int64_t usableBytes = 0;    // part of the budget usable for pieces
    std::int64_t pieceBytes = 0;     // largest piece of the file, in allocation units
    std::int64_t neededBytes = 0;    // working set, reserved bytes or pieceBytes (by reason)

    bool operator==(const CachePressureReport&) const = default;
};

// One input of the governor.
struct PressureObservation {
    double nowMs = 0;                // milliseconds since the streamer started
    std::int64_t usableBytes = 0;
    std::int64_t pieceBytes = 0;
    std::int64_t neededBytes = 0;    // working set of the pending reads
    bool starved = false;            // writes are parked waiting for room now
    bool newlyStarved = false;       // a write was parked since the previous observation
    std::int32_t freeablePieces = 0;
    std::int32_t leasedPieces = 0;
    std::int32_t discardingPieces = 0;
    std::int32_t fillingPieces = 0;
    std::int32_t pendingEvictions = 0;
};

// The level / state machine of cache pressure. Time comes only from the
// observations, so the caller's clock is the governor's clock.
// Thread: not thread-safe; the streamer calls it on the policy thread under
// its planning mutex.
class CachePressureGovernor {
public:
    struct Outcome {
        CacheState state = CacheState::normal;
        ShortfallReason shortfall = ShortfallReason::none;
        int level = 0;
        bool changed = false;  // state or shortfall differs from before
    };

    Outcome update(const PressureObservation& o);

    double escalateMs = 100;
    double relaxMs = 1000;
    double workingSetMs = 250;
    double pinnedMs = 1000;
    double minInsufficientMs = 500;

    CacheState state = CacheState::normal;
    ShortfallReason shortfall = ShortfallReason::none;
    int level = 0;

    std::uint64_t escalations = 0;          // "pressureEscalations"
    std::uint64_t restorations = 0;         // "pressureRestorations"
    std::uint64_t transitions = 0;          // "cacheStateTransitions"
    std::uint64_t insufficientEntries = 0;  // "insufficientBudgetEvents"
    std::uint64_t delayedEntries = 0;       // "delayedEvents"
    std::uint64_t recoveries = 0;           // "pressureRecoveries"
    int maxLevel = 0;                       // "pressureMaxLevel"

    double lastEscalationMs = -1e18;
    double lastPressureMs = -1e18;
    double workingSetSinceMs = -1;          // -1: timer not running
    double pinnedSinceMs = -1;
    double insufficientDwellSinceMs = -1;
};

// Milliseconds between two pressure observations for a torrent of
// `pieceCount` pieces: 20 below 20 000 pieces, else pieceCount / 1000 up to 200.
double pressureObservationIntervalMs(std::int64_t pieceCount);

// Working set of the given head pieces: each piece's size rounded up to a
// multiple of 4096 bytes, summed; saturates at INT64_MAX instead of wrapping.
// `pieceSize` answers the size in bytes of a piece (negative counts as 0).
template <class PieceSizeFn>
std::int64_t workingSetBytes(const std::vector<std::int32_t>& heads, PieceSizeFn&& pieceSize);

std::int64_t roundUpToPage(std::int64_t bytes);  // multiple of 4096, saturating

template <class PieceSizeFn>
std::int64_t workingSetBytes(const std::vector<std::int32_t>& heads, PieceSizeFn&& pieceSize) {
    std::int64_t sum = 0;
    for (std::int32_t piece : heads) {
        std::int64_t add = roundUpToPage(static_cast<std::int64_t>(pieceSize(piece)));
        if (__builtin_add_overflow(sum, add, &sum)) return INT64_MAX;
    }
    return sum;
}

}  // namespace kestrin
