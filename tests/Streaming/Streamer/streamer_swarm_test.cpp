// The torrent streamer end to end: a kestrin-seed seeder on 127.0.0.1, a
// streamer with the bounded disk back end, real reads.
#include "Streaming/torrent_streamer.h"

#include "streamer_fixture.h"

#include <mutex>

namespace kestrin {
namespace {

using namespace test;

// One file makes the swarm a single-file torrent, so file offsets are torrent offsets: with 1 MiB
// pieces, offset 5 MiB starts piece 5. The name is also the key for swarm.content().
std::vector<SwarmFile> movie(std::int64_t size) { return {{"movie.mkv", size}}; }

// Reads the file front to back with a budget sixteen times its size, so running out of room plays
// no part here.
TEST(StreamerSwarm, ReadsTheWholeFileAndRemovesTheSessionOnStop) {
    ScratchDir dir("streamer");
    Swarm swarm(dir, movie(32 * kMiB), static_cast<int>(kMiB));
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();

    // Declared after dir and swarm, so it is destroyed before them: the seeder and the scratch
    // folder outlive the streamer even when an ASSERT leaves the test early.
    TorrentStreamer streamer(optionsFor(swarm, dir, 512 * kMiB));
    std::string error;
    ASSERT_TRUE(streamer.start(error)) << error;
    EXPECT_EQ(streamer.fileSize(), 32 * kMiB);

    // 4 MiB is the largest length a single read may have, so 32 MiB takes eight reads, at offsets
    // 0 to 28 MiB. The statistics check at the end relies on that eight.
    for (std::int64_t offset = 0; offset < 32 * kMiB; offset += 4 * kMiB) {
        const ReadResult result = readNow(streamer, offset, 4 * kMiB);
        ASSERT_TRUE(result.ok) << "offset " << offset << ": " << result.message;
        ASSERT_TRUE(sameBytes(result, swarm.content("movie.mkv"), offset)) << "offset " << offset;
    }
    EXPECT_EQ(streamer.status().aheadBytes, 0);  // the hint sits at the end of the file
    // The saveDir that optionsFor sets. Seeing it exist first gives its absence after stop a
    // meaning.
    const std::filesystem::path session = dir / "session";
    EXPECT_TRUE(std::filesystem::exists(session));

    // A plain int read right after stop returns, so the callback must have run by then. The second
    // stop must not run its own.
    int removedCalls = 0;
    streamer.stop([&] { ++removedCalls; });
    streamer.stop([&] { ++removedCalls; });
    EXPECT_EQ(removedCalls, 1);
    EXPECT_FALSE(std::filesystem::exists(session));
    EXPECT_EQ(streamer.cleanupError(), 0);
    // The comma closes the number; without it 80 would match as well.
    EXPECT_NE(streamer.statsJSON().find("\"readsCompleted\":8,"), std::string::npos) << streamer.statsJSON();
}

// Thirty-two pieces of 1 MiB pass through room for eight, so early pieces must be freed for later
// ones to arrive.
TEST(StreamerSwarm, EvictsWithinTheBudgetAndDownloadsAgain) {
    ScratchDir dir("streamer");
    Swarm swarm(dir, movie(32 * kMiB), static_cast<int>(kMiB));
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();

    TorrentStreamer streamer(optionsFor(swarm, dir, 8 * kMiB));
    std::string error;
    ASSERT_TRUE(streamer.start(error)) << error;

    for (std::int64_t offset = 0; offset < 32 * kMiB; offset += kMiB) {
        const ReadResult result = readNow(streamer, offset, kMiB);
        ASSERT_TRUE(sameBytes(result, swarm.content("movie.mkv"), offset)) << "offset " << offset << ": " << result.message;
    }
    // Piece 0 was read first and 31 pieces followed it, so this read has to fetch it a second
    // time. That is what makes redownloadedPieces rise.
    const ReadResult again = readNow(streamer, 0, kMiB);
    ASSERT_TRUE(sameBytes(again, swarm.content("movie.mkv"), 0)) << again.message;

    const auto& counters = streamer.counters();
    EXPECT_GT(counters.evictionsRequested.load(), 0);
    EXPECT_GT(counters.redownloadedPieces.load(), 0);
    EXPECT_EQ(counters.falseAvailability.load(), 0);
    EXPECT_EQ(streamer.engineHoldsFreedPieces(), 0);
    // Asked after piece 0 was read back, so the answer has to cover a past eviction.
    EXPECT_TRUE(streamer.wasEvicted(0));
    streamer.stop();
    EXPECT_EQ(streamer.cleanupError(), 0);
}

// Even 1000 bytes need the whole of piece 0, which is 2 MiB against a budget of 1 MiB. No eviction
// can make room, so the read must fail with the figures instead of waiting.
TEST(StreamerSwarm, APieceLargerThanTheBudgetFailsWithItsShortfall) {
    ScratchDir dir("streamer");
    Swarm swarm(dir, movie(8 * kMiB), static_cast<int>(2 * kMiB));
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();

    TorrentStreamer streamer(optionsFor(swarm, dir, kMiB));
    std::string error;
    ASSERT_TRUE(streamer.start(error)) << error;
    const ReadResult result = readNow(streamer, 0, 1000);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, ReadError::insufficientBudget) << result.message;
    EXPECT_TRUE(result.hasPressure);
    EXPECT_EQ(result.pressure.shortfall, ShortfallReason::pieceLargerThanBudget);
    EXPECT_EQ(result.pressure.budgetBytes, kMiB);
    EXPECT_EQ(result.pressure.neededBytes, 2 * kMiB);
    EXPECT_EQ(streamer.cachePressure().state, CacheState::insufficient);

