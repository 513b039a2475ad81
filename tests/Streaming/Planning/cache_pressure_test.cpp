/*
 * Drives the cache pressure governor through hand-written timelines and checks the state,
 * shortfall reason and level it reports after each update. The governor reads time only from the
 * observations, so the tests need no sleeping and can probe the last millisecond before a limit
 * and the limit itself. It remembers earlier updates, which makes the order of the steps part of
 * each test. Counters are compared once a timeline has ended. The last tests cover the enum names
 * and the helpers for the observation interval and the working set.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Streaming/cache_pressure.h"

namespace kestrin {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

// One step of a governor timeline: the observation and what must follow.
struct Step {
    // Milliseconds on the test's own clock, copied to nowMs; steps must be listed in rising order.
    double t;
    bool starved;
    bool newlyStarved;
    std::int32_t freeable;  // freeable pieces; the other counts stay 0
    CacheState state;
    ShortfallReason reason;
    int level;
};

// The defaults describe a roomy budget: 64 MiB usable for 1 MiB pieces with 1 MiB needed, so only
// the starved flags and the freeable count can cause pressure. Tests shrink usable or raise needed
// to provoke the other shortfalls. The expected fields of the step are not read here.
PressureObservation observe(const Step& s, std::int64_t usable = 64 * kMiB, std::int64_t needed = kMiB) {
    PressureObservation o;
    o.nowMs = s.t;
    o.usableBytes = usable;
    o.pieceBytes = kMiB;
    o.neededBytes = needed;
    o.starved = s.starved;
    o.newlyStarved = s.newlyStarved;
    o.freeablePieces = s.freeable;
    return o;
}

// Feeds the steps to one governor, whose timers and level carry over from step to step. A mismatch
// does not end the loop, so the first reported time is the one to look at, since later failures
// may follow from it.
void run(CachePressureGovernor& g, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        const auto out = g.update(observe(s));
        EXPECT_EQ(out.state, s.state) << "t=" << s.t;
        EXPECT_EQ(out.shortfall, s.reason) << "t=" << s.t;
        EXPECT_EQ(out.level, s.level) << "t=" << s.t;
    }
}

using S = CacheState;
using R = ShortfallReason;

// The level rises at 0, 100 and 200 ms. Nothing is freeable from 200 on, so the pinned window of
// 1000 ms ends at 1200; the steps at 199 and 1199 show that neither limit fires early.
TEST(CachePressureGovernor, ParkedWritesEscalateEvery100msThenPinnedBecomesInsufficient) {
    CachePressureGovernor g;
    run(g, {
        {0, true, true, 5, S::delayed, R::none, 1},      // first parked write: level 1 at once
        {50, true, false, 5, S::delayed, R::none, 1},
        {100, true, false, 5, S::delayed, R::none, 2},
        {199, true, false, 5, S::delayed, R::none, 2},
        {200, true, false, 0, S::reducedPrefetch, R::none, 3},  // nothing freeable: pinned timer starts
        {1199, true, false, 0, S::reducedPrefetch, R::none, 3},
        {1200, true, false, 0, S::insufficient, R::allDataPinned, 3},
        {1300, true, false, 0, S::insufficient, R::allDataPinned, 3},
    });
    // Counts the rises 0 to 1, 1 to 2 and 2 to 3. Level 3 is the top, so more starving adds
    // nothing.
    EXPECT_EQ(g.escalations, 3u);
    EXPECT_EQ(g.maxLevel, 3);
    EXPECT_EQ(g.delayedEntries, 1u);
    EXPECT_EQ(g.insufficientEntries, 1u);
    EXPECT_EQ(g.transitions, 3u);  // delayed, reducedPrefetch, insufficient
}

// The first window opens at 0 and would end at 1000. The freeable piece seen at 900 clears it, so
// the window that opens at 1000 must run in full until 2000. The level stays at 3 throughout, as
// freeable pieces do not lower it.
TEST(CachePressureGovernor, SomethingFreeableInterruptsThePinnedWindow) {
    CachePressureGovernor g;
    run(g, {
        {0, true, true, 0, S::reducedPrefetch, R::none, 1},
        {100, true, false, 0, S::reducedPrefetch, R::none, 2},
        {200, true, false, 0, S::reducedPrefetch, R::none, 3},
        {900, true, false, 1, S::delayed, R::none, 3},           // timer cleared
        {1000, true, false, 0, S::reducedPrefetch, R::none, 3},  // restarts here
        {1999, true, false, 0, S::reducedPrefetch, R::none, 3},
        {2000, true, false, 0, S::insufficient, R::allDataPinned, 3},
    });
}

TEST(CachePressureGovernor, InsufficientDwellsFor500msBeforeOneRecovery) {
    CachePressureGovernor g;
    // Half a MiB cannot hold a 1 MiB piece, so the governor is insufficient from the first update.
    PressureObservation tooLarge = observe({0, false, false, 0, S::normal, R::none, 0}, kMiB / 2);
    auto out = g.update(tooLarge);
    ASSERT_EQ(out.state, S::insufficient);
    EXPECT_EQ(out.shortfall, R::pieceLargerThanBudget);
    // The dwell counts from the first update without the shortage, at 100, and not from entering
    // the state at 0, so recovery comes at 600. Until then the old reason is still reported.
    run(g, {
        {100, false, false, 0, S::insufficient, R::pieceLargerThanBudget, 0},  // dwell starts
        {599, false, false, 0, S::insufficient, R::pieceLargerThanBudget, 0},
        {600, false, false, 0, S::normal, R::none, 0},
        {700, false, false, 0, S::normal, R::none, 0},
    });
    // The extra step at 700 shows that staying normal is not counted as another recovery.
    EXPECT_EQ(g.recoveries, 1u);
    EXPECT_EQ(g.insufficientEntries, 1u);
}

TEST(CachePressureGovernor, PieceLargerThanBudgetIsImmediate) {
    CachePressureGovernor g;
    // A budget one byte short of the piece is enough, with no waiting time, and the freeable
    // pieces do not help. The needed bytes exceed this budget as well, yet the piece size is the
    // reason given.
    PressureObservation o = observe({0, false, false, 3, S::normal, R::none, 0}, 1000);
    o.pieceBytes = 1001;
    const auto out = g.update(o);
    EXPECT_EQ(out.state, S::insufficient);
    EXPECT_EQ(out.shortfall, R::pieceLargerThanBudget);
    EXPECT_TRUE(out.changed);
}

// Needing 80 MiB of a 64 MiB budget counts only after 250 ms without a break. The drop at 300
// starts the 500 ms dwell, which ends at 800. The excess seen at 900 begins a new window that ends
// at 1150.
TEST(CachePressureGovernor, WorkingSetMustExceedBudgetFor250ms) {
    CachePressureGovernor g;
    const struct { double t; std::int64_t needed; S state; R reason; } steps[] = {
        {0, 80 * kMiB, S::normal, R::none},
        {249, 80 * kMiB, S::normal, R::none},
        {250, 80 * kMiB, S::insufficient, R::workingSetExceedsBudget},
        {300, 10 * kMiB, S::insufficient, R::workingSetExceedsBudget},  // dwell
        {800, 10 * kMiB, S::normal, R::none},
        {900, 80 * kMiB, S::normal, R::none},  // the timer restarted
        {1149, 80 * kMiB, S::normal, R::none},
        {1150, 80 * kMiB, S::insufficient, R::workingSetExceedsBudget},
    };
    for (const auto& s : steps) {
        const auto out = g.update(observe({s.t, false, false, 0, S::normal, R::none, 0}, 64 * kMiB, s.needed));
        EXPECT_EQ(out.state, s.state) << s.t;
        EXPECT_EQ(out.shortfall, s.reason) << s.t;
    }
    EXPECT_EQ(g.recoveries, 1u);
}

// Calm is measured from the last starved update at 200, so the level drops at 1200, 2200 and 3200.
// Reduced prefetch lasts until the level is back at 0.
TEST(CachePressureGovernor, LevelRelaxesOneStepPerSecondOfCalm) {
    CachePressureGovernor g;
    run(g, {
        {0, true, true, 1, S::delayed, R::none, 1},
        {100, true, false, 1, S::delayed, R::none, 2},
        {200, true, false, 1, S::delayed, R::none, 3},
        {1199, false, false, 1, S::reducedPrefetch, R::none, 3},
        {1200, false, false, 1, S::reducedPrefetch, R::none, 2},
        {2199, false, false, 1, S::reducedPrefetch, R::none, 2},
        {2200, false, false, 1, S::reducedPrefetch, R::none, 1},
        {3200, false, false, 1, S::normal, R::none, 0},
    });
    // Restorations count the single steps down in level, while recoveries count the returns from
    // insufficient.
    EXPECT_EQ(g.restorations, 3u);
}

TEST(CachePressureGovernor, NewlyParkedWriteAloneLiftsLevelZeroToOne) {
    CachePressureGovernor g;
    run(g, {
        {0, false, true, 0, S::reducedPrefetch, R::none, 1},
        {10, false, true, 0, S::reducedPrefetch, R::none, 1},  // not starved now: no further rise
    });
}

TEST(CachePressureGovernor, NamesAndUnknownValues) {
    // Holding both sides as std::string makes the comparison one of text, not of pointers. The
    // values 4 and 255 match no named enumerator and must still give a printable result.
    const struct { std::string got, want; } cases[] = {
        {to_string(CacheState::normal), "normal"},
        {to_string(CacheState::reducedPrefetch), "reducedPrefetch"},
        {to_string(CacheState::delayed), "delayed"},
        {to_string(CacheState::insufficient), "insufficient"},
        {to_string(static_cast<CacheState>(4)), "?"},
        {to_string(static_cast<CacheState>(255)), "?"},
        {to_string(ShortfallReason::none), "none"},
        {to_string(ShortfallReason::pieceLargerThanBudget), "pieceLargerThanBudget"},
        {to_string(ShortfallReason::workingSetExceedsBudget), "workingSetExceedsBudget"},
        {to_string(ShortfallReason::allDataPinned), "allDataPinned"},
        {to_string(static_cast<ShortfallReason>(4)), "?"},
        {to_string(static_cast<ShortfallReason>(255)), "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CachePressure, ObservationIntervalGrowsWithPieceCount) {
    // One millisecond per 1000 pieces in whole numbers, kept within 20 to 200: 199999 pieces give
    // 199, while 300000 would give 300 and are cut to 200.
    const struct { std::int64_t pieces; double ms; } cases[] = {
        {0, 20}, {19999, 20}, {20000, 20}, {50000, 50}, {199999, 199}, {300000, 200}, {5000000, 200},
    };
    for (const auto& c : cases) EXPECT_EQ(pressureObservationIntervalMs(c.pieces), c.ms) << c.pieces;
}

TEST(CachePressure, WorkingSetRoundsPiecesToPagesAndSaturates) {
    // Piece 9 is a short piece that must round up to a 4096 byte page, and piece 99 is so large
    // that adding any other piece would overflow.
    auto sizeOf = [](std::int32_t piece) -> std::int64_t { return piece == 9 ? 100 : (piece == 99 ? INT64_MAX : 16384); };
    EXPECT_EQ(workingSetBytes({}, sizeOf), 0);
    EXPECT_EQ(workingSetBytes({1, 2}, sizeOf), 32768);
    EXPECT_EQ(workingSetBytes({1, 9}, sizeOf), 16384 + 4096);
    EXPECT_EQ(workingSetBytes({1, 99}, sizeOf), INT64_MAX);
    EXPECT_EQ(roundUpToPage(-5), 0);
    EXPECT_EQ(roundUpToPage(4097), 8192);
}

}  // namespace
}  // namespace kestrin
