/*
 * Turns a history entry into the finished texts, symbol and progress of a list row. The
 * constructor picks a state in a fixed priority (copy missing, watched, interrupted), then derives
 * the visible and the spoken wording side by side. For interrupted rows it asks ResumePolicy, so
 * that the row names a position only where the policy would resume. Both date functions go through
 * dateText and differ only in their words for today and yesterday.
 */
#include "Core/History/RecentRowContent.h"

#include "Core/Format/Format.h"
#include "Core/History/ResumePolicy.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Translations are looked up by this context and the source text, so changing either loses the
// existing translation and shows the English text.
QString tr(const char* text, const char* comment = nullptr)
{
    return QCoreApplication::translate("RecentRowContent", text, comment);
}

QString fromIcu(const icu::UnicodeString& text)
{
    // Both classes hold UTF-16, so the units are taken over without conversion. The length is
    // passed because ICU's buffer need not end in a null, and QString copies the units before
    // `text` goes away.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// Month and day ("Mar 5"), with the year when asked ("Mar 5, 2023"), from
// the locale's own pattern for that skeleton.
QString monthAndDay(const QDate& day, bool withYear, const QLocale& locale)
{
    // Prepared first as the answer for an ICU failure. Its order is fixed as month before day,
    // whatever the locale prefers.
    const QString fallback = locale.toString(day, withYear ? QStringLiteral("MMM d, yyyy") : QStringLiteral("MMM d"));
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuLocale(locale.name().toLatin1().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_FAILURE(status))
        return fallback;
    // A skeleton names the wanted fields, not their order: "MMMd" becomes "MMM d" for American and
    // "d MMM" for British English.
    const icu::UnicodeString pattern =
        generator->getBestPattern(icu::UnicodeString(withYear ? "yMMMd" : "MMMd"), status);
    // ICU calls do nothing once status holds a failure, so the single check below covers the
    // pattern and the formatter.
    icu::SimpleDateFormat format(pattern, icuLocale, status);
    if (U_FAILURE(status))
        return fallback;
    // The day is already a local calendar day: format its noon in UTC.
    format.adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
    const QDateTime noon(day, QTime(12, 0), Qt::UTC);
    icu::UnicodeString text;
    format.format(static_cast<UDate>(noon.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

enum class DateForm { shown, spoken };

QString dateText(const QDateTime& date, const QDateTime& now, const QLocale& locale, DateForm form)
{
    // Whole local days are compared, not elapsed time: something played at 23:59 reads as
    // yesterday two minutes later, at 00:01.
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return form == DateForm::shown ? tr("Today", "Recent row date") : tr("today", "Recent row date, spoken");
    const QDate yesterday = today.addDays(-1);
    if (yesterday.isValid() && day == yesterday)
        return form == DateForm::shown ? tr("Yesterday", "Recent row date")
                                       : tr("yesterday", "Recent row date, spoken");
    // The year depends on the calendar year, not on age: on 2 January 2024, 30 December 2023 is
    // shown with its year after three days. Days later than today end here too.
    return monthAndDay(day, day.year() != today.year(), locale);
}

// "season/e01.mkv" gives "e01.mkv"; a path without a slash is returned whole.
QString lastComponent(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

} // namespace

QString RecentRowContent::relativeDate(const QDateTime& date, const QDateTime& now, const QLocale& locale)
{
    return dateText(date, now, locale, DateForm::shown);
}

QString RecentRowContent::spokenDate(const QDateTime& date, const QDateTime& now, const QLocale& locale)
{
    return dateText(date, now, locale, DateForm::spoken);
}

RecentRowContent::RecentRowContent(const RecentEntry& entry, const QDateTime& now, const QLocale& locale)
{
    const QString fileName = lastComponent(entry.key.file.path());
    date = relativeDate(entry.lastPlayedAt, now, locale);
    const QString spokenWhen = spokenDate(entry.lastPlayedAt, now, locale);

    // Tested before completion, so a watched file without a usable copy shows as unavailable. The
    // early return leaves progress and torrentLink empty and keeps the torrent's name out of
    // detail.
    if (!entry.isAvailable) {
        state = State::unavailable;
        symbol = QStringLiteral("exclamationmark.triangle");
        stateText = tr("Torrent file not found — choose it again to reopen", "Recent row state");
        detail = stateText;
        // Passing the values to one arg() call replaces the markers in a single pass. With chained
        // calls, a "%2" inside a file name would be taken for a marker.
        spoken = tr("%1, torrent file not found, choose it again to reopen, %2", "VoiceOver: file name, date")
                     .arg(fileName, spokenWhen);
        return;
    }

    if (entry.isCompleted) {
        state = State::completed;
        symbol = QStringLiteral("checkmark.circle");
        stateText = tr("Watched", "Recent row state");
        spoken = tr("%1, watched, %2", "VoiceOver: file name, date").arg(fileName, spokenWhen);
    } else {
        state = State::interrupted;
        symbol = QStringLiteral("circle.lefthalf.filled");
        // Judged as a played, unfinished record at the entry's position.
        const PlaybackRecord asRecord{entry.key.file, entry.positionMs, entry.durationMs, entry.lastPlayedAt,
                                      true, false, std::nullopt};
        // With the two flags fixed, position and duration alone decide. 80000 of 100000 ms resumes
        // and gives progress 0.8; 95000 is past the 90 % limit, so the row says "Played" and has
        // no progress.
        const ResumePlan plan = ResumePolicy::plan(asRecord);
        if (plan.isResume() && plan.durationMs()) {
            const std::int64_t position = plan.positionMs();
            const std::int64_t duration = *plan.durationMs();
            stateText = tr("Stopped at %1 of %2", "Recent row state: position, duration")
                            .arg(Format::clock(position), Format::clock(duration));
            spoken = tr("%1, stopped at %2 of %3, %4", "VoiceOver: file name, spoken position, spoken duration, date")
                         .arg(fileName, Format::spokenClock(position, locale), Format::spokenClock(duration, locale),
                              spokenWhen);
            // The plan resumes with a stored duration only if that is positive, so this never
            // divides by zero. The NaN test and the clamp keep the 0...1 range independent of the
            // policy's limits.
            const double share = static_cast<double>(position) / static_cast<double>(duration);
            progress = std::isnan(share) ? 0.0 : std::clamp(share, 0.0, 1.0);
        } else if (plan.isResume()) {
            const std::int64_t position = plan.positionMs();
            stateText = tr("Stopped at %1", "Recent row state: position").arg(Format::clock(position));
            spoken = tr("%1, stopped at %2, %3", "VoiceOver: file name, spoken position, date")
                         .arg(fileName, Format::spokenClock(position, locale), spokenWhen);
        } else {
            stateText = tr("Played", "Recent row state");
            spoken = tr("%1, played, %2", "VoiceOver: file name, date").arg(fileName, spokenWhen);
        }
    }

    if (entry.hasMultipleFiles)
        torrentLink = entry.torrentName;
    // A torrent name equal to the file name would only repeat it, so it is dropped. Torrent "Show"
    // with file "e01.mkv" gives "Show · Watched".
    if (entry.torrentName && *entry.torrentName != fileName)
        detail = tr("%1 · %2", "Recent row second line: torrent name · state").arg(*entry.torrentName, stateText);
    else
        detail = stateText;
}
