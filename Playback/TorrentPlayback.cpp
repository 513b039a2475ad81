/*
 * Runs one torrent file's playback: a download engine, a range server that serves the engine's
 * bytes at a URL, and a lane on which most engine calls are queued as jobs. startOn() builds all
 * of it in one lane job and hands back the finished playback. Later calls first look at m_stopped,
 * guarded by m_lock, and give a neutral answer or throw once it is set. stop() sets that flag and
 * starts a single teardown, shared by all its callers, which ends the server, then the engine,
 * then the lane, and finally delivers the report.
 */
#include "Playback/TorrentPlayback.h"

#include "Core/Async/LaneJob.h"
#include "Core/Async/NamedThread.h"
#include "Core/Async/OneShot.h"
#include "Core/Platform/AppPaths.h"
#include "Core/Platform/Logging.h"
#include "Core/RangeSource/KNGateStreamReads.h"
#include "Core/RangeSource/TorrentRangeSource.h"

#include <QFileInfo>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Shared by every playback in the process. It is atomic because the setter may run on one thread
// while a teardown reads it on another.
std::atomic<double> g_removalDelay{0};

std::mutex g_probeLock;
std::function<void(std::string_view)> g_probe; // guarded by g_probeLock

// Each call makes a new value of 36 characters. startOn() takes the first 8 of one for the lane's
// name and the whole of another for the directory, so the two names do not match each other.
QString upperUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// The one teardown's result, handed to every stop() caller.
struct TorrentPlayback::TeardownState {
    std::mutex lock;
    std::optional<TeardownReport> report;                               // guarded by lock; set once
    std::vector<std::shared_ptr<Async::OneShot<TeardownReport>>> waiters; // guarded by lock

    // Called at the end of teardown(). The report is stored in the same locked step that takes the
    // waiters, so a caller of awaitTeardown() either finds the report or is in the list being
    // woken. The waiters are woken after the lock is released, so one that resumes at once can
    // take the lock itself.
    void finish(TeardownReport value)
    {
        std::vector<std::shared_ptr<Async::OneShot<TeardownReport>>> woken;
        {
            std::lock_guard guard(lock);
            report = value;
            woken.swap(waiters);
        }
        for (const auto& waiter : woken)
            waiter->succeed(value);
    }
};

QString TorrentPlayback::sessionsRoot()
{
    return AppPaths::current().sessionsDirectory();
}

double TorrentPlayback::verificationRemovalDelay()
{
    return g_removalDelay.load();
}

void TorrentPlayback::setVerificationRemovalDelay(double seconds)
{
    g_removalDelay.store(seconds);
}

// Replaces the probe for all playbacks in the process; an empty function turns probing off.
void TorrentPlayback::setLaneJobProbe(std::function<void(std::string_view job)> probe)
{
    std::lock_guard guard(g_probeLock);
    g_probe = std::move(probe);
}

// Lane jobs call this first, on the lane, so a probe that blocks holds up the jobs behind it. The
// function is copied under the lock and called outside it, which lets a probe call
// setLaneJobProbe() without deadlocking on the non-recursive mutex.
void TorrentPlayback::probe(std::string_view job)
{
    std::function<void(std::string_view)> probe;
    {
        std::lock_guard guard(g_probeLock);
        probe = g_probe;
    }
    if (probe)
        probe(job);
}

// Expects a running engine and a started server. The upload request begins as the limit the engine
// was created with, not paused, so a later job that reads it finds a value in force.
TorrentPlayback::TorrentPlayback(TorrentEntry entry, SessionCacheBudget budget, QUrl url, std::string directory,
                                 std::shared_ptr<NativeWorker> lane, std::shared_ptr<KNGateStreamer> streamer,
                                 std::shared_ptr<RangeServer> server, UploadRateLimit uploadRateLimit)
    : m_entry(std::move(entry))
    , m_budget(budget)
    , m_url(std::move(url))
    , m_directory(std::move(directory))
    , m_lane(std::move(lane))
    , m_streamer(std::move(streamer))
    , m_server(std::move(server))
    , m_requestedUpload(uploadRateLimit, false)
{
}

