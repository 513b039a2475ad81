// The startup buffer over a fake source and a manual clock: plans with and
// without an index and both limits, the index race, stalls counted from
// before the index read, a prefix that shrinks and regrows, a storage
// failure of the engine that ends the wait at once, and the hold released
// on cancellation at every await.

#include "Playback/StartupBuffer.h"
#include "Playback/ContainerInspection.h"
#include "session_test_support.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using namespace sessiontest;

// An index of `durationMs` with a point every 10 s, `bytesPer10s` apart.
PlayableTimeIndex makeIndex(std::int64_t durationMs, std::int64_t bytesPer10s, std::int64_t fileLength)
{
    PlayableTimeIndex index;
    index.container = PlayableTimeIndex::Container::mp4;
    index.fileLength = fileLength;
    index.durationMs = durationMs;
    // The strict bound leaves the duration itself without a point: 600000 ms gives 60 points, from
    // 0 to 590000 ms, and with 1 MiB per step the last one sits at 59 MiB.
    for (std::int64_t t = 0; t < durationMs; t += 10000)
        index.points.push_back({t / 10000 * bytesPer10s, t});
    return index;
}

constexpr std::int64_t MiB = 1024 * 1024;

// Plays a scripted prefix of verified bytes back to the startup buffer and records the looks, the
// holds opened and the releases, so that a test can compare them with what the run returned. Its
// pauses run on the test's clock and stand for slow engine calls.
class FakeSource final : public StartupBufferSource {
public:
    // The clock is borrowed, so it must outlive the source and every pause still pending on it.
    FakeSource(std::int64_t length, std::int64_t budget, Async::Clock* clock) : length(length), m_budget{budget}, clock(clock) {}

    QUrl url() const override { return QUrl("http://127.0.0.1:9/token/media"); }
    std::int64_t fileLength() const override { return length; }
    SessionCacheBudget budget() const override { return m_budget; }

    QCoro::Task<std::int64_t> verifiedBytes(std::int64_t offset, Async::Cancellation) override
    {
        // Counted before the pause, so a look still waiting on the clock is included, and
        // `storageFailure` can be keyed to the number of the current look.
        ++looks;
        lookedAt = offset;
        // A fresh Cancellation is passed instead of the caller's, so cancelling the run can't cut
        // this pause short. The test has to advance the clock for the look to return.
        if (lookPause.count() > 0)
            co_await clock->sleep(lookPause, Async::Cancellation());
        // Once the script is used up, `last` keeps its value: {MiB, 2 * MiB} gives 1 MiB, then 2
        // MiB at every later look. An empty script gives 0 throughout.
        if (!script.empty()) {
            last = script.front();
            script.pop_front();
        }
        co_return last;
    }

    QCoro::Task<std::shared_ptr<StartupHold>> openHold(std::int64_t offset, std::int64_t bytes,
                                                       Async::Cancellation) override
    {
        // Deaf to cancellation like the pause in `verifiedBytes`: a hold requested before a cancel
        // is still created afterwards, and the run then has to release it.
        if (holdPause.count() > 0)
            co_await clock->sleep(holdPause, Async::Cancellation());
        // Recorded after the pause, so an entry means that the hold was really handed out, and
        // `releases` can be compared with the size of this list.
        holds.push_back({offset, bytes});
        // The callback writes through a plain pointer into this source and doesn't keep it alive,
        // so the source must outlive the holds it gives out.
        int* released = &releases;
        co_return std::make_shared<StartupHold>([released] { ++*released; });
    }

    std::optional<KestrinError> storageFailure() override
    {
        // Both conditions are needed: without a `failure` set nothing is reported, whatever the
        // look count. With `failsFromLook` at 5, looks 1 to 4 pass and the fifth is the first to
        // see the error.
        if (failure && looks >= failsFromLook)
            return failure;
        return std::nullopt;
    }

