// The recently played list and the kept `.torrent` copies.
#include "Core/History/HistoryStoreCore.h"

#include "Core/History/HistoryLog.h"

#include <algorithm>
#include <limits>

namespace {

// The cap on rows from listed(). It also decides which copies stay, since reconcileCopies drops
// those of torrents outside these rows.
constexpr std::size_t maxRecents = 5;

qint64 msOrDistantPast(const std::optional<QDateTime>& date)
{
    // A missing date becomes the smallest value, so std::max in the callers ignores it and a
    // record that was never removed compares as later.
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

bool isVisible(const PlaybackRecord& record, const std::optional<QDateTime>& recentsClearedAt)
{
    // The later of the two hiding dates counts, and the comparison below is strict: with a hiding
    // date of 1000, a record last played at 1000 stays hidden and one played at 1001 shows.
    // removeFromRecents and clearRecents rely on equality hiding.
    const qint64 hiddenUntil = std::max(msOrDistantPast(record.removedFromRecentsAt), msOrDistantPast(recentsClearedAt));
    return record.hasPlayed && record.lastPlayedAt.toMSecsSinceEpoch() > hiddenUntil;
}

QString describe(const std::exception& error) { return QString::fromStdString(error.what()); }

// The keys of an identity in ascending code-point order ("v1:" before "v2:").
std::vector<QString> sortedKeys(const TorrentIdentity& torrent)
{
    std::vector<QString> keys = torrent.keys();
    std::sort(keys.begin(), keys.end(), utf8Less);
    return keys;
}

} // namespace

// For example, "v1:ab" gives "v1-ab.torrent". Windows doesn't allow a colon in a file name.
QString HistoryStoreCore::copyName(const QString& key)
{
    QString name = key;
    name.replace(u':', u'-');
    return name + QLatin1String(".torrent");
}

std::vector<HistoryStoreCore::Listed> HistoryStoreCore::listed() const
{
    // The first five of a stable sort by (lastPlayedAt, path) descending:
    // a partial sort with the document order as the last key.
    struct Candidate {
        qint64 time;
        std::size_t order;
        // Both pointers go into m_document, so the document must not change until the rows are
        // copied out below.
        const HistoryDocument::TorrentEntry* entry;
        const PlaybackRecord* record;
    };
    std::vector<Candidate> candidates;
    for (const auto& entry : m_document.torrents) {
        for (const auto& [file, record] : entry.files) {
            if (isVisible(record, m_document.recentsClearedAt))
                candidates.push_back({record.lastPlayedAt.toMSecsSinceEpoch(), candidates.size(), &entry, &record});
        }
    }
    const std::size_t count = std::min(candidates.size(), maxRecents);
    // std::partial_sort isn't stable. The order field makes the ranking total, so equal candidates
    // come out the same way each time.
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count), candidates.end(),
                      [](const Candidate& a, const Candidate& b) {
                          if (a.time != b.time)
                              return a.time > b.time;
                          const QString& x = a.record->file.path();
                          const QString& y = b.record->file.path();
                          if (x != y)
                              return utf8Less(y, x);
                          return a.order < b.order;
                      });
    std::vector<Listed> rows;
    rows.reserve(count);
    // Rows are copies, so reconcileCopies can go on using them while it resets names and magnet
    // links in the document.
    for (std::size_t i = 0; i < count; ++i)
        rows.push_back(Listed{candidates[i].entry->identity, *candidates[i].record, candidates[i].entry->name});
    return rows;
}

std::vector<HistoryStoreCore::Listed> HistoryStoreCore::recentsPlan()
{
    ensureLoaded();
    return listed();
}

HistoryStoreCore::CopyCheck HistoryStoreCore::checkCopy(const TorrentIdentity& torrent, std::size_t fromKey)
{
    ensureLoaded();
    // fromKey is an index into this sorted list. A walk over several calls therefore needs the
    // same torrent each time, or it would skip or repeat keys.
    const std::vector<QString> keys = sortedKeys(torrent);
    for (std::size_t index = fromKey; index < keys.size(); ++index) {
        const QString name = copyName(keys[index]);
        // Taken before the bytes are read: if the file is replaced in between, the result is
        // cached under the old signature and no longer matches at the next check.
        const auto signature = storage->copySignature(name);
        if (!signature)
            continue;
        if (const auto cached = checkedCopies.find(name);
            cached != checkedCopies.end() && cached->second.signature == *signature) {
            // A cached count answers without reading the file. A cached entry without a count
            // marks a copy already found unusable, so the next key is tried.
            if (cached->second.fileCount)
                return CopyCheck{true, cached->second.fileCount, {}, {}, {}, 0};
            continue;
        }
        std::optional<QByteArray> data;
        try {
            data = storage->readCopy(name);
        } catch (...) {
        }
        if (!data) {
            // A copy that gave no data is remembered as unusable under this signature, and is
            // passed over until the signature changes.
            checkedCopies[name] = CheckedCopy{*signature, std::nullopt};
            continue;
        }
        // Not answered yet: the caller validates the bytes, reports through storeValidation and,
        // if they fail, calls again with index + 1, the key after this one.
        return CopyCheck{false, std::nullopt, name, *signature, std::move(*data), index + 1};
    }
    return CopyCheck{};
}

