/*
 * Sorts subtitle files into picker sections: those that belong to the playing video first, the
 * rest by folder. The constructor does the grouping, and build runs it on the shared pool; the
 * remaining methods read the finished sections. matching produces a filtered copy for a search,
 * and selection uses it to drop a choice the query hides. preselection and defaultExpanded depend
 * on whether the video has a section of its own.
 */
#include "Core/SubtitleGroups.h"

#include "Core/Async/SharedPool.h"
#include "Core/FileTree.h"
#include "Core/SearchFolding.h"

#include <QCoreApplication>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

// The name without its last extension; a leading dot starts no extension.
QString stem(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? name : name.left(dot);
}

} // namespace

size_t qHash(const SubtitleSectionID& id, size_t seed) noexcept
{
    return qHashMulti(seed, static_cast<int>(id.kind()), id.key());
}

// The first pattern reads forms like S01E02, the second forms like 1x02. No letter or digit may
// stand before the token and no digit after it, so 1920x1080 gives none.
const std::array<QRegularExpression, 2>& EpisodeToken::patterns()
{
    static const std::array<QRegularExpression, 2> compiled = [] {
        std::array<QRegularExpression, 2> result = {
            QRegularExpression(QStringLiteral("(?<![0-9A-Za-z])[sS]([0-9]{1,2})[eE]([0-9]{1,3})(?![0-9])")),
            QRegularExpression(QStringLiteral("(?<![0-9A-Za-z])([0-9]{1,2})[xX]([0-9]{1,3})(?![0-9])"))};
        // Compiled here, once, so that later matches on any thread only read.
        for (QRegularExpression& pattern : result)
            pattern.optimize();
        return result;
    }();
    return compiled;
}

std::optional<EpisodeToken> EpisodeToken::read(const QString& name)
{
    // The first pattern that matches decides. Leading zeros vanish in toInt, so S01E02 and 1x2
    // both give season 1, episode 2.
    for (const QRegularExpression& pattern : patterns()) {
        if (!pattern.isValid())
            continue;
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        bool seasonOK = false;
        bool episodeOK = false;
        const int season = match.captured(1).toInt(&seasonOK);
        const int episode = match.captured(2).toInt(&episodeOK);
        if (seasonOK && episodeOK)
            return EpisodeToken{season, episode};
    }
    return std::nullopt;
}

// A file belongs by name or by episode. For Show.S01E02.mkv the first rule takes
// Show.S01E02.en.srt, and the second takes 1x02 English.srt, since both names read as season 1,
// episode 2. A video without an episode token has the first rule alone.
bool SubtitleGroups::belongs(const TorrentEntry& file, const TorrentEntry& video)
{
    if (file.id == video.id)
        return false;
    const QString videoStem = stem(video.name);
    if (!videoStem.isEmpty() && file.name.toLower().startsWith(videoStem.toLower() + u'.'))
        return true;
    const std::optional<EpisodeToken> videoToken = EpisodeToken::read(video.name);
    if (!videoToken)
        return false;
    const std::optional<EpisodeToken> fileToken = EpisodeToken::read(file.name);
    return fileToken && *fileToken == *videoToken;
}

SubtitleGroups::SubtitleGroups(const std::vector<SubtitleFile>& files, const std::optional<TorrentEntry>& video)
{
    std::vector<TorrentEntry> entries;
    entries.reserve(files.size());
    // Leads from a tree entry back to its subtitle file by id. The pointers refer into files, so
    // the vector must stay unchanged while the map is in use.
    QHash<std::int64_t, const SubtitleFile*> byIndex;
    for (const SubtitleFile& file : files) {
        entries.push_back(file.entry);
        byIndex.insert(file.entry.id, &file);
    }
    const FileTree tree(entries, {});
    const QString topTitle = QCoreApplication::translate(
        "SubtitleGroups", "Torrent", "Subtitle picker section for files at the top level of the torrent");

    std::vector<SubtitleFile> videoFiles;
    for (const FileTree::FileGroup& group : tree.fileGroups()) {
        const QString groupTitle = group.path.value_or(topTitle);
        std::vector<SubtitleFile> remaining;
        for (const TorrentEntry& entry : group.entries) {
            const SubtitleFile* file = byIndex.value(entry.id);
            if (file == nullptr)
                continue;
            // Recorded before the split, so a file moved to the video's section still has its
            // folder's title.
            folderTitles.insert(entry.id, groupTitle);
            if (video && belongs(entry, *video)) {
                videoFiles.push_back(*file);
                matchFolders.insert(SubtitleSectionID::folder(group.key));
            } else {
                remaining.push_back(*file);
            }
        }
        // A folder whose files have all moved to the video's section gets none of its own.
        if (!remaining.empty())
            sections.push_back(SubtitleSection{SubtitleSectionID::folder(group.key), groupTitle, std::move(remaining)});
    }
    if (!videoFiles.empty()) {
        const FileTreeOrder::Comparator order;
        // These files can come from several folders, so they are ordered by name rather than path;
        // equal names keep the order of the tree.
        std::stable_sort(videoFiles.begin(), videoFiles.end(), [&order](const SubtitleFile& a, const SubtitleFile& b) {
            return order.compare(a.entry.name, b.entry.name) < 0;
        });
        sections.insert(sections.begin(),
                        SubtitleSection{SubtitleSectionID::forThisVideo(),
                                        QCoreApplication::translate("SubtitleGroups", "For This Video",
                                                                    "Subtitle picker section for the files of the playing video"),
                                        std::move(videoFiles)});
    }
    showsHeaders = sections.size() >= 2;
}

