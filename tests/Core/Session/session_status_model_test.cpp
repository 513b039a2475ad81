// The session status model over a fake counter source on a manual clock:
// rates and their units with hysteresis, CPU load, throttling, unchanged
// statuses, and stale results after end().

#include "Core/Session/SessionStatusModel.h"
#include "Core/Async/OneShot.h"
#include "Playback/Session/session_test_support.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace sessiontest;

// The unit depends on the rate and on the unit shown before, so that a rate wavering around a
// limit does not make the unit flicker.
TEST(SpeedUnitHysteresis, Table)
{
    using U = SpeedUnit;
    struct Case {
        std::int64_t rate;
        std::optional<U> previous;
        U expected;
    };
    // Going up from kilobytes happens at 999500, where a rate rounded to whole kilobytes reaches
    // 1000; going down from megabytes needs a lower rate, so 950000 stays and 899000 drops.
    // Gigabytes follow the same pattern at 999950000 going up, with 900000000 still staying. A
    // large fall may skip a unit: 899000 goes from gigabytes straight to kilobytes. Without a
    // previous unit the rate alone decides.
    const std::vector<Case> cases = {
        {1500000, std::nullopt, U::megabytes}, {999499, U::kilobytes, U::kilobytes},
        {999500, U::kilobytes, U::megabytes},  {950000, U::megabytes, U::megabytes},
        {899000, U::megabytes, U::kilobytes},  {999950000, U::megabytes, U::gigabytes},
        {999949999, U::megabytes, U::megabytes}, {900000000, U::gigabytes, U::gigabytes},
        {899949999, U::gigabytes, U::megabytes}, {899000, U::gigabytes, U::kilobytes},
        {2000000000, std::nullopt, U::gigabytes}, {0, std::nullopt, U::kilobytes},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextSpeedUnit(c.rate, c.previous), c.expected) << c.rate;

    // The second number of a run is its length. Both runs are still downloading and count nothing,
    // so the cached run added below accounts for the whole 7.
    DownloadMap map{100, 0, {{0, 10, DownloadMap::Kind::downloading}, {20, 5, DownloadMap::Kind::downloading}}};
    EXPECT_EQ(map.cachedBytes(), 0);
    map.runs.push_back({40, 7, DownloadMap::Kind::cached});
    EXPECT_EQ(map.cachedBytes(), 7);
}

// Hands out scripted counters one poll at a time. A test fills the script before the polls and may
// set a gate to hold an answer back.
class FakeCounters final : public SessionCounterSource {
public:
    QCoro::Task<std::optional<SessionCounters>> sessionCounters(Async::Cancellation) override
    {
        // Counted before any wait, so a poll held at the gate is already included.
        ++polls;
        if (gate) {
            // The local copy lives in the coroutine frame and keeps the gate alive during the
            // wait, even if the member is replaced meanwhile.
            auto waiting = gate;
            co_await waiting->wait();
        }
        // A used-up script answers with no counters, which is how the tests reach that case. It is
        // looked at after the gate, so a test can still fill it while a poll waits.
        if (script.empty())
            co_return std::nullopt;
        SessionCounters next = script.front();
        script.pop_front();
        co_return next;
    }
    std::deque<SessionCounters> script;
    std::shared_ptr<Async::OneShot<void>> gate;
    int polls = 0;
};

// Everything but the two totals and the peers is fixed, so two calls with equal arguments give
// equal counters.
SessionCounters counters(std::int64_t down, std::int64_t up, int peers = 3)
{
    SessionCounters c;
    c.payloadDownloaded = down;
    c.payloadUploaded = up;
    c.peers = peers;
    c.allocatedBytes = 1000;
    c.budgetBytes = 4000;
    c.aheadBytes = 500;
    c.downloadMap = DownloadMap{10000, 0, {{0, 10, DownloadMap::Kind::cached}}};
    return c;
}