// After stop() there is nothing left to do here, because teardown() holds a shared pointer to the
// playback until it has ended everything.
TorrentPlayback::~TorrentPlayback()
{
    bool stopped = false;
    {
        std::lock_guard guard(m_lock);
        stopped = m_stopped;
    }
    if (stopped)
        return;
    // Released without stop(): a last lane job ends the server and the
    // engine, then the lane stops itself. Nothing is reported.
    std::shared_ptr<RangeServer> server = m_server;
    // The job captures copies of these pointers and not `this`, since the object is gone by the
    // time the lane runs it. The server goes first because its reads pass through the engine.
    std::shared_ptr<KNGateStreamer> streamer = m_streamer;
    m_lane->finish([server, streamer] {
        server->stop();
        streamer->shutdown();
    });
}

// Turns true when stop() begins, not when the teardown is done.
bool TorrentPlayback::isStopped() const
{
    std::lock_guard guard(m_lock);
    return m_stopped;
}

// The closure holds a copy of the URL and no pointer to the playback, so the server can call it
// whatever the playback's state. The two numbers the server passes are ignored.
void TorrentPlayback::setSourceRecovered(std::function<void(const QUrl&)> recovered)
{
    m_server->setOnResponseRecovered([recovered = std::move(recovered), url = m_url](std::int64_t, std::int64_t) {
        if (recovered)
            recovered(url);
    });
}

// teardown() copies the observer once as it starts, so one set after stop() is not called.
void TorrentPlayback::setStepObserver(StepObserver observer)
{
    std::lock_guard guard(m_lock);
    m_stepObserver = std::move(observer);
}

// ---- Start

QCoro::Task<std::shared_ptr<TorrentPlayback>> TorrentPlayback::start(
    TorrentContents contents, TorrentEntry entry, SwarmConfiguration swarm, SessionCacheBudget budget,
    UploadRateLimit uploadRateLimit, QString sessionsRoot, PressureCallback pressure,
    SourceFailureCallback sourceFailure, Async::Cancellation cancellation)
{
    return startOn(std::move(contents), std::move(entry), std::move(swarm), budget, uploadRateLimit,
                   std::move(sessionsRoot), std::move(pressure), std::move(sourceFailure), std::move(cancellation));
}

