/*
 * Stands in for the collaborators of OpeningModel with objects a test steers through public
 * fields: it sets an answer, a failure or a Gate beforehand, and reads counters and stored
 * arguments afterwards. A gated call first notes itself, then waits, and reads its answer after
 * the wait, so a test can see that the model is parked and still choose the outcome. FakeStarter
 * creates the FakeSession objects, whose URL carries the name that FakePlayer later logs. The
 * methods that can wait hand over to static coroutines holding a plain pointer to the fake, so a
 * fake must outlive its suspended calls.
 */
#pragma once

// Recording fakes of OpeningModel's seams. Every fake appends what it is
// asked to one shared call log, so a test reads the order of the calls
// across the player, the history, the sessions and the companions.

#include "App/Opening/OpeningModel.h"
#include "App/PlayerWindow/CacheLimitModel.h"
#include "Core/Async/ManualClock.h"
#include "Core/Async/OneShot.h"
#include "Core/Platform/UserDefaults.h"
#include "support/qt_event_loop.h"

#include <QTemporaryDir>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace opening_test {

using CallLog = std::shared_ptr<std::vector<std::string>>;

// A gate a fake waits on until the test opens it.
struct Gate {
    // Copies of a Gate share this completion, so a coroutine that took a copy is still woken by
    // release() on the test's own Gate, even if the optional it came from has been reset
    // meanwhile.
    std::shared_ptr<LaneCompletion> open = std::make_shared<LaneCompletion>();
    void release() { open->signal(); }
};

class FakeSession final : public Opening::Session {
public:
    FakeSession(CallLog log, QString name) : log(std::move(log)), name(std::move(name)) {}

    // The session's name is the first path segment because FakePlayer::load() cuts it out again
    // for its log line. The two must change together.
    QUrl url() const override { return QUrl(QStringLiteral("http://127.0.0.1:1/%1/media").arg(name)); }
    void setStepObserver(StepObserver observer) override { stepObserver = std::move(observer); }
    QCoro::Task<TeardownReport> stop() override { return stopImpl(this); }
    // Nothing here suspends, so the limit is already logged and recorded when the call returns. A
    // test that sets uploadAnswer to false still finds the attempt in uploads.
    QCoro::Task<bool> setUpload(UploadRateLimit limit, bool paused) override
    {
        log->push_back("session.setUpload " + name.toStdString() + " " + std::to_string(static_cast<std::int64_t>(limit))
                       + (paused ? " paused" : " running"));
        uploads.emplace_back(limit, paused);
        co_return uploadAnswer;
    }
    std::shared_ptr<TorrentPlayback> torrentPlayback() const override { return nullptr; }

    // The count and the log line come before the wait, and stopped is set after it. While a stop
    // is held a test therefore sees stops at 1 and stopped still false, which tells a stop that
    // was asked for from one that has finished.
    static QCoro::Task<TeardownReport> stopImpl(FakeSession* self)
    {
        ++self->stops;
        self->log->push_back("session.stop " + self->name.toStdString());
        // Both steps are reported before the gate, so an observer has them while the stop is still
        // held. Without an observer the stop runs the same way in silence.
        if (self->stepObserver) {
            self->stepObserver(CleanupStep::stoppingTransfers());
            self->stepObserver(CleanupStep::removingData(7));
        }
        // The gate is awaited in place, not copied first, so holdStop should stay set until the
        // stop has gone through.
        if (self->holdStop)
            co_await self->holdStop->open->wait();
        self->stopped = true;
        co_return self->report;
    }

    CallLog log;
    QString name;
    StepObserver stepObserver;
    TeardownReport report;
    std::optional<Gate> holdStop;
    bool uploadAnswer = true;
    std::vector<std::pair<UploadRateLimit, bool>> uploads;
    int stops = 0;
    bool stopped = false;
};

// Hands out one FakeSession for each start. The entries of requests and sessions at the same index
// belong to the same call, unless a test clears one of the two lists.
class FakeStarter final : public Opening::PlaybackStarting {
public:
    explicit FakeStarter(CallLog log) : log(std::move(log)) {}

    QCoro::Task<std::shared_ptr<Opening::Session>> start(Request request, Async::Cancellation cancellation) override
    {
        return startImpl(this, std::move(request), std::move(cancellation));
    }

