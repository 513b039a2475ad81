// The asynchronous toolkit on a real Qt event loop: cancellation tokens,
// one-shot hand-over, sleeps on a manual and on the system clock, awaiting
// lane jobs, bounded waits and the shared pool's thread mark.

#include "Bridge/KNBridgeSupport.h"
#include "Core/Async/BoundedWait.h"
#include "Core/Async/Cancellation.h"
#include "Core/Async/Clock.h"
#include "Core/Async/LaneJob.h"
#include "Core/Async/ManualClock.h"
#include "Core/Async/OneShot.h"
#include "Core/Async/SharedPool.h"
#include "Core/Async/Stream.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/NativeWorker.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <ctime>

namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 10s; // upper bound of every wait; never reached when the code is right

// Built on first use and kept until the process ends, because Qt allows one application object at
// a time. argc and argv are static as well, since QCoreApplication goes on referring to them after
// its constructor returns.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "core_async_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Runs the event loop until `done` holds (bounded).
bool pumpUntil(const std::function<bool()>& done)
{
    app();
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        // Tested only after done() has said no, so a condition met during the last pass still
        // counts as success.
        if (std::chrono::steady_clock::now() > until)
            return false;
        // The time limit hands control back even while events keep arriving, so that done() and
        // the deadline are looked at again.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Processes what is already queued, a few rounds.
void pumpPending()
{
    // Handling one event may post another, hence several rounds. No condition is waited for, which
    // suits the checks that something has not happened yet.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// What an awaited task produced, and on which thread it resumed.
template <class T>
struct Captured {
    bool done = false;
    // A void task stores true here, because there is no optional<void>. Empty means that the task
    // failed or has not ended.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::optional<KestrinError> error;
    QThread* resumedOn = nullptr;
};

// Both parameters are taken by value so that the coroutine frame owns the task and the record.
// References would dangle once start() has returned while the task is still suspended.
template <class T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Captured<T>> out)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            out->value = true;
        } else {
            out->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        // Every failure becomes a KestrinError that tests can compare. Left uncaught, it would end
        // up in the outer task, whose handle start() throws away.
        out->error = KestrinError::bridge(std::current_exception());
    }
    out->resumedOn = QThread::currentThread();
    // Set last, because finish() watches this flag alone and its callers read value, error and
    // thread right afterwards.
    out->done = true;
}

// QCoro tasks run eagerly, so the work has reached its first suspension by the time this returns.
// The outer task's handle is dropped and the coroutine carries on by itself; the shared record is
// the test's only view of it.
template <class T>
std::shared_ptr<Captured<T>> start(QCoro::Task<T> task)
{
    app();
    auto out = std::make_shared<Captured<T>>();
    capture<T>(std::move(task), out);
    return out;
}

// False means that kBound ran out. Callers assert on it first, since value and error say nothing
// before the task has ended.
template <class T>
bool finish(const std::shared_ptr<Captured<T>>& out)
{
    return pumpUntil([&] { return out->done; });
}

// ---- Cancellation

TEST(Cancellation, CopiesShareChildrenFollowParents)
{
    Async::Cancellation parent;
    const Async::Cancellation copy = parent;
    const Async::Cancellation child = parent.child();
    const Async::Cancellation grandchild = child.child();
    const Async::Cancellation sibling = parent.child();
    EXPECT_FALSE(parent.isCancelled());

    sibling.cancel(); // a child alone
    EXPECT_TRUE(sibling.isCancelled());
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(child.isCancelled());

    std::thread([copy] { copy.cancel(); }).join(); // any thread, through a copy
    EXPECT_TRUE(parent.isCancelled());
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_TRUE(parent.child().isCancelled()); // a child of a cancelled token starts cancelled
    EXPECT_THROW(parent.throwIfCancelled(), Async::CancellationError);
    // Pins the translation that capture() relies on: a CancellationError thrown by a token shows
    // up in the record as KestrinError::cancelled().
    EXPECT_EQ(KestrinError::bridge(std::make_exception_ptr(Async::CancellationError())), KestrinError::cancelled());
}

TEST(Cancellation, ChildLinkSurvivesDroppedIntermediates)
{
    Async::Cancellation root;
    // The two tokens in between are temporaries that die at the end of this statement, so the
    // chain from root to leaf cannot rely on the caller keeping them.
    Async::Cancellation leaf = root.child().child().child();
    root.cancel();
    EXPECT_TRUE(leaf.isCancelled());
}

