// The player adapter's startup buffer over scripted players and a scripted
// byte source: the player opens only once the buffer returned, progress is
// published while it waits, the hold on the range lives until the first
// frame, a failure or stop(), and a storage failure while buffering fails
// the playback at once without opening the player.
#include "fake_engine_player.h"
#include "player_test_support.h"

#include "Core/Async/ManualClock.h"
#include "Playback/Player/PlayerAdapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

using namespace player_test;

const QUrl kURL("http://127.0.0.1:4321/token/media");
constexpr std::int64_t kLength = 1 << 20;

// Cached prefix set by the test; holds counted. A hold keeps its source
// alive: the adapter may release it after the test dropped the source.
class ScriptedSource final : public StartupBufferSource, public std::enable_shared_from_this<ScriptedSource> {
public:
    QUrl url() const override { return kURL; }
    std::int64_t fileLength() const override { return kLength; }
    SessionCacheBudget budget() const override { return SessionCacheBudget{4 * kLength}; }
    QCoro::Task<std::int64_t> verifiedBytes(std::int64_t, Async::Cancellation) override
    {
        ++looks;
        co_return cached.load();
    }
    QCoro::Task<std::shared_ptr<StartupHold>> openHold(std::int64_t offset, std::int64_t bytes,
                                                       Async::Cancellation) override
    {
        ++holds;
        heldOffset = offset;
        heldBytes = bytes;
        auto hold = std::make_shared<StartupHold>([self = shared_from_this()] { ++self->releases; });
        co_return hold;
    }
    std::optional<KestrinError> storageFailure() override { return failure; }

    std::atomic<std::int64_t> cached{0};
    std::atomic<int> looks{0};
    std::atomic<int> holds{0};
    std::atomic<int> releases{0};
    std::int64_t heldOffset = -1;
    std::int64_t heldBytes = -1;
    std::optional<KestrinError> failure; // set and read on the test's thread
};

StartupBufferPolicy quickPolicy(std::chrono::milliseconds stall = 30s)
{
    StartupBufferPolicy policy = StartupBufferPolicy::opening();
    policy.pollInterval = 5ms;
    policy.stallTimeout = stall;
    return policy;
}

class PlayerAdapterStartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        PlayerAdapter::Dependencies dependencies;
        dependencies.players = factory;
        dependencies.lane = &lane;
        dependencies.clock = &clock;
        dependencies.continuousClock = &Async::Clock::system();
        dependencies.indexCheck = [this](std::string, Async::Cancellation) { return indexAnswer(damaged); };
        adapter = std::make_unique<PlayerAdapter>(std::move(dependencies));
        adapter->setKeepsSilent(false);
    }
    void TearDown() override
    {
        auto done = adapter->stop();
        pumpUntil([&] { return done->isDone(); });
        adapter.reset();
        onLane(lane, [] {});
    }

    static QCoro::Task<AVIIndexState> indexAnswer(bool damaged)
    {
        co_return AVIIndexState::of(damaged ? AVIIndexState::Case::missing : AVIIndexState::Case::notAVI);
    }

    void onPlayer(const std::function<void()>& step)
    {
        onLane(lane, step);
        for (int i = 0; i < 4; ++i) {
            pumpFor(5ms);
            onLane(lane, [] {});
        }
    }
    bool opened() { return factory->made > 0; }

    PlayerLane lane{"Kestrin.player.startup-test"};
    Async::ManualClock clock;
    std::shared_ptr<FakePlayerFactory> factory = std::make_shared<FakePlayerFactory>();
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    bool damaged = false;
    std::unique_ptr<PlayerAdapter> adapter;
};

TEST_F(PlayerAdapterStartupTest, OpensOnceBufferedAndHoldsTheRangeUntilTheFirstFrame)
{
    adapter->load(kURL, source, 0, quickPolicy());
    ASSERT_TRUE(pumpUntil([&] { return source->looks > 3; }, 5s));
    source->cached = kLength / 4;
    ASSERT_TRUE(pumpUntil([&] { return adapter->session().startup.has_value() && adapter->session().startup->fraction > 0; }, 5s));
    EXPECT_FALSE(opened());
    EXPECT_EQ(adapter->session().state, SessionState::preparing);
    EXPECT_DOUBLE_EQ(adapter->session().startup->fraction, 0.25);
    EXPECT_EQ(adapter->session().startup->limit, StartupBufferLimit::noIndex);

    source->cached = kLength;
    ASSERT_TRUE(pumpUntil([&] { return opened(); }, 5s));
    onLane(lane, [] {});
    EXPECT_EQ(adapter->startupOutcome(), StartupBufferOutcome::ready());
    ASSERT_TRUE(adapter->startupPlan().has_value());
    EXPECT_EQ(adapter->startupPlan()->requiredBytes, kLength);
    EXPECT_EQ(source->heldOffset, 0);
    EXPECT_EQ(source->heldBytes, kLength);
    EXPECT_FALSE(adapter->session().startup.has_value());
    EXPECT_TRUE(adapter->holdsStartupRange());
    EXPECT_EQ(source->releases, 0);

    // Playing with time moving is the first frame: the hold ends.
    auto record = factory->last();
    onPlayer([&] { record->report(EnginePlayerState::playing, true); });
    onPlayer([&] { record->reportTime(0); });
    EXPECT_TRUE(adapter->holdsStartupRange());
    onPlayer([&] { record->reportTime(250); });
    ASSERT_TRUE(adapter->session().hasRenderedFirstFrame);
    EXPECT_FALSE(adapter->holdsStartupRange());
    EXPECT_EQ(source->releases, 1);
}