    std::int64_t length;
    SessionCacheBudget m_budget;
    Async::Clock* clock;
    std::deque<std::int64_t> script; // verified bytes, one per look; the last repeats
    std::int64_t last = 0;
    Async::Clock::Duration lookPause{};
    Async::Clock::Duration holdPause{};
    int looks = 0;
    std::int64_t lookedAt = -1;
    std::vector<std::pair<std::int64_t, std::int64_t>> holds;
    int releases = 0;
    std::optional<KestrinError> failure; // reported from look `failsFromLook` on
    int failsFromLook = 0;
};

// An index reader that answers after `delay` on the clock (never when
// `delay` is absent), or fails.
struct FakeIndex {
    std::optional<PlayableTimeIndex> index;
    // Three cases: zero answers without touching the clock, a positive delay sleeps first, and an
    // absent one stands for a reader that doesn't answer.
    std::optional<Async::Clock::Duration> delay = Async::Clock::Duration{};
    bool fails = false;
    Async::Clock* clock = nullptr;
    int reads = 0;
};

// The shared pointer is taken by value, so the coroutine frame owns a reference and the fake stays
// valid across the sleeps.
QCoro::Task<std::optional<PlayableTimeIndex>> fakeRead(std::shared_ptr<FakeIndex> fake, Async::Cancellation cancel)
{
    ++fake->reads;
    if (!fake->delay) {
        // 24 hours is far beyond what the tests advance the clock, so this wait ends through
        // `cancel`. Unlike the pauses of FakeSource, it honours the caller's cancellation.
        co_await fake->clock->sleep(std::chrono::hours(24), cancel);
    } else if (fake->delay->count() > 0) {
        co_await fake->clock->sleep(*fake->delay, cancel);
    }
    // Checked after the delay, so a failure can be immediate or late.
    if (fake->fails)
        throw InspectionFailure(InspectionError{});
    co_return fake->index;
}

StartupBuffer::IndexReader readerOf(std::shared_ptr<FakeIndex> fake)
{
    // The lambda is no coroutine itself; it passes its capture on as an argument. The running read
    // therefore doesn't depend on the lambda object staying alive.
    return [fake](std::string, Async::Cancellation cancel) { return fakeRead(fake, cancel); };
}