// ---- OneShot

TEST(OneShot, ValueFromAnotherThreadResumesOnTheAwaitingThread)
{
    // The settling thread and the test both hold the shot. Using unique_ptr as the value type also
    // proves that the value is moved all the way through, because a copy would not compile.
    auto shot = std::make_shared<Async::OneShot<std::unique_ptr<int>>>();
    auto out = start(shot->wait());
    pumpPending();
    EXPECT_FALSE(out->done);
    std::thread([shot] {
        EXPECT_TRUE(shot->succeed(std::make_unique<int>(5)));
        EXPECT_FALSE(shot->succeed(std::make_unique<int>(6))); // first settle wins
        EXPECT_FALSE(shot->fail(std::make_exception_ptr(KestrinError::busy())));
    }).join();
    ASSERT_TRUE(finish(out));
    ASSERT_TRUE(out->value);
    EXPECT_EQ(**out->value, 5);
    EXPECT_EQ(out->resumedOn, app().thread());
}

TEST(OneShot, FailureIsRethrownToTheAwaiter)
{
    auto shot = std::make_shared<Async::OneShot<void>>();
    // Settled before anyone waits, so the failure has to be stored until wait() asks for it.
    shot->fail(std::make_exception_ptr(KestrinError::readTimeout(3)));
    auto out = start(shot->wait());
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->error, KestrinError::readTimeout(3));
}

// ---- Sleeps

TEST(ManualClockSleep, WakesByDeadlineInOrder)
{
    Async::ManualClock clock;
    const auto t0 = clock.now();
    auto sleeper = [&](std::chrono::milliseconds d) { return start(clock.sleep(d, Async::Cancellation())); };
    auto late = sleeper(200ms);
    auto early = sleeper(100ms);
    auto tie = sleeper(100ms);
    // No pumping is needed before this count: each coroutine has already run as far as its sleep,
    // so its deadline is measured from t0.
    EXPECT_EQ(clock.sleepers(), 3u);

    // The two 100 ms sleepers are due at t0 + 100 ms. At 99 ms neither may wake; the next
    // millisecond wakes both and leaves late, due at t0 + 200 ms, asleep.
    clock.advance(99ms);
    pumpPending();
    EXPECT_FALSE(early->done);
    EXPECT_FALSE(tie->done);

    clock.advance(1ms);
    ASSERT_TRUE(finish(early));
    ASSERT_TRUE(finish(tie));
    EXPECT_FALSE(late->done);
    EXPECT_EQ(clock.sleepers(), 1u);

    clock.advance(-50ms); // ignored
    EXPECT_EQ(clock.now(), t0 + 100ms);
    // Goes from t0 + 100 ms exactly to late's deadline. Had the negative step counted, the clock
    // would stop at 150 ms and late would never wake.
    clock.advance(100ms);
    ASSERT_TRUE(finish(late));
    EXPECT_EQ(late->value, true);
    EXPECT_EQ(late->resumedOn, app().thread());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClockSleep, CancellationTable)
{
    struct Case {
        const char* name;
        bool cancelBefore;
        std::chrono::milliseconds duration;
    };
    // The last row fixes a precedence: a zero sleep is already due, yet cancellation has to win
    // over completion.
    const Case cases[] = {
        {"cancelled while sleeping", false, 1000ms},
        {"already cancelled: no sleeper", true, 1000ms},
        {"already cancelled, zero duration", true, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Async::ManualClock clock;
        Async::Cancellation cancel;
        if (c.cancelBefore)
            cancel.cancel();
        auto out = start(clock.sleep(c.duration, cancel));
        if (!c.cancelBefore) {
            EXPECT_EQ(clock.sleepers(), 1u);
            pumpPending();
            EXPECT_FALSE(out->done);
            // The captured copy shares its state with the test's token, so the sleeper is
            // cancelled from a thread that does not run the event loop.
            std::thread([cancel] { cancel.cancel(); }).join();
        }
        // The clock is never advanced in this test, so only the cancellation can end the 1000 ms
        // sleeps.
        ASSERT_TRUE(finish(out));
        EXPECT_EQ(out->error, KestrinError::cancelled());
        EXPECT_EQ(clock.sleepers(), 0u);
    }
}

TEST(ManualClockSleep, ZeroDurationStillResumesThroughTheLoop)
{
    Async::ManualClock clock;
    auto out = start(clock.sleep(0ms, Async::Cancellation()));
    // Succeeds without any advance(): a deadline equal to the current time counts as reached.
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->value, true);
}

