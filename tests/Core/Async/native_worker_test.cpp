// Native worker lanes: threads, FIFO order, stop, finish and job
// cancellation, driven through the callback interface with real threads.

#include "Streaming/Values/KestrinError.h"
#include "Core/NativeWorker.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The bound turns a lost delivery or a deadlock into a failed expectation instead of a test run
// that hangs.
constexpr auto kBound = 10s; // upper bound of every wait below; never reached when the code is right

// A one-time gate a job can wait on.
class Gate {
public:
    // A second call throws std::future_error, because a promise can be fulfilled only once, so a
    // gate serves for a single opening.
    void open() { m_promise.set_value(); }
    // Returns false when the bound runs out. A wait that starts after open returns true at once,
    // so opener and waiter may arrive in either order.
    bool wait() { return m_future.wait_for(kBound) == std::future_status::ready; }

private:
    std::promise<void> m_promise;
    // Has to stay below m_promise: members are initialised in declaration order, and this
    // initialiser reads the promise.
    std::shared_future<void> m_future = m_promise.get_future().share();
};

// Outcomes as text: "value:<v>", or the KestrinError case name of the error.
template <class T>
std::string describe(const NativeOutcome<T>& outcome)
{
    // Alternative 1 is the failure. Passing it through KestrinError::bridge gives foreign
    // exceptions a case name too, so a std::runtime_error thrown by a job reads "internalFailure".
    if (outcome.index() == 1)
        return std::string(to_string(KestrinError::bridge(std::get<1>(outcome)).kind()));
    // Needs if constexpr: a void outcome has no number in alternative 0, so std::to_string would
    // not compile for it under an ordinary if.
    if constexpr (std::is_same_v<T, int>)
        return "value:" + std::to_string(std::get<0>(outcome));
    else
        return "value";
}

