// The recovery policy and the recovery model over fake path, power and
// session sources on a manual clock: the ladder timeline, coalescing,
// skipped follow-ups, offline, sleep and wake, the listener re-check, the
// lost listener, and a stale attempt.

#include "Playback/SessionRecoveryModel.h"
#include "Core/Async/OneShot.h"
#include "session_test_support.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace sessiontest;

using Level = RecoveryLevel;

TEST(RecoveryPolicyRules, TriggerCoalescesAndFollowUpsRunOrAreSkipped)
{
    RecoveryPolicy policy = RecoveryPolicy::standard();
    EXPECT_EQ(policy.trigger(RecoveryPolicy::Cause::networkChange, 100), RecoveryPolicy::Action{Level::reconnect});
    // Running: coalesced.
    EXPECT_EQ(policy.trigger(RecoveryPolicy::Cause::wake, 100.5), std::nullopt);
    policy.isRunning = false;
    // 1.5 s after the last attempt: coalesced; 2.5 s: a new episode.
    EXPECT_EQ(policy.trigger(RecoveryPolicy::Cause::stall, 101.5), std::nullopt);
    EXPECT_EQ(policy.coalesced, 2);
    EXPECT_EQ(policy.trigger(RecoveryPolicy::Cause::userRetry, 102.5), RecoveryPolicy::Action{Level::reconnect});
    EXPECT_EQ(policy.episodes, 2);
    policy.isRunning = false;
    // The 5 s follow-up falls due while the reader made progress 1 s ago:
    // skipped for good; the 15 s one runs.
    EXPECT_EQ(policy.tick(20, true, 106), std::nullopt);
    EXPECT_EQ(policy.nextFollowUp, 0u);
    EXPECT_EQ(policy.tick(1, true, 107.5), std::nullopt);
    EXPECT_EQ(policy.nextFollowUp, 1u);
    EXPECT_EQ(policy.tick(20, true, 117.5), RecoveryPolicy::Action{Level::reconnect});
    EXPECT_EQ(policy.attempts, 3);
    // A tick without demand closes the episode.
    policy.isRunning = false;
    EXPECT_EQ(policy.tick(0, false, 118), std::nullopt);
    EXPECT_FALSE(policy.hasOpenEpisode());
    EXPECT_EQ(recoveryLevel(2), Level::dropConnections);
    EXPECT_EQ(recoveryLevel(3), std::nullopt);
}

class FakePaths final : public NetworkPathSource {
public:
    Async::Stream<NetworkPathState> updates() override
    {
        auto [stream, continuation] = Async::Stream<NetworkPathState>::create();
        feed.emplace(continuation);
        ++calls;
        return std::move(stream);
    }
    void send(bool reachable, const char* signature) { feed->yield(NetworkPathState{reachable, signature}); }
    std::optional<Async::Stream<NetworkPathState>::Continuation> feed;
    int calls = 0;
};

class FakePower final : public PowerEventSource {
public:
    Async::Stream<PowerEvent> events() override
    {
        auto [stream, continuation] = Async::Stream<PowerEvent>::create();
        feed.emplace(continuation);
        return std::move(stream);
    }
    std::optional<Async::Stream<PowerEvent>::Continuation> feed;
};

class FakeSession final : public RecoverableSession {
public:
    std::optional<DemandSample> demandSample() override { return sample; }
    void setNetworkReachable(bool reachable) override { reachability.push_back(reachable); }
    QCoro::Task<void> recovery(RecoveryLevel level, Async::Cancellation) override
    {
        requested.push_back(level);
        if (holdRecovery) {
            auto gate = std::make_shared<Async::OneShot<void>>();
            recoveryGate = gate;
            co_await gate->wait();
        }
    }
    QCoro::Task<ListenerRevalidation> revalidateListener() override
    {
        ++checks;
        auto gate = std::make_shared<Async::OneShot<ListenerRevalidation>>();
        listenerGates.push_back(gate);
        co_return co_await gate->wait();
    }

