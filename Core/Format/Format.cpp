/*
 * Turns media times, transfer rates and byte counts into text for display and speech. Both clock
 * texts start from wholeSeconds, so the shown and the spoken position agree on the second. The
 * spoken form is built by ICU and falls back to English words when an ICU step fails. Rates and
 * byte counts are scaled and rounded first, get their digits from QLocale and are then placed into
 * a translated pattern that carries the unit. No state is kept between calls.
 */
#include "Core/Format/Format.h"

#include <QCoreApplication>

#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace Format {

std::int64_t wholeSeconds(std::int64_t milliseconds) noexcept
{
    // From -1000 down the division would give -1 or less, so these values are cut off first.
    if (milliseconds < -999)
        return 0;
    return milliseconds / 1000; // truncates toward zero: -999..999 give 0
}

QString clock(std::int64_t milliseconds)
{
    const std::int64_t s = wholeSeconds(milliseconds);
    const std::int64_t h = s / 3600;
    const std::int64_t m = (s / 60) % 60;
    const std::int64_t r = s % 60;
    // Minutes are padded only behind an hour: 65,000 ms gives "1:05" and 3,599,999 ms gives
    // "59:59", while 3,600,000 ms gives "1:00:00".
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(m).arg(r, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(r, 2, 10, QLatin1Char('0'));
}

namespace {

// Both string types hold UTF-16 units, so the buffer can be copied as it is. The length is passed
// because ICU does not promise a terminating zero.
QString fromIcu(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// English fallback for a locale ICU cannot format in.
QString plainSpokenClock(std::int64_t h, std::int64_t m, std::int64_t s)
{
    QStringList parts;
    const auto add = [&parts](std::int64_t value, const char* one, const char* many) {
        if (value != 0)
            parts << QStringLiteral("%1 %2").arg(value).arg(QLatin1String(value == 1 ? one : many));
    };
    add(h, "hour", "hours");
    add(m, "minute", "minutes");
    add(s, "second", "seconds");
    if (parts.isEmpty())
        return QStringLiteral("0 seconds");
    return parts.join(QStringLiteral(", "));
}

} // namespace

QString spokenClock(std::int64_t milliseconds, const QLocale& locale)
{
    const std::int64_t total = wholeSeconds(milliseconds);
    const std::int64_t h = total / 3600;
    const std::int64_t m = (total / 60) % 60;
    const std::int64_t s = total % 60;

    // ICU calls do nothing once `status` holds a failure, so one status can run through several
    // calls and be tested after them.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toLatin1().constData());
    icu::MeasureFormat format(icuLocale, UMEASFMT_WIDTH_WIDE, status);
    if (U_FAILURE(status))
        return plainSpokenClock(h, m, s);

    std::vector<icu::Measure> measures;
    const auto add = [&](std::int64_t value, icu::MeasureUnit* unit) {
        // The create functions hand over ownership. The smart pointer frees the unit when a zero
        // value or a failure returns early; otherwise `release` passes it to the Measure, which
        // adopts it.
        std::unique_ptr<icu::MeasureUnit> owned(unit);
        if (value == 0 || !owned || U_FAILURE(status))
            return;
        measures.emplace_back(icu::Formattable(static_cast<int64_t>(value)), owned.release(), status);
    };
    // Largest unit first, because the measures are spoken in the order in which they are listed.
    add(h, icu::MeasureUnit::createHour(status));
    add(m, icu::MeasureUnit::createMinute(status));
    add(s, icu::MeasureUnit::createSecond(status));
    // Every unit is zero: the position reads as zero seconds.
    if (measures.empty() && U_SUCCESS(status))
        measures.emplace_back(icu::Formattable(static_cast<int32_t>(0)), icu::MeasureUnit::createSecond(status), status);
    if (U_FAILURE(status))
        return plainSpokenClock(h, m, s);

    icu::UnicodeString text;
    icu::FieldPosition position(icu::FieldPosition::DONT_CARE);
    format.formatMeasures(measures.data(), static_cast<int32_t>(measures.size()), text, position, status);
    if (U_FAILURE(status))
        return plainSpokenClock(h, m, s);
    return fromIcu(text);
}

QString speed(std::int64_t bytesPerSecond, std::optional<SpeedUnit> unit, const QLocale& locale)
{
    QLocale numbers = locale;
    // Keeps a rate of 1234 in a fixed unit from reading "1,234".
    numbers.setNumberOptions(numbers.numberOptions() | QLocale::OmitGroupSeparator);
    switch (unit.value_or(nextSpeedUnit(bytesPerSecond, std::nullopt))) {
    case SpeedUnit::kilobytes: {
        // A negative rate shows as 0. For example 850,400 bytes become 850.4 and read "850 KB/s".
        const double kb = static_cast<double>(std::max<std::int64_t>(bytesPerSecond, 0)) / 1000.0;
        const auto rounded = static_cast<qlonglong>(std::llround(kb));
        return QCoreApplication::translate("Format", "%1 KB/s", "Transfer speed in kilobytes per second")
            .arg(numbers.toString(rounded));
    }
    case SpeedUnit::megabytes:
        return QCoreApplication::translate("Format", "%1 MB/s", "Transfer speed in megabytes per second")
            .arg(numbers.toString(static_cast<double>(bytesPerSecond) / 1e6, 'f', 1));
    case SpeedUnit::gigabytes:
        break;
    }
    return QCoreApplication::translate("Format", "%1 GB/s", "Transfer speed in gigabytes per second")
        .arg(numbers.toString(static_cast<double>(bytesPerSecond) / 1e9, 'f', 1));
}

namespace {

// `power` is how often the count was divided by its base. Each pattern is a literal of its own so
// that translation tools can collect it; the default covers 5, where byteCount stops.
QString unitText(int power, const QString& number)
{
    switch (power) {
    case 1:
        return QCoreApplication::translate("Format", "%1 KB", "Byte count in kilobytes").arg(number);
    case 2:
        return QCoreApplication::translate("Format", "%1 MB", "Byte count in megabytes").arg(number);
    case 3:
        return QCoreApplication::translate("Format", "%1 GB", "Byte count in gigabytes").arg(number);
    case 4:
        return QCoreApplication::translate("Format", "%1 TB", "Byte count in terabytes").arg(number);
    default:
        return QCoreApplication::translate("Format", "%1 PB", "Byte count in petabytes").arg(number);
    }
}

} // namespace

QString byteCount(std::int64_t bytes, ByteCountStyle style, ZeroByteCount zero, const QLocale& locale)
{
    if (bytes == 0 && zero == ZeroByteCount::words)
        return QCoreApplication::translate("Format", "Zero KB", "Byte count of zero");
    const double base = style == ByteCountStyle::file ? 1000.0 : 1024.0;
    // The sign is dropped after the conversion to double, because negating the smallest 64-bit
    // integer would overflow.
    const double magnitude = std::fabs(static_cast<double>(bytes));
    // Counts below one unit are written exactly. 1000 bytes are still bytes in `memory` style, but
    // 1 KB in `file` style.
    if (magnitude < base) {
        const QString number = locale.toString(static_cast<qlonglong>(bytes));
        if (bytes == 1 || bytes == -1)
            return QCoreApplication::translate("Format", "%1 byte", "Byte count of one byte").arg(number);
        // The cast loses nothing, since the magnitude is below 1024 here.
        const int count = static_cast<int>(bytes); // chooses the plural form
        return QCoreApplication::translate("Format", "%1 bytes", "Byte count in bytes", count).arg(number);
    }
    // Indexed by `power`; entry 0 only fills the place, as `power` starts at 1.
    static constexpr std::array<int, 6> fractionDigits{0, 0, 1, 2, 2, 2};
    int power = 1;
    double value = magnitude / base;
    // Move up a unit while the rounded figure would read 1000 or more.
    while (power < 5) {
        // Rounds with the digits of the current unit, as the final text will. In `file` style
        // 999,950 bytes are 999.95 KB, which would read 1000 KB; the next unit holds 0.99995,
        // rounds to 1.0 and reads "1 MB".
        const double scale = std::pow(10.0, fractionDigits[static_cast<std::size_t>(power)]);
        if (std::round(value * scale) / scale < 1000.0)
            break;
        value /= base;
        ++power;
    }
    const int digits = fractionDigits[static_cast<std::size_t>(power)];
    const double scale = std::pow(10.0, digits);
    // Gives back the sign taken off above, so -1,500,000 reads "-1.5 MB" in an English locale.
    const double rounded = std::copysign(std::round(value * scale) / scale, static_cast<double>(bytes));
    QString number = locale.toString(rounded, 'f', digits);
    if (digits > 0) {
        // Drop trailing fraction zeros and a bare separator: "2.50" → "2.5", "2.00" → "2".
        const QString separator = locale.decimalPoint();
        const QString zeroDigit = locale.zeroDigit();
        // "10.00" shrinks to "10." and stops at the separator, so zeros of the whole part survive.
        // The chop uses the digit's own length because a zero digit can take two UTF-16 units in
        // some scripts.
        while (number.endsWith(zeroDigit) && number.contains(separator))
            number.chop(zeroDigit.size());
        if (number.endsWith(separator))
            number.chop(separator.size());
    }
    return unitText(power, number);
}

} // namespace Format
