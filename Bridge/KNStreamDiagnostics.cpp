// The diagnostic factory, engine views and harness hooks of KNGateStreamer.
#include "Bridge/KNStreamBridge.h"
#include "Storage/thread_safety.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

std::int64_t KNGateStreamer::liveCount() {
    return gLiveStreamers.load();
}

std::int64_t KNGateStreamer::liveReadBuffers() {
    return gLiveReadBuffers.load();
}

// The file index, ports and piece windows are narrowed to 32 bits unchecked, so the caller must
// pass values that fit: 4294967297 would arrive as 1.
std::shared_ptr<KNGateStreamer> KNGateStreamer::streamerWithLabel(
    const std::string& label, const std::string& torrentPath, const std::string& saveDir, std::int64_t fileIndex,
    const std::optional<std::string>& verifyFile, const std::optional<std::string>& samplesCSV,
    const std::optional<std::string>& eventsLog, const std::optional<std::vector<std::int64_t>>& peerPorts,
    std::int64_t listenPort, std::int64_t budgetBytes, std::int64_t aheadPieces, std::int64_t behindPieces,
    KNError* error) {
    kestrin::StreamerOptions options;
    options.label = label;
    options.torrentPath = torrentPath;
    options.saveDir = saveDir;
    options.fileIndex = static_cast<std::int32_t>(fileIndex);
    options.verifyFile = verifyFile.value_or("");
    options.samplesCSV = samplesCSV.value_or("");
    options.eventsLog = eventsLog.value_or("");
    options.network = kestrin::SwarmNetwork{};
    options.network.loopbackOnly = true;
    options.network.listenPort = static_cast<std::int32_t>(listenPort);
    options.network.loopbackDHT = false;
    if (peerPorts)
        for (std::int64_t port : *peerPorts) options.network.peerPorts.push_back(static_cast<std::int32_t>(port));
    options.budgetBytes = budgetBytes;
    options.aheadPieces = static_cast<std::int32_t>(aheadPieces);
    options.behindPieces = static_cast<std::int32_t>(behindPieces);
    options.capacityPrefetch = false;
    options.diagnostics = true;
    options.uploadRateLimit = 0;
    return startWithOptions(std::move(options), error);
}

std::int64_t KNGateStreamer::playOffsetHint() const {
    return m_engine->playOffsetHint();
}

std::int64_t KNGateStreamer::failures() const {
    // Keeps the low 32 bits and reads them as signed before widening, so 4294967295 comes out as
    // -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(m_engine->failures()));
}

std::uint64_t KNGateStreamer::recoveriesRun() const {
    return m_engine->recoveriesRun();
}

std::int64_t KNGateStreamer::engineUploadRateLimit() {
    return m_engine->uploadRateLimit();
}

std::int64_t KNGateStreamer::engineUnchokeSlots() {
    return m_engine->unchokeSlots();
}

std::vector<std::int64_t> KNGateStreamer::enginePiecePriorities() {
    const std::vector<std::int32_t> values = m_engine->enginePiecePriorities();
    return std::vector<std::int64_t>(values.begin(), values.end());
}

std::vector<std::int64_t> KNGateStreamer::finishOrder() {
    const std::vector<std::int32_t> values = m_engine->finishOrder();
    return std::vector<std::int64_t>(values.begin(), values.end());
}

std::int64_t KNGateStreamer::engineHoldsFreedPieces() {
    return m_engine->engineHoldsFreedPieces();
}

KNCachePressure KNGateStreamer::cachePressure() {
    return KNCachePressure::from(m_engine->cachePressure());
}

bool KNGateStreamer::isResidentAtOffset(std::int64_t offset) const {
    return m_engine->isResident(offset);
}

bool KNGateStreamer::wasEvictedAtOffset(std::int64_t offset) {
    return m_engine->wasEvicted(offset);
}

void KNGateStreamer::refreshFilePriorities() {
    m_engine->refreshFilePriorities();
}

std::int64_t KNGateStreamer::pinResidentPieces(std::int64_t count) {
    return m_engine->pinResidentPieces(static_cast<std::int32_t>(count));
}

void KNGateStreamer::releasePinnedPieces() {
    m_engine->releasePinnedPieces();
}

