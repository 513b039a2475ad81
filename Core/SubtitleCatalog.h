#pragma once

// SubtitleCatalog: finds the subtitle files among a torrent's files and
// describes each from its name alone (extension, name words, folder words);
// no byte of a file is read. Pure functions, safe on any thread; the locale
// tables are built once, on first use.

#include "Core/SubtitleFile.h"
#include "Core/TorrentContents.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace SubtitleCatalog {

// Every subtitle file of the torrent, in path order (natural, stable).
std::vector<SubtitleFile> all(const TorrentContents& contents);
std::vector<SubtitleFile> all(const std::vector<TorrentEntry>& entries);

// The subtitle files named after `video` ("<video stem>." at the start of
// the name, case ignored), in path order. Their language and flags come from
// what follows the video's name, else from their folders.
std::vector<SubtitleFile> companions(const TorrentEntry& video, const TorrentContents& contents);
std::vector<SubtitleFile> companions(const TorrentEntry& video, const std::vector<TorrentEntry>& entries);

// The description of one file, or nothing when it is no subtitle file.
// `matchedStem`: as many leading characters of the stem are ignored.
std::optional<SubtitleFile> describe(const TorrentEntry& entry, const std::optional<QString>& matchedStem = {});

// The language code a word stands for: a language's English or own name
// gives its two-letter code; a two- or three-letter code the locale data
// knows is kept as written, lower case.
std::optional<QString> languageCode(const QString& token);

// The lower-case words of a text: split at every character that is no
// letter, mark or number; empty pieces dropped.
QStringList tokens(const QString& text);

// The format an extension names (case ignored), if any.
std::optional<SubtitleFile::Format> format(const QString& extension);

// The name of the file's language in `locale`, first character upper case.
std::optional<QString> languageName(const SubtitleFile& file, const QLocale& locale);
// The language name, else the file name without its extension.
QString title(const SubtitleFile& file, const QLocale& locale);
// "File", then "Forced" and "SDH" when marked, joined by " · ".
QString detail(const SubtitleFile& file);

} // namespace SubtitleCatalog
