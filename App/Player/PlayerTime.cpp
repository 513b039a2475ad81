/*
 * Formats playback times as clock text, with negative input clamped to zero.
 */
#include "App/Player/PlayerTime.h"

#include <algorithm>

QString PlayerTime::format(std::int64_t milliseconds, bool hours)
{
    // 6135000 ms is 6135 s: "1:42:15" with hours, "102:15" without.
    const std::int64_t total = std::max<std::int64_t>(milliseconds, 0) / 1000;
    const std::int64_t seconds = total % 60;
    if (hours) {
        return QStringLiteral("%1:%2:%3")
            .arg(total / 3600)
            .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1:%2").arg(total / 60).arg(seconds, 2, 10, QLatin1Char('0'));
}

// The total duration picks the format, so the hours stay to the end: 1 s left of an hour reads
// "−0:00:01".
QString PlayerTime::remaining(std::int64_t position, std::int64_t duration)
{
    if (duration < 1)
        return {};
    //: Remaining playback time with a leading minus sign
    return tr("\u2212%1").arg(format(std::max<std::int64_t>(duration - position, 0), showsHours(duration)));
}