// The parameters are taken by value because they live in the coroutine's frame and must outlast
// the caller's own variables once the coroutine suspends.
QCoro::Task<std::shared_ptr<TorrentPlayback>> TorrentPlayback::startOn(
    TorrentContents contents, TorrentEntry entry, SwarmConfiguration swarm, SessionCacheBudget budget,
    UploadRateLimit uploadRateLimit, QString sessionsRoot, PressureCallback pressure,
    SourceFailureCallback sourceFailure, Async::Cancellation cancellation)
{
    // The lane.
    std::shared_ptr<NativeWorker> lane =
        NativeWorker::create(("playback-" + upperUuid().left(8)).toStdString(), 1, NativeQoS::userInitiated);
    // The session directory, named by a bare UUID; the engine creates it.
    const std::string directory = (sessionsRoot + QLatin1Char('/') + upperUuid()).toStdString();
    // The swarm record.
    std::shared_ptr<KNSwarmNetwork> network = swarm.bridge();
    // Both branches set the magnet, so its value depends on the contents alone and not on what
    // bridge() filled in.
    if (contents.magnet)
        network->setMagnet(contents.magnet->uri.toStdString());
    else
        network->setMagnet(std::nullopt);
    // A caller cancelled by now gets nothing started.
    if (cancellation.isCancelled()) {
        // The try block that stops the lane on failure starts further down, so this early exit has
        // to stop it by hand.
        lane->stop();
        throw Async::CancellationError();
    }
    // On the lane: the engine, its range server and the playback over both.
    const std::vector<std::uint8_t> torrentData(contents.torrentData.begin(), contents.torrentData.end());
    // suffix() is the part after the last dot: "Film.en.mkv" gives "mkv", and a name without a dot
    // gives an empty string.
    const std::string extension = QFileInfo(entry.path).suffix().toStdString();
    // Everything is captured by value, so the job needs nothing from the coroutine's frame. An
    // exception thrown inside it comes out at the co_await below.
    auto work = [torrentData, entry, directory, network, budget, uploadRateLimit, pressure, sourceFailure, lane,
                 extension](NativeCancellation&) -> std::shared_ptr<TorrentPlayback> {
        probe("start");
        // The engine for the chosen file.
        KNError error;
        // A null result means the engine could not be made, and `error` then says why.
        std::shared_ptr<KNGateStreamer> streamer = KNGateStreamer::streamerWithTorrentData(
            torrentData, entry.id, directory, network.get(), budget.bytes, rawValue(uploadRateLimit), &error);
        if (!streamer)
            throw KestrinError::bridge(error);
        // Its cache-pressure reports go to the caller.
        streamer->setCachePressureObserver([pressure](const KNCachePressure& report) {
            // Calling an empty std::function throws, so a caller that passed no callback is
            // skipped here.
            if (pressure)
                pressure(report);
        });
        // The range server over the engine's reads.
        RangeServer::Configuration configuration;
        configuration.maxConnections = 4;
        configuration.chunkSize = 262144;
        configuration.maxHeaderBytes = 16384;
        configuration.contentType = RangeServer::contentType(extension);
        configuration.headerTimeout = 10.0;
        configuration.requestLogLimit = 256;
        auto source = std::make_shared<TorrentRangeSource>(std::make_shared<KNGateStreamReads>(streamer));
        std::shared_ptr<RangeServer> server = RangeServer::create(source, configuration);
        // The server's error goes to the caller unchanged.
        try {
            // No playback owns the engine yet, so a failed start must shut it down here before the
            // error travels on.
            server->start();
        } catch (...) {
            streamer->shutdown();
            throw;
        }
        // Response failures name the playback's URL.
        const QUrl url(QString::fromStdString(server->url()));
        // Installed after start() because the closure carries the URL, which is read from the
        // started server.
        server->setOnResponseFailure([sourceFailure, url](const RangeResponseFailure& failure) {
            if (sourceFailure)
                sourceFailure(failure.error, url);
        });
        // The playback owns them all.
        return std::shared_ptr<TorrentPlayback>(new TorrentPlayback(entry, budget, url, directory, lane, streamer,
                                                                    server, uploadRateLimit));
    };
    // A playback made for a caller that was cancelled meanwhile.
    std::function<void(std::shared_ptr<TorrentPlayback>)> discard = [](std::shared_ptr<TorrentPlayback> playback) {
        bool wasStopped = false;
        {
            std::lock_guard guard(playback->m_lock);
            // Marking the playback as stopped also keeps its destructor from queueing a second
            // shutdown on the lane when this last reference goes.
            wasStopped = std::exchange(playback->m_stopped, true);
        }
        if (!wasStopped) {
            playback->m_server->stop();
            playback->m_streamer->shutdown();
            playback->m_lane->stop();
        }
    };
    // The work runs on the lane; a failure stops the lane.
    try {
        auto job = Async::run(lane, cancellation, work, discard);
        std::shared_ptr<TorrentPlayback> playback = co_await std::move(job);
        // The path is cut from the URL, so the log shows only where the server listens.
        qCInfo(lcSession) << "playback started:" << playback->url().toString(QUrl::RemovePath)
                          << "file" << playback->entry().id;
        co_return playback;
    } catch (...) {
        lane->stop();
        throw;
    }
}

// ---- Teardown

QCoro::Task<TeardownReport> TorrentPlayback::stop()
{
    // The first caller creates the shared state and sets m_stopped under one lock, so two
    // simultaneous calls cannot both start a teardown. Later callers, even after the teardown has
    // ended, receive the same report from the same state.
    std::shared_ptr<TeardownState> state;
    bool first = false;
    {
        std::lock_guard guard(m_lock);
        if (!m_teardown) {
            m_teardown = std::make_shared<TeardownState>();
            m_stopped = true;
            first = true;
        }
        state = m_teardown;
    }
    if (first)
        teardown(shared_from_this(), state); // runs on its own; never cancelled
    return awaitTeardown(state);
}

QCoro::Task<TeardownReport> TorrentPlayback::awaitTeardown(std::shared_ptr<TeardownState> state)
{
    std::shared_ptr<Async::OneShot<TeardownReport>> shot;
    std::optional<TeardownReport> ready;
    {
        // Looking for the report and joining the waiters happen under one lock. If they were
        // separate, finish() could run between them and this caller would wait forever.
        std::lock_guard guard(state->lock);
        if (state->report) {
            ready = state->report;
        } else {
            shot = std::make_shared<Async::OneShot<TeardownReport>>();
            state->waiters.push_back(shot);
        }
    }
    if (ready)
        co_return *ready;
    co_return co_await shot->wait();
}