TEST(SystemSleep, ResumesOrCancels)
{
    auto shortSleep = start(Async::sleep(1ms, Async::Cancellation()));
    ASSERT_TRUE(finish(shortSleep));
    EXPECT_EQ(shortSleep->value, true);

    Async::Cancellation cancel;
    // An hour is far beyond kBound, so the later finish can only come from cancel().
    auto longSleep = start(Async::sleep(std::chrono::hours(1), cancel));
    pumpPending();
    EXPECT_FALSE(longSleep->done);
    cancel.cancel();
    ASSERT_TRUE(finish(longSleep));
    EXPECT_EQ(longSleep->error, KestrinError::cancelled());
}

TEST(ContinuousClock, IsBootTimeAndSleepsOrCancels)
{
    Async::Clock& clock = Async::Clock::continuous();
    timespec boot {};
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // The reference is read before the clock under test, so on a shared time base the difference
    // cannot be negative. The upper limit then catches a clock that counts from some distant
    // epoch.
    const auto before = std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
    const auto now = clock.now().time_since_epoch();
    EXPECT_GE(now, before);
    EXPECT_LT(now - before, kBound);

    const auto began = clock.now();
    auto shortSleep = start(clock.sleep(20ms, Async::Cancellation()));
    ASSERT_TRUE(finish(shortSleep));
    EXPECT_EQ(shortSleep->value, true);
    // Only the lower limit is checked, because a busy machine may wake the sleeper late but must
    // not wake it early.
    EXPECT_GE(clock.now() - began, 20ms);

    Async::Cancellation cancel;
    auto longSleep = start(clock.sleep(std::chrono::hours(1), cancel));
    pumpPending();
    EXPECT_FALSE(longSleep->done);
    cancel.cancel();
    ASSERT_TRUE(finish(longSleep));
    EXPECT_EQ(longSleep->error, KestrinError::cancelled());
}

// ---- Streams

TEST(Stream, BuffersInOrderThenFinishes)
{
    auto [stream, continuation] = Async::Stream<int>::create();
    EXPECT_TRUE(continuation.yield(1));
    EXPECT_TRUE(continuation.yield(2));
    continuation.finish();
    EXPECT_FALSE(continuation.yield(3));
    // finish() closes the input but keeps what is buffered: the refused 3 is not stored, while 1
    // and 2 can still be read before the end is reported.
    EXPECT_EQ(stream.buffered(), 2u);
    for (std::optional<int> expected : {std::optional<int>(1), std::optional<int>(2), std::optional<int>()}) {
        auto out = start(stream.next());
        ASSERT_TRUE(finish(out));
        // There are two layers of optional. The outer one belongs to Captured and says that the
        // task returned; the inner one is the stream's answer and is empty at the end. An ended
        // stream is therefore a filled outer optional around an empty inner one.
        EXPECT_EQ(out->value, std::optional<std::optional<int>>(expected));
    }
}

TEST(Stream, AValueFromAnotherThreadWakesThePendingNext)
{
    auto [stream, continuation] = Async::Stream<std::string>::create();
    auto out = start(stream.next());
    pumpPending();
    EXPECT_FALSE(out->done);
    // The thread works through its own copy of the continuation, which feeds the same stream; the
    // original is used further down to end it.
    std::thread producer([continuation = continuation] { continuation.yield("from a thread"); });
    producer.join();
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->value, std::optional<std::optional<std::string>>(std::string("from a thread")));
    EXPECT_EQ(out->resumedOn, QThread::currentThread());

    auto ended = start(stream.next());
    pumpPending();
    // The read was already pending, so finish() itself has to wake it, with no value to deliver.
    continuation.finish();
    ASSERT_TRUE(finish(ended));
    EXPECT_EQ(ended->value, std::optional<std::optional<std::string>>(std::optional<std::string>()));
}

