#pragma once

// The collaborators of OpeningModel, each behind a small interface so the
// workflow can be driven by recording fakes in tests. The application's
// implementations (OpeningAdapters.h) wrap TorrentPlayback, PlayerAdapter,
// the session status and recovery models and the history recorder.
//
// Thread: GUI thread for every call unless a line says otherwise.

#include "Core/Async/Cancellation.h"
#include "Core/History/HistoryDocument.h"
#include "Core/History/HistoryIdentity.h"
#include "Core/History/HistoryUpdate.h"
#include "Core/History/RecentEntry.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/MetadataResolution.h"
#include "Core/Session/CacheBudget.h"
#include "Core/Session/CleanupStep.h"
#include "Core/Session/PlaybackSnapshot.h"
#include "Core/Session/UploadRateLimit.h"
#include "Core/TorrentContents.h"
#include "Playback/Player/LaneCompletion.h"
#include "Playback/StartupBuffer.h"
#include "Playback/TorrentPlayback.h"

#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct KNCachePressure;

namespace Opening {

// One running playback session.
class Session {
public:
    using StepObserver = std::function<void(const CleanupStep&)>;

    virtual ~Session() = default;
    // The file's URL on the local range server.
    virtual QUrl url() const = 0;
    // Set before stop(); called on the teardown's own threads.
    virtual void setStepObserver(StepObserver observer) = 0;
    // First call tears the session down; every call answers the one report.
    virtual QCoro::Task<TeardownReport> stop() = 0;
    virtual QCoro::Task<bool> setUpload(UploadRateLimit limit, bool paused) = 0;
    // The engine session behind it; null for a fake.
    virtual std::shared_ptr<TorrentPlayback> torrentPlayback() const = 0;
};

// Starts playback sessions (TorrentPlayback::start in the application).
class PlaybackStarting {
public:
    struct Request {
        TorrentContents contents;
        TorrentEntry entry;
        SwarmConfiguration swarm;
        SessionCacheBudget budget;
        UploadRateLimit uploadRateLimit = UploadRateLimit::mebibytes1;
        QString sessionsRoot;
        // Engine thread.
        std::function<void(const KNCachePressure&)> pressure;
        // Range server's queue.
        std::function<void(const KestrinError&, const QUrl&)> sourceFailure;
    };

    virtual ~PlaybackStarting() = default;
    // Throws KestrinError or Async::CancellationError; a session made after
    // the cancellation is stopped by the starter, never returned.
    virtual QCoro::Task<std::shared_ptr<Session>> start(Request request, Async::Cancellation cancellation) = 0;
};

// The player as the workflow drives it. Signals announce the published
// values' changes.
class Player : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual PlaybackSnapshot session() const = 0;
    virtual int userSeekCount() const = 0;
    virtual QUrl currentURL() const = 0; // empty: no media
    // Opens `url` at `startPositionMs`, with `startup` as the pre-roll source.
    virtual void load(const QUrl& url, std::shared_ptr<Session> startup, std::int64_t startPositionMs,
                      const StartupBufferPolicy& policy) = 0;
    // Stops at once; the completion is signalled once the media is released.
    virtual std::shared_ptr<LaneCompletion> stop() = 0;
    // A user seek (counted in userSeekCount).
    virtual void seek(std::int64_t positionMs) = 0;
    // The resume seek: not a user seek.
    virtual void seekForResume(std::int64_t positionMs) = 0;
    virtual void reportSourceFailure(const KestrinError& error, const QUrl& url) = 0;
    // A response for `url` delivered bytes again after a reported failure.
    virtual void reportSourceRecovered(const QUrl&) {}

signals:
    void sessionChanged();
    void userSeekCountChanged();
    void currentURLChanged();
};

// The playback history as the workflow uses it. Every awaited call ends
// within the recorder's bound (2 s) and answers nothing when it passed.
class History : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual HistoryHealth health() const = 0;
    virtual std::vector<RecentEntry> recents() const = 0;
    // False until the first refreshRecents() finished (also when it timed out).
    virtual bool hasLoadedRecents() const = 0;

    virtual QCoro::Task<std::optional<PlaybackRecord>> record(HistoryKey key) = 0;
    // Nothing when the store did not answer in time.
    virtual QCoro::Task<std::optional<std::vector<PlaybackRecord>>> records(TorrentIdentity torrent) = 0;
    virtual QCoro::Task<std::optional<StoredTorrent>> storedTorrent(RecentEntry entry) = 0;
    virtual QCoro::Task<void> discardStoredTorrent(RecentEntry entry) = 0;
    virtual QCoro::Task<bool> removeFromRecents(RecentEntry entry) = 0;
    virtual QCoro::Task<void> refreshRecents() = 0;

    virtual void begin(HistoryKey key, bool hasStoredRecord, RecentSource source) = 0;
    // Ends the recording session; the task tells whether the last position
    // reached the disk within the bound. Without a session: true.
    virtual QCoro::Task<bool> endSession() = 0;
    virtual void restartedFromBeginning() = 0;

signals:
    void healthChanged();
    void recentsChanged();
    void hasLoadedRecentsChanged();
};

// Session status polling.
class Status {
public:
    virtual ~Status() = default;
    virtual void begin(const std::shared_ptr<Session>& session) = 0;
    virtual void end() = 0;
    // The cache bytes last published, when a status is published.
    virtual std::optional<std::int64_t> cacheUsed() const = 0;
};

// Network, sleep and stall recovery.
class Recovery {
public:
    virtual ~Recovery() = default;
    virtual void begin(const std::shared_ptr<Session>& session, std::function<bool()> wantsData,
                       std::function<void()> onListenerLost) = 0;
    virtual void end() = 0;
};

// The subtitle files of the playing torrent.
class Subtitles {
public:
    virtual ~Subtitles() = default;
    virtual void begin(const TorrentContents& contents, const TorrentEntry& video,
                       const std::shared_ptr<Session>& source, Player* player) = 0;
    virtual void playerReady() = 0;
    virtual void end() = 0;
};

} // namespace Opening
