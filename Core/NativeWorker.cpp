/*
 * Runs queued jobs on detached threads that share one queue, one mutex and one stop flag.
 * Submitting pushes an entry and wakes a thread; that thread pops the oldest entry and runs it
 * with the mutex released. Stopping sets the flag and takes the whole queue in one step, then
 * aborts what it took, so an entry is either started or aborted, not both. No thread is joined:
 * each holds a shared reference to the lane, which therefore lives at least until its last loop
 * returns.
 */
#include "Core/NativeWorker.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Linux keeps at most 15 bytes of a thread name. Lane names share a long
// prefix, so the OS copy keeps the distinguishing end of the full name.
std::string osThreadName(const std::string& full)
{
    constexpr std::size_t limit = 15;
    if (full.size() <= limit)
        return full;
    // For "com.tarrow.Kestrin.native.metadata.0", 36 bytes long, this starts at byte 21 and keeps
    // "tive.metadata.0".
    std::size_t from = full.size() - limit;
    // Never start inside a UTF-8 sequence.
    while (from < full.size() && (static_cast<unsigned char>(full[from]) & 0xC0) == 0x80)
        ++from;
    return full.substr(from);
}

int niceIncrement(NativeQoS qos)
{
    switch (qos) {
    case NativeQoS::background: return 10;
    case NativeQoS::utility: return 4;
    default: return 0;
    }
}

// Set at the top of run() and left empty on threads that are not lane threads, which is how the
// static queries tell them apart.
thread_local std::optional<std::string> tLaneLabel;
thread_local std::optional<std::string> tThreadName;

// Heap-allocated hand-over from start() to a new thread. Its `lane` reference is what keeps the
// lane alive while that thread runs.
struct ThreadStart {
    std::shared_ptr<NativeWorker> lane;
    std::size_t index;
    void (*body)(const std::shared_ptr<NativeWorker>&, std::size_t);
};

} // namespace

NativeWorker::NativeWorker(std::string label, NativeQoS qos)
    : m_label(std::move(label))
    , m_qos(qos)
{
}

std::shared_ptr<NativeWorker> NativeWorker::create(std::string label, int threads, NativeQoS qos)
{
    if (threads < 1) {
        std::fprintf(stderr, "NativeWorker \"%s\": thread count %d is below 1\n", label.c_str(), threads);
        std::abort();
    }
    std::shared_ptr<NativeWorker> lane(new NativeWorker(std::move(label), qos));
    lane->start(threads, lane);
    return lane;
}

std::shared_ptr<NativeWorker> NativeWorker::serialQueue(std::string label, NativeQoS qos)
{
    std::shared_ptr<NativeWorker> lane(new NativeWorker(std::move(label), qos));
    lane->start(1, lane, true);
    return lane;
}

std::shared_ptr<NativeWorker> NativeWorker::metadata()
{
    // Initialisation of a function-local static is thread-safe, so concurrent first callers get
    // the same lane. This reference is never reset, so the lane outlives its users.
    static const std::shared_ptr<NativeWorker> lane = create("metadata", 2, NativeQoS::userInitiated);
    return lane;
}

void NativeWorker::start(int threads, const std::shared_ptr<NativeWorker>& self, bool bareName)
{
    // All names are filled in before the first thread exists, because run() reads the vector
    // without a lock and a later push_back could move its storage.
    for (int i = 0; i < threads; ++i)
        m_threadNames.push_back(bareName ? m_label : threadNamePrefix + m_label + "." + std::to_string(i));

    for (int i = 0; i < threads; ++i) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, stackBytes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        auto* start = new ThreadStart{self, static_cast<std::size_t>(i),
                                      [](const std::shared_ptr<NativeWorker>& lane, std::size_t index) {
                                          lane->run(index);
                                      }};
        pthread_t thread;
        const int rc = pthread_create(
            &thread, &attributes,
            [](void* argument) -> void* {
                std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
                start->body(start->lane, start->index);
                return nullptr; // `start` releases this thread's hold on the lane
            },
            start);
        pthread_attr_destroy(&attributes);
        if (rc != 0) {
            // The thread never began, so the record was not taken over by its unique_ptr and still
            // belongs to this function.
            delete start;
            std::fprintf(stderr, "NativeWorker \"%s\": cannot create thread %d: %s\n", m_label.c_str(), i,
                         std::strerror(rc));
            std::abort();
        }
        pthread_setname_np(thread, osThreadName(m_threadNames[static_cast<std::size_t>(i)]).c_str());
    }
}

void NativeWorker::run(std::size_t index)
{
    tLaneLabel = m_label;
    tThreadName = m_threadNames[index];
    if (const int increment = niceIncrement(m_qos)) {
        // Relative to the process's own nice value (its main thread's), so a
        // lane of a process started with `nice -n 19` never gains priority.
        errno = 0;
        // getpriority can return -1 as a genuine nice value, so only errno, cleared just before,
        // tells a failure apart. On Linux the nice value belongs to a thread, hence gettid()
        // below. With a base of 0 a utility lane gets 4; with a base of 15 a background lane is
        // capped at 19.
        const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        if (errno == 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(base + increment, 19));
    }

    for (;;) {
        // Declared inside the loop so that the finished entry, and the job its closures hold, is
        // released before the thread waits again.
        Entry entry;
        {
            std::unique_lock guard(m_mutex);
            // Looping covers spurious wake-ups and another thread taking the item first. The stop
            // flag matters only once the queue is empty, and stop() empties it in the same locked
            // step.
            while (queue.empty()) {
                if (stopped)
                    return;
                condition.wait(guard);
            }
            entry = std::move(queue.front());
            queue.pop_front();
        }
        entry.start();
    }
}

std::optional<KestrinError> NativeWorker::enqueue(std::shared_ptr<JobBase> job)
{
    {
        std::lock_guard guard(m_mutex);
        if (stopped)
            return KestrinError::workerStopped();
        // Both closures share ownership of the job, so it lives until the entry has been run or
        // aborted, even if the submitter drops it.
        queue.push_back(Entry{[job] { job->execute(); },
                              [job](const KestrinError& error) { job->finishBeforeStart(error); }});
    }
    condition.notify_one();
    return std::nullopt;
}

void NativeWorker::finish(std::function<void()> operation)
{
    {
        std::lock_guard guard(m_mutex);
        if (stopped)
            return;
        // Runs only on a lane thread, which holds the lane alive.
        queue.push_back(Entry{[this, operation = std::move(operation)] {
                                  operation();
                                  stop();
                              },
                              [](const KestrinError&) {}});
    }
    condition.notify_one();
}

void NativeWorker::stop()
{
    std::deque<Entry> taken;
    {
        std::lock_guard guard(m_mutex);
        stopped = true;
        // Swapping under the same lock that sets the flag leaves no gap for a late item: enqueue()
        // either got in before and is aborted below, or sees the flag and refuses. A second call
        // finds an empty queue.
        taken.swap(queue);
    }
    // Every idle thread has to wake to see the flag and return; waking one would leave the others
    // waiting.
    condition.notify_all();
    const KestrinError stoppedError = KestrinError::workerStopped();
    for (auto& entry : taken)
        entry.abort(stoppedError);
}

bool NativeWorker::isStopped() const
{
    std::lock_guard guard(m_mutex);
    return stopped;
}

std::optional<std::string> NativeWorker::currentLaneLabel()
{
    return tLaneLabel;
}

std::optional<std::string> NativeWorker::currentThreadName()
{
    return tThreadName;
}