// Both parameters are copied into the coroutine's frame, which keeps the playback alive even if
// every caller drops it after stop(). Blocking steps run on the lane or on threads of their own,
// so the thread that called stop() is not held up.
QCoro::Task<void> TorrentPlayback::teardown(std::shared_ptr<TorrentPlayback> self,
                                            std::shared_ptr<TeardownState> state)
{
    // The step observer, or one that ignores the steps.
    StepObserver observer;
    {
        std::lock_guard guard(self->m_lock);
        observer = self->m_stepObserver;
    }
    if (!observer)
        observer = [](const CleanupStep&) {};
    const std::shared_ptr<KNGateStreamer> streamer = self->m_streamer;
    const std::shared_ptr<RangeServer> server = self->m_server;
    // No more pressure reports; the transfers stop.
    streamer->setCachePressureObserver(nullptr);
    observer(CleanupStep::stoppingTransfers());
    // The range server stops first, on a thread of its own.
    std::function<void()> stopServer = [server] { server->stop(); };
    // The engine must still be running while the server stops, because requests in progress read
    // through it.
    auto serverStop = Async::onNewThread<void>(teardownThreadName, stopServer);
    co_await std::move(serverStop);
    // The removal block runs once, after the engine's threads ended and
    // just before it removes the data.
    std::function<void()> removal = [observer] {
        // This step is reported from inside the shutdown call, while the first step was reported
        // by the coroutine itself, so an observer must cope with calls from different threads.
        observer(CleanupStep::removingData(std::nullopt));
        const double delay = verificationRemovalDelay();
        // Sleeping here holds the shutdown just before the data is removed; with the default of 0
        // there is no pause.
        if (delay > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    };
    bool shutDown = false;
    try {
        // The fresh Cancellation belongs to no caller, so giving up on stop() cannot cancel the
        // engine's shutdown.
        auto job = Async::run(self->m_lane, Async::Cancellation(), [streamer, removal](NativeCancellation&) {
            probe("shutdown");
            streamer->shutdownNotifyingRemoval(removal);
        });
        co_await std::move(job);
        // Set only once the job has completed. If the lane refuses the job or the job throws, the
        // flag stays false and the shutdown is done on a separate thread.
        shutDown = true;
    } catch (...) {
    }
    if (!shutDown) {
        std::function<void()> fallback = [streamer, removal] { streamer->shutdownNotifyingRemoval(removal); };
        auto onThread = Async::onNewThread<void>(teardownThreadName, fallback);
        co_await std::move(onThread);
    }
    // The lane stops.
    self->m_lane->stop();
    // The engine's high-water marks go to the log.
    std::function<std::string()> readStats = [streamer] { return streamer->statsJSON(); };
    // The lane has been stopped by now and takes no more work, so the statistics are read on a new
    // thread.
    auto statsRead = Async::onNewThread<std::string>(teardownThreadName, readStats);
    const std::string stats = co_await std::move(statsRead);
    qCInfo(lcSession).noquote() << highWaterLine(stats);
    // The report reaches every waiter.
    state->finish(TeardownReport{streamer->cleanupError()});
}

// Always produces a line, whatever the input. Text that is not a JSON object is treated as an
// empty one, and a key that is missing or not a number prints as -1, which sets it apart from a
// real 0.
QString TorrentPlayback::highWaterLine(const std::string& statsJSON)
{
    nlohmann::json object = nlohmann::json::parse(statsJSON, nullptr, false);
    if (!object.is_object())
        object = nlohmann::json::object();
    // The order must match the placeholders %1 to %8 in the text below, since values are paired
    // with them by position alone.
    static constexpr std::array<const char*, 8> keys = {
        "stagedBytesHighWater", "parkedWritesHighWater", "readBufferBytesHighWater", "committedHighWater",
        "budgetBytes",          "bytesServed",           "payloadDownloaded",        "redownloadedPieces"};
    std::array<qint64, 8> values {};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto found = object.find(keys[i]);
        if (found == object.end() || !found->is_number()) {
            values[i] = -1;
        } else if (found->is_number_float()) {
            // A fraction is cut off, not rounded: 1500.9 becomes 1500.
            values[i] = static_cast<qint64>(found->get<double>());
        } else if (found->is_number_unsigned()) {
            values[i] = static_cast<qint64>(found->get<std::uint64_t>());
        } else {
            values[i] = found->get<std::int64_t>();
        }
    }
    return QStringLiteral("session high-water: staged %1 B, parked writes %2, read buffers %3 B, allocated %4 of "
                          "%5 B, served %6 B, downloaded %7 B, redownloaded pieces %8")
        .arg(values[0])
        .arg(values[1])
        .arg(values[2])
        .arg(values[3])
        .arg(values[4])
        .arg(values[5])
        .arg(values[6])
        .arg(values[7]);
}

