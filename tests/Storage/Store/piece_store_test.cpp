// Piece store: budget, records, reservations, leases, freeing, victims,
// capacity view, statistics, closing and removal.

#include "Storage/piece_store.h"

#include "Storage/Store/store_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::kBlock;
using test::kMiB;
using test::makeAvailable;
using test::storeConfig;
using test::StoreTest;
using test::writeWholePiece;

// --- Derived budget figures -----------------------------------------------

TEST(PieceStoreBudget, DerivedFigures)
{
    // Each row fixes the inputs and the figures they must give. In the first, 5 % of 536870912
    // rounds up to 26843546, leaving 510027366. Dividing by 1048576 gives 486, and two more
    // entries make 488. Subtracting the 20480 bytes of metadata leaves 510006886. The entry count
    // is capped by the piece count, as the rows with 100 pieces and one piece show, and the limit
    // stops at 0 instead of going negative.
    const struct {
        const char* what;
        std::int64_t budget;
        double headroom;
        std::int32_t pieceCount;
        std::int32_t pieceLength;
        std::int64_t maxIndexEntries;
        std::int64_t metadataReserved;
        std::int64_t reservableLimit;
    } cases[] = {
        {"512 MiB, 1 MiB pieces, 1000 pieces", 536870912, 0.05, 1000, 1048576, 488, 20480, 510006886},
        {"512 MiB, few pieces", 536870912, 0.05, 100, 1048576, 100, 4096 + 2 * 4096, 510027366 - 12288},
        {"budget 0", 0, 0.05, 1000, 1048576, 2, 12288, 0},
        {"budget 0, one piece", 0, 0.05, 1, 1048576, 1, 12288, 0},
        {"headroom below 5 % counts as 5 %", 1000000, 0.01, 100, 16384, 59, 12288, 937712},
        {"headroom 25 %", 1000000, 0.25, 100, 16384, 47, 12288, 737712},
        {"headroom above 100 %", 1000000, 1.5, 100, 16384, 2, 12288, 0},
        {"tiny pieces divide by one unit", 100000, 0.05, 1000, 1, 25, 4096 + 2 * 4096, 95000 - 12288},
        {"negative budget is no budget", -5, 0.05, 10, 16384, 2, 12288, 0},
    };
    // One scratch directory serves all rows. Each store is destroyed at the end of its pass,
    // before the next one is built on the same path.
    test::ScratchDir scratch;
    for (const auto& c : cases) {
        auto config = storeConfig(scratch / "s", c.pieceCount, c.pieceLength,
                                  static_cast<std::int64_t>(c.pieceCount) * c.pieceLength, c.budget);
        // Headroom is set apart from the other inputs because storeConfig takes no argument for
        // it, and it must be in place before the constructor consumes the configuration. Values
        // under 0.05 are raised: for 1000000 the row with 0.01 expects 1000000 - 50000 - 12288 =
        // 937712.
        config.headroom = c.headroom;
        PieceStore store(std::move(config));
        EXPECT_EQ(store.maxIndexEntries(), c.maxIndexEntries) << c.what;
        EXPECT_EQ(store.metadataReserved(), c.metadataReserved) << c.what;
        EXPECT_EQ(store.reservableLimit(), c.reservableLimit) << c.what;
        // The statistics must report the same limit as the accessor, so a change to one path alone
        // shows up here.
        EXPECT_EQ(store.stats().reservableLimit, c.reservableLimit) << c.what;
    }
}

TEST_F(StoreTest, BudgetZeroRefusesEveryReservation)
{
    PieceStore& s = open(8, 0);
    for (std::int32_t piece = 0; piece < 8; ++piece)
        EXPECT_EQ(s.reserve(piece), StoreStatus::noRoom) << piece;
    // With a limit of 0 each piece is larger than the whole limit, so every refusal raises both
    // counters. A refusal by a store that is merely full raises only capacityRefusals.
    const auto stats = s.stats();
    EXPECT_EQ(stats.oversizedRefusals, 8u);
    EXPECT_EQ(stats.capacityRefusals, 8u);
    EXPECT_EQ(stats.reservedNow, 0);
}

TEST_F(StoreTest, BadConfigurationAnswersWithoutCrashing)
{
    // Negative counts and sizes, then a zero block size and a zero allocation unit, which would be
    // divisors in the block and rounding arithmetic. The store must still construct and treat
    // every piece index as out of range.
    auto config = storeConfig(scratch / "s1", -3, -1, -100, 1000000);
    config.blockSize = 0;
    config.allocationUnit = 0;
    PieceStore& s = open(std::move(config));
    EXPECT_EQ(s.reserve(0), StoreStatus::invalidArgument);
    EXPECT_FALSE(s.acquire(0, LeaseKind::read));
    EXPECT_EQ(s.pieceSize(0), 0);
    char byte = 0;
    EXPECT_EQ(s.writeBlock(0, 0, &byte, 1), StoreStatus::invalidArgument);
    // With no valid piece there are no states to list and no victims to offer, even though four
    // victims are asked for and no filter is given.
    EXPECT_TRUE(s.states().empty());
    EXPECT_TRUE(s.pickVictims({}, {}, 4).empty());
}

