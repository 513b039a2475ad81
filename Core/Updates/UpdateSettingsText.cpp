/*
 * Builds the display strings of the update settings from values passed in, without keeping state.
 * The fixed phrases go through one translation context, and the check subtitle puts a relative
 * date into its phrase. That date is worked out here as a unit and a whole count, then worded by
 * ICU in the caller's locale. The current time is a parameter, so the same input gives the same
 * text.
 */
#include "Core/Updates/UpdateSettingsText.h"

#include <QCoreApplication>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

namespace {

// The context string is part of the lookup key, so translations must be filed under exactly this
// name.
QString tr(const char* text)
{
    return QCoreApplication::translate("UpdateSettingsText", text);
}

// A missing entry and one that is not a string both give an empty string; numbers are not
// converted.
QString entry(const QJsonObject& dictionary, const char* key)
{
    const QJsonValue value = dictionary.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

} // namespace

namespace UpdateSettingsText {

QString footnote()
{
    return tr("Updates are signed by Tarrow and verified before they install. A check or a failed download never "
              "interrupts playback.");
}

QString downloadSubtitle()
{
    return tr("Installed when you quit Kestrin, never during playback");
}

// Picks the largest unit that fits the distance at least once, with months of 30 days and years of
// 365. So 360 days is still below a year and gives 360 / 30 = 12 months.
QString relativeDate(const QDateTime& date, const QDateTime& now, const QLocale& locale)
{
    const double seconds = static_cast<double>(now.secsTo(date)); // negative in the past
    const double magnitude = std::fabs(seconds);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    double offset = seconds;
    if (magnitude >= 365.0 * 86400) {
        unit = UDAT_REL_UNIT_YEAR;
        offset = seconds / (365.0 * 86400);
    } else if (magnitude >= 30.0 * 86400) {
        unit = UDAT_REL_UNIT_MONTH;
        offset = seconds / (30.0 * 86400);
    } else if (magnitude >= 7.0 * 86400) {
        unit = UDAT_REL_UNIT_WEEK;
        offset = seconds / (7.0 * 86400);
    } else if (magnitude >= 86400) {
        unit = UDAT_REL_UNIT_DAY;
        offset = seconds / 86400;
    } else if (magnitude >= 3600) {
        unit = UDAT_REL_UNIT_HOUR;
        offset = seconds / 3600;
    } else if (magnitude >= 60) {
        unit = UDAT_REL_UNIT_MINUTE;
        offset = seconds / 60;
    }
    // Whole units only, cut towards zero so that a distance is not overstated. 36 hours ago is
    // -129600 s, so the unit is day and the offset -1.5 becomes -1, which ICU words as "yesterday"
    // in English.
    offset = std::trunc(offset);
    UErrorCode error = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toLatin1().constData());
    icu::RelativeDateTimeFormatter formatter(icuLocale, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, error);
    // If ICU cannot build the formatter or the text, the plain ISO date stands in, so the caller
    // still gets something to show.
    if (U_FAILURE(error))
        return date.toString(Qt::ISODate);
    icu::UnicodeString text;
    formatter.format(offset, unit, text, error);
    if (U_FAILURE(error))
        return date.toString(Qt::ISODate);
    // Both string types hold UTF-16, so the units are copied as they are; the length is passed
    // because the ICU buffer need not end in a null.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString checkSubtitle(const std::optional<QDateTime>& lastChecked, const QDateTime& now, const QLocale& locale)
{
    if (!lastChecked)
        return tr("About once a day · Not checked yet");
    return tr("About once a day · Last checked %1").arg(relativeDate(*lastChecked, now, locale));
}

QString version(const std::optional<BuildInfo>& info, const QJsonObject& dictionary)
{
    if (info)
        return tr("Kestrin %1 (%2)").arg(info->marketingVersion, QString::number(info->build));
    return tr("Kestrin %1 (%2)")
        .arg(entry(dictionary, "CFBundleShortVersionString"), entry(dictionary, "CFBundleVersion"));
}

// The version is read only for the available kind; the other kinds have fixed texts.
std::optional<QString> status(const UpdateController::Status& status)
{
    using Kind = UpdateController::Status::Kind;
    switch (status.kind) {
    case Kind::notReady:
        return tr("Updates are off in this build.");
    case Kind::checking:
        return tr("Checking…");
    case Kind::available:
        return tr("Kestrin %1 is available").arg(status.version);
    case Kind::upToDate:
        return tr("You’re up to date");
    case Kind::automaticChecksOff:
        return tr("Automatic checks are off. You can still check manually.");
    case Kind::quiet:
        break;
    }
    return std::nullopt;
}

} // namespace UpdateSettingsText