// Collects completions in delivery order.
class Deliveries {
public:
    // Makes the completion callback for one job. The tag tells jobs apart, so a job returning 7
    // under "running" is listed as "running=value:7". The callback holds a bare this pointer, so
    // the collector has to outlive the jobs it serves.
    template <class T>
    std::function<void(NativeOutcome<T>)> to(std::string tag)
    {
        return [this, tag](NativeOutcome<T> outcome) {
            std::lock_guard guard(m_mutex);
            m_items.push_back(tag + "=" + describe<T>(outcome));
            // Stored under the same lock as the text, so equal indexes in both lists belong to one
            // delivery. Tests use it to tell whether a job was settled on the calling thread or on
            // a lane thread.
            m_threads.push_back(std::this_thread::get_id());
            m_changed.notify_all();
        };
    }
    bool waitFor(std::size_t count)
    {
        std::unique_lock guard(m_mutex);
        // The predicate is checked before sleeping, so deliveries that came earlier count as well.
        // True means at least count items; a test that needs an exact number compares items()
        // afterwards.
        return m_changed.wait_for(guard, kBound, [&] { return m_items.size() >= count; });
    }
    std::vector<std::string> items()
    {
        // The copy is made under the lock, so a comparison stays stable while a lane thread
        // appends further items.
        std::lock_guard guard(m_mutex);
        return m_items;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard guard(m_mutex);
        return m_threads;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_items;
    std::vector<std::thread::id> m_threads;
};

// Waits (bounded) until every thread of a lane has ended: the threads hold
// the lane, so it is freed once the last one returns.
bool threadsEnded(std::shared_ptr<NativeWorker>&& lane)
{
    // The weak pointer watches the lane without keeping it alive. The reset has to come before the
    // loop, since the reference held here would otherwise keep the lane from ever expiring.
    std::weak_ptr<NativeWorker> watch = lane;
    // The parameter is a reference to the caller's own pointer, so this empties the caller's
    // variable too; a test cannot use its lane after this call.
    lane.reset();
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!watch.expired() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    return watch.expired();
}

TEST(NativeWorker, ThreadsAreNamedWithTwoMiBStacks)
{
    auto lane = NativeWorker::create("metadata", 2, NativeQoS::userInitiated);
    EXPECT_EQ(lane->label(), "metadata");
    EXPECT_EQ(lane->qos(), NativeQoS::userInitiated);
    EXPECT_EQ(lane->threadNames(), (std::vector<std::string>{"com.tarrow.Kestrin.native.metadata.0",
                                                             "com.tarrow.Kestrin.native.metadata.1"}));

    struct Seen {
        std::string fullName, label, osName;
        std::size_t stack = 0;
    };
    // Two jobs that meet, so that both threads are seen.
    std::atomic<int> arrived{0};
    // Each job waits until the other has arrived, for up to 10000 sleeps of 1 ms. One thread
    // therefore cannot take both jobs in turn, and each of the two threads reports once.
    auto job = [&](NativeCancellation&) {
        ++arrived;
        for (int i = 0; i < 10000 && arrived.load() < 2; ++i)
            std::this_thread::sleep_for(1ms);
        Seen seen;
        seen.fullName = NativeWorker::currentThreadName().value_or("");
        seen.label = NativeWorker::currentLaneLabel().value_or("");
        // Linux limits a thread name to 16 bytes including the terminator, hence 15 visible
        // characters.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen.osName = name;
        pthread_attr_t attributes;
        // Fills the attributes from the running thread, so the stack size read next is the one in
        // effect and not a default. The call initialises the object itself, which is why only a
        // destroy is needed.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &seen.stack);
        pthread_attr_destroy(&attributes);
        return seen;
    };
    std::promise<Seen> first, second;
    auto deliverTo = [](std::promise<Seen>& p) {
        return [&p](NativeOutcome<Seen> outcome) { p.set_value(std::get<0>(std::move(outcome))); };
    };
    lane->submit<Seen>(job, deliverTo(first));
    lane->submit<Seen>(job, deliverTo(second));
    auto f1 = first.get_future();
    auto f2 = second.get_future();
    ASSERT_EQ(f1.wait_for(kBound), std::future_status::ready);
    ASSERT_EQ(f2.wait_for(kBound), std::future_status::ready);
    Seen a = f1.get(), b = f2.get();
    // Which thread picks up which job is not fixed, so the results are sorted by name before they
    // are compared with indexes 0 and 1.
    if (a.fullName > b.fullName)
        std::swap(a, b);
    EXPECT_EQ(a.fullName, "com.tarrow.Kestrin.native.metadata.0");
    EXPECT_EQ(b.fullName, "com.tarrow.Kestrin.native.metadata.1");
    for (const Seen& seen : {a, b}) {
        EXPECT_EQ(seen.label, "metadata");
        // 2 * 1024 * 1024 = 2097152 bytes.
        EXPECT_EQ(seen.stack, 2097152u);
        // The OS keeps the last 15 bytes of the full name.
        EXPECT_EQ(seen.osName, seen.fullName.substr(seen.fullName.size() - 15));
    }
    EXPECT_FALSE(NativeWorker::currentLaneLabel()); // not a lane thread
    lane->stop();
    EXPECT_TRUE(threadsEnded(std::move(lane)));
}

TEST(NativeWorker, BackgroundLanesRunAtLowerPriority)
{
    auto lane = NativeWorker::create("background-check", 1, NativeQoS::background);
    errno = 0;
    const int processNice = getpriority(PRIO_PROCESS, 0);
    std::promise<int> seen;
    // On Linux the nice value belongs to a thread, and PRIO_PROCESS accepts a thread id. Asking
    // for gettid() inside the job therefore measures the lane thread, while the 0 used above
    // measures the test thread.
    lane->submit<int>([](NativeCancellation&) { return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())); },
                      [&](NativeOutcome<int> outcome) { seen.set_value(std::get<0>(outcome)); });
    auto nice = seen.get_future();
    ASSERT_EQ(nice.wait_for(kBound), std::future_status::ready);
    // The lane adds 10 to the nice value it starts from, and 19 is the highest value Linux allows:
    // 0 gives 10, while 12 gives 19 and not 22.
    EXPECT_EQ(nice.get(), std::min(processNice + 10, 19));
    lane->stop();
}

