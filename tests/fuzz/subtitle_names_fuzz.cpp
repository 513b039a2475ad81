// Torrent file names through the subtitle catalog and groups, and raw bytes
// through the validator: any input gives a result, and the groups keep
// every subtitle file exactly once.
//
// Input: line 1 is the search query, line 2 picks the video (a number taken
// modulo the entry count; empty: no video); every further line is a path.
#include "Core/SubtitleCatalog.h"
#include "Core/SubtitleGroups.h"
#include "Core/SubtitleValidator.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (SubtitleFile::Format format : allSubtitleFormats)
        (void)SubtitleValidator::isPlausible(bytes, format);

    const QList<QByteArray> lines = bytes.split('\n');
    const QString query = QString::fromUtf8(lines.value(0));
    std::vector<TorrentEntry> entries;
    for (qsizetype i = 2; i < lines.size() && entries.size() < 4096; ++i) {
        const auto index = static_cast<std::int64_t>(entries.size());
        entries.push_back(TorrentEntry::fromFile(
            TorrentFile{index, QString::fromUtf8(lines[i]), static_cast<std::int64_t>(lines[i].size()) * 977, 0, false}));
    }
    std::optional<TorrentEntry> video;
    bool numeric = false;
    const qulonglong pick = lines.value(1).toULongLong(&numeric);
    if (numeric && !entries.empty())
        video = entries[pick % entries.size()];

    const std::vector<SubtitleFile> files = SubtitleCatalog::all(entries);
    QSet<std::int64_t> subtitleIDs;
    for (const SubtitleFile& file : files) {
        subtitleIDs.insert(file.entry.id);
        (void)SubtitleCatalog::title(file, QLocale::c());
        (void)SubtitleCatalog::detail(file);
    }
    if (video) {
        for (const SubtitleFile& companion : SubtitleCatalog::companions(*video, entries))
            if (companion.entry.id == video->id || !subtitleIDs.contains(companion.entry.id))
                std::abort();
    }

    const SubtitleGroups groups(files, video);
    if (groups.rowCount() != static_cast<std::int64_t>(files.size()))
        std::abort();
    QSet<std::int64_t> seen;
    for (const SubtitleFile& file : groups.allFiles()) {
        if (seen.contains(file.entry.id))
            std::abort();
        seen.insert(file.entry.id);
    }
    if (seen != subtitleIDs)
        std::abort();
    const SubtitleGroups::Match match = groups.matching(query);
    if (match.groups.rowCount() > groups.rowCount())
        std::abort();
    (void)groups.preselection({});
    (void)groups.defaultExpanded();
    return 0;
}