// ---- Engine reads and settings

DownloadMap TorrentPlayback::convert(const KNDownloadMap& map)
{
    DownloadMap result;
    result.totalBytes = map.totalBytes;
    result.readerOffset = map.readerOffset;
    result.runs.reserve(map.runs.size());
    for (const KNDownloadRun& run : map.runs) {
        // Only kind 2 counts as downloading; every other kind the engine reports is taken as
        // cached.
        result.runs.push_back(
            {run.offset, run.length, run.kind == 2 ? DownloadMap::Kind::downloading : DownloadMap::Kind::cached});
    }
    return result;
}

// Counts the bytes from the offset to the end of the cached run that contains it. For a run at 100
// of length 50, offset 120 gives 30, while offset 150 is already outside and gives 0 unless
// another run covers it. A second cached run starting right at 150 is not added to the 30.
std::int64_t TorrentPlayback::cachedFrom(const DownloadMap& map, std::int64_t offset)
{
    for (const DownloadMap::Run& run : map.runs) {
        if (run.kind == DownloadMap::Kind::cached && run.offset <= offset && offset < run.offset + run.length)
            return run.offset + run.length - offset;
    }
    return 0;
}

// Returns nullopt when the playback is stopped, the caller cancels or the job fails; the caller
// cannot tell these apart.
QCoro::Task<std::optional<SessionCounters>> TorrentPlayback::sessionCounters(Async::Cancellation cancellation)
{
    if (isStopped())
        co_return std::nullopt;
    std::shared_ptr<TorrentPlayback> self = shared_from_this();
    // The job holds `self`, so the playback cannot be destroyed between queueing and running.
    auto work = [self](NativeCancellation&) {
        probe("counters");
        const KNStreamStatus status = self->m_streamer->status();
        qCDebug(lcSession, "transfer: downloaded %lld B, uploaded %lld B, peers %ld",
                static_cast<long long>(status.payloadDownloaded), static_cast<long long>(status.payloadUploaded),
                static_cast<long>(status.peers));
        SessionCounters counters;
        counters.payloadDownloaded = status.payloadDownloaded;
        counters.payloadUploaded = status.payloadUploaded;
        counters.peers = static_cast<int>(status.peers);
        counters.allocatedBytes = status.allocatedBytes;
        counters.budgetBytes = status.budgetBytes;
        counters.aheadBytes = status.aheadBytes;
        counters.downloadMap = convert(self->m_streamer->downloadMap());
        return counters;
    };
    try {
        auto job = Async::run(m_lane, cancellation, work);
        co_return co_await std::move(job);
    } catch (...) {
        co_return std::nullopt;
    }
}