TEST(Stream, DroppingTheConsumerStopsTheProducerOnce)
{
    int terminations = 0;
    // Declared outside the block, so that the producer and the pending read outlive the stream
    // destroyed at its closing brace.
    std::optional<Async::Stream<int>::Continuation> producer;
    std::shared_ptr<Captured<std::optional<int>>> pending;
    {
        auto [stream, continuation] = Async::Stream<int>::create();
        continuation.setOnTermination([&] { ++terminations; });
        producer = continuation;
        EXPECT_TRUE(producer->yield(1));
        // The move takes the duty to terminate along with it, so the handler may run only when
        // moved is destroyed, not for the emptied stream.
        auto moved = std::move(stream);
        EXPECT_EQ(terminations, 0); // a moved-from stream terminates nothing
        // Uses up the buffered 1, so that the following read finds nothing and is still pending
        // when the stream goes away.
        ASSERT_TRUE(finish(start(moved.next())));
        pending = start(moved.next());
        pumpPending();
    }
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(producer->isTerminated());
    EXPECT_FALSE(producer->yield(2));
    // Finishing after the consumer has gone must not call the handler a second time.
    producer->finish();
    EXPECT_EQ(terminations, 1);
    // The abandoned read is released with the end-of-stream answer instead of staying suspended
    // for good.
    ASSERT_TRUE(finish(pending));
    EXPECT_EQ(pending->value, std::optional<std::optional<int>>(std::optional<int>()));

    // A handler set after the end runs at once.
    int late = 0;
    producer->setOnTermination([&] { ++late; });
    EXPECT_EQ(late, 1);
}

// ---- Awaiting lane jobs

class LaneJob : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    // Also runs after the test that has stopped the lane itself, so stop() has to accept a second
    // call.
    void TearDown() override { lane->stop(); }

    // Occupies the one lane thread until release is set.
    void block()
    {
        lane->submit<void>(
            [this](NativeCancellation&) {
                started.set_value();
                // Bounded, so that a test which ends before setting release keeps the lane
                // occupied for no longer than kBound.
                release.get_future().wait_for(kBound);
            },
            [](NativeOutcome<void>) {});
        // Waits until the job is running and not merely queued, so that whatever is submitted next
        // has to line up behind it.
        ASSERT_EQ(started.get_future().wait_for(kBound), std::future_status::ready);
    }

    // With a single thread, jobs run one after the other in queue order. The marker jobs in the
    // cancellation tests depend on this, so a second thread would make them prove nothing.
    std::shared_ptr<NativeWorker> lane = NativeWorker::create("await", 1);
    // A promise can be set only once, so block() fits one call per test; gtest builds a new
    // fixture object for each test.
    std::promise<void> started, release;
};

TEST_F(LaneJob, ValueResumesOnTheAwaitingThread)
{
    std::atomic<bool> onLane{false};
    auto out = start(Async::run(lane, Async::Cancellation(), [&](NativeCancellation&) {
        // The label describes the thread that asks for it, so the comparison has to take place
        // inside the job.
        onLane = NativeWorker::currentLaneLabel() == "await";
        return std::string("metadata");
    }));
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->value, "metadata");
    EXPECT_TRUE(onLane.load());
    EXPECT_EQ(out->resumedOn, app().thread());
}

TEST_F(LaneJob, WorkErrorAndStoppedLane)
{
    auto failing = start(Async::run(lane, Async::Cancellation(),
                                    [](NativeCancellation&) -> int { throw KestrinError::noTorrent(); }));
    ASSERT_TRUE(finish(failing));
    EXPECT_EQ(failing->error, KestrinError::noTorrent());

    lane->stop();
    std::atomic<bool> ran{false};
    // A stopped lane has to answer with an error; otherwise the awaiting coroutine would stay
    // suspended on a job that is never run.
    auto refused = start(Async::run(lane, Async::Cancellation(), [&](NativeCancellation&) { ran = true; }));
    ASSERT_TRUE(finish(refused));
    EXPECT_EQ(refused->error, KestrinError::workerStopped());
    EXPECT_FALSE(ran.load());
}

TEST_F(LaneJob, AlreadyCancelledCallerQueuesNothing)
{
    block();
    Async::Cancellation cancel;
    cancel.cancel();
    std::atomic<bool> ran{false};
    auto out = start(Async::run(lane, cancel, [&](NativeCancellation&) { ran = true; }));
    // Ends while block() still occupies the only lane thread, so the answer cannot have come from
    // a job on that lane.
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->error, KestrinError::cancelled());
    release.set_value();
    // A marker behind it: had the job been queued, it would have run first.
    auto marker = start(Async::run(lane, Async::Cancellation(), [](NativeCancellation&) { return 1; }));
    ASSERT_TRUE(finish(marker));
    EXPECT_FALSE(ran.load());
}

