#pragma once

// A one-shot signal with which the GUI thread waits for the player lane:
// signal() from any thread; any number of waiters, before or after it.
// A waiter that arrives after the signal returns at once.

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <mutex>

class LaneCompletion : public std::enable_shared_from_this<LaneCompletion> {
public:
    LaneCompletion()
    {
        m_promise.start();
        m_future = m_promise.future();
    }

    // Later calls do nothing. Any thread.
    void signal()
    {
        std::lock_guard guard(m_mutex);
        if (m_done)
            return;
        m_done = true;
        m_promise.finish();
    }

    bool isDone() const
    {
        std::lock_guard guard(m_mutex);
        return m_done;
    }

    // Resumes (through the awaiting thread's event loop) once signal() ran.
    // REQUIRES: held by std::shared_ptr; awaited on a thread with an event loop.
    QCoro::Task<void> wait() { return waitFor(shared_from_this()); }

private:
    static QCoro::Task<void> waitFor(std::shared_ptr<LaneCompletion> self)
    {
        QFuture<void> future;
        {
            std::lock_guard guard(self->m_mutex);
            future = self->m_future;
        }
        co_await future;
    }

    mutable std::mutex m_mutex;
    bool m_done = false;      // guarded by m_mutex
    QPromise<void> m_promise; // finished once, under m_mutex
    QFuture<void> m_future;
};
