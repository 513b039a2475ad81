/*
 * Turns player snapshots into ordered writes to the history store and republishes the store's
 * state as properties. Snapshots and timer ticks go to the current session's tracker; submit()
 * stamps the actions it returns and parks them in m_pending, and pump() starts runWriter() to
 * commit them one by one. Coroutines that touch the recorder after a co_await check a QPointer
 * first, because it may have been destroyed during the wait. begin() must come first: without a
 * session, observe() and tick() do nothing.
 */
#include "Playback/History/PlaybackHistoryRecorder.h"

#include "Core/Async/HandOver.h"
#include "Core/Platform/Logging.h"
#include "Playback/History/BoundedValue.h"
#include "Playback/History/PlaybackSnapshotSource.h"

#include <QCoreApplication>

#include <atomic>

namespace {

// Session numbers of the whole process; the first session gets 1.
std::atomic<std::uint64_t> sessionCounter{0};

using Tracker = PlaybackHistoryTracker;

} // namespace

PlaybackHistoryRecorder::PlaybackHistoryRecorder(std::shared_ptr<PlaybackHistoryStore> store, QObject* parent)
    : PlaybackHistoryRecorder(std::move(store), Timing{}, parent)
{
}

PlaybackHistoryRecorder::PlaybackHistoryRecorder(std::shared_ptr<PlaybackHistoryStore> store, Timing timing,
                                                 QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_timing(std::move(timing))
{
    // The task runs at once up to its first suspension, so the call belongs here, after all
    // members are initialised. Dropping the returned task does not stop it.
    startUp(QPointer(this), m_store);
}

PlaybackHistoryRecorder::~PlaybackHistoryRecorder()
{
    QObject::disconnect(m_snapshots);
    // Awaiters of a running writer must not wait for a task that can no
    // longer reach this object.
    if (m_writer)
        m_writer->done.finish();
}

double PlaybackHistoryRecorder::systemUptime()
{
    const auto now = Async::Clock::system().now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

QDateTime PlaybackHistoryRecorder::currentDate()
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<void> PlaybackHistoryRecorder::startUp(QPointer<PlaybackHistoryRecorder> self,
                                                   std::shared_ptr<PlaybackHistoryStore> store)
{
    // The store calls the observer on its own thread: it only queues onto the
    // GUI thread, where the recorder may be gone by then.
    QPointer<PlaybackHistoryRecorder> target = self;
    auto observer = [target](HistoryHealth health) {
        // The call is queued to the application object, since the recorder may already be
        // destroyed when the store reports. Without an application the report is dropped.
        QObject* gui = QCoreApplication::instance();
        if (!gui)
            return;
        QMetaObject::invokeMethod(
            gui,
            Async::HandedOver([target, health] {
                if (target)
                    target->setHealth(health);
            }),
            Qt::QueuedConnection);
    };
    try {
        // Installed before the load, so that a health change during loading already has a
        // receiver.
        co_await store->setHealthObserver(std::move(observer));
        co_await store->load();
    } catch (...) {
        // A stopped store: the recorder keeps its initial values.
    }
    if (!self)
        co_return;
    co_await refreshFileCount(self, store);
    if (self)
        co_await self->refreshRecents();
}

QCoro::Task<void> PlaybackHistoryRecorder::refreshFileCount(QPointer<PlaybackHistoryRecorder> self,
                                                            std::shared_ptr<PlaybackHistoryStore> store)
{
    try {
        const std::int64_t count = co_await store->recordCount();
        if (self)
            self->setFileCount(count);
    } catch (...) {
    }
}

void PlaybackHistoryRecorder::attach(PlaybackSnapshotSource& source)
{
    // Dropping the old subscription first keeps two sources from feeding one tracker. Subscribing
    // before the current snapshot is read leaves no gap in which a change is missed.
    QObject::disconnect(m_snapshots);
    QPointer<PlaybackHistoryRecorder> self(this);
    m_snapshots = source.subscribe(this, [self](const PlaybackSnapshot& snapshot) {
        if (self)
            self->observe(snapshot);
    });
    observe(source.currentSnapshot());
}

void PlaybackHistoryRecorder::attach(PlayerAdapter& player)
{
    auto source = std::make_unique<PlayerSnapshotSource>(player);
    // Moving the unique_ptr afterwards leaves the source object where it is. The assignment
    // destroys an earlier owned source only after attach() has disconnected from it.
    attach(*source);
    m_ownedSource = std::move(source);
}

void PlaybackHistoryRecorder::begin(const HistoryKey& key, bool hasStoredRecord, std::optional<RecentSource> source)
{
    // The flush of the ended session runs on by itself.
    QCoro::Task<bool> previous = endSession();
    Q_UNUSED(previous);
    // fetch_add returns the value before the addition, 0 for the first session. endSession() has
    // by now emptied m_session, though its flush may still be running.
    const std::uint64_t number = sessionCounter.fetch_add(1) + 1;
    m_session.emplace(Session{key, number, 0, Tracker(m_timing.clock()), hasStoredRecord, std::move(source), 0});
    startTicker();
}

void PlaybackHistoryRecorder::startTicker()
{
    if (!m_ticker) {
        m_ticker = new QTimer(this);
        m_ticker->setTimerType(Qt::PreciseTimer);
        connect(m_ticker, &QTimer::timeout, this, &PlaybackHistoryRecorder::tick);
    }
    m_ticker->start(m_timing.tickInterval);
}

void PlaybackHistoryRecorder::observe(const PlaybackSnapshot& snapshot)
{
    if (!m_session)
        return;
    const std::vector<Tracker::Action> actions = m_session->tracker.observe(snapshot, m_timing.clock());
    // submit() returns the last sequence number it used; storing it back keeps the next token from
    // repeating one.
    if (!actions.empty())
        m_session->sequence = submit(actions, *m_session);
}

void PlaybackHistoryRecorder::tick()
{
    if (!m_session)
        return;
    const std::vector<Tracker::Action> actions = m_session->tracker.tick(m_timing.clock());
    if (!actions.empty())
        m_session->sequence = submit(actions, *m_session);
}

void PlaybackHistoryRecorder::restartedFromBeginning()
{
    // The tracker's restart() reports a checkpoint at 0 unconditionally, so the test is made here:
    // a file without a stored record, restarted after 400 ms of play, submits nothing.
    if (!m_session || !(m_session->tracker.hasPlayed || m_session->hasStoredRecord))
        return;
    const std::vector<Tracker::Action> actions = m_session->tracker.restart(m_timing.clock());
    m_session->sequence = submit(actions, *m_session);
}

QCoro::Task<bool> PlaybackHistoryRecorder::endSession()
{
    // This is a plain function, not a coroutine: when it returns, the session has ended and its
    // last update is submitted, even if the caller drops the task. Only the waiting is left to
    // finishSession().
    if (m_ticker)
        m_ticker->stop();
    if (m_session) {
        Session ended = std::move(*m_session);
        m_session.reset();
        const std::vector<Tracker::Action> actions = ended.tracker.finish(m_timing.clock());
        submit(actions, ended); // also when empty: starts a writer for anything pending
    }
    return finishSession(QPointer(this), m_store, m_timing.waitClock, m_timing.flushTimeout);
}

QCoro::Task<bool> PlaybackHistoryRecorder::finishSession(QPointer<PlaybackHistoryRecorder> self,
                                                         std::shared_ptr<PlaybackHistoryStore> store,
                                                         Async::Clock* clock, Milliseconds timeout)
{
    if (!self)
        co_return true;
    const std::optional<bool> saved = co_await History::boundedValue<bool>(*clock, timeout, flushAll(self, store));
    co_return saved.value_or(false);
}

QCoro::Task<bool> PlaybackHistoryRecorder::flushAll(QPointer<PlaybackHistoryRecorder> self,
                                                    std::shared_ptr<PlaybackHistoryStore> store)
{
    // A writer started while waiting is waited for too.
    while (self && self->m_writer) {
        // The copy keeps the promise alive after the recorder lets go of the run. runWriter()
        // resets m_writer before it finishes `done`, so on waking the loop finds no writer or a
        // newer one, not the same run again.
        const std::shared_ptr<WriterRun> run = self->m_writer;
        co_await run->done.future();
    }
    try {
        // Comes after the loop, because an earlier flush would miss updates still waiting in
        // m_pending.
        co_return co_await store->flush();
    } catch (...) {
        co_return false;
    }
}

std::uint64_t PlaybackHistoryRecorder::submit(const std::vector<Tracker::Action>& actions, const Session& session)
{
    const std::int64_t watched = session.tracker.watchedMs;
    // watchedMs falls back to 0 when the tracker begins a new viewing, so a value below the noted
    // one means the note belongs to an earlier viewing. With 5000 noted at a list edit, 5000
    // watched gives false and 5400 gives true; 300 after a replay is compared with 0 and gives
    // true.
    const std::int64_t base = watched < session.watchedAtListChange ? 0 : session.watchedAtListChange;
    const bool startsViewing = watched > base;

    std::uint64_t sequence = session.sequence;
    for (const Tracker::Action& action : actions) {
        HistoryUpdate update{session.key,
                             action.isCheckpoint() ? HistoryUpdate::Kind::progress(action.positionMs())
                                                   : HistoryUpdate::Kind::completed(),
                             action.durationMs(), m_timing.date(), startsViewing};
        // A key already waiting keeps its place and just gets the newer update: with A and B
        // queued, another update for A leaves the order A, B.
        if (!m_pending.contains(session.key))
            m_pendingOrder.push_back(session.key);
        ++sequence;
        const HistoryWriteToken token{session.number, sequence};
        m_lastIssued = std::max(m_lastIssued, token);
        m_pending.insert_or_assign(session.key, Pending{std::move(update), token, session.source});
    }
    pump();
    return sequence;
}

void PlaybackHistoryRecorder::pump()
{
    if (m_writer || m_pending.empty())
        return;
    // Set before runWriter(), which starts running inside the call: pump() must already see a
    // writer then, and the writer compares m_writer with its own run at the end.
    m_writer = std::make_shared<WriterRun>();
    m_writer->done.start();
    runWriter(QPointer(this), m_store, m_writer);
}

QCoro::Task<void> PlaybackHistoryRecorder::runWriter(QPointer<PlaybackHistoryRecorder> self,
                                                     std::shared_ptr<PlaybackHistoryStore> store,
                                                     std::shared_ptr<WriterRun> run)
{
    for (;;) {
        if (!self || self->m_pendingOrder.empty())
            break;
        const HistoryKey key = self->m_pendingOrder.front();
        self->m_pendingOrder.pop_front();
        const auto found = self->m_pending.find(key);
        if (found == self->m_pending.end())
            break;
        Pending pending = std::move(found->second);
        // Taken out before the wait, so an update for the same file that arrives during the commit
        // becomes a new entry at the back of the queue and is written in a later round.
        self->m_pending.erase(found);
        // If commit() throws, this keeps its default, the update is not retried and the loop goes
        // on with the next file.
        PlaybackHistoryStore::CommitResult result;
        try {
            result = co_await store->commit(std::move(pending.update), pending.token, std::move(pending.source));
        } catch (...) {
        }
        if (!result.applied)
            qCDebug(lcHistory) << "history update dropped as obsolete or invalid";
    }
    // No suspension since the last look at the queue: nothing submitted can
    // be left without a writer.
    if (self && self->m_writer == run)
        self->m_writer.reset();
    if (self)
        co_await refreshFileCount(self, store);
    if (self)
        co_await self->refreshRecents();
    // Comes last, so flushAll() wakes after the refreshes as well as the commits.
    run->done.finish();
}

QCoro::Task<void> PlaybackHistoryRecorder::refreshRecents()
{
    QPointer<PlaybackHistoryRecorder> self(this);
    // Answers may arrive out of order. Once request 2 is applied, a late answer to 1 is discarded;
    // if 2 times out, the answer to 1 is still accepted.
    const std::int64_t request = ++m_recentsRequests;
    std::optional<std::vector<RecentEntry>> list =
        co_await History::boundedValue<std::vector<RecentEntry>>(*m_timing.waitClock, m_timing.flushTimeout,
                                                                 m_store->recents());
    if (!self)
        co_return;
    markRecentsLoaded();
    if (list && m_recentsApplied < request) {
        m_recentsApplied = request;
        setRecents(std::move(*list));
    }
}

QCoro::Task<std::optional<std::vector<PlaybackRecord>>> PlaybackHistoryRecorder::records(TorrentIdentity torrent)
{
    co_return co_await History::boundedValue<std::vector<PlaybackRecord>>(
        *m_timing.waitClock, m_timing.flushTimeout, m_store->records(std::move(torrent)));
}

QCoro::Task<std::optional<PlaybackRecord>> PlaybackHistoryRecorder::record(HistoryKey key)
{
    // The outer optional is empty on time-out, the inner one when nothing is stored; value_or()
    // folds both into one empty result.
    const std::optional<std::optional<PlaybackRecord>> found = co_await History::boundedValue<std::optional<PlaybackRecord>>(
        *m_timing.waitClock, m_timing.flushTimeout, m_store->record(std::move(key)));
    co_return found.value_or(std::nullopt);
}

QCoro::Task<std::optional<StoredTorrent>> PlaybackHistoryRecorder::storedTorrent(RecentEntry entry)
{
    const std::optional<std::optional<StoredTorrent>> found = co_await History::boundedValue<std::optional<StoredTorrent>>(
        *m_timing.waitClock, m_timing.flushTimeout, m_store->metadataCopy(entry.key.torrent));
    co_return found.value_or(std::nullopt);
}

QCoro::Task<void> PlaybackHistoryRecorder::discardStoredTorrent(RecentEntry entry)
{
    QPointer<PlaybackHistoryRecorder> self(this);
    co_await History::boundedCompletion(*m_timing.waitClock, m_timing.flushTimeout,
                                        m_store->discardMetadataCopy(entry.key.torrent));
    if (self)
        co_await refreshRecents();
}

void PlaybackHistoryRecorder::noteListChange()
{
    // submit() compares against this mark, so an update without further play after the edit does
    // not claim to start a viewing.
    if (m_session)
        m_session->watchedAtListChange = m_session->tracker.watchedMs;
}

QCoro::Task<bool> PlaybackHistoryRecorder::removeFromRecents(RecentEntry entry)
{
    QPointer<PlaybackHistoryRecorder> self(this);
    // Taken before any wait, so the edit carries the time of the request.
    const QDateTime now = m_timing.date();
    noteListChange();
    std::vector<RecentEntry> kept;
    kept.reserve(m_recents.size());
    for (const RecentEntry& listed : m_recents) {
        if (!(listed.key == entry.key))
            kept.push_back(listed);
    }
    if (kept.size() != m_recents.size())
        setRecents(std::move(kept));
    const std::optional<bool> ok = co_await History::boundedValue<bool>(
        *m_timing.waitClock, m_timing.flushTimeout, m_store->removeFromRecents(entry.key, now));
    // Reloads after a failure too: an entry hidden above reappears if the store still lists it.
    if (self)
        co_await refreshRecents();
    co_return ok.value_or(false);
}

QCoro::Task<bool> PlaybackHistoryRecorder::clearRecentList()
{
    // Unlike removeFromRecents(), this leaves m_recents as it is until the reload that follows the
    // store's answer or the time-out.
    QPointer<PlaybackHistoryRecorder> self(this);
    const QDateTime now = m_timing.date();
    noteListChange();
    const std::optional<bool> ok =
        co_await History::boundedValue<bool>(*m_timing.waitClock, m_timing.flushTimeout, m_store->clearRecents(now));
    if (self)
        co_await refreshRecents();
    co_return ok.value_or(false);
}

QCoro::Task<bool> PlaybackHistoryRecorder::clearHistory()
{
    QPointer<PlaybackHistoryRecorder> self(this);
    // Both are emptied together, since a queued key needs its map entry. An update the writer has
    // already taken is in neither, but its token is not above m_lastIssued, which clear() receives
    // below.
    m_pending.clear();
    m_pendingOrder.clear();
    if (m_session) {
        // The session keeps its number and sequence, so later tokens go on rising past
        // m_lastIssued. The fresh tracker needs another 1000 ms of play before it reports
        // progress.
        m_session->tracker = Tracker(m_timing.clock());
        m_session->hasStoredRecord = false;
        m_session->watchedAtListChange = 0;
    }
    std::shared_ptr<PlaybackHistoryStore> store = m_store;
    bool ok = false;
    try {
        ok = co_await store->clear(m_lastIssued);
    } catch (...) {
    }
    if (!self)
        co_return ok;
    co_await refreshFileCount(self, store);
    if (self)
        co_await refreshRecents();
    co_return ok;
}

// The field is assigned before the signal, so slots read the new value; an unchanged value emits
// nothing.
void PlaybackHistoryRecorder::setHealth(HistoryHealth health)
{
    if (m_health == health)
        return;
    m_health = health;
    emit healthChanged();
}

void PlaybackHistoryRecorder::setFileCount(qint64 count)
{
    if (m_fileCount == count)
        return;
    m_fileCount = count;
    emit fileCountChanged();
}

void PlaybackHistoryRecorder::setRecents(std::vector<RecentEntry> recents)
{
    m_recents = std::move(recents);
    emit recentsChanged();
}

void PlaybackHistoryRecorder::markRecentsLoaded()
{
    if (m_hasLoadedRecents)
        return;
    m_hasLoadedRecents = true;
    emit hasLoadedRecentsChanged();
}
