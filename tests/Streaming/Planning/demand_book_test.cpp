/*
 * Exercises the demand book, which tracks readers, their pending reads and the pieces they
 * recently touched. A read goes from begin, optionally through advance, to finish or cancel, and
 * the tests look at the book's public containers and counters in between. A reader's position, its
 * generation and the recent reads are shared state, so one call often shows its effect in a later
 * one. Time moves only when a test changes the fixture's clock, which makes the lingering and
 * ageing limits exact. The final tests compare the eviction rank and the run start with worked
 * values and with a slower reference.
 */
#include <gtest/gtest.h>

#include <random>

#include "Streaming/demand_book.h"
#include "demand_book_fixture.h"

namespace kestrin {
namespace {

using testing::BookFixture;

class DemandBookTest : public ::testing::Test {
protected:
    // Pieces 0 to 99 of 1000 bytes make a file of 100000 bytes, so an offset divided by 1000 is
    // its piece. This member must stay above the reference below, which binds to the book it owns.
    BookFixture f{BookFixture::limits(0, 99, 4, 2)};
    DemandBook& book = *f.book;
};

TEST_F(DemandBookTest, SequentialReadsAreNotSeeksAndAdvanceThePosition) {
    const auto c = book.openConsumer(true);
    auto r1 = book.begin(c, 0, 1000);
    // The first read of a new reader is no seek, since there is nothing yet to jump away from.
    ASSERT_TRUE(r1);
    EXPECT_FALSE(r1->superseded);
    auto r2 = book.begin(c, 1000, 1000);  // pipelined behind the pending read
    ASSERT_TRUE(r2);
    EXPECT_FALSE(r2->superseded);
    // Only finishing moves the position on, here to 0 + 1000, although a second read is already
    // pending behind it.
    book.finish(r1->request, true);
    EXPECT_EQ(book.consumers.at(c).position, 1000);
    book.finish(r2->request, true);
    EXPECT_EQ(book.consumers.at(c).position, 2000);
    auto r3 = book.begin(c, 2000, 500);
    ASSERT_TRUE(r3);
    EXPECT_FALSE(r3->superseded);
    EXPECT_EQ(book.seeks, 0u);
    EXPECT_EQ(r3->generation, 0u);
}

// The second reader shows that a seek touches only its own reader's requests.
TEST_F(DemandBookTest, AJumpSupersedesEveryPendingReadOfThatReader) {
    const auto c = book.openConsumer(true);
    const auto other = book.openConsumer(true);
    auto a = book.begin(c, 0, 1000);
    auto b = book.begin(c, 1000, 1000);
    auto o = book.begin(other, 7000, 1000);
    ASSERT_TRUE(a && b && o);
    auto seek = book.begin(c, 50000, 1000);
    ASSERT_TRUE(seek);
    EXPECT_TRUE(seek->superseded);
    // The caller receives the ids of the dropped reads, in the order they were begun, so that it
    // can end them.
    EXPECT_EQ(seek->cancelled, (std::vector<std::uint64_t>{a->request, b->request}));
    EXPECT_EQ(seek->generation, 1u);
    EXPECT_EQ(book.seeks, 1u);
    EXPECT_EQ(book.requests.size(), 2u);  // the other reader's read and the new one
    // The seek also removes the reader's earlier recent reads; otherwise pieces 0 and 1 would
    // still look wanted.
    for (const auto& r : book.recent) {
        if (r.consumer == c) {
            EXPECT_EQ(r.firstPiece, 50);
        }
    }

    book.finish(a->request, true);  // late: already gone, must not move the position
    // The position is already at the target because the seek set it in begin. Finishing the seek's
    // read then adds its length and gives 51000.
    EXPECT_EQ(book.consumers.at(c).position, 50000);
    book.finish(seek->request, true);
    EXPECT_EQ(book.consumers.at(c).position, 51000);
}

TEST_F(DemandBookTest, FinishOfAnOlderGenerationLeavesThePosition) {
    const auto c = book.openConsumer(true);
    auto a = book.begin(c, 0, 1000);
    ASSERT_TRUE(a);
    // Move the generation on without the request being removed.
    book.consumers.at(c).generation = 5;
    // The request still carries generation 0 while its reader is at 5, so finishing it must not
    // move the position to 1000.
    book.finish(a->request, true);
    EXPECT_EQ(book.consumers.at(c).position, 0);
}

TEST_F(DemandBookTest, ConsumersThatDoNotTrackSeeksNeverSeek) {
    const auto c = book.openConsumer(false);
    // The offsets leap forward, go back and repeat, which would count as seeks for a tracking
    // reader.
    for (std::int64_t offset : {0, 90000, 5000, 5000}) {
        auto r = book.begin(c, offset, 100);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->superseded);
        EXPECT_TRUE(r->cancelled.empty());
    }
    EXPECT_EQ(book.seeks, 0u);
}

TEST_F(DemandBookTest, InvalidReadsCreateNoRequest) {
    const auto c = book.openConsumer(true);
    const auto closedOne = book.openConsumer(true);
    book.closeConsumer(closedOne);
    // The file ends at 100000, so 99000 + 1001 is one byte too many. The huge length would
    // overflow if it were simply added to the offset, so the bound has to hold without that sum.
    const struct { const char* name; std::uint64_t consumer; std::int64_t offset, length; } cases[] = {
        {"length 0", c, 0, 0},
        {"negative length", c, 0, -1},
        {"negative offset", c, -1, 10},
        {"offset at end", c, 100000, 1},
        {"one byte past end", c, 99000, 1001},
        {"huge length", c, 1, INT64_MAX},
        {"unknown consumer", 999, 0, 10},
        {"consumer 0", 0, 0, 10},
        {"closed consumer", closedOne, 0, 10},
    };
    for (const auto& cs : cases) EXPECT_FALSE(book.begin(cs.consumer, cs.offset, cs.length)) << cs.name;
    EXPECT_TRUE(book.requests.empty());
    // Ids start at 1, and a refused read does not use one up.
    EXPECT_EQ(book.nextRequestId, 1u);
    EXPECT_TRUE(book.begin(c, 99000, 1000));  // the last byte is readable
}

TEST_F(DemandBookTest, ClosedReaderLingersTenSecondsUnlessANewerReaderTakesOver) {
    const auto old = book.openConsumer(true);
    auto r = book.begin(old, 50000, 1000);
    book.finish(r->request, true);
    // The read has finished, so closing has no request to cancel. The entry itself stays, marked
    // closed, with its position at 51000, in piece 51.
    EXPECT_TRUE(book.closeConsumer(old).empty());
    ASSERT_TRUE(book.consumers.count(old));
    EXPECT_TRUE(book.consumers.at(old).closed);
    EXPECT_EQ(book.openConsumers(), 0);

    // Lingering readers are anchors while no live reader exists.
    EXPECT_EQ(book.anchors(), (std::vector<DemandBook::AnchorInfo>{{old, 51, false, false}}));

    // An age of exactly 10000 ms still counts as lingering.
    f.now += 10000;
    const auto far = book.openConsumer(true);  // drops only what no longer lingers
    EXPECT_TRUE(book.consumers.count(old));
    book.begin(far, 10000, 10);                // far away: no takeover
    EXPECT_TRUE(book.consumers.count(old));
    EXPECT_EQ(book.anchors().size(), 1u);      // a live reader hides the lingering one

    const auto near = book.openConsumer(true);
    book.begin(near, 52000, 10);               // piece 52 is within one piece of 51
    EXPECT_FALSE(book.consumers.count(old));
}

TEST_F(DemandBookTest, LingerEndsAfterTenSeconds) {
    const auto old = book.openConsumer(true);
    book.finish(book.begin(old, 30000, 1000)->request, true);
    book.closeConsumer(old);
    // One millisecond past the limit. Opening another reader is what sweeps out the expired one.
    f.now += 10001;
    book.openConsumer(true);
    EXPECT_FALSE(book.consumers.count(old));
}

// A hold, a reader without a position and a reader at the end of the file leave nothing to resume,
// so closing erases them. The busy reader has a position inside the file: it loses its two
// requests but lingers.
TEST_F(DemandBookTest, CloseRemovesAtOnceWhatCannotLinger) {
    const auto hold = book.openHold(5000, 3);
    const auto fresh = book.openConsumer(true);  // no position
    const auto atEnd = book.openConsumer(true);
    book.finish(book.begin(atEnd, 99000, 1000)->request, true);  // position == file size
    const auto busy = book.openConsumer(true);
    auto p1 = book.begin(busy, 0, 1000);
    auto p2 = book.begin(busy, 1000, 1000);

    for (auto id : {hold, fresh, atEnd}) {
        EXPECT_TRUE(book.closeConsumer(id).empty());
        EXPECT_FALSE(book.consumers.count(id));
    }
    EXPECT_EQ(book.closeConsumer(busy), (std::vector<std::uint64_t>{p1->request, p2->request}));
    EXPECT_TRUE(book.requests.empty());
    EXPECT_TRUE(book.consumers.at(busy).closed);
    // The closed entry still exists, yet a second close finds no requests to return.
    EXPECT_TRUE(book.closeConsumer(busy).empty());  // already closed
    EXPECT_TRUE(book.closeConsumer(4242).empty());  // unknown
}

TEST_F(DemandBookTest, HoldsClampTheirOffsetAndPieceCount) {
    // Offsets are clamped to 0 through the file size, so 500000 becomes 100000, one past the last
    // byte. A negative piece count becomes 0.
    const struct { std::int64_t offset; std::int32_t pieces; std::int64_t position; std::int32_t holdPieces; } cases[] = {
        {-5, 3, 0, 3}, {5000, -1, 5000, 0}, {100000, 2, 100000, 2}, {500000, 2, 100000, 2},
    };
    for (const auto& c : cases) {
        const auto id = book.openHold(c.offset, c.pieces);
        const auto& h = book.consumers.at(id);
        EXPECT_EQ(h.position, c.position);
        EXPECT_EQ(h.holdPieces, c.holdPieces);
        EXPECT_TRUE(h.isHold && h.hasPosition);
    }
}

// Heads come from the progress of pending requests, while anchors come from positions. Reader a
// therefore anchors at piece 10 even after its request has advanced to 12.
TEST_F(DemandBookTest, HeadPiecesAndAnchors) {
    const auto a = book.openConsumer(true);
    const auto b = book.openConsumer(true);
    const auto hold = book.openHold(70000, 2);
    const auto idle = book.openConsumer(true);
    auto ra = book.begin(a, 10000, 3000);  // pieces 10..12
    auto rb = book.begin(b, 10500, 100);   // piece 10
    book.advance(ra->request, 12);
    book.advance(ra->request, 11);         // never lowers
    book.advance(777, 3);                  // unknown: ignored
    EXPECT_EQ(book.requests.at(ra->request).progress, 12);
    // Sorted heads of the two pending reads: rb is still at piece 10 and ra has reached 12.
    EXPECT_EQ(book.headPieces(), (std::vector<std::int32_t>{10, 12}));
    book.advance(rb->request, 500);        // clamped to the last piece
    EXPECT_EQ(book.headPieces(), (std::vector<std::int32_t>{12, 99}));

    EXPECT_TRUE(book.hasLiveReader());
    EXPECT_EQ(book.anchors(), (std::vector<DemandBook::AnchorInfo>{
                                  {a, 10, true, false}, {b, 10, true, false}, {hold, 70, false, true}, {idle, -1, false, false}}));
    // The hold and the idle reader count as open too, although neither has a pending request.
    EXPECT_EQ(book.openConsumers(), 4);
    EXPECT_TRUE(book.cancel(rb->request));
    EXPECT_FALSE(book.cancel(rb->request));
    EXPECT_FALSE(book.hasActiveRequest(b));
}

TEST_F(DemandBookTest, RecentReadsAreBoundedInCountAndAge) {
    const auto c = book.openConsumer(false);
    // Neighbouring reads fall in different pieces, so they are not merged and the list really hits
    // its limit. The last one, i = 599, reads piece 99.
    for (int i = 0; i < 600; ++i) book.begin(c, (i % 100) * 1000, 10);
    EXPECT_EQ(book.recent.size(), DemandBook::kRecentLimit);
    EXPECT_EQ(book.recent.back().firstPiece, 99);

    const auto same = book.recent.size();
    f.now += 5;
    book.begin(c, 99000, 20);  // same consumer and pieces as the newest: only its time moves
    EXPECT_EQ(book.recent.size(), same);
    EXPECT_EQ(book.recent.back().timeMs, f.now);

    // The older entries are now past 10000 ms, so the next begin drops them and leaves only its
    // own.
    f.now += 10001;
    book.begin(c, 0, 10);
    EXPECT_EQ(book.recent.size(), 1u);
}

TEST(DemandBookStatic, EvictionRank) {
    // The rank is the distance to the closest anchor at or below the piece, so 199 gives 199 - 100
    // = 99 although 200 is nearer. A piece behind every anchor gets 2^40 plus the distance to the
    // next one, which puts it above any plain distance. The order of the anchors does not matter,
    // and without anchors the rank is 0.
    const struct { std::int32_t piece; std::vector<std::int32_t> anchors; std::int64_t rank; } cases[] = {
        {150, {100, 200}, 50},
        {250, {100, 200}, 50},
        {90, {100, 200}, (std::int64_t{1} << 40) + 10},
        {100, {100, 200}, 0},
        {5, {}, 0},
        {0, {200, 100}, (std::int64_t{1} << 40) + 100},
        {199, {200, 100}, 99},
    };
    for (const auto& c : cases) EXPECT_EQ(DemandBook::evictionRank(c.piece, c.anchors), c.rank) << c.piece;
}

// The run start as the repeated passes over the recent reads define it.
std::int32_t runStartByPasses(const std::vector<DemandBook::RecentRead>& recent, std::int32_t a, std::int32_t floor) {
    // A start already at or below the floor comes back unchanged; it is not raised to the floor.
    if (a <= floor) return a;
    // One pass is not enough, as a read skipped early may connect later. With 10 to 19 and 20 to
    // 29 and a = 30, the first pass reaches 20 and only the second reaches 10. The floor test also
    // ends the loop once a is clamped, when further matches could no longer lower it.
    for (bool changed = true; changed && a > floor;) {
        changed = false;
        for (const auto& r : recent) {
            // The read must begin before a and reach at least the piece just before it, so
            // touching is enough and a gap of one piece is not.
            if (r.firstPiece < a && r.lastPiece >= a - 1) {
                a = std::max(r.firstPiece, floor);
                changed = true;
            }
        }
    }
    return a;
}

TEST_F(DemandBookTest, RecentRunStart) {
    auto reads = [](std::initializer_list<std::pair<int, int>> spans) {
        std::vector<DemandBook::RecentRead> out;
        for (auto [first, last] : spans) out.push_back({0, 1, first, last});
        return out;
    };
    // In the gap case the read from 21 moves the start to 21. Going further needs a read that
    // reaches piece 20, and the other ends at 19.
    const struct { const char* name; std::vector<DemandBook::RecentRead> recent; int a, floor, want; } cases[] = {
        {"two runs", reads({{10, 19}, {20, 29}}), 30, 0, 10},
        {"newest first", reads({{20, 29}, {10, 19}}), 30, 0, 10},
        {"floor stops", reads({{10, 19}, {20, 29}}), 30, 15, 15},
        {"gap", reads({{10, 19}, {21, 29}}), 30, 0, 21},
        {"not touching", reads({{10, 19}}), 30, 0, 30},
        {"a at floor", reads({{10, 29}}), 5, 5, 5},
        {"overlap", reads({{5, 25}, {15, 29}}), 30, 0, 5},
        {"beyond a", reads({{25, 40}}), 30, 0, 25},
    };
    for (const auto& c : cases) {
        // Setting the list directly bypasses begin, so the order and overlaps are exactly those of
        // the case.
        book.recent = c.recent;
        EXPECT_EQ(book.recentRunStart(c.a, c.floor), c.want) << c.name;
    }
}

TEST_F(DemandBookTest, RecentRunStartAgreesWithRepeatedPasses) {
    // The fixed seed repeats the same rounds on every run, so a reported round can be reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        // Up to 11 reads, possibly none, each spanning 1 to 8 pieces from a start of 0 to 59. The
        // ranges of a and floor overlap, so starts below the floor and reads beyond a also come
        // up.
        std::vector<DemandBook::RecentRead> recent(rng() % 12);
        for (auto& r : recent) {
            r.firstPiece = static_cast<std::int32_t>(rng() % 60);
            r.lastPiece = r.firstPiece + static_cast<std::int32_t>(rng() % 8);
        }
        book.recent = recent;
        const auto a = static_cast<std::int32_t>(rng() % 70);
        const auto floor = static_cast<std::int32_t>(rng() % 40);
        ASSERT_EQ(book.recentRunStart(a, floor), runStartByPasses(recent, a, floor)) << "round " << round;
    }
}

}  // namespace
}  // namespace kestrin
