// Load, health, writing within the size limit, and the queries.
#include "Core/History/HistoryStoreCore.h"

#include "Core/History/HistoryFileError.h"
#include "Core/History/HistoryLog.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <limits>

namespace {

QString describe(const std::exception& error) { return QString::fromStdString(error.what()); }

QString describe(const HistoryDecodeError& error) { return QString::fromStdString(error.description()); }

// An entry's last play as milliseconds; the distant past without records.
qint64 recency(const HistoryDocument::TorrentEntry& entry)
{
    const auto latest = entry.lastPlayedAt();
    return latest ? latest->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

} // namespace

HistoryStoreCore::HistoryStoreCore(std::unique_ptr<HistoryStorage> storage_, HistoryMigrations migrations_, Limits limits)
    : storage(std::move(storage_)), migrations(std::move(migrations_)), m_limits(limits) {}

void HistoryStoreCore::setHealthObserver(HealthObserver newObserver) { observer = std::move(newObserver); }

// ---- load

void HistoryStoreCore::ensureLoaded()
{
    // The outcome doubles as the loaded mark, so a failed load is not tried again.
    if (outcome)
        return;
    outcome = performLoad();
    // With a load issue the document in memory is empty and cannot tell which copies are still
    // wanted, so they are left alone.
    if (!loadIssue)
        reconcileCopies();
    publishHealth();
}

HistoryLoadOutcome HistoryStoreCore::load()
{
    ensureLoaded();
    return *outcome;
}

HistoryLoadOutcome HistoryStoreCore::performLoad()
{
    std::optional<QByteArray> bytes;
    try {
        bytes = storage->read();
    } catch (const std::exception& error) {
        HistoryLog::error(QStringLiteral("history read failed: %1").arg(describe(error)));
        // The unreadable document is set aside before anything can be
        // written: a write would rename over it, and the write after that
        // would delete its only other link, the backup.
        try {
            // A failure here is ignored, so that the backup still gets its chance.
            storage->quarantine();
        } catch (...) {
        }
        if (restoreFromBackup())
            return HistoryLoadOutcome::restoredFromBackup();
        loadIssue = HistoryHealth::unreadable();
        return HistoryLoadOutcome::readFailed();
    }
    // A document that does not exist is an empty history, not an error, and the backup is not
    // consulted.
    if (!bytes)
        return HistoryLoadOutcome::empty();

    HistoryDecodeResult decoded = HistoryCodec::decode(*bytes, migrations, HistoryCodec::currentVersion);
    if (auto* failure = std::get_if<HistoryDecodeError>(&decoded)) {
        if (failure->kind() == HistoryDecodeError::Kind::unsupportedVersion) {
            HistoryLog::error(QStringLiteral("history schema %1 is newer than supported; leaving it untouched")
                                  .arg(failure->version()));
            m_document = HistoryDocument{};
            // While this is set persist() writes nothing, so the newer document stays as it is
            // until clear() lifts it.
            m_writesSuspended = true;
            loadIssue = HistoryHealth::unsupportedVersion(failure->version());
            return HistoryLoadOutcome::unsupportedVersion(failure->version());
        }
        HistoryLog::error(QStringLiteral("history is corrupt: %1").arg(describe(*failure)));
        try {
            storage->quarantine();
        } catch (...) {
        }
        if (restoreFromBackup())
            return HistoryLoadOutcome::restoredFromBackup();
        m_document = HistoryDocument{};
        // The issue lasts until a write succeeds or the history is cleared.
        loadIssue = HistoryHealth::unreadable();
        return HistoryLoadOutcome::corrupt();
    }

    m_document = std::move(std::get<HistoryDocument>(decoded));
    if (m_document.discarded > 0)
        HistoryLog::error(QStringLiteral("history dropped %1 invalid entries").arg(m_document.discarded));
    // A migrated document is written back by the next write.
    if (const auto root = HistoryCodec::parseJson(*bytes); root && root->is_object()) {
        // The decoded document does not carry the version it was stored with, so it is read from
        // the bytes again. Only the dirty mark is set here; the writing is left to a later commit
        // or flush().
        const auto version = root->find("schemaVersion");
        if (version != root->end()) {
            const auto number = HistoryCodec::integer(*version);
            if (number && *number != HistoryCodec::currentVersion)
                dirty = true;
        }
    }
    return HistoryLoadOutcome::loaded(static_cast<std::int64_t>(m_document.torrents.size()));
}

// A failed read, a missing backup and one that does not decode all return false with m_document
// untouched.
bool HistoryStoreCore::restoreFromBackup()
{
    std::optional<QByteArray> bytes;
    try {
        bytes = storage->readBackup();
    } catch (...) {
        return false;
    }
    if (!bytes)
        return false;
    HistoryDecodeResult decoded = HistoryCodec::decode(*bytes, migrations, HistoryCodec::currentVersion);
    auto* document = std::get_if<HistoryDocument>(&decoded);
    if (!document)
        return false;
    m_document = std::move(*document);
    // The restored history still has to be written as the main document, which the next commit or
    // flush() does.
    dirty = true;
    return true;
}

// ---- health and writing

void HistoryStoreCore::publishHealth()
{
    // A load issue outranks a failing write, so the observer hears of the write only once the
    // issue is gone.
    const HistoryHealth current = loadIssue ? *loadIssue
                                            : (writeFailing ? HistoryHealth::unwritable() : HistoryHealth::healthy());
    if (current == m_reportedHealth)
        return;
    // Stored before the call, so the observer hears only of changes.
    m_reportedHealth = current;
    if (observer)
        observer(current);
}

bool HistoryStoreCore::persist()
{
    // dirty keeps its value here, and the health already reported stands.
    if (m_writesSuspended)
        return false;
    try {
        // Both the encoding and the write can throw. The flags below change only after both
        // succeed, so a failure leaves dirty set for another try.
        storage->write(encodeWithinLimit());
        dirty = false;
        writeFailing = false;
        // The unreadable document has now been replaced by a good one, so its issue no longer
        // holds.
        if (loadIssue && loadIssue->kind() == HistoryHealth::Kind::unreadable)
            loadIssue.reset();
    } catch (const std::exception& error) {
        writeFailing = true;
        HistoryLog::error(QStringLiteral("history write failed: %1").arg(describe(error)));
    }
    publishHealth();
    return !dirty;
}

QByteArray HistoryStoreCore::encodeWithinLimit()
{
    const auto encode = [this] {
        // A failed encoding becomes an exception so that persist() treats it like a failed write.
        auto bytes = encodeDocument();
        if (!bytes)
            throw std::runtime_error("the history could not be encoded");
        return std::move(*bytes);
    };
    QByteArray bytes = encode();
    bool dropped = false;
    // Drops one torrent per round and measures again, so no more go than needed. The last torrent
    // is kept even when it alone is too large, and that case ends in EFBIG below.
    while (bytes.size() > m_limits.maxDocumentBytes && m_document.torrents.size() >= 2) {
        // The least recently played; the first of equals.
        auto oldest = m_document.torrents.begin();
        qint64 oldestTime = recency(*oldest);
        for (auto it = std::next(oldest); it != m_document.torrents.end(); ++it) {
            const qint64 time = recency(*it);
            // The strict comparison keeps the first of equal times.
            if (time < oldestTime) {
                oldest = it;
                oldestTime = time;
            }
        }
        m_document.torrents.erase(oldest);
        dropped = true;
        bytes = encode();
    }
    if (dropped) {
        HistoryLog::error(QStringLiteral("history exceeded %1 bytes; dropped the least recently played torrents")
                              .arg(m_limits.maxDocumentBytes));
        // Encoded once more afterwards, so that the bytes describe the document as it stands once
        // the copies are reconciled.
        reconcileCopies();
        bytes = encode();
    }
    if (bytes.size() > m_limits.maxDocumentBytes)
        throw posixError(EFBIG, "history document");
    return bytes;
}

// Encodes the torrents sorted by canonical key, so their order in memory does not reach the file
// unless keys repeat. Each entry's text is cached, and a commit that touches one torrent
// re-encodes just that one.
std::optional<QByteArray> HistoryStoreCore::encodeDocument()
{
    std::vector<const HistoryDocument::TorrentEntry*> entries;
    entries.reserve(m_document.torrents.size());
    for (const auto& entry : m_document.torrents)
        entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return utf8Less(a->identity.canonical(), b->identity.canonical());
    });
    // The views in `texts` point into the strings held here. Map nodes stay in place on a rehash
    // and when the whole map is moved, so the views still hold in assemble().
    std::unordered_map<QString, EncodedEntry> next;
    next.reserve(entries.size());
    // A deque leaves its elements in place when it grows. A vector would move them, and views of
    // short strings kept inside the string object would dangle.
    std::deque<std::string> uncached;  // entries whose canonical key repeats
    std::vector<std::string_view> texts;
    texts.reserve(entries.size());
    for (const auto* entry : entries) {
        const QString& canonical = entry->identity.canonical();
        if (next.count(canonical)) {
            auto text = HistoryCodec::encodeEntry(*entry);
            if (!text)
                return std::nullopt;
            texts.push_back(uncached.emplace_back(std::move(*text)));
            continue;
        }
        const auto cached = m_encodedEntries.find(canonical);
        // The whole entry is compared, so a change to any of its fields leads to a fresh encoding.
        if (cached != m_encodedEntries.end() && cached->second.entry == *entry) {
            texts.push_back(next.emplace(canonical, std::move(cached->second)).first->second.text);
            continue;
        }
        auto text = HistoryCodec::encodeEntry(*entry);
        if (!text)
            return std::nullopt;
        texts.push_back(next.emplace(canonical, EncodedEntry{*entry, std::move(*text)}).first->second.text);
    }
    // Entries not met in this pass fall out of the cache with the old map.
    m_encodedEntries = std::move(next);
    return HistoryCodec::assemble(texts, m_document.recentsClearedAt, HistoryCodec::currentVersion);
}