TEST(StartupBufferPlan, Table)
{
    const StartupBufferPolicy policy = StartupBufferPolicy::opening();
    // 10 minutes, 1 MiB per 10 s, 60 MiB file.
    const PlayableTimeIndex tenMinutes = makeIndex(600000, MiB, 60 * MiB);
    // Half of this is 512 MiB, well above the 15 MiB that 150 s need here, so the budget doesn't
    // limit the cases that use it.
    const SessionCacheBudget oneGiB{1073741824};

    struct Case {
        const char* name;
        std::optional<PlayableTimeIndex> index;
        std::int64_t start;
        std::int64_t fileLength;
        SessionCacheBudget budget;
        StartupBufferPlan expected;
    };
    // 150 s at 1 MiB per 10 s are 15 points, hence 15 MiB from offset 0.
    StartupBufferPlan fromStart{0, 15 * MiB, 0, 150000, StartupBufferLimit::none, tenMinutes};
    // 300000 ms is the point at 30 MiB; the size is the same as from the start because the rate is
    // constant.
    StartupBufferPlan midway{30 * MiB, 15 * MiB, 300000, 150000, StartupBufferLimit::none, tenMinutes};
    // Start beyond the duration: the last point, no span left.
    StartupBufferPlan beyond{59 * MiB, 1 * MiB, 600000, std::nullopt, StartupBufferLimit::shortFile, tenMinutes};
    // From 550 s only 50 s of the 600 remain, so the plan takes the 5 MiB up to the end of the
    // file and lowers the target to match.
    StartupBufferPlan nearEnd{55 * MiB, 5 * MiB, 550000, 50000, StartupBufferLimit::shortFile, tenMinutes};
    // A negative position is treated as 0, so this equals the plan from the start.
    StartupBufferPlan negative{0, 15 * MiB, 0, 150000, StartupBufferLimit::none, tenMinutes};
    // 4 MiB budget, fraction 0.5: 2 MiB cover 20 s.
    StartupBufferPlan capped{0, 2 * MiB, 0, 20000, StartupBufferLimit::cacheCapacity, tenMinutes};
    // Without an index no time can be given, so the target is absent. A file below the 64 MiB
    // default is required whole.
    StartupBufferPlan noIndexSmall{0, 30000000, 0, std::nullopt, StartupBufferLimit::noIndex, std::nullopt};
    StartupBufferPlan noIndexLarge{0, 64 * MiB, 0, std::nullopt, StartupBufferLimit::noIndex, std::nullopt};
    // Half of a 1-byte budget rounds down to 0, yet the plan still asks for 1 byte. The empty file
    // below has the same minimum.
    StartupBufferPlan noIndexTinyBudget{0, 1, 0, std::nullopt, StartupBufferLimit::noIndex, std::nullopt};
    StartupBufferPlan noIndexEmptyFile{0, 1, 0, std::nullopt, StartupBufferLimit::noIndex, std::nullopt};

    const std::vector<Case> cases = {
        {"from the start", tenMinutes, 0, 60 * MiB, oneGiB, fromStart},
        {"midway", tenMinutes, 300000, 60 * MiB, oneGiB, midway},
        {"beyond the duration", tenMinutes, 700000, 60 * MiB, oneGiB, beyond},
        {"near the end", tenMinutes, 550000, 60 * MiB, oneGiB, nearEnd},
        {"negative start", tenMinutes, -5000, 60 * MiB, oneGiB, negative},
        {"budget share", tenMinutes, 0, 60 * MiB, SessionCacheBudget{4 * MiB}, capped},
        {"no index, 30 MB", std::nullopt, 0, 30000000, oneGiB, noIndexSmall},
        {"no index, 10 GB", std::nullopt, 0, 10000000000, oneGiB, noIndexLarge},
        {"no index, budget 1 byte", std::nullopt, 0, 10000000000, SessionCacheBudget{1}, noIndexTinyBudget},
        {"no index, empty file", std::nullopt, 0, 0, oneGiB, noIndexEmptyFile},
    };
    // The whole plan is compared, including the index it carries, so a plan that lost its index
    // would fail too.
    for (const Case& c : cases)
        EXPECT_EQ(StartupBuffer::plan(c.index, c.start, c.fileLength, c.budget, policy), c.expected) << c.name;

    // 1 GiB at 0.5 is 536870912 bytes: a target needing more takes exactly that.
    const PlayableTimeIndex huge = makeIndex(600000, 100 * MiB, 6000 * MiB);
    // 150 s would need 1500 MiB. The cap of 512 MiB reaches past the point at 500 MiB but not the
    // one at 600, so the target is 50 s: the odd 12 MiB add no time.
    const StartupBufferPlan big = StartupBuffer::plan(huge, 0, 6000 * MiB, oneGiB, policy);
    EXPECT_EQ(big.requiredBytes, 536870912);
    EXPECT_EQ(big.limit, StartupBufferLimit::cacheCapacity);
    EXPECT_EQ(big.targetMs, 50000);
}

TEST(StartupBufferPlan, ProgressCapsBufferedTimeAtTheTarget)
{
    const PlayableTimeIndex index = makeIndex(600000, MiB, 60 * MiB);
    const StartupBufferPlan plan{10 * MiB, 15 * MiB, 100000, 150000, StartupBufferLimit::none, index};
    EXPECT_EQ(StartupBuffer::progress(plan, 0), (StartupProgress{0, 0, 150000, StartupBufferLimit::none}));
    // The bytes count from the plan's start offset: 10 MiB + 5 MiB is the point at 150 s, which is
    // 50 s after the start at 100 s. The fraction is 5 of 15 MiB.
    EXPECT_EQ(StartupBuffer::progress(plan, 5 * MiB), (StartupProgress{1.0 / 3, 50000, 150000, StartupBufferLimit::none}));
    // 40 MiB would be 400 s of media; both the fraction and the time stop at the plan's target.
    EXPECT_EQ(StartupBuffer::progress(plan, 40 * MiB), (StartupProgress{1, 150000, 150000, StartupBufferLimit::none}));
    const StartupBufferPlan none{0, 64 * MiB, 0, std::nullopt, StartupBufferLimit::noIndex, std::nullopt};
    // 16 of 64 MiB gives a fraction, but with no index neither time can be known.
    EXPECT_EQ(StartupBuffer::progress(none, 16 * MiB), (StartupProgress{0.25, std::nullopt, std::nullopt, StartupBufferLimit::noIndex}));
}