    // The session is created and listed before the wait and before the failure check. A test can
    // thus reach it while the start is held, and a start that fails leaves behind a listed session
    // that its caller did not receive.
    static QCoro::Task<std::shared_ptr<Opening::Session>> startImpl(FakeStarter* self, Request request,
                                                                   Async::Cancellation cancellation)
    {
        self->log->push_back("starter.start " + request.entry.name.toStdString());
        self->requests.push_back(request);
        auto session = std::make_shared<FakeSession>(self->log, request.entry.name);
        self->sessions.push_back(session);
        if (self->hold) {
            // The local copy keeps the completion alive in the coroutine frame, so the test may
            // replace or reset hold while this start is suspended.
            Gate gate = *self->hold;
            co_await gate.open->wait();
        }
        // Read after the wait, so a test can decide on the failure while the start is parked. It
        // stays set, and later starts fail too until the test resets it.
        if (self->failure)
            throw *self->failure;
        (void)cancellation;
        // Cancellation does not end a held start or change its result. A cancelled start still
        // delivers its session once the gate opens, which lets a test check what the model does
        // with a session that comes too late.
        co_return session;
    }

    CallLog log;
    std::vector<Request> requests;
    std::vector<std::shared_ptr<FakeSession>> sessions;
    std::optional<Gate> hold;
    std::optional<KestrinError> failure;
};

// Records what the model asks and plays nothing. Loading or stopping changes the URL but not the
// snapshot, so a test moves the playback state itself with publish().
class FakePlayer final : public Opening::Player {
public:
    explicit FakePlayer(CallLog log) : log(std::move(log)) {}

    PlaybackSnapshot session() const override { return snapshot; }
    int userSeekCount() const override { return seeks; }
    QUrl currentURL() const override { return url; }
    void load(const QUrl& loaded, std::shared_ptr<Opening::Session> startup, std::int64_t startPositionMs,
              const StartupBufferPolicy& policy) override
    {
        // Section 1 of the path is the session's name: "/movie.mkv/media" splits into an empty
        // part, "movie.mkv" and "media", so a start from zero is logged as "player.load movie.mkv
        // at 0".
        log->push_back("player.load " + loaded.path().section('/', 1, 1).toStdString() + " at "
                       + std::to_string(startPositionMs));
        url = loaded;
        lastStart = startPositionMs;
        // Holds a share of the session until the next load replaces it. stop() does not let it go.
        lastStartup = std::move(startup);
        lastPolicy = policy;
        emit currentURLChanged();
    }
    // The URL is cleared and announced before the caller has the completion in hand. With holdStop
    // set the completion stays open until the test signals releaseStop, which refers to the latest
    // held stop.
    std::shared_ptr<LaneCompletion> stop() override
    {
        log->push_back("player.stop");
        url = QUrl();
        auto done = std::make_shared<LaneCompletion>();
        if (holdStop)
            releaseStop = done;
        else
            done->signal();
        emit currentURLChanged();
        return done;
    }
    // Counts as a user seek and announces the new count, unlike seekForResume(), which leaves the
    // count alone. A test can tell the two apart by the log line as well as by the counter.
    void seek(std::int64_t positionMs) override
    {
        log->push_back("player.seek " + std::to_string(positionMs));
        ++seeks;
        emit userSeekCountChanged();
    }
    void seekForResume(std::int64_t positionMs) override
    {
        log->push_back("player.seekForResume " + std::to_string(positionMs));
    }
    void reportSourceFailure(const KestrinError& error, const QUrl&) override
    {
        log->push_back(std::string("player.reportSourceFailure ") + error.what());
    }

    // The snapshot is stored before the signal, so a slot that calls session() reads the new
    // value.
    void publish(PlaybackSnapshot value)
    {
        snapshot = value;
        emit sessionChanged();
    }
    // Acts as a seek made by the user: it moves the counter but writes no log line, so the seek
    // lines in the log are those requested through the interface.
    void userSeek()
    {
        ++seeks;
        emit userSeekCountChanged();
    }

    CallLog log;
    PlaybackSnapshot snapshot;
    int seeks = 0;
    QUrl url;
    // Minus one means that nothing has been loaded yet, since zero is a real start position.
    std::int64_t lastStart = -1;
    std::shared_ptr<Opening::Session> lastStartup;
    std::optional<StartupBufferPolicy> lastPolicy;
    bool holdStop = false;
    std::shared_ptr<LaneCompletion> releaseStop;
};