TEST_F(LaneJob, CancelWhileQueued)
{
    block();
    Async::Cancellation cancel;
    std::atomic<bool> ran{false};
    auto out = start(Async::run(lane, cancel, [&](NativeCancellation&) { ran = true; return 1; }));
    pumpPending();
    EXPECT_FALSE(out->done);
    cancel.cancel();
    ASSERT_TRUE(finish(out)); // resumes although the lane is still busy
    EXPECT_EQ(out->error, KestrinError::cancelled());
    release.set_value();
    // Queued behind the cancelled job on the same thread, so once the marker has finished, that
    // job was passed over and not just delayed.
    auto marker = start(Async::run(lane, Async::Cancellation(), [](NativeCancellation&) { return 2; }));
    ASSERT_TRUE(finish(marker));
    EXPECT_FALSE(ran.load());
}

TEST_F(LaneJob, CancelWhileRunningDiscardsTheValueOnce)
{
    Async::Cancellation cancel;
    std::promise<void> running;
    std::atomic<int> discarded{0};
    // The last argument receives a value that the work produced although its caller was cancelled,
    // which gives a result that owns something a place to be released.
    auto out = start(Async::run(
        lane, cancel,
        [&](NativeCancellation& token) {
            // The job holds its value back until its own token reports the cancellation, so the
            // caller's cancel() has to reach code that is already running, and the 9 comes too
            // late to be delivered.
            std::promise<void> cancelled;
            token.addHandler([&] { cancelled.set_value(); });
            // Signalled only after the handler is in place, so the test cannot cancel before the
            // job is able to notice.
            running.set_value();
            cancelled.get_future().wait_for(kBound);
            return std::make_shared<int>(9);
        },
        [&](std::shared_ptr<int> value) {
            EXPECT_EQ(*value, 9);
            ++discarded;
        }));
    ASSERT_EQ(running.get_future().wait_for(kBound), std::future_status::ready);
    cancel.cancel();
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->error, KestrinError::cancelled());
    EXPECT_FALSE(out->value);
    // Read without any further wait, so this check needs the discard to have happened before the
    // caller resumes.
    EXPECT_EQ(discarded.load(), 1);
}

TEST(LaneJobRace, CancellationFromAnotherThreadSettlesEachCallerOnce)
{
    auto lane = NativeWorker::create("await-race", 2);
    constexpr int kRounds = 200;
    int values = 0, cancelled = 0;
    std::atomic<int> discarded{0};
    for (int i = 0; i < kRounds; ++i) {
        Async::Cancellation cancel;
        auto out = start(Async::run(
            lane, cancel, [i](NativeCancellation&) { return i; }, [&](int) { ++discarded; }));
        std::thread canceller([cancel, i] {
            // Rounds 0, 3, 6 and so on cancel straight away, while the others first give the lane
            // threads a chance to run, so that either side of the race can win.
            if (i % 3 != 0)
                std::this_thread::yield();
            cancel.cancel();
        });
        canceller.join();
        ASSERT_TRUE(finish(out)) << "round " << i;
        // Both outcomes are right. What has to hold is that the caller is settled at all, and that
        // a delivered value belongs to its own round.
        if (out->value) {
            EXPECT_EQ(*out->value, i);
            ++values;
        } else {
            EXPECT_EQ(out->error, KestrinError::cancelled());
            ++cancelled;
        }
    }
    EXPECT_EQ(values + cancelled, kRounds);
    EXPECT_LE(discarded.load(), cancelled); // only values of cancelled callers are discarded
    lane->stop();
}

// ---- Bounded waits

QCoro::Task<int> valueAfter(Async::Clock* clock, std::chrono::milliseconds delay, Async::Cancellation cancel, int value)
{
    // A cancelled token makes this sleep throw, so the value is then never returned.
    co_await clock->sleep(delay, cancel);
    co_return value;
}

QCoro::Task<int> ignoresCancellation(std::shared_ptr<Async::OneShot<int>> shot)
{
    // This work is given no token and ends only when the shot is settled. The frame's own
    // shared_ptr keeps the shot alive until then.
    co_return co_await shot->wait();
}