// --- Reservations -----------------------------------------------------------

TEST_F(StoreTest, ReserveRules)
{
    PieceStore& s = open(8);
    // A full piece here is four blocks, which is already a multiple of the allocation unit, so its
    // charge equals its size.
    const std::int64_t charge = 4 * kBlock;
    // Generation 0 means the piece has never been resident. The count goes up when an absent piece
    // is reserved, not on a repeated reserve.
    EXPECT_EQ(s.generation(3), 0u);
    EXPECT_EQ(s.reserve(3), StoreStatus::ok);
    EXPECT_EQ(s.reserve(3), StoreStatus::ok) << "a second reserve changes nothing";
    EXPECT_EQ(s.reservedBytes(), charge);
    EXPECT_EQ(s.generation(3), 1u);
    EXPECT_EQ(s.state(3), PieceState::reserved);

    EXPECT_EQ(s.reserve(-1), StoreStatus::invalidArgument);
    EXPECT_EQ(s.reserve(8), StoreStatus::invalidArgument);
    // Queries with a bad index answer with the neutral value, absent or 0, while the mutating call
    // reports invalidArgument.
    EXPECT_EQ(s.state(8), PieceState::absent);
    EXPECT_EQ(s.generation(99), 0u);

    ASSERT_EQ(makeAvailable(s, 3), StoreStatus::ok);
    // Reserving twice is harmless only while the piece is still reserved. Once it is available,
    // the call is refused with wrongState.
    EXPECT_EQ(s.reserve(3), StoreStatus::wrongState);
    // No lease is held, so the discard completes inside the call and the state can be checked on
    // the next line.
    s.discard(3, {});
    EXPECT_EQ(s.state(3), PieceState::absent);
    EXPECT_EQ(s.reserve(3), StoreStatus::ok);
    EXPECT_EQ(s.generation(3), 2u) << "one more residence, one more generation";
}

TEST_F(StoreTest, ShortLastPieceIsChargedItsRoundedSizeAndHasItsOwnBlocks)
{
    // Three pieces of 64 KiB, the last one 20000 bytes.
    PieceStore& s = open(3, 64 * kMiB, 4 * kBlock, 2 * 4 * kBlock + 20000);
    EXPECT_EQ(s.pieceSize(2), 20000);
    // The charge follows the piece's own size, not the nominal piece length: five units of 4096
    // instead of 65536.
    ASSERT_EQ(s.reserve(2), StoreStatus::ok);
    EXPECT_EQ(s.reservedBytes(), 20480) << "roundup(20000, 4096)";
    auto lease = s.acquire(2, LeaseKind::write);
    ASSERT_TRUE(lease);
    auto first = test::pattern(2, 0, kBlock);
    ASSERT_EQ(lease->write(0, first.data(), kBlock), StoreStatus::ok);
    EXPECT_EQ(s.state(2), PieceState::filling) << "ceil(20000 / 16384) = 2 blocks";
    // The final block holds just the remainder, 20000 - 16384 = 3616 bytes. Writing it completes
    // the second of two blocks, which moves the piece from filling to written.
    auto second = test::pattern(2, kBlock, 3616);
    ASSERT_EQ(lease->write(kBlock, second.data(), 3616), StoreStatus::ok);
    EXPECT_EQ(s.state(2), PieceState::written);
}

TEST_F(StoreTest, NotRequiredTrailingBlocksNeedNoWrite)
{
    // Two full pieces of four blocks each, so that only requiredBlocks makes them differ.
    auto config = storeConfig(scratch / "s1", 2, 4 * kBlock, 8 * kBlock, 64 * kMiB);
    config.requiredBlocks = {2};  // piece 0 needs blocks 0 and 1; piece 1 has no entry
    PieceStore& s = open(std::move(config));
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    auto lease = s.acquire(0, LeaseKind::write);
    auto bytes = test::pattern(0, 0, kBlock);
    ASSERT_EQ(lease->write(0, bytes.data(), kBlock), StoreStatus::ok);
    EXPECT_EQ(s.state(0), PieceState::filling);
    // Block 1 is the last one piece 0 requires, so the piece becomes written although blocks 2 and
    // 3 were never stored.
    ASSERT_EQ(lease->write(kBlock, bytes.data(), kBlock), StoreStatus::ok);
    EXPECT_EQ(s.state(0), PieceState::written);
    lease.reset();

    ASSERT_EQ(s.reserve(1), StoreStatus::ok);
    // The same two blocks as for piece 0 are written here, so the different state comes from the
    // absent entry alone.
    auto other = s.acquire(1, LeaseKind::write);
    ASSERT_EQ(other->write(0, bytes.data(), kBlock), StoreStatus::ok);
    ASSERT_EQ(other->write(kBlock, bytes.data(), kBlock), StoreStatus::ok);
    EXPECT_EQ(s.state(1), PieceState::filling) << "without an entry every block is required";
}

