// The read path's queueing, supersession, cancellation and stop rules. The
// streamer has no peer here, so every accepted read waits for its piece
// until it is superseded, cancelled or stopped.
#include "streamer_fixture.h"

#include <thread>

namespace kestrin {
namespace {

using namespace test;

struct Unseeded : ::testing::Test {
    ScratchDir dir{"streamer-reads"};
    Swarm swarm{dir, {{"movie.mkv", 8 * kMiB}}, static_cast<int>(kMiB), /*seeded=*/false};
    std::unique_ptr<TorrentStreamer> streamer = startStreamer(optionsFor(swarm, dir, 64 * kMiB));

    // Issues one read and keeps its outcome.
    std::shared_ptr<Outcome> issue(std::uint64_t consumer, std::int64_t offset, std::int64_t length = 1000) {
        auto outcome = std::make_shared<Outcome>();
        jobs.push_back(streamer->read(consumer, offset, length, outcome->callback()));
        return outcome;
    }
    bool readersBusy(int count) {
        return waitUntil([&] { return streamer->counters().activeReads.load() == count; }, 10s);
    }
    std::vector<std::shared_ptr<ReadJob>> jobs;
};

std::int64_t activeRequests(TorrentStreamer& streamer) {
    const std::string json = streamer.schedulerJSON();
    const auto at = json.find("\"activeRequests\":");
    return at == std::string::npos ? -1 : std::stoll(json.substr(at + 17));
}

TEST_F(Unseeded, TheSeventeenthQueuedReadIsRefusedAndItsRequestFinished) {
    ASSERT_TRUE(streamer);
    const std::uint64_t def = streamer->defaultConsumer();
    std::vector<std::shared_ptr<Outcome>> waiting;
    for (int i = 0; i < TorrentStreamer::kReaderThreads; ++i) waiting.push_back(issue(def, i * 1000));
    ASSERT_TRUE(readersBusy(TorrentStreamer::kReaderThreads));
    for (std::size_t i = 0; i < TorrentStreamer::kMaxQueuedReads; ++i) waiting.push_back(issue(def, 100000 + i * 1000));
    EXPECT_EQ(TorrentStreamerTestAccess::readsQueued(*streamer), TorrentStreamer::kMaxQueuedReads);
    const std::int64_t requestsBefore = activeRequests(*streamer);
    EXPECT_EQ(requestsBefore, 20);

    auto refused = issue(def, 5 * kMiB);
    ASSERT_EQ(refused->calls(), 1u);  // completed before read returned
    EXPECT_EQ(refused->results[0].error, ReadError::queueFull);
    EXPECT_EQ(refused->results[0].message, "read queue full");
    EXPECT_EQ(activeRequests(*streamer), requestsBefore);  // not left open in the demand book
    EXPECT_EQ(streamer->counters().readQueueHighWater.load(), TorrentStreamer::kMaxQueuedReads);
    for (const auto& outcome : waiting) EXPECT_EQ(outcome->calls(), 0u);
}

TEST_F(Unseeded, ASeekSupersedesOnlyOnATrackingConsumer) {
    ASSERT_TRUE(streamer);
    struct Case {
        const char* name;
        bool tracking;
        bool supersedes;
    };
    for (const Case c : {Case{"tracking consumer", true, true}, Case{"default consumer", false, false}}) {
        SCOPED_TRACE(c.name);
        const std::uint64_t consumer = c.tracking ? streamer->openConsumer() : streamer->defaultConsumer();
        const std::uint64_t supersededBefore = streamer->counters().readsSuperseded.load();
        auto first = issue(consumer, 0);
        auto far = issue(consumer, 6 * kMiB);
        if (c.supersedes) {
            // Completed on this thread, before the seeking read returned.
            ASSERT_EQ(first->calls(), 1u);
            EXPECT_EQ(first->results[0].error, ReadError::superseded);
            EXPECT_EQ(first->results[0].message, "a seek made this read obsolete");
            EXPECT_EQ(streamer->counters().readsSuperseded.load(), supersededBefore + 1);
        } else {
            EXPECT_EQ(first->calls(), 0u);
            EXPECT_EQ(streamer->counters().readsSuperseded.load(), supersededBefore);
        }
        EXPECT_EQ(far->calls(), 0u);
        if (c.tracking) streamer->closeConsumer(consumer);
    }
}

TEST_F(Unseeded, ClosingAConsumerCancelsItsReadsSilently) {
    ASSERT_TRUE(streamer);
    const std::uint64_t consumer = streamer->openConsumer();
    auto a = issue(consumer, 0);
    auto b = issue(consumer, 1000);  // continues a: no seek
    const std::uint64_t cancelledBefore = streamer->counters().readsCancelled.load();
    streamer->closeConsumer(consumer);
    EXPECT_EQ(streamer->counters().readsCancelled.load(), cancelledBefore + 2);
    streamer->stop();
    EXPECT_EQ(a->calls(), 0u);
    EXPECT_EQ(b->calls(), 0u);
}

TEST_F(Unseeded, ACancelledReadNeverCallsBack) {
    ASSERT_TRUE(streamer);
    const std::uint64_t def = streamer->defaultConsumer();
    for (int i = 0; i < TorrentStreamer::kReaderThreads; ++i) issue(def, i * 1000);
    ASSERT_TRUE(readersBusy(TorrentStreamer::kReaderThreads));
    auto running = issue(def, 0);  // queued: every reader is busy
    const auto runningJob = jobs.back();
    const std::uint64_t cancelledBefore = streamer->counters().readsCancelled.load();
    streamer->cancel(jobs.front());  // waiting in a reader
    streamer->cancel(runningJob);    // still queued
    streamer->cancel(runningJob);    // twice: no further effect
    streamer->cancel(nullptr);
    EXPECT_EQ(streamer->counters().readsCancelled.load(), cancelledBefore + 2);
    EXPECT_EQ(jobs.front()->state.load(), ReadJob::kCancelled);
    streamer->stop();
    EXPECT_EQ(running->calls(), 0u);
    EXPECT_EQ(streamer->counters().readsStopped.load(), static_cast<std::uint64_t>(TorrentStreamer::kReaderThreads - 1));
}

TEST_F(Unseeded, StopCompletesEveryPendingReadAndFetchOnce) {
    ASSERT_TRUE(streamer);
    const std::uint64_t def = streamer->defaultConsumer();
    std::vector<std::shared_ptr<Outcome>> pending;
    for (int i = 0; i < 10; ++i) pending.push_back(issue(def, i * 4096));  // 4 waiting in readers, 6 queued
    auto fetch = std::make_shared<Outcome>();
    streamer->fetchCompanion(0, "srt", 64 * kMiB, fetch->callback());  // 8 MiB: waits for its pieces
    pending.push_back(fetch);
    ASSERT_TRUE(readersBusy(TorrentStreamer::kReaderThreads));

    int removed = 0;
    streamer->stop([&] { ++removed; });
    streamer->stop([&] { ++removed; });
    EXPECT_EQ(removed, 1);
    for (const auto& outcome : pending) {
        ASSERT_EQ(outcome->calls(), 1u);
        EXPECT_EQ(outcome->results[0].error, ReadError::stopped);
        EXPECT_EQ(outcome->results[0].message, "the session was stopped");
    }
    EXPECT_EQ(streamer->counters().readsStopped.load(), pending.size());
    EXPECT_EQ(streamer->failures(), 0);

    auto late = issue(def, 0);
    ASSERT_EQ(late->calls(), 1u);
    EXPECT_EQ(late->results[0].error, ReadError::stopped);
    auto lateFetch = std::make_shared<Outcome>();
    streamer->fetchCompanion(0, "srt", 64 * kMiB, lateFetch->callback());
    ASSERT_EQ(lateFetch->calls(), 1u);
    EXPECT_EQ(lateFetch->results[0].error, ReadError::stopped);
}

// Reads issued from other threads while stop runs: each one gets exactly one
// callback, none is left queued behind stop's sweep. The window is narrow,
// so several streamers are stopped under fire.
TEST_F(Unseeded, ReadsRacingStopAreEachCompletedOnce) {
    ASSERT_TRUE(streamer);
    streamer->stop();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
        options.saveDir = (dir / ("session-" + std::to_string(round))).string();
        auto target = startStreamer(options);
        ASSERT_TRUE(target);
        std::atomic<bool> go{false};
        std::atomic<std::uint64_t> issued{0}, called{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                const std::uint64_t consumer = target->openConsumer();
                for (int i = 0; i < 20000; ++i) {
                    auto stopped = std::make_shared<std::atomic<bool>>(false);
                    issued.fetch_add(1);
                    // Offsets jump around: each read is a seek that supersedes the previous one.
                    target->read(consumer, (t * 20000 + i) * 7919 % 8000 * 1000, 1000, [&called, stopped](ReadResult r) {
                        if (r.error == ReadError::stopped) stopped->store(true);
                        called.fetch_add(1);
                    });
                    if (stopped->load()) break;  // refused at once: the streamer is stopping
                }
            });
        }
        go.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 + 7 * round));
        target->stop();
        for (std::thread& thread : threads) thread.join();
        // Superseded reads are completed too, so every issued read called back.
        EXPECT_EQ(called.load(), issued.load());
    }
}