TEST(NativeWorker, OneThreadLaneRunsJobsInOrderOneAtATime)
{
    auto lane = NativeWorker::create("fifo", 1);
    Gate gate;
    std::mutex orderMutex;
    std::vector<std::string> order;
    std::atomic<int> running{0}, maxRunning{0};
    auto work = [&](std::string name) {
        // The name is captured by value because the parameter of work is gone by the time the job
        // runs; the shared counters are captured by reference and live until the test ends.
        return [&, name](NativeCancellation&) {
            const int now = ++running;
            int seen = maxRunning.load();
            // Raises maxRunning to now unless it is already as high. A failed exchange reloads
            // seen, so the loop ends once the stored value is at least now, even with several
            // threads competing.
            while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
            }
            if (name == "gate")
                gate.wait();
            {
                std::lock_guard guard(orderMutex);
                order.push_back(name);
            }
            --running;
        };
    };
    Deliveries deliveries;
    // This job occupies the only thread, so A to E pile up behind it and their order comes from
    // the queue, not from the timing of the submissions.
    lane->submit<void>(work("gate"), deliveries.to<void>("gate"));
    for (const char* name : {"A", "B", "C", "D", "E"})
        lane->submit<void>(work(name), deliveries.to<void>(name));
    gate.open();
    ASSERT_TRUE(deliveries.waitFor(6));
    // Each job appends its name before its delivery is made, so after six deliveries nobody writes
    // to the list any more and it can be read without orderMutex.
    EXPECT_EQ(order, (std::vector<std::string>{"gate", "A", "B", "C", "D", "E"}));
    EXPECT_EQ(deliveries.items(),
              (std::vector<std::string>{"gate=value", "A=value", "B=value", "C=value", "D=value", "E=value"}));
    EXPECT_EQ(maxRunning.load(), 1);
    lane->stop();
}

TEST(NativeWorker, StopSettlesQueuedJobsWithWorkerStopped)
{
    auto lane = NativeWorker::create("stop", 1);
    Gate started, release;
    std::atomic<int> ranQueued{0};
    Deliveries deliveries;
    lane->submit<int>(
        [&](NativeCancellation&) {
            started.open();
            release.wait();
            return 7;
        },
        deliveries.to<int>("running"));
    // Once the first job is known to run, the lane's single thread is busy and the next three jobs
    // are certain to be still queued when stop is called.
    ASSERT_TRUE(started.wait());
    for (const char* name : {"A", "B", "C"})
        lane->submit<int>([&](NativeCancellation&) { return ++ranQueued; }, deliveries.to<int>(name));

    // The release gate is still closed here, so the settling below cannot depend on the lane
    // thread making progress.
    lane->stop();
    // The three queued callers are settled at once, in queue order, on this thread.
    ASSERT_EQ(deliveries.items(), (std::vector<std::string>{"A=workerStopped", "B=workerStopped", "C=workerStopped"}));
    for (const auto& id : deliveries.threads())
        EXPECT_EQ(id, std::this_thread::get_id());

    release.open();
    // The fourth delivery is the job that was running: stop lets it end normally and its caller
    // still gets the value 7.
    ASSERT_TRUE(deliveries.waitFor(4));
    EXPECT_EQ(deliveries.items().back(), "running=value:7"); // the running job is not affected
    EXPECT_EQ(ranQueued.load(), 0);
    lane->stop(); // harmless again
    EXPECT_TRUE(threadsEnded(std::move(lane)));
}

TEST(NativeWorker, StoppedLaneRefusesSubmissionsAndFinish)
{
    auto lane = NativeWorker::create("stopped", 1);
    lane->stop();
    EXPECT_TRUE(lane->isStopped());
    std::atomic<bool> ran{false};
    Deliveries deliveries;
    lane->submit<int>([&](NativeCancellation&) { ran = true; return 1; }, deliveries.to<int>("late"));
    EXPECT_EQ(deliveries.items(), (std::vector<std::string>{"late=workerStopped"})); // at once, on this thread
    EXPECT_EQ(deliveries.threads().front(), std::this_thread::get_id());
    // On a stopped lane the block is dropped without being run and without a report to the caller.
    lane->finish([&] { ran = true; });
    // The check of ran has to come after the threads have ended; before that, a job run by mistake
    // could still be on its way.
    EXPECT_TRUE(threadsEnded(std::move(lane)));
    EXPECT_FALSE(ran.load());
}

