#pragma once

// Short asynchronous work on the shared thread pool (Qt's global pool).
// Its threads carry the cooperative-pool mark for the duration of the work,
// so a blocking façade call made there is refused (code 7); blocking calls
// belong on a native worker lane. An exception thrown by the work is
// rethrown to whoever takes the future's result; that hand-back passes only
// through Qt's exception store, which ThreadSanitizer cannot follow, so work
// that is expected to fail should return its failure as a value.
//
//   int n = co_await Async::onSharedPool([] { return count(); });

#include "Bridge/KNBridgeSupport.h"
#include "Core/Async/HandOver.h"

#include <QFuture>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <type_traits>
#include <utility>

namespace Async {

namespace detail {

// One piece of work and the promise behind its future. Built by the
// submitting thread and published to the pool thread that runs it, which
// deletes it afterwards (auto-delete).
template <class Work, class T>
class SharedPoolTask final : public QRunnable {
public:
    explicit SharedPoolTask(Work work) : m_work(std::move(work)) { m_promise.start(); }

    QFuture<T> future() { return m_promise.future(); }

    void run() override
    {
        receiveHandOver(this);
        if (!m_promise.isCanceled()) {
            KNCooperativeThreadMark mark;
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

} // namespace detail

template <class Work>
QFuture<std::invoke_result_t<Work&>> onSharedPool(Work work)
{
    using Task = detail::SharedPoolTask<Work, std::invoke_result_t<Work&>>;
    auto* task = new Task(std::move(work));
    auto future = task->future();
    publishHandOver(task);
    QThreadPool::globalInstance()->start(task);
    return future;
}

} // namespace Async
