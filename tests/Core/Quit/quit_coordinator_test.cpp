// The quit coordinator on a manual clock: the timeline of the card and the
// end, the finish table, requests during a teardown, update teardowns and
// their waiters, a refused round's late release, and the mended rule that a
// round without work counts as safe.

#include "Core/Quit/QuitCoordinator.h"

#include "Core/Async/ManualClock.h"
#include "Core/Async/OneShot.h"
#include "Core/Async/Stream.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Checks how QuitCoordinator runs a teardown and answers those who asked for it, on a clock that
// moves only when told. Rig holds the fake state, gives the coordinator callbacks that read it,
// and records the replies with their times. A test sets flags, asks for a quit or an update
// shutdown, then advances the clock or settles a release shot and looks at replies, outcome and
// signals. Suspended coroutines go on only while events are processed, so settle() follows such a
// change. Rig's constructor calls app() first, because event processing needs the one application
// object.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "quit_coordinator_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// One pass may resume a coroutine that posts more events, so several passes are made to let short
// chains run out.
void settle()
{
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

// Takes the shared pointer by value: the coroutine frame then owns a share of the shot and keeps
// it alive while suspended, whatever happens to the vector it came from.
QCoro::Task<void> awaitShot(std::shared_ptr<Async::OneShot<bool>> shot)
{
    co_await shot->wait();
}

// Holds only a raw pointer, so the stream must outlive the wait. Rig's destructor finishes the
// stream and settles before its members go.
QCoro::Task<std::optional<CleanupStep>> nextOf(Async::Stream<CleanupStep>* stream)
{
    co_return co_await stream->next();
}

// Appends one verdict when the update shutdown answers. Callers drop the returned task; a QCoro
// task starts at once and runs on without its handle, so `results` must live until the answer has
// come.
QCoro::Task<void> collect(QuitCoordinator* coordinator, std::vector<bool>* results)
{
    results->push_back(co_await coordinator->shutdownForUpdate());
}

struct Rig {
    // Declared before the coordinator, as `steps` is, so that both are destroyed after it.
    Async::ManualClock clock;
    // The three flags are read through callbacks at the moment the coordinator asks, so a test can
    // still change them in the middle of a round.
    bool hasWork = true;
    bool staged = false;
    bool safe = true;
    int prepared = 0;
    int releases = 0;
    // One shot for each call of the release action, in call order: index 0 belongs to the first
    // round, index 1 to the second.
    std::vector<std::shared_ptr<Async::OneShot<bool>>> releaseShots;
    std::pair<Async::Stream<CleanupStep>, Async::Stream<CleanupStep>::Continuation> steps =
        Async::Stream<CleanupStep>::create();
    std::unique_ptr<QuitCoordinator> coordinator;
    // Each entry is the proceed flag and the clock time since `started`. The size therefore also
    // shows whether a reply came more than once.
    std::vector<std::pair<bool, Async::Clock::Duration>> replies;
    Async::Clock::TimePoint started;

    // The callbacks capture `this`, so a Rig has to stay at one address for its whole life.
    Rig()
    {
        app();
        QuitCoordinator::Actions actions;
        actions.hasWork = [this] { return hasWork; };
        actions.prepare = [this] { ++prepared; };
        // The release stays unfinished until the test settles the new shot, which is how a test
        // decides how long a teardown takes.
        actions.release = [this] {
            ++releases;
            releaseShots.push_back(std::make_shared<Async::OneShot<bool>>());
            return awaitShot(releaseShots.back());
        };
        actions.installationPending = [this] { return staged; };
        actions.releaseIsSafe = [this] { return safe; };
        // The coordinator pulls steps one at a time; each call waits for the next value on the
        // stream.
        coordinator = std::make_unique<QuitCoordinator>(clock, QuitCoordinator::Timing{}, std::move(actions),
                                                        [this] { return nextOf(&steps.first); });
        started = clock.now();
    }
    // A case may end with a release still running (capped, Quit Now): the
    // real release returns after the process has ended; here it returns now
    // and the stream ends, so no coroutine is left suspended at exit.
    ~Rig()
    {
        // The loop also reaches shots the test has settled already, so it counts on a repeated
        // succeed being accepted.
        for (const std::shared_ptr<Async::OneShot<bool>>& shot : releaseShots)
            shot->succeed(true);
        steps.second.finish();
        // Members are still alive in the destructor body, so the resumed coroutines can finish
        // here against valid objects.
        settle();
    }

    QuitCoordinator::Request request()
    {
        return coordinator->requestQuit([this](bool proceed) { replies.emplace_back(proceed, clock.now() - started); });
    }
    void release(std::size_t index = 0)
    {
        // A bad index makes at() throw, so a round that never started its release fails the test
        // instead of reading past the vector.
        releaseShots.at(index)->succeed(true);
        settle();
    }
    // Advances in 50 ms steps up to `total`, releasing at `releaseAt`.
    void run(Async::Clock::Duration total, std::optional<Async::Clock::Duration> releaseAt = std::nullopt)
    {
        const Async::Clock::TimePoint end = clock.now() + total;
        while (clock.now() < end) {
            // The check comes before the advance, so a release falls on its exact time: for 300 ms
            // the clock is advanced six times, and the next turn of the loop releases at 300. The
            // time counts from `started`, not from this call, and a settled first shot is not
            // released again.
            if (releaseAt && clock.now() - started >= *releaseAt && !releaseShots.empty()
                && !releaseShots.front()->isSettled())
                release();
            // Small steps with a settle after each let a reply record the time at which it fell
            // due. One jump of 16 s would stamp a reply due at 1 s with 16 s.
            clock.advance(50ms);
            settle();
        }
    }
};

// `staged` is false here as well. With an update staged the same lack of work gives
// terminateLater, as RoundWithoutWorkCountsAsSafe shows.
TEST(QuitCoordinatorTest, NothingToTearDownTerminatesNowWithoutPreparing)
{
    Rig rig;
    rig.hasWork = false;
    EXPECT_EQ(rig.request(), QuitCoordinator::Request::terminateNow);
    EXPECT_EQ(rig.prepared, 0);
    EXPECT_FALSE(rig.coordinator->isCleaning());
}

TEST(QuitCoordinatorTest, TimelineOfTheCardAndTheEnd)
{
    struct Case {
        const char* name;
        std::optional<Async::Clock::Duration> releaseAt;
        bool cardShown;
        Async::Clock::Duration endsAt;
        QuitCoordinator::Outcome outcome;
    };
    // A release at 300 ms ends the round at once with no card. At 500 ms the card has come up and
    // the end is held until 1000 ms, while a release at 2000 ms is again answered at once. With no
    // release the round is capped at 15 s and the quit still proceeds.
    const Case cases[] = {
        {"fast", 300ms, false, 300ms, QuitCoordinator::Outcome::completed},
        {"just slow", 500ms, true, 1000ms, QuitCoordinator::Outcome::completed},
        {"two seconds", 2000ms, true, 2000ms, QuitCoordinator::Outcome::completed},
        {"never", std::nullopt, true, 15000ms, QuitCoordinator::Outcome::capped},
    };
    for (const Case& c : cases) {
        Rig rig;
        // Both flags latch with |=, so a card that was shown and hidden again still counts as
        // seen.
        bool cardSeen = false;
        bool slowSeen = false;
        QObject::connect(rig.coordinator.get(), &QuitCoordinator::isCardVisibleChanged,
                         [&] { cardSeen |= rig.coordinator->isCardVisible(); });
        QObject::connect(rig.coordinator.get(), &QuitCoordinator::isSlowChanged,
                         [&] { slowSeen |= rig.coordinator->isSlow(); });
        ASSERT_EQ(rig.request(), QuitCoordinator::Request::terminateLater) << c.name;
        EXPECT_EQ(rig.prepared, 1) << c.name;
        EXPECT_TRUE(rig.coordinator->isCleaning()) << c.name;
        EXPECT_TRUE(rig.coordinator->allowsQuitNow()) << c.name;
        // Runs past the 15 s cap in each case, so the single reply expected below also rules out a
        // second one after an early end.
        rig.run(16s, c.releaseAt);
        ASSERT_EQ(rig.replies.size(), 1u) << c.name;
        EXPECT_TRUE(rig.replies[0].first) << c.name;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(rig.replies[0].second),
                  std::chrono::duration_cast<std::chrono::milliseconds>(c.endsAt))
            << c.name;
        EXPECT_EQ(cardSeen, c.cardShown) << c.name;
        // Only the case without a release may turn slow; a release after two seconds is still too
        // early for it.
        EXPECT_EQ(slowSeen, !c.releaseAt) << c.name;
        EXPECT_EQ(rig.coordinator->outcome(), c.outcome) << c.name;
        EXPECT_TRUE(rig.coordinator->isCleaning()) << c.name << ": stays cleaning until the process ends";
        EXPECT_EQ(rig.request(), QuitCoordinator::Request::terminateNow) << c.name << ": after the end";
    }
}

