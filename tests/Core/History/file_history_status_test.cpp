// File history statuses: kinds from records, the last played file, and the
// three texts of every kind.

#include "Core/History/FileHistoryPresenter.h"
#include "contents_fixture.h"
#include "history_fixtures.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

using namespace history_fixtures;
using Kind = FileHistoryStatus::Kind;

// 0: a.mkv (video), 1: padding, 2: a.srt (subtitle), 3: b.mp4 (video)
TorrentContents showContents()
{
    // The fourth value is the offset, left at 0 because contentsWith fills it in: 0, 100'000,
    // 100'010 and 100'510. Records match these entries by path and length, so the tests repeat
    // both exactly.
    return contentsWith({{0, "Show/a.mkv", 100'000, 0, false},
                         {1, "Show/.pad/1", 10, 0, true},
                         {2, "Show/a.srt", 500, 0, false},
                         {3, "Show/b.mp4", 200'000, 0, false}});
}

// Mind the order of the arguments: here the duration comes before the time, while record() takes
// the time first.
PlaybackRecord played(const QString& path, std::int64_t length, std::int64_t position,
                      std::optional<std::int64_t> duration, qint64 when, bool completed = false)
{
    return record(file(path, length), position, when, duration, completed);
}

TEST(FileHistoryPresenter, StatusesWithoutRecords)
{
    // Four files give three entries: the padding file gets none, while the subtitle gets one that
    // says it is no video.
    const FileHistoryStatusMap map = FileHistoryPresenter::statuses(showContents(), {});
    ASSERT_EQ(map.size(), 3);
    EXPECT_EQ(map.value(0), FileHistoryStatus::notWatched);
    EXPECT_EQ(map.value(2), FileHistoryStatus::notVideo);
    EXPECT_EQ(map.value(3), FileHistoryStatus::notWatched);
    // Asked with contains(), because value() would return a default status for a missing key and
    // hide the difference.
    EXPECT_FALSE(map.contains(1));
}

TEST(FileHistoryPresenter, StatusFromOneRecord)
{
    struct Case {
        const char* name;
        PlaybackRecord record;
        FileHistoryStatus expected; // of entry 0
    };
    // Its 5 s position would otherwise make it interrupted, so this record shows that `hasPlayed`
    // overrules a stored position.
    PlaybackRecord notPlayed = played("Show/a.mkv", 100'000, 5000, 60'000, 1);
    notPlayed.hasPlayed = false;
    // 54'000 of 60'000 is exactly 90 % and already counts as completed. 7'000 of 10'000 is only 70
    // %, but 3 s remain, which is enough. A position of 0 or one past the largest is dropped,
    // while the status stays interrupted and keeps its date. A record whose path or length
    // differs, even by one byte, belongs to another file.
    const std::vector<Case> cases = {
        {"interrupted with position", played("Show/a.mkv", 100'000, 30'000, 60'000, 1), {Kind::interrupted, 30'000, at(1)}},
        {"completed record", played("Show/a.mkv", 100'000, 0, 60'000, 2, true), {Kind::completed, std::nullopt, at(2)}},
        {"95 % counts as completed", played("Show/a.mkv", 100'000, 57'000, 60'000, 3), {Kind::completed, std::nullopt, at(3)}},
        {"at 90 % completed", played("Show/a.mkv", 100'000, 54'000, 60'000, 3), {Kind::completed, std::nullopt, at(3)}},
        {"last 3 s of a short file", played("Show/a.mkv", 100'000, 7'000, 10'000, 3), {Kind::completed, std::nullopt, at(3)}},
        {"position 0", played("Show/a.mkv", 100'000, 0, 60'000, 4), {Kind::interrupted, std::nullopt, at(4)}},
        {"beyond the largest position", played("Show/a.mkv", 100'000, 31'622'400'001, std::nullopt, 4),
         {Kind::interrupted, std::nullopt, at(4)}},
        {"no duration at 90 s", played("Show/a.mkv", 100'000, 90'000, std::nullopt, 5), {Kind::interrupted, 90'000, at(5)}},
        {"not played", notPlayed, FileHistoryStatus::notWatched},
        {"other length", played("Show/a.mkv", 100'001, 30'000, 60'000, 1), FileHistoryStatus::notWatched},
        {"other path", played("Show/c.mkv", 100'000, 30'000, 60'000, 1), FileHistoryStatus::notWatched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileHistoryStatusMap map = FileHistoryPresenter::statuses(showContents(), {c.record});
        EXPECT_EQ(map.value(0), c.expected);
        EXPECT_EQ(map.value(2), FileHistoryStatus::notVideo);
    }
}

TEST(FileHistoryPresenter, RecordsOfNonVideosAreIgnoredAndLaterRecordsWin)
{
    // The subtitle's record matches in path and length and is still ignored. The two b.mp4 records
    // differ in position and time, so the expected 8000 and at(2) both come from the second.
    const FileHistoryStatusMap map = FileHistoryPresenter::statuses(
        showContents(), {played("Show/a.srt", 500, 1000, std::nullopt, 1), played("Show/b.mp4", 200'000, 5000, 60'000, 1),
                         played("Show/b.mp4", 200'000, 8000, 60'000, 2)});
    EXPECT_EQ(map.value(2), FileHistoryStatus::notVideo);
    // The extra parentheses are needed: the preprocessor would otherwise split the macro's
    // argument at the commas inside the braces.
    EXPECT_EQ(map.value(3), (FileHistoryStatus{Kind::interrupted, 8000, at(2)}));
}

TEST(FileHistoryPresenter, LastPlayed)
{
    const FileHistoryStatus early{Kind::interrupted, 1000, at(1)};
    const FileHistoryStatus late{Kind::completed, std::nullopt, at(2)};
    const FileHistoryStatus undated{Kind::interrupted, 1000, std::nullopt};
    struct Case {
        const char* name;
        FileHistoryStatusMap map;
        std::optional<std::int64_t> expected;
    };
    // The maps are built by hand, keyed by file index, so lastPlayed is tested apart from
    // statuses(). Completed and interrupted files both compete, the latest date wins, and a tie
    // goes to the smaller index: of 7, 4 and 9 it is 4. A file without a date can win only when no
    // dated one exists.
    const std::vector<Case> cases = {
        {"nothing played", {{0, FileHistoryStatus::notWatched}, {1, FileHistoryStatus::notVideo}}, std::nullopt},
        {"latest date", {{0, late}, {3, early}, {5, FileHistoryStatus::notWatched}}, 0},
        {"latest date, higher index", {{0, early}, {3, late}}, 3},
        {"same instant: smaller index", {{7, early}, {4, early}, {9, early}}, 4},
        {"undated loses to dated", {{0, undated}, {6, early}}, 6},
        {"only undated: smaller index", {{8, undated}, {2, undated}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileHistoryPresenter::lastPlayed(c.map), c.expected);
    }
}

TEST(FileHistoryStatus, Texts)
{
    // The text methods take no locale, so the default is fixed here to keep the expected English
    // independent of the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        FileHistoryStatus status;
        const char* progress;
        const char* spoken;
        const char* hint;
    };
    // The date never shows in a text: the 3'723'000 row has none and reads like the dated 90'000
    // row. A missing position changes all three texts, since playing then starts from the
    // beginning. A file that is no video shares the hint of an unwatched one.
    const std::vector<Case> cases = {
        {FileHistoryStatus::notWatched, "\u2014", "Not watched", "Not watched yet"},
        {{Kind::interrupted, std::nullopt, at(1)}, "Played", "Played", "Played \u2014 starts from the beginning"},
        {{Kind::interrupted, 90'000, at(1)}, "Played \u00b7 stopped at 1:30", "Played, stopped at 1 minute, 30 seconds",
         "Resumes at 1:30 \u00b7 Start Over is available in the player"},
        {{Kind::interrupted, 3'723'000, std::nullopt}, "Played \u00b7 stopped at 1:02:03",
         "Played, stopped at 1 hour, 2 minutes, 3 seconds",
         "Resumes at 1:02:03 \u00b7 Start Over is available in the player"},
        {{Kind::completed, std::nullopt, at(1)}, "Watched", "Watched", "Watched \u2014 starts from the beginning"},
        {FileHistoryStatus::notVideo, "Not a video", "Not a video, cannot be played", "Not watched yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        // The expected texts hold dashes and middle dots beyond Latin-1 or ASCII, hence fromUtf8.
        EXPECT_EQ(c.status.progressText(), QString::fromUtf8(c.progress));
        EXPECT_EQ(c.status.spokenValue(), QString::fromUtf8(c.spoken));
        EXPECT_EQ(c.status.hint(), QString::fromUtf8(c.hint));
    }
}

} // namespace
