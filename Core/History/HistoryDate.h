#pragma once

// The history's one date text: "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC, exactly three
// fractional digits). Qt's ISODateWithMs also takes a text without a
// fraction, which the history must refuse, hence a parser of our own.
// In memory a date is a QDateTime in UTC with millisecond precision.
// Pure functions; any thread.

#include <QDateTime>
#include <QString>

#include <optional>
#include <string_view>

namespace HistoryDate {

// The date of an exactly formed text; none for anything else (another
// shape, a fraction of other than three digits, a zone other than "Z", a day
// the calendar lacks, year 0000).
std::optional<QDateTime> parse(std::string_view text);

// The text of `date`. Dates outside the years 0001 to 9999 are written as
// the nearest date inside them; an invalid date as 1970-01-01T00:00:00.000Z.
QString format(const QDateTime& date);

// UTC, whole milliseconds: the form every stored date has in memory.
QDateTime fromMSecs(qint64 msecs);

} // namespace HistoryDate
