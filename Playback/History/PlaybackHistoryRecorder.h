#pragma once

// PlaybackHistoryRecorder connects playback and the user interface to the
// history store. One instance lives on the GUI thread for the life of the
// process; every member is called on that thread.
//
// Recording: it observes the player's snapshots, keeps one recording
// session for the file being played, feeds every snapshot and a tick every
// `tickInterval` to the session's PlaybackHistoryTracker, stamps the
// resulting updates with write tokens, keeps only the latest unwritten
// update per file and hands them one after another to the store from a
// single writer. Nothing here waits for the store on the GUI thread.
//
// Queries: it publishes the history's health, its file count and the
// recently played list, and offers look-ups and edits. Every awaited
// operation except clearHistory() ends after `flushTimeout` at the latest;
// an operation that timed out runs on in the store and its value is dropped.
//
// Background tasks (start-up, writer, health observer, the task of
// endSession()) hold the recorder through a QPointer and the store through
// its shared pointer, so either may go first. No operation throws.

#include "Core/Async/Clock.h"
#include "Core/History/PlaybackHistoryStore.h"
#include "Core/History/RecentEntry.h"
#include "Playback/History/PlaybackHistoryTracker.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class PlaybackSnapshotSource;
class PlayerAdapter;

class PlaybackHistoryRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(HistoryHealth health READ health NOTIFY healthChanged)
    Q_PROPERTY(qint64 fileCount READ fileCount NOTIFY fileCountChanged)
    Q_PROPERTY(std::vector<RecentEntry> recents READ recents NOTIFY recentsChanged)
    Q_PROPERTY(bool hasLoadedRecents READ hasLoadedRecents NOTIFY hasLoadedRecentsChanged)

public:
    using Milliseconds = std::chrono::milliseconds;
    // Monotonic seconds handed to the tracker.
    using UptimeClock = std::function<double()>;
    // Wall-clock time of updates and list edits.
    using DateSource = std::function<QDateTime()>;

    struct Timing {
        UptimeClock clock = systemUptime;
        DateSource date = currentDate;
        Milliseconds tickInterval{500};
        Milliseconds flushTimeout{2000};
        // Measures `flushTimeout`. REQUIRES: outlives the recorder's waits.
        Async::Clock* waitClock = &Async::Clock::continuous();
    };

    // One recording session: the file being played.
    struct Session {
        HistoryKey key;
        std::uint64_t number = 0;   // from the process-wide counter; the first is 1
        std::uint64_t sequence = 0; // of the last token issued in this session
        PlaybackHistoryTracker tracker;
        bool hasStoredRecord = false;
        std::optional<RecentSource> source;
        std::int64_t watchedAtListChange = 0; // tracker.watchedMs at the last edit of the recent list
    };

    // Starts the start-up task: health observer, the store's load, the file
    // count and the first load of the recent list.
    PlaybackHistoryRecorder(std::shared_ptr<PlaybackHistoryStore> store, Timing timing, QObject* parent = nullptr);
    explicit PlaybackHistoryRecorder(std::shared_ptr<PlaybackHistoryStore> store, QObject* parent = nullptr);
    ~PlaybackHistoryRecorder() override;

    static double systemUptime();
    static QDateTime currentDate();

    HistoryHealth health() const { return m_health; }
    qint64 fileCount() const { return m_fileCount; }
    const std::vector<RecentEntry>& recents() const { return m_recents; }
    bool hasLoadedRecents() const { return m_hasLoadedRecents; }
    const std::optional<Session>& session() const { return m_session; }
    HistoryWriteToken lastIssued() const { return m_lastIssued; }
    // A writer is handing updates to the store.
    bool isWriting() const { return m_writer != nullptr; }
    std::size_t pendingCount() const { return m_pending.size(); }

    // Observes `source`: its current snapshot at once, then every change.
    // Replaces an earlier subscription. REQUIRES: `source` outlives the
    // recorder or a later attach.
    void attach(PlaybackSnapshotSource& source);
    // The player's published session; the adapter must outlive the recorder.
    void attach(PlayerAdapter& player);

    // Ends the current session (its flush runs on unawaited) and begins
    // recording `key`.
    void begin(const HistoryKey& key, bool hasStoredRecord, std::optional<RecentSource> source);
    // Playback of the session's file starts again from 0: stores 0 when the
    // file was played in this session or had a stored record.
    void restartedFromBeginning();
    // Ends the session with its final update. The task tells whether every
    // update submitted so far reached the store and the document was written
    // within `flushTimeout`; true at once when the recorder is gone. Runs on
    // when dropped.
    QCoro::Task<bool> endSession();

    void observe(const PlaybackSnapshot& snapshot);
    void tick();

    // Reloads `recents`; the latest started request wins. Sets
    // hasLoadedRecents also when the store did not answer in time.
    QCoro::Task<void> refreshRecents();
    // None only on time-out.
    QCoro::Task<std::optional<std::vector<PlaybackRecord>>> records(TorrentIdentity torrent);
    // None when nothing is stored or on time-out.
    QCoro::Task<std::optional<PlaybackRecord>> record(HistoryKey key);
    QCoro::Task<std::optional<StoredTorrent>> storedTorrent(RecentEntry entry);
    QCoro::Task<void> discardStoredTorrent(RecentEntry entry);
    // Removes the entry's key from `recents` at once, then from the store.
    QCoro::Task<bool> removeFromRecents(RecentEntry entry);
    QCoro::Task<bool> clearRecentList();
    // Drops pending updates, restarts the session's tracker and clears the
    // store below every token issued so far. Not bounded by the time-out.
    QCoro::Task<bool> clearHistory();

