/*
 * Recognises subtitle files by their extension and derives language, forced and SDH marks from the
 * words of their names and folders. Both all and companions pass entries through describe, which
 * cuts names into words with tokens and asks languageCode about them until one is a language; the
 * results are then sorted by path. languageName, title and detail turn a finished description into
 * display text. The lookup tables are function-local statics that are filled on first use and read
 * after that.
 */
#include "Core/SubtitleCatalog.h"

#include "Core/FileTree.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace {

// ICU's display name of a language code, or nothing where ICU only echoes
// the code back.
std::optional<QString> displayLanguage(const QString& code, const icu::Locale& in)
{
    const QByteArray ascii = code.toLatin1();
    icu::UnicodeString name;
    icu::Locale(ascii.constData()).getDisplayLanguage(in, name);
    std::string utf8;
    name.toUTF8String(utf8);
    QString result = QString::fromStdString(utf8);
    if (result.isEmpty() || result.compare(code, Qt::CaseInsensitive) == 0)
        return std::nullopt;
    return result;
}

const icu::Locale& english()
{
    static const icu::Locale locale("en");
    return locale;
}

// QLocale::name gives a form such as de_DE, which ICU accepts as a locale id. The temporary byte
// array lives to the end of the full expression, long enough for the constructor to read it.
icu::Locale icuLocale(const QLocale& locale)
{
    return icu::Locale(locale.name().toLatin1().constData());
}

// Short file-name words that must not pass as language codes. languageCode asks here after the
// name table has failed, so a word that is a language name there still wins.
const QSet<QString>& nonLanguageTokens()
{
    static const QSet<QString> words = {
        QStringLiteral("sdh"), QStringLiteral("cc"),  QStringLiteral("web"), QStringLiteral("rip"),
        QStringLiteral("dub"), QStringLiteral("sub"), QStringLiteral("subs"), QStringLiteral("hdr"),
        QStringLiteral("dv"),  QStringLiteral("ac"),  QStringLiteral("dts"), QStringLiteral("aac"),
        QStringLiteral("srt"), QStringLiteral("ass"), QStringLiteral("ssa"), QStringLiteral("vtt")};
    return words;
}

// Lower-case one-word language names (English and own) -> two-letter code.
const QHash<QString, QString>& languageNames()
{
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> result;
        auto store = [&result](const std::optional<QString>& name, const QString& code) {
            if (!name)
                return;
            const QString lower = name->toLower();
            // Lookups are made one token at a time, so a name with a space could not be found.
            // Where two codes share a name, insert keeps the one stored last.
            if (!lower.contains(u' '))
                result.insert(lower, code);
        };
        // ICU's list ends with a null pointer and also holds three-letter codes, which the size
        // test skips.
        for (const char* const* codes = uloc_getISOLanguages(); *codes != nullptr; ++codes) {
            const QString code = QString::fromLatin1(*codes);
            if (code.size() != 2)
                continue;
            // For de this stores german, then deutsch, both leading to de.
            store(displayLanguage(code, english()), code);
            store(displayLanguage(code, icu::Locale(*codes)), code);
        }
        return result;
    }();
    return names;
}

// `name` without the part from its last dot on; the whole name without a dot.
QString withoutExtension(const QString& name)
{
    // A leading dot counts as well: .srt gives an empty string.
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

bool containsAny(const QSet<QString>& words, std::initializer_list<const char16_t*> wanted)
{
    return std::any_of(wanted.begin(), wanted.end(),
                       [&words](const char16_t* word) { return words.contains(QString::fromUtf16(word)); });
}

void sortByPath(std::vector<SubtitleFile>& files)
{
    const FileTreeOrder::Comparator order;
    std::stable_sort(files.begin(), files.end(), [&order](const SubtitleFile& a, const SubtitleFile& b) {
        return order.compare(a.entry.path, b.entry.path) < 0;
    });
}

} // namespace

