#pragma once

// Blocking work on a Qt thread pool, handed over with ThreadSanitizer marks
// (Core/Async/HandOver.h): the runnable is published by the submitting thread
// and received by the pool thread before the work reads anything. An
// exception thrown by the work is rethrown to whoever takes the future's
// result.
//
//   QFuture<Report> done = Async::onWorkerPool(pool, [job] { return job.run(); });

#include "Core/Async/HandOver.h"

#include <QFuture>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <exception>
#include <type_traits>
#include <utility>

namespace Async {

namespace detail {

// Nothing held around the work.
struct NoThreadMark {};

// One piece of work and the promise behind its future. Built by the
// submitting thread and published to the pool thread that runs it, which
// deletes it afterwards (auto-delete). A `Mark` is held while the work runs.
template <class Work, class T, class Mark>
class PoolTask final : public QRunnable {
public:
    explicit PoolTask(Work work) : m_work(std::move(work)) { m_promise.start(); }

    QFuture<T> future() { return m_promise.future(); }

    void run() override
    {
        receiveHandOver(this);
        if (!m_promise.isCanceled()) {
            [[maybe_unused]] Mark mark;
            try {
                if constexpr (std::is_void_v<T>)
                    m_work();
                else
                    m_promise.addResult(m_work());
            } catch (...) {
                m_promise.setException(std::current_exception());
            }
        }
        m_promise.finish();
    }

private:
    Work m_work;
    QPromise<T> m_promise;
};

template <class Mark, class Work>
QFuture<std::invoke_result_t<Work&>> startOn(QThreadPool& pool, Work work)
{
    using Task = PoolTask<Work, std::invoke_result_t<Work&>, Mark>;
    auto* task = new Task(std::move(work));
    auto future = task->future();
    publishHandOver(task);
    pool.start(task);
    return future;
}

} // namespace detail

template <class Work>
QFuture<std::invoke_result_t<Work&>> onWorkerPool(QThreadPool& pool, Work work)
{
    return detail::startOn<detail::NoThreadMark>(pool, std::move(work));
}

} // namespace Async