bool HistoryStoreCore::flush()
{
    ensureLoaded();
    // With nothing unsaved this succeeds without touching the disk, even while writes are
    // suspended.
    if (!dirty)
        return true;
    return persist();
}

// ---- queries

std::vector<HistoryDocument::TorrentEntry>::iterator HistoryStoreCore::firstMatching(const TorrentIdentity& torrent)
{
    // One shared key is enough, so a torrent stored with a v1 and a v2 key is found by either. The
    // iterator holds only until the list of torrents changes.
    return std::find_if(m_document.torrents.begin(), m_document.torrents.end(),
                        [&](const auto& entry) { return entry.identity.matches(torrent); });
}

std::optional<PlaybackRecord> HistoryStoreCore::record(const HistoryKey& key)
{
    ensureLoaded();
    const auto entry = firstMatching(key.torrent);
    if (entry == m_document.torrents.end())
        return std::nullopt;
    // Path and length must both agree: the same path with another length is a different file.
    const auto found = entry->files.find(key.file);
    if (found == entry->files.end())
        return std::nullopt;
    return found->second;
}

std::vector<PlaybackRecord> HistoryStoreCore::records(const TorrentIdentity& torrent)
{
    ensureLoaded();
    std::vector<PlaybackRecord> result;
    const auto entry = firstMatching(torrent);
    // An unknown torrent gives an empty list, not an error.
    if (entry == m_document.torrents.end())
        return result;
    // The map is in path order already (code-point order, then length).
    for (const auto& [file, record] : entry->files)
        result.push_back(record);
    return result;
}

// Counts the file records across the torrents, so a torrent with three files adds three.
std::int64_t HistoryStoreCore::recordCount()
{
    ensureLoaded();
    std::int64_t count = 0;
    for (const auto& entry : m_document.torrents)
        count += static_cast<std::int64_t>(entry.files.size());
    return count;
}
