#pragma once

// The single owner of the playback history: HistoryStoreCore on one serial
// thread labelled "com.tarrow.Kestrin.history" (utility, first in first
// out). Every operation is a task awaited from the GUI thread; it runs on
// the store's thread as one indivisible step and resumes the caller on its
// own thread. The health observer is called on the store's thread.
//
// recents() alone is several steps: the kept copies it must validate are
// parsed on NativeWorker::metadata() while the store's thread serves other
// operations, and each result is stored under the copy's signature taken
// before the parse.
//
// One process per user: a second one would delete the first one's
// temporary files when it loads.

#include "Core/History/FileHistoryStorage.h"
#include "Core/History/HistoryStoreCore.h"
#include "Core/NativeWorker.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class PlaybackHistoryStore {
public:
    using CommitResult = HistoryStoreCore::CommitResult;
    // validatesCopy: the number of playable files of a kept copy that is a
    // usable copy of the torrent, none otherwise. Awaited on the GUI thread.
    using CopyValidator = std::function<QCoro::Task<std::optional<int>>(QByteArray, TorrentIdentity)>;

    static constexpr const char* queueLabel = "com.tarrow.Kestrin.history";

    PlaybackHistoryStore(std::unique_ptr<HistoryStorage> storage, HistoryMigrations migrations, int maxTorrents,
                         int maxFilesPerTorrent, std::int64_t maxDocumentBytes, CopyValidator validatesCopy);
    // The application's store: a FileHistoryStorage over `directory`
    // (FileHistoryStorage::defaultDirectory() unless given), the standard
    // migrations, 2000 torrents of 2000 files, 16 MiB, and parsesAsTorrent.
    static std::unique_ptr<PlaybackHistoryStore> standard(const QString& directory = FileHistoryStorage::defaultDirectory());
    // Stops the store's thread; operations still queued are dropped.
    ~PlaybackHistoryStore();

    PlaybackHistoryStore(const PlaybackHistoryStore&) = delete;
    PlaybackHistoryStore& operator=(const PlaybackHistoryStore&) = delete;

    // The default validator: parses the bytes on NativeWorker::metadata() and
    // answers the playable file count when their info hashes match `torrent`.
    static QCoro::Task<std::optional<int>> parsesAsTorrent(QByteArray data, TorrentIdentity torrent);

    const std::shared_ptr<NativeWorker>& queue() const noexcept { return m_queue; }

    QCoro::Task<void> setHealthObserver(HistoryStoreCore::HealthObserver observer);
    QCoro::Task<HistoryLoadOutcome> load();
    QCoro::Task<std::optional<PlaybackRecord>> record(HistoryKey key);
    QCoro::Task<std::vector<PlaybackRecord>> records(TorrentIdentity torrent);
    QCoro::Task<std::int64_t> recordCount();
    QCoro::Task<CommitResult> commit(HistoryUpdate update, HistoryWriteToken token, std::optional<RecentSource> source);
    QCoro::Task<bool> flush();
    QCoro::Task<bool> clear(std::optional<HistoryWriteToken> floor);
    QCoro::Task<std::vector<RecentEntry>> recents();
    QCoro::Task<bool> removeFromRecents(HistoryKey key, QDateTime at);
    QCoro::Task<bool> clearRecents(QDateTime at);
    QCoro::Task<std::optional<StoredTorrent>> metadataCopy(TorrentIdentity torrent);
    QCoro::Task<void> discardMetadataCopy(TorrentIdentity torrent);

private:
    std::shared_ptr<HistoryStoreCore> m_core;
    std::shared_ptr<NativeWorker> m_queue;
    CopyValidator m_validatesCopy;
};
