#include <gtest/gtest.h>

#include <set>

#include "Streaming/piece_scheduler.h"
#include "recording_engine_control.h"

namespace kestrin {
namespace {

using Calls = std::vector<std::string>;
using testing::RecordingEngineControl;

DemandBook::Wanted req(int piece, int deadline) { return {piece, 7, deadline, true, false}; }
DemandBook::Wanted ahead(int piece, int priority) { return {piece, priority, -1, false, false}; }

DemandBook::Plan planOf(std::vector<DemandBook::Wanted> wanted) {
    DemandBook::Plan plan;
    plan.wanted = std::move(wanted);
    return plan;
}

// The store's view of pieces, changed by each test.
struct Store {
    std::set<int> inProgress;
    std::set<int> available;
    PieceScheduler::Engine engine() {
        return {[this](int p) { return inProgress.count(p) != 0; }, [this](int p) { return available.count(p) != 0; }};
    }
};

class PieceSchedulerTest : public ::testing::Test {
protected:
    RecordingEngineControl control;
    PieceScheduler scheduler{control, 0, 9};
    Store store;

    Calls apply(std::vector<DemandBook::Wanted> wanted) {
        scheduler.apply(planOf(std::move(wanted)), store.engine());
        return control.take();
    }
};

TEST_F(PieceSchedulerTest, FirstPlanSetsDeadlinesThenOneBatchAndRepeatingItCostsNothing) {
    const std::vector<DemandBook::Wanted> plan{req(0, 0), ahead(1, 5), ahead(2, 4), ahead(3, 3)};
    EXPECT_EQ(apply(plan), (Calls{"deadline 0 0", "priorities 1:5 2:4 3:3"}));
    EXPECT_EQ(apply(plan), Calls{});
    EXPECT_EQ(scheduler.priorityBatches, 1u);
    EXPECT_EQ(scheduler.priorityChanges, 3u);
    EXPECT_EQ(scheduler.deadlinesSet, 1u);
    EXPECT_EQ(scheduler.applied, (std::map<int, int>{{0, 7}, {1, 5}, {2, 4}, {3, 3}}));
}

TEST_F(PieceSchedulerTest, PiecesLeavingThePlanDropToOneWhenStartedElseZero) {
    apply({ahead(1, 5), ahead(2, 4), ahead(3, 3)});
    store.inProgress = {2};
    EXPECT_EQ(apply({ahead(1, 6)}), (Calls{"priorities 1:6 2:1 3:0"}));
    EXPECT_EQ(scheduler.applied, (std::map<int, int>{{1, 6}, {2, 1}}));
    EXPECT_EQ(apply({ahead(1, 6)}), Calls{});  // 2 stays at 1, costs nothing
    store.inProgress.clear();
    EXPECT_EQ(apply({ahead(1, 6)}), (Calls{"priorities 2:0"}));
    EXPECT_FALSE(scheduler.applied.count(2));
}

TEST_F(PieceSchedulerTest, MovedDeadlineIsSetOnceAndACompletedOneIsOnlyForgotten) {
    EXPECT_EQ(apply({req(4, 40)}), (Calls{"deadline 4 40"}));
    EXPECT_EQ(apply({req(4, 20)}), (Calls{"deadline 4 20"}));
    EXPECT_EQ(apply({req(4, 20)}), Calls{});
    store.available = {4};
    // No reset for a complete piece; its priority goes back to 0.
    EXPECT_EQ(apply({}), (Calls{"priorities 4:0"}));
    EXPECT_TRUE(scheduler.deadlines.empty());
    EXPECT_EQ(scheduler.deadlinesReset, 0u);
}

// A missing piece losing its deadline means a reader moved away: every
// deadline is dropped before the wanted ones are set, so that the engine's
// deadline set runs empty and its next deadline cancels the old position's
// requests in flight. The new priorities go between the two: before the
// deadlines, since peers pick again at once, and by the old priorities they
// would ask for the old position's blocks again (those already on their way
// then come twice); after the resets, which set a piece back to low priority in
// the engine. The pieces about to get deadlines are among them, or the engine
// would want nothing for a moment and take the torrent for finished. While the
// reader moves on in order (pieces arrive), new deadlines go first and the set
// never runs empty.
TEST_F(PieceSchedulerTest, ReaderMovingAwayDropsEveryDeadlineBeforeSettingTheNewOnes) {
    std::int64_t now = 5000;
    scheduler.clock = [&now] { return now; };
    apply({req(4, 0), req(5, 20), req(6, 40)});
    now += 100;
    store.available = {4};
    EXPECT_EQ(apply({req(5, 0), req(6, 20), req(7, 40)}), (Calls{"deadline 7 40", "priorities 4:0"}));
    EXPECT_EQ(scheduler.deadlineRestarts, 0u);

    store.inProgress = {5};
    EXPECT_EQ(apply({req(6, 0), req(8, 20)}),
              (Calls{"reset 5", "reset 6", "reset 7", "priorities 8:7 5:1 7:0", "deadline 6 0", "deadline 8 20"}));
    EXPECT_EQ(scheduler.deadlineRestarts, 1u);
    EXPECT_EQ(scheduler.deadlines, (std::map<int, int>{{6, 0}, {8, 20}}));

    // A required piece that becomes read-ahead loses its deadline and gets its priority.
    EXPECT_EQ(apply({req(6, 0), ahead(8, 6)}), (Calls{"reset 6", "reset 8", "priorities 8:6", "deadline 6 0"}));
    EXPECT_EQ(scheduler.deadlinesReset, 5u);
    EXPECT_EQ(scheduler.deadlineRestarts, 2u);

    // A move to a read-ahead piece with a deadline: its own priority before
    // the deadlines, and again after the deadline raised it.
    EXPECT_EQ(apply({req(2, 0), {3, 5, 60, false, false}}),
              (Calls{"reset 6", "priorities 2:7 3:5 6:0 8:0", "deadline 2 0", "deadline 3 60", "priorities 3:5"}));
}

// A deadline counts from the moment it is set: setting a kept piece's deadline
// again on every plan would push it later and churn the engine's requests.
TEST_F(PieceSchedulerTest, KeptDeadlineStaysUnlessItBecomesEarlier) {
    std::int64_t now = 5000;
    scheduler.clock = [&now] { return now; };
    EXPECT_EQ(apply({req(4, 0), req(5, 20), req(6, 40)}), (Calls{"deadline 4 0", "deadline 5 20", "deadline 6 40"}));
    now += 100;  // 4 arrived; 5 and 6 move up one step but fall due later than set
    store.available = {4};
    EXPECT_EQ(apply({req(5, 0), req(6, 20)}), (Calls{"priorities 4:0"}));
    EXPECT_EQ(apply({req(5, 0), req(6, 20), req(7, 40)}), (Calls{"deadline 7 40"}));
    // A seek that needs 7 at once moves it earlier.
    EXPECT_EQ(apply({req(5, 0), req(6, 20), req(7, 0)}), (Calls{"deadline 7 0"}));
    EXPECT_EQ(scheduler.deadlinesSet, 5u);
}

// Read-ahead pieces may carry deadlines; setting one raises the engine's
// priority to 7, so the piece's own priority is sent back right after.
TEST_F(PieceSchedulerTest, ReadAheadPieceWithADeadlineKeepsItsOwnPriority) {
    const DemandBook::Wanted windowPiece{3, 5, 60, false, false};
    EXPECT_EQ(apply({req(2, 0), windowPiece}), (Calls{"deadline 2 0", "deadline 3 60", "priorities 3:5"}));
    EXPECT_EQ(apply({req(2, 0), windowPiece}), Calls{});
    EXPECT_EQ(apply({req(2, 0), {3, 4, 60, false, false}}), (Calls{"priorities 3:4"}));
}

// Only what a read or the hold waits for is sent as waited for: read-ahead
// with a deadline is not (its deadline passes long before a reader gets
// there), nor a piece the store holds. A set that did not change is not sent.
TEST_F(PieceSchedulerTest, WaitedPiecesAreTheReadsAndTheHoldsOnlyAndSentWhenTheyChange) {
    DemandBook::Wanted aheadWithDeadline{5, 6, 1200, false, false};
    DemandBook::Wanted held{8, 1, -1, false, true};
    apply({req(2, 0), req(3, 100), aheadWithDeadline, held});
    EXPECT_EQ(control.waited, (std::vector<std::vector<int>>{{2, 3, 8}}));
    apply({req(2, 0), req(3, 100), aheadWithDeadline, held});
    EXPECT_EQ(control.waited.size(), 1u);
    store.available = {2};
    apply({req(2, 0), req(3, 100), aheadWithDeadline});
    EXPECT_EQ(control.waited.back(), (std::vector<int>{3}));
    store.available = {2, 3};
    apply({aheadWithDeadline});
    EXPECT_EQ(control.waited.back(), std::vector<int>{});
    EXPECT_EQ(control.waited.size(), 3u);
}

TEST_F(PieceSchedulerTest, FilePriorityRequestDefersUntilConfirmedThenResyncsTheWholeFile) {
    apply({req(0, 0), req(1, 20), ahead(2, 5)});
    scheduler.requestFilePriorities({4, 0});
    EXPECT_EQ(control.take(), (Calls{"files 4 0"}));
    EXPECT_EQ(apply({req(1, 0), ahead(2, 5), ahead(3, 4)}), Calls{});
    EXPECT_EQ(apply({req(1, 0)}), Calls{});
    EXPECT_EQ(scheduler.deferredApplies, 2u);
    scheduler.release(2);  // suppressed while pending
    EXPECT_EQ(control.take(), Calls{});

    scheduler.onFilePrioritiesApplied();
    EXPECT_EQ(scheduler.pendingFileRequests, 0);
    store.inProgress = {6};
    // Piece 0 had a deadline and left the plan: its stale deadline is reset.
    // Every deadline is set again; one batch holds every other piece of the file.
    EXPECT_EQ(apply({req(1, 0), ahead(2, 5), ahead(3, 4)}),
              (Calls{"deadline 1 0", "reset 0", "priorities 2:5 3:4 0:0 4:0 5:0 6:1 7:0 8:0 9:0"}));
    EXPECT_EQ(apply({req(1, 0), ahead(2, 5), ahead(3, 4)}), Calls{});
    EXPECT_EQ(scheduler.filePriorityUpdates, 1u);
    EXPECT_EQ(scheduler.filePriorityResyncs, 1u);
}

TEST_F(PieceSchedulerTest, ConfirmationWithoutRequestDoesNotGoNegative) {
    scheduler.onFilePrioritiesApplied();
    EXPECT_EQ(scheduler.pendingFileRequests, 0);
    EXPECT_TRUE(scheduler.filePrioritiesApplied);
}

TEST_F(PieceSchedulerTest, InvalidatedPieceIsSentAgainWithoutReset) {
    apply({req(3, 0), ahead(4, 5)});
    scheduler.invalidate(3);
    scheduler.invalidate(4);
    scheduler.invalidate(10);  // outside the file: ignored
    scheduler.invalidate(-1);
    EXPECT_EQ(control.take(), Calls{});
    EXPECT_EQ(scheduler.invalidations, 2u);
    EXPECT_EQ(apply({req(3, 0), ahead(4, 5)}), (Calls{"deadline 3 0", "priorities 4:5"}));
    // A dirty piece that left the plan is sent as 0 even though it is not in `applied`.
    scheduler.invalidate(4);
    EXPECT_EQ(apply({req(3, 0)}), (Calls{"priorities 4:0"}));
}

TEST_F(PieceSchedulerTest, ReleaseTakesAPieceOutAtOnceOnlyWhenTheEngineWantsIt) {
    const struct {
        const char* name;
        std::vector<DemandBook::Wanted> before;
        int piece;
        Calls calls;
    } cases[] = {
        {"never prioritised", {}, 5, {}},
        {"outside the file", {ahead(5, 5)}, 12, {}},
        {"prioritised", {ahead(5, 5)}, 5, {"priorities 5:0"}},
        {"with deadline", {req(5, 0)}, 5, {"reset 5", "priorities 5:0"}},
    };
    for (const auto& c : cases) {
        RecordingEngineControl rec;
        PieceScheduler s(rec, 0, 9);
        s.apply(planOf(c.before), store.engine());
        rec.take();
        s.release(c.piece);
        EXPECT_EQ(rec.take(), c.calls) << c.name;
        EXPECT_FALSE(s.applied.count(c.piece)) << c.name;
    }
}

TEST_F(PieceSchedulerTest, ReleasedPieceWantedAgainIsSentAgain) {
    apply({ahead(5, 5)});
    scheduler.release(5);
    control.take();
    EXPECT_EQ(apply({ahead(5, 5)}), (Calls{"priorities 5:5"}));
}

TEST_F(PieceSchedulerTest, UnsortedOrRepeatedPiecesAreSentOncePerPieceInOrder) {
    // Pieces added to a plan out of order (as companion pins may be) still
    // give one change per piece, in piece order; the first entry of a piece wins.
    EXPECT_EQ(apply({ahead(3, 4), ahead(1, 5), ahead(3, 2)}), (Calls{"priorities 1:5 3:4"}));
    EXPECT_EQ(apply({ahead(1, 5), ahead(3, 4)}), Calls{});
}

}  // namespace
}  // namespace kestrin