    std::optional<DemandSample> sample = DemandSample{4, 10, 1};
    std::vector<bool> reachability;
    std::vector<RecoveryLevel> requested;
    bool holdRecovery = false;
    std::shared_ptr<Async::OneShot<void>> recoveryGate;
    int checks = 0;
    std::vector<std::shared_ptr<Async::OneShot<ListenerRevalidation>>> listenerGates;
};

struct Harness {
    Async::ManualClock clock;
    std::shared_ptr<FakePaths> paths = std::make_shared<FakePaths>();
    std::shared_ptr<FakePower> power = std::make_shared<FakePower>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    SessionRecoveryModel model{paths, power, 1, 30, 10, RecoveryPolicy::standard(), clock};
    bool wants = true;
    int listenerLost = 0;
    std::vector<std::pair<double, bool>> stalledChanges;

    Harness()
    {
        app();
        QObject::connect(&model, &SessionRecoveryModel::isStalledChanged, [this] {
            stalledChanges.push_back({seconds(), model.isStalled()});
        });
    }
    double seconds() const
    {
        return std::chrono::duration<double>(clock.now().time_since_epoch() - std::chrono::hours(1)).count();
    }
    void begin()
    {
        model.begin(session, [this] { return wants; }, [this] { ++listenerLost; });
        pumpPending();
    }
    // Advances `total` in one-second ticks.
    void run(double total)
    {
        for (int i = 0; i < static_cast<int>(total); ++i) {
            clock.advance(1s);
            pumpPending();
        }
    }
};

TEST(SessionRecoveryModel, LadderTimelineOfAStall)
{
    Harness h;
    h.begin();
    h.run(60);
    // Demand since the first tick (t = 1): automatic episode at idle 10 s,
    // follow-ups 5, 15 and 30 s into it, closed 10 s after the last.
    EXPECT_EQ(h.session->requested,
              (std::vector<Level>{Level::reconnect, Level::dropConnections, Level::reconnect, Level::dropConnections}));
    EXPECT_EQ(h.model.levelsRun(), h.session->requested);
    EXPECT_EQ(h.model.automaticEpisodes(), 1);
    EXPECT_EQ(h.model.attemptsRun(), 4);
    ASSERT_EQ(h.stalledChanges.size(), 1u);
    EXPECT_EQ(h.stalledChanges[0], std::make_pair(51.0, true));

    // Progress arrives: the stall ends on the next tick, no new episode.
    h.session->sample = DemandSample{4, 11, 1};
    h.run(1);
    EXPECT_FALSE(h.model.isStalled());
    // The user retries a new stall: one reconnect at once.
    h.model.retry();
    pumpPending();
    EXPECT_EQ(h.session->requested.back(), Level::reconnect);
    EXPECT_EQ(h.model.levelsRun().size(), 5u);
}

TEST(SessionRecoveryModel, TheStalledCardStaysUntilBytesCome)
{
    // Once the card shows, what changes the demand without bringing a byte
    // leaves it up: the read timing out (nothing required for a moment),
    // the player's reconnect (a new demand epoch), a new automatic episode.
    Harness h;
    h.begin();
    h.run(52);
    ASSERT_TRUE(h.model.isStalled());
    struct Step {
        const char* what;
        DemandSample sample;
        double seconds;
    };
    const Step steps[] = {
        {"the read timed out: nothing required", DemandSample{0, 10, 1}, 3},
        {"the player reconnected: a new demand", DemandSample{4, 10, 2}, 15},
        {"an automatic episode ran its course", DemandSample{4, 10, 2}, 60},
        {"the player jumped: another demand", DemandSample{6, 10, 3}, 5},
    };
    for (const Step& step : steps) {
        h.session->sample = step.sample;
        h.run(step.seconds);
        EXPECT_TRUE(h.model.isStalled()) << step.what;
    }
    EXPECT_EQ(h.stalledChanges.size(), 1u) << "the card went away and came back";
    EXPECT_GE(h.model.automaticEpisodes(), 2) << "recovery stopped while the card showed";
    // A block of a required piece arrives: the card goes at the next tick.
    h.session->sample = DemandSample{6, 11, 3};
    h.run(1);
    EXPECT_FALSE(h.model.isStalled());
}