TEST_F(StoreTest, ReservationsStopAtTheLimitAndCompanionsCount)
{
    // 219891 - ceil(0.05 * 219891) - 12288 = 196608: room for three 64 KiB pieces.
    PieceStore& s = open(8, 219891);
    ASSERT_EQ(s.reservableLimit(), 3 * 4 * kBlock);
    EXPECT_EQ(s.reserve(0), StoreStatus::ok);
    EXPECT_EQ(s.reserve(1), StoreStatus::ok);
    EXPECT_EQ(s.reserve(2), StoreStatus::ok);
    EXPECT_EQ(s.reserve(3), StoreStatus::noRoom);
    // A single piece would fit under the limit, so the refusal counts as lack of capacity and not
    // as an oversized piece.
    EXPECT_EQ(s.stats().capacityRefusals, 1u);
    EXPECT_EQ(s.stats().oversizedRefusals, 0u);

    EXPECT_EQ(s.release(2), StoreStatus::ok);
    fs::path companion;
    // The two bytes of text are charged as one whole 4096-byte unit. Two pieces take 131072, and
    // with the companion 135168; a third piece would bring the sum to 200704, above the limit of
    // 196608.
    ASSERT_EQ(s.writeCompanion(0, "srt", "1\n", 2, companion), StoreStatus::ok);
    EXPECT_EQ(s.companionCharges(), 4096);
    EXPECT_EQ(s.reserve(2), StoreStatus::noRoom) << "the companion's charge takes part of the room";
}

TEST_F(StoreTest, ReleaseGivesBackOnlyUnwrittenUnleasedReservations)
{
    PieceStore& s = open(8);
    int freedSignals = 0;
    // The handler counts how often room is really given back. Releasing an absent piece returns ok
    // but must not signal, because nothing was freed.
    s.setCapacityFreedHandler([&] { ++freedSignals; });
    EXPECT_EQ(s.release(-1), StoreStatus::invalidArgument);
    EXPECT_EQ(s.release(0), StoreStatus::ok) << "absent: nothing to do";
    EXPECT_EQ(freedSignals, 0);

    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    {
        auto lease = s.acquire(0, LeaseKind::write);
        EXPECT_EQ(s.release(0), StoreStatus::wrongState) << "leased";
    }
    // The write lease ended without a block being written, so the piece is still merely reserved
    // and can be released.
    EXPECT_EQ(s.release(0), StoreStatus::ok);
    EXPECT_EQ(s.state(0), PieceState::absent);
    EXPECT_EQ(s.reservedBytes(), 0);
    EXPECT_EQ(freedSignals, 1);

    ASSERT_EQ(s.reserve(1), StoreStatus::ok);
    auto lease = s.acquire(1, LeaseKind::write);
    auto bytes = test::pattern(1, 0, kBlock);
    ASSERT_EQ(lease->write(0, bytes.data(), kBlock), StoreStatus::ok);
    // The lease is dropped first, so the refusal that follows can only come from the block already
    // written.
    lease.reset();
    EXPECT_EQ(s.release(1), StoreStatus::wrongState) << "filling";
    // Only the release of piece 0 gave back a reservation. The ok for an absent piece and the
    // refused calls are not counted.
    EXPECT_EQ(s.stats().releasedReservations, 1u);
}

// --- Leases -----------------------------------------------------------------

