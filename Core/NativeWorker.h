#pragma once

// Native worker lanes: a named group of dedicated threads (2 MiB stacks)
// serving one first-in first-out job queue. Every call that blocks inside the
// engine runs here, never on the GUI thread or the shared pool.
//
// This header is the lane and its jobs, callback-based and Qt-free. Awaiting
// callers use Async::run (Core/Async/LaneJob.h), which adds the caller's
// cancellation and the hop back to the awaiting thread.
//
// Locks: the lane's `condition` guards its queue and `stopped`; each job's
// lock guards its state, continuation and early-cancel flag; each token's
// lock its flag and handlers. No two are ever held at once, and work,
// discard, abort, handlers and completions always run with none held.

#include "Core/Async/CancellationError.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/NativeCancellation.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

// The quality-of-service classes of lane threads (platform values). On
// Linux, classes below `defaultClass` raise the thread's nice value above the
// process's own (utility +4, background +10, at most 19).
enum class NativeQoS : int {
    background = 9,
    utility = 17,
    defaultClass = 21,
    userInitiated = 25,
    userInteractive = 33,
};

// What a job of result type T delivers: its value, or an error
// (the work's own exception, KestrinError::workerStopped or
// Async::CancellationError).
template <class T>
using NativeValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
template <class T>
using NativeOutcome = std::variant<NativeValue<T>, std::exception_ptr>;

class NativeWorker {
public:
    static constexpr std::size_t stackBytes = 2097152;
    static constexpr const char* threadNamePrefix = "com.tarrow.Kestrin.native.";
    // Key of the thread-local entry holding a lane thread's label.
    static constexpr const char* laneLabelKey = "com.tarrow.Kestrin.nativeLane";

    // One queued item. `start` runs it on a lane thread; `abort` settles it
    // unrun.
    struct Entry {
        std::function<void()> start;
        std::function<void(const KestrinError&)> abort;
    };

    class JobBase;
    template <class T>
    class Job;

    // Creates the lane and starts its threads, named threadNamePrefix +
    // label + "." + index. A thread count below 1 is a programming error: the
    // process stops. Each thread holds the lane until its loop ends;
    // releasing the lane neither stops nor waits for it.
    static std::shared_ptr<NativeWorker> create(std::string label, int threads,
                                                NativeQoS qos = NativeQoS::userInitiated);

    // A serial queue: a lane of one thread whose full name is `label` itself,
    // as a dispatch queue is named by its label.
    static std::shared_ptr<NativeWorker> serialQueue(std::string label, NativeQoS qos);

    // The shared lane "metadata" (2 threads, user-initiated), created on
    // first use and never stopped.
    static std::shared_ptr<NativeWorker> metadata();

    ~NativeWorker() = default;
    NativeWorker(const NativeWorker&) = delete;
    NativeWorker& operator=(const NativeWorker&) = delete;

    const std::string& label() const noexcept { return m_label; }
    NativeQoS qos() const noexcept { return m_qos; }
    // Full thread names in index order (the OS keeps a truncated copy).
    const std::vector<std::string>& threadNames() const noexcept { return m_threadNames; }

    // Submits `job`. Returns workerStopped (and queues nothing) when the lane
    // is stopped. Any thread.
    std::optional<KestrinError> enqueue(std::shared_ptr<JobBase> job);

    // Submits `work` as a job whose outcome goes to `completion` exactly once,
    // on whichever thread settles it. On a stopped lane the completion gets
    // workerStopped at once, on the calling thread. Returns the job (for
    // cancel()). Any thread.
    template <class T>
    std::shared_ptr<Job<T>> submit(std::function<T(NativeCancellation&)> work,
                                   std::function<void(NativeOutcome<T>)> completion,
                                   std::function<void(NativeValue<T>)> discard = {});

    // Queues `operation` as the lane's last item: a lane thread runs it after
    // every item queued before it was taken, then stops the lane. On a
    // stopped lane (or when the lane stops first) it never runs. Any thread.
    void finish(std::function<void()> operation);

    // Refuses later submissions, settles every queued item with
    // workerStopped in queue order on the calling thread, lets each thread end
    // once idle. Returns at once; harmless when repeated. Any thread.
    void stop();

    bool isStopped() const;

    // On a lane thread: its lane's label and full thread name; elsewhere
    // nothing.
    static std::optional<std::string> currentLaneLabel();
    static std::optional<std::string> currentThreadName();

private:
    NativeWorker(std::string label, NativeQoS qos);
    void start(int threads, const std::shared_ptr<NativeWorker>& self, bool bareName = false);
    void run(std::size_t index);

    const std::string m_label;
    const NativeQoS m_qos;
    std::vector<std::string> m_threadNames; // written before the threads start