// One run with its fakes. Set the script, the index and the pauses before `start`, and call `done`
// after it, since `result` is null until then. The member order matters: `result` is destroyed
// first, so a hold it still owns can count its release in a living `source`, and the clock goes
// last.
struct BufferRun {
    Async::ManualClock clock;
    std::shared_ptr<FakeSource> source;
    std::shared_ptr<FakeIndex> index = std::make_shared<FakeIndex>();
    StartupBufferPolicy policy = StartupBufferPolicy::opening();
    std::vector<StartupProgress> reported;
    Async::Cancellation cancel;
    std::shared_ptr<Captured<StartupBuffer::Result>> result;

    BufferRun(std::int64_t length = 60 * MiB)
    {
        source = std::make_shared<FakeSource>(length, 1073741824, &clock);
        index->clock = &clock;
    }
    void start(std::int64_t startMs = 0)
    {
        // Captures `this`, and the run also refers to `clock`, so a BufferRun must stay in place
        // until its run has ended.
        auto progress = [this](const StartupProgress& p) { reported.push_back(p); };
        result = capture(StartupBuffer::run(source, startMs, policy, progress, cancel, clock, readerOf(index)));
        // Brings the run to its first wait on the clock, or to its end if nothing has to wait. The
        // clock itself doesn't move here.
        pumpPending();
    }
    bool done() const { return result->done; }
};

TEST(StartupBufferRun, ReadyWithAnIndexKeepsTheHold)
{
    BufferRun run;
    run.index->index = makeIndex(600000, MiB, 60 * MiB);
    // One value per look; the fourth reaches the 15 MiB of the plan, which is why four progress
    // reports are expected below.
    run.source->script = {0, 5 * MiB, 10 * MiB, 15 * MiB};
    run.start();
    ASSERT_TRUE(advanceUntil(run.clock, 250ms, 10s, [&] { return run.done(); }));
    ASSERT_TRUE(run.result->value);
    const StartupBuffer::Result& result = *run.result->value;
    EXPECT_EQ(result.outcome, StartupBufferOutcome::ready());
    EXPECT_EQ(result.plan.requiredBytes, 15 * MiB);
    ASSERT_EQ(run.source->holds.size(), 1u);
    EXPECT_EQ(run.source->holds[0], std::make_pair(std::int64_t{0}, 15 * MiB));
    // Success must not release the hold: it passes to the caller in the result.
    EXPECT_EQ(run.source->releases, 0);
    EXPECT_TRUE(result.hold->isHeld());
    ASSERT_EQ(run.reported.size(), 4u);
    EXPECT_EQ(run.reported.back(), (StartupProgress{1, 150000, 150000, StartupBufferLimit::none}));
    result.hold->release();
    // The second call must have no effect, so the count stays at 1.
    result.hold->release();
    EXPECT_EQ(run.source->releases, 1);
}

