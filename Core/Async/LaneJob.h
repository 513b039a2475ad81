#pragma once

// Awaiting a job on a native worker lane: the lane's run(discard:_:).
//
//   QCoro::Task<Report> sweep(std::shared_ptr<NativeWorker> lane, Async::Cancellation cancel)
//   {
//       co_return co_await Async::run(lane, cancel, [](NativeCancellation&) { return reclaim(); });
//   }
//
// The result is the work's value, or an exception: the work's own,
// KestrinError::workerStopped when the lane was stopped before the job
// started, or CancellationError when `cancellation` was cancelled (before
// submission, while queued, or while running; a value the work then returns
// goes to `discard`). The awaiting coroutine resumes on its own thread.

#include "Core/Async/Cancellation.h"
#include "Core/Async/OneShot.h"
#include "Core/NativeWorker.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <type_traits>

namespace Async {

namespace detail {

template <class T>
QCoro::Task<T> runJob(std::shared_ptr<NativeWorker> lane, Cancellation cancellation,
                      std::function<T(NativeCancellation&)> work, std::function<void(NativeValue<T>)> discard)
{
    // Already cancelled: nothing is queued, no job exists.
    cancellation.throwIfCancelled();
    // The job and the one-shot its outcome settles.
    auto job = std::make_shared<NativeWorker::Job<T>>(std::move(work), std::move(discard));
    auto shot = std::make_shared<OneShot<T>>();
    // A cancellation from now on reaches the job (at once when it raced
    // in since the check above; install() then delivers it).
    std::stop_callback onCancel(cancellation.token(), [job] { job->cancel(); });
    // The job is enqueued even when already settled; a lane thread skips it.
    job->install([shot](NativeOutcome<T> outcome) {
        if (outcome.index() == 1)
            shot->fail(std::get<1>(std::move(outcome)));
        else
            shot->succeed(std::get<0>(std::move(outcome)));
    });
    if (auto refused = lane->enqueue(job))
        job->finishBeforeStart(*refused);
    // The cancellation arrangement ends with this frame.
    co_return co_await shot->wait();
}

} // namespace detail

// REQUIRES: `lane` not null; awaited on a thread with an event loop.
template <class Work, class T = std::invoke_result_t<Work&, NativeCancellation&>>
QCoro::Task<T> run(std::shared_ptr<NativeWorker> lane, Cancellation cancellation, Work work,
                   std::function<void(NativeValue<T>)> discard = {})
{
    return detail::runJob<T>(std::move(lane), std::move(cancellation),
                             std::function<T(NativeCancellation&)>(std::move(work)), std::move(discard));
}

} // namespace Async
