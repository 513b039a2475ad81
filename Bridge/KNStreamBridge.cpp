/*
 * Presents one engine streamer as a façade object: it assembles the options, starts the engine,
 * forwards reads and controls, and translates what comes back. Creation passes the blocking guard
 * first, and only a streamer whose engine has started is marked live and counted. A read returns a
 * handle for cancelling, while its outcome arrives through the completion. Shutdown ends the
 * follower thread, then stops the engine and gives up the live count; the engine object itself
 * stays until destruction.
 */
#include "Bridge/KNStreamBridge.h"

#include <cstdlib>

namespace {

bool environmentHas(const char* name) {
    // Only presence counts, not the value: a variable set to "0" or to nothing is still reported
    // as set.
    return std::getenv(name) != nullptr;
}

}  // namespace

KNCachePressure KNCachePressure::from(const kestrin::CachePressureReport& report) {
    KNCachePressure pressure;
    // State and shortfall cross as the engine's enum numbers, so reordering those enums changes
    // what observers receive.
    pressure.state = static_cast<std::int64_t>(report.state);
    pressure.shortfall = static_cast<std::int64_t>(report.shortfall);
    pressure.level = report.level;
    pressure.budgetBytes = report.budgetBytes;
    pressure.usableBytes = report.usableBytes;
    pressure.pieceBytes = report.pieceBytes;
    pressure.neededBytes = report.neededBytes;
    return pressure;
}

void KNStreamRead::cancel() {
    // A handle without an owner or a job has nothing to cancel, and the call does nothing.
    if (m_owner != nullptr && m_job) m_owner->cancel(m_job);
}

kestrin::StreamerOptions KNGateStreamer::productionOptions(const std::vector<std::uint8_t>& torrentData,
                                                           std::int64_t fileIndex, const std::string& saveDir,
                                                           const KNSwarmNetwork* network, std::int64_t budgetBytes,
                                                           std::int64_t uploadRateLimit) {
    kestrin::StreamerOptions options;
    options.label = "S";
    options.torrentData = torrentData;
    options.saveDir = saveDir;
    options.fileIndex = static_cast<std::int32_t>(fileIndex);
    if (network != nullptr) {
        options.network = network->native();
    } else {
        options.network = kestrin::SwarmNetwork{};
        // Set explicitly so that a missing network means no restriction to loopback, as for the
        // metadata resolver.
        options.network.loopbackOnly = false;
    }
    options.budgetBytes = budgetBytes;
    options.aheadPieces = -1;
    options.behindPieces = -1;
    // The variable switches the feature off, hence the negation; KESTRIN_NO_CAPACITY_PREFETCH=0
    // also disables it, because only presence is tested.
    options.capacityPrefetch = !environmentHas("KESTRIN_NO_CAPACITY_PREFETCH");
    options.uploadRateLimit = kestrin::uploadLimitOption(uploadRateLimit);
    if (const char* events = std::getenv("KESTRIN_STREAMER_EVENTS")) options.eventsLog = events;
    // Tests shorten the read time-out to see what follows it.
    if (const char* timeout = std::getenv("KESTRIN_READ_TIMEOUT_MS"))
        if (const long long ms = std::atoll(timeout); ms > 0) options.readTimeoutMs = ms;
    options.diagnostics = environmentHas("KESTRIN_STREAMER_DIAGNOSTICS");
    return options;
}

std::shared_ptr<KNGateStreamer> KNGateStreamer::streamerWithTorrentData(const std::vector<std::uint8_t>& torrentData,
                                                                        std::int64_t fileIndex,
                                                                        const std::string& saveDir,
                                                                        const KNSwarmNetwork* network,
                                                                        std::int64_t budgetBytes,
                                                                        std::int64_t uploadRateLimit, KNError* error) {
    // Checked before the options are built, so a refused call does not copy the torrent data.
    if (!KNRequireBlockingContext(error)) return nullptr;
    return startWithOptions(productionOptions(torrentData, fileIndex, saveDir, network, budgetBytes, uploadRateLimit),
                            error);
}

std::shared_ptr<KNGateStreamer> KNGateStreamer::startWithOptions(kestrin::StreamerOptions options, KNError* error) {
    return KNWithExceptionMapping(KNTorrentErrorInternal, error, [&]() -> std::shared_ptr<KNGateStreamer> {
        std::shared_ptr<KNGateStreamer> streamer(new KNGateStreamer());
        streamer->m_engine = std::make_unique<kestrin::TorrentStreamer>(std::move(options));
        std::string message;
        // A refused start returns before the streamer is marked live, so the count is never raised
        // for it; the local pointer then destroys the object and its engine.
        if (!streamer->m_engine->start(message)) {
            KNStoreError(error, KNMakeError(KNTorrentErrorEngineFailure, KNString(message)));
            return nullptr;
        }
        // The flag and the increment belong together: whoever later clears the flag takes back
        // exactly this one count.
        streamer->m_live.store(true);
        gLiveStreamers.fetch_add(1);
        return streamer;
    });
}

KNGateStreamer::~KNGateStreamer() {
    // exchange returns the previous value, so the count drops here only if shutdown has not
    // already lowered it.
    if (m_live.exchange(false)) gLiveStreamers.fetch_sub(1);
    // The stop flag has to be set before the join, or the join could wait for a thread that was
    // never told to end. The engine goes last, so the follower cannot outlive it.
    m_followerStop.store(true);
    if (m_follower.joinable()) m_follower.join();
    m_engine.reset();
}

std::int64_t KNGateStreamer::totalSize() const {
    // No null test is needed on a streamer that was handed out: the engine is created before
    // start, and shutdown stops it without releasing it.
    return m_engine->fileSize();
}