void HistoryStoreCore::storeValidation(const QString& name, const CopySignature& signature, std::optional<int> fileCount)
{
    // An empty fileCount is stored too. It makes checkCopy skip this copy and lets keepCopy write
    // a new one.
    checkedCopies[name] = CheckedCopy{signature, fileCount};
}

RecentEntry HistoryStoreCore::recentEntry(const Listed& row, std::optional<int> copyFileCount)
{
    const PlaybackRecord& record = row.record;
    bool completed = false;
    if (record.hasPlayed) {
        completed = record.isCompleted;
        // Without a positive duration only the stored flag decides.
        if (!completed && record.durationMs && *record.durationMs > 0) {
            const std::int64_t duration = *record.durationMs;
            // Either rule is enough. For 10000 ms the first applies from 7000 and the second from
            // 9000; for 100000 ms they apply from 97000 and 90000. They meet at 30000 ms.
            completed = record.positionMs >= duration - 3000
                        || static_cast<double>(record.positionMs) >= 0.9 * static_cast<double>(duration);
        }
    }
    return RecentEntry{HistoryKey{row.identity, record.file},
                       row.torrentName,
                       record.positionMs,
                       record.durationMs,
                       record.lastPlayedAt,
                       completed,
                       copyFileCount.has_value(),
                       copyFileCount.has_value() && *copyFileCount >= 2};
}

std::vector<RecentEntry> HistoryStoreCore::recents(
    const std::function<std::optional<int>(const QByteArray&, const TorrentIdentity&)>& validate)
{
    std::vector<RecentEntry> entries;
    for (const Listed& row : recentsPlan()) {
        std::optional<int> count;
        std::size_t next = 0;
        // Ends because nextKey is always past the key just checked, so checkCopy finally runs out
        // of keys and answers with no count.
        for (;;) {
            CopyCheck step = checkCopy(row.identity, next);
            if (step.answered) {
                count = step.fileCount;
                break;
            }
            const auto validated = validate(step.data, row.identity);
            storeValidation(step.name, step.signature, validated);
            if (validated) {
                count = validated;
                break;
            }
            next = step.nextKey;
        }
        entries.push_back(recentEntry(row, count));
    }
    return entries;
}

bool HistoryStoreCore::removeFromRecents(const HistoryKey& key, const QDateTime& at)
{
    ensureLoaded();
    const auto entry = firstMatching(key.torrent);
    // Nothing to hide counts as success, and nothing is written.
    if (entry == m_document.torrents.end())
        return true;
    const auto record = entry->files.find(key.file);
    if (record == entry->files.end())
        return true;
    PlaybackRecord& stored = record->second;
    // Hidden even when the clock went back.
    stored.removedFromRecentsAt = at.toMSecsSinceEpoch() > stored.lastPlayedAt.toMSecsSinceEpoch()
                                      ? QDateTime::fromMSecsSinceEpoch(at.toMSecsSinceEpoch(), Qt::UTC)
                                      : stored.lastPlayedAt;
    // Runs after the new date is set, because listed() reads it, and before persist, so that
    // dropped names and magnet links are saved in the same write.
    reconcileCopies();
    dirty = true;
    return persist();
}

bool HistoryStoreCore::clearRecents(const QDateTime& at)
{
    ensureLoaded();
    // Takes the latest of the previous clearing, the given time and each lastPlayedAt, so the
    // clearing date never moves back. With at = 1000 and records played at 900 and 1500 it becomes
    // 1500, which hides both.
    qint64 latest = std::max(msOrDistantPast(m_document.recentsClearedAt), at.toMSecsSinceEpoch());
    for (const auto& entry : m_document.torrents) {
        for (const auto& [file, record] : entry.files)
            latest = std::max(latest, record.lastPlayedAt.toMSecsSinceEpoch());
    }
    m_document.recentsClearedAt = QDateTime::fromMSecsSinceEpoch(latest, Qt::UTC);
    reconcileCopies();
    dirty = true;
    if (!persist())
        return false;
    // The list is now empty, so reconcileCopies tried to remove each known copy. A name still here
    // is a file that could not be removed, and the call reports failure although the document was
    // saved.
    return knownCopies().empty();
}

std::optional<StoredTorrent> HistoryStoreCore::metadataCopy(const TorrentIdentity& torrent)
{
    ensureLoaded();
    for (const QString& key : sortedKeys(torrent)) {
        std::optional<QByteArray> data;
        try {
            data = storage->readCopy(copyName(key));
        } catch (...) {
            continue;
        }
        // An unreadable or empty copy isn't final: the torrent's next key may have another.
        if (!data || data->isEmpty())
            continue;
        const auto entry = firstMatching(torrent);
        // The bytes are returned even when the document has no entry for the torrent, then without
        // a magnet link.
        return StoredTorrent{std::move(*data), entry == m_document.torrents.end() ? std::nullopt : entry->magnetURI};
    }
    return std::nullopt;
}

