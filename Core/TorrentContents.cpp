/*
 * Turns parsed metadata into the entries offered to the user and decides from them how opening
 * goes on. The constructor leaves padding files out and derives each entry's name, folder and
 * video flag from its path; start() then needs only those entries.
 */
#include "Core/TorrentContents.h"

#include <QHash>

const QSet<QString>& VideoCandidate::extensions() {
    static const QSet<QString> set{QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),
                                   QStringLiteral("mkv"), QStringLiteral("avi")};
    return set;
}

TorrentEntry TorrentEntry::fromFile(const TorrentFile& file) {
    TorrentEntry entry;
    const qsizetype slash = file.path.lastIndexOf(u'/');
    entry.name = slash < 0 ? file.path : file.path.mid(slash + 1);
    // "Season 1/a.mkv" gives the folder "Season 1/" and the name "a.mkv"; a slash at position 0
    // leaves the folder empty.
    if (slash > 0) entry.folder = file.path.left(slash) + u'/';
    const qsizetype dot = entry.name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : entry.name.mid(dot + 1).toLower();
    entry.isVideo = VideoCandidate::extensions().contains(extension);
    entry.id = file.index;
    entry.path = file.path;
    entry.size = file.length;
    return entry;
}

size_t qHash(const TorrentEntry& entry, size_t seed) noexcept {
    return qHashMulti(seed, entry.id, entry.name, entry.folder, entry.path, entry.size, entry.isVideo);
}

TorrentContents::TorrentContents(TorrentMetadata metadata_, QByteArray torrentData_, std::optional<MagnetLink> magnet_)
    : metadata(std::move(metadata_)), torrentData(std::move(torrentData_)), magnet(std::move(magnet_)) {
    for (const TorrentFile& file : metadata.playableFiles()) entries.push_back(TorrentEntry::fromFile(file));
}

std::vector<TorrentEntry> TorrentContents::videos() const {
    std::vector<TorrentEntry> result;
    for (const TorrentEntry& entry : entries) {
        if (entry.isVideo) result.push_back(entry);
    }
    return result;
}

TorrentContents::Start TorrentContents::start() const {
    const auto videoEntries = videos();
    if (videoEntries.empty()) return Start::noVideo();
    // A video exists at this point, so a sole entry must be it. One video beside one subtitle file
    // makes two entries and gives choose.
    if (entries.size() == 1) return Start::autoStart(entries.front());
    return Start::choose();
}
