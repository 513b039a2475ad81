/*
 * Works out which bytes of a file must be cached before playback opens, then waits for them. A run
 * reads the container index under a time limit, turns it into a plan, opens a hold on the planned
 * range and polls the cached prefix against that plan. The planning and progress functions are
 * pure arithmetic, while the coroutine owns all waiting and state. The hold is opened before
 * polling and travels out in the result, so ready, stalled and failed runs leave it to the caller,
 * while cancellation while polling releases it here.
 */
#include "Playback/StartupBuffer.h"

#include "Core/Async/BoundedWait.h"
#include "Playback/ContainerInspection.h"

#include <algorithm>
#include <limits>

namespace StartupBuffer {

namespace {

// Share of the budget in bytes, kept between 1 and the largest 64-bit value, so later arithmetic
// never meets a zero or negative capacity.
std::int64_t capacityOf(SessionCacheBudget budget, double fraction)
{
    const double product = static_cast<double>(budget.bytes) * fraction;
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // ends up as 1.
    if (!(product >= 1))
        return 1;
    // Converting a double outside the integer's range is undefined behaviour, so large products
    // are capped before the cast.
    if (product >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return std::max<std::int64_t>(static_cast<std::int64_t>(product), 1);
}

// Turns every reader failure except cancellation into "no index", so a broken container leads to
// the fallback plan rather than ending the run.
QCoro::Task<std::optional<PlayableTimeIndex>> readIndexQuietly(IndexReader reader, std::string url,
                                                                Async::Cancellation cancellation)
{
    try {
        co_return co_await reader(std::move(url), cancellation);
    } catch (const Async::CancellationError&) {
        throw;
    } catch (...) {
        co_return std::nullopt; // InspectionFailure and anything else: no index
    }
}

// The index, or nothing once `within` passed first; cancellation throws.
QCoro::Task<std::optional<PlayableTimeIndex>> readIndexWithin(IndexReader reader, std::string url,
                                                               Async::Clock* clock, Async::Clock::Duration within,
                                                               Async::Cancellation cancellation)
{
    // Reader and URL are captured by value and copied again into the coroutine's parameters, so
    // the read does not depend on this frame's variables.
    auto start = [reader, url](Async::Cancellation inner) { return readIndexQuietly(reader, url, inner); };
    auto waiting = Async::boundedWait(*clock, within, cancellation, start);
    // Two layers of optional: the outer one is empty when time ran out, the inner one when the
    // read finished without an index. Both become nothing for the caller.
    std::optional<std::optional<PlayableTimeIndex>> outcome = co_await std::move(waiting);
    if (!outcome)
        co_return std::nullopt;
    co_return std::move(*outcome);
}

[[noreturn]] void releaseAndCancel(const std::shared_ptr<StartupHold>& hold)
{
    hold->release();
    throw Async::CancellationError();
}

QCoro::Task<Result> runOn(std::shared_ptr<StartupBufferSource> source, std::int64_t startPositionMs,
                          StartupBufferPolicy policy, std::function<void(const StartupProgress&)> report,
                          Async::Cancellation cancellation, Async::Clock* clock, IndexReader readIndex)
{
    // The stall clock starts before the index is read.
    const Async::Clock::TimePoint t0 = clock->now();
    // The index, read within the shorter of the stall and index limits.
    const auto within = std::min(policy.stallTimeout, policy.indexTimeout);
    std::optional<PlayableTimeIndex> index;
    // An empty reader skips the read, and the plan then uses the fallback size.
    if (readIndex) {
        auto reading = readIndexWithin(readIndex, source->url().toString().toStdString(), clock,
                                       std::chrono::duration_cast<Async::Clock::Duration>(within), cancellation);
        index = co_await std::move(reading);
    }
    // A cancellation while reading ends here.
    cancellation.throwIfCancelled();
    // The plan: where to start and how many bytes to wait for.
    const StartupBufferPlan made = plan(index, startPositionMs, source->fileLength(), source->budget(), policy);
    // Those bytes are held in the cache until the first frame.
    auto opening = source->openHold(made.startOffset, made.requiredBytes, cancellation);
    std::shared_ptr<StartupHold> hold = co_await std::move(opening);
    // A null hold is replaced by an empty one, so the release on cancellation and the caller can
    // use it without a null check.
    if (!hold)
        hold = std::make_shared<StartupHold>();
    // Growth is measured from the start.
    Async::Clock::TimePoint lastGrowth = t0;
    // Time spent on the index counts towards the stall: with a 45 s limit, an index read of 30 s
    // leaves 15 s for the first bytes to appear.
    std::int64_t maxVerified = 0;
    // Waits until the plan's bytes are verified, the reads stall, the engine
    // cannot store the data or the wait is cancelled.
    for (;;) {
        if (cancellation.isCancelled())
            releaseAndCancel(hold);
        auto looking = source->verifiedBytes(made.startOffset, cancellation);
        const std::int64_t verified = co_await std::move(looking);
        // Checked again after the await because a cancelled source answers 0, which would
        // otherwise be reported as lost progress.
        if (cancellation.isCancelled())
            releaseAndCancel(hold);
        const StartupProgress current = progress(made, verified);
        if (report)
            report(current);
        // Completion is tested before storage failure, so a range that is already complete counts
        // as ready even if a later write failed.
        if (verified >= made.requiredBytes)
            co_return Result{StartupBufferOutcome::ready(), made, hold};
        // A full disk or a failed write: nothing more will arrive.
        if (std::optional<KestrinError> failure = source->storageFailure())
            co_return Result{StartupBufferOutcome::failed(current, std::move(*failure)), made, hold};
        const Async::Clock::TimePoint now = clock->now();
        // Compared with the highest reading, not the previous one: a prefix going 8, 5, 8 MB does
        // not restart the stall clock.
        if (verified > maxVerified) {
            lastGrowth = now;
            maxVerified = verified;
        } else if (now - lastGrowth >= policy.stallTimeout) {
            co_return Result{StartupBufferOutcome::stalled(current), made, hold};
        }
        try {
            auto pause = clock->sleep(std::chrono::duration_cast<Async::Clock::Duration>(policy.pollInterval),
                                      cancellation);
            co_await std::move(pause);
        } catch (const Async::CancellationError&) {
            // The sleep reports cancellation by throwing, so it is caught here to release the hold
            // before the exception leaves.
            releaseAndCancel(hold);
        }
    }
}

QCoro::Task<std::optional<PlayableTimeIndex>> applicationIndexRead(std::string url, Async::Cancellation cancellation)
{
    co_return co_await ContainerInspection::readIndex(std::move(url), LoopbackSession::shared(), cancellation);
}

} // namespace

IndexReader containerIndexReader()
{
    return &applicationIndexRead;
}

StartupBufferPlan plan(const std::optional<PlayableTimeIndex>& index, std::int64_t startPositionMs,
                       std::int64_t fileLength, SessionCacheBudget budget, const StartupBufferPolicy& policy)
{
    const std::int64_t capacity = capacityOf(budget, policy.cacheFraction);
    StartupBufferPlan result;
    if (!index || index->points.empty()) {
        result.startOffset = 0;
        // The smallest of the three limits wins: a 700 MB file with 50,000,000 bytes of capacity
        // and the default fallback of 67,108,864 waits for 50,000,000.
        result.requiredBytes = std::max<std::int64_t>(std::min({fileLength, capacity, policy.fallbackBytes}), 1);
        result.startTimeMs = 0;
        result.limit = StartupBufferPlan::Limit::noIndex;
        return result;
    }
    const PlayableTimeIndex& table = *index;
    const std::int64_t startTimeMs = std::clamp<std::int64_t>(startPositionMs, 0, table.durationMs);
    const std::int64_t startOffset = table.startPoint(startPositionMs).byteOffset;
    const std::int64_t remaining = std::max<std::int64_t>(table.durationMs - startTimeMs, 0);
    // With 600,000 ms of media, a start at 500,000 and a target of 150,000, only 100,000 ms
    // remain, so the span is 100,000 and the limit is shortFile.
    std::int64_t span = std::min(remaining, policy.targetMs);
    StartupBufferPlan::Limit limit =
        remaining < policy.targetMs ? StartupBufferPlan::Limit::shortFile : StartupBufferPlan::Limit::none;
    const std::int64_t end = table.endOffset(startTimeMs + span);
    std::int64_t required = std::min(table.fileLength - startOffset, std::max<std::int64_t>(end - startOffset, 1));
    // When the cache share is smaller than the range, the byte count is cut to the capacity and
    // the span is recomputed as the media time those bytes reach. This replaces a shortFile limit.
    if (capacity < required) {
        limit = StartupBufferPlan::Limit::cacheCapacity;
        // The sum is tested by subtraction first, since signed overflow would be undefined.
        const std::int64_t reach = startOffset > std::numeric_limits<std::int64_t>::max() - capacity
                                       ? std::numeric_limits<std::int64_t>::max()
                                       : startOffset + capacity;
        span = std::max<std::int64_t>(table.playableTimeMs(reach) - startTimeMs, 0);
        required = capacity;
    }
    result.startOffset = startOffset;
    result.requiredBytes = required;
    result.startTimeMs = startTimeMs;
    // A zero span leaves the target absent, and progress() then reports no buffered time.
    if (span > 0)
        result.targetMs = span;
    result.limit = limit;
    result.index = index;
    return result;
}

StartupProgress progress(const StartupBufferPlan& plan, std::int64_t verified)
{
    StartupProgress result;
    // Cached bytes may run past the planned range, so they are clamped to keep the fraction at 1
    // or below.
    const std::int64_t bytes = std::clamp<std::int64_t>(verified, 0, plan.requiredBytes);
    result.fraction = plan.requiredBytes >= 1 ? static_cast<double>(bytes) / static_cast<double>(plan.requiredBytes)
                                              : 1.0;
    if (plan.index && plan.targetMs) {
        const std::int64_t position = plan.startOffset + bytes;
        const std::int64_t t = plan.index->playableTimeMs(position);
        // Buffered time is relative to the start and capped at the target: a position playable to
        // 560,000 ms from a start of 500,000 gives 60,000.
        result.bufferedMs = std::min(std::max<std::int64_t>(t - plan.startTimeMs, 0), *plan.targetMs);
    }
    result.targetMs = plan.targetMs;
    result.limit = plan.limit;
    return result;
}

QCoro::Task<Result> run(std::shared_ptr<StartupBufferSource> source, std::int64_t startPositionMs,
                        StartupBufferPolicy policy, std::function<void(const StartupProgress&)> progress,
                        Async::Cancellation cancellation, Async::Clock& clock, IndexReader readIndex)
{
    // The clock is passed on as a pointer and is not owned, while the other arguments move into
    // the coroutine's own parameters and live as long as it does.
    return runOn(std::move(source), startPositionMs, policy, std::move(progress), std::move(cancellation), &clock,
                 std::move(readIndex));
}

} // namespace StartupBuffer
