// Dates of the legal texts in four locales; this program runs with
// TZ=America/Los_Angeles (west of UTC).
#include "Core/Legal/LicenseDateText.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

// Only a real calendar day in padded yyyy-MM-dd form is rewritten in the locale's long form. Text
// that fails this, such as "soon", "2025-3-1", "2025-02-30" or a date after a space, comes back
// unchanged.
TEST(LicenseDateText, EffectiveDateIsTheDayWritten) {
    // The zone matters: a day taken as midnight UTC and shown in local time would turn 2025-03-01
    // into February 28.
    ASSERT_EQ(qgetenv("TZ"), "America/Los_Angeles");
    const struct {
        const char* locale;
        const char* text;
        const char* shown;
    } cases[] = {
        {"en_US", "2025-03-01", "March 1, 2025"},
        {"en_US", "2024-11-05", "November 5, 2024"},
        {"ru_RU", "2025-03-01", "1 марта 2025\u202Fг."},
        {"es_ES", "2025-03-01", "1 de marzo de 2025"},
        {"uk_UA", "2025-03-01", "1 березня 2025\u202Fр."},
        {"en_US", "soon", "soon"},
        {"en_US", "2025-3-1", "2025-3-1"},
        {"en_US", "2025-02-30", "2025-02-30"},
        {"en_US", " 2025-03-01", " 2025-03-01"},
        {"en_US", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LicenseDateText::effective(QString::fromUtf8(c.text), QLocale(c.locale)), QString::fromUtf8(c.shown))
            << c.locale << " " << c.text;
    }
}

// The moment is converted to the local zone before its day is taken: 05:00 UTC less eight hours is
// 21:00 on December 12.
TEST(LicenseDateText, AcceptanceDateInLocalTime) {
    // 05:00 UTC on the 13th is still the 12th in Los Angeles.
    const QDateTime moment(QDate(2026, 12, 13), QTime(5, 0), QTimeZone::utc());
    const struct {
        const char* locale;
        const char* shown;
    } cases[] = {
        {"en_US", "December 12, 2026"},
        {"ru_RU", "12 декабря 2026\u202Fг."},
        {"es_ES", "12 de diciembre de 2026"},
        {"uk_UA", "12 грудня 2026\u202Fр."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LicenseDateText::longDate(moment, QLocale(c.locale)), QString::fromUtf8(c.shown)) << c.locale;
    }
}

} // namespace
