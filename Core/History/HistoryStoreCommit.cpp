// Commits with write tokens, applying an update, and clearing.
#include "Core/History/HistoryStoreCore.h"

#include "Core/History/HistoryDate.h"
#include "Core/History/HistoryLog.h"

#include <algorithm>
#include <limits>

namespace {

// The lowest value stands for no date, so it sorts before every real time.
qint64 msOrDistantPast(const std::optional<QDateTime>& date)
{
    return date ? date->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

bool sharesKey(const std::set<QString>& keys, const std::vector<QString>& others)
{
    return std::any_of(others.begin(), others.end(), [&](const QString& key) { return keys.count(key) > 0; });
}

} // namespace

// An update has to pass the value ranges, the clear floor and the newest token of its file before
// anything is changed. A refusal still reports whether the earlier changes are on disk.
HistoryStoreCore::CommitResult HistoryStoreCore::commit(const HistoryUpdate& update, HistoryWriteToken token,
                                                        const std::optional<RecentSource>& source)
{
    ensureLoaded();
    const auto refused = [this] { return CommitResult{false, !dirty}; };
    if (update.durationMs && (*update.durationMs < 1 || *update.durationMs > HistoryLimits::maxMediaMs))
        return refused();
    if (update.kind.isProgress()
        && (update.kind.positionMs() < 0 || update.kind.positionMs() > HistoryLimits::maxMediaMs))
        return refused();
    // A token equal to the floor is refused as well.
    if (clearFloor && token <= *clearFloor)
        return refused();

    // The file's token records that share a key with this torrent stand for
    // it; their newest token must be below this one.
    const std::vector<QString> keys = update.key.torrent.keys();
    std::vector<TokenRecord>& known = lastTokens[update.key.file];
    std::optional<HistoryWriteToken> newest;
    for (const TokenRecord& record : known) {
        if (sharesKey(record.keys, keys))
            newest = newest ? std::max(*newest, record.token) : record.token;
    }
    // With 5 as the newest token, 4 and 5 are refused and 6 passes, so a late or repeated write
    // cannot undo a newer one.
    if (newest && *newest >= token)
        return refused();
    // The records that share a key are folded into one with the union of their keys. If one record
    // holds a v1 key and another a v2 key, an update carrying both leaves a single record, and a
    // later write naming either key is measured against the same token.
    std::vector<TokenRecord> kept;
    TokenRecord joined{std::set<QString>(keys.begin(), keys.end()), token};
    for (TokenRecord& record : known) {
        if (sharesKey(record.keys, keys))
            joined.keys.insert(record.keys.begin(), record.keys.end());
        else
            kept.push_back(std::move(record));
    }
    kept.push_back(std::move(joined));
    known = std::move(kept);

    // Memory is changed before the disk. When the write fails, the update stays accepted and dirty
    // is still set, so a later commit or flush() tries again.
    apply(update);
    if (source)
        keepCopy(*source, update.key.torrent);
    reconcileCopies();
    dirty = true;
    const bool saved = persist();
    return CommitResult{true, saved};
}

// Joins the keys of both identities. A torrent stored under a v1 key and updated with a v2 key
// plus that v1 key becomes canonical under v2, with v1 as its alias.
TorrentIdentity HistoryStoreCore::merged(const TorrentIdentity& stored, const TorrentIdentity& update)
{
    std::set<QString> keys;
    for (const QString& key : stored.keys())
        keys.insert(key);
    for (const QString& key : update.keys())
        keys.insert(key);
    // A version-2 key is canonical: the update's, else the stored one's, else
    // the first in code-point order.
    std::optional<QString> canonical;
    const auto isV2 = [](const QString& key) { return key.startsWith(QLatin1String("v2:")); };
    if (isV2(update.canonical()))
        canonical = update.canonical();
    else if (isV2(stored.canonical()))
        canonical = stored.canonical();
    else if (const auto v2 = std::find_if(keys.begin(), keys.end(), isV2); v2 != keys.end())
        canonical = *v2;
    else
        canonical = update.canonical();
    // The canonical key has to be left out, since validated() refuses it among the aliases.
    std::vector<QString> aliases;
    for (const QString& key : keys) {
        if (key != *canonical)
            aliases.push_back(key);
    }
    if (auto identity = TorrentIdentity::validated(*canonical, aliases))
        return std::move(*identity);
    return update;
}

void HistoryStoreCore::apply(const HistoryUpdate& update)
{
    const TorrentIdentity& torrent = update.key.torrent;
    const FileIdentity& file = update.key.file;
    // An invalid time is stored as 0 ms, the start of 1970.
    const QDateTime playedAt = HistoryDate::fromMSecs(update.playedAt.isValid() ? update.playedAt.toMSecsSinceEpoch() : 0);

    const auto place = firstMatching(torrent);
    const bool isNew = place == m_document.torrents.end();
    HistoryDocument::TorrentEntry entry = isNew ? HistoryDocument::TorrentEntry{torrent, {}, std::nullopt, std::nullopt}
                                                : *place;
    // The entry takes on the update's keys, so later lookups find it by any of them.
    entry.identity = merged(entry.identity, torrent);

    const auto existing = entry.files.find(file);
    PlaybackRecord record = existing != entry.files.end()
                                ? existing->second
                                : PlaybackRecord{file, 0, std::nullopt, playedAt, false, false, std::nullopt};
    // An update without a duration keeps the stored one.
    if (update.durationMs)
        record.durationMs = update.durationMs;
    // The later of the two hiding times counts; without either it is the lowest value and hides
    // nothing.
    const qint64 hiddenUntil = std::max(msOrDistantPast(record.removedFromRecentsAt),
                                        msOrDistantPast(m_document.recentsClearedAt));
    // Mere progress does not bring a hidden file back. Removed at 1000 and last played at 900, it
    // keeps 900 on a progress update at 1200, but takes 1200 when the update starts a viewing.
    if (update.startsViewing || record.lastPlayedAt.toMSecsSinceEpoch() > hiddenUntil)
        record.lastPlayedAt = playedAt;
    record.hasPlayed = true;
    if (update.kind.isCompleted()) {
        record.isCompleted = true;
        record.positionMs = 0;
    } else {
        record.isCompleted = false;
        record.positionMs = update.kind.positionMs();
        // A position past the end is cut to the duration: 61000 with a duration of 60000 is stored
        // as 60000.
        if (record.durationMs && *record.durationMs < record.positionMs)
            record.positionMs = *record.durationMs;
    }
    entry.files.insert_or_assign(file, std::move(record));

    // One call adds at most one file, so dropping one is enough. Of equal times the first in path
    // order goes, and the record just written takes part too.
    if (static_cast<qsizetype>(entry.files.size()) > m_limits.maxFilesPerTorrent) {
        auto oldest = entry.files.begin();
        for (auto it = std::next(oldest); it != entry.files.end(); ++it) {
            if (it->second.lastPlayedAt < oldest->second.lastPlayedAt)
                oldest = it;
        }
        entry.files.erase(oldest);
    }

    if (isNew)
        m_document.torrents.push_back(std::move(entry));
    else
        *place = std::move(entry);

    if (static_cast<qsizetype>(m_document.torrents.size()) > m_limits.maxTorrents) {
        auto oldest = m_document.torrents.begin();
        // A torrent without records counts as the distant past and goes first.
        qint64 oldestTime = msOrDistantPast(oldest->lastPlayedAt());
        for (auto it = std::next(oldest); it != m_document.torrents.end(); ++it) {
            const qint64 time = msOrDistantPast(it->lastPlayedAt());
            if (time < oldestTime) {
                oldest = it;
                oldestTime = time;
            }
        }
        m_document.torrents.erase(oldest);
    }
}

// Loading first marks the history as loaded, so no later call reads the old document back in. The
// floor can only rise, and it takes over from the token records dropped here.
bool HistoryStoreCore::clear(std::optional<HistoryWriteToken> floor)
{
    ensureLoaded();
    m_document = HistoryDocument{};
    lastTokens.clear();
    if (floor)
        clearFloor = clearFloor ? std::max(*clearFloor, *floor) : *floor;
    // Lifted before persist(), which would otherwise refuse to write. This is how clearing
    // replaces a document of a newer schema.
    m_writesSuspended = false;
    loadIssue.reset();
    dirty = true;
    const bool written = persist();
    const bool copiesGone = removeAllCopies();
    if (!written || !copiesGone)
        return false;
    // The backup goes last, because the write above turns the replaced document into the backup;
    // removed earlier, the old history would come back there.
    try {
        storage->removeBackup();
    } catch (const std::exception& error) {
        HistoryLog::error(QStringLiteral("history backup not removed: %1").arg(QString::fromStdString(error.what())));
        return false;
    }
    return true;
}