TEST(QuitCoordinatorTest, FinishTable)
{
    using Outcome = QuitCoordinator::Outcome;
    struct Case {
        const char* name;
        bool updatePurpose;
        bool staged;
        bool safeAtEnd;
        bool quitNow;
        bool proceed;
        Outcome outcome;
    };
    // An unsafe end refuses only where an update is involved, either staged or as the purpose of
    // the round. A plain quit proceeds in spite of it.
    const Case cases[] = {
        {"completed, safe", false, false, true, false, true, Outcome::completed},
        {"completed, unsafe, no update", false, false, false, false, true, Outcome::completed},
        {"completed, unsafe, staged", false, true, false, false, false, Outcome::refusedForUpdate},
        {"completed, unsafe, update", true, false, false, false, false, Outcome::refusedForUpdate},
        {"quit now", false, false, true, true, true, Outcome::quitNow},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.staged = c.staged;
        std::vector<bool> updates;
        if (c.updatePurpose) {
            collect(rig.coordinator.get(), &updates);
            EXPECT_FALSE(rig.coordinator->allowsQuitNow()) << c.name;
        } else {
            rig.request();
            EXPECT_EQ(rig.coordinator->allowsQuitNow(), !c.staged) << c.name;
        }
        settle();
        if (c.quitNow) {
            rig.coordinator->quitNow();
        } else {
            // Set only after the round has begun. Since `safe` starts as true, the refused rows
            // pass only if the coordinator asks for safety late, not when the request comes in.
            rig.safe = c.safeAtEnd;
            rig.release();
        }
        settle();
        if (c.updatePurpose) {
            ASSERT_EQ(updates.size(), 1u) << c.name;
            EXPECT_EQ(updates[0], c.proceed) << c.name;
        } else {
            ASSERT_EQ(rig.replies.size(), 1u) << c.name;
            EXPECT_EQ(rig.replies[0].first, c.proceed) << c.name;
        }
        // A refusal leaves no outcome behind: the coordinator is idle again and can start another
        // round.
        if (c.outcome == Outcome::refusedForUpdate) {
            EXPECT_FALSE(rig.coordinator->isCleaning()) << c.name << ": back at rest";
            EXPECT_FALSE(rig.coordinator->outcome()) << c.name;
        } else {
            EXPECT_EQ(rig.coordinator->outcome(), c.outcome) << c.name;
        }
    }
}