class FakeHistory final : public Opening::History {
public:
    explicit FakeHistory(CallLog log) : log(std::move(log)) {}

    HistoryHealth health() const override { return currentHealth; }
    std::vector<RecentEntry> recents() const override { return recentList; }
    bool hasLoadedRecents() const override { return loaded; }

    QCoro::Task<std::optional<PlaybackRecord>> record(HistoryKey key) override { return recordImpl(this, key); }
    // The search runs after the wait, so records added while the look-up is parked are found. It
    // compares just the file part of the key, and the first match wins if several stored records
    // share it. No match gives an empty optional.
    static QCoro::Task<std::optional<PlaybackRecord>> recordImpl(FakeHistory* self, HistoryKey key)
    {
        self->log->push_back("history.record " + key.file.path().toStdString());
        if (self->holdRecord) {
            Gate gate = *self->holdRecord;
            co_await gate.open->wait();
        }
        std::optional<PlaybackRecord> found;
        for (const PlaybackRecord& stored : self->stored) {
            if (stored.file == key.file && !found)
                found = stored;
        }
        co_return found;
    }
    QCoro::Task<std::optional<std::vector<PlaybackRecord>>> records(TorrentIdentity torrent) override
    {
        return recordsImpl(this, std::move(torrent));
    }
    // The torrent is ignored and the whole stored list is returned. With nothing stored the answer
    // is an empty list, not an empty optional.
    static QCoro::Task<std::optional<std::vector<PlaybackRecord>>> recordsImpl(FakeHistory* self, TorrentIdentity)
    {
        self->log->push_back("history.records");
        if (self->holdRecords) {
            Gate gate = *self->holdRecords;
            co_await gate.open->wait();
        }
        std::optional<std::vector<PlaybackRecord>> copy = self->stored; // co_return of a member moves it
        co_return copy;
    }
    QCoro::Task<std::optional<StoredTorrent>> storedTorrent(RecentEntry entry) override
    {
        return storedImpl(this, std::move(entry));
    }
    // Returns kept whatever entry is asked for. An empty kept plays the store that has no copy to
    // hand over.
    static QCoro::Task<std::optional<StoredTorrent>> storedImpl(FakeHistory* self, RecentEntry)
    {
        self->log->push_back("history.storedTorrent");
        if (self->holdStored) {
            Gate gate = *self->holdStored;
            co_await gate.open->wait();
        }
        std::optional<StoredTorrent> copy = self->kept;
        co_return copy;
    }
    // Leaves kept in place, so a later look-up would return the same copy. The test reads the
    // discard from the log.
    QCoro::Task<void> discardStoredTorrent(RecentEntry) override
    {
        log->push_back("history.discardStoredTorrent");
        co_return;
    }
    // Reports success without touching recentList or emitting recentsChanged().
    QCoro::Task<bool> removeFromRecents(RecentEntry) override
    {
        log->push_back("history.removeFromRecents");
        co_return true;
    }
    // The first call flips loaded and signals it, and later calls just log. The list itself is
    // left as the test set it.
    QCoro::Task<void> refreshRecents() override
    {
        log->push_back("history.refreshRecents");
        if (!loaded) {
            loaded = true;
            emit hasLoadedRecentsChanged();
        }
        co_return;
    }
    // Announces the change. A test that assigns recentList directly gets the same list without the
    // signal.
    void setRecents(std::vector<RecentEntry> list)
    {
        recentList = std::move(list);
        emit recentsChanged();
    }
    // The suffix records whether the caller claimed a stored record, as in "history.begin
    // Pair/movie.mkv new".
    void begin(HistoryKey key, bool hasStoredRecord, RecentSource source) override
    {
        log->push_back("history.begin " + key.file.path().toStdString() + (hasStoredRecord ? " stored" : " new"));
        lastSource = std::move(source);
    }
    QCoro::Task<bool> endSession() override { return endImpl(this); }
    // endAnswer is read after the wait, so the test can still change it while the end is held.
    static QCoro::Task<bool> endImpl(FakeHistory* self)
    {
        self->log->push_back("history.endSession");
        if (self->holdEnd) {
            Gate gate = *self->holdEnd;
            co_await gate.open->wait();
        }
        co_return self->endAnswer;
    }
    void restartedFromBeginning() override { log->push_back("history.restartedFromBeginning"); }

