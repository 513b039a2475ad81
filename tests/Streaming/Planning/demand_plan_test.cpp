/*
 * Checks the plan a DemandBook draws up from its consumers, reads and holds: which pieces to
 * fetch, with what priority and deadline, and which ranges to retain. A test builds its own
 * fixture, brings the book into a state through begin, finish and the open and close calls, then
 * asks for a plan under a given capacity, pressure level and set of available pieces. Expected
 * lists are compared whole, so their order counts too. The last test drives random books and
 * checks rules instead of exact values. Time passes when a test adds to the fixture's clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "Streaming/demand_book.h"
#include "demand_book_fixture.h"

namespace kestrin {
namespace {

using testing::BookFixture;
using Wanted = DemandBook::Wanted;
using Range = std::pair<std::int32_t, std::int32_t>;

// With no available function given, the plans below treat every piece as still missing, so a test
// passes one only when some pieces must count as fetched.
DemandBook::PlanInput input(std::int32_t capacity, std::int32_t level = 0, bool insufficient = false,
                            std::function<bool(std::int32_t)> available = {}) {
    return DemandBook::PlanInput{std::move(available), capacity, level, insufficient};
}

// A required piece has priority 7, the top of the range, and a deadline in milliseconds, where 0
// is the most urgent.
Wanted req(std::int32_t piece, std::int32_t deadline) { return Wanted{piece, 7, deadline, true, false}; }
// A speculative piece has deadline -1, meaning none; hold marks a piece wanted by a hold instead
// of a reader.
Wanted ahead(std::int32_t piece, std::int32_t priority, bool hold = false) {
    return Wanted{piece, priority, -1, false, hold};
}

// Reads pieces [from, to) one by one to the end, then leaves a read of `to` pending.
std::uint64_t sequentialReader(DemandBook& book, std::int32_t from, std::int32_t to) {
    const auto c = book.openConsumer(true);
    // The result of begin is dereferenced unchecked, so the range must lie inside the file. With
    // from equal to to the loop does nothing and only the pending read remains.
    for (std::int32_t p = from; p < to; ++p) book.finish(book.begin(c, BookFixture::at(p), 1000)->request, true);
    book.begin(c, BookFixture::at(to), 1000);
    return c;
}

// The first retained range is the pending read itself, the second the reader's window. With 4
// pieces ahead and 2 behind, the window at piece 0 would be [-2, 4) and is cut to [0, 4). The
// required piece counts as one of the 4 ahead, which leaves 3 speculative ones.
TEST(DemandPlan, OneReaderGetsTheRequiredPieceThenFallingPriorities) {
    BookFixture f(BookFixture::limits(0, 99, 4, 2));
    const auto c = f.book->openConsumer(true);
    f.book->begin(c, 0, 1000);
    const auto plan = f.book->plan(input(100));
    EXPECT_EQ(plan.wanted, (std::vector<Wanted>{req(0, 0), ahead(1, 5), ahead(2, 4), ahead(3, 3)}));
    EXPECT_EQ(plan.retained, (std::vector<Range>{{0, 1}, {0, 4}}));
    EXPECT_EQ(plan.required, 1);
    EXPECT_EQ(plan.effectiveAhead, 4);
    EXPECT_EQ(plan.behindReserve, 2);
    EXPECT_EQ(plan.historyPieces, 0);
    EXPECT_EQ(plan.speculative, 3);
}

// The window follows from the last three columns. At level 0 it starts at 50 - 2 - 8 = 40 and ends
// at 50 + 4 = 54; at level 1 it is 50 - 2 - 6 = 42 to 52. At level 3 nothing is read ahead, yet
// the window still ends at 51, because the piece being waited for must stay in it.
TEST(DemandPlan, PressureLevelsShrinkReadAheadBehindAndHistory) {
    const struct {
        int level;
        std::vector<Wanted> wanted;
        Range window;  // retained by the reader
        int effectiveAhead, behindReserve, historyPieces;
    } cases[] = {
        {0, {req(50, 0), ahead(51, 5), ahead(52, 4), ahead(53, 3)}, {40, 54}, 4, 2, 8},
        {1, {req(50, 0), ahead(51, 4)}, {42, 52}, 2, 2, 6},
        {2, {req(50, 0)}, {49, 51}, 1, 1, 0},
        {3, {req(50, 0)}, {49, 51}, 0, 1, 0},
        {7, {req(50, 0)}, {49, 51}, 0, 1, 0},  // clamped to 3
    };
    for (const auto& c : cases) {
        BookFixture f(BookFixture::limits(0, 99, 4, 2));
        // Ten finished reads in a row give the reader a history behind piece 50, without which
        // historyPieces would have nothing to shrink.
        sequentialReader(*f.book, 40, 50);
        const auto plan = f.book->plan(input(100, c.level, false, [](std::int32_t p) { return p < 50; }));
        EXPECT_EQ(plan.wanted, c.wanted) << "level " << c.level;
        EXPECT_EQ(plan.retained, (std::vector<Range>{{50, 51}, c.window})) << "level " << c.level;
        EXPECT_EQ(plan.effectiveAhead, c.effectiveAhead) << "level " << c.level;
        EXPECT_EQ(plan.behindReserve, c.behindReserve) << "level " << c.level;
        EXPECT_EQ(plan.historyPieces, c.historyPieces) << "level " << c.level;
    }
}

// The idle reader at piece 10 and the hold at piece 80 lose their retained windows as well as
// their wanted pieces, so at this level their data may be evicted.
TEST(DemandPlan, AtLevelThreeOnlyConsumersWithPendingReadsAreServed) {
    BookFixture f(BookFixture::limits(0, 99, 4, 2));
    const auto idle = f.book->openConsumer(true);
    f.book->finish(f.book->begin(idle, BookFixture::at(10), 1000)->request, true);
    sequentialReader(*f.book, 60, 60);
    const auto hold = f.book->openHold(BookFixture::at(80), 3);
    (void)hold;
    const auto plan = f.book->plan(input(100, 3));
    EXPECT_EQ(plan.wanted, (std::vector<Wanted>{req(60, 0)}));
    EXPECT_EQ(plan.retained, (std::vector<Range>{{60, 61}, {59, 61}}));
    EXPECT_EQ(plan.speculative, 0);
}

// Each missing piece adds 20 ms to the deadline of the next one in the same read. Piece 12 is
// wanted by two reads, at 40 ms and at 0 ms, and is listed once with the smaller value.
TEST(DemandPlan, RequiredDeadlinesGrowPerMissingPieceAndTakeTheSmaller) {
    BookFixture f(BookFixture::limits(0, 99, 4, 2));
    const auto c = f.book->openConsumer(true);
    f.book->begin(c, 10000, 2500);  // pieces 10..12: 12 at 40 ms
    f.book->begin(c, 12500, 1000);  // pieces 12..13: 12 at 0 ms
    const auto other = f.book->openConsumer(true);
    const auto r = f.book->begin(other, 20000, 4000);  // 20..23, 21 available, progress at 21
    // Progress at 21 drops piece 20 although it is not available. Since 21 is available it adds no
    // step, so 22 is due at 0 ms and 23 at 20 ms.
    f.book->advance(r->request, 21);
    const auto plan = f.book->plan(input(8, 0, false, [](std::int32_t p) { return p == 21; }));
    // Only required entries are compared, so the expectation does not depend on what read-ahead
    // fits in the rest of the capacity.
    std::vector<Wanted> required;
    for (const auto& w : plan.wanted)
        if (w.required) required.push_back(w);
    EXPECT_EQ(required, (std::vector<Wanted>{req(10, 0), req(11, 20), req(12, 0), req(13, 20), req(22, 0), req(23, 20)}));
    EXPECT_EQ(plan.required, 6);
}

// Capacity limits only what is optional: a capacity of 1 against a read of 3 pieces still lists
// all 3, while the read-ahead and the reserve behind the reader drop to 0.
TEST(DemandPlan, NoRoomStillListsEveryRequiredPieceAndNoReadAhead) {
    BookFixture f(BookFixture::limits(0, 99, 4, 2));
    const auto c = f.book->openConsumer(true);
    f.book->begin(c, 10000, 3000);
    const auto plan = f.book->plan(input(1));
    EXPECT_EQ(plan.wanted, (std::vector<Wanted>{req(10, 0), req(11, 20), req(12, 40)}));
    EXPECT_EQ(plan.speculative, 0);
    EXPECT_EQ(plan.effectiveAhead, 0);
    EXPECT_EQ(plan.behindReserve, 0);
}

// Each pending read keeps just the first piece it waits for. Pieces 11 and 12 are required by the
// first read but are left out, and a capacity of 100 does not bring back any read-ahead.
TEST(DemandPlan, InsufficientKeepsOnlyTheHeadPieces) {
    BookFixture f(BookFixture::limits(0, 99, 4, 2));
    const auto a = f.book->openConsumer(true);
    f.book->begin(a, 10000, 3000);
    const auto b = f.book->openConsumer(true);
    f.book->begin(b, 60000, 1000);
    const auto plan = f.book->plan(input(100, 0, true));
    EXPECT_EQ(plan.wanted, (std::vector<Wanted>{req(10, 0), req(60, 0)}));
    EXPECT_EQ(plan.speculative, 0);
}

// The hold asks for 3 pieces, so its window ends at 20 + 3 = 23, not at 24 as the reader's setting
// of 4 would give; the 2 pieces behind still apply. No read is pending, so there is no required
// range in front of the window.
TEST(DemandPlan, HoldWindowIsMarkedAndUsesItsOwnPieceCount) {
    BookFixture f(BookFixture::limits(0, 99, 4, 2));
    f.book->openHold(BookFixture::at(20), 3);
    const auto plan = f.book->plan(input(100));
    EXPECT_EQ(plan.wanted, (std::vector<Wanted>{ahead(20, 6, true), ahead(21, 5, true), ahead(22, 3, true)}));
    EXPECT_EQ(plan.retained, (std::vector<Range>{{18, 23}}));
    EXPECT_EQ(plan.required, 0);
    EXPECT_EQ(plan.speculative, 3);
}

// The closed reader had finished piece 30 and stands at 31, so its window is [31 - 2, 31 + 4) =
// [29, 35). Once another reader is open, only the new reader's ranges are retained, even though
// the linger has not run out.
TEST(DemandPlan, LingeringReaderKeepsItsWindowOnlyWhileNoLiveReaderExists) {
    BookFixture f(BookFixture::limits(0, 99, 4, 2));
    const auto x = f.book->openConsumer(true);
    f.book->finish(f.book->begin(x, 30000, 1000)->request, true);
    f.book->closeConsumer(x);

    auto plan = f.book->plan(input(100));
    EXPECT_TRUE(plan.wanted.empty());  // a lingering window adds nothing
    EXPECT_EQ(plan.retained, (std::vector<Range>{{29, 35}}));

    const auto y = f.book->openConsumer(true);
    f.book->begin(y, 80000, 1000);
    plan = f.book->plan(input(100));
    EXPECT_EQ(plan.retained, (std::vector<Range>{{80, 81}, {78, 84}}));

    f.now += 10001;  // the linger is over
    // The expired reader is gone after an ordinary read by another consumer; nobody has to close
    // it a second time.
    f.book->finish(f.book->begin(y, 81000, 1000)->request, true);
    EXPECT_FALSE(f.book->consumers.count(x));
}

// The reserved window and the pieces added are limited separately: 28 pieces are retained, but
// only 4 speculative ones are listed. Pieces 1 to 3 lie in the normal read-ahead and get falling
// priorities, piece 4 lies beyond it and gets 1.
TEST(DemandPlan, CapacityPrefetchReservesTheWindowButAddsAtMostTheCap) {
    BookFixture f(BookFixture::limits(0, 99, 4, 2, 100, 4));
    const auto c = f.book->openConsumer(true);
    f.book->begin(c, 0, 1000);
    const auto plan = f.book->plan(input(40));
    EXPECT_EQ(plan.wanted, (std::vector<Wanted>{req(0, 0), ahead(1, 5), ahead(2, 4), ahead(3, 3), ahead(4, 1)}));
    EXPECT_EQ(plan.retained, (std::vector<Range>{{0, 1}, {0, 28}}));
    EXPECT_EQ(plan.effectiveAhead, 28);
    EXPECT_EQ(plan.speculative, 4);
}

TEST(DemandPlan, WindowReachesBackOverALingeringReaderOnlyByTheExtraCount) {
    // 30 pieces; capacity prefetch up to the whole file, at most 8 pieces a plan.
    BookFixture f(BookFixture::limits(0, 29, 4, 2, 30, 8));
    const auto x = f.book->openConsumer(true);
    // The read ends at byte 20500, inside piece 20, so the reader lingers at piece 20 and not at
    // 21.
    f.book->finish(f.book->begin(x, 20000, 500)->request, true);
    f.book->closeConsumer(x);
    const auto y = f.book->openConsumer(true);
    f.book->begin(y, 24000, 1000);
    const auto plan = f.book->plan(input(40));
    // The window starts at the lingering reader's piece 20, not before it:
    // 20..23 are set aside and added last, at priority 1, while the cap lasts.
    EXPECT_EQ(plan.wanted, (std::vector<Wanted>{ahead(20, 1), ahead(21, 1), ahead(22, 1), req(24, 0), ahead(25, 5),
                                                ahead(26, 4), ahead(27, 3), ahead(28, 1), ahead(29, 1)}));
    // The start is 20 - 2 = 18. The cap of 8 is spent on 25 to 29 first, which leaves 3 for 20, 21
    // and 22, so piece 23 is not listed. The window stops at the file's end, 30, while
    // effectiveAhead keeps its full 28.
    EXPECT_EQ(plan.retained, (std::vector<Range>{{24, 25}, {18, 30}}));
    EXPECT_EQ(plan.effectiveAhead, 28);
}

// A capacity of 1 << 30 overflows 32 bits as soon as it is doubled, so budgets derived from it
// need wider arithmetic. The result must come out at the limit of 100 pieces, not as a negative or
// tiny number.
TEST(DemandPlan, HugeCapacityDoesNotOverflowTheBudgets) {
    BookFixture f(BookFixture::limits(0, 99, 64, 16, 100, 64));
    const auto c = f.book->openConsumer(true);
    f.book->begin(c, 0, 1000);
    const auto plan = f.book->plan(input(1 << 30));
    EXPECT_EQ(plan.effectiveAhead, 100);
    EXPECT_EQ(plan.wanted.size(), 65u);  // the required piece and the cap of 64
    // The priority must not fall below 1 however far a piece is from the reader, because 0 would
    // mean it is not wanted.
    for (const auto& w : plan.wanted) EXPECT_GE(w.priority, 1);
}

// Properties every plan keeps, over random books.
TEST(DemandPlan, WindowDeadlinesGrowWithTheDistanceFromAnActiveReader) {
    auto limits = BookFixture::limits(0, 99, 4, 2);
    limits.windowDeadlines = true;
    BookFixture f(limits);
    const auto c = f.book->openConsumer(true);
    f.book->begin(c, BookFixture::at(10), 1500);  // pieces 10 and 11
    const auto hold = f.book->openHold(BookFixture::at(60), 2);
    (void)hold;
    const auto plan = f.book->plan(input(100));
    std::vector<Wanted> reader, held;
    // Piece 50 lies between the two windows, so it separates the reader's pieces from those of the
    // hold at 60.
    for (const auto& w : plan.wanted) (w.piece < 50 ? reader : held).push_back(w);
    EXPECT_EQ(reader, (std::vector<Wanted>{req(10, 0), req(11, 20), {12, 4, 40, false, false}, {13, 3, 60, false, false}}));
    for (const auto& w : held) EXPECT_EQ(w.deadlineMs, -1) << "a hold has no deadlines";
}

// A waiting read wants its own pieces and its window, nothing beyond: the
// connections keep their interest by our libtorrent patch, not by a piece
// nobody asked for. Neither with the window under way, nor just after the
// read, nor with the window complete.
TEST(DemandPlan, AWaitingReadWantsNothingBeyondItsWindow) {
    BookFixture f(BookFixture::limits(0, 19, 2, 0));
    const auto c = f.book->openConsumer(true);
    const auto r = f.book->begin(c, BookFixture::at(10), 1000);
    std::set<std::int32_t> available;
    // The set is captured by reference, so assigning a new one changes what the next plan sees
    // without touching the book.
    auto wantedPieces = [&] {
        const auto plan = f.book->plan(input(8, 0, false, [&](std::int32_t p) { return available.count(p) != 0; }));
        std::vector<std::int32_t> out;
        for (const auto& w : plan.wanted) out.push_back(w.piece);
        return out;
    };
    EXPECT_EQ(wantedPieces(), (std::vector<std::int32_t>{10, 11}));
    available = {11};  // the window complete, the read still waiting
    EXPECT_EQ(wantedPieces(), (std::vector<std::int32_t>{10}));
    available = {15, 16, 17, 18, 19};
    EXPECT_EQ(wantedPieces(), (std::vector<std::int32_t>{10, 11}));

    f.book->finish(r->request, true);  // the reader now stands at piece 11
    // With 2 pieces ahead the window at 11 is pieces 11 and 12, both available now, so nothing is
    // left to want.
    available = {10, 11, 12};
    EXPECT_EQ(wantedPieces(), (std::vector<std::int32_t>{}));
}

TEST(DemandPlan, RandomBooksKeepThePlanInvariants) {
    // The fixed seed repeats the same number sequence on every run, so the round printed by a
    // failure can be found again.
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        const std::int32_t first = static_cast<std::int32_t>(rng() % 5);
        const std::int32_t last = first + 20 + static_cast<std::int32_t>(rng() % 200);
        const bool prefetch = rng() % 2;
        const std::int32_t aheadPieces = 1 + static_cast<std::int32_t>(rng() % 16);
        // Capacity prefetch is either off, with both values 0, or may span the whole file while
        // adding at most aheadPieces to a plan.
        BookFixture f(BookFixture::limits(first, last, aheadPieces, static_cast<std::int32_t>(rng() % 8),
                                          prefetch ? last - first + 1 : 0, prefetch ? aheadPieces : 0));
        DemandBook& book = *f.book;
        const std::int64_t size = book.fileSize;
        std::vector<std::uint64_t> ids;
        for (int step = 0; step < 40; ++step) {
            // The 40 steps cover about a minute on average, so closed readers are met both while
            // they linger and after they have expired.
            f.now += static_cast<std::int64_t>(rng() % 3000);
            switch (rng() % 6) {
            case 0: ids.push_back(book.openConsumer(rng() % 4 != 0)); break;
            case 1: book.openHold(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(size)), static_cast<std::int32_t>(rng() % 6)); break;
            case 2:
                // Closed ids stay in the list, so later steps also close them again or try to read
                // through them.
                if (!ids.empty()) book.closeConsumer(ids[rng() % ids.size()]);
                break;
            default:
                if (!ids.empty()) {
                    const auto offset = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(size));
                    const auto r = book.begin(ids[rng() % ids.size()], offset, 1 + static_cast<std::int64_t>(rng() % 4000));
                    // begin can refuse a read, for example through a closed consumer, so the
                    // result is tested first. About half of the accepted reads stay pending and
                    // give the plan its required pieces.
                    if (r && rng() % 2) book.finish(r->request, rng() % 4 != 0);
                }
            }
        }
        const auto level = static_cast<std::int32_t>(rng() % 5);
        const bool insufficient = rng() % 5 == 0;
        std::set<std::int32_t> availableSet;
        for (int i = 0; i < 30; ++i) availableSet.insert(first + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(last - first + 1)));
        const auto plan = book.plan(input(static_cast<std::int32_t>(rng() % 300), level, insufficient,
                                          [&](std::int32_t p) { return availableSet.count(p) != 0; }));
        const auto heads = book.headPieces();
        std::int32_t previous = -1, speculative = 0;
        for (const auto& w : plan.wanted) {
            // Strictly rising numbers prove both the order and that no piece is listed twice, even
            // when several reads and windows overlap.
            ASSERT_GT(w.piece, previous) << "round " << round;
            previous = w.piece;
            ASSERT_GE(w.piece, first);
            ASSERT_LE(w.piece, last);
            ASSERT_FALSE(availableSet.count(w.piece)) << "round " << round;
            ASSERT_GE(w.priority, 1);
            ASSERT_LE(w.priority, 7);
            if (w.required) {
                ASSERT_EQ(w.priority, 7);
                ASSERT_GE(w.deadlineMs, 0);
            } else {
                // Holds for speculative pieces because these limits do not turn windowDeadlines
                // on.
                ASSERT_EQ(w.deadlineMs, -1);
                ++speculative;
            }
            if (insufficient) {
                // The binary search relies on headPieces being sorted.
                ASSERT_TRUE(std::binary_search(heads.begin(), heads.end(), w.piece));
            }
            if (w.required) {
                // Retained ranges are half open. A required piece outside all of them could be
                // evicted while a read waits for it.
                const bool kept = std::any_of(plan.retained.begin(), plan.retained.end(),
                                              [&](const Range& r) { return r.first <= w.piece && w.piece < r.second; });
                ASSERT_TRUE(kept) << "round " << round;
            }
        }
        ASSERT_EQ(plan.speculative, speculative);
        // The random level goes up to 4, which behaves as 3.
        if (level >= 3) {
            ASSERT_EQ(plan.speculative, 0) << "round " << round;
        }
        if (prefetch) {
            ASSERT_LE(plan.speculative, aheadPieces) << "round " << round;
        }
        for (const auto& r : plan.retained) ASSERT_LT(r.first, r.second) << "round " << round;
    }
}

}  // namespace
}  // namespace kestrin
