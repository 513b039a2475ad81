#pragma once

// The audio and subtitle track lists the player window offers, built from
// what the player reports of its tracks. Pure values and functions; any
// thread (texts are translated with the application's current translators).

#include <QLocale>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The player's description of one elementary stream.
struct MediaStreamInfo {
    enum class Kind : std::uint8_t { audio, video, text, other };

    std::int32_t id = 0;
    Kind kind = Kind::other;
    std::optional<QString> language;
    std::optional<QString> description;
    // Four-character code as text, trailing spaces kept ("mp4a", "a52 ").
    std::optional<QString> codec;
    int channels = 0; // audio channel count; 0 when unknown

    friend bool operator==(const MediaStreamInfo&, const MediaStreamInfo&) = default;
};

// One selectable track.
struct MediaTrack {
    std::int32_t id = 0;
    QString title;
    QString detail;

    friend bool operator==(const MediaTrack&, const MediaTrack&) = default;
};

struct MediaTracks {
    std::vector<MediaTrack> audio;
    // The file's own subtitles first, then the attached files.
    std::vector<MediaTrack> subtitles;
    std::int32_t currentAudio = -1;
    std::int32_t currentSubtitle = -1;
    std::vector<std::int32_t> externalSubtitleIDs;

    // The empty value: no tracks, nothing current.
    MediaTracks() = default;

    // Builds both lists from the player's track ids (its -1 "no track" entry
    // included or not), its stream descriptions and current ids. Language
    // names use `locale`.
    MediaTracks(const std::vector<std::int32_t>& audioIDs, const std::vector<std::int32_t>& subtitleIDs,
                const std::vector<MediaStreamInfo>& streams, std::int32_t currentAudio,
                std::int32_t currentSubtitle, const QLocale& locale);

    // Moves the attached files' tracks (in attachment order, with their own
    // titles and details) to the end of the subtitle list; those the player
    // no longer lists are left out.
    MediaTracks placingExternal(const std::vector<MediaTrack>& attached) const;

    // The name of a language code in `locale` ("eng" -> "English"); the
    // trimmed code when the locale does not know it; nothing for "" and "und".
    static std::optional<QString> languageName(const QString& code, const QLocale& locale);
    // "mp4a" -> "AAC"; unknown codes upper-cased ("hevc" -> "HEVC").
    static QString codecName(const QString& code);
    // 0 -> "", 1 -> "Mono", 2 -> "2.0", 6 -> "5.1", 8 -> "7.1", else "<n> ch".
    static QString channelLayout(std::int64_t channels);

    friend bool operator==(const MediaTracks&, const MediaTracks&) = default;
};

Q_DECLARE_METATYPE(MediaTracks)
