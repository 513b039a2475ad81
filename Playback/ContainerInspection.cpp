#include "Playback/ContainerInspection.h"

#include "Core/Async/LaneJob.h"
#include "Core/NativeWorker.h"
#include "Playback/Containers/ContainerIndexReader.h"

namespace ContainerInspection {
namespace {

template <class T>
T valueOrThrow(Outcome<T> outcome)
{
    if (outcome) return std::move(*outcome);
    if (outcome.error().isCancellation()) throw Async::CancellationError();
    throw InspectionFailure(outcome.error());
}

// Awaits a job of `lane` and stops the lane afterwards, also when the task
// was cancelled while the job still runs (the lane's thread then ends once
// the job has seen the cancellation). Takes no callables: the work is bound
// into `job` before, outside any co_await expression.
template <class T>
QCoro::Task<T> awaitAndStop(std::shared_ptr<NativeWorker> lane, QCoro::Task<T> job)
{
    std::exception_ptr failure;
    std::optional<T> value;
    try {
        value.emplace(co_await std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    lane->stop();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*value);
}

} // namespace

QCoro::Task<AVIIndexState> inspectAVIIndex(std::string url, LoopbackSession session, Async::Cancellation cancellation)
{
    auto lane = NativeWorker::create("avi-inspection", 1, NativeQoS::userInitiated);
    std::function<AVIIndexState(NativeCancellation&)> work = [url, session, stop = cancellation.token()](NativeCancellation&) {
        return valueOrThrow(AVIIndexCheck::inspect(url, session, stop));
    };
    return awaitAndStop(lane, Async::run(lane, cancellation, std::move(work)));
}

QCoro::Task<std::optional<PlayableTimeIndex>> readIndex(std::string url, LoopbackSession session,
                                                        Async::Cancellation cancellation)
{
    auto lane = NativeWorker::create("container-index", 1, NativeQoS::userInitiated);
    std::function<std::optional<PlayableTimeIndex>(NativeCancellation&)> work =
        [url, session, stop = cancellation.token()](NativeCancellation&) {
            return valueOrThrow(ContainerIndexReader::read(url, session, stop));
        };
    return awaitAndStop(lane, Async::run(lane, cancellation, std::move(work)));
}

} // namespace ContainerInspection
