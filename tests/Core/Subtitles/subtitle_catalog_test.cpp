/*
 * Checks how file paths in a torrent are turned into described, sorted and titled subtitle files.
 * A path is split into tokens, single tokens are tried as language codes, and describe() combines
 * the results with the format and the forced and SDH flags. Selecting all subtitle files or the
 * companions of one video yields such descriptions in path order, and the title and detail texts
 * are made from them. The tests share no state; each builds its entries with the fixture helpers.
 */
#include "Core/SubtitleCatalog.h"

#include "Core/Subtitles/subtitle_fixtures.h"

#include <gtest/gtest.h>

using subtitle_fixtures::entriesOf;
using subtitle_fixtures::entry;
using Format = SubtitleFile::Format;

namespace {

// Reduces the files to their paths, so that one comparison checks both which files were kept and
// their order.
QStringList paths(const std::vector<SubtitleFile>& files)
{
    QStringList result;
    for (const SubtitleFile& file : files)
        result.append(file.entry.path);
    return result;
}

} // namespace

TEST(SubtitleCatalog, TokensSplitAtEverythingButLettersMarksAndNumbers)
{
    // Tokens come out in lower case, which lets later comparisons ignore case.
    EXPECT_EQ(SubtitleCatalog::tokens(QStringLiteral("Movie.2020.EN-forced.srt")),
              (QStringList{"movie", "2020", "en", "forced", "srt"}));
    // Runs of separators, also at the ends, leave no empty tokens, and letters outside ASCII do
    // not split a word.
    EXPECT_EQ(SubtitleCatalog::tokens(QStringLiteral("..__ Fran\u00E7ais [SDH] ..")), (QStringList{"fran\u00E7ais", "sdh"}));
    // A combining mark stays inside its word.
    EXPECT_EQ(SubtitleCatalog::tokens(QStringLiteral("Cafe\u0301-x")), (QStringList{"cafe\u0301", "x"}));
    EXPECT_TRUE(SubtitleCatalog::tokens(QString()).isEmpty());
    EXPECT_TRUE(SubtitleCatalog::tokens(QStringLiteral(". - _")).isEmpty());
}

