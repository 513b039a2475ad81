/*
 * Formats dates through ICU, with Qt's long format as the fallback when ICU fails. Both public
 * functions reduce their input to milliseconds since the epoch and differ in the time zone they
 * pass to formatLong.
 */
#include "Core/Legal/LicenseDateText.h"

#include <QDate>
#include <QRegularExpression>
#include <QTimeZone>

#include <unicode/udat.h>

#include <memory>

namespace LicenseDateText {

namespace {

// ICU long date style; `zone` empty means the default (local) time zone.
QString formatLong(qint64 msecsSinceEpoch, const QLocale& locale, const QString& zone) {
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray localeName = locale.name().toLatin1();
    const std::u16string zoneId = zone.toStdU16String();
    UDateFormat* raw = udat_open(UDAT_NONE, UDAT_LONG, localeName.constData(),
                                 zone.isEmpty() ? nullptr : zoneId.data(),
                                 zone.isEmpty() ? 0 : static_cast<int32_t>(zoneId.size()), nullptr, 0, &status);
    const std::unique_ptr<UDateFormat, decltype(&udat_close)> format(raw, &udat_close);
    if (U_FAILURE(status) || !format) return locale.toString(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).date(), QLocale::LongFormat);
    UChar buffer[256];
    // A text longer than the buffer sets a failure status and takes the fallback below, so a
    // cut-off date is not returned.
    const int32_t length = udat_format(format.get(), static_cast<UDate>(msecsSinceEpoch), buffer, 256, nullptr, &status);
    if (U_FAILURE(status)) return locale.toString(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).date(), QLocale::LongFormat);
    return QString::fromUtf16(buffer, length);
}

} // namespace

QString effective(const QString& text, const QLocale& locale) {
    static const QRegularExpression shape(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
    if (!shape.match(text).hasMatch()) return text;
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    // The pattern checks only the shape; "2024-13-40" gets past it and is returned unchanged here.
    if (!date.isValid()) return text;
    // Start of day and formatting must use the same zone. Midnight UTC of 2024-11-05 formatted in
    // New York time would read November 4.
    return formatLong(date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch(), locale, QStringLiteral("UTC"));
}

QString longDate(const QDateTime& moment, const QLocale& locale) {
    return formatLong(moment.toMSecsSinceEpoch(), locale, QString());
}

} // namespace LicenseDateText
