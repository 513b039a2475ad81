// Swarm options, the façade swarm record, and magnet resolution on its own
// lane against a fake façade resolver, with a manual clock for the pauses.
#include "Core/Async/ManualClock.h"
#include "Core/MetadataResolution.h"
#include "Core/NativeWorker.h"
#include "Core/Models/task_harness.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

using namespace task_harness;
using namespace std::chrono_literals;

// ---- Options and the swarm record.

TEST(SwarmConfigurationArguments, Table) {
    using Ports = std::vector<std::int64_t>;
    // Absent peers mean the option was not given; an empty list means it was given without a
    // usable number. The difference matters, because an empty list still turns the loopback mode
    // on.
    struct Case {
        const char* what;
        QStringList arguments;
        std::optional<Ports> peers;
        bool dht;
    };
    // Parts that are not plain decimal integers are dropped: of "+7,-3,0x10, 5,7" the hex form and
    // the part with a leading space go, while the signed values and the repeated 7 stay. Numbers
    // past 64 bits are dropped and not clamped. An argument taken as the peers value is still seen
    // as the DHT flag.
    const Case cases[] = {
        {"nothing", {}, std::nullopt, false},
        {"DHT flag alone does nothing", {"--swarm-loopback-dht"}, std::nullopt, false},
        {"next argument, bad parts skipped", {"--swarm-loopback-peers", "6881,,x,6882"}, Ports{6881, 6882}, false},
        {"option as the last argument", {"kestrin", "--swarm-loopback-peers"}, std::nullopt, false},
        {"joined to an empty value", {"--swarm-loopback-peers="}, Ports{}, false},
        {"joined, signs, with the DHT flag", {"--swarm-loopback-peers=+7,-3,0x10, 5,7", "--swarm-loopback-dht"},
         Ports{7, -3, 7}, true},
        {"the next argument is taken whatever it holds", {"--swarm-loopback-peers", "--swarm-loopback-dht"}, Ports{},
         true},
        {"64-bit limits", {"--swarm-loopback-peers=9223372036854775807,-9223372036854775808,9223372036854775808"},
         Ports{INT64_MAX, INT64_MIN}, false},
        {"DHT flag must match exactly", {"--swarm-loopback-peers=1", "--swarm-loopback-dht=1"}, Ports{1}, false},
    };
    for (const Case& c : cases) {
        const SwarmConfiguration configuration = SwarmConfiguration::fromArguments(c.arguments);
        EXPECT_EQ(configuration.loopbackPeers, c.peers) << c.what;
        EXPECT_EQ(configuration.loopbackDHT, c.dht) << c.what;
    }
}

