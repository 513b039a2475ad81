/*
 * Decides in two stages where playback starts. plan() judges the stored record before the real
 * length of the media is known; reconcile() then checks the saved position against the duration
 * the player reports. Both signal a refusal by their return value.
 */
#include "Core/History/ResumePolicy.h"

#include <algorithm>

namespace {

constexpr std::int64_t kShortestResumable = 3000; // ms of media
constexpr std::int64_t kEndMargin = 3000;         // ms before the end
constexpr std::int64_t kMinTolerance = 10000;     // ms between recorded and real durations
constexpr double kToleranceShare = 0.02;
constexpr double kWatchedFraction = 0.9;

} // namespace

ResumePlan ResumePolicy::plan(const std::optional<PlaybackRecord>& record) noexcept
{
    if (!record || !record->hasPlayed || record->isCompleted)
        return ResumePlan::fromBeginning();
    const std::int64_t position = record->positionMs;
    if (position < 1 || position > HistoryLimits::maxMediaMs)
        return ResumePlan::fromBeginning();
    if (const std::optional<std::int64_t> duration = record->durationMs) {
        // Below 30000 ms the fixed margin is the stricter limit, above it the fraction: 17000 for
        // 20000 ms, 90000 for 100000 ms. Testing for a positive duration first also keeps the
        // subtraction from overflowing.
        if (*duration <= 0 || position >= *duration - kEndMargin
            || static_cast<double>(position) >= kWatchedFraction * static_cast<double>(*duration))
            return ResumePlan::fromBeginning();
    }
    return ResumePlan::resume(position, record->durationMs);
}

std::optional<std::int64_t> ResumePolicy::reconcile(std::int64_t savedMs,
                                                    std::optional<std::int64_t> recordedDurationMs,
                                                    std::int64_t actualDurationMs) noexcept
{
    if (savedMs <= 0 || actualDurationMs <= 0 || actualDurationMs <= kShortestResumable)
        return std::nullopt;
    if (recordedDurationMs) {
        const std::int64_t recorded = *recordedDurationMs;
        // The 2 % share takes over above 500000 ms: a recorded 7200000 ms allows a difference of
        // 144000.
        const std::int64_t tolerance =
            std::max(kMinTolerance, static_cast<std::int64_t>(static_cast<double>(recorded) * kToleranceShare));
        std::int64_t difference = 0;
        // A difference that does not fit 64 bits is beyond any tolerance.
        if (__builtin_sub_overflow(actualDurationMs, recorded, &difference) || difference == INT64_MIN
            || (difference < 0 ? -difference : difference) > tolerance)
            return std::nullopt;
    }
    if (savedMs < actualDurationMs - kEndMargin)
        return savedMs;
    // The saved position lies in the last 3000 ms or past the end. For 100000 ms this returns
    // 96999, the last position the test above accepts.
    if (recordedDurationMs)
        return actualDurationMs - kEndMargin - 1;
    return std::nullopt;
}
