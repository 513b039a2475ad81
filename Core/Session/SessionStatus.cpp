/*
 * Picks a rate's display unit from the rate and the unit shown before, so that a rate hovering
 * near a limit does not flip the unit at each call.
 */
#include "Core/Session/SessionStatus.h"

#include <cmath>

namespace {

// Rounded to the nearest integer, halves away from zero.
std::int64_t roundedDivision(std::int64_t value, double divisor)
{
    return static_cast<std::int64_t>(std::llround(static_cast<double>(value) / divisor));
}

} // namespace

SpeedUnit nextSpeedUnit(std::int64_t bytesPerSecond, std::optional<SpeedUnit> previous) noexcept
{
    const std::int64_t kb = roundedDivision(bytesPerSecond, 1000.0);
    // Rounded to tenths, so 999,950,000 bytes/s already counts as 1000 and selects gigabytes.
    const double mb = static_cast<double>(roundedDivision(bytesPerSecond, 100000.0)) / 10.0;
    switch (previous.value_or(SpeedUnit::kilobytes)) {
    case SpeedUnit::megabytes:
        if (mb >= 1000)
            return SpeedUnit::gigabytes;
        // At 950 kB/s megabytes stays, while a rate shown in kilobytes stays in kilobytes.
        return kb >= 900 ? SpeedUnit::megabytes : SpeedUnit::kilobytes;
    case SpeedUnit::gigabytes:
        if (mb >= 900)
            return SpeedUnit::gigabytes;
        return kb >= 900 ? SpeedUnit::megabytes : SpeedUnit::kilobytes;
    case SpeedUnit::kilobytes:
        break;
    }
    if (kb < 1000)
        return SpeedUnit::kilobytes;
    return mb >= 1000 ? SpeedUnit::gigabytes : SpeedUnit::megabytes;
}