TEST(SwarmConfigurationBridge, RecordsAndTheirEngineForm) {
    const auto plain = SwarmConfiguration{}.bridge();
    EXPECT_FALSE(plain->loopbackOnly());
    EXPECT_FALSE(plain->loopbackDHT());
    EXPECT_EQ(plain->listenPort(), 0);
    EXPECT_TRUE(plain->peerPorts().empty());
    EXPECT_FALSE(plain->magnet().has_value());
    const kestrin::SwarmNetwork plainNative = plain->native();
    EXPECT_FALSE(plainNative.loopbackOnly);
    // The record can hold no magnet at all, but in the engine form that absence turns into an
    // empty string.
    EXPECT_EQ(plainNative.magnet, "");

    const auto loopback = SwarmConfiguration{std::vector<std::int64_t>{6881, 6882}, true}.bridge();
    EXPECT_TRUE(loopback->loopbackOnly());
    EXPECT_TRUE(loopback->loopbackDHT());
    EXPECT_EQ(loopback->peerPorts(), (std::vector<std::int64_t>{6881, 6882}));
    EXPECT_EQ(loopback->native().peerPorts, (std::vector<std::int32_t>{6881, 6882}));

    const auto empty = SwarmConfiguration{std::vector<std::int64_t>{}, false}.bridge();
    // Presence of the list counts, not its content: with no ports the network is still restricted
    // to loopback.
    EXPECT_TRUE(empty->loopbackOnly());

    KNSwarmNetwork record;
    record.setListenPort(4294967297);
    record.setMagnet("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
    // 4294967297 is 2^32 + 1, so narrowing to 32 bits leaves 1.
    EXPECT_EQ(record.native().listenPort, 1);
    EXPECT_EQ(record.native().magnet, *record.magnet());
}

// ---- Resolution against a fake façade resolver.

pid_t currentThreadId() {
    // The kernel's thread id is needed because laneThreadEnded looks it up under /proc, where a
    // std::thread::id would be of no use.
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Everything the fake saw; shared with the lane thread.
struct FakeState {
    std::mutex mutex;
    std::vector<std::string> laneLabels;  // guarded by mutex
    std::string magnet;                   // guarded by mutex
    std::shared_ptr<KNSwarmNetwork> network;  // guarded by mutex
    // Stays 0 until the fake is first called, which laneThreadEnded takes as no thread to wait
    // for.
    std::atomic<pid_t> laneThread{0};
    std::atomic<int> creates{0};
    std::atomic<int> polls{0};
    std::atomic<int> shutdowns{0};
    std::atomic<bool> creating{false};
    // Set to false, it holds create on the lane until a test lets go; creating tells the test that
    // this point is reached.
    std::atomic<bool> releaseCreate{true};

    int metadataOnPoll = 1;  // 1-based poll that carries the data; 0: never
    // Like metadataOnPoll, the two errors have no lock: a test sets them before it starts the
    // resolution, and the lane just reads them afterwards.
    std::optional<KNError> createError;
    std::optional<KNError> pollError;

    // Runs first in create, poll and shutdown, so each call leaves its lane label. A call from an
    // ordinary thread records a text that the pattern in expectOneLane refuses.
    void seen() {
        laneThread = currentThreadId();
        std::lock_guard guard(mutex);
        laneLabels.push_back(NativeWorker::currentLaneLabel().value_or("(not a lane)"));
    }
};

class FakeHandle final : public MetadataResolverHandle {
public:
    explicit FakeHandle(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}

    std::optional<MetadataProgress> poll(KNError* error) override {
        m_state->seen();
        // Counting comes before the error check, so a failing poll is counted too. The count
        // starts at 1 and the peer number is ten times it, which lets a test read the poll order
        // from 10, 20, 30.
        const int poll = ++m_state->polls;
        if (m_state->pollError) {
            KNStoreError(error, *m_state->pollError);
            return std::nullopt;
        }
        MetadataProgress progress{poll * 10, std::nullopt};
        if (poll == m_state->metadataOnPoll) progress.torrentData = QByteArray("d4:infod4:name1:xee");
        return progress;
    }

    void shutdown() override {
        m_state->seen();
        ++m_state->shutdowns;
    }

private:
    std::shared_ptr<FakeState> m_state;
};

class FakeFactory final : public MetadataResolverFactory {
public:
    explicit FakeFactory(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}

    std::shared_ptr<MetadataResolverHandle> create(const std::string& magnet, std::shared_ptr<KNSwarmNetwork> network,
                                                   KNError* error) override {
        m_state->seen();
        ++m_state->creates;
        {
            // The lock ends with this block, before the wait below. Held longer, it would block a
            // test that reads the guarded fields meanwhile.
            std::lock_guard guard(m_state->mutex);
            m_state->magnet = magnet;
            m_state->network = std::move(network);
        }
        m_state->creating = true;
        // The wait is bounded at 2000 times 5 ms, about 10 seconds, so a test that fails before
        // the release does not hang the lane for good.
        for (int i = 0; i < 2000 && !m_state->releaseCreate; ++i) std::this_thread::sleep_for(5ms);
        if (m_state->createError) {
            KNStoreError(error, *m_state->createError);
            return nullptr;
        }
        return std::make_shared<FakeHandle>(m_state);
    }

private:
    std::shared_ptr<FakeState> m_state;
};

// The space in the name becomes %20 in uri, so a test can tell that the factory is given uri and
// not the raw text.
const MagnetLink kMagnet = *MagnetLink::parse("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=x y");

// clock and cancellation act on the running resolution, so tests can advance or cancel after the
// start. state and peers are shared pointers because the fakes and the peer callback keep their
// own hold on them.
class Resolution : public ::testing::Test {
protected:
    std::shared_ptr<Captured<QByteArray>> resolve(SwarmConfiguration swarm = {}) {
        NativeMetadataResolver resolver(std::move(swarm), NativeMetadataResolver::defaultPollInterval,
                                        std::make_shared<FakeFactory>(state), clock);
        // The resolver value goes away at once; the resolution must not need it.
        return start(resolver.resolve(
            kMagnet, [peers = peers](std::int64_t count) { peers->push_back(count); }, cancellation));
    }

    // The lane's thread ends once the lane is stopped and idle.
    bool laneThreadEnded() {
        const pid_t tid = state->laneThread;
        if (tid == 0) return true;
        // Linux lists each live thread of the process as a directory here, so the entry vanishes
        // once the thread is gone. That may happen some time after the result arrives, hence the
        // pumped wait.
        const auto task = std::filesystem::path("/proc/self/task") / std::to_string(tid);
        return pumpUntil([&] { return !std::filesystem::exists(task); });
    }

    // The calls of one resolution have to leave the same label, a prefix and eight upper-case hex
    // digits, which shows that they shared a lane.
    void expectOneLane() {
        std::lock_guard guard(state->mutex);
        ASSERT_FALSE(state->laneLabels.empty());
        static const QRegularExpression pattern("^metadata-[0-9A-F]{8}$");
        for (const std::string& label : state->laneLabels) {
            EXPECT_TRUE(pattern.match(QString::fromStdString(label)).hasMatch()) << label;
            EXPECT_EQ(label, state->laneLabels.front());
        }
    }

    std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
    std::shared_ptr<std::vector<std::int64_t>> peers = std::make_shared<std::vector<std::int64_t>>();
    Async::ManualClock clock;
    Async::Cancellation cancellation;
};

TEST_F(Resolution, MetadataOnTheFirstPollNeedsNoPause) {
    auto result = resolve(SwarmConfiguration{std::vector<std::int64_t>{6881}, false});
    ASSERT_TRUE(finish(result));
    ASSERT_TRUE(result->value.has_value());
    EXPECT_EQ(*result->value, QByteArray("d4:infod4:name1:xee"));
    EXPECT_EQ(*peers, (std::vector<std::int64_t>{10}));
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(state->shutdowns, 1);
    {
        // This lock has to be released before expectOneLane, which locks the same non-recursive
        // mutex.
        std::lock_guard guard(state->mutex);
        EXPECT_EQ(state->magnet, kMagnet.uri.toStdString());
        ASSERT_TRUE(state->network);
        EXPECT_TRUE(state->network->loopbackOnly());
        EXPECT_EQ(state->network->peerPorts(), (std::vector<std::int64_t>{6881}));
    }
    expectOneLane();
    EXPECT_TRUE(laneThreadEnded());
}

TEST_F(Resolution, PollsAfterEachPauseUntilTheMetadataArrives) {
    state->metadataOnPoll = 3;
    auto result = resolve();
    for (int pause = 0; pause < 2; ++pause) {
        // Advancing has to wait until the sleeper is registered, or the time could pass with
        // nobody to wake.
        ASSERT_TRUE(pumpUntil([&] { return clock.sleepers() == 1; }));
        // 249 ms is one short of the 250 ms interval. The turns of the event loop give a
        // resolution that woke too early the chance to show it, and 1 ms more completes the pause.
        clock.advance(249ms);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(clock.sleepers(), 1u) << "woke before the poll interval";
        clock.advance(1ms);
    }
    ASSERT_TRUE(finish(result));
    ASSERT_TRUE(result->value.has_value());
    EXPECT_EQ(*peers, (std::vector<std::int64_t>{10, 20, 30}));
    EXPECT_EQ(state->polls, 3);
    EXPECT_EQ(state->shutdowns, 1);
    expectOneLane();
    EXPECT_TRUE(laneThreadEnded());
}

TEST_F(Resolution, RefusedMagnetIsAnInvalidArgument) {
    state->createError = KNMakeError(KNTorrentErrorInvalidArgument, "invalid magnet link: no info-hash");
    auto result = resolve();
    ASSERT_TRUE(finish(result));
    ASSERT_TRUE(result->error.has_value());
    EXPECT_EQ(*result->error, KestrinError::invalidArgument("invalid magnet link: no info-hash"));
    // A refused creation gives no handle, so there is nothing to poll or shut down.
    EXPECT_EQ(state->polls, 0);
    EXPECT_EQ(state->shutdowns, 0);
    EXPECT_TRUE(peers->empty());
    EXPECT_TRUE(laneThreadEnded());
}

TEST_F(Resolution, PollFailureIsThrownAfterTheShutdown) {
    state->pollError = KNMakeError(KNTorrentErrorSessionClosed, "The resolver was stopped");
    auto result = resolve();
    ASSERT_TRUE(finish(result));
    ASSERT_TRUE(result->error.has_value());
    EXPECT_EQ(*result->error, KestrinError::sessionClosed());
    // The handle is shut down once even though its poll failed, and the failed poll reports no
    // peer count.
    EXPECT_EQ(state->shutdowns, 1);
    EXPECT_TRUE(peers->empty());
    expectOneLane();
    EXPECT_TRUE(laneThreadEnded());
}

// Records how many shutdowns had happened when the error reached the caller.
QCoro::Task<void> awaitError(QCoro::Task<QByteArray> task, std::shared_ptr<FakeState> state,
                             std::shared_ptr<std::optional<std::pair<KestrinError, int>>> out) {
    try {
        co_await std::move(task);
    } catch (...) {
        // The shutdown count is read at the moment the error arrives; read later, it could not
        // show which came first. A task that succeeds leaves out empty, and the waiting test then
        // fails.
        out->emplace(KestrinError::bridge(std::current_exception()), state->shutdowns.load());
    }
}

TEST_F(Resolution, CancelledWhileWaitingShutsDownFirst) {
    // Poll numbers start at 1, so 0 keeps the resolution waiting until it is cancelled.
    state->metadataOnPoll = 0;
    NativeMetadataResolver resolver({}, NativeMetadataResolver::defaultPollInterval,
                                    std::make_shared<FakeFactory>(state), clock);
    auto out = std::make_shared<std::optional<std::pair<KestrinError, int>>>();
    app();
    // The returned task is dropped. A QCoro coroutine starts at once and runs on without it, so
    // out is what the test watches.
    awaitError(resolver.resolve(kMagnet, {}, cancellation), state, out);
    ASSERT_TRUE(pumpUntil([&] { return clock.sleepers() == 1; }));
    cancellation.cancel();
    ASSERT_TRUE(pumpUntil([&] { return out->has_value(); }));
    EXPECT_EQ((*out)->first.kind(), KestrinError::Kind::cancelled);
    EXPECT_EQ((*out)->second, 1) << "the error came before the resolver was shut down";
    EXPECT_EQ(state->polls, 1);
    // Cancelling removes the sleeper by itself; the clock is not moved in this test.
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_TRUE(laneThreadEnded());
}

TEST_F(Resolution, CancelledBeforeStartCreatesNothing) {
    cancellation.cancel();
    auto result = resolve();
    ASSERT_TRUE(finish(result));
    ASSERT_TRUE(result->error.has_value());
    EXPECT_EQ(result->error->kind(), KestrinError::Kind::cancelled);
    EXPECT_EQ(state->creates, 0);
}

TEST_F(Resolution, CancelledWhileCreatingDiscardsTheNewResolver) {
    state->releaseCreate = false;
    auto result = resolve();
    // The order matters: the lane must be inside create before the cancel, and create is released
    // after it. Released first, it could return before the cancellation and a poll could follow.
    ASSERT_TRUE(pumpUntil([&] { return state->creating.load(); }));
    cancellation.cancel();
    state->releaseCreate = true;
    ASSERT_TRUE(finish(result));
    ASSERT_TRUE(result->error.has_value());
    EXPECT_EQ(result->error->kind(), KestrinError::Kind::cancelled);
    EXPECT_EQ(state->shutdowns, 1);  // through the discard operation, on the lane
    EXPECT_EQ(state->polls, 0);
    expectOneLane();
    EXPECT_TRUE(laneThreadEnded());
}

TEST_F(Resolution, WithoutAFactoryItFails) {
    NativeMetadataResolver resolver({}, 250ms, nullptr, clock);
    auto result = start(resolver.resolve(kMagnet, {}, cancellation));
    ASSERT_TRUE(finish(result));
    ASSERT_TRUE(result->error.has_value());
    // A null factory is not refused by the constructor; the failure comes through the task.
    EXPECT_EQ(result->error->kind(), KestrinError::Kind::internalFailure);
}

}  // namespace