TEST(SubtitleCatalog, LanguageCodeTable)
{
    struct Case {
        const char* token;
        std::optional<QString> code;
    };
    // A code is returned in the form it was written, only in lower case: "eng" stays "eng" and is
    // not shortened to "en". A language name gives the two-letter code, so "German" and "deutsch"
    // both give "de". A token must match as a whole, so "engl" and "en2" give nothing.
    const Case cases[] = {
        {"en", "en"},        {"EN", "en"},       {"eng", "eng"},         {"fre", "fre"},
        {"English", "en"},   {"german", "de"},   {"Fran\u00C3\u00A7ais", std::nullopt}, // mojibake is no name
        {"deutsch", "de"},   {"espa\u00C3\u00B1ol", std::nullopt},
        {"e", std::nullopt}, {"en2", std::nullopt}, {"", std::nullopt},   {"xx", std::nullopt},
        // Known to the locale data, yet words of release names.
        {"sdh", std::nullopt}, {"dv", std::nullopt}, {"sub", std::nullopt}, {"dts", std::nullopt},
        {"web", std::nullopt}, {"rip", std::nullopt}, {"cc", std::nullopt},  {"srt", std::nullopt},
        {"engl", std::nullopt}, {"forced", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SubtitleCatalog::languageCode(QString::fromUtf8(c.token)), c.code) << c.token;
    // The correctly encoded names, in contrast to the garbled ones in the table: accents are kept
    // and must match.
    EXPECT_EQ(SubtitleCatalog::languageCode(QStringLiteral("fran\u00E7ais")), QStringLiteral("fr"));
    EXPECT_EQ(SubtitleCatalog::languageCode(QStringLiteral("Espa\u00F1ol")), QStringLiteral("es"));
    // A token of extreme length must simply give no code.
    EXPECT_EQ(SubtitleCatalog::languageCode(QString(65536, u'a')), std::nullopt);
}

TEST(SubtitleCatalog, DescribeTable)
{
    struct Case {
        const char* path;
        std::optional<Format> format; // nothing: no subtitle file
        std::optional<QString> code;
        bool forced;
        bool sdh;
    };
    // The format comes from the text after the last dot, so ".srt" is a subtitle file and "srt" is
    // not. "cc" marks a file as SDH. The flags are judged together: in "SDH/Movie.Forced.srt" the
    // name mentions one, so the folder's SDH is ignored, while "Movie.srt" mentions none and takes
    // both from its folders.
    const Case cases[] = {
        {"Movie.en.srt", Format::srt, "en", false, false},
        {"MOVIE.SRT", Format::srt, std::nullopt, false, false},
        {"a.Ass", Format::ass, std::nullopt, false, false},
        {"a.ssa", Format::ssa, std::nullopt, false, false},
        {"a.vtt", Format::vtt, std::nullopt, false, false},
        {"subtitle.txt", std::nullopt, std::nullopt, false, false},
        {"srt", std::nullopt, std::nullopt, false, false},
        {"...", std::nullopt, std::nullopt, false, false},
        {".srt", Format::srt, std::nullopt, false, false},
        {"English.srt", Format::srt, "en", false, false},
        {"Eng.srt", Format::srt, "eng", false, false},
        {"E.srt", Format::srt, std::nullopt, false, false},
        {"En2.srt", Format::srt, std::nullopt, false, false},
        {"Movie.sub.dts.web.rip.srt", Format::srt, std::nullopt, false, false},
        {"Movie.2020.EN-forced.srt", Format::srt, "en", true, false},
        {"Movie.forced.cc.srt", Format::srt, std::nullopt, true, true},
        {"Movie.SDH.srt", Format::srt, std::nullopt, false, true},
        // The folders give the language when the name has none; the name wins.
        {"Subs/English/Show.S01E02.srt", Format::srt, "en", false, false},
        {"Subs/French/Show.S01E02.en.srt", Format::srt, "en", false, false},
        // Innermost folder first.
        {"German/Subs/French/Show.srt", Format::srt, "fr", false, false},
        // Once the name mentions a flag it decides both.
        {"SDH/Movie.Forced.srt", Format::srt, std::nullopt, true, false},
        {"Forced Subs/SDH/Movie.srt", Format::srt, std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        const std::optional<SubtitleFile> file = SubtitleCatalog::describe(entry(3, c.path));
        // Fatal, because the format is read from the expected value below and both sides must hold
        // one by then.
        ASSERT_EQ(file.has_value(), c.format.has_value()) << c.path;
        if (!file)
            continue;
        // The number is arbitrary; it shows that the entry is carried over into the result.
        EXPECT_EQ(file->entry.id, 3);
        EXPECT_EQ(file->format, *c.format) << c.path;
        EXPECT_EQ(file->languageCode, c.code) << c.path;
        EXPECT_EQ(file->isForced, c.forced) << c.path;
        EXPECT_EQ(file->isSDH, c.sdh) << c.path;
    }
}

TEST(SubtitleCatalog, DescribeWithMatchedStemReadsOnlyWhatFollowsTheVideoName)
{
    // "French" would give fr, but it is the video's own name.
    const auto file = SubtitleCatalog::describe(entry(1, "Subs/German/French.Connection.forced.srt"),
                                                QStringLiteral("French.Connection"));
    ASSERT_TRUE(file);
    // With the stem taken off only "forced" is left in the name. It gives the flag but no
    // language, so the search goes on to the folder "German".
    EXPECT_EQ(file->languageCode, QStringLiteral("de"));
    EXPECT_TRUE(file->isForced);
    EXPECT_FALSE(file->isSDH);
}

TEST(SubtitleCatalog, AllKeepsSubtitleFilesInNaturalPathOrder)
{
    const auto entries = entriesOf({"Movie.mkv", "b/Ep10.srt", "b/ep2.srt", "a.txt", "A/x.vtt", "b/Ep2.srt"});
    // Digits compare as numbers, so 2 comes before 10, and case does not separate names: plain
    // byte order would put "Ep10" ahead of "ep2".
    EXPECT_EQ(paths(SubtitleCatalog::all(entries)), (QStringList{"A/x.vtt", "b/ep2.srt", "b/Ep2.srt", "b/Ep10.srt"}));
    EXPECT_TRUE(SubtitleCatalog::all(std::vector<TorrentEntry>{}).empty());
}

TEST(SubtitleCatalog, CompanionsContinueTheVideoStemWithADot)
{
    // The stem is "Movie.2020". It is compared without case and without folders, so
    // "Subs/movie.2020.en.srt" belongs to it. "Movie.2020-en.srt" goes on with a dash, "Movie.srt"
    // lacks part of the stem, and the text file has no subtitle format.
    const auto entries = entriesOf({"Movie.2020.mkv", "Movie.2020.srt", "Subs/movie.2020.en.srt",
                                    "Movie.2020.Forced.EN.ass", "Movie.2020-en.srt", "Movie.srt",
                                    "Movie.2020.txt"});
    const auto companions = SubtitleCatalog::companions(entries[0], entries);
    EXPECT_EQ(paths(companions), (QStringList{"Movie.2020.Forced.EN.ass", "Movie.2020.srt", "Subs/movie.2020.en.srt"}));
    // The language is read from what follows the stem, here "Forced.EN".
    EXPECT_EQ(companions[0].languageCode, QStringLiteral("en"));
    EXPECT_TRUE(companions[0].isForced);
    // Nothing follows the stem in "Movie.2020.srt", so there is no token to give a language.
    EXPECT_EQ(companions[1].languageCode, std::nullopt);

    // "MovieExtras" begins with the stem but has no dot after it, so it belongs to another name.
    const auto short_ = entriesOf({"Movie.mkv", "Movie.srt", "movie.en.ass", "MovieExtras.srt"});
    EXPECT_EQ(paths(SubtitleCatalog::companions(short_[0], short_)), (QStringList{"movie.en.ass", "Movie.srt"}));

    // The video itself never is one, even when it is a subtitle file; an empty stem has none.
    const auto odd = entriesOf({"x.srt", ".mkv", ".srt", "x.srt.srt"});
    // The stem of "x.srt" is "x", which the file itself continues with a dot as well; it must be
    // left out as the video.
    EXPECT_EQ(paths(SubtitleCatalog::companions(odd[0], odd)), (QStringList{"x.srt.srt"}));
    // With an empty stem the dot rule alone would accept ".srt".
    EXPECT_TRUE(SubtitleCatalog::companions(odd[1], odd).empty());
}

TEST(SubtitleCatalog, TitleLanguageNameAndDetail)
{
    // Changed step by step below, so each expectation depends on the assignments before it.
    SubtitleFile file{entry(1, "Movie.fr.srt"), Format::srt, QStringLiteral("fr"), false, false};
    EXPECT_EQ(SubtitleCatalog::title(file, QLocale(QLocale::English)), QStringLiteral("French"));
    // The same code is named in the language of the locale passed in, with a capital first letter.
    EXPECT_EQ(SubtitleCatalog::title(file, QLocale(QLocale::French)), QStringLiteral("Fran\u00E7ais"));
    EXPECT_EQ(SubtitleCatalog::languageName(file, QLocale(QLocale::German)), QStringLiteral("Franz\u00F6sisch"));
    file.languageCode = QStringLiteral("eng");
    EXPECT_EQ(SubtitleCatalog::title(file, QLocale(QLocale::English)), QStringLiteral("English"));
    file.languageCode = QStringLiteral("xx");
    // No language is known for this code, so the title falls back to the file name without its
    // last extension, while languageName() gives nothing.
    EXPECT_EQ(SubtitleCatalog::title(file, QLocale(QLocale::English)), QStringLiteral("Movie.fr"));
    EXPECT_EQ(SubtitleCatalog::languageName(file, QLocale(QLocale::English)), std::nullopt);
    file.languageCode.reset();
    EXPECT_EQ(SubtitleCatalog::languageName(file, QLocale(QLocale::English)), std::nullopt);

    EXPECT_EQ(SubtitleCatalog::detail(file), QStringLiteral("File"));
    file.isForced = true;
    file.isSDH = true;
    // The flags follow the word "File" in a fixed order, parted by middle dots; a flag that is off
    // leaves no gap.
    EXPECT_EQ(SubtitleCatalog::detail(file), QStringLiteral("File \u00B7 Forced \u00B7 SDH"));
    file.isForced = false;
    EXPECT_EQ(SubtitleCatalog::detail(file), QStringLiteral("File \u00B7 SDH"));
}

TEST(SubtitleCatalog, HostileNamesGiveAResult)
{
    // A path 5000 folders deep, each folder naming a language, strains the search through the
    // folders.
    QString deep;
    for (int i = 0; i < 5000; ++i)
        deep += QStringLiteral("English/");
    const std::vector<TorrentEntry> entries = {
        entry(0, ""), entry(1, "...."), entry(2, (deep + "x.srt").toUtf8().constData()),
        entry(3, (QString(65536, u'a') + ".srt").toUtf8().constData()), entry(4, "////.vtt")};
    const auto files = SubtitleCatalog::all(entries);
    // The deep path, the long name and "////.vtt" have a subtitle extension; the empty path and
    // "...." do not.
    EXPECT_EQ(files.size(), 3u);
    // The results are dropped on purpose: each entry, even the one with an empty path, takes a
    // turn as the video, and the calls need only return.
    for (const TorrentEntry& video : entries)
        (void)SubtitleCatalog::companions(video, entries);
}
