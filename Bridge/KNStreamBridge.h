#pragma once

// The application's handle on one running torrent streamer (one object per
// playback), its read handles and its status records. Engine side: plain
// C++, no Qt.
//
// Blocking calls (the factories, shutdown, recovery, upload settings,
// status and download map) run on native worker lanes, never on the GUI
// thread; the factories refuse it (code 7). Reads, fetches, cancel, the
// reachable flag, consumers, holds, demand progress and totalSize return
// without waiting. Completions and cache-pressure callbacks run on engine
// threads (or on the caller's thread for an immediate refusal).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Bridge/KNBridgeSupport.h"
#include "Bridge/KNSwarmNetwork.h"
#include "Streaming/torrent_streamer.h"

// Immutable snapshots of the engine's records.
struct KNStreamStatus {
    std::int64_t payloadDownloaded = 0;
    std::int64_t payloadUploaded = 0;
    std::int64_t peers = 0;
    std::int64_t allocatedBytes = 0;
    std::int64_t budgetBytes = 0;
    std::int64_t aheadBytes = 0;
};

struct KNDemandProgress {
    std::int64_t requiredPieces = 0;
    std::uint64_t progress = 0;
    std::uint64_t epoch = 0;
};

struct KNDownloadRun {
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::int64_t kind = 0;  // 1 cached, 2 downloading
};

struct KNDownloadMap {
    std::int64_t totalBytes = 0;
    std::int64_t readerOffset = 0;
    std::vector<KNDownloadRun> runs;
};

struct KNCachePressure {
    std::int64_t state = 0;      // 0 normal, 1 reducedPrefetch, 2 delayed, 3 insufficient
    std::int64_t shortfall = 0;  // 0 none, 1 pieceLargerThanBudget, 2 workingSetExceedsBudget, 3 allDataPinned
    std::int64_t level = 0;
    std::int64_t budgetBytes = 0;
    std::int64_t usableBytes = 0;
    std::int64_t pieceBytes = 0;
    std::int64_t neededBytes = 0;

    static KNCachePressure from(const kestrin::CachePressureReport& report);
};

enum KNRecoveryLevel : std::int64_t {
    KNRecoveryLevelRefreshDemand = 0,
    KNRecoveryLevelReconnect = 1,
    KNRecoveryLevelDropConnections = 2,
};

// The handle of one queued engine read or companion fetch. It does not
// extend the life of its streamer: cancel only while the KNGateStreamer
// that made it is alive. Thread: any.
class KNStreamRead {
public:
    KNStreamRead(std::shared_ptr<kestrin::TorrentStreamer::ReadJob> job, kestrin::TorrentStreamer* owner)
        : m_job(std::move(job)), m_owner(owner) {}

    // Withdraws a job that has not completed; its completion never runs.
    // A completed job, or a second cancel, is left alone.
    void cancel();

private:
    std::shared_ptr<kestrin::TorrentStreamer::ReadJob> m_job;
    kestrin::TorrentStreamer* m_owner;
};

using KNCompanionCompletion = std::function<void(std::optional<std::string> path, std::optional<KNError> error)>;

class KNGateStreamer {
public:
    // Production factory: guarded (code 7), options from the arguments and
    // the environment (KESTRIN_NO_CAPACITY_PREFETCH, KESTRIN_STREAMER_EVENTS,
    // KESTRIN_STREAMER_DIAGNOSTICS, read anew on each call).
    static std::shared_ptr<KNGateStreamer> streamerWithTorrentData(const std::vector<std::uint8_t>& torrentData,
                                                                   std::int64_t fileIndex, const std::string& saveDir,
                                                                   const KNSwarmNetwork* network,
                                                                   std::int64_t budgetBytes,
                                                                   std::int64_t uploadRateLimit, KNError* error);

    // Common start of every factory: code 2 with the engine's text on an
    // orderly failure, a mapped exception (generic code 3) otherwise.
    static std::shared_ptr<KNGateStreamer> startWithOptions(kestrin::StreamerOptions options, KNError* error);

    // The options the production factory builds (exposed for tests).
    static kestrin::StreamerOptions productionOptions(const std::vector<std::uint8_t>& torrentData,
                                                      std::int64_t fileIndex, const std::string& saveDir,
                                                      const KNSwarmNetwork* network, std::int64_t budgetBytes,
                                                      std::int64_t uploadRateLimit);