TEST_F(StoreTest, LeaseKindsByState)
{
    PieceStore& s = open(8);
    // Piece 1 reserved, 2 filling (block 0 of 4), 3 written, 4 available,
    // 5 discarding (held by a hash lease), 6 absent.
    ASSERT_EQ(s.reserve(1), StoreStatus::ok);
    ASSERT_EQ(s.reserve(2), StoreStatus::ok);
    {
        auto w = s.acquire(2, LeaseKind::write);
        auto bytes = test::pattern(2, 0, kBlock);
        ASSERT_EQ(w->write(0, bytes.data(), kBlock), StoreStatus::ok);
    }
    // The whole piece is stored but not made available. That difference is what the rows for
    // pieces 3 and 4 test: a read lease needs an available piece, while a written one still admits
    // a write lease.
    ASSERT_EQ(writeWholePiece(s, 3), StoreStatus::ok);
    ASSERT_EQ(makeAvailable(s, 4), StoreStatus::ok);
    ASSERT_EQ(makeAvailable(s, 5), StoreStatus::ok);
    // The hash lease must outlive the table below. Without it the discard would finish at once and
    // piece 5 would be absent instead of discarding.
    auto pin = s.acquire(5, LeaseKind::hash);
    s.discard(5, {});
    ASSERT_EQ(s.state(5), PieceState::discarding);

    const struct {
        std::int32_t piece;
        bool read, write, hash, upload;
    } cases[] = {
        {1, false, true, false, false},
        {2, false, true, false, false},  // upload of the whole piece: not all written
        {3, false, true, true, true},
        {4, true, false, true, true},
        {5, false, false, false, false},
        {6, false, false, false, false},
    };
    for (const auto& c : cases) {
        // Each granted lease is a temporary that ends with its statement, so no row or kind is
        // affected by a lease from an earlier check.
        EXPECT_EQ(s.acquire(c.piece, LeaseKind::read).has_value(), c.read) << c.piece;
        EXPECT_EQ(s.acquire(c.piece, LeaseKind::write).has_value(), c.write) << c.piece;
        EXPECT_EQ(s.acquire(c.piece, LeaseKind::hash).has_value(), c.hash) << c.piece;
        EXPECT_EQ(s.acquire(c.piece, LeaseKind::upload, 0, 4 * kBlock).has_value(), c.upload) << c.piece;
    }
    EXPECT_FALSE(s.acquire(1, static_cast<LeaseKind>(4))) << "unknown kind";
    EXPECT_FALSE(s.acquire(-1, LeaseKind::read));
}

