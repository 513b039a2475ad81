/*
 * Turns libVLC's track ids and stream descriptions into the titles and details of a track menu.
 * The constructor indexes the streams by id and builds the audio and subtitle lists in the order
 * of the ids; each title comes from the language, the track's own name or a running number, in
 * that order of preference. Audio details name codec and channels, subtitle details the flags
 * found in the name. placingExternal() then works on a finished value and returns a changed copy,
 * with the attached subtitles moved to the end.
 */
#include "Playback/Player/MediaTracks.h"

#include "Core/SubtitleCatalog.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>

namespace {

// Leading and trailing spaces and tabs; line breaks stay.
QString trimmed(const QString& text)
{
    // Text that is all blanks ends with start equal to end and gives an empty string.
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

using SubtitleCatalog::tokens;

// Matches the untranslated form only, such as "Track 3"; such a name says nothing, so callers
// prefer the language or their own translated number.
bool isNumberedTrackName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^Track \\d+$"));
    return pattern.match(name).hasMatch();
}

QString numberedTitle(std::int64_t number)
{
    //: Track without language metadata
    return QCoreApplication::translate("MediaTracks", "Track %1").arg(number);
}

// Forced comes before SDH whatever their order in the name, and a name may give both.
std::vector<QString> subtitleFlags(const QString& name)
{
    const QStringList words = tokens(name);
    std::vector<QString> flags;
    if (words.contains(QStringLiteral("forced")))
        //: Subtitle track flag
        flags.push_back(QCoreApplication::translate("MediaTracks", "Forced"));
    if (words.contains(QStringLiteral("sdh")))
        //: Subtitle track flag: subtitles for the deaf and hard of hearing
        flags.push_back(QCoreApplication::translate("MediaTracks", "SDH"));
    return flags;
}

// Tells whether the name is worth showing beside the language. With english, forced and sdh as the
// known words, a name made of english and sdh adds nothing, while one that also has commentary
// does. The flags count as known because the subtitle detail already shows them.
bool addsInformation(const QString& name, const QString& languageName)
{
    if (isNumberedTrackName(name))
        return false;
    QSet<QString> known;
    for (const QString& word : tokens(languageName))
        known.insert(word);
    known.insert(QStringLiteral("forced"));
    known.insert(QStringLiteral("sdh"));
    const QStringList words = tokens(name);
    if (words.isEmpty())
        return false;
    for (const QString& word : words)
        if (!known.contains(word))
            return true;
    return false;
}

// Codec "mp4a" with 6 channels gives "AAC 5.1". A part that is unknown is left out before joining,
// so no stray space remains.
QString audioDetail(const MediaStreamInfo* info)
{
    if (info == nullptr)
        return {};
    QStringList parts;
    if (info->codec) {
        const QString codec = MediaTracks::codecName(*info->codec);
        if (!codec.isEmpty())
            parts.append(codec);
    }
    const QString layout = MediaTracks::channelLayout(info->channels);
    if (!layout.isEmpty())
        parts.append(layout);
    return parts.join(u' ');
}

MediaTrack track(std::int32_t id, std::int64_t number, const MediaStreamInfo* info, bool audio, const QLocale& locale)
{
    MediaTrack result;
    result.id = id;
    // An id without a stream description still gets an entry, so it can be selected; its detail
    // stays empty.
    if (info == nullptr) {
        result.title = numberedTitle(number);
        return result;
    }
    std::optional<QString> language;
    // An undetermined language leaves this empty, and the title falls through to the name or
    // number.
    if (info->language)
        language = MediaTracks::languageName(*info->language, locale);
    std::optional<QString> name;
    if (info->description) {
        const QString text = trimmed(*info->description);
        if (!text.isEmpty())
            name = text;
    }
    const std::vector<QString> flags = name ? subtitleFlags(*name) : std::vector<QString>{};

    if (language) {
        if (name && addsInformation(*name, *language))
            //: Track title: language, then the track name from the file
            result.title = QCoreApplication::translate("MediaTracks", "%1 — %2").arg(*language, *name);
        else
            result.title = *language;
    } else if (name && !isNumberedTrackName(*name)) {
        result.title = *name;
    } else {
        result.title = numberedTitle(number);
    }

    if (audio) {
        result.detail = audioDetail(info);
    } else {
        QStringList parts;
        for (const QString& flag : flags)
            parts.append(flag);
        result.detail = parts.join(QStringLiteral(" · "));
    }
    return result;
}

std::vector<MediaTrack> trackList(const std::vector<std::int32_t>& ids,
                                  const std::map<std::int32_t, const MediaStreamInfo*>& byID, bool audio,
                                  const QLocale& locale)
{
    std::vector<MediaTrack> list;
    std::int64_t number = 0;
    for (std::int32_t id : ids) {
        // Skipped before counting, so the "Disable" entry uses up no number: ids -1, 3, 5 are
        // numbered 1 and 2. A titled track still takes its number, so an untitled id 5 becomes
        // "Track 2".
        if (id == -1)
            continue;
        ++number;
        const auto found = byID.find(id);
        list.push_back(track(id, number, found == byID.end() ? nullptr : found->second, audio, locale));
    }
    return list;
}

} // namespace

MediaTracks::MediaTracks(const std::vector<std::int32_t>& audioIDs, const std::vector<std::int32_t>& subtitleIDs,
                         const std::vector<MediaStreamInfo>& streams, std::int32_t currentAudio,
                         std::int32_t currentSubtitle, const QLocale& locale)
    : currentAudio(currentAudio)
    , currentSubtitle(currentSubtitle)
{
    // The map points into `streams`, which is enough because it is used only within this
    // constructor.
    std::map<std::int32_t, const MediaStreamInfo*> byID;
    for (const MediaStreamInfo& info : streams)
        byID.emplace(info.id, &info); // the first description of an id counts
    audio = trackList(audioIDs, byID, true, locale);
    subtitles = trackList(subtitleIDs, byID, false, locale);
}