TEST(SessionStatusModel, RatesUnitsAndCpu)
{
    app();
    Async::ManualClock clock;
    // Running totals of CPU seconds: 2.0 to 2.5 over one second gives the 50 percent expected
    // below. Measured from the last readable value, 2.5 to 3.0 over two seconds is 25 percent, and
    // 3.0 to 3.25 over one second is 25 again, so the last two statuses do not differ in load. The
    // model's reader refers to this deque, which must therefore be declared before the model.
    std::deque<std::optional<double>> cpu = {2.0, 2.5, std::nullopt, 3.0, 3.25};
    SessionStatusModel model(1, clock, [&cpu]() -> std::optional<double> {
        if (cpu.empty())
            return 3.0;
        auto value = cpu.front();
        cpu.pop_front();
        return value;
    });
    int notified = 0;
    QObject::connect(&model, &SessionStatusModel::statusChanged, [&] { ++notified; });
    auto source = std::make_shared<FakeCounters>();
    // Five entries for the six polls below; the sixth finds the script empty.
    source->script = {counters(0, 0), counters(1500000, 1000), counters(1000, 0), counters(1000, 0), counters(1000, 0)};
    model.begin(source);
    pumpPending();
    // First poll: no rates, no units, no CPU; the counters already shown.
    ASSERT_TRUE(model.status());
    EXPECT_EQ(model.status()->downloadRate, std::nullopt);
    EXPECT_EQ(model.status()->downloadUnit, std::nullopt);
    EXPECT_EQ(model.status()->cpuPercent, std::nullopt);
    EXPECT_EQ(model.status()->peers, 3);
    EXPECT_EQ(model.status()->cacheUsed, 1000);
    EXPECT_EQ(model.status()->cacheBudget, 4000);
    EXPECT_EQ(model.status()->aheadBytes, 500);
    EXPECT_TRUE(model.status()->downloadMap);

    clock.advance(1s);
    pumpPending();
    // The difference of two totals over the second between them: 1500000 - 0 in 1 s.
    EXPECT_EQ(model.status()->downloadRate, 1500000);
    EXPECT_EQ(model.status()->downloadUnit, SpeedUnit::megabytes);
    EXPECT_EQ(model.status()->uploadRate, 1000);
    EXPECT_EQ(model.status()->uploadUnit, SpeedUnit::kilobytes);
    EXPECT_EQ(model.status()->cpuPercent, 50.0);

    // Counters that went down: rate 0; CPU unreadable this time.
    clock.advance(1s);
    pumpPending();
    // The total fell from 1500000 to 1000, and the negative difference is shown as 0. The unit
    // then drops to kilobytes, since 0 is far below the limit for keeping megabytes.
    EXPECT_EQ(model.status()->downloadRate, 0);
    EXPECT_EQ(model.status()->downloadUnit, SpeedUnit::kilobytes);
    EXPECT_EQ(model.status()->cpuPercent, std::nullopt);

    // The same counters again: published, observers not woken.
    clock.advance(1s);
    pumpPending();
    // Taken after the fourth poll and not the third, because the fourth still differs from the one
    // before it; the CPU load is readable again.
    const int before = notified;
    clock.advance(1s);
    pumpPending();
    // The unchanged status counts as published too, so this counts all five polls that brought
    // counters.
    EXPECT_EQ(model.publishedUpdates(), 5);
    EXPECT_EQ(notified, before);

    // No counters: the last status stays.
    clock.advance(1s);
    pumpPending();
    EXPECT_TRUE(model.status());
    // One more than the published updates: the empty answer was polled for but published nothing.
    EXPECT_EQ(source->polls, 6);

    model.end();
    EXPECT_FALSE(model.status());
    // Time for several more polls, so an unchanged count shows that the loop has stopped.
    clock.advance(5s);
    pumpPending();
    EXPECT_EQ(source->polls, 6);
}

TEST(SessionStatusModel, ThrottlingAndStaleResults)
{
    app();
    Async::ManualClock clock;
    SessionStatusModel model(1, clock, [] { return std::optional<double>(); });
    auto source = std::make_shared<FakeCounters>();
    // The closed gate holds back the source's answer, so the statuses up to end() come only from
    // the direct accept() calls with their own times.
    source->gate = std::make_shared<Async::OneShot<void>>();
    model.begin(source);
    // Read while the run is active; accept() compares it with the current run, and end() makes it
    // stale.
    const std::uint64_t run = model.serial();
    SessionStatus status;
    status.peers = 1;
    model.accept(status, 10.0, run);
    status.peers = 2;
    // Only 0.6 s after the published status, with an interval of 1 s, so it is dropped and the old
    // peer count stays.
    model.accept(status, 10.6, run);
    EXPECT_EQ(model.throttledUpdates(), 1);
    EXPECT_EQ(model.status()->peers, 1);
    // The interval counts from the last published status at 10.0 and not from the throttled one at
    // 10.6, so exactly 1 s is enough.
    model.accept(status, 11.0, run);
    EXPECT_EQ(model.status()->peers, 2);
    EXPECT_EQ(model.publishedUpdates(), 2);

    // After end() a late status of the old run is stale.
    model.end();
    // At 20.0 the interval has long passed, so only the old run number can cause the rejection.
    model.accept(status, 20.0, run);
    EXPECT_EQ(model.staleUpdatesRejected(), 1);
    EXPECT_FALSE(model.status());
    // The old loop's reading arrives late: dropped, the loop ends.
    source->script = {counters(1, 1)};
    source->gate->succeed(std::monostate());
    pumpPending();
    EXPECT_FALSE(model.status());
    EXPECT_EQ(model.publishedUpdates(), 2);
}

} // namespace
