// Block writes of the bounded disk back end: staging and its observers,
// parked writes and their passes, cancellation, corruption and failures.

#include "disk_io_fixture.h"

#include "Storage/session_directory.h"

#include <boost/system/error_code.hpp>

#include <cerrno>

namespace kestrin::test {
namespace {

// Drives the disk back end's write path directly, without a session, and uses gates, hooks and
// injected faults to bring about exact states. A test opens a small torrent, issues writes, and
// pumps completions on its own thread with runUntil or settle. It then compares the outcomes with
// the store's piece states and the hub's counters. Tests that loop over cases call shutDown before
// opening again, so that each case starts with fresh counters.
constexpr int pieceLength = 32768;
// One 32 KiB piece fits this budget, two do not.
constexpr std::int64_t onePieceBudget = 60000;

class BoundedDiskIOWriteTest : public DiskIOTest {
protected:
    // Lays out one file that ends exactly on a piece boundary, so all pieces are full. The
    // pressure handler is installed on the hub after each open, and a test may replace it later.
    void openSmall(int pieces, std::int64_t budget = onePieceBudget, std::int64_t stagingLimit = 64 * MiB) {
        open(makeFiles({{std::int64_t(pieces) * pieceLength}}, pieceLength), DiskOptions{budget, 4, stagingLimit});
        hub->setPressureHandler([this] { ++pressureCalls; });
    }

