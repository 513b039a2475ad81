/*
 * Decides which items the status chip shows and words the session's figures for display and for
 * screen readers. make picks the items from the playback state; the text functions format one
 * figure each, with a dash for a missing rate or CPU load. The summary functions join these texts,
 * so spoken and drawn figures come from the same code.
 */
#include "App/Player/SessionStatusText.h"

#include "Core/Format/Format.h"
#include "Core/Session/CacheBudget.h"

#include <QCoreApplication>
#include <QStringList>

#include <unicode/numfmt.h>

#include <cmath>
#include <memory>

bool StatusChipContent::showsStatistics(bool hasStatus) const
{
    // Buffering counts without a status; the figures need one, whatever their flags say.
    return showsBuffering || (hasStatus && (showsDownload || showsUpload || showsPeers || showsCache || showsCPU));
}

std::optional<StatusChipContent> StatusChipContent::make(bool showsTransferStatistics, bool showsCPULoad,
                                                         bool isRebuffering, bool hasStatus, bool isChromeVisible)
{
    // Tested first, so with statistics off even rebuffering gives no chip.
    if (!showsTransferStatistics)
        return std::nullopt;
    StatusChipContent content;
    // Rebuffering goes before the normal case and leaves cache and CPU out, even with showsCPULoad
    // set. With a status but hidden chrome, the result is buffering and download only.
    if (isRebuffering) {
        content.showsBuffering = true;
        content.showsDownload = hasStatus;
        content.showsUpload = content.showsPeers = hasStatus && isChromeVisible;
        return content;
    }
    if (hasStatus && isChromeVisible) {
        content.showsDownload = content.showsUpload = content.showsPeers = content.showsCache = true;
        content.showsCPU = showsCPULoad;
        return content;
    }
    return std::nullopt;
}

namespace SessionStatusText {

namespace {

// The context string is the key to the translations, so changing it loses them. A count of -1
// means the text has no %n to fill in.
QString tr(const char* key, const char* comment = nullptr, int count = -1)
{
    return QCoreApplication::translate("SessionStatusText", key, comment, count);
}

} // namespace

QString missing()
{
    return QStringLiteral("\u2014");
}

QString percent(double fraction, const QLocale& locale)
{
    // Infinity and NaN become 0, since neither has a usable percentage and llround below could not
    // convert them.
    if (!std::isfinite(fraction))
        fraction = 0;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toLatin1().constData());
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(icuLocale, status));
    if (U_SUCCESS(status) && format) {
        // ICU multiplies by 100 itself, so 0.45 goes in as it is and comes out as 45 percent.
        format->setMaximumFractionDigits(0);
        icu::UnicodeString text;
        format->format(fraction, text);
        // Both sides hold UTF-16 code units, and QString copies them before the ICU string goes
        // away.
        return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
    }
    return QStringLiteral("%1%").arg(std::llround(fraction * 100));
}

std::int64_t cpuValue(double percent)
{
    // NaN has no integer value, so it must not reach the cast. Of other readings, 12.5 gives 13
    // and infinity gives 999.
    if (std::isnan(percent))
        return 0;
    // Capped in double: a huge reading must not overflow the conversion.
    return static_cast<std::int64_t>(std::min(std::round(percent), 999.0));
}

QString cpu(const SessionStatus& status)
{
    if (!status.cpuPercent)
        return missing();
    return tr("%1%", "CPU load in the status chip, percent of one core").arg(cpuValue(*status.cpuPercent));
}

QString cpuPercent(const SessionStatus& status)
{
    if (!status.cpuPercent)
        return missing();
    return QStringLiteral("%1%").arg(cpuValue(*status.cpuPercent));
}

QString peers(int count)
{
    // The count both replaces %n and selects the plural form in a translation.
    return tr("%n peers", "Connected peer count in the status chip", count);
}

QString cacheUsed(std::int64_t bytes, const QLocale& locale)
{
    QLocale numbers = locale;
    // Four-digit kilobyte figures would otherwise get a separator, as in "1,024".
    numbers.setNumberOptions(numbers.numberOptions() | QLocale::OmitGroupSeparator);
    const double value = static_cast<double>(std::max<std::int64_t>(bytes, 0));
    // The limit is one byte below a megabyte: 1048575 still reads "1024 KB", while 1048576 reads
    // "1 MB". Negative sizes were raised to 0 above.
    if (value <= 1048575)
        return tr("%1 KB", "Cache used in the status chip, in kilobytes")
            .arg(numbers.toString(value / 1024, 'f', 0));
    // Rounding before the comparison keeps "1000 MB" from appearing: 999.5 megabytes round to 1000
    // and fall through to "1.0 GB".
    const double megabytes = std::round(value / 1048576);
    if (megabytes < 1000)
        return tr("%1 MB", "Cache used in the status chip, in megabytes").arg(numbers.toString(megabytes, 'f', 0));
    return tr("%1 GB", "Cache used in the status chip, in gigabytes")
        .arg(numbers.toString(value / 1073741824, 'f', 1));
}

QString cache(const SessionStatus& status)
{
    // The two-argument arg fills both places in one pass, so a percent sign in the first text
    // cannot be taken for a place marker.
    return tr("%1 of %2", "Cache used of the session budget")
        .arg(Format::byteCount(status.cacheUsed, Format::ByteCountStyle::memory, Format::ZeroByteCount::digits),
             cacheBudgetLabel(status.cacheBudget));
}

QString downloadRate(const SessionStatus& status)
{
    return status.downloadRate ? Format::speed(*status.downloadRate, status.downloadUnit) : missing();
}

QString uploadRate(const SessionStatus& status)
{
    return status.uploadRate ? Format::speed(*status.uploadRate, status.uploadUnit) : missing();
}

QString summary(const SessionStatus& status)
{
    return tr("Download %1, upload %2, %3, cache %4", "VoiceOver value of the status chip")
        .arg(downloadRate(status), uploadRate(status), peers(status.peers), cacheUsed(status.cacheUsed));
}

QString summary(const StatusChipContent& content, const std::optional<SessionStatus>& status)
{
    QStringList parts;
    if (content.showsBuffering)
        parts << tr("Buffering");
    if (status) {
        // make sets the cache flag only together with download, upload and peers, so the full
        // sentence covers all four.
        if (content.showsCache) {
            parts << summary(*status);
        } else {
            if (content.showsDownload)
                parts << tr("Download %1").arg(downloadRate(*status));
            if (content.showsUpload)
                parts << tr("Upload %1").arg(uploadRate(*status));
            if (content.showsPeers)
                parts << peers(status->peers);
        }
        // An unmeasured load is left out of the spoken text instead of being read as a dash. The
        // cap of 999 keeps the cast to int within range.
        if (content.showsCPU && status->cpuPercent)
            parts << tr("CPU load, %n percent", "VoiceOver text of the CPU item",
                        static_cast<int>(cpuValue(*status->cpuPercent)));
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace SessionStatusText
