// Faults the streamer must ride out: a finished piece whose markAvailable is
// refused while a write lease is held, and an upload read of a piece the
// store no longer holds.
#include "streamer_fixture.h"

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace kestrin {
namespace {

using namespace test;

// A late block write still holds its write lease when the piece's hash
// passes: markAvailable is refused, and the piece must become readable once
// the lease ends instead of staying written for good.
TEST(StreamerFaults, APieceRefusedUnderAWriteLeaseBecomesAvailableWhenTheLeaseEnds) {
    ScratchDir dir("streamer-faults");
    Swarm swarm(dir, {{"movie.mkv", 4 * kMiB}}, 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    auto streamer = startStreamer(optionsFor(swarm, dir, 64 * kMiB));
    ASSERT_TRUE(streamer);
    const std::shared_ptr<PieceStore> store = streamer->pieceStore();

    // Takes a write lease on piece 0 at the first lease request that finds it
    // fully written (the hash job's), before that request is granted.
    struct Grab {
        std::mutex mutex;
        std::optional<PieceStore::Lease> lease;
        std::atomic<bool> taken{false};
    };
    auto grab = std::make_shared<Grab>();
    PieceStore* raw = store.get();
    store->setHook([grab, raw](StoreHook event, int piece) {
        if (event != StoreHook::acquire || piece != 0 || grab->taken.load()) return;
        if (raw->state(0) != PieceState::written || grab->taken.exchange(true)) return;
        std::optional<PieceStore::Lease> lease = raw->acquire(0, LeaseKind::write);
        std::lock_guard<std::mutex> lock(grab->mutex);
        grab->lease = std::move(lease);
    });

    auto outcome = std::make_shared<Outcome>();
    streamer->read(0, 1000, outcome->callback());
    ASSERT_TRUE(waitUntil([&] { return store->stats().markAvailableRefusals >= 1; }, 60s))
        << "the hash of piece 0 never passed under the write lease";
    {
        std::lock_guard<std::mutex> lock(grab->mutex);
        ASSERT_TRUE(grab->lease.has_value());
    }
    EXPECT_EQ(store->state(0), PieceState::written);
    EXPECT_EQ(outcome->calls(), 0u);

    {
        std::lock_guard<std::mutex> lock(grab->mutex);
        grab->lease.reset();
    }
    const ReadResult result = outcome->wait(30s);
    EXPECT_TRUE(sameBytes(result, swarm.content("movie.mkv"), 0)) << result.message;
    EXPECT_EQ(store->state(0), PieceState::available);
    store->setHook({});
}

// A peer asks the streamer for a piece libtorrent still lists as had while
// the store has already dropped it. libtorrent reports the failed upload read
// as a file error; the streamer's own reads must go on.
TEST(StreamerFaults, AnUploadReadOfAMissingPieceDoesNotFailTheSession) {
    ScratchDir dir("streamer-faults");
    Swarm swarm(dir, {{"movie.mkv", 4 * kMiB}}, 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();

    // A plain libtorrent leecher that knows only the streamer and wants nothing yet.
    lt::session_params params(loopbackSettings());
    lt::session leecher(std::move(params));
    const int leecherPort = listenPort(leecher);
    ASSERT_NE(leecherPort, 0);
    lt::add_torrent_params add;
    add.ti = std::make_shared<lt::torrent_info>(*swarm.info);
    add.save_path = (dir / "leech").string();
    add.piece_priorities.assign(static_cast<std::size_t>(swarm.info->num_pieces()), lt::dont_download);
    lt::torrent_handle leech = leecher.add_torrent(std::move(add));

    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    options.network.peerPorts.push_back(leecherPort);
    auto streamer = startStreamer(options);
    ASSERT_TRUE(streamer);
    ASSERT_TRUE(readNow(*streamer, 0, 1000).ok);

    const std::shared_ptr<PieceStore> store = streamer->pieceStore();
    store->discard(0, {});
    ASSERT_TRUE(waitUntil([&] { return store->state(0) == PieceState::absent; }, 10s));

    leech.piece_priority(lt::piece_index_t(0), lt::top_priority);
    ASSERT_TRUE(waitUntil([&] { return streamer->counters().fileErrors.load() >= 1; }, 60s))
        << "the leecher never asked the streamer for piece 0";
    EXPECT_GE(streamer->diskHub()->readsOfMissingData.load(), 1u);

    const std::int64_t offset = 3 * kMiB + 5;
    const ReadResult later = readNow(*streamer, offset, 1000);
    EXPECT_TRUE(sameBytes(later, swarm.content("movie.mkv"), offset)) << later.message;
    EXPECT_EQ(streamer->counters().readsStorageFailed.load(), 0u);
    streamer->stop();
    EXPECT_EQ(streamer->cleanupError(), 0);
}

// The process runs out of descriptors for a while (a flood of sockets
// elsewhere): block writes and hashes that find no descriptor are given up
// and fetched again; the session never takes it for a file error and its
// reads return the right bytes afterwards.
TEST(StreamerFaults, RunningOutOfDescriptorsIsTransient) {
    ScratchDir dir("streamer-faults");
    Swarm swarm(dir, {{"movie.mkv", 4 * kMiB}}, 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    auto streamer = startStreamer(optionsFor(swarm, dir, 64 * kMiB));
    ASSERT_TRUE(streamer);
    const std::shared_ptr<PieceStore> store = streamer->pieceStore();
    // The first 40 block writes find no descriptor, alternating EMFILE and ENFILE.
    auto faults = std::make_shared<std::atomic<int>>(0);
    store->setWriteFault([faults](int) {
        const int n = faults->fetch_add(1);
        return n < 40 ? (n % 2 == 0 ? EMFILE : ENFILE) : 0;
    });

    const ReadResult whole = readNow(*streamer, 0, 4 * kMiB);
    EXPECT_TRUE(sameBytes(whole, swarm.content("movie.mkv"), 0)) << whole.message;
    EXPECT_GE(streamer->diskHub()->writesDroppedNoDescriptors.load(), 40u);
    EXPECT_EQ(streamer->counters().fileErrors.load(), 0);
    EXPECT_EQ(streamer->counters().torrentErrors.load(), 0);
    const ReadResult later = readNow(*streamer, 3 * kMiB + 5, 1000);
    EXPECT_TRUE(sameBytes(later, swarm.content("movie.mkv"), 3 * kMiB + 5)) << later.message;
    store->setWriteFault({});
    streamer->stop();
    EXPECT_EQ(streamer->cleanupError(), 0);
}

// Every copy of piece 0 is stored corrupted: the waiting read fails after
// the fourth failed hash check, and a new read of the piece waits again.
TEST(StreamerFaults, APieceFailingVerificationFourTimesFailsItsRead) {
    ScratchDir dir("streamer-faults");
    Swarm swarm(dir, {{"movie.mkv", 2 * kMiB}}, 256 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    auto streamer = startStreamer(optionsFor(swarm, dir, 64 * kMiB));
    ASSERT_TRUE(streamer);
    streamer->diskHub()->setWriteCorruptor([](int piece, int offset) { return piece == 0 && offset == 0; });

    const ReadResult failed = readNow(*streamer, 100, 1000);
    EXPECT_EQ(failed.error, ReadError::integrityFailed) << failed.message;
    EXPECT_EQ(failed.message, "piece 0 failed verification 4 times");
    EXPECT_EQ(failed.piece, 0);
    EXPECT_GE(streamer->counters().hashFailed.load(), 4);
    EXPECT_EQ(streamer->counters().readsIntegrityFailed.load(), 1u);
    EXPECT_EQ(streamer->failures(), 1);

    // The count was reset by that failure: a new read waits for four new
    // failures (or, once the seeder is banned, until stop) instead of
    // failing on the old count.
    const std::int32_t failuresBefore = streamer->counters().hashFailed.load();
    auto again = std::make_shared<Outcome>();
    streamer->read(100, 1000, again->callback());
    if (waitUntil([&] { return again->calls() > 0; }, 1s)) {
        EXPECT_EQ(again->results[0].error, ReadError::integrityFailed) << again->results[0].message;
        EXPECT_GE(streamer->counters().hashFailed.load(), failuresBefore + 4);
    }
    streamer->stop();
    ASSERT_EQ(again->calls(), 1u);
}

// libtorrent drops the alerts that do not fit in its queue. A lost
// piece_finished left the piece unknown to the store while libtorrent held
// it: a read of it waited until it timed out. With a queue of four, most
// alerts of a fast download of small pieces are dropped; every read still
// completes with the right bytes.
TEST(StreamerFaults, PiecesWhoseAlertsWereDroppedAreStillRead) {
    ScratchDir dir("streamer-dropped-alerts");
    constexpr std::int64_t kSize = 16 * kMiB;
    Swarm swarm(dir, {{"movie.mkv", kSize}}, 16 * 1024);
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    auto streamer = startStreamer(optionsFor(swarm, dir, 256 * kMiB));
    ASSERT_TRUE(streamer);
    ASSERT_TRUE(readNow(*streamer, 0, 1000).ok);  // the torrent runs
    TorrentStreamerTestAccess::limitAlertQueue(*streamer, 4);

    for (std::int64_t offset = 0; offset < kSize; offset += 2 * kMiB) {
        auto outcome = std::make_shared<Outcome>();
        streamer->read(offset, 2 * kMiB, outcome->callback());
        const ReadResult r = outcome->wait(30s);
        ASSERT_TRUE(sameBytes(r, swarm.content("movie.mkv"), offset)) << "at " << offset << ": " << r.message;
    }
    EXPECT_GT(streamer->counters().alertDrops.load(), 0) << "no alert was dropped: the test saw nothing";
    EXPECT_GT(streamer->counters().droppedPieceAlertsRecovered.load(), 0);
    streamer->stop();
}

}  // namespace
}  // namespace kestrin
