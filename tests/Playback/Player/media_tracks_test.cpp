// Track lists: pure tables.
#include "Playback/Player/MediaTracks.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

using Kind = MediaStreamInfo::Kind;

// The trailing codec and channel count can be left out, as subtitle rows do; the result then has
// no codec and 0 channels, so no detail text comes from them.
MediaStreamInfo info(std::int32_t id, Kind kind, std::optional<QString> language, std::optional<QString> description,
                     std::optional<QString> codec = std::nullopt, int channels = 0)
{
    return MediaStreamInfo{id, kind, std::move(language), std::move(description), std::move(codec), channels};
}

// Titles contain language names written in a locale, so the locale is fixed here and the expected
// strings hold on a machine set to another language.
const QLocale english(QLocale::English, QLocale::UnitedStates);

// Each row goes through the full constructor. A title joins the language name with a track name
// that adds something: "eng" with "English" stays "English". "und" with "Track 4" has neither a
// language nor a real name, so the track's own position gives "Track 1".
TEST(MediaTracks, TitlesAndDetailsOfOneTrack)
{
    struct Case {
        const char* name;
        bool audio;
        MediaStreamInfo stream;
        QLocale locale;
        QString title;
        QString detail;
    };
    const QLocale french(QLocale::French, QLocale::France);
    const Case cases[] = {
        {"language and name equal", false, info(1, Kind::text, "eng", "English"), english, "English", ""},
        {"name adds information", false, info(1, Kind::text, "eng", "Director's Commentary"), english,
         "English — Director's Commentary", ""},
        {"unknown code, no name", false, info(1, Kind::text, "xx", std::nullopt), english, "xx", ""},
        {"und with numbered name", false, info(1, Kind::text, "und", "Track 4"), english, "Track 1", ""},
        {"forced with spaces", false, info(1, Kind::text, std::nullopt, "  Forced\t"), english, "Forced", "Forced"},
        {"flags of a subtitle", false, info(1, Kind::text, "en", "English (SDH, forced)"), english, "English",
         "Forced · SDH"},
        {"flags not shown for audio", true, info(1, Kind::audio, "en", "English (SDH, forced)"), english, "English",
         ""},
        {"three-letter bibliographic code", false, info(1, Kind::text, "fre", std::nullopt), english, "French", ""},
        {"name in a French locale", false, info(1, Kind::text, "fr", std::nullopt), french, "Français", ""},
        {"truehd 5.1", true, info(1, Kind::audio, std::nullopt, std::nullopt, "mlp ", 6), english, "Track 1",
         "TrueHD 5.1"},
        {"unknown codec stereo", true, info(1, Kind::audio, std::nullopt, std::nullopt, "twos", 2), english,
         "Track 1", "TWOS 2.0"},
        {"no codec, no channels", true, info(1, Kind::audio, std::nullopt, std::nullopt), english, "Track 1", ""},
        {"aac mono", true, info(1, Kind::audio, "eng", std::nullopt, "mp4a", 1), english, "English", "AAC Mono"},
    };
    for (const Case& c : cases) {
        // The single id must equal the id inside the row's stream, which is 1 throughout the
        // table, or the stream's language and codec would not be matched to the track.
        const std::vector<std::int32_t> ids = {1};
        const std::vector<std::int32_t> none;
        // The row's audio flag decides which of the two id lists holds the track; the other stays
        // empty. Both current ids are -1, meaning that nothing is selected.
        const MediaTracks tracks(c.audio ? ids : none, c.audio ? none : ids, {c.stream}, -1, -1, c.locale);
        const auto& list = c.audio ? tracks.audio : tracks.subtitles;
        // This has to stop the test on failure, because the next lines read element 0.
        ASSERT_EQ(list.size(), 1u) << c.name;
        EXPECT_EQ(list[0].title, c.title) << c.name;
        EXPECT_EQ(list[0].detail, c.detail) << c.name;
    }
}