std::uint64_t KNGateStreamer::openConsumer() {
    return m_engine->openConsumer();
}

std::uint64_t KNGateStreamer::openHoldAtOffset(std::int64_t offset, std::int64_t bytes) {
    return m_engine->openHold(offset, bytes);
}

void KNGateStreamer::closeConsumer(std::uint64_t id) {
    m_engine->closeConsumer(id);
}

std::shared_ptr<KNStreamRead> KNGateStreamer::bridgeRead(std::shared_ptr<kestrin::TorrentStreamer::ReadJob> job) {
    // The handle receives a plain pointer and does not keep the engine alive, so cancel must be
    // called while this streamer still exists.
    return std::make_shared<KNStreamRead>(std::move(job), m_engine.get());
}

std::shared_ptr<KNStreamRead> KNGateStreamer::readConsumer(std::uint64_t consumer, std::int64_t offset,
                                                           std::int64_t length, KNReadCompletion completion) {
    return bridgeRead(m_engine->read(consumer, offset, length, KNCompletion(std::move(completion))));
}

std::shared_ptr<KNStreamRead> KNGateStreamer::readAtOffset(std::int64_t offset, std::int64_t length,
                                                           KNReadCompletion completion) {
    return bridgeRead(m_engine->read(offset, length, KNCompletion(std::move(completion))));
}

std::shared_ptr<KNStreamRead> KNGateStreamer::fetchCompanionFileAtIndex(std::int64_t fileIndex,
                                                                        const std::optional<std::string>& extension,
                                                                        std::int64_t maxBytes,
                                                                        KNCompanionCompletion completion) {
    // A companion fetch delivers a path instead of bytes, so it needs its own adapter rather than
    // KNCompletion. No pressure report is passed on, so a code 15 error from here has no budget
    // entries.
    auto adapter = [completion = std::move(completion)](kestrin::ReadResult result) {
        if (!completion) return;
        if (result.ok) {
            completion(KNString(result.path), std::nullopt);
        } else {
            completion(std::nullopt, KNReadError(result, nullptr));
        }
    };
    // A missing extension reaches the engine as an empty text, the same as one given empty.
    return bridgeRead(m_engine->fetchCompanion(static_cast<std::int32_t>(fileIndex), extension.value_or(""), maxBytes,
                                               std::move(adapter)));
}

KNDemandProgress KNGateStreamer::demandProgress() const {
    const kestrin::DemandProgress progress = m_engine->demandProgress();
    return KNDemandProgress{progress.requiredPieces, progress.progress, progress.epoch};
}

void KNGateStreamer::setNetworkReachable(bool reachable) {
    m_engine->setNetworkReachable(reachable);
}

void KNGateStreamer::recoverAtLevel(std::int64_t level) {
    m_engine->recover(kestrin::recoveryLevelFrom(static_cast<std::int32_t>(level)));
}

void KNGateStreamer::setUploadRateLimit(std::int64_t limit, bool paused) {
    // Uses the same conversion as the start options, so a limit means the same whether it is given
    // at creation or changed later.
    m_engine->setUpload(kestrin::uploadLimitOption(limit), paused);
}

KNStreamStatus KNGateStreamer::status() {
    const kestrin::StreamStatus s = m_engine->status();
    return KNStreamStatus{s.payloadDownloaded, s.payloadUploaded, s.peers, s.allocatedBytes, s.budgetBytes,
                          s.aheadBytes};
}

std::optional<KNError> KNGateStreamer::storageError() {
    const kestrin::ReadResult failure = m_engine->storageFailure();
    // The engine answers with a read result in either case; the kind none is what marks the
    // absence of a failure.
    if (failure.error == kestrin::ReadError::none) return std::nullopt;
    return KNReadError(failure);
}

KNDownloadMap KNGateStreamer::downloadMap() {
    const kestrin::DownloadMap map = m_engine->downloadMap();
    KNDownloadMap result{map.totalBytes, map.readerOffset, {}};
    result.runs.reserve(map.runs.size());
    for (const kestrin::MapRun& run : map.runs) result.runs.push_back(KNDownloadRun{run.offset, run.length, run.kind});
    return result;
}

void KNGateStreamer::setCachePressureObserver(std::function<void(const KNCachePressure&)> observer) {
    // An empty observer must be passed on as an empty function. Wrapped in the lambda below it
    // would look set, and the first report would throw std::bad_function_call.
    if (!observer) {
        m_engine->setCachePressureObserver({});
        return;
    }
    // The observer runs directly inside the engine's callback, on whichever thread makes it, with
    // a façade copy of the report.
    m_engine->setCachePressureObserver([observer = std::move(observer)](const kestrin::CachePressureReport& report) {
        observer(KNCachePressure::from(report));
    });
}

std::string KNGateStreamer::statsJSON() {
    return KNString(m_engine->statsJSON());
}

void KNGateStreamer::shutdown() {
    shutdownNotifyingRemoval({});
}

void KNGateStreamer::shutdownNotifyingRemoval(const std::function<void()>& onRemoved) {
    // The follower is ended before the engine stops, so it is not running while the engine shuts
    // down. On a second call the thread is no longer joinable and the join is skipped.
    m_followerStop.store(true);
    if (m_follower.joinable()) m_follower.join();
    if (m_engine) m_engine->stop(onRemoved);
    // Lowered only after stop has returned, so on this path the live count covers an engine that
    // is still stopping. The exchange keeps a repeated shutdown, or the destructor after it, from
    // subtracting again.
    if (m_live.exchange(false)) gLiveStreamers.fetch_sub(1);
}

std::int32_t KNGateStreamer::cleanupError() const {
    // Without an engine there is no cleanup result to ask for, and 0 is returned.
    return m_engine ? m_engine->cleanupError() : 0;
}
