/*
 * Converts between dates and the fixed 24-character UTC text of the history. Reading checks the
 * shape first, then the digits, then the calendar; writing first brings the date into the range
 * that four year digits can hold, so the reader accepts what the writer produces.
 */
#include "Core/History/HistoryDate.h"

#include <algorithm>

#include <cstdio>

namespace {

// Digits at [from, from + count) as a number; -1 unless all are ASCII digits.
int digits(std::string_view text, size_t from, size_t count)
{
    // The range must lie inside the text; parse() checks the length first. Signs and spaces are
    // refused too, so -1 cannot be a real value.
    int value = 0;
    for (size_t i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// 0001-01-01T00:00:00.000Z and 9999-12-31T23:59:59.999Z.
constexpr qint64 earliestMs = -62135596800000;
constexpr qint64 latestMs = 253402300799999;

} // namespace

namespace HistoryDate {

std::optional<QDateTime> parse(std::string_view text)
{
    // 0123456789012345678901234
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':'
        || text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    const int millis = digits(text, 20, 3);
    // Month and day are only tested for being digits here; the calendar check below refuses month
    // 00 or 29 February 2023. Second 60 is refused.
    if (year < 1 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59 || millis < 0)
        return std::nullopt;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(hour, minute, second, millis), Qt::UTC);
}

QString format(const QDateTime& date)
{
    // Going through milliseconds since the epoch makes the time zone of `date` irrelevant.
    qint64 ms = date.isValid() ? date.toMSecsSinceEpoch() : 0;
    ms = std::clamp(ms, earliestMs, latestMs);
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    const QDate d = utc.date();
    const QTime t = utc.time();
    // Room for the 24 characters and the terminating zero; the clamp keeps the year at four
    // digits.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", d.year(), d.month(), d.day(), t.hour(),
                  t.minute(), t.second(), t.msec());
    return QString::fromLatin1(buffer);
}

QDateTime fromMSecs(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

} // namespace HistoryDate