// True means the job ran, not that this exact limit was applied. If A is requested and then B
// before the first job runs, both jobs read B from m_requestedUpload and apply it. A stopped
// playback leaves the stored request untouched and returns false.
QCoro::Task<bool> TorrentPlayback::setUpload(UploadRateLimit limit, bool paused)
{
    std::shared_ptr<TorrentPlayback> self = shared_from_this();
    {
        std::lock_guard guard(m_lock);
        if (m_stopped)
            co_return false;
        m_requestedUpload = {limit, paused};
    }
    // Every job applies the newest request, whatever order they run in.
    auto work = [self](NativeCancellation&) {
        probe("upload");
        std::pair<UploadRateLimit, bool> requested;
        {
            std::lock_guard guard(self->m_lock);
            requested = self->m_requestedUpload;
        }
        self->m_streamer->setUploadRateLimit(rawValue(requested.first), requested.second);
    };
    try {
        auto job = Async::run(m_lane, Async::Cancellation(), work);
        co_await std::move(job);
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// Never returns null: when the playback is stopped, the caller cancels or the job fails, the
// result is a StartupHold without a release function.
QCoro::Task<std::shared_ptr<StartupHold>> TorrentPlayback::openHold(std::int64_t offset, std::int64_t bytes,
                                                                    Async::Cancellation cancellation)
{
    if (isStopped() || cancellation.isCancelled())
        co_return std::make_shared<StartupHold>();
    std::shared_ptr<TorrentPlayback> self = shared_from_this();
    const std::shared_ptr<KNGateStreamer> streamer = m_streamer;
    auto work = [streamer, offset, bytes](NativeCancellation&) {
        probe("hold");
        return streamer->openHoldAtOffset(offset, bytes);
    };
    // A hold made for a caller that was cancelled meanwhile is closed at
    // once; otherwise its consumer would stay wanted for the session's life.
    std::function<void(std::uint64_t)> discard = [streamer](std::uint64_t consumer) {
        streamer->closeConsumer(consumer);
    };
    std::uint64_t consumer = 0;
    try {
        auto job = Async::run(m_lane, cancellation, work, discard);
        consumer = co_await std::move(job);
    } catch (...) {
        co_return std::make_shared<StartupHold>();
    }
    // The hold keeps only a weak pointer, so a forgotten one does not keep the session alive. Once
    // the playback is gone or stopped, its release does nothing, as the engine's shutdown has
    // taken over.
    std::weak_ptr<TorrentPlayback> weak = self;
    co_return std::make_shared<StartupHold>([weak, consumer] {
        if (std::shared_ptr<TorrentPlayback> playback = weak.lock()) {
            if (!playback->isStopped())
                playback->m_streamer->closeConsumer(consumer);
        }
    });
}

// Answers how many bytes can be read from the offset without a gap. It returns 0 for an uncached
// offset and also when stopped, cancelled or failed, so 0 does not prove that the data is missing.
QCoro::Task<std::int64_t> TorrentPlayback::verifiedBytes(std::int64_t offset, Async::Cancellation cancellation)
{
    if (isStopped())
        co_return 0;
    const std::shared_ptr<KNGateStreamer> streamer = m_streamer;
    std::shared_ptr<TorrentPlayback> self = shared_from_this();
    auto work = [streamer](NativeCancellation&) {
        probe("verified");
        return convert(streamer->downloadMap());
    };
    try {
        auto job = Async::run(m_lane, cancellation, work);
        const DownloadMap map = co_await std::move(job);
        co_return cachedFrom(map, offset);
    } catch (...) {
        co_return 0;
    }
}

// Asks the engine directly on the calling thread and so does not wait behind queued lane jobs.
// Nullopt means either no error or a stopped playback.
std::optional<KestrinError> TorrentPlayback::storageFailure()
{
    if (isStopped())
        return std::nullopt;
    if (std::optional<KNError> error = m_streamer->storageError())
        return KestrinError::bridge(*error);
    return std::nullopt;
}

// Also bypasses the lane. Nullopt means the playback is stopped, which differs from a sample whose
// values are 0.
std::optional<DemandSample> TorrentPlayback::demandSample()
{
    if (isStopped())
        return std::nullopt;
    const KNDemandProgress progress = m_streamer->demandProgress();
    return DemandSample{progress.requiredPieces, progress.progress, progress.epoch};
}

void TorrentPlayback::setNetworkReachable(bool reachable)
{
    if (!isStopped())
        m_streamer->setNetworkReachable(reachable);
}

QCoro::Task<void> TorrentPlayback::recovery(RecoveryLevel level, Async::Cancellation cancellation)
{
    if (isStopped())
        co_return;
    std::shared_ptr<TorrentPlayback> self = shared_from_this();
    const std::shared_ptr<KNGateStreamer> streamer = m_streamer;
    auto work = [streamer, level](NativeCancellation&) {
        probe("recovery");
        // The engine receives the enumerator's numeric value, so reordering RecoveryLevel would
        // change which recovery is requested.
        streamer->recoverAtLevel(static_cast<std::int64_t>(level));
    };
    try {
        auto job = Async::run(m_lane, cancellation, work);
        // Failure and cancellation are swallowed, so a finished task tells the caller only that
        // the attempt is over.
        co_await std::move(job);
    } catch (...) {
    }
}

// Runs on its own thread, so a long lane job cannot delay the check. Unlike the lane calls above,
// it does not catch an exception but passes it to the caller.
QCoro::Task<ListenerRevalidation> TorrentPlayback::revalidateListener()
{
    if (isStopped())
        co_return ListenerRevalidation::stopped;
    const std::shared_ptr<RangeServer> server = m_server;
    std::function<ListenerRevalidation()> check = [server] { return server->revalidateListener(); };
    auto checking = Async::onNewThread<ListenerRevalidation>(listenerCheckThreadName, check);
    co_return co_await std::move(checking);
}

// ---- Subtitle fetch

namespace {

// One fetchSubtitle call: whichever of completion and cancellation comes
// first resumes the caller (the shot settles once).
struct CompanionFetch {
    std::mutex lock;
    std::shared_ptr<KNStreamRead> read; // guarded by lock
    // Remembers a cancellation that arrives before `read` is set, when there is nothing to cancel
    // yet.
    bool cancelled = false;             // guarded by lock
    std::shared_ptr<Async::OneShot<QUrl>> shot = std::make_shared<Async::OneShot<QUrl>>();
};

} // namespace

// Unlike the status calls, this one reports trouble by throwing: sessionClosed when already
// stopped, CancellationError when cancelled, otherwise the engine's error converted. On success
// the URL names a local file.
QCoro::Task<QUrl> TorrentPlayback::fetchSubtitle(SubtitleFile file, std::int64_t maxBytes,
                                                 Async::Cancellation cancellation)
{
    if (isStopped())
        throw KestrinError::sessionClosed();
    std::shared_ptr<TorrentPlayback> self = shared_from_this();
    auto fetch = std::make_shared<CompanionFetch>();
    // If the token is already cancelled, the constructor runs this callback at once on the current
    // thread, which is why the flag is checked right after it. The object stays in the coroutine's
    // frame until the wait ends, so a cancellation stays connected for the whole fetch.
    std::stop_callback onCancel(cancellation.token(), [fetch] {
        std::shared_ptr<KNStreamRead> read;
        {
            std::lock_guard guard(fetch->lock);
            fetch->cancelled = true;
            read = fetch->read;
        }
        // Called outside the lock, so a cancel that triggers other code at once cannot run into
        // the held mutex.
        if (read)
            read->cancel();
        fetch->shot->fail(std::make_exception_ptr(Async::CancellationError()));
    });
    bool cancelledFirst = false;
    {
        std::lock_guard guard(fetch->lock);
        cancelledFirst = fetch->cancelled;
    }
    if (!cancelledFirst) {
        // The completion captures only the shot. Capturing `fetch` could form a cycle, because
        // `fetch` holds the read and the read may hold its completion.
        std::shared_ptr<Async::OneShot<QUrl>> shot = fetch->shot;
        std::shared_ptr<KNStreamRead> read = m_streamer->fetchCompanionFileAtIndex(
            file.entry.id, std::string(rawValue(file.format)), maxBytes,
            [shot](std::optional<std::string> path, std::optional<KNError> error) {
                if (path) {
                    shot->succeed(QUrl::fromLocalFile(QString::fromStdString(*path)));
                } else if (error) {
                    shot->fail(std::make_exception_ptr(KestrinError::bridge(*error)));
                } else {
                    shot->fail(std::make_exception_ptr(KestrinError::internalFailure("fetch failed without an error")));
                }
            });
        bool cancelledMeanwhile = false;
        {
            // A cancellation may arrive while the read is being created, and its callback then
            // finds no read to cancel. Storing the read and testing the flag under one lock closes
            // that gap: either the callback sees the read, or this code sees the flag and cancels
            // the read itself.
            std::lock_guard guard(fetch->lock);
            fetch->read = read;
            cancelledMeanwhile = fetch->cancelled;
        }
        if (cancelledMeanwhile && read)
            read->cancel();
    }
    // When the fetch was cancelled before it began, no read exists and the shot has already
    // failed, so this wait throws the cancellation.
    co_return co_await fetch->shot->wait();
}