TEST(QuitCoordinatorTest, CappedUpdateIsRefusedAndTheLateReleaseChangesNothing)
{
    Rig rig;
    std::vector<bool> updates;
    collect(rig.coordinator.get(), &updates);
    // 15100 ms is just past the cap. A capped quit proceeds, but a capped update is answered with
    // false.
    rig.run(15100ms);
    ASSERT_EQ(updates, std::vector<bool>{false});
    EXPECT_FALSE(rig.coordinator->isCleaning());

    // A new round starts fresh; the refused round's release returning now
    // leaves it alone.
    rig.request();
    // The second round called the release action again, so shot 0 is the refused round's and shot
    // 1 the current one's.
    ASSERT_EQ(rig.releaseShots.size(), 2u);
    rig.release(0);
    EXPECT_TRUE(rig.replies.empty());
    EXPECT_TRUE(rig.coordinator->isCleaning());
    rig.release(1);
    ASSERT_EQ(rig.replies.size(), 1u);
    EXPECT_TRUE(rig.replies[0].first);
}

TEST(QuitCoordinatorTest, RequestsDuringATeardown)
{
    // A second quit request ends a quit teardown at once; the first reply
    // is the one called.
    Rig quit;
    std::vector<int> order;
    quit.coordinator->requestQuit([&](bool) { order.push_back(1); });
    // Still terminateLater, because the answer goes out through the first request's callback; the
    // second callback is never called.
    EXPECT_EQ(quit.coordinator->requestQuit([&](bool) { order.push_back(2); }), QuitCoordinator::Request::terminateLater);
    settle();
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_EQ(quit.coordinator->outcome(), QuitCoordinator::Outcome::quitNow);

    // During an update teardown a quit request waits for the verdict, and
    // the waiters are answered in the order they came.
    Rig update;
    std::vector<bool> first;
    std::vector<bool> second;
    collect(update.coordinator.get(), &first);
    collect(update.coordinator.get(), &second);
    std::vector<bool> quitReply;
    update.coordinator->requestQuit([&](bool proceed) { quitReply.push_back(proceed); });
    settle();
    // Unlike the second quit above, this request does not cut the teardown short; all three
    // waiters stay open until the release.
    EXPECT_TRUE(quitReply.empty());
    update.release();
    EXPECT_EQ(quitReply, std::vector<bool>{true});
    EXPECT_EQ(first, std::vector<bool>{true});
    EXPECT_EQ(second, std::vector<bool>{true});

    // After an ended quit teardown an update returns at once.
    std::vector<bool> late;
    // No settle follows, so the verdict has to be there without a turn of the event loop.
    collect(quit.coordinator.get(), &late);
    EXPECT_EQ(late, std::vector<bool>{false}) << "quitNow is not a completion";
    collect(update.coordinator.get(), &late);
    EXPECT_EQ(late, (std::vector<bool>{false, true}));
    // Takes a completed update shutdown back to rest, so the coordinator no longer counts as
    // cleaning.
    update.coordinator->abandonCompletedUpdateShutdown();
    EXPECT_FALSE(update.coordinator->isCleaning());
}

