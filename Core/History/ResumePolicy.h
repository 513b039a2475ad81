#pragma once

// ResumePolicy: the pure rules that decide whether a file starts where the
// viewer left it. Static, stateless, never fails. Times are milliseconds.

#include <cstdint>
#include <optional>

class ResumePolicy {
public:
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