// Removes files only. The entry keeps its name and magnet link, so the document needs no saving.
void HistoryStoreCore::discardMetadataCopy(const TorrentIdentity& torrent)
{
    ensureLoaded();
    for (const QString& key : torrent.keys())
        removeCopy(copyName(key));
}

// ---- copies

const std::set<QString>& HistoryStoreCore::knownCopies()
{
    // Storage is listed on first use; afterwards removeCopy and keepCopy keep the set up to date.
    if (!copyNames) {
        std::set<QString> names;
        try {
            for (const QString& name : storage->listCopies())
                names.insert(name);
        } catch (...) {
        }
        copyNames = std::move(names);
    }
    return *copyNames;
}

void HistoryStoreCore::reconcileCopies()
{
    const std::vector<Listed> rows = listed();
    std::set<QString> kept;
    for (const Listed& row : rows) {
        // Names for all keys of a row are kept, since its copy may be stored under any of them.
        for (const QString& key : row.identity.keys())
            kept.insert(copyName(key));
    }
    // Must be a copy: removeCopy assigns copyNames anew, which would invalidate a loop over the
    // returned reference.
    const std::set<QString> known = knownCopies();
    for (const QString& name : known) {
        if (kept.count(name) == 0)
            removeCopy(name);
    }
    for (auto& entry : m_document.torrents) {
        const bool onList = std::any_of(rows.begin(), rows.end(),
                                        [&](const Listed& row) { return row.identity.matches(entry.identity); });
        // Name and magnet link live only as long as the torrent is on the list; play records in
        // entry.files stay.
        if (!onList && (entry.name || entry.magnetURI)) {
            entry.name.reset();
            entry.magnetURI.reset();
            dirty = true;
        }
    }
}

void HistoryStoreCore::removeCopy(const QString& name)
{
    try {
        storage->removeCopy(name);
    } catch (const std::exception& error) {
        HistoryLog::error(QStringLiteral("torrent copy not removed: %1").arg(describe(error)));
        // The name stays in copyNames, so a later reconcileCopies tries again and clearRecents can
        // see the leftover.
        return;
    }
    std::set<QString> names = knownCopies();
    names.erase(name);
    copyNames = std::move(names);
}

bool HistoryStoreCore::removeAllCopies()
{
    const auto listCopies = [this] {
        std::set<QString> names;
        try {
            for (const QString& name : storage->listCopies())
                names.insert(name);
        } catch (...) {
        }
        return names;
    };
    // Joins a fresh listing with the remembered names, so a file known to only one of them is also
    // tried.
    std::set<QString> names = listCopies();
    const std::set<QString>& known = knownCopies();
    names.insert(known.begin(), known.end());
    copyNames = names;
    for (const QString& name : names)
        removeCopy(name);
    // Lists again rather than relying on the removals: true needs both storage and copyNames to
    // show nothing left.
    std::set<QString> left = listCopies();
    left.insert(copyNames->begin(), copyNames->end());
    return left.empty();
}

bool HistoryStoreCore::hasUndamagedCopy(const TorrentIdentity& torrent)
{
    for (const QString& key : torrent.keys()) {
        const QString name = copyName(key);
        const auto signature = storage->copySignature(name);
        if (!signature)
            continue;
        const auto cached = checkedCopies.find(name);
        // Only a copy that failed under its present signature counts as damaged. One not validated
        // yet, or changed since, counts as undamaged.
        if (cached != checkedCopies.end() && cached->second.signature == *signature && !cached->second.fileCount)
            continue;
        return true;
    }
    return false;
}

// Updates the entry's name and magnet link even when no file is written. It neither sets dirty nor
// saves, so both are left to the caller.
void HistoryStoreCore::keepCopy(const RecentSource& source, const TorrentIdentity& torrent)
{
    const auto entry = firstMatching(torrent);
    if (entry == m_document.torrents.end())
        return;
    entry->name = HistoryCodec::firstCharacters(source.name, HistoryLimits::maxNameCharacters);
    entry->magnetURI.reset();
    // The limit is in UTF-8 bytes, not QString characters. A longer link is left out whole, as a
    // cut one could lose part of its parameters.
    if (source.magnetURI && source.magnetURI->toUtf8().size() <= HistoryLimits::maxMagnetBytes)
        entry->magnetURI = source.magnetURI;
    if (hasUndamagedCopy(torrent))
        return;
    if (source.torrentData.isEmpty() || source.torrentData.size() > HistoryStorage::maxFileBytes)
        return;
    // Written under the canonical key only; readers try each key of the torrent, so they still
    // find it.
    const QString name = copyName(entry->identity.canonical());
    try {
        storage->writeCopy(source.torrentData, name);
    } catch (const std::exception& error) {
        HistoryLog::error(QStringLiteral("torrent copy not saved: %1").arg(describe(error)));
        return;
    }
    // The name is added only after a successful write, so a failed one leaves no entry for a
    // missing file.
    std::set<QString> names = knownCopies();
    names.insert(name);
    copyNames = std::move(names);
}