TEST(StartupBufferRun, IndexRace)
{
    struct Case {
        const char* name;
        std::optional<Async::Clock::Duration> delay;
        bool fails;
        Async::Clock::Duration plannedBy; // when the hold must exist
    };
    // `index` stays unset in all three, so each ends in a plan without one. The last case shows
    // how long the run waits for a silent reader: 45 s, not the 24 hours of the fake.
    const std::vector<Case> cases = {
        {"fails at once", Async::Clock::Duration{}, true, 0ms},
        {"no index after 2 s", 2s, false, 2s},
        {"never answers", std::nullopt, false, 45s},
    };
    for (const Case& c : cases) {
        BufferRun run(30000000);
        run.index->delay = c.delay;
        run.index->fails = c.fails;
        run.source->script = {30000000};
        run.start();
        if (c.plannedBy.count() > 0) {
            // Stopping 1 ms short proves that the plan isn't made early; the last millisecond must
            // then bring it.
            run.clock.advance(c.plannedBy - 1ms);
            pumpPending();
            EXPECT_TRUE(run.source->holds.empty()) << c.name;
            run.clock.advance(1ms);
        }
        // The clock stands still from here: the first look already finds all 30000000 bytes, so
        // the run must end without a poll pause. For the silent reader this also means that a full
        // buffer at 45 s counts as ready, not stalled.
        ASSERT_TRUE(pumpUntil([&] { return run.done(); }, 10s)) << c.name;
        ASSERT_TRUE(run.result->value) << c.name;
        EXPECT_EQ(run.result->value->plan.limit, StartupBufferLimit::noIndex) << c.name;
        EXPECT_EQ(run.result->value->plan.requiredBytes, 30000000) << c.name;
        EXPECT_EQ(run.result->value->outcome, StartupBufferOutcome::ready()) << c.name;
    }
}

TEST(StartupBufferRun, StallCountsFromBeforeTheIndexRead)
{
    BufferRun run;
    run.index->index = makeIndex(600000, MiB, 60 * MiB);
    // Uses up 40 of the 45 s before the hold exists. A stall counted from the plan would come at
    // 85 s, far outside the 6 s allowed below.
    run.index->delay = 40s;
    run.source->script = {0};
    run.start();
    run.clock.advance(40s);
    pumpPending();
    ASSERT_EQ(run.source->holds.size(), 1u);
    // 45 s after the start, not 45 s after the plan.
    ASSERT_TRUE(advanceUntil(run.clock, 250ms, 6s, [&] { return run.done(); }));
    // The bound is absolute and takes the manual clock to begin at one hour; the 250 ms are one
    // step of `advanceUntil`.
    EXPECT_LE(run.clock.now().time_since_epoch(), std::chrono::hours(1) + 45s + 250ms);
    ASSERT_TRUE(run.result->value);
    EXPECT_EQ(run.result->value->outcome.kind, StartupBufferOutcome::Kind::stalled);
    EXPECT_EQ(run.result->value->outcome.progress, run.reported.back());
    EXPECT_EQ(run.source->releases, 0); // the caller owns the hold
}

TEST(StartupBufferRun, APrefixThatShrinksAndRegrowsIsNoGrowth)
{
    BufferRun run;
    run.index->index = makeIndex(600000, MiB, 60 * MiB);
    // Grows once at the start, then drops and regrows to the same size.
    run.source->script = {MiB, MiB / 2, 0, MiB / 2, MiB};
    run.start();
    // Starting pumps events but doesn't advance the clock, so this is also the time of the first
    // look, the one that grows.
    const auto begun = run.clock.now();
    ASSERT_TRUE(advanceUntil(run.clock, 250ms, 60s, [&] { return run.done(); }));
    ASSERT_TRUE(run.result->value);
    EXPECT_EQ(run.result->value->outcome.kind, StartupBufferOutcome::Kind::stalled);
    EXPECT_GE(run.clock.now() - begun, 45s);
    // Had the return to 1 MiB counted as growth, the 45 s would have begun again at the fifth look
    // and the end would fall past this limit.
    EXPECT_LE(run.clock.now() - begun, 45s + 250ms);
}

