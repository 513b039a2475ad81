#pragma once

// The control bar's time texts: minutes and seconds ("1:42"), or hours too
// ("1:42:15") when the file is an hour or longer. ASCII digits in every
// locale and sub-seconds truncated, like the clock texts of the file lists.

#include <QCoreApplication>
#include <QString>

#include <cstdint>

class PlayerTime {
    Q_DECLARE_TR_FUNCTIONS(PlayerTime)

public:
    // Negative times show as 0.
    static QString format(std::int64_t milliseconds, bool hours);
    // "−" and the time left; empty while the duration is unknown (below 1 ms).
    static QString remaining(std::int64_t position, std::int64_t duration);
    // Whether a file of `duration` shows hours.
    static bool showsHours(std::int64_t duration) { return duration >= 3600000; }
};