    ~KNGateStreamer();
    KNGateStreamer(const KNGateStreamer&) = delete;
    KNGateStreamer& operator=(const KNGateStreamer&) = delete;

    std::int64_t totalSize() const;
    std::uint64_t openConsumer();
    std::uint64_t openHoldAtOffset(std::int64_t offset, std::int64_t bytes);
    void closeConsumer(std::uint64_t id);
    std::shared_ptr<KNStreamRead> readConsumer(std::uint64_t consumer, std::int64_t offset, std::int64_t length,
                                               KNReadCompletion completion);
    std::shared_ptr<KNStreamRead> readAtOffset(std::int64_t offset, std::int64_t length, KNReadCompletion completion);
    std::shared_ptr<KNStreamRead> fetchCompanionFileAtIndex(std::int64_t fileIndex,
                                                            const std::optional<std::string>& extension,
                                                            std::int64_t maxBytes, KNCompanionCompletion completion);

    KNDemandProgress demandProgress() const;
    void setNetworkReachable(bool reachable);
    void recoverAtLevel(std::int64_t level);
    void setUploadRateLimit(std::int64_t limit, bool paused);
    KNStreamStatus status();
    KNDownloadMap downloadMap();
    // The error every waiting read meets since the engine reported a file
    // error (code 16 for a full volume, the storage code otherwise);
    // nothing before that and after shutdown.
    std::optional<KNError> storageError();
    void setCachePressureObserver(std::function<void(const KNCachePressure&)> observer);
    std::string statsJSON();

    void shutdown();
    void shutdownNotifyingRemoval(const std::function<void()>& onRemoved);
    std::int32_t cleanupError() const;

    // The engine streamer (for the diagnostic hooks and tests).
    kestrin::TorrentStreamer* engine() const { return m_engine.get(); }

    // ---- Diagnostics and harness hooks (KNStreamDiagnostics.cpp).

    static std::int64_t liveCount();
    static std::int64_t liveReadBuffers();

    // Diagnostic factory: loopback peers, diagnostics on, no capacity
    // prefetch, unlimited upload; no blocking guard, no environment.
    static std::shared_ptr<KNGateStreamer> streamerWithLabel(
        const std::string& label, const std::string& torrentPath, const std::string& saveDir, std::int64_t fileIndex,
        const std::optional<std::string>& verifyFile, const std::optional<std::string>& samplesCSV,
        const std::optional<std::string>& eventsLog, const std::optional<std::vector<std::int64_t>>& peerPorts,
        std::int64_t listenPort, std::int64_t budgetBytes, std::int64_t aheadPieces, std::int64_t behindPieces,
        KNError* error);

    std::int64_t playOffsetHint() const;
    std::int64_t failures() const;
    std::uint64_t recoveriesRun() const;
    std::int64_t engineUploadRateLimit();
    std::int64_t engineUnchokeSlots();
    std::vector<std::int64_t> enginePiecePriorities();
    std::vector<std::int64_t> finishOrder();
    std::int64_t engineHoldsFreedPieces();
    KNCachePressure cachePressure();
    bool isResidentAtOffset(std::int64_t offset) const;
    bool wasEvictedAtOffset(std::int64_t offset);

    void refreshFilePriorities();
    std::int64_t pinResidentPieces(std::int64_t count);
    void releasePinnedPieces();

    // Fault injection; an empty callback removes the previous one.
    void injectCorruption(std::function<int(std::int64_t piece, std::int64_t offset)> callback);
    void setStoreHook(std::function<void(std::int64_t event, std::int64_t piece)> callback);
    void setWriteFault(std::function<std::int32_t(std::int64_t piece)> callback);

    // Reads this streamer's file `lagBytes` behind the leader's play
    // position on a thread of its own, until shutdown. Called at most once;
    // REQUIRES: the leader outlives this streamer's shutdown.
    void followLeader(KNGateStreamer& leader, std::int64_t lagBytes);

protected:
    KNGateStreamer() = default;

    std::unique_ptr<kestrin::TorrentStreamer> m_engine;
    std::thread m_follower;                 // diagnostic follower; empty unless started
    std::atomic<bool> m_followerStop{false};
    std::atomic<bool> m_live{false};

private:
    void followerLoop(KNGateStreamer* leader, std::int64_t lagBytes);
    std::shared_ptr<KNStreamRead> bridgeRead(std::shared_ptr<kestrin::TorrentStreamer::ReadJob> job);
};