    void setHealth(HistoryHealth health)
    {
        currentHealth = health;
        emit healthChanged();
    }

    CallLog log;
    HistoryHealth currentHealth = HistoryHealth::healthy();
    std::vector<RecentEntry> recentList;
    std::vector<PlaybackRecord> stored;
    std::optional<StoredTorrent> kept;
    std::optional<RecentSource> lastSource;
    // One gate for each coroutine that can wait, so a test can park a single look-up and let the
    // others pass.
    std::optional<Gate> holdRecord, holdRecords, holdStored, holdEnd;
    bool endAnswer = true;
    bool loaded = false;
};

class FakeStatus final : public Opening::Status {
public:
    explicit FakeStatus(CallLog log) : log(std::move(log)) {}
    void begin(const std::shared_ptr<Opening::Session>&) override { log->push_back("status.begin"); }
    void end() override { log->push_back("status.end"); }
    // Empty until the test sets bytes, which stands for a usage that is not known.
    std::optional<std::int64_t> cacheUsed() const override { return bytes; }
    CallLog log;
    std::optional<std::int64_t> bytes;
};

// Keeps the two callbacks so that a test can ask wantsData() or report the loss by calling
// listenerLost(). end() only logs, so both stay stored after it.
class FakeRecovery final : public Opening::Recovery {
public:
    explicit FakeRecovery(CallLog log) : log(std::move(log)) {}
    void begin(const std::shared_ptr<Opening::Session>&, std::function<bool()> wants,
               std::function<void()> lost) override
    {
        log->push_back("recovery.begin");
        wantsData = std::move(wants);
        listenerLost = std::move(lost);
    }
    void end() override { log->push_back("recovery.end"); }
    CallLog log;
    std::function<bool()> wantsData;
    std::function<void()> listenerLost;
};

// Carries the video's name into the log and ignores the contents, the session and the player.
class FakeSubtitles final : public Opening::Subtitles {
public:
    explicit FakeSubtitles(CallLog log) : log(std::move(log)) {}
    void begin(const TorrentContents&, const TorrentEntry& video, const std::shared_ptr<Opening::Session>&,
               Opening::Player*) override
    {
        log->push_back("subtitles.begin " + video.name.toStdString());
    }
    void playerReady() override { log->push_back("subtitles.playerReady"); }
    void end() override { log->push_back("subtitles.end"); }
    CallLog log;
};

// A resolver the test answers by hand.
class FakeResolver final : public MetadataResolving {
public:
    QCoro::Task<QByteArray> resolve(MagnetLink magnet, PeersCallback peers, Async::Cancellation cancellation) override
    {
        return resolveImpl(this, std::move(magnet), std::move(peers), std::move(cancellation));
    }
    // Every call makes a fresh one-shot and puts it in answer, so a test that has several resolves
    // open can answer the latest by hand. The counter, not the shared log, shows that a call has
    // arrived.
    static QCoro::Task<QByteArray> resolveImpl(FakeResolver* self, MagnetLink magnet, PeersCallback peers,
                                               Async::Cancellation cancellation)
    {
        ++self->calls;
        self->lastMagnet = magnet;
        self->peers = std::move(peers);
        auto shot = std::make_shared<Async::OneShot<QByteArray>>();
        self->answer = shot;
        // If the token is already stopped, the callback runs inside this constructor and the wait
        // below meets a failed one-shot. It is unregistered when the coroutine ends, so a
        // cancellation after that is not counted. The lambda shares the one-shot, so it fails its
        // own call even when answer has moved on to a newer one.
        std::stop_callback onCancel(cancellation.token(), [shot, self] {
            ++self->cancellations;
            shot->fail(std::make_exception_ptr(Async::CancellationError()));
        });
        co_return co_await shot->wait();
    }

    int calls = 0;
    int cancellations = 0;
    std::optional<MagnetLink> lastMagnet;
    PeersCallback peers;
    std::shared_ptr<Async::OneShot<QByteArray>> answer;
};

} // namespace opening_test
