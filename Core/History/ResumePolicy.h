#pragma once

// ResumePolicy: the pure rules that decide whether a file starts where the
// viewer left it. Static, stateless, never fails. Times are milliseconds.

#include "Core/History/HistoryDocument.h"

#include <cstdint>
#include <optional>

// Whether playback of a file starts where the viewer left it.
class ResumePlan {
public:
    enum class Kind { resume, fromBeginning };

    // Start at `positionMs`; `durationMs` is the duration stored with the record.
    static ResumePlan resume(std::int64_t positionMs, std::optional<std::int64_t> durationMs) noexcept
    {
        return ResumePlan(Kind::resume, positionMs, durationMs);
    }
    static ResumePlan fromBeginning() noexcept { return ResumePlan(Kind::fromBeginning, 0, std::nullopt); }

    Kind kind() const noexcept { return m_kind; }
    bool isResume() const noexcept { return m_kind == Kind::resume; }
    // The position and stored duration of `resume`; 0 and none otherwise.
    std::int64_t positionMs() const noexcept { return m_positionMs; }
    std::optional<std::int64_t> durationMs() const noexcept { return m_durationMs; }

    friend bool operator==(const ResumePlan&, const ResumePlan&) = default;

private:
    ResumePlan(Kind kind, std::int64_t positionMs, std::optional<std::int64_t> durationMs) noexcept
        : m_kind(kind), m_positionMs(positionMs), m_durationMs(durationMs)
    {
    }
    Kind m_kind;
    std::int64_t m_positionMs;
    std::optional<std::int64_t> m_durationMs;
};

class ResumePolicy {
public:
    // Applied to the stored record when playback of a file starts: resume at
    // the record's position only when the file was played and not completed,
    // 1 <= position <= maxMediaMs, and either no duration was stored or the
    // duration is positive and the position lies more than 3000 ms before
    // its end and below 90 % of it.
    static ResumePlan plan(const std::optional<PlaybackRecord>& record) noexcept;

    // Applied once the player knows the media's real duration: the position
    // to resume at, or nothing when the saved position no longer fits.
    //  - nothing when savedMs <= 0, actualDurationMs <= 0 or
    //    actualDurationMs <= 3000 (too short to resume);
    //  - with a recorded duration r: nothing when |actual - r| exceeds
    //    max(10000, r x 2 % truncated towards zero);
    //  - savedMs when it lies more than 3000 ms before the end; otherwise
    //    actual - 3001 with a recorded duration, nothing without one.
    static std::optional<std::int64_t> reconcile(std::int64_t savedMs,
                                                 std::optional<std::int64_t> recordedDurationMs,
                                                 std::int64_t actualDurationMs) noexcept;
};