    // Not reset by openSmall, so it would add up over several opens within one test.
    std::atomic<int> pressureCalls{0};
};

TEST_F(BoundedDiskIOWriteTest, StagingThresholdsAndObserverCallBack) {
    // Limit 34 MiB: writes report an exceeded queue above 18 MiB, waiting
    // peers are released below 17 MiB.
    const std::int64_t limit = 34 * MiB;
    const std::int64_t high = limit - 16 * MiB;
    const std::int64_t low = limit / 2;
    openSmall(4, 256 * MiB, limit);
    // With the workers held nothing drains, so the staged byte count grows by exactly the size of
    // each write.
    holdWorkers();

    const std::vector<char> block = pattern(0, 16384);
    std::vector<std::shared_ptr<Outcome>> outcomes;
    // Starts as true so that the first check proves the call wrote false into it.
    bool exceeded = true;
    outcomes.push_back(write(0, 0, block, nullptr, &exceeded));
    EXPECT_FALSE(exceeded) << "16 KiB staged is far below the threshold";

    // 18 MiB in 16 KiB blocks is 1152 writes. One is already queued, so the loop adds 1151 and
    // staging ends exactly on the threshold, which does not yet count as exceeded. All blocks go
    // to the same place in piece 0, so the store needs room for a single piece.
    const int fill = static_cast<int>(high / 16384);
    for (int i = 1; i < fill; ++i) {
        outcomes.push_back(write(0, 0, block, nullptr, &exceeded));
        ASSERT_FALSE(exceeded) << "write " << i;
    }
    ASSERT_EQ(hub->stagedBytes.load(), static_cast<std::uint64_t>(high));

    auto observer = std::make_shared<CountingObserver>();
    // The one-byte block raises staging from 18874368 to 18874369, the smallest step that crosses
    // the threshold.
    outcomes.push_back(write(0, 0, pattern(0, 1), observer, &exceeded));
    EXPECT_TRUE(exceeded) << "one byte above the threshold";
    bool exceededWithoutObserver = false;
    outcomes.push_back(write(0, 0, block, nullptr, &exceededWithoutObserver));
    EXPECT_TRUE(exceededWithoutObserver);
    EXPECT_EQ(hub->stagedBytesHighWater.load(), static_cast<std::uint64_t>(high + 1 + 16384));

    // Completions get a chance to run here, so a call made too early would show up.
    settle();
    EXPECT_EQ(observer->calls.load(), 0);

    // Let the jobs through one at a time: the observer stays silent while
    // staging is at or above the low mark.
    int permitted = 0;
    // Staging starts at 18890753 and the low mark is 17825792. If full blocks finish first, 65 of
    // them leave 17825793, one byte above the mark, and the 66th goes below it. The cap of 2000
    // exceeds the 1154 queued writes and merely ends a loop that makes no progress.
    while (static_cast<std::int64_t>(hub->stagedBytes.load()) >= low && permitted < 2000) {
        const std::uint64_t before = hub->stagedBytes.load();
        gate->permit(1);
        ++permitted;
        ASSERT_TRUE(runUntil([&] { return hub->stagedBytes.load() < before; }));
        // Staging is read again because the permitted job may have taken it below the mark, and
        // from then on the observer may rightly be called.
        if (static_cast<std::int64_t>(hub->stagedBytes.load()) >= low) {
            // An io_context that has run out of work is stopped, and poll would then return at
            // once without running handlers until restart is called.
            ioContext.restart();
            ioContext.poll();
            ASSERT_EQ(observer->calls.load(), 0) << "staged " << hub->stagedBytes.load();
        }
    }
    ASSERT_TRUE(runUntil([&] { return observer->calls.load() == 1; }));
    EXPECT_EQ(observer->thread, std::this_thread::get_id()) << "on_disk runs on the network thread";

    // The remaining writes are let through together, and each must still complete exactly once.
    gate->open();
    ASSERT_TRUE(runUntil([&] { return allDone(outcomes); }));
    settle();
    EXPECT_EQ(observer->calls.load(), 1) << "called once, not again until registered anew";
    EXPECT_EQ(hub->stagedBytes.load(), 0u);
    for (const auto& o : outcomes) {
        EXPECT_EQ(o->calls, 1);
        EXPECT_FALSE(o->error) << o->error.ec.message();
        EXPECT_EQ(o->thread, std::this_thread::get_id());
    }
}

TEST_F(BoundedDiskIOWriteTest, ObserverIsCalledWhenStagingDrainsBeforeTheWriteReturns) {
    // A write that exceeds the threshold is parked; while it is being parked
    // (inside the pressure call-back) the workers drain every other write.
    // The observer must still hear that staging fell below the low mark.
    const std::int64_t limit = 34 * MiB;
    const std::int64_t high = limit - 16 * MiB;
    openSmall(4, onePieceBudget, limit);
    holdWorkers();

    const std::vector<char> block = pattern(0, 16384);
    std::vector<std::shared_ptr<Outcome>> outcomes;
    // These 1152 blocks bring staging exactly to the threshold, so the next write is the one that
    // exceeds it. They also give piece 0 its 32768 bytes of the 60000 budget, which leaves too
    // little for piece 1.
    for (int i = 0; i < high / 16384; ++i) outcomes.push_back(write(0, 0, block));

    bool drained = false;
    // Replaces the counting handler from openSmall. Opening the gate from in here makes the drain
    // happen before async_write has returned. The wait stops at 16384 because the block being
    // parked stays staged itself.
    hub->setPressureHandler([&] {
        gate->open();
        drained = waitUntil([&] { return hub->stagedBytes.load() <= 16384; }, std::chrono::seconds(20));
    });
    auto observer = std::make_shared<CountingObserver>();
    bool exceeded = false;
    auto parked = write(1, 0, block, observer, &exceeded);
    EXPECT_TRUE(exceeded);
    // The flag is read without waiting, so the handler must have finished within the write call.
    ASSERT_TRUE(drained);
    EXPECT_EQ(hub->parkedWritesNow.load(), 1u);
    ASSERT_TRUE(runUntil([&] { return observer->calls.load() == 1 && allDone(outcomes); }));
    // Nothing has freed piece 0, so the parked write must still be waiting although staging is
    // low.
    EXPECT_FALSE(parked->done);
}

TEST_F(BoundedDiskIOWriteTest, ParkedWhenTheStoreIsFullAndWrittenWhenRoomIsFreed) {
    openSmall(4);
    auto first = writePiece(0, 2, pieceLength);
    ASSERT_TRUE(runUntil([&] { return allDone(first); }));
    // With both of its blocks stored, piece 0 counts as written and still holds its share of the
    // budget.
    ASSERT_EQ(store->state(0), PieceState::written);

    // Piece 1 would bring the total to 65536, above 60000, so the write waits without an error.
    auto parked = write(1, 0, pattern(0, 16384));
    settle();
    EXPECT_FALSE(parked->done);
    EXPECT_EQ(hub->parkedWrites.load(), 1u);
    EXPECT_EQ(hub->parkedWritesNow.load(), 1u);
    EXPECT_EQ(hub->parkedWritesHighWater.load(), 1u);
    EXPECT_EQ(pressureCalls.load(), 1);
    EXPECT_EQ(hub->stagedBytes.load(), 16384u) << "a parked block stays staged";

    // Discarding piece 0 gives back 32768 bytes, which starts a pass over the parked writes.
    store->discard(0, {});
    // The pass updates the gauge after handing the write to another worker.
    ASSERT_TRUE(runUntil([&] { return parked->done && hub->parkedWritesNow.load() == 0; }));
    EXPECT_FALSE(parked->error) << parked->error.ec.message();
    EXPECT_GE(hub->parkRetryPasses.load(), 1u);
    // One of the piece's two blocks has arrived, so it is filling and not yet written.
    EXPECT_EQ(store->state(1), PieceState::filling);
    EXPECT_EQ(hub->stagedBytes.load(), 0u);
}

TEST_F(BoundedDiskIOWriteTest, UnplacedWritesStayAheadOfWritesParkedDuringAPass) {
    openSmall(12);
    // A single block is enough to fill the store, because room is taken by the whole piece: 32768
    // bytes are charged for these 16384.
    auto first = write(0, 0, pattern(0, 16384));
    ASSERT_TRUE(runUntil([&] { return first->done; }));
    auto p1 = write(1, 0, pattern(0, 16384), nullptr, nullptr, "p1");
    auto p2 = write(2, 0, pattern(0, 16384), nullptr, nullptr, "p2");
    // Checked with no wait in between, so a write must be counted as parked by the time its call
    // returns.
    ASSERT_EQ(hub->parkedWritesNow.load(), 2u);

    // The first pass finds its room taken again (piece 9) and, while it
    // runs, a third write is parked.
    std::atomic<bool> hookRan{false};
    std::atomic<bool> inHook{false};
    std::atomic<bool> thirdParked{false};
    hub->setDrainHook([&] {
        // Only the first pass is interfered with. Later passes go straight through, so the writes
        // can be placed in the end.
        if (hookRan.exchange(true)) return;
        // Takes the room that the discard has just freed, so the running pass can place neither p1
        // nor p2.
        EXPECT_EQ(store->reserve(9), StoreStatus::ok);
        inHook = true;
        waitUntil([&] { return thirdParked.load(); }, std::chrono::seconds(20));
    });
    store->discard(0, {});
    ASSERT_TRUE(waitUntil([&] { return inHook.load(); }));
    // This write arrives while the hook still holds up the pass that is dealing with p1 and p2. If
    // the pass put those two back behind it, p3 would be placed first and the order checked below
    // would fail.
    auto p3 = write(3, 0, pattern(0, 16384), nullptr, nullptr, "p3");
    thirdParked = true;
    ASSERT_TRUE(runUntil([&] { return hub->parkedWritesNow.load() == 3 && hub->parkRetryPasses.load() >= 1; }));
    settle();
    EXPECT_FALSE(p1->done || p2->done || p3->done);

    // Room for one piece at a time: they are placed in arrival order.
    EXPECT_EQ(store->release(9), StoreStatus::ok);
    ASSERT_TRUE(runUntil([&] { return p1->done; }));
    settle();
    // Pieces 2 and 3 are still absent, so p1 took the room and neither of the others got ahead of
    // it.
    EXPECT_EQ(store->state(2), PieceState::absent);
    EXPECT_EQ(store->state(3), PieceState::absent);
    store->discard(1, {});
    ASSERT_TRUE(runUntil([&] { return p2->done; }));
    settle();
    EXPECT_EQ(store->state(3), PieceState::absent);
    store->discard(2, {});
    ASSERT_TRUE(runUntil([&] { return p3->done; }));
    EXPECT_EQ(events, (std::vector<std::string>{"p1", "p2", "p3"}));
    for (const auto& o : {p1, p2, p3}) EXPECT_FALSE(o->error) << o->error.ec.message();
}

TEST_F(BoundedDiskIOWriteTest, RemovingOrStoppingCancelsParkedWrites) {
    for (const bool remove : {true, false}) {
        SCOPED_TRACE(remove ? "remove_torrent" : "async_stop_torrent");
        // Gives each round a new back end. The event log belongs to the fixture and has to be
        // cleared separately.
        shutDown();
        events.clear();
        openSmall(4);
        auto first = write(0, 0, pattern(0, 16384));
        ASSERT_TRUE(runUntil([&] { return first->done; }));
        auto w1 = write(1, 0, pattern(0, 16384), nullptr, nullptr, "w1");
        auto w2 = write(1, 16384, pattern(16384, 16384), nullptr, nullptr, "w2");
        bool readDone = false;
        lt::storage_error readError;
        // Asks for a block whose write is parked, to show that cancelling the writes also releases
        // a read that depends on them.
        disk->async_read(storage, request(1, 0, 16384),
                         [&](lt::disk_buffer_holder buffer, const lt::storage_error& error) {
                             readDone = true;
                             readError = error;
                             EXPECT_EQ(buffer.data(), nullptr);
                             events.push_back("read");
                         });
        settle();
        ASSERT_FALSE(readDone) << "the read waits for the piece's pending writes";
        ASSERT_EQ(hub->stagedBytes.load(), 32768u);

        bool stopped = false;
        if (remove) {
            // Destroying the storage holder is what removes the torrent from the disk interface.
            // It has no completion handler, so the wait below looks for the stop call-back only in
            // the other round.
            storage.reset();
        } else {
            disk->async_stop_torrent(storage, [&] {
                stopped = true;
                events.push_back("stopped");
            });
        }
        ASSERT_TRUE(runUntil([&] { return w1->done && w2->done && readDone && (remove || stopped); }));
        for (const auto& w : {w1, w2}) {
            EXPECT_EQ(w->error.ec, boost::system::errc::operation_canceled);
            // A cancelled write blames no file, unlike a failed one, which names the file where
            // its piece starts.
            EXPECT_EQ(w->error.file(), lt::file_index_t(-1));
            EXPECT_EQ(w->error.operation, lt::operation_t::file_write);
        }
        // With its writes cancelled the piece was never stored, so the read fails for lack of data
        // and is not reported as cancelled.
        EXPECT_EQ(readError.ec, boost::system::errc::no_such_file_or_directory);
        // Order matters: writes end in arrival order, then the read that waited for them, and the
        // stop handler comes last, once nothing is pending.
        std::vector<std::string> expected{"w1", "w2", "read"};
        if (!remove) expected.push_back("stopped");
        EXPECT_EQ(events, expected);
        EXPECT_EQ(hub->stagedBytes.load(), 0u);
        EXPECT_EQ(hub->parkedWritesNow.load(), 0u);
        EXPECT_EQ(hub->writeIoErrors.load(), 0u) << "cancellations are not I/O errors";
    }
}

TEST_F(BoundedDiskIOWriteTest, WritesAcceptedAfterAStopAreStoredNormally) {
    openSmall(4, 256 * MiB);
    bool stopped = false;
    // Stopping cancels what is pending but does not close the storage. The same storage index must
    // accept the write that follows.
    disk->async_stop_torrent(storage, [&] { stopped = true; });
    ASSERT_TRUE(runUntil([&] { return stopped; }));
    auto later = write(0, 0, pattern(0, 16384));
    ASSERT_TRUE(runUntil([&] { return later->done; }));
    EXPECT_FALSE(later->error) << later->error.ec.message();
}

TEST_F(BoundedDiskIOWriteTest, CorruptorInvertsTheStoredFirstByteOnly) {
    openSmall(4, 256 * MiB);
    std::atomic<int> consulted{0};
    // Consulted with piece and offset for each block that has data. Returning true for the start
    // of piece 3 picks one block out of the two.
    hub->setWriteCorruptor([&](int piece, int offset) {
        ++consulted;
        return piece == 3 && offset == 0;
    });
    std::vector<int> arrived;
    hub->setBlockObserver([&](int piece) { arrived.push_back(piece); });

    const std::vector<char> data = pattern(0, 16384);
    const std::vector<char> copy = data;
    auto corrupted = write(3, 0, data);
    auto clean = write(3, 16384, pattern(16384, 16384));
    auto empty = write(2, 0, {});
    ASSERT_TRUE(runUntil([&] { return corrupted->done && clean->done && empty->done; }));
    EXPECT_EQ(data, copy) << "libtorrent's buffer is never touched";
    EXPECT_EQ(consulted.load(), 2) << "a zero-length block never consults the corruptor";
    EXPECT_EQ(hub->writesCorruptedByInjection.load(), 1u);
    // The block observer also hears of the empty write to piece 2, and the pieces are listed in
    // the order the writes were issued.
    EXPECT_EQ(arrived, (std::vector<int>{3, 3, 2}));

    const auto stored = readFile(std::filesystem::path(sessionPath()) / SessionDirectory::chunkName(3));
    ASSERT_EQ(stored.size(), static_cast<std::size_t>(pieceLength));
    // The operator ~ promotes to int, so the result is cast back to char before comparing: 0x0F is
    // expected on disk as 0xF0.
    EXPECT_EQ(stored[0], static_cast<char>(~data[0]));
    EXPECT_TRUE(std::equal(stored.begin() + 1, stored.begin() + 16384, data.begin() + 1));
    // The second block starts at 16384 and must match its pattern in full, since the corruptor
    // declined it.
    EXPECT_TRUE(std::equal(stored.begin() + 16384, stored.end(), pattern(16384, 16384).begin()));
}

TEST_F(BoundedDiskIOWriteTest, FailedStoreWritesReportTheirError) {
    // Each case pairs the errno the store is made to fail with and the portable error libtorrent
    // should see. An exhausted quota is reported just like a full volume and counts as disk full.
    struct Case {
        const char* name;
        int fault;
        boost::system::errc::errc_t expected;
        std::uint64_t diskFull;
    };
    const Case cases[] = {
        {"volume full", ENOSPC, boost::system::errc::no_space_on_device, 1},
        {"quota exhausted", EDQUOT, boost::system::errc::no_space_on_device, 1},
        {"other failure", EIO, boost::system::errc::io_error, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shutDown();
        // Piece 1 covers bytes 32768 to 65535 and the first file ends at 40000, so the piece spans
        // both files. The reported file index shows that the piece's start decides.
        open(makeFiles({{40000}, {60000}}, pieceLength), DiskOptions{256 * MiB, 4, 64 * MiB});
        // The fault is copied into the handler, so the handler does not depend on the loop
        // variable.
        store->setWriteFault([fault = c.fault](int) { return fault; });
        auto failed = write(1, 0, pattern(0, 16384));
        ASSERT_TRUE(runUntil([&] { return failed->done; }));
        EXPECT_EQ(failed->error.ec, c.expected);
        EXPECT_EQ(failed->error.file(), lt::file_index_t(0)) << "piece 1 starts in the first file";
        EXPECT_EQ(failed->error.operation, lt::operation_t::file_write);
        EXPECT_EQ(hub->writeIoErrors.load(), 1u);
        EXPECT_EQ(hub->writesFailedDiskFull.load(), c.diskFull);
        EXPECT_EQ(hub->stagedBytes.load(), 0u);
        // A reservation left behind would keep using up budget for a piece that holds no data.
        EXPECT_EQ(store->state(1), PieceState::absent) << "the unwritten reservation is given back";
    }
}

// Out of descriptors is transient: the block is reported as cancelled (so
// libtorrent asks for it again) instead of as an error that would stop the
// torrent.
TEST_F(BoundedDiskIOWriteTest, AWriteWithoutADescriptorIsCancelledNotFailed) {
    for (const int fault : {EMFILE, ENFILE}) {
        SCOPED_TRACE(fault);
        shutDown();
        open(makeFiles({{40000}, {60000}}, pieceLength), DiskOptions{256 * MiB, 4, 64 * MiB});
        store->setWriteFault([fault](int) { return fault; });
        auto dropped = write(1, 0, pattern(0, 16384));
        ASSERT_TRUE(runUntil([&] { return dropped->done; }));
        EXPECT_EQ(dropped->error.ec, boost::asio::error::operation_aborted);
        EXPECT_EQ(hub->writeIoErrors.load(), 0u);
        EXPECT_EQ(hub->writesDroppedNoDescriptors.load(), 1u);
        EXPECT_EQ(hub->stagedBytes.load(), 0u);
        EXPECT_EQ(store->state(1), PieceState::absent) << "the unwritten reservation is given back";

        // With the fault cleared, the same block is written again. This shows that the dropped
        // write left neither the piece nor the store in a state that blocks a retry.
        store->setWriteFault({});
        auto again = write(1, 0, pattern(0, 16384));
        ASSERT_TRUE(runUntil([&] { return again->done; }));
        EXPECT_FALSE(again->error.ec);
        EXPECT_EQ(store->state(1), PieceState::filling);
    }
}

TEST_F(BoundedDiskIOWriteTest, BadWriteRequestsFailWithEIOAndStageNothing) {
    struct Case {
        const char* name;
        int piece;
        int start;
        int length;
    };
    const Case cases[] = {
        {"negative piece", -1, 0, 16384},
        {"piece past the end", 4, 0, 16384},
        {"huge piece", 0x7fffffff, 0, 16384},
        {"negative length", 0, 0, -5},
        {"block longer than 16 KiB", 0, 0, 16385},
        {"huge length", 0, 0, 0x7fffffff},
        {"unaligned offset", 0, 100, 16384},
        {"negative offset", 0, -16384, 16384},
        {"past the piece", 1, 32768, 16384},
        {"zero length", 0, 0, 0},
    };
    openSmall(4, 256 * MiB);
    // Just one block long, so the larger lengths in the table must be refused before the buffer is
    // copied. The bounds are probed at their first bad value: piece 4 of 4, length 16385, and
    // offset 32768 in a 32768-byte piece.
    const std::vector<char> buffer = pattern(0, 16384);
    std::uint64_t errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls async_write directly, because the write helper takes a vector and could not
        // express a negative or oversized length. The handler shares ownership of the outcome, so
        // a late second call would still find it alive.
        auto outcome = std::make_shared<Outcome>();
        const bool exceeded = disk->async_write(storage, request(c.piece, c.start, c.length), buffer.data(), nullptr,
                                                [outcome](const lt::storage_error& error) {
                                                    outcome->done = true;
                                                    ++outcome->calls;
                                                    outcome->error = error;
                                                });
        EXPECT_FALSE(exceeded);
        ASSERT_TRUE(runUntil([&] { return outcome->done; }));
        // Leaves time for a second completion, which the call count below would reveal.
        settle(std::chrono::milliseconds(10));
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_EQ(outcome->error.ec, boost::system::errc::io_error);
        EXPECT_EQ(outcome->error.operation, lt::operation_t::file_write);
        // The expected count goes up by one per case, so each bad request must be counted once.
        EXPECT_EQ(hub->writeIoErrors.load(), ++errors);
        EXPECT_EQ(hub->stagedBytes.load(), 0u);
    }
    EXPECT_EQ(hub->writesFailedDiskFull.load(), 0u);
}

TEST_F(BoundedDiskIOWriteTest, UnknownStorageIndexCancelsTheWrite) {
    openSmall(4, 256 * MiB);
    const std::vector<char> buffer = pattern(0, 16384);
    // One torrent is open, and these indexes do not belong to it. An unknown storage ends in a
    // cancellation, whereas a malformed request to a known one gives an I/O error.
    for (const int index : {-1, 1, 1000}) {
        SCOPED_TRACE(index);
        auto outcome = std::make_shared<Outcome>();
        disk->async_write(lt::storage_index_t(index), request(0, 0, 16384), buffer.data(), nullptr,
                          [outcome](const lt::storage_error& error) {
                              outcome->done = true;
                              outcome->error = error;
                          });
        ASSERT_TRUE(runUntil([&] { return outcome->done; }));
        EXPECT_EQ(outcome->error.ec, boost::system::errc::operation_canceled);
    }
    EXPECT_EQ(hub->stagedBytes.load(), 0u);
}

TEST_F(BoundedDiskIOWriteTest, StoreOutlivingTheBackEndMayStillFreeRoom) {
    openSmall(4);
    auto first = write(0, 0, pattern(0, 16384));
    ASSERT_TRUE(runUntil([&] { return first->done; }));
    // The holder goes first because its destructor calls into the disk interface, which must still
    // exist then.
    storage.reset();
    disk.reset();
    bool freed = false;
    // The store is still held by the test, and freeing room must no longer try to wake the back
    // end that is gone. The call-back has run by the time discard returns, as the flag is checked
    // at once.
    store->discard(0, [&] { freed = true; });
    EXPECT_TRUE(freed);
    // Succeeds only if the discard really gave back the room of piece 0, since two pieces need
    // 65536 bytes of a 60000 budget.
    EXPECT_EQ(store->reserve(1), StoreStatus::ok);
}

}  // namespace
}  // namespace kestrin::test
