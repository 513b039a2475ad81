#pragma once

// Dates in the legal texts, in ICU's long date style without time (en:
// "November 5, 2024"; Qt's long format would add the weekday), in the given
// locale (the application's current one by default) and its calendar.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace LicenseDateText {

// A "yyyy-MM-dd" catalog date as the calendar day written, whatever the
// user's time zone; any other text comes back unchanged.
QString effective(const QString& text, const QLocale& locale = QLocale());

// A moment (an acceptance) as its day in the local time zone.
QString longDate(const QDateTime& moment, const QLocale& locale = QLocale());

} // namespace LicenseDateText