    mutable std::mutex m_mutex;       // with `condition`, guards queue and stopped
    std::condition_variable condition;
    std::deque<Entry> queue;          // oldest first
    bool stopped = false;             // once true never false again
};

// Type-erased side of a job, as the lane queues it.
class NativeWorker::JobBase {
public:
    virtual ~JobBase() = default;
    // The item's start (on a lane thread).
    virtual void execute() = 0;
    // The item's abort: settles a still-queued job with `error`.
    virtual void finishBeforeStart(const KestrinError& error) = 0;
    // Forwarded from the caller's cancellation.
    virtual void cancel() = 0;
};

// One submitted call with one-shot delivery. States move only forward:
// queued -> running -> finished, or queued -> finished. Exactly one of
// install (early cancellation), cancel (while queued), finishBeforeStart and
// execute delivers the continuation.
template <class T>
class NativeWorker::Job final : public NativeWorker::JobBase {
public:
    enum class State { queued, running, finished };
    using Value = NativeValue<T>;
    using Outcome = NativeOutcome<T>;
    using Completion = std::function<void(Outcome)>;
    using Work = std::function<T(NativeCancellation&)>;
    using Discard = std::function<void(Value)>;

    Job(Work work, Discard discard)
        : work(std::move(work))
        , discard(std::move(discard))
    {
    }

    // Installs the caller's completion. When the caller was cancelled before
    // this, the job is finished and the cancellation error delivered at once.
    void install(Completion completion)
    {
        std::unique_lock guard(lock);
        if (cancelledEarly) {
            state = State::finished;
            guard.unlock();
            completion(Outcome(std::in_place_index<1>, std::make_exception_ptr(Async::CancellationError())));
            return;
        }
        continuation = std::move(completion);
    }

    void execute() override
    {
        {
            std::lock_guard guard(lock);
            if (state != State::queued)
                return;
            state = State::running;
        }
        std::optional<Value> value;
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                work(cancellation);
                value.emplace();
            } else {
                value.emplace(work(cancellation));
            }
        } catch (...) {
            failure = std::current_exception();
        }
        Completion completion;
        {
            std::lock_guard guard(lock);
            state = State::finished;
            completion = std::exchange(continuation, nullptr);
        }
        const bool cancelled = cancellation.cancelled();
        if (failure) {
            deliver(completion, Outcome(std::in_place_index<1>, failure));
        } else if (cancelled) {
            if (discard) {
                // The caller is resumed whatever the disposal does.
                try {
                    discard(std::move(*value));
                } catch (...) {
                }
            }
            deliver(completion, Outcome(std::in_place_index<1>, std::make_exception_ptr(Async::CancellationError())));
        } else {
            deliver(completion, Outcome(std::in_place_index<0>, std::move(*value)));
        }
    }

    void finishBeforeStart(const KestrinError& error) override
    {
        Completion completion;
        {
            std::lock_guard guard(lock);
            if (state != State::queued)
                return;
            state = State::finished;
            completion = std::exchange(continuation, nullptr);
        }
        deliver(completion, Outcome(std::in_place_index<1>, std::make_exception_ptr(error)));
    }

    void cancel() override
    {
        std::unique_lock guard(lock);
        switch (state) {
        case State::queued: {
            state = State::finished;
            cancelledEarly = true;
            Completion completion = std::exchange(continuation, nullptr);
            guard.unlock();
            deliver(completion, Outcome(std::in_place_index<1>, std::make_exception_ptr(Async::CancellationError())));
            return;
        }
        case State::running:
            guard.unlock();
            cancellation.cancel();
            return;
        case State::finished:
            return;
        }
    }

    State currentState() const
    {
        std::lock_guard guard(lock);
        return state;
    }

private:
    static void deliver(Completion& completion, Outcome outcome)
    {
        if (completion)
            completion(std::move(outcome));
    }

    mutable std::mutex lock;
    State state = State::queued;     // guarded by lock
    Completion continuation;         // guarded by lock; taken by whoever settles
    bool cancelledEarly = false;     // guarded by lock
    NativeCancellation cancellation;
    Work work;
    Discard discard;
};

template <class T>
std::shared_ptr<NativeWorker::Job<T>> NativeWorker::submit(std::function<T(NativeCancellation&)> work,
                                                           std::function<void(NativeOutcome<T>)> completion,
                                                           std::function<void(NativeValue<T>)> discard)
{
    auto job = std::make_shared<Job<T>>(std::move(work), std::move(discard));
    job->install(std::move(completion));
    if (auto refused = enqueue(job))
        job->finishBeforeStart(*refused);
    return job;
}