// The read time-out's clock, moved by the test alone. Counts its readings
// (only waiting reads read it) so the test can tell a waiting read has looked
// at it since.
struct ManualClock {
    std::atomic<std::int64_t> now{1'000'000};
    std::atomic<std::uint64_t> readings{0};

    std::function<std::int64_t()> function() {
        return [this] {
            readings.fetch_add(1);
            return now.load();
        };
    }
    // Moves on by `ms` and waits until the clock has been read several times
    // more: the read's wait loop has seen the new time.
    bool advance(std::int64_t ms) {
        now.fetch_add(ms);
        const std::uint64_t seen = readings.load();
        return waitUntil([&] { return readings.load() >= seen + 8; }, 10s);
    }
};

TEST(StreamerReadTimeout, CountsOnlyWhileTheNetworkIsReachable) {
    ScratchDir dir("streamer-timeout");
    Swarm swarm(dir, {{"movie.mkv", 4 * kMiB}}, static_cast<int>(kMiB), /*seeded=*/false);
    ManualClock clock;
    StreamerOptions options = optionsFor(swarm, dir, 64 * kMiB);
    options.clock = clock.function();
    auto streamer = startStreamer(options);
    ASSERT_TRUE(streamer);
    const std::uint64_t consumer = streamer->openConsumer();
    const std::int64_t limit = options.readTimeoutMs;
    EXPECT_EQ(limit, 120000);

    // Offline (a laptop asleep, the cable out) for ten minutes: the read goes
    // on waiting, and the time-out counts from the return of the network.
    streamer->setNetworkReachable(false);
    auto offline = std::make_shared<Outcome>();
    auto offlineJob = streamer->read(consumer, 1000, 1000, offline->callback());
    ASSERT_TRUE(waitUntil([&] { return streamer->counters().activeReads.load() == 1; }, 10s));
    for (int minute = 0; minute < 10; ++minute) ASSERT_TRUE(clock.advance(60'000));
    EXPECT_EQ(offline->calls(), 0u);
    streamer->setNetworkReachable(true);
    ASSERT_TRUE(clock.advance(0));  // the last offline look is behind us
    ASSERT_TRUE(clock.advance(limit - 1000));
    EXPECT_EQ(offline->calls(), 0u);
    clock.now.fetch_add(2000);  // past the limit: the read ends, nothing reads the clock after it
    const ReadResult late = offline->wait(10s);
    EXPECT_EQ(late.error, ReadError::timedOut);
    EXPECT_EQ(late.message, "piece 0 did not become available");
    EXPECT_EQ(late.piece, 0);

    // Online from the start: the read fails once the limit has passed.
    auto online = std::make_shared<Outcome>();
    auto onlineJob = streamer->read(consumer, 2 * kMiB, 1000, online->callback());
    ASSERT_TRUE(waitUntil([&] { return streamer->counters().activeReads.load() == 1; }, 10s));
    // (the read counts as active a moment before it reads its start time)
    ASSERT_TRUE(clock.advance(0));
    ASSERT_TRUE(clock.advance(limit));
    EXPECT_EQ(online->calls(), 0u);  // exactly the limit is not past it
    clock.now.fetch_add(1);
    const ReadResult timedOut = online->wait(10s);
    EXPECT_EQ(timedOut.error, ReadError::timedOut);
    EXPECT_EQ(timedOut.message, "piece 2 did not become available");
    EXPECT_EQ(streamer->counters().readsTimedOut.load(), 2u);
}

}  // namespace
}  // namespace kestrin