namespace SubtitleCatalog {

QStringList tokens(const QString& text)
{
    QStringList result;
    QString current;
    // Marks stay with their letters, so an accent written as a combining character does not split
    // a word. Example: Movie.EN-Forced gives movie, en, forced.
    for (QChar c : text.toLower()) {
        if (c.isLetterOrNumber() || c.isMark()) {
            current.append(c);
        } else if (!current.isEmpty()) {
            result.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        result.append(current);
    return result;
}

std::optional<QString> languageCode(const QString& token)
{
    const QString lower = token.toLower();
    if (lower.size() < 2 || !std::all_of(lower.begin(), lower.end(), [](QChar c) { return c.isLetter(); }))
        return std::nullopt;
    const auto named = languageNames().constFind(lower);
    if (named != languageNames().constEnd())
        return *named;
    if (lower.size() > 3 || nonLanguageTokens().contains(lower))
        return std::nullopt;
    // Only ASCII letters can form a code the locale data knows.
    if (!std::all_of(lower.begin(), lower.end(), [](QChar c) { return c >= u'a' && c <= u'z'; }))
        return std::nullopt;
    // An English name from ICU is what proves a code: en yields English and is returned as en.
    const std::optional<QString> name = displayLanguage(lower, english());
    if (!name || name->toLower() == lower)
        return std::nullopt;
    return lower;
}

std::optional<SubtitleFile::Format> format(const QString& extension)
{
    const QString lower = extension.toLower();
    for (SubtitleFile::Format candidate : allSubtitleFormats) {
        const std::string_view raw = rawValue(candidate);
        if (lower == QLatin1StringView(raw.data(), static_cast<qsizetype>(raw.size())))
            return candidate;
    }
    return std::nullopt;
}

std::optional<SubtitleFile> describe(const TorrentEntry& entry, const std::optional<QString>& matchedStem)
{
    const qsizetype dot = entry.name.lastIndexOf(u'.');
    if (dot < 0)
        return std::nullopt;
    const std::optional<SubtitleFile::Format> fileFormat = format(entry.name.mid(dot + 1));
    if (!fileFormat)
        return std::nullopt;

    QString stem = entry.name.left(dot);
    // Cuts by length, since companions has compared the names without case. With matchedStem
    // French.Movie, the stem French.Movie.en leaves .en, so the title's French is not taken for
    // the subtitle's language.
    if (matchedStem)
        stem = stem.mid(std::min(matchedStem->size(), stem.size()));

    const QStringList nameWords = tokens(stem);
    std::vector<QStringList> folderWords; // innermost folder first
    const QStringList components = entry.folder.split(u'/', Qt::SkipEmptyParts);
    for (auto it = components.crbegin(); it != components.crend(); ++it)
        folderWords.push_back(tokens(*it));

    SubtitleFile file;
    file.entry = entry;
    file.format = *fileFormat;
    for (const QString& word : nameWords) {
        if ((file.languageCode = languageCode(word)))
            break;
    }
    // Folders are asked when the name gave no language, from the innermost outwards:
    // Subs/English/2.srt gets en from English. The loop condition stops the walk once a folder has
    // answered.
    for (auto folder = folderWords.cbegin(); !file.languageCode && folder != folderWords.cend(); ++folder) {
        for (const QString& word : *folder) {
            if ((file.languageCode = languageCode(word)))
                break;
        }
    }

    const QSet<QString> nameSet(nameWords.cbegin(), nameWords.cend());
    // A mark in the name shuts out the folders: x.forced.srt inside an SDH folder is forced but
    // not SDH. Folder words of all levels count when the name has neither mark.
    if (nameSet.contains(QStringLiteral("forced"))) {
        file.isForced = true;
        file.isSDH = containsAny(nameSet, {u"sdh", u"cc"});
    } else if (containsAny(nameSet, {u"sdh", u"cc"})) {
        file.isSDH = true;
    } else {
        QSet<QString> allFolderWords;
        for (const QStringList& words : folderWords)
            for (const QString& word : words)
                allFolderWords.insert(word);
        file.isForced = allFolderWords.contains(QStringLiteral("forced"));
        file.isSDH = containsAny(allFolderWords, {u"sdh", u"cc"});
    }
    return file;
}

std::vector<SubtitleFile> all(const std::vector<TorrentEntry>& entries)
{
    std::vector<SubtitleFile> result;
    for (const TorrentEntry& entry : entries) {
        if (std::optional<SubtitleFile> file = describe(entry))
            result.push_back(std::move(*file));
    }
    sortByPath(result);
    return result;
}

std::vector<SubtitleFile> all(const TorrentContents& contents)
{
    return all(contents.entries);
}

std::vector<SubtitleFile> companions(const TorrentEntry& video, const std::vector<TorrentEntry>& entries)
{
    const QString stem = withoutExtension(video.name);
    // With an empty stem the prefix would be a bare dot and match each name that begins with one.
    if (stem.isEmpty())
        return {};
    // The dot belongs to the prefix so that Movie.mkv gets Movie.en.srt but not Movie2.srt.
    const QString prefix = stem.toLower() + u'.';
    std::vector<SubtitleFile> result;
    for (const TorrentEntry& entry : entries) {
        // The video's own name has the prefix too, so its id is ruled out first.
        if (entry.id == video.id || !entry.name.toLower().startsWith(prefix))
            continue;
        if (std::optional<SubtitleFile> file = describe(entry, stem))
            result.push_back(std::move(*file));
    }
    sortByPath(result);
    return result;
}

std::vector<SubtitleFile> companions(const TorrentEntry& video, const TorrentContents& contents)
{
    return companions(video, contents.entries);
}

std::optional<QString> languageName(const SubtitleFile& file, const QLocale& locale)
{
    if (!file.languageCode)
        return std::nullopt;
    const std::optional<QString> name = displayLanguage(*file.languageCode, icuLocale(locale));
    if (!name)
        return std::nullopt;
    // Many locales write language names in lower case; French anglais becomes Anglais.
    // locale.toUpper follows that language's own casing rules, as Turkish i needs.
    return locale.toUpper(name->left(1)) + name->mid(1);
}

QString title(const SubtitleFile& file, const QLocale& locale)
{
    if (std::optional<QString> name = languageName(file, locale))
        return *name;
    return withoutExtension(file.entry.name);
}

QString detail(const SubtitleFile& file)
{
    QStringList parts{QCoreApplication::translate(
        "SubtitleFile", "File", "Subtitle track detail: loaded from a subtitle file of the torrent")};
    if (file.isForced)
        parts.append(QCoreApplication::translate("SubtitleFile", "Forced", "Subtitle track flag"));
    if (file.isSDH)
        parts.append(QCoreApplication::translate("SubtitleFile", "SDH",
                                                 "Subtitle track flag: subtitles for the deaf and hard of hearing"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

} // namespace SubtitleCatalog