signals:
    void healthChanged();
    void fileCountChanged();
    void recentsChanged();
    void hasLoadedRecentsChanged();

private:
    struct Pending {
        HistoryUpdate update;
        HistoryWriteToken token;
        std::optional<RecentSource> source;
    };

    // A running writer; `done` finishes when its task has ended.
    struct WriterRun {
        QPromise<void> done;
    };

    void startTicker();
    std::uint64_t submit(const std::vector<PlaybackHistoryTracker::Action>& actions, const Session& session);
    void pump();
    void setHealth(HistoryHealth health);
    void setFileCount(qint64 count);
    void setRecents(std::vector<RecentEntry> recents);
    void markRecentsLoaded();
    void noteListChange();

    static QCoro::Task<void> startUp(QPointer<PlaybackHistoryRecorder> self,
                                     std::shared_ptr<PlaybackHistoryStore> store);
    static QCoro::Task<void> runWriter(QPointer<PlaybackHistoryRecorder> self,
                                       std::shared_ptr<PlaybackHistoryStore> store,
                                       std::shared_ptr<WriterRun> run);
    static QCoro::Task<bool> finishSession(QPointer<PlaybackHistoryRecorder> self,
                                           std::shared_ptr<PlaybackHistoryStore> store, Async::Clock* clock,
                                           Milliseconds timeout);
    static QCoro::Task<bool> flushAll(QPointer<PlaybackHistoryRecorder> self,
                                      std::shared_ptr<PlaybackHistoryStore> store);
    static QCoro::Task<void> refreshFileCount(QPointer<PlaybackHistoryRecorder> self,
                                              std::shared_ptr<PlaybackHistoryStore> store);

    std::shared_ptr<PlaybackHistoryStore> m_store;
    Timing m_timing;
    HistoryHealth m_health = HistoryHealth::healthy();
    qint64 m_fileCount = 0;
    std::vector<RecentEntry> m_recents;
    bool m_hasLoadedRecents = false;
    std::optional<Session> m_session;
    HistoryWriteToken m_lastIssued;
    // The latest unwritten update of each file, and the keys in the order in
    // which they became pending (each key of m_pending exactly once).
    std::unordered_map<HistoryKey, Pending> m_pending;
    std::deque<HistoryKey> m_pendingOrder;
    std::shared_ptr<WriterRun> m_writer; // set while a writer runs
    std::int64_t m_recentsRequests = 0;
    std::int64_t m_recentsApplied = 0;
    QMetaObject::Connection m_snapshots;
    std::unique_ptr<PlaybackSnapshotSource> m_ownedSource; // for attach(PlayerAdapter&)
    QTimer* m_ticker = nullptr;                            // child; running during a session
};