TEST_F(PlayerAdapterStartupTest, AStalledBufferStillOpensThePlayer)
{
    source->cached = 1000;
    adapter->load(kURL, source, 0, quickPolicy(150ms));
    ASSERT_TRUE(pumpUntil([&] { return opened(); }, 5s));
    ASSERT_TRUE(adapter->startupOutcome().has_value());
    EXPECT_EQ(adapter->startupOutcome()->kind, StartupBufferOutcome::Kind::stalled);
    EXPECT_GT(adapter->startupOutcome()->progress.fraction, 0);
    EXPECT_TRUE(adapter->holdsStartupRange());
}

TEST_F(PlayerAdapterStartupTest, StopOrANewLoadWhileBufferingOpensNothingAndReleasesTheHold)
{
    adapter->load(kURL, source, 0, quickPolicy());
    ASSERT_TRUE(pumpUntil([&] { return source->holds == 1 && source->looks > 2; }, 5s));
    auto done = adapter->stop();
    ASSERT_TRUE(pumpUntil([&] { return done->isDone(); }, 5s));
    EXPECT_EQ(source->releases, 1);
    EXPECT_EQ(factory->made, 0);
    EXPECT_EQ(adapter->session(), PlaybackSnapshot::idle());

    // A second load replaces a buffering first one; only the second opens.
    auto other = std::make_shared<ScriptedSource>();
    adapter->load(kURL, source, 0, quickPolicy());
    ASSERT_TRUE(pumpUntil([&] { return source->holds == 2; }, 5s));
    other->cached = kLength;
    adapter->load(kURL, other, 0, quickPolicy());
    ASSERT_TRUE(pumpUntil([&] { return opened() && source->releases == 2; }, 5s));
    source->cached = kLength;
    pumpFor(100ms);
    EXPECT_EQ(factory->made, 1);
    EXPECT_EQ(other->holds, 1);
}

TEST_F(PlayerAdapterStartupTest, AFailureReleasesTheHoldAndADamagedIndexBuffersNothing)
{
    source->cached = kLength;
    adapter->load(kURL, source, 0, quickPolicy());
    ASSERT_TRUE(pumpUntil([&] { return opened(); }, 5s));
    EXPECT_TRUE(adapter->holdsStartupRange());
    adapter->reportSourceFailure(KestrinError::storage(5, "bad sector"), kURL);
    EXPECT_EQ(adapter->session().failure, PlaybackFailure::storageFailure());
    EXPECT_FALSE(adapter->holdsStartupRange());
    EXPECT_EQ(source->releases, 1);

    // The index check comes first: a damaged index fails before any hold.
    damaged = true;
    auto fresh = std::make_shared<ScriptedSource>();
    adapter->load(kURL, fresh, 0, quickPolicy());
    ASSERT_TRUE(pumpUntil([&] { return adapter->session().failure.has_value(); }, 5s));
    EXPECT_EQ(adapter->session().failure, PlaybackFailure::damagedIndex());
    EXPECT_EQ(fresh->holds, 0);
    EXPECT_EQ(factory->made, 1);

    // Without the index check the buffer still runs.
    adapter->setChecksAVIIndex(false);
    adapter->load(kURL, fresh, 0, quickPolicy());
    ASSERT_TRUE(pumpUntil([&] { return fresh->holds == 1; }, 5s));
    EXPECT_EQ(factory->made, 1);
    fresh->cached = kLength;
    ASSERT_TRUE(pumpUntil([&] { return factory->made == 2; }, 5s));
}

// A full disk while the buffer waits: the engine's report (seen by the
// buffer's own look, or cut into a read of the range server) fails the
// playback with diskFull at once, far inside the stall limit; the player
// never opens, not even when the wanted bytes are there afterwards, and the
// hold ends.
TEST_F(PlayerAdapterStartupTest, AFullDiskWhileBufferingFailsAtOnceAndOpensNothing)
{
    enum class Report { bufferLook, sourceRead };
    for (Report report : {Report::bufferLook, Report::sourceRead}) {
        const int at = static_cast<int>(report);
        auto waiting = std::make_shared<ScriptedSource>();
        waiting->cached = kLength / 8;
        adapter->load(kURL, waiting, 0, quickPolicy(30s));
        ASSERT_TRUE(pumpUntil([&] { return waiting->holds == 1 && waiting->looks > 2; }, 5s)) << at;
        const KestrinError full = KestrinError::diskFull("the volume is out of space: No space left on device");
        if (report == Report::bufferLook)
            waiting->failure = full;
        else
            adapter->reportSourceFailure(full, kURL);
        ASSERT_TRUE(pumpUntil([&] { return adapter->session().failure.has_value(); }, 5s)) << at;
        EXPECT_EQ(adapter->session().failure, PlaybackFailure::diskFull()) << at;
        ASSERT_TRUE(pumpUntil([&] { return waiting->releases == 1; }, 5s)) << at;
        EXPECT_FALSE(adapter->holdsStartupRange()) << at;
        EXPECT_FALSE(adapter->session().startup.has_value()) << at;
        // The buffer has ended: bytes arriving now open nothing.
        const int looks = waiting->looks;
        waiting->cached = kLength;
        pumpFor(100ms);
        EXPECT_EQ(waiting->looks, looks) << at;
        EXPECT_EQ(factory->made, 0) << at;
        EXPECT_EQ(adapter->session().failure, PlaybackFailure::diskFull()) << at;
        auto done = adapter->stop();
        ASSERT_TRUE(pumpUntil([&] { return done->isDone(); }, 5s)) << at;
    }
}

} // namespace