TEST(NativeWorker, FinishRunsAfterQueuedItemsThenStopsTheLane)
{
    auto lane = NativeWorker::create("finish", 1);
    Gate started, release;
    Deliveries deliveries;
    std::promise<std::vector<std::string>> finishedAfter;
    std::mutex orderMutex;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        std::lock_guard guard(orderMutex);
        order.push_back(std::move(name));
    };
    lane->submit<void>(
        [&](NativeCancellation&) {
            started.open();
            release.wait();
            record("A");
        },
        deliveries.to<void>("A"));
    // A is held inside its work from here on, so B, the finish block and C line up behind it in
    // exactly the order of the calls below.
    ASSERT_TRUE(started.wait());
    lane->submit<void>([&](NativeCancellation&) { record("B"); }, deliveries.to<void>("B"));
    lane->finish([&] { record("finish"); });
    // Submitted behind the finish block but before the lane has stopped, so it is accepted into
    // the queue. Its caller is settled later with workerStopped, and the work never runs.
    lane->submit<void>([&](NativeCancellation&) { record("C"); }, deliveries.to<void>("C"));
    release.open();
    ASSERT_TRUE(deliveries.waitFor(3));
    // The finish block produces no delivery, so the three deliveries do not prove that it ran.
    // Only the end of the threads makes order complete.
    EXPECT_TRUE(threadsEnded(std::move(lane)));
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "finish"}));
    // C comes last, which shows it was not refused at submission: A was still blocked then, and a
    // refusal would have been listed first.
    EXPECT_EQ(deliveries.items(), (std::vector<std::string>{"A=value", "B=value", "C=workerStopped"}));
}

TEST(NativeWorker, StopDropsAQueuedFinish)
{
    auto lane = NativeWorker::create("finish-dropped", 1);
    Gate started, release;
    std::atomic<bool> finished{false};
    Deliveries deliveries;
    lane->submit<void>(
        [&](NativeCancellation&) {
            started.open();
            release.wait();
        },
        deliveries.to<void>("A"));
    ASSERT_TRUE(started.wait());
    lane->finish([&] { finished = true; });
    // The finish block is still queued behind the blocked A, so stop discards it. Only A has a
    // caller waiting, hence a single delivery below.
    lane->stop();
    release.open();
    ASSERT_TRUE(deliveries.waitFor(1));
    EXPECT_TRUE(threadsEnded(std::move(lane)));
    EXPECT_FALSE(finished.load());
}

TEST(NativeWorker, WorkErrorReachesTheCallerAndTheLaneGoesOn)
{
    auto lane = NativeWorker::create("errors", 1);
    Deliveries deliveries;
    lane->submit<int>([](NativeCancellation&) -> int { throw KestrinError::storage(3, "disk"); },
                      deliveries.to<int>("failing"));
    lane->submit<int>([](NativeCancellation&) -> int { throw std::runtime_error("plain"); }, deliveries.to<int>("plain"));
    // The lane has one thread, so this value can arrive only if that thread survived both
    // exceptions before it.
    lane->submit<int>([](NativeCancellation&) { return 5; }, deliveries.to<int>("next"));
    ASSERT_TRUE(deliveries.waitFor(3));
    EXPECT_EQ(deliveries.items(),
              (std::vector<std::string>{"failing=storage", "plain=internalFailure", "next=value:5"}));
    lane->stop();
}

TEST(NativeWorkerJob, CancelWhileQueuedDeliversAtOnceAndSkipsTheWork)
{
    auto lane = NativeWorker::create("cancel-queued", 1);
    Gate started, release;
    Deliveries deliveries;
    std::atomic<bool> ran{false};
    lane->submit<void>(
        [&](NativeCancellation&) {
            started.open();
            release.wait();
        },
        deliveries.to<void>("blocker"));
    ASSERT_TRUE(started.wait());
    auto job = lane->submit<int>([&](NativeCancellation&) { ran = true; return 1; }, deliveries.to<int>("queued"));
    // The blocker still holds the thread, so the job is certain to be queued and cancel itself has
    // to make the delivery.
    job->cancel();
    EXPECT_EQ(deliveries.items(), (std::vector<std::string>{"queued=cancelled"})); // immediately, on this thread
    EXPECT_EQ(job->currentState(), NativeWorker::Job<int>::State::finished);
    job->cancel(); // nothing more
    // Stands behind the cancelled job in the queue. Its delivery shows that the thread has already
    // passed that job, which makes the later check of ran final.
    lane->submit<void>([](NativeCancellation&) {}, deliveries.to<void>("after"));
    release.open();
    ASSERT_TRUE(deliveries.waitFor(3));
    EXPECT_EQ(deliveries.items(), (std::vector<std::string>{"queued=cancelled", "blocker=value", "after=value"}));
    EXPECT_FALSE(ran.load());
    lane->stop();
}