TEST_F(StoreTest, UploadOfAFillingPieceOnlyWithinWrittenBlocks)
{
    PieceStore& s = open(2);
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    {
        auto w = s.acquire(0, LeaseKind::write);
        auto bytes = test::pattern(0, 0, kBlock);
        ASSERT_EQ(w->write(0, bytes.data(), kBlock), StoreStatus::ok);
        // Blocks 0 and 2 are now stored, with a gap at block 1. An upload range is granted only if
        // every block it touches is written: 100+200 stays within block 0, while one byte past
        // block 0 already touches the gap.
        ASSERT_EQ(w->write(2 * kBlock, bytes.data(), kBlock), StoreStatus::ok);
    }
    const struct {
        std::int32_t offset, length;
        bool granted;
    } cases[] = {
        {0, kBlock, true},
        {100, 200, true},
        {2 * kBlock, kBlock, true},
        {0, kBlock + 1, false},           // reaches block 1
        {kBlock, 1, false},
        {0, 0, true},                     // no range counts as covered
        {5, -3, true},
        {2 * kBlock, 3 * kBlock, false},  // ends beyond the piece
        {-1, 10, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(s.acquire(0, LeaseKind::upload, c.offset, c.length).has_value(), c.granted)
            << c.offset << "+" << c.length;
}

TEST_F(StoreTest, LeasesMoveAndReleaseExactlyOnce)
{
    PieceStore& s = open(2);
    ASSERT_EQ(makeAvailable(s, 0), StoreStatus::ok);
    auto a = s.acquire(0, LeaseKind::read);
    ASSERT_TRUE(a);
    // Moving out of the optional leaves it engaged but holding an empty lease, so it can still be
    // questioned below. The active count must stay at 1, because a move transfers the lease and
    // does not duplicate it.
    PieceStore::Lease moved = std::move(*a);
    EXPECT_TRUE(a->empty());
    // The empty lease refuses before any bytes are delivered, which is why a null buffer can be
    // passed.
    EXPECT_EQ(a->read(0, 1, nullptr), StoreStatus::wrongState);
    EXPECT_EQ(s.leasesActive(), 1);
    PieceStore::Lease other;
    other = std::move(moved);
    EXPECT_EQ(s.leasesActive(), 1);
    // Destroying the moved-from lease must not release anything. The first reset of the final
    // owner gives the lease back, and the second finds it empty.
    a.reset();
    other.reset();
    other.reset();
    EXPECT_EQ(s.leasesActive(), 0);
    const auto stats = s.stats();
    // Index 0 is the read kind. The count of 1 also shows that makeAvailable takes no read lease
    // of its own.
    EXPECT_EQ(stats.leasesAcquired[0], 1u);
    EXPECT_EQ(stats.leasesReleased[0], 1u);
    // Direct misuse of releaseLease cannot drive the counts below zero.
    s.releaseLease(0, LeaseKind::read);
    EXPECT_EQ(s.leasesActive(), 0);
    EXPECT_EQ(s.stats().leasesByKind[0], 0);
}

TEST_F(StoreTest, LeaseKindGuardsReadAndWrite)
{
    PieceStore& s = open(2);
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    auto w = s.acquire(0, LeaseKind::write);
    char buffer[4] = {};
    // A lease permits only the operation of its own kind: a write lease cannot read, and below a
    // read lease cannot write even though its piece is available.
    EXPECT_EQ(w->read(0, 4, buffer), StoreStatus::wrongState);
    w.reset();
    ASSERT_EQ(makeAvailable(s, 1), StoreStatus::ok);
    auto r = s.acquire(1, LeaseKind::read);
    EXPECT_EQ(r->write(0, buffer, 4), StoreStatus::wrongState);
    EXPECT_EQ(r->read(0, 4, buffer), StoreStatus::ok);
}

// --- Discard ------------------------------------------------------------------

TEST_F(StoreTest, DiscardDeferredByALeaseRunsCallbacksInOrder)
{
    PieceStore& s = open(4);
    ASSERT_EQ(makeAvailable(s, 1), StoreStatus::ok);
    // Piece 1 is the only piece resident, so the total reserved now is exactly its charge and can
    // be compared with the bytes freed later.
    const std::int64_t charge = s.stats().reservedNow;
    std::vector<std::string> events;
    s.setCapacityFreedHandler([&] { events.push_back("capacity"); });
    s.setHook([&](StoreHook hook, int piece) {
        if (hook == StoreHook::freed)
            events.push_back("freed " + std::to_string(piece));
    });
    // The clock stands still unless the test moves it. It is installed before the first discard
    // because the drain time is measured between two of its readings.
    PieceStore::Clock::time_point now{};
    s.setClockForTesting([&] { return now; });

    auto lease = s.acquire(1, LeaseKind::read);
    ASSERT_TRUE(lease);
    // With a reader active the callback is kept, and both the file and the charge stay until the
    // lease ends.
    s.discard(1, [&] { events.push_back("first"); });
    EXPECT_EQ(s.state(1), PieceState::discarding);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(fs::exists(chunk(1)));
    now += std::chrono::microseconds(700);
    s.discard(1, [&] { events.push_back("second"); });
    EXPECT_FALSE(s.acquire(1, LeaseKind::read)) << "a discarding piece admits no lease";
    now += std::chrono::microseconds(800);

    // Ending the last lease does the freeing within this call: first the discard callbacks in the
    // order they were given, then the capacity handler, then the freed hook.
    lease.reset();
    EXPECT_EQ(events, (std::vector<std::string>{"first", "second", "capacity", "freed 1"}));
    EXPECT_EQ(s.state(1), PieceState::absent);
    EXPECT_FALSE(fs::exists(chunk(1)));
    const auto stats = s.stats();
    // An available piece counts as an eviction, not a discard. Two discard calls on the same
    // residence make one eviction but two deferrals.
    EXPECT_EQ(stats.evictions, 1u);
    EXPECT_EQ(stats.discards, 0u);
    EXPECT_EQ(stats.evictionsDeferredByLease, 2u);
    EXPECT_EQ(stats.bytesFreedByEviction, charge);
    EXPECT_EQ(stats.maxEvictionDrainMicros, 1500) << "measured from the first discard";
    EXPECT_EQ(stats.reservedNow, 0);
    EXPECT_EQ(stats.pieceAllocatedBytes, 0);
}

TEST_F(StoreTest, DiscardOfNothingRunsTheCallbackAtOnce)
{
    PieceStore& s = open(4);
    int ran = 0;
    // Absent, negative and past-the-end pieces all run their callback before the call returns, so
    // a caller waiting for the callback is never left hanging. An empty callback is accepted too.
    s.discard(2, [&] { ++ran; });
    s.discard(-1, [&] { ++ran; });
    s.discard(4, [&] { ++ran; });
    s.discard(2, {});
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(s.stats().discards, 0u);
}

TEST_F(StoreTest, DiscardOfAPendingPieceCountsAsDiscardAndFreesItsCharge)
{
    PieceStore& s = open(4);
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);
    auto w = s.acquire(0, LeaseKind::write);
    auto bytes = test::pattern(0, 0, kBlock);
    ASSERT_EQ(w->write(0, bytes.data(), kBlock), StoreStatus::ok);
    s.discard(0, {});
    EXPECT_EQ(s.state(0), PieceState::discarding);
    // The lease is still valid, but the piece is already being discarded, so the write answers
    // wrongState.
    EXPECT_EQ(w->write(kBlock, bytes.data(), kBlock), StoreStatus::wrongState)
        << "a block that lands in a discarded piece is not counted";
    w.reset();
    EXPECT_EQ(s.state(0), PieceState::absent);
    EXPECT_FALSE(fs::exists(chunk(0)));
    const auto stats = s.stats();
    EXPECT_EQ(stats.discards, 1u);
    // The full reservation of four blocks comes back although only one was written, since the
    // charge is taken when the piece is reserved and not as it fills.
    EXPECT_EQ(stats.bytesFreedByDiscard, 4 * kBlock);
    EXPECT_EQ(stats.bytesFreedByEviction, 0);
}

TEST_F(StoreTest, CallbacksMayCallBackIntoTheStore)
{
    PieceStore& s = open(4);
    ASSERT_EQ(makeAvailable(s, 0), StoreStatus::ok);
    // Starts as failed, so the check below also catches a handler that was never called.
    StoreStatus fromCallback = StoreStatus::failed;
    // Reserving piece 0 from inside the handler works only if the piece is already absent by then
    // and the store holds no lock that reserve would need. The same goes for the stats call in the
    // discard callback.
    s.setCapacityFreedHandler([&] { fromCallback = s.reserve(0); });
    s.discard(0, [&] { (void)s.stats(); });
    EXPECT_EQ(fromCallback, StoreStatus::ok);
    EXPECT_EQ(s.state(0), PieceState::reserved);
}

// --- Victims and capacity view ----------------------------------------------

TEST_F(StoreTest, VictimsByRankThenLeastRecentlyUsed)
{
    PieceStore& s = open(12);
    // Pieces become available in this order, which is also their order of last use, from oldest to
    // newest. The indices are out of sequence so that sorting by index would fail the checks.
    for (std::int32_t piece : {5, 9, 2, 7, 8})
        ASSERT_EQ(makeAvailable(s, piece), StoreStatus::ok);
    auto held = s.acquire(7, LeaseKind::read);          // leased: never a victim
    auto wanted = [](int piece) { return piece == 8; };  // wanted: never a victim

    EXPECT_TRUE(s.pickVictims(wanted, {}, 0).empty());
    EXPECT_EQ(s.pickVictims(wanted, {}, 10), (std::vector<std::int32_t>{5, 9, 2}));
    EXPECT_EQ(s.pickVictims(wanted, {}, 2), (std::vector<std::int32_t>{5, 9}));
    // A higher rank goes first and ties fall back to last use: 2 moves ahead with rank 10, while 5
    // and 9 keep their order at rank 0.
    auto rank = [](int piece) -> std::int64_t { return piece == 2 ? 10 : 0; };
    EXPECT_EQ(s.pickVictims(wanted, rank, 10), (std::vector<std::int32_t>{2, 5, 9}));

    // A read lease touches the piece: 5 becomes the most recently used.
    s.acquire(5, LeaseKind::read).reset();
    EXPECT_EQ(s.pickVictims(wanted, {}, 10), (std::vector<std::int32_t>{9, 2, 5}));
    // A hash lease does not.
    s.acquire(9, LeaseKind::hash).reset();
    EXPECT_EQ(s.pickVictims(wanted, {}, 10), (std::vector<std::int32_t>{9, 2, 5}));
    // Only taking a read lease counts as use. If giving it back did too, 7 would come after 5 in
    // the list below.
    held.reset();
    // Taking the read lease on 7 made it more recent than 8.
    EXPECT_EQ(s.pickVictims({}, {}, 10), (std::vector<std::int32_t>{9, 2, 8, 7, 5}));
}

TEST_F(StoreTest, CapacityViewClassifiesPieces)
{
    // Eight pieces of 64 KiB, the last 20000 bytes.
    PieceStore& s = open(8, 64 * kMiB, 4 * kBlock, 7 * 4 * kBlock + 20000);
    ASSERT_EQ(s.reserve(0), StoreStatus::ok);                  // pending, leased
    auto w = s.acquire(0, LeaseKind::write);
    ASSERT_EQ(makeAvailable(s, 1), StoreStatus::ok);           // evictable
    ASSERT_EQ(makeAvailable(s, 2), StoreStatus::ok);           // wanted available
    ASSERT_EQ(makeAvailable(s, 3), StoreStatus::ok);           // leased available
    auto r = s.acquire(3, LeaseKind::read);
    ASSERT_EQ(makeAvailable(s, 4), StoreStatus::ok);           // discarding, leased
    auto h = s.acquire(4, LeaseKind::hash);
    s.discard(4, {});
    const std::int64_t each = 4 * kBlock;  // whole pieces keep their charge

    // The filter marks piece 2 as wanted, and -1 for both ends leaves the range open.
    auto view = s.capacityView([](int piece) { return piece == 2; }, -1, -1);
    EXPECT_EQ(view.usableBytes, s.reservableLimit());
    EXPECT_EQ(view.reservedBytes, 5 * each);
    EXPECT_EQ(view.freeBytes, view.usableBytes - view.reservedBytes);
    EXPECT_EQ(view.largestPieceBytes, 4 * kBlock);
    // The slots run in state order: pieces 5, 6 and 7 absent, piece 0 reserved, none filling or
    // written, pieces 1, 2 and 3 available, and piece 4 discarding.
    EXPECT_EQ(view.piecesByState, (std::array<std::int32_t, 6>{3, 1, 0, 0, 3, 1}));
    // Leased pending and discarding pieces count in both classes; a leased
    // available piece only as leased.
    EXPECT_EQ(view.leasedPieces, 3);
    EXPECT_EQ(view.leasedBytes, 3 * each);
    EXPECT_EQ(view.pendingPieces, 1);
    EXPECT_EQ(view.pendingBytes, each);
    EXPECT_EQ(view.discardingPieces, 1);
    EXPECT_EQ(view.discardingBytes, each);
    EXPECT_EQ(view.evictablePieces, 1);
    EXPECT_EQ(view.evictableBytes, each);
    EXPECT_EQ(view.wantedAvailablePieces, 1);
    EXPECT_EQ(view.wantedAvailableBytes, each);
    const auto stats = s.stats();
    EXPECT_EQ(stats.reservedNow, view.reservedBytes);

    EXPECT_EQ(s.capacityView({}, 7, 7).largestPieceBytes, 20480) << "only the short last piece";
    EXPECT_EQ(s.capacityView({}, 5, 3).largestPieceBytes, 0) << "empty range";
    EXPECT_EQ(s.capacityView({}, 6, -1).largestPieceBytes, 4 * kBlock) << "negative last: no upper bound";
    // Pieces 1 and 2 are evictable now. Piece 3 is still left out because of its read lease.
    EXPECT_EQ(s.capacityView({}, -1, -1).evictablePieces, 2) << "nothing wanted without isWanted";
}

// --- Statistics, closing and removal ----------------------------------------

TEST_F(StoreTest, StatsAfterConstruction)
{
    PieceStore& s = open(4);
    const auto stats = s.stats();
    EXPECT_EQ(stats.allocationBoundaries, 0u);
    // Right after opening, the session file is the only metadata that takes up disk space, so its
    // allocation alone makes up both figures.
    EXPECT_EQ(stats.metadataAllocated, test::allocationOf(scratch / "s1/.kestrin-session"));
    EXPECT_GT(stats.metadataAllocated, 0);
    EXPECT_EQ(stats.allocatedNow, stats.metadataAllocated);
    EXPECT_EQ(stats.foreignAllocated, 0);
    // The metadata reserve is committed in full from the start, whatever the files occupy so far,
    // so room for metadata cannot be lent to pieces.
    EXPECT_EQ(stats.committedNow, s.metadataReserved());
    EXPECT_EQ(stats.piecesByState[0], 4);
    EXPECT_FALSE(stats.closing);
    EXPECT_EQ(s.openResult(), OpenResult::opened);
}

TEST_F(StoreTest, CloseRefusesNewWorkButLetsGrantedLeasesFinish)
{
    PieceStore& s = open(4);
    ASSERT_EQ(makeAvailable(s, 0), StoreStatus::ok);
    ASSERT_EQ(s.reserve(1), StoreStatus::ok);
    auto reader = s.acquire(0, LeaseKind::read);
    auto writer = s.acquire(1, LeaseKind::write);

    // Two leases are outstanding, so the wait runs out and close returns false. The store stays
    // closing all the same, and new work is refused from here on.
    EXPECT_FALSE(s.close(std::chrono::milliseconds(10)));
    EXPECT_TRUE(s.stats().closing);
    EXPECT_EQ(s.reserve(2), StoreStatus::failed);
    EXPECT_FALSE(s.acquire(0, LeaseKind::read));
    fs::path companion;
    EXPECT_EQ(s.writeCompanion(1, "srt", "x", 1, companion), StoreStatus::failed);

    char buffer[16];
    EXPECT_EQ(reader->read(0, 16, buffer), StoreStatus::ok);
    auto bytes = test::pattern(1, 0, kBlock);
    EXPECT_EQ(writer->write(0, bytes.data(), kBlock), StoreStatus::ok);

    // A release on another thread wakes a waiting close.
    std::thread releaser([&] {
        reader.reset();
        writer.reset();
    });
    // The long timeout is only an upper bound. Close returns as soon as the last lease is gone.
    EXPECT_TRUE(s.close(std::chrono::milliseconds(20000)));
    releaser.join();
    // Closing again is allowed, and with no leases left it succeeds without any waiting time.
    EXPECT_TRUE(s.close(std::chrono::milliseconds(0)));
}

TEST_F(StoreTest, RemoveAllDeletesTheSessionDirectory)
{
    PieceStore& s = open(4);
    ASSERT_EQ(makeAvailable(s, 0), StoreStatus::ok);
    // A file beside the session directory shows that removal does not reach into the parent.
    test::writeText(scratch / "neighbour.txt", "stays");
    EXPECT_EQ(s.removeAll(), 0);
    EXPECT_FALSE(fs::exists(scratch / "s1"));
    // Neither the session directory nor one under the trash name may be left behind.
    EXPECT_FALSE(fs::exists(scratch / "trash-s1"));
    EXPECT_EQ(test::readText(scratch / "neighbour.txt"), "stays");
    EXPECT_EQ(s.reserve(1), StoreStatus::failed);
}

TEST_F(StoreTest, DestructionKeepsTheDirectoryForReclaim)
{
    open(4);
    ASSERT_EQ(makeAvailable(*store, 2), StoreStatus::ok);
    // Destroying the store does not delete its files. The reclaim runs only afterwards, when no
    // store uses the directory any more, and finds exactly one session to remove.
    store.reset();
    EXPECT_TRUE(fs::exists(chunk(2)));
    const auto report = reclaimAbandonedSessions(scratch.path());
    ASSERT_EQ(report.entries.size(), 1u);
    EXPECT_EQ(report.entries[0].outcome, ReclaimOutcome::removed);
}

TEST_F(StoreTest, StoreWithoutDirectoryAdmitsNothing)
{
    fs::create_directory(scratch / "real");
    // The session path is a symbolic link before the store opens. The store must refuse it instead
    // of following it, and the target must survive.
    fs::create_directory_symlink(scratch / "real", scratch / "s1");
    PieceStore& s = open(4);
    EXPECT_EQ(s.openResult(), OpenResult::refused);
    EXPECT_EQ(s.reserve(0), StoreStatus::failed);
    char byte = 1;
    EXPECT_EQ(s.writeBlock(0, 0, &byte, 1), StoreStatus::failed);
    // A write refused for want of a directory is still recorded as a write error, so the cause can
    // be read from the statistics.
    EXPECT_EQ(s.stats().lastWriteErrno, EACCES);
    EXPECT_EQ(s.stats().lastWriteErrorStep, 1);
    EXPECT_EQ(s.readBytes(0, 0, 1, &byte), StoreStatus::failed);
    EXPECT_EQ(s.flushIndex(), StoreStatus::failed);
    // The output path is given a value first, to show that a failed call leaves it alone.
    fs::path out = "untouched";
    EXPECT_EQ(s.writeCompanion(0, "srt", "x", 1, out), StoreStatus::failed);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(s.removeAll(), 0);
    EXPECT_TRUE(fs::is_directory(scratch / "real"));
}

TEST_F(StoreTest, HookSeesEventsAndCanBeReplacedOrRemoved)
{
    PieceStore& s = open(4);
    std::vector<std::pair<StoreHook, int>> seen;
    s.setHook([&](StoreHook hook, int piece) { seen.emplace_back(hook, piece); });
    // Reserving raises no event, so the expected list starts with the lease. With no lease held at
    // the discard, the freed event follows it directly.
    ASSERT_EQ(s.reserve(1), StoreStatus::ok);
    {
        auto w = s.acquire(1, LeaseKind::write);
        auto bytes = test::pattern(1, 0, kBlock);
        ASSERT_EQ(w->write(0, bytes.data(), kBlock), StoreStatus::ok);
    }
    s.discard(1, {});
    (void)s.acquire(-1, LeaseKind::read);  // bad index: no event
    using H = StoreHook;
    EXPECT_EQ(seen, (std::vector<std::pair<StoreHook, int>>{
                        {H::acquire, 1}, {H::writeStart, 1}, {H::writeDone, 1}, {H::releaseLease, 1},
                        {H::discard, 1}, {H::freed, 1}}));
    // An empty function removes the hook. The list is cleared afterwards, so anything found in it
    // later would come from a hook still in place.
    s.setHook({});
    seen.clear();
    (void)s.acquire(0, LeaseKind::read);
    EXPECT_TRUE(seen.empty());
}

TEST_F(StoreTest, ConcurrentWritersReadersAndDiscards)
{
    // All 32 pieces take 2 MiB of a 64 MiB budget, so no reservation can fail for lack of room and
    // every failure counted is a real one.
    PieceStore& s = open(32, 64 * kMiB);
    // Threads add to this counter instead of asserting, and the test checks it once after they
    // have all ended.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Thread t handles the pieces t, t + 4, t + 8 and so on, so no two threads share a
            // piece and they meet only in the store's common state.
            for (std::int32_t piece = t; piece < 32; piece += 4) {
                if (makeAvailable(s, piece) != StoreStatus::ok)
                    ++failures;
                // This lease lives to the end of the pass, so the discard of an even piece is
                // always deferred and completes when the lease is destroyed.
                auto r = s.acquire(piece, LeaseKind::read);
                std::vector<char> back(4 * kBlock);
                if (!r || r->read(0, 4 * kBlock, back.data()) != StoreStatus::ok)
                    ++failures;
                for (std::int32_t b = 0; b < 4; ++b) {
                    auto expected = test::pattern(piece, b * kBlock, kBlock);
                    if (!std::equal(expected.begin(), expected.end(), back.begin() + b * kBlock))
                        ++failures;
                }
                if (piece % 2 == 0)
                    s.discard(piece, {});
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    const auto stats = s.stats();
    // The 16 even pieces were discarded and the 16 odd ones kept. The counts are final because all
    // threads were joined and their leases have ended.
    EXPECT_EQ(stats.piecesByState[static_cast<int>(PieceState::available)], 16);
    EXPECT_EQ(stats.piecesByState[static_cast<int>(PieceState::absent)], 16);
    EXPECT_EQ(s.leasesActive(), 0);
}

}  // namespace
}  // namespace kestrin
