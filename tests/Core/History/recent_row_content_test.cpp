// Recent rows: every state, detail with and without the torrent name,
// progress, spoken texts and relative dates. Runs with TZ=America/New_York
// (set by CMake) and the en_US locale.

#include "Core/History/RecentRowContent.h"
#include "history_fixtures.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace {

using namespace history_fixtures;
using State = RecentRowContent::State;

// Passed explicitly to the calls under test, so month names and wording follow en_US whatever
// default locale the machine has.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// Reads the numbers as wall-clock time in the process's own zone, so the same call names another
// instant under another TZ. Most callers convert the result with toUTC() before handing it on,
// which leaves the code under test to find the local day itself.
QDateTime local(int y, int m, int d, int h, int min)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

// Wednesday 5 March 2025, 10:00 in New York (15:00 UTC).
const QDateTime now = local(2025, 3, 5, 10, 0);

TEST(RecentRowContent, RelativeDates)
{
    // Ten o'clock local is 15:00 UTC only at five hours behind UTC. That offset puts 23:59 on the
    // 4th at 04:59 UTC on the 5th, the case that tells local days from UTC days, so the test stops
    // at once without it.
    ASSERT_EQ(now.toUTC().time().hour(), 15) << "TZ must be America/New_York";
    struct Case {
        QDateTime date;
        const char* shown;
        const char* spoken;
    };
    // Days are told apart by calendar date, not by elapsed hours: 23:59 on the 5th is almost 14
    // hours after now and still today, and 0:00 on the 4th is 34 hours before it and still
    // yesterday. The year appears when it differs from that of now, in the past or the future, so
    // Jan 1 has none and Dec 31, 2024 does. The spoken form differs from the shown one just in the
    // lower case of its two words.
    const Case cases[] = {
        {local(2025, 3, 5, 0, 30), "Today", "today"},
        {local(2025, 3, 5, 23, 59), "Today", "today"},
        // Already 5 March in UTC, still the 4th here.
        {local(2025, 3, 4, 23, 59), "Yesterday", "yesterday"},
        {local(2025, 3, 4, 0, 0), "Yesterday", "yesterday"},
        {local(2025, 3, 3, 23, 59), "Mar 3", "Mar 3"},
        {local(2025, 1, 1, 0, 0), "Jan 1", "Jan 1"},
        {local(2024, 12, 31, 23, 0), "Dec 31, 2024", "Dec 31, 2024"},
        {local(2026, 2, 1, 12, 0), "Feb 1, 2026", "Feb 1, 2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(RecentRowContent::relativeDate(c.date.toUTC(), now.toUTC(), english), QString::fromUtf8(c.shown));
        EXPECT_EQ(RecentRowContent::spokenDate(c.date.toUTC(), now.toUTC(), english), QString::fromUtf8(c.spoken));
    }
}

// Base entry that the cases vary: available, not completed, with a torrent name and several files.
// Position and duration are in milliseconds, so 30'000 of 600'000 reads as 0:30 of 10:00.
RecentEntry entry(std::int64_t position, std::optional<std::int64_t> duration, QDateTime playedAt)
{
    RecentEntry e{key(torrent(v1Key('a')), QStringLiteral("Show/Season 1/a.mkv")),
                  QStringLiteral("Show"), position, duration, playedAt.toUTC(), false, true, true};
    return e;
}

TEST(RecentRowContent, Rows)
{
    struct Case {
        const char* name;
        RecentEntry entry;
        State state;
        const char* symbol;
        const char* stateText;
        const char* detail;
        std::optional<double> progress;
        const char* date;
        const char* spoken;
        std::optional<QString> link;
    };
    const QDateTime today = local(2025, 3, 5, 9, 0);
    const QDateTime yesterday = local(2025, 3, 4, 22, 0);
    const QDateTime january = local(2025, 1, 20, 12, 0);
    const QDateTime lastYear = local(2024, 12, 31, 12, 0);
    const QString show = QStringLiteral("Show");

    // Carries a position, a duration and the completed flag on purpose: were any of them looked at
    // before availability, the row would say it was watched or stopped.
    RecentEntry unavailable = entry(30'000, 600'000, today);
    unavailable.isAvailable = false;
    unavailable.hasMultipleFiles = false;
    unavailable.isCompleted = true;
    RecentEntry completed = entry(0, 600'000, yesterday);
    completed.isCompleted = true;
    RecentEntry singleFile = entry(30'000, 600'000, today);
    // The torrent name now equals the last part of the file's path, so putting it in the detail
    // would show the same name twice. The expected detail is the bare state text, and there is no
    // link.
    singleFile.torrentName = QStringLiteral("a.mkv");
    singleFile.hasMultipleFiles = false;
    RecentEntry unnamed = entry(30'000, 600'000, today);
    // hasMultipleFiles stays true here, so the missing name alone has to drop the prefix and the
    // link.
    unnamed.torrentName.reset();

    // Progress and the "Stopped at" text go together with a position that can be resumed: 30'000 /
    // 600'000 gives 0.05. At 0, from 90 % (540'000) or in the last 3 s (597'000), the text becomes
    // "Played" and progress is empty, while state and symbol stay those of an interrupted row.
    // Without a duration the position is still told, 3'723'000 ms being 1:02:03, but there is no
    // share to show.
    const std::vector<Case> cases = {
        {"unavailable ignores completion and position", unavailable, State::unavailable, "exclamationmark.triangle",
         "Torrent file not found \u2014 choose it again to reopen",
         "Torrent file not found \u2014 choose it again to reopen", std::nullopt, "Today",
         "a.mkv, torrent file not found, choose it again to reopen, today", std::nullopt},
        {"completed", completed, State::completed, "checkmark.circle", "Watched", "Show \u00b7 Watched", std::nullopt,
         "Yesterday", "a.mkv, watched, yesterday", show},
        {"stopped with a duration", entry(30'000, 600'000, january), State::interrupted, "circle.lefthalf.filled",
         "Stopped at 0:30 of 10:00", "Show \u00b7 Stopped at 0:30 of 10:00", 0.05, "Jan 20",
         "a.mkv, stopped at 30 seconds of 10 minutes, Jan 20", show},
        {"stopped without a duration", entry(3'723'000, std::nullopt, lastYear), State::interrupted,
         "circle.lefthalf.filled", "Stopped at 1:02:03", "Show \u00b7 Stopped at 1:02:03", std::nullopt,
         "Dec 31, 2024", "a.mkv, stopped at 1 hour, 2 minutes, 3 seconds, Dec 31, 2024", show},
        {"within the last 3 s", entry(597'000, 600'000, today), State::interrupted, "circle.lefthalf.filled", "Played",
         "Show \u00b7 Played", std::nullopt, "Today", "a.mkv, played, today", show},
        {"at 90 %", entry(540'000, 600'000, today), State::interrupted, "circle.lefthalf.filled", "Played",
         "Show \u00b7 Played", std::nullopt, "Today", "a.mkv, played, today", show},
        {"at 0", entry(0, 600'000, today), State::interrupted, "circle.lefthalf.filled", "Played", "Show \u00b7 Played",
         std::nullopt, "Today", "a.mkv, played, today", show},
        {"torrent named like the file", singleFile, State::interrupted, "circle.lefthalf.filled",
         "Stopped at 0:30 of 10:00", "Stopped at 0:30 of 10:00", 0.05, "Today",
         "a.mkv, stopped at 30 seconds of 10 minutes, today", std::nullopt},
        {"no torrent name", unnamed, State::interrupted, "circle.lefthalf.filled", "Stopped at 0:30 of 10:00",
         "Stopped at 0:30 of 10:00", 0.05, "Today", "a.mkv, stopped at 30 seconds of 10 minutes, today", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecentRowContent row(c.entry, now.toUTC(), english);
        EXPECT_EQ(row.state, c.state);
        EXPECT_EQ(row.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(row.stateText, QString::fromUtf8(c.stateText));
        EXPECT_EQ(row.detail, QString::fromUtf8(c.detail));
        // The doubles are compared exactly. This holds because dividing 30'000 by 600'000 rounds
        // to the same double as the literal 0.05; a calculation that rounds in several steps could
        // miss it by a bit.
        EXPECT_EQ(row.progress, c.progress);
        EXPECT_EQ(row.date, QString::fromUtf8(c.date));
        EXPECT_EQ(row.spoken, QString::fromUtf8(c.spoken));
        EXPECT_EQ(row.torrentLink, c.link);
    }
}

TEST(RecentRowContent, ProgressIsClamped)
{
    // Positions past a duration cannot be resumed; a near-zero share stays above 0.
    const RecentRowContent row(entry(1, 31'622'400'000, now), now, english);
    // Dereferencing an empty optional below would be undefined, so the test ends here if there is
    // no progress. The share is 1 / 31'622'400'000, about 3e-11, and rounding it to a coarser step
    // would turn it into 0.
    ASSERT_TRUE(row.progress.has_value());
    EXPECT_GT(*row.progress, 0.0);
    EXPECT_LE(*row.progress, 1.0);
}

} // namespace