TEST(SessionRecoveryModel, NoDemandNoRecovery)
{
    Harness h;
    h.wants = false;
    h.begin();
    h.run(40);
    EXPECT_TRUE(h.session->requested.empty());
    EXPECT_FALSE(h.model.isStalled());
    // A stopped session clears the flag and does nothing else.
    h.session->sample.reset();
    h.wants = true;
    h.run(40);
    EXPECT_TRUE(h.session->requested.empty());
}

TEST(SessionRecoveryModel, PathsOfflineAndInterfaceChanges)
{
    Harness h;
    h.wants = false;
    h.begin();
    h.paths->send(true, "eth0");
    pumpPending();
    EXPECT_FALSE(h.model.isOffline());
    EXPECT_TRUE(h.session->requested.empty()); // the first path changes nothing
    h.paths->send(true, "eth0");
    pumpPending();
    EXPECT_TRUE(h.session->requested.empty());
    h.paths->send(true, "eth0,wlan0");
    pumpPending();
    EXPECT_EQ(h.session->requested, std::vector<Level>{Level::reconnect});
    h.run(3);
    h.paths->send(false, "");
    pumpPending();
    EXPECT_TRUE(h.model.isOffline());
    EXPECT_FALSE(h.model.policy().hasOpenEpisode());
    h.paths->send(true, "eth0");
    pumpPending();
    EXPECT_FALSE(h.model.isOffline());
    EXPECT_EQ(h.session->requested, (std::vector<Level>{Level::reconnect, Level::reconnect}));
    EXPECT_EQ(h.session->reachability, (std::vector<bool>{true, true, true, false, true}));
    h.model.end();
    EXPECT_FALSE(h.model.isOffline());
}

TEST(SessionRecoveryModel, SleepWakeAndTheListenerRecheck)
{
    Harness h;
    h.begin();
    h.power->feed->yield(PowerEvent::willSleep);
    h.run(40);
    EXPECT_TRUE(h.session->requested.empty()); // asleep: no demand
    EXPECT_FALSE(h.model.isStalled());
    h.power->feed->yield(PowerEvent::didWake);
    pumpPending();
    EXPECT_EQ(h.session->checks, 1);
    EXPECT_EQ(h.session->requested, std::vector<Level>{Level::reconnect});
    // A second wake while the check runs: one more check right after it.
    h.run(3);
    h.power->feed->yield(PowerEvent::didWake);
    pumpPending();
    EXPECT_EQ(h.session->checks, 1);
    h.session->listenerGates[0]->succeed(ListenerRevalidation::healthy);
    pumpPending();
    ASSERT_EQ(h.session->checks, 2);
    h.session->listenerGates[1]->succeed(ListenerRevalidation::failed);
    pumpPending();
    EXPECT_EQ(h.model.listenerResults(),
              (std::vector<ListenerRevalidation>{ListenerRevalidation::healthy, ListenerRevalidation::failed}));
    EXPECT_EQ(h.listenerLost, 1);
    EXPECT_EQ(h.session->checks, 2);
}

TEST(SessionRecoveryModel, StaleResultsAfterEnd)
{
    Harness h;
    h.session->holdRecovery = true;
    h.wants = false;
    h.begin();
    h.model.retry();
    pumpPending();
    ASSERT_TRUE(h.session->recoveryGate);
    h.power->feed->yield(PowerEvent::didWake);
    pumpPending();
    ASSERT_EQ(h.session->checks, 1);
    // The run ends while the attempt and the check run.
    h.model.end();
    h.begin();
    const RecoveryPolicy fresh = h.model.policy();
    h.session->recoveryGate->succeed(std::monostate());
    h.session->listenerGates[0]->succeed(ListenerRevalidation::healthy);
    pumpPending();
    EXPECT_EQ(h.model.staleResultsRejected(), 2);
    EXPECT_EQ(h.model.attemptsRun(), 0);
    EXPECT_TRUE(h.model.listenerResults().empty());
    EXPECT_EQ(h.model.policy(), fresh);
    EXPECT_EQ(h.paths->calls, 2);
}

} // namespace
