#pragma once

// The history store's state and rules, synchronous: the document in memory,
// its one lazy load, commits with write tokens, the size limit, the recent
// list and the kept `.torrent` copies. PlaybackHistoryStore runs it on its
// own thread; tests drive it directly.
//
// Thread: one thread at a time (the store's queue); not synchronised.
// Nothing here throws to callers: results are Booleans and optionals, and
// lasting problems reach the health observer.

#include "Core/History/HistoryCodec.h"
#include "Core/History/HistoryStorage.h"
#include "Core/History/HistoryUpdate.h"
#include "Core/History/RecentEntry.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class HistoryStoreCore {
public:
    struct CommitResult {
        bool applied = false;  // the update passed the checks and was applied
        bool saved = false;    // no change is left unwritten after the call
        friend bool operator==(const CommitResult&, const CommitResult&) = default;
    };

    struct Limits {
        int maxTorrents = 2000;
        int maxFilesPerTorrent = 2000;
        std::int64_t maxDocumentBytes = HistoryStorage::maxFileBytes;
    };

    // Called on the store's thread with each change of health.
    using HealthObserver = std::function<void(HistoryHealth)>;

    // One row of the recent list before its copy is checked.
    struct Listed {
        TorrentIdentity identity;
        PlaybackRecord record;
        std::optional<QString> torrentName;
    };

    // One step of finding a usable copy of a torrent (usableCopyFileCount):
    // either the answer, or a copy whose bytes must be validated first.
    struct CopyCheck {
        bool answered = true;
        std::optional<int> fileCount;  // answered: the count, none when no copy is usable
        QString name;                  // to validate: the copy, its signature before reading, its bytes
        CopySignature signature;
        QByteArray data;
        std::size_t nextKey = 0;       // where to go on when the validation finds nothing
    };

    HistoryStoreCore(std::unique_ptr<HistoryStorage> storage, HistoryMigrations migrations, Limits limits);

    void setHealthObserver(HealthObserver observer);

    HistoryLoadOutcome load();
    std::optional<PlaybackRecord> record(const HistoryKey& key);
    std::vector<PlaybackRecord> records(const TorrentIdentity& torrent);
    std::int64_t recordCount();
    CommitResult commit(const HistoryUpdate& update, HistoryWriteToken token, const std::optional<RecentSource>& source);
    bool flush();
    bool clear(std::optional<HistoryWriteToken> floor);

    // The recent list in two halves, so that validation may run elsewhere:
    // listed() rows, then for each the copy check; validation results go
    // back through storeValidation, under the signature taken before.
    std::vector<Listed> recentsPlan();
    CopyCheck checkCopy(const TorrentIdentity& torrent, std::size_t fromKey);
    void storeValidation(const QString& name, const CopySignature& signature, std::optional<int> fileCount);
    static RecentEntry recentEntry(const Listed& row, std::optional<int> copyFileCount);
    // The whole list with a synchronous validator (tests, tools).
    std::vector<RecentEntry> recents(const std::function<std::optional<int>(const QByteArray&, const TorrentIdentity&)>& validate);

    bool removeFromRecents(const HistoryKey& key, const QDateTime& at);
    bool clearRecents(const QDateTime& at);
    std::optional<StoredTorrent> metadataCopy(const TorrentIdentity& torrent);
    void discardMetadataCopy(const TorrentIdentity& torrent);

    // For tests: the state the rules act on.
    const HistoryDocument& document() const noexcept { return m_document; }
    bool isDirty() const noexcept { return dirty; }
    bool writesSuspended() const noexcept { return m_writesSuspended; }
    HistoryHealth reportedHealth() const noexcept { return m_reportedHealth; }

    // The copy name of an info-hash key: ":" becomes "-", then ".torrent".
    static QString copyName(const QString& key);

private:
    struct TokenRecord {
        std::set<QString> keys;
        HistoryWriteToken token;
    };

    void ensureLoaded();
    HistoryLoadOutcome performLoad();
    bool restoreFromBackup();
    void publishHealth();
    bool persist();
    QByteArray encodeWithinLimit();
    // HistoryCodec::encode of the document, reusing the text of entries
    // unchanged since the last call.
    std::optional<QByteArray> encodeDocument();

    void apply(const HistoryUpdate& update);
    static TorrentIdentity merged(const TorrentIdentity& stored, const TorrentIdentity& update);
    std::vector<HistoryDocument::TorrentEntry>::iterator firstMatching(const TorrentIdentity& torrent);

    std::vector<Listed> listed() const;
    const std::set<QString>& knownCopies();
    void reconcileCopies();
    void removeCopy(const QString& name);
    bool removeAllCopies();
    void keepCopy(const RecentSource& source, const TorrentIdentity& torrent);
    bool hasUndamagedCopy(const TorrentIdentity& torrent);

    std::unique_ptr<HistoryStorage> storage;
    const HistoryMigrations migrations;
    const Limits m_limits;
    HistoryDocument m_document;
    std::optional<HistoryLoadOutcome> outcome;
    bool dirty = false;
    bool m_writesSuspended = false;
    std::optional<HistoryHealth> loadIssue;  // only unsupportedVersion(n) or unreadable
    bool writeFailing = false;
    std::optional<std::set<QString>> copyNames;
    struct CheckedCopy {
        CopySignature signature;
        std::optional<int> fileCount;
    };
    std::unordered_map<QString, CheckedCopy> checkedCopies;
    std::unordered_map<FileIdentity, std::vector<TokenRecord>> lastTokens;
    std::optional<HistoryWriteToken> clearFloor;  // only grows
    HealthObserver observer;
    HistoryHealth m_reportedHealth = HistoryHealth::healthy();
    // The last encoded text of each entry, by canonical key, with the entry
    // it was made from.
    struct EncodedEntry {
        HistoryDocument::TorrentEntry entry;
        std::string text;
    };
    std::unordered_map<QString, EncodedEntry> m_encodedEntries;
};