TEST(QuitCoordinatorTest, QuitNowOnlyWhileAllowed)
{
    Rig rig;
    rig.staged = true;
    rig.request();
    EXPECT_FALSE(rig.coordinator->allowsQuitNow());
    // With an update staged this call must change nothing; the round goes on until its release.
    rig.coordinator->quitNow();
    settle();
    EXPECT_TRUE(rig.replies.empty());
    rig.release();
    ASSERT_EQ(rig.replies.size(), 1u);
    EXPECT_TRUE(rig.replies[0].first);
    // After the end it must not overwrite the recorded outcome either.
    rig.coordinator->quitNow();
    EXPECT_EQ(rig.coordinator->outcome(), QuitCoordinator::Outcome::completed);
}

TEST(QuitCoordinatorTest, StepsArePublishedWhileCleaning)
{
    Rig rig;
    rig.request();
    settle();
    // A round starts with no step; the first one appears when the stream delivers it.
    EXPECT_FALSE(rig.coordinator->step());
    rig.steps.second.yield(CleanupStep::savingPosition());
    settle();
    EXPECT_EQ(rig.coordinator->step(), CleanupStep::savingPosition());
    rig.steps.second.yield(CleanupStep::stoppingTransfers());
    settle();
    EXPECT_EQ(rig.coordinator->step(), CleanupStep::stoppingTransfers());
    rig.steps.second.yield(CleanupStep::removingData(std::nullopt));
    settle();
    EXPECT_EQ(rig.coordinator->step(), CleanupStep::removingData(std::nullopt));
    // After the end the step stays where the teardown left it.
    rig.release();
    rig.steps.second.yield(CleanupStep::stoppingTransfers());
    settle();
    EXPECT_EQ(rig.coordinator->step(), CleanupStep::removingData(std::nullopt));
}

TEST(QuitCoordinatorTest, StepsOfEarlierTeardownsAreNotPublished)
{
    // A file switch tears the first file's session down before any quit;
    // its steps must not reach the card of a later quit as if they were
    // that quit's own (a stale size was shown and logged first).
    Rig rig;
    std::vector<CleanupStep> published;
    // Changes that leave the step empty are skipped, so the list holds only real steps in the
    // order they were shown.
    QObject::connect(rig.coordinator.get(), &QuitCoordinator::stepChanged, [&] {
        if (rig.coordinator->step())
            published.push_back(*rig.coordinator->step());
    });
    for (const CleanupStep& step : {CleanupStep::savingPosition(), CleanupStep::stoppingTransfers(),
                                    CleanupStep::removingData(33501184)})
        rig.steps.second.yield(step);
    // Lets the early steps arrive while no round is running. Their size differs from the later
    // one, so a stale step would show up in the list.
    settle();
    rig.request();
    settle();
    EXPECT_FALSE(rig.coordinator->step());
    // Two steps without a settle between them: both have to be published, not just the last.
    rig.steps.second.yield(CleanupStep::savingPosition());
    rig.steps.second.yield(CleanupStep::removingData(4460544));
    settle();
    EXPECT_EQ(published, (std::vector<CleanupStep>{CleanupStep::savingPosition(), CleanupStep::removingData(4460544)}));
}

// FinishTable has the opposite case: with work to do, the same staged update and unsafe state end
// in a refusal.
TEST(QuitCoordinatorTest, RoundWithoutWorkCountsAsSafe)
{
    // An update is staged and the last session's checkpoint was not saved.
    // Without the mend that refuses this quit and every later one.
    Rig rig;
    rig.hasWork = false;
    rig.staged = true;
    rig.safe = false;
    EXPECT_EQ(rig.request(), QuitCoordinator::Request::terminateLater);
    rig.release();
    ASSERT_EQ(rig.replies.size(), 1u);
    EXPECT_TRUE(rig.replies[0].first);
    EXPECT_EQ(rig.coordinator->outcome(), QuitCoordinator::Outcome::completed);
}

TEST(QuitCoordinatorTest, CoordinatorGoneBeforeTheRelease)
{
    Rig rig;
    rig.request();
    rig.coordinator.reset();
    rig.release(); // the release task finds nothing to answer
    // Goes past the 15 s cap as well, so a timer left over from the destroyed coordinator would
    // have its chance to fire.
    rig.clock.advance(20s);
    settle();
    EXPECT_TRUE(rig.replies.empty());
}

} // namespace