TEST(MediaTracks, ListsNumberTracksInPlayerOrderWithoutTheDisableEntry)
{
    // Both id lists begin with -1, the disable entry, which must not become a track. Audio id 5
    // and subtitle ids 7 and 8 have no stream information, and id 9 has two entries, of which the
    // first is used.
    const MediaTracks tracks({-1, 3, 5}, {-1, 7, 8, 9}, {info(3, Kind::audio, "eng", std::nullopt, "a52 ", 6),
                                                         info(9, Kind::text, "und", "Track 4"),
                                                         info(9, Kind::text, "de", "Ignored duplicate")},
                             3, 8, english);
    ASSERT_EQ(tracks.audio.size(), 2u);
    EXPECT_EQ(tracks.audio[0], (MediaTrack{3, "English", "AC3 5.1"}));
    // The number is the position after the disable entry is dropped, not the id: id 5 is second
    // among 3 and 5, so it becomes "Track 2".
    EXPECT_EQ(tracks.audio[1], (MediaTrack{5, "Track 2", ""}));
    ASSERT_EQ(tracks.subtitles.size(), 3u);
    EXPECT_EQ(tracks.subtitles[0].title, "Track 1");
    // Id 9 is third among 7, 8 and 9. Its first entry, "und" with "Track 4", names nothing, so the
    // title is "Track 3" and the later German entry has no effect.
    EXPECT_EQ(tracks.subtitles[2], (MediaTrack{9, "Track 3", ""}));
    // The selection is kept as player ids, not as list indexes, so 3 here means the track with id
    // 3.
    EXPECT_EQ(tracks.currentAudio, 3);
    EXPECT_EQ(tracks.currentSubtitle, 8);
    EXPECT_TRUE(tracks.externalSubtitleIDs.empty());
    EXPECT_EQ(MediaTracks(), (MediaTracks{}));
    EXPECT_EQ(MediaTracks().currentSubtitle, -1);
}

TEST(MediaTracks, AttachedSubtitlesGoLastWithTheirOwnTitles)
{
    // Without stream information the tracks 2, 4 and 6 are titled by position, which lets the
    // attached titles below show up clearly.
    const MediaTracks tracks({}, {-1, 2, 4, 6}, {}, -1, 2, english);
    // The order of this argument decides the order at the end of the list: 6 comes before 4
    // although the player lists 4 first. Id 11 is not among the player's subtitles, so it is
    // dropped instead of being added.
    const MediaTracks placed = tracks.placingExternal({{6, "Movie.en.srt", "File"}, {4, "Movie.fr.srt", ""},
                                                       {11, "Gone.srt", ""}});
    ASSERT_EQ(placed.subtitles.size(), 3u);
    EXPECT_EQ(placed.subtitles[0].id, 2);
    EXPECT_EQ(placed.subtitles[1], (MediaTrack{6, "Movie.en.srt", "File"}));
    EXPECT_EQ(placed.subtitles[2], (MediaTrack{4, "Movie.fr.srt", ""}));
    EXPECT_EQ(placed.externalSubtitleIDs, (std::vector<std::int32_t>{6, 4}));
    // Moving tracks leaves the selection alone, since it refers to id 2 and not to a place in the
    // list.
    EXPECT_EQ(placed.currentSubtitle, 2);

    const MediaTracks unlisted = tracks.placingExternal({{11, "Gone.srt", ""}});
    EXPECT_EQ(unlisted.subtitles, tracks.subtitles);
    EXPECT_TRUE(unlisted.externalSubtitleIDs.empty());
}

TEST(MediaTracks, LanguageCodecAndLayoutNames)
{
    // No language is reported as nullopt for an empty code and for "und", whatever its case or
    // padding. A code the locale cannot name, such as "qqq", comes back unchanged so that the
    // title still shows something.
    EXPECT_EQ(MediaTracks::languageName("", english), std::nullopt);
    EXPECT_EQ(MediaTracks::languageName(" UND ", english), std::nullopt);
    EXPECT_EQ(MediaTracks::languageName(" de ", english), QString("German"));
    EXPECT_EQ(MediaTracks::languageName("qqq", english), QString("qqq"));
    EXPECT_EQ(MediaTracks::codecName("hevc"), "HEVC");
    // Codec lookup ignores case and surrounding spaces, which matters because four-character codes
    // can be padded, as in "mlp ".
    EXPECT_EQ(MediaTracks::codecName(" MP4A "), "AAC");
    EXPECT_EQ(MediaTracks::codecName("s24l"), "PCM");
    // Zero channels means unknown and gives no text. Counts without a usual layout name fall back
    // to the number, so 3 becomes "3 ch" while 6 becomes "5.1".
    const std::pair<int, QString> layouts[] = {{0, ""}, {1, "Mono"}, {2, "2.0"}, {3, "3 ch"},
                                               {6, "5.1"}, {8, "7.1"}, {12, "12 ch"}};
    for (const auto& [channels, text] : layouts)
        EXPECT_EQ(MediaTracks::channelLayout(channels), text) << channels;
}

} // namespace
