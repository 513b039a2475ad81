#pragma once

// The player lane: the one serial thread, "Kestrin.player", on which libVLC is
// driven and on which its events are handled. Jobs run one at a time in the
// order they were submitted, so a stop's close of the old player always runs
// before the next load's open.
//
// Thread: submit() and value() from any thread; value() must be awaited on a
// thread with an event loop and resumes there.

#include "Core/Async/OneShot.h"

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

class PlayerLane {
public:
    static constexpr const char* label = "Kestrin.player";

    // The process's lane, created on first use and never destroyed (libVLC
    // objects may outlive every other static).
    static PlayerLane& shared();

    // A lane of its own, for tests. Destruction runs the jobs already
    // submitted, then joins the thread.
    explicit PlayerLane(std::string name = label);
    ~PlayerLane();
    PlayerLane(const PlayerLane&) = delete;
    PlayerLane& operator=(const PlayerLane&) = delete;

    const std::string& name() const { return m_name; }

    // Queues `job` (FIFO). A job that throws is logged and the lane goes on.
    void submit(std::function<void()> job);

    // Runs `job` on the lane and resumes the awaiting coroutine with its
    // result (or its exception).
    template <class Job, class T = std::invoke_result_t<Job&>>
    QCoro::Task<T> value(Job job)
    {
        auto shot = std::make_shared<Async::OneShot<T>>();
        submit([shot, job = std::move(job)]() mutable {
            try {
                if constexpr (std::is_void_v<T>) {
                    job();
                    shot->succeed({});
                } else {
                    shot->succeed(job());
                }
            } catch (...) {
                shot->fail(std::current_exception());
            }
        });
        return shot->wait();
    }

    // True when the caller runs on this lane.
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // Stops the process with `operation` named when the caller is not on
    // this lane: every libVLC call of the player layer belongs to the lane.
    void requireCurrent(const char* operation) const;

private:
    void run();

    const std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs; // guarded by m_mutex
    bool m_stopping = false;                  // guarded by m_mutex
    std::thread m_thread;
};
