/*
 * Pins how the subtitle files of one torrent are split into a section for the current video and
 * one per folder, and what the resulting value answers about headers, search, selection,
 * preselection and default expansion. Paths become torrent entries, the catalog turns these into
 * subtitle files, and the groups are built from them with an optional video. outline flattens the
 * result to one string for comparison. Several tests share one nine-file torrent whose list
 * positions serve as file ids, so reordering it breaks the expected numbers.
 */
#include "Core/SubtitleGroups.h"

#include "Core/SubtitleCatalog.h"
#include "Core/Models/task_harness.h"
#include "Core/Subtitles/subtitle_fixtures.h"

#include <QStringList>

#include <gtest/gtest.h>

using subtitle_fixtures::entriesOf;
using subtitle_fixtures::entry;

namespace {

std::vector<SubtitleFile> filesOf(const std::vector<const char*>& paths)
{
    return SubtitleCatalog::all(entriesOf(paths));
}

// "title: name, name" per section, sections joined with " | ".
QString outline(const SubtitleGroups& groups)
{
    QStringList sections;
    for (const SubtitleSection& section : groups.sections) {
        QStringList names;
        for (const SubtitleFile& file : section.files)
            names.append(file.entry.name);
        sections.append(section.title + QStringLiteral(": ") + names.join(QStringLiteral(", ")));
    }
    return sections.join(QStringLiteral(" | "));
}

// One torrent through the name and the episode rules.
const std::vector<const char*> kShow = {
    "Pack/Season 1/Show.S01E02.720p.English.srt", // 0 name rule
    "Pack/Season 1/show.s01e02.720p.srt",         // 1 name rule, case ignored
    "Pack/Subs/Show 1x02.srt",                    // 2 episode rule
    "Pack/Subs/Show.S01E03.srt",                  // 3 another episode
    "Pack/Extras/Show.s01e002.vtt",               // 4 episode rule: folder emptied
    "Pack/Season 1/Other.srt",                    // 5
    "Pack/Commentary/Director.R\u00E9alisateur.srt", // 6
    "AS01E02.srt",                                // 7 no token: a letter before S
    "Show.S01E0234.srt",                          // 8 no token: a digit after the episode
};

std::optional<TorrentEntry> showVideo()
{
    // Index 100 lies outside the 0 to 8 of kShow. A file with the video's own index is refused as
    // its subtitle, so a shared index would drop that file from the video's section.
    return entry(100, "Pack/Season 1/Show.S01E02.720p.mkv");
}

// Returns the first hit, so it suits names that occur once. The -1 for an absent name cannot clash
// with an id, as these start at 0.
std::int64_t idOf(const SubtitleGroups& groups, const QString& name)
{
    for (const SubtitleFile& file : groups.allFiles())
        if (file.entry.name == name)
            return file.entry.id;
    return -1;
}

} // namespace