QCoro::Task<void> failsAfter(Async::Clock* clock, std::chrono::milliseconds delay, Async::Cancellation cancel)
{
    co_await clock->sleep(delay, cancel);
    // Reached only if the sleep runs its full time; a cancellation leaves the coroutine one line
    // earlier with a different error.
    throw KestrinError::storage(1, "late failure");
}

TEST(BoundedWait, OutcomeTable)
{
    struct Case {
        const char* name;
        std::chrono::milliseconds workTakes;
        std::chrono::milliseconds limit;
        // Empty stands for the limit having passed, which is an ordinary result of the wait and
        // not an error.
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"work finishes first", 100ms, 500ms, 42},
        {"limit passes first", 500ms, 100ms, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Async::ManualClock clock;
        Async::Cancellation inner;
        auto out = start(Async::boundedWait(clock, c.limit, Async::Cancellation(), [&](Async::Cancellation child) {
            // Copied out so that the token given to the work can still be examined after the wait
            // has ended.
            inner = child;
            return valueAfter(&clock, c.workTakes, child, 42);
        }));
        pumpPending();
        EXPECT_FALSE(out->done);
        // Moves to the earlier of the two deadlines, 100 ms in both rows: the work wakes in the
        // first, the limit's timer in the second.
        clock.advance(std::min(c.workTakes, c.limit));
        ASSERT_TRUE(finish(out));
        ASSERT_TRUE(out->value) << (out->error ? out->error->what() : "");
        EXPECT_EQ(*out->value, c.expected);
        EXPECT_TRUE(inner.isCancelled()); // the timer or the overrunning work is stopped
        pumpPending();
        // Work and timer sleep on the same clock. The losing sleep is still 400 ms short of its
        // deadline, so only cancellation can have removed it.
        EXPECT_EQ(clock.sleepers(), 0u);
    }
}

TEST(BoundedWait, ParentCancellationEndsTheWaitAtOnce)
{
    Async::ManualClock clock;
    Async::Cancellation cancel;
    auto never = std::make_shared<Async::OneShot<int>>();
    auto out = start(Async::boundedWait(clock, 1000ms, cancel,
                                        [&](Async::Cancellation) { return ignoresCancellation(never); }));
    pumpPending();
    cancel.cancel();
    // The work ignores the token it was handed, so the wait has to end on the parent's
    // cancellation alone, without waiting for the work to give in.
    ASSERT_TRUE(finish(out));
    EXPECT_EQ(out->error, KestrinError::cancelled());
    never->succeed(1); // the abandoned work may still end; nothing is resumed twice
    pumpPending();
}

TEST(BoundedWait, FailureOfTheWorkIsRethrownAndVoidWorkGivesTrue)
{
    Async::ManualClock clock;
    auto failing = start(Async::boundedWait(clock, 1000ms, Async::Cancellation(), [&](Async::Cancellation child) {
        return failsAfter(&clock, 10ms, child);
    }));
    // No pumping comes first, so the work must already be asleep when start() returns. A sleep
    // begun after this step would be due at 20 ms and would never wake here.
    clock.advance(10ms);
    ASSERT_TRUE(finish(failing));
    EXPECT_EQ(failing->error, KestrinError::storage(1, "late failure"));

    auto done = start(Async::boundedWait(clock, 1000ms, Async::Cancellation(), [&](Async::Cancellation child) {
        return clock.sleep(10ms, child);
    }));
    // Deadlines count from the clock's current time: this sleep began at 10 ms and is due at 20
    // ms.
    clock.advance(10ms);
    ASSERT_TRUE(finish(done));
    EXPECT_EQ(done->value, true);

    // Work without a value is reported as a bool. The sleep above ended within its limit and gave
    // true; here the 10 ms limit comes before the 1000 ms sleep and gives false.
    auto timedOut = start(Async::boundedWait(clock, 10ms, Async::Cancellation(), [&](Async::Cancellation child) {
        return clock.sleep(1000ms, child);
    }));
    clock.advance(10ms);
    ASSERT_TRUE(finish(timedOut));
    EXPECT_EQ(timedOut->value, false);
}

// ---- The shared pool