// One way a job can end after being cancelled in mid-run: whether a discard function is given,
// whether the work throws, and what the caller and the discard function then see.
struct RunningCancelCase {
    const char* name;
    bool withDiscard;
    bool workFails;
    std::string delivered;
    int discarded; // times discard ran
};

TEST(NativeWorkerJob, CancelWhileRunningTable)
{
    const RunningCancelCase cases[] = {
        {"value goes to discard once, caller gets cancellation", true, false, "job=cancelled", 1},
        {"without discard the value is dropped", false, false, "job=cancelled", 0},
        {"a failure of the work is delivered unchanged", true, true, "job=busy", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lane = NativeWorker::create("cancel-running", 1);
        Gate started;
        Deliveries deliveries;
        std::atomic<int> discarded{0};
        std::atomic<int> discardedValue{0};
        auto job = lane->submit<int>(
            [&](NativeCancellation& token) {
                Gate cancelled;
                // The work returns or throws only after the cancellation has reached its token, so
                // the cancel always lands while the job is running and the outcome does not depend
                // on timing.
                token.addHandler([&] { cancelled.open(); });
                started.open();
                cancelled.wait();
                if (c.workFails)
                    throw KestrinError::busy();
                return 42;
            },
            deliveries.to<int>("job"),
            c.withDiscard ? std::function<void(int)>([&](int v) { ++discarded; discardedValue = v; }) : nullptr);
        ASSERT_TRUE(started.wait());
        EXPECT_EQ(job->currentState(), NativeWorker::Job<int>::State::running);
        job->cancel();
        // If the handler ran again, the second Gate::open would throw, so this call also checks
        // that repeated cancels are ignored.
        job->cancel(); // the token runs its handlers once
        ASSERT_TRUE(deliveries.waitFor(1));
        lane->stop();
        // Waiting for the threads makes the discard counters final, whether discard runs before or
        // after the caller is settled.
        EXPECT_TRUE(threadsEnded(std::move(lane)));
        EXPECT_EQ(deliveries.items(), (std::vector<std::string>{c.delivered}));
        EXPECT_EQ(discarded.load(), c.discarded);
        if (c.discarded) {
            EXPECT_EQ(discardedValue.load(), 42);
        }
    }
}

TEST(NativeWorkerJob, ThrowingDiscardStillSettlesTheCaller)
{
    auto lane = NativeWorker::create("discard-throws", 1);
    Gate started;
    Deliveries deliveries;
    auto job = lane->submit<int>(
        [&](NativeCancellation& token) {
            Gate cancelled;
            token.addHandler([&] { cancelled.open(); });
            started.open();
            cancelled.wait();
            // The value 1 arrives after the cancellation, so it goes to the discard function,
            // which throws. The exception must not replace the caller's "cancelled" result or end
            // the lane thread.
            return 1;
        },
        deliveries.to<int>("job"), [](int) { throw std::runtime_error("disposal failed"); });
    ASSERT_TRUE(started.wait());
    job->cancel();
    ASSERT_TRUE(deliveries.waitFor(1));
    EXPECT_EQ(deliveries.items(), (std::vector<std::string>{"job=cancelled"}));
    lane->submit<int>([](NativeCancellation&) { return 2; }, deliveries.to<int>("next")); // the thread lives on
    ASSERT_TRUE(deliveries.waitFor(2));
    EXPECT_EQ(deliveries.items().back(), "next=value:2");
    lane->stop();
}

TEST(NativeWorkerJob, CancellationBeforeInstallIsNotLost)
{
    auto lane = NativeWorker::create("install-race", 1);
    std::atomic<bool> ran{false};
    // Built by hand instead of through submit, so that cancel can be placed before the callback is
    // installed. With no callback yet, the job has to remember the cancellation, and install then
    // delivers it on the spot.
    auto job = std::make_shared<NativeWorker::Job<int>>([&](NativeCancellation&) { ran = true; return 1; }, nullptr);
    job->cancel(); // the caller's cancellation arrives first
    Deliveries deliveries;
    job->install(deliveries.to<int>("job"));
    EXPECT_EQ(deliveries.items(), (std::vector<std::string>{"job=cancelled"}));
    EXPECT_FALSE(lane->enqueue(job)); // still enqueued; the thread skips it
    // Queued behind the cancelled job, so its delivery proves the thread has gone past that job.
    // Exactly two items in the end means the job was not delivered a second time.
    lane->submit<void>([](NativeCancellation&) {}, deliveries.to<void>("marker"));
    ASSERT_TRUE(deliveries.waitFor(2));
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(deliveries.items().size(), 2u);
    lane->stop();
}

TEST(NativeWorkerJob, RacingCancelAndExecutionDeliverExactlyOnce)
{
    auto lane = NativeWorker::create("race", 2);
    constexpr int kRounds = 400;
    std::atomic<int> discards{0};
    std::vector<std::shared_ptr<NativeWorker::Job<int>>> jobs;
    // Sized once at construction because atomics can be neither copied nor moved, so the vector
    // could not grow. The counters start at zero.
    std::vector<std::atomic<int>> calls(kRounds);
    std::vector<std::atomic<int>> kinds(kRounds); // 1 value, 2 cancelled
    for (int i = 0; i < kRounds; ++i) {
        auto job = std::make_shared<NativeWorker::Job<int>>([i](NativeCancellation&) { return i; },
                                                            [&](int) { ++discards; });
        // The cancel races with install, enqueue and execution, so over the rounds it may hit the
        // job without a callback, queued, running or finished. The thread shares ownership of the
        // job through its captured pointer.
        std::thread canceller([job] { job->cancel(); });
        job->install([&, i](NativeOutcome<int> outcome) {
            ++calls[static_cast<std::size_t>(i)];
            kinds[static_cast<std::size_t>(i)] = outcome.index() == 0 ? 1 : 2;
        });
        lane->enqueue(job);
        canceller.join();
        jobs.push_back(std::move(job));
    }
    std::promise<void> drained;
    // Queued behind all 400 jobs, so its block serves as the signal that the lane is drained. It
    // also stops the lane, so no separate stop follows.
    lane->finish([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(kBound), std::future_status::ready);
    // Counts cancelled callers. A job cancelled before it ran adds one here but produces no value
    // to discard, so the discards are only bounded by this number and need not equal it.
    int cancelled = 0;
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(calls[static_cast<std::size_t>(i)].load(), 1) << "round " << i;
        EXPECT_EQ(jobs[static_cast<std::size_t>(i)]->currentState(), NativeWorker::Job<int>::State::finished);
        cancelled += kinds[static_cast<std::size_t>(i)].load() == 2;
    }
    // A value is discarded only for a job cancelled while it ran, whose
    // caller then received the cancellation.
    EXPECT_LE(discards.load(), cancelled);
}

TEST(NativeCancellation, HandlersRunOnceInOrder)
{
    NativeCancellation token;
    std::vector<int> ran;
    token.addHandler([&] { ran.push_back(1); });
    token.addHandler([&] { ran.push_back(2); });
    EXPECT_FALSE(token.cancelled());
    token.cancel();
    // The second cancel must leave the list unchanged; running the handlers again would give 1, 2,
    // 1, 2.
    token.cancel();
    EXPECT_TRUE(token.cancelled());
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    token.addHandler([&] { ran.push_back(3); }); // already cancelled: runs at once
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(NativeWorkerDeathTest, ThreadCountBelowOneStopsTheProcess)
{
    // This style starts the test binary afresh for the child process instead of only forking,
    // which matters because lane threads may be running in this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is matched against what the dying process writes to stderr, so a crash for some
    // other reason does not pass.
    EXPECT_DEATH(NativeWorker::create("none", 0), "thread count 0 is below 1");
}

TEST(NativeWorker, SharedMetadataLane)
{
    // This lane is shared by the whole process, so the test does not stop it: a stopped lane would
    // answer later users with workerStopped.
    auto lane = NativeWorker::metadata();
    EXPECT_EQ(lane, NativeWorker::metadata());
    EXPECT_EQ(lane->label(), "metadata");
    EXPECT_EQ(lane->threadNames().size(), 2u);
    EXPECT_EQ(lane->qos(), NativeQoS::userInitiated);
    std::promise<std::string> seen;
    lane->submit<std::string>([](NativeCancellation&) { return NativeWorker::currentLaneLabel().value_or(""); },
                              [&](NativeOutcome<std::string> o) { seen.set_value(std::get<0>(o)); });
    auto label = seen.get_future();
    ASSERT_EQ(label.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(label.get(), "metadata");
}

} // namespace