    // The change came before anything observed it: an observer set now is
    // still told.
    std::mutex seenLock;
    std::vector<CachePressureReport> seen;
    streamer.setCachePressureObserver([&](const CachePressureReport& report) {
        std::lock_guard guard(seenLock);
        seen.push_back(report);
    });
    // Polls under the lock the observer takes, and looks at the latest report, since others may
    // come before it.
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard guard(seenLock);
        return !seen.empty() && seen.back().state == CacheState::insufficient;
    }, std::chrono::seconds(10)));
    // The observer refers to seen and seenLock, which are destroyed before the streamer, so it
    // must be removed while they still exist. The lock is taken only afterwards, so an observer
    // call still running can finish.
    streamer.setCachePressureObserver({});
    std::lock_guard guard(seenLock);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().shortfall, ShortfallReason::pieceLargerThanBudget);
}

TEST(StreamerSwarm, RefusedReadsCompleteAtOnceWithTheirTexts) {
    ScratchDir dir("streamer");
    Swarm swarm(dir, movie(8 * kMiB), static_cast<int>(kMiB));
    ASSERT_TRUE(swarm.seeder->running()) << swarm.seeder->error();
    TorrentStreamer streamer(optionsFor(swarm, dir, 64 * kMiB));
    std::string error;
    ASSERT_TRUE(streamer.start(error)) << error;

    struct Case {
        std::uint64_t consumer;
        std::int64_t offset, length;
        ReadError error;
        const char* message;
    };
    const std::uint64_t def = streamer.defaultConsumer();
    // Each row breaks one rule: the third ends one byte past the file (8 MiB - 10 + 11), the
    // fourth lies inside it but is one byte over the read limit, and 999 was never opened.
    const Case cases[] = {
        {def, -1, 10, ReadError::outOfRange, "range outside the file"},
        {def, 0, 0, ReadError::outOfRange, "range outside the file"},
        {def, 8 * kMiB - 10, 11, ReadError::outOfRange, "range outside the file"},
        {def, 0, 4 * kMiB + 1, ReadError::tooLarge, "read larger than the per-read limit"},
        {999, 0, 10, ReadError::unknownConsumer, "unknown or closed consumer"},
    };
    for (const Case& c : cases) {
        // These locals are captured by reference, which works only because a refusal calls back
        // before read returns; a later call would write to variables that are gone.
        bool called = false;
        ReadResult got;
        streamer.read(c.consumer, c.offset, c.length, [&](ReadResult r) {
            called = true;
            got = std::move(r);
        });
        EXPECT_TRUE(called) << c.message;  // refusals complete before read returns
        EXPECT_EQ(got.error, c.error) << c.message;
        EXPECT_EQ(got.message, c.message);
    }
    // A read ending exactly at the end of the file is accepted.
    EXPECT_TRUE(readNow(streamer, 8 * kMiB - 10, 10).ok);

    // Closing a consumer cancels its pending reads silently.
    const std::uint64_t consumer = streamer.openConsumer();
    // Nothing is pending on this consumer. The read below shows that a closed id is refused just
    // as one never opened.
    streamer.closeConsumer(consumer);
    bool calledAfterClose = false;
    streamer.read(consumer, 0, 10, [&](ReadResult r) {
        calledAfterClose = true;
        EXPECT_EQ(r.error, ReadError::unknownConsumer);
    });
    EXPECT_TRUE(calledAfterClose);

    streamer.stop();
    bool stoppedCalled = false;
    // The range is valid, so being stopped is the only reason left to refuse it.
    streamer.read(0, 10, [&](ReadResult r) {
        stoppedCalled = true;
        EXPECT_EQ(r.error, ReadError::stopped);
        EXPECT_EQ(r.message, "the session was stopped");
    });
    EXPECT_TRUE(stoppedCalled);
    // Queries stay callable after stop and give default-constructed values.
    EXPECT_EQ(streamer.status(), StreamStatus{});
    EXPECT_EQ(streamer.downloadMap(), DownloadMap{});
}

}  // namespace
}  // namespace kestrin