// Many jobs queued at once, so a pool thread takes the next one as it ends
// the last: each reads what the awaiting thread wrote just before handing it
// over.
QCoro::Task<std::int64_t> sumOnSharedPool(int jobs)
{
    std::vector<QFuture<std::int64_t>> futures;
    // All jobs are submitted before the first co_await. Awaiting inside this loop would run them
    // one at a time and lose the hand-over from one job to the next.
    for (int n = 0; n < jobs; ++n) {
        // The parentheses make 64 elements of value n, so job n adds up to 64 * n. Each job has
        // its own vector, which the captured shared_ptr keeps alive until it has run.
        auto values = std::make_shared<std::vector<std::int64_t>>(64, n);
        auto job = [values] { return std::accumulate(values->begin(), values->end(), std::int64_t{0}); };
        futures.push_back(Async::onSharedPool(std::move(job)));
    }
    std::int64_t total = 0;
    // Awaited in submission order; a job that ends early simply keeps its result in its future,
    // and the sum does not depend on who finishes first.
    for (QFuture<std::int64_t>& future : futures)
        total += co_await future;
    co_return total;
}

QCoro::Task<void> voidOnSharedPool(std::shared_ptr<std::atomic<bool>> ran)
{
    auto job = [ran] { ran->store(true); };
    co_await Async::onSharedPool(std::move(job));
}

#if !defined(__SANITIZE_THREAD__)
QCoro::Task<void> failOnSharedPool()
{
    auto job = [] { throw KestrinError::storage(5, "pool failure"); };
    co_await Async::onSharedPool(std::move(job));
}
#endif

TEST(SharedPool, ValuesVoidWorkAndErrorsReachTheAwaiter)
{
    auto sum = start(sumOnSharedPool(200));
    ASSERT_TRUE(finish(sum));
    // Job n returns 64 * n and 0 + 1 + ... + 199 is 19900, so the total is 1273600. One lost or
    // repeated job, other than job 0, would change it.
    EXPECT_EQ(sum->value, std::int64_t{64} * (199 * 200 / 2));
    EXPECT_EQ(sum->resumedOn, app().thread());

    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto empty = start(voidOnSharedPool(ran));
    ASSERT_TRUE(finish(empty));
    // This true is only what capture() stores for a void task that did not throw; the flag below
    // shows that the job really ran.
    EXPECT_EQ(empty->value, true);
    EXPECT_TRUE(ran->load());

#if !defined(__SANITIZE_THREAD__)
    // The error crosses back through Qt's exception store alone, which the
    // thread sanitizer cannot follow (SharedPool.h).
    auto failing = start(failOnSharedPool());
    ASSERT_TRUE(finish(failing));
    EXPECT_FALSE(failing->value);
    EXPECT_EQ(failing->error, KestrinError::storage(5, "pool failure"));
#endif
}

// ---- The blocking guard across executors

QCoro::Task<std::string> guardOnSharedPool()
{
    // The guard is asked inside the job, on the pool's thread, and the answer comes back as text,
    // so a single comparison shows both that it refused and for which reason.
    co_return co_await Async::onSharedPool([] {
        KNError refused;
        return KNRequireBlockingContext(&refused) ? std::string("allowed") : refused.description;
    });
}

TEST(BlockingGuardExecutors, RefusedOnGuiThreadAndPoolAllowedOnLanes)
{
    app();
    // The test's thread also runs the Qt event loop, so registering it makes the loop's thread the
    // refused one.
    KNRegisterMainThread();
    KNError error;
    EXPECT_FALSE(KNRequireBlockingContext(&error));
    EXPECT_EQ(error.code, KNTorrentErrorWrongExecutor);
    EXPECT_EQ(error.description, KNMainThreadRefusal);
    EXPECT_EQ(KestrinError::bridge(error), KestrinError::wrongExecutor());

    auto lane = NativeWorker::create("guard", 1);
    // A lane thread is neither the registered one nor marked as cooperative, so blocking calls are
    // allowed there even while the registration stands.
    auto onLane = start(Async::run(lane, Async::Cancellation(),
                                   [](NativeCancellation&) { return KNRequireBlockingContext(nullptr); }));
    ASSERT_TRUE(finish(onLane));
    EXPECT_EQ(onLane->value, true);
    lane->stop();

    auto onPool = start(guardOnSharedPool());
    ASSERT_TRUE(finish(onPool));
    // The test sets no mark itself, so this text shows that the pool marks its own threads. The
    // main-thread text would mean that the job had run on the awaiting thread.
    EXPECT_EQ(onPool->value, std::string(KNCooperativeRefusal));
    KNUnregisterMainThread();
}

} // namespace