// The engine's storage failure ends the wait at the look that sees it, long
// before the stall limit, with the error and the hold kept for the caller.
TEST(StartupBufferRun, AStorageFailureEndsTheWaitAtOnce)
{
    struct Case {
        const char* name;
        KestrinError error;
    };
    const std::vector<Case> cases = {
        {"full volume", KestrinError::diskFull("the volume is out of space: No space left on device")},
        {"failed write", KestrinError::storage(std::nullopt, "storage failure: Input/output error")},
    };
    for (const Case& c : cases) {
        BufferRun run;
        run.index->index = makeIndex(600000, MiB, 60 * MiB);
        // Grows for two looks, then stays short of the plan forever.
        run.source->script = {MiB, 2 * MiB};
        run.source->failure = c.error;
        // The script ends at look 2, so looks 3 and 4 see an unchanged 2 MiB without an error, and
        // the fifth must end the run.
        run.source->failsFromLook = 5;
        run.start();
        const auto begun = run.clock.now();
        ASSERT_TRUE(advanceUntil(run.clock, 250ms, 60s, [&] { return run.done(); })) << c.name;
        ASSERT_TRUE(run.result->value) << c.name;
        const StartupBufferOutcome& outcome = run.result->value->outcome;
        EXPECT_EQ(outcome.kind, StartupBufferOutcome::Kind::failed) << c.name;
        EXPECT_EQ(outcome.failure, c.error) << c.name;
        EXPECT_EQ(outcome.progress, run.reported.back()) << c.name;
        // Exactly five: the failure is noticed at the look that first reports it, with no further
        // poll.
        EXPECT_EQ(run.source->looks, 5) << c.name;
        EXPECT_LE(run.clock.now() - begun, 1s) << c.name;
        EXPECT_EQ(run.source->releases, 0) << c.name; // the caller owns the hold
        EXPECT_TRUE(run.result->value->hold->isHeld()) << c.name;
    }
}

TEST(StartupBufferRun, CancellationReleasesTheHoldAtEveryAwait)
{
    // The four places where a run can be suspended. Each one is reached by slowing down a single
    // fake, or for `sleep` by moving the clock a little.
    enum class Where { indexRead, holdOpening, look, sleep };
    for (Where where : {Where::indexRead, Where::holdOpening, Where::look, Where::sleep}) {
        BufferRun run;
        run.index->index = makeIndex(600000, MiB, 60 * MiB);
        // Zero bytes can't satisfy the plan, so the run is still waiting when it is cancelled.
        run.source->script = {0};
        if (where == Where::indexRead)
            run.index->delay = 5s;
        if (where == Where::holdOpening)
            run.source->holdPause = 1s;
        if (where == Where::look)
            run.source->lookPause = 1s;
        run.start();
        if (where == Where::sleep) {
            run.clock.advance(100ms); // inside the first poll pause
            pumpPending();
        }
        // Guards the setup: a run that had already ended would make the cancellation below
        // meaningless.
        ASSERT_FALSE(run.done());
        run.cancel.cancel();
        // The fake's own pauses end only with the clock.
        ASSERT_TRUE(advanceUntil(run.clock, 250ms, 10s, [&] { return run.done(); }));
        EXPECT_TRUE(run.result->cancelled()) << static_cast<int>(where);
        // A cancelled run returns no result that could carry the hold, so it must have released
        // whatever was opened, once. During the index read nothing was opened and both sides are
        // 0.
        EXPECT_EQ(run.source->releases, static_cast<int>(run.source->holds.size())) << static_cast<int>(where);
        if (where == Where::indexRead)
            EXPECT_TRUE(run.source->holds.empty());
        else
            EXPECT_EQ(run.source->holds.size(), 1u) << static_cast<int>(where);
    }
}

TEST(StartupHold, ReleasesOnceAndOnLastReference)
{
    int released = 0;
    {
        // Dropping the last reference at the end of the block must run the callback, though
        // `release` isn't called.
        auto hold = std::make_shared<StartupHold>([&] { ++released; });
        EXPECT_TRUE(hold->isHeld());
    }
    EXPECT_EQ(released, 1);
    StartupHold empty;
    EXPECT_FALSE(empty.isHeld());
    // Has no expectation of its own: releasing a hold without a callback just has to return
    // normally.
    empty.release();
}

} // namespace