void KNGateStreamer::injectCorruption(std::function<int(std::int64_t, std::int64_t)> callback) {
    std::shared_ptr<kestrin::DiskHub> hub = m_engine->diskHub();
    if (!hub) return;
    // The empty case is split off because the lambda below is itself never empty: wrapping an
    // empty function would install a corruptor that throws std::bad_function_call when used.
    if (!callback) {
        hub->setWriteCorruptor({});
        return;
    }
    // Only the exact true value counts.
    hub->setWriteCorruptor([callback = std::move(callback)](int piece, int offset) { return callback(piece, offset) == 1; });
}

void KNGateStreamer::setStoreHook(std::function<void(std::int64_t, std::int64_t)> callback) {
    std::shared_ptr<kestrin::PieceStore> store = m_engine->pieceStore();
    if (!store) return;
    if (!callback) {
        store->setHook({});
        return;
    }
    store->setHook([callback = std::move(callback)](kestrin::StoreHook event, int piece) {
        callback(static_cast<std::int64_t>(event), piece);
    });
}

void KNGateStreamer::setWriteFault(std::function<std::int32_t(std::int64_t)> callback) {
    std::shared_ptr<kestrin::PieceStore> store = m_engine->pieceStore();
    if (!store) return;
    if (!callback) {
        store->setWriteFault({});
        return;
    }
    // Unlike the corruptor's result, the callback's number is passed on as it is.
    store->setWriteFault([callback = std::move(callback)](int piece) { return static_cast<int>(callback(piece)); });
}

void KNGateStreamer::followLeader(KNGateStreamer& leader, std::int64_t lagBytes) {
    // The flag is cleared before the thread exists, so the loop can't start on a stale stop. A
    // second call while m_follower is still joinable would end the process, as std::thread
    // assignment then calls std::terminate.
    m_followerStop.store(false);
    m_follower = std::thread([this, leader = &leader, lagBytes] { followerLoop(leader, lagBytes); });
}

// Issues one read at a time and discards its bytes, keeping only whether it succeeded. With the
// leader at 10485760 and a lag of 4194304 the target is 6291456, so a follower starting at 0 makes
// six reads and then idles until the leader moves on.
void KNGateStreamer::followerLoop(KNGateStreamer* leader, std::int64_t lagBytes) {
    constexpr std::int64_t kStep = 1048576;
    constexpr std::int64_t kJump = 67108864;
    std::int64_t position = 0;
    while (!m_followerStop.load()) {
        const std::int64_t target = std::max<std::int64_t>(0, leader->playOffsetHint() - lagBytes);
        // A gap over 64 MiB either way, as after a long seek, is skipped instead of read through;
        // the follower then idles until target moves past the new position. A smaller step back
        // leaves position alone, and the follower waits for the leader to catch up.
        if (position - target > kJump || target - position > kJump) position = target;
        // Only whole steps are requested, so a remainder shorter than kStep at the file's end is
        // never read.
        if (position >= target || position + kStep > totalSize()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        struct Report {
            kestrin::Mutex mutex;
            std::condition_variable cv;
            bool done GUARDED_BY(mutex) = false;
            bool ok GUARDED_BY(mutex) = false;
        };
        // Shared with the completion, which notifies after releasing the mutex: the loop may by
        // then have seen done and moved on, and the completion's reference keeps the condition
        // variable alive.
        auto report = std::make_shared<Report>();
        auto job = m_engine->read(position, kStep, [report](kestrin::ReadResult result) {
            {
                kestrin::MutexLock lock(report->mutex);
                report->done = true;
                report->ok = result.ok;
            }
            report->cv.notify_all();
        });
        bool ok = false;
        while (true) {
            kestrin::MutexLock lock(report->mutex);
            // Testing done first catches a completion that ran before the wait began. The time
            // limit brings the loop round to the stop flag even while the read is still pending.
            if (!report->done) lock.waitFor(report->cv, std::chrono::milliseconds(100));
            if (report->done) {
                ok = report->ok;
                break;
            }
            // Released before cancel, so a completion running at that moment can still take the
            // mutex.
            lock.unlock();
            if (m_followerStop.load()) {
                m_engine->cancel(job);
                return;
            }
        }
        // After a failed read position stays, and the same range is requested again unless the
        // target has jumped.
        if (ok) position += kStep;
    }
}