// Subtitles 2, 3, 4 with attached 3 and 9 give 2, 4, 3, and 3 as the external id: 9 is dropped
// because the player doesn't list it. The attached entry replaces the listed one, so its title and
// detail are the ones shown.
MediaTracks MediaTracks::placingExternal(const std::vector<MediaTrack>& attached) const
{
    MediaTracks result = *this;
    std::vector<MediaTrack> kept;
    for (const MediaTrack& track : attached) {
        for (const MediaTrack& listed : subtitles) {
            if (listed.id == track.id) {
                kept.push_back(track);
                // One match is enough; going on would keep the track again if the player listed
                // its id twice.
                break;
            }
        }
    }
    result.subtitles.clear();
    for (const MediaTrack& listed : subtitles) {
        bool external = false;
        for (const MediaTrack& track : kept)
            external = external || track.id == listed.id;
        if (!external)
            result.subtitles.push_back(listed);
    }
    result.externalSubtitleIDs.clear();
    for (const MediaTrack& track : kept) {
        result.subtitles.push_back(track);
        result.externalSubtitleIDs.push_back(track.id);
    }
    return result;
}

// In an English locale "ger" becomes "de" and then "German". Gives nothing for an empty code or
// "und", and the code itself when no name is known.
std::optional<QString> MediaTracks::languageName(const QString& code, const QLocale& locale)
{
    const QString trimmedCode = trimmed(code);
    if (trimmedCode.isEmpty() || trimmedCode.compare(QStringLiteral("und"), Qt::CaseInsensitive) == 0)
        return std::nullopt;

    // Files declare two- and three-letter codes (ISO 639-1, -2/B, -2/T, -3);
    // the locale data names the shortest form.
    QString lookup = trimmedCode;
    const QLocale::Language language = QLocale::codeToLanguage(trimmedCode);
    if (language != QLocale::AnyLanguage && language != QLocale::C) {
        const QString shortest = QLocale::languageToCode(language, QLocale::ISO639Part1);
        // A language without a two-letter code keeps its longer one; a code Qt doesn't know goes
        // to ICU as the file spelled it.
        lookup = shortest.isEmpty() ? QLocale::languageToCode(language) : shortest;
    }
    const icu::Locale display(locale.name().toUtf8().constData());
    icu::UnicodeString name;
    icu::Locale(lookup.toUtf8().constData()).getDisplayLanguage(display, name);
    std::string utf8;
    name.toUTF8String(utf8);
    const QString displayName = QString::fromStdString(utf8);
    // ICU answers with the code itself when it has no name for the language, so an echo counts as
    // not found.
    if (displayName.isEmpty() || displayName.compare(lookup, Qt::CaseInsensitive) == 0
        || displayName.compare(trimmedCode, Qt::CaseInsensitive) == 0)
        return trimmedCode;
    // Many languages write language names in lower case, such as "français"; as a title it becomes
    // "Français".
    return locale.toUpper(displayName.left(1)) + displayName.mid(1);
}

QString MediaTracks::codecName(const QString& code)
{
    static const std::map<QString, QString> names = {
        {QStringLiteral("mp4a"), QStringLiteral("AAC")},   {QStringLiteral("a52"), QStringLiteral("AC3")},
        {QStringLiteral("eac3"), QStringLiteral("E-AC3")}, {QStringLiteral("dts"), QStringLiteral("DTS")},
        {QStringLiteral("mpga"), QStringLiteral("MP3")},   {QStringLiteral("mp3"), QStringLiteral("MP3")},
        {QStringLiteral("opus"), QStringLiteral("Opus")},  {QStringLiteral("vorb"), QStringLiteral("Vorbis")},
        {QStringLiteral("flac"), QStringLiteral("FLAC")},  {QStringLiteral("alac"), QStringLiteral("ALAC")},
        {QStringLiteral("truehd"), QStringLiteral("TrueHD")}, {QStringLiteral("mlp"), QStringLiteral("TrueHD")},
        {QStringLiteral("lpcm"), QStringLiteral("PCM")},   {QStringLiteral("araw"), QStringLiteral("PCM")},
        {QStringLiteral("s16l"), QStringLiteral("PCM")},   {QStringLiteral("s24l"), QStringLiteral("PCM")},
        {QStringLiteral("fl32"), QStringLiteral("PCM")},
    };
    // The table's keys are lower case, so the lookup ignores the case of the code. A code not in
    // the table is shown in capitals, and an empty one stays empty, which audioDetail() leaves
    // out.
    const QString key = trimmed(code).toLower();
    const auto found = names.find(key);
    if (found != names.end())
        return found->second;
    return key.toUpper();
}

// Zero means the count is unknown and gives no text. Counts without a layout name here are shown
// as a number, so 3 gives "3 ch".
QString MediaTracks::channelLayout(std::int64_t channels)
{
    switch (channels) {
    case 0: return {};
    //: Audio channel layout
    case 1: return QCoreApplication::translate("MediaTracks", "Mono");
    case 2: return QStringLiteral("2.0");
    case 6: return QStringLiteral("5.1");
    case 8: return QStringLiteral("7.1");
    default:
        //: Audio channel count
        return QCoreApplication::translate("MediaTracks", "%1 ch").arg(channels);
    }
}