TEST(EpisodeToken, ReadsBothFormsAndRefusesNeighbours)
{
    struct Case {
        const char* name;
        std::optional<EpisodeToken> token;
    };
    // Leading zeros carry no weight, so s01e002 and s1e2 both read as {1, 2}. An episode may have
    // three digits (345) but not four (0234), a season of three digits (123) is refused, and a
    // letter directly before the season spoils the token, as in AS01E02 and x1x02.
    const Case cases[] = {
        {"Show.S01E02.mkv", EpisodeToken{1, 2}},  {"show s1e2", EpisodeToken{1, 2}},
        {"Show 1x02.srt", EpisodeToken{1, 2}},    {"Show.s01e002.srt", EpisodeToken{1, 2}},
        {"S1E2 Pilot.mkv", EpisodeToken{1, 2}},   {"12X345", EpisodeToken{12, 345}},
        {"AS01E02.srt", std::nullopt},            {"S01E0234.srt", std::nullopt},
        {"S123E01", std::nullopt},                {"Movie.2020.mkv", std::nullopt},
        {"x1x02", std::nullopt},                  {"", std::nullopt},
        // The first pattern wins when both match.
        {"1x05 S02E03", EpisodeToken{2, 3}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EpisodeToken::read(QString::fromUtf8(c.name)), c.token) << c.name;
}

TEST(SubtitleGroups, BelongsByNameOrEpisode)
{
    // This name has no extension, so the whole of it is the stem. Case is ignored, and
    // "movie.en.srt" goes on with a dot after the stem while "movie2.srt" goes on with a digit.
    const TorrentEntry movie = entry(0, "Movie");
    EXPECT_TRUE(SubtitleGroups::belongs(entry(1, "movie.en.srt"), movie));
    EXPECT_FALSE(SubtitleGroups::belongs(entry(1, "movie2.srt"), movie));
    EXPECT_FALSE(SubtitleGroups::belongs(entry(0, "movie.en.srt"), movie)); // same index
    // Equal tokens are enough: both read as {1, 2}, although the names around them differ.
    EXPECT_TRUE(SubtitleGroups::belongs(entry(1, "Show.s01e002.srt"), entry(0, "S1E2 Pilot.mkv")));
    EXPECT_FALSE(SubtitleGroups::belongs(entry(1, "Show.S01E03.srt"), entry(0, "Show.S01E02.mkv")));
    EXPECT_TRUE(SubtitleGroups::belongs(entry(1, "Movie.2020.1080p.en.srt"), entry(0, "Movie.2020.1080p.mkv")));
}

TEST(SubtitleGroups, OneTorrentThroughTheRules)
{
    const SubtitleGroups groups(filesOf(kShow), showVideo());
    // Files 2, 0, 1 and 4 go to the video, in an order that follows neither index nor rule. Files
    // 7 and 8 have no folder and fall under Torrent, and 6, 5 and 3 stay in their own folders.
    EXPECT_EQ(outline(groups),
              QStringLiteral("For This Video: Show 1x02.srt, Show.S01E02.720p.English.srt, show.s01e02.720p.srt, "
                             "Show.s01e002.vtt | Torrent: AS01E02.srt, Show.S01E0234.srt | "
                             "Pack \u203A Commentary: Director.R\u00E9alisateur.srt | Pack \u203A Season 1: Other.srt | "
                             "Pack \u203A Subs: Show.S01E03.srt"));
    EXPECT_TRUE(groups.showsHeaders);
    // Rows count files and not headers: 4 + 2 + 1 + 1 + 1 over five sections.
    EXPECT_EQ(groups.rowCount(), 9);
    ASSERT_TRUE(groups.forThisVideo());
    EXPECT_EQ(groups.sections.front().id, SubtitleSectionID::forThisVideo());
    // The emptied folder has no section but keeps its titles.
    EXPECT_EQ(groups.folderTitles.value(4), QStringLiteral("Pack \u203A Extras"));
    EXPECT_EQ(groups.folderTitles.value(2), QStringLiteral("Pack \u203A Subs"));
    EXPECT_EQ(groups.folderTitles.value(7), QStringLiteral("Torrent"));
    EXPECT_EQ(groups.folderTitles.size(), 9);
    // The folders that the four matched files came from. Files 0 and 1 share Season 1, so three
    // ids remain, and Extras is among them though it has no section left.
    EXPECT_EQ(groups.matchFolders,
              (QSet<SubtitleSectionID>{SubtitleSectionID::folder(QStringLiteral("Pack/Season 1")),
                                       SubtitleSectionID::folder(QStringLiteral("Pack/Subs")),
                                       SubtitleSectionID::folder(QStringLiteral("Pack/Extras"))}));
    // Every file exactly once.
    QSet<std::int64_t> seen;
    // insert returns an iterator, so the comma operator discards it and yields true. A repeated id
    // stops at contains and fails the check.
    for (const SubtitleFile& file : groups.allFiles())
        EXPECT_TRUE(!seen.contains(file.entry.id) && (seen.insert(file.entry.id), true));
    EXPECT_EQ(seen.size(), 9);
    EXPECT_EQ(groups.file(6)->entry.path, QStringLiteral("Pack/Commentary/Director.R\u00E9alisateur.srt"));
    EXPECT_FALSE(groups.file(42));

    // Up to 20 files every section starts expanded.
    QSet<SubtitleSectionID> all;
    for (const SubtitleSection& section : groups.sections)
        all.insert(section.id);
    EXPECT_EQ(groups.defaultExpanded(), all);
}

TEST(SubtitleGroups, Headers)
{
    const SubtitleGroups none({}, showVideo());
    EXPECT_TRUE(none.sections.empty());
    EXPECT_FALSE(none.showsHeaders);
    EXPECT_EQ(none.rowCount(), 0);
    EXPECT_TRUE(none.defaultExpanded().isEmpty());
    EXPECT_EQ(none.preselection({}), std::nullopt);

    const SubtitleGroups noVideo(filesOf(kShow), std::nullopt);
    EXPECT_FALSE(noVideo.forThisVideo());
    EXPECT_TRUE(noVideo.matchFolders.isEmpty());
    EXPECT_EQ(noVideo.rowCount(), 9);

    // Headers depend on the number of sections: a single one hides them, be it a folder, the top
    // level or the video's own, and a second one shows them.
    const SubtitleGroups oneFolder(filesOf({"Subs/a.srt", "Subs/b.srt"}), std::nullopt);
    EXPECT_EQ(oneFolder.sections.size(), 1u);
    EXPECT_FALSE(oneFolder.showsHeaders);
    const SubtitleGroups topLevel(filesOf({"a.srt", "b.srt"}), std::nullopt);
    EXPECT_EQ(outline(topLevel), QStringLiteral("Torrent: a.srt, b.srt"));
    EXPECT_FALSE(topLevel.showsHeaders);

    const SubtitleGroups onlyVideo(filesOf({"Movie.en.srt", "Movie.fr.srt"}), entry(9, "Movie.mkv"));
    EXPECT_EQ(outline(onlyVideo), QStringLiteral("For This Video: Movie.en.srt, Movie.fr.srt"));
    EXPECT_FALSE(onlyVideo.showsHeaders);
    const SubtitleGroups videoAndFolder(filesOf({"Movie.en.srt", "Other.srt"}), entry(9, "Movie.mkv"));
    EXPECT_EQ(videoAndFolder.sections.size(), 2u);
    EXPECT_TRUE(videoAndFolder.showsHeaders);
}

TEST(SubtitleGroups, Search)
{
    const SubtitleGroups groups(filesOf(kShow), showVideo());
    struct Case {
        const char* query;
        QString outline;
        int expanded;
    };
    // Queries are trimmed and compared without regard to case or accents: REALISATEUR and the
    // lower-case form with é find the same file. The last number counts sections to expand, not
    // files.
    const Case cases[] = {
        {"  english\n", "For This Video: Show.S01E02.720p.English.srt", 1},
        {"REALISATEUR", "Pack \u203A Commentary: Director.R\u00E9alisateur.srt", 1},
        {"r\u00E9alisateur", "Pack \u203A Commentary: Director.R\u00E9alisateur.srt", 1},
        {"s01e03", "Pack \u203A Subs: Show.S01E03.srt", 1},
        {"nothing-like-it", "", 0},
    };
    for (const Case& c : cases) {
        const SubtitleGroups::Match match = groups.matching(QString::fromUtf8(c.query));
        EXPECT_EQ(outline(match.groups), c.outline) << c.query;
        EXPECT_EQ(match.expanded.size(), c.expanded) << c.query;
        // Headers and folder data are kept from the unfiltered groups.
        EXPECT_EQ(match.groups.showsHeaders, groups.showsHeaders);
        EXPECT_EQ(match.groups.folderTitles, groups.folderTitles);
        EXPECT_EQ(match.groups.matchFolders, groups.matchFolders);
    }
    const SubtitleGroups::Match blank = groups.matching(QStringLiteral(" \t\n "));
    // White space alone counts as no query and gives the groups back unchanged. An empty expanded
    // set therefore does not by itself mean that nothing was found.
    EXPECT_EQ(blank.groups, groups);
    EXPECT_TRUE(blank.expanded.isEmpty());
    const SubtitleGroups::Match two = groups.matching(QStringLiteral(".srt"));
    // Just the .vtt file drops out. The video's section keeps its other three files, so all five
    // sections still have a hit.
    EXPECT_EQ(two.expanded.size(), 5);
}

TEST(SubtitleGroups, SelectionAndPreselection)
{
    const SubtitleGroups groups(filesOf(kShow), showVideo());
    EXPECT_EQ(groups.selection(std::nullopt, QString()), std::nullopt);
    // A selection survives as long as its file exists and passes the query. File 7 is AS01E02.srt:
    // "fr" is not in it, while " as01 " matches after trimming.
    EXPECT_EQ(groups.selection(7, QString()), 7);
    EXPECT_EQ(groups.selection(7, QStringLiteral("fr")), std::nullopt);
    EXPECT_EQ(groups.selection(7, QStringLiteral(" as01 ")), 7);
    EXPECT_EQ(groups.selection(42, QString()), std::nullopt);

    const std::int64_t first = idOf(groups, QStringLiteral("Show 1x02.srt"));
    const std::int64_t second = idOf(groups, QStringLiteral("Show.S01E02.720p.English.srt"));
    // The argument holds ids to pass over. The first remaining file of the video's section is
    // taken, and once that section is used up nothing is offered from the other folders.
    EXPECT_EQ(groups.preselection({}), first);
    EXPECT_EQ(groups.preselection({first}), second);
    QSet<std::int64_t> everything;
    const std::optional<SubtitleSection> forThisVideo = groups.forThisVideo();
    ASSERT_TRUE(forThisVideo);
    for (const SubtitleFile& file : forThisVideo->files)
        everything.insert(file.entry.id);
    EXPECT_EQ(groups.preselection(everything), std::nullopt);
    EXPECT_EQ(SubtitleGroups(filesOf(kShow), std::nullopt).preselection({}), std::nullopt);
}

TEST(SubtitleGroups, TwentyOneFilesExpandOnlyTheMatches)
{
    // paths will hold bare pointers into these byte arrays, so storage has to outlive it. The
    // first file matches by name, the second by episode 2x5, and the loop adds C/file0 to C/file18
    // to reach 21.
    std::vector<QByteArray> storage = {"A/V.S02E05.en.srt", "B/x 2x5.srt"};
    for (int i = 0; storage.size() < 21; ++i)
        storage.push_back("C/file" + QByteArray::number(i) + ".srt");
    std::vector<const char*> paths;
    for (const QByteArray& path : storage)
        paths.push_back(path.constData());
    const TorrentEntry video = entry(99, "V.S02E05.mkv");

    const SubtitleGroups twentyOne(filesOf(paths), video);
    EXPECT_EQ(twentyOne.rowCount(), 21);
    // Past 20 files just the video's section and the folders of its matches start open; C, with 19
    // files, stays closed. A and B are listed although their sole files moved to the video and
    // left them without a section.
    EXPECT_EQ(twentyOne.defaultExpanded(),
              (QSet<SubtitleSectionID>{SubtitleSectionID::forThisVideo(), SubtitleSectionID::folder(QStringLiteral("A")),
                                       SubtitleSectionID::folder(QStringLiteral("B"))}));
    EXPECT_TRUE(SubtitleGroups(filesOf(paths), std::nullopt).defaultExpanded().isEmpty());

    // Dropping C/file18 brings the count to the limit of 20, where both sections start expanded
    // again.
    paths.pop_back();
    const SubtitleGroups twenty(filesOf(paths), video);
    EXPECT_EQ(twenty.rowCount(), 20);
    EXPECT_EQ(twenty.defaultExpanded().size(), static_cast<qsizetype>(twenty.sections.size()));
    EXPECT_EQ(twenty.sections.size(), 2u); // "For This Video" and C
}

TEST(SubtitleGroups, BuildRunsOffTheCallerAndGivesTheSameValue)
{
    auto out = task_harness::start(SubtitleGroups::build(filesOf(kShow), showVideo()));
    ASSERT_TRUE(task_harness::finish(out));
    ASSERT_TRUE(out->value);
    // The constructor, given the same input, supplies the reference value that the task's result
    // has to equal.
    EXPECT_EQ(*out->value, SubtitleGroups(filesOf(kShow), showVideo()));
}