QCoro::Task<SubtitleGroups> SubtitleGroups::build(std::vector<SubtitleFile> files, std::optional<TorrentEntry> video)
{
    // Both arguments are moved into the lambda, so the pooled work owns its data and refers to
    // nothing in the coroutine frame.
    QFuture<SubtitleGroups> future = Async::onSharedPool(
        [files = std::move(files), video = std::move(video)] { return SubtitleGroups(files, video); });
    co_return co_await future;
}

std::int64_t SubtitleGroups::rowCount() const
{
    std::int64_t count = 0;
    for (const SubtitleSection& section : sections)
        count += static_cast<std::int64_t>(section.files.size());
    return count;
}

std::vector<SubtitleFile> SubtitleGroups::allFiles() const
{
    std::vector<SubtitleFile> result;
    for (const SubtitleSection& section : sections)
        result.insert(result.end(), section.files.begin(), section.files.end());
    return result;
}

std::optional<SubtitleSection> SubtitleGroups::forThisVideo() const
{
    for (const SubtitleSection& section : sections) {
        if (section.id == SubtitleSectionID::forThisVideo())
            return section;
    }
    return std::nullopt;
}

std::optional<SubtitleFile> SubtitleGroups::file(std::int64_t id) const
{
    for (const SubtitleSection& section : sections) {
        for (const SubtitleFile& candidate : section.files) {
            if (candidate.entry.id == id)
                return candidate;
        }
    }
    return std::nullopt;
}

SubtitleGroups::Match SubtitleGroups::matching(const QString& query) const
{
    const QString trimmed = query.trimmed();
    // A query of spaces alone filters nothing: the full groups come back with no section marked as
    // expanded.
    if (trimmed.isEmpty())
        return Match{*this, {}};
    const QString folded = searchFolded(trimmed);
    Match result{SubtitleGroups(), {}};
    // Copied instead of counted again, so headers stay when a search leaves a single section.
    result.groups.showsHeaders = showsHeaders;
    result.groups.folderTitles = folderTitles;
    result.groups.matchFolders = matchFolders;
    for (const SubtitleSection& section : sections) {
        SubtitleSection kept{section.id, section.title, {}};
        for (const SubtitleFile& candidate : section.files) {
            if (searchFolded(candidate.entry.name).contains(folded))
                kept.files.push_back(candidate);
        }
        if (!kept.files.empty()) {
            // The id is taken before the move below empties kept.
            result.expanded.insert(kept.id);
            result.groups.sections.push_back(std::move(kept));
        }
    }
    return result;
}

std::optional<std::int64_t> SubtitleGroups::selection(std::optional<std::int64_t> selection,
                                                      const QString& query) const
{
    if (!selection || !matching(query).groups.file(*selection))
        return std::nullopt;
    return selection;
}

std::optional<std::int64_t> SubtitleGroups::preselection(const QSet<std::int64_t>& loaded) const
{
    const std::optional<SubtitleSection> section = forThisVideo();
    if (!section)
        return std::nullopt;
    // The section is in name order, so this picks the first file by name that is not loaded yet.
    for (const SubtitleFile& candidate : section->files) {
        if (!loaded.contains(candidate.entry.id))
            return candidate.entry.id;
    }
    return std::nullopt;
}

QSet<SubtitleSectionID> SubtitleGroups::defaultExpanded() const
{
    QSet<SubtitleSectionID> result;
    // With 21 rows and a section for the video, that section and the folders its files came from
    // open; without one, nothing does. With 20 rows or fewer each section opens.
    if (rowCount() > 20) {
        if (forThisVideo()) {
            result = matchFolders;
            result.insert(SubtitleSectionID::forThisVideo());
        }
        return result;
    }
    for (const SubtitleSection& section : sections)
        result.insert(section.id);
    return result;
}
