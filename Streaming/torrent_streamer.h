#pragma once

// The engine object of one playback: one libtorrent session with one torrent
// in it, the disk hub and piece store that keep that torrent's pieces inside
// the session directory, the demand book, piece map and scheduler that turn
// readers' positions into piece priorities and deadlines, and a fixed set of
// threads. It streams exactly one file of the torrent.
//
// Threads: libtorrent's network thread and the back end's disk workers, the
// alert thread, the policy thread, four reader threads and the companion
// thread (plus the sampler and walker threads with diagnostics on).
//
// Locks, where two are held, are taken in this order: piece-arrival before
// pressure, error and wait-sample; session before planning; planning before
// pressure and before the event log. No callback into the caller runs under
// an engine lock except where a function says so.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/fwd.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <nlohmann/json_fwd.hpp>

#include "Storage/disk_hub.h"
#include "Storage/piece_store.h"
#include "Storage/thread_safety.h"
#include "Streaming/cache_pressure.h"
#include "Streaming/demand_book.h"
#include "Streaming/engine_records.h"
#include "Streaming/libtorrent_engine_control.h"
#include "Streaming/piece_map.h"
#include "Streaming/piece_scheduler.h"
#include "Streaming/upload_gate.h"
#include "Streaming/wire_counters.h"

namespace kestrin {

class TorrentStreamer {
public:
    using ReadJob = kestrin::ReadJob;
    using LibtorrentControl = kestrin::LibtorrentControl;
    using ReadCallback = std::function<void(ReadResult)>;

    // Wakes the policy thread. Shared by every thread that has news for it.
    struct PolicyWake {
        Mutex mutex;
        std::condition_variable cv;
        bool signalled GUARDED_BY(mutex) = false;

        void signal();
    };

    // One queued companion file fetch.
    struct CompanionRequest {
        std::shared_ptr<ReadJob> job;
        std::int32_t fileIndex = 0;
        std::string extension;
        std::int64_t maxBytes = 0;
    };

    // Limits of the read path.
    static constexpr std::int64_t kMaxReadBytes = 4194304;
    static constexpr std::size_t kMaxQueuedReads = 16;
    static constexpr std::size_t kMaxQueuedCompanions = 16;
    static constexpr int kReaderThreads = 4;

    explicit TorrentStreamer(StreamerOptions options);
    ~TorrentStreamer();
    TorrentStreamer(const TorrentStreamer&) = delete;
    TorrentStreamer& operator=(const TorrentStreamer&) = delete;

    // Builds the session and starts the threads. Called once. An orderly
    // failure returns false with `error` replaced by the message; directory
    // creation, adding the torrent and thread creation failures throw.
    bool start(std::string& error);

    // Tears everything down: ends the threads, fails pending reads with
    // `stopped`, destroys the session, calls `onRemoved` (may be empty) and
    // removes the session directory. Only the first call does anything.
    // REQUIRES: not called from one of the streamer's own threads.
    void stop(const std::function<void()>& onRemoved = {});

    std::vector<std::int32_t> filePriorities() const;
    std::int64_t fileSize() const { return fileLength; }
    std::int32_t cleanupError() const { return cleanupErrorValue.load(); }

    // --- Consumers and reads (any thread) ---

    std::uint64_t openConsumer();
    std::uint64_t openHold(std::int64_t offset, std::int64_t bytes);
    void closeConsumer(std::uint64_t id);
    std::shared_ptr<ReadJob> read(std::int64_t offset, std::int64_t length, ReadCallback callback);
    std::shared_ptr<ReadJob> read(std::uint64_t consumer, std::int64_t offset, std::int64_t length,
                                  ReadCallback callback);
    void cancel(const std::shared_ptr<ReadJob>& job);
    std::int64_t playOffsetHint() const { return playOffset.load(); }
    std::int64_t failures() const { return static_cast<std::int64_t>(failureCount.load()); }
    void setNetworkReachable(bool reachable) { networkReachable.store(reachable); }
    std::uint64_t defaultConsumer() const { return defaultConsumerId; }

    // --- Companion files (any thread) ---

    std::shared_ptr<ReadJob> fetchCompanion(std::int32_t fileIndex, std::string extension, std::int64_t maxBytes,
                                            ReadCallback callback);

    // --- Upload (any thread) ---

    void setUpload(std::int32_t limit, bool paused);
    std::int32_t uploadRateLimit();
    std::int32_t unchokeSlots();

    // --- Recovery and snapshots (any thread, also after stop) ---

    void recover(RecoveryLevel level);
    std::uint64_t recoveriesRun() const { return recoveries.load(); }
    StreamStatus status();
    DemandProgress demandProgress() const;
    DownloadMap downloadMap() const;
    // The failure every waiting read meets once the engine reported a file
    // error (diskFull for a full volume, storageFailed otherwise, with the
    // engine's text); error none before that and after shutdown.
    ReadResult storageFailure();
    bool isResident(std::int64_t offset) const;
    bool wasEvicted(std::int64_t offset);
    std::vector<std::int32_t> enginePiecePriorities();
    std::vector<std::int32_t> finishOrder();

    // --- Cache pressure (any thread) ---

    CachePressureReport cachePressure();
    void setCachePressureObserver(std::function<void(const CachePressureReport&)> observer);

    // --- Policy helpers used by the façade and the harnesses (any thread) ---

    void refreshFilePriorities();
    int pinResidentPieces(int count);
    void releasePinnedPieces();
    int engineHoldsFreedPieces();

    // --- Diagnostics (any thread) ---

    std::string statsJSON();
    std::string schedulerJSON();
    nlohmann::ordered_json schedulerStats();  // the object schedulerJSON writes
    // Appends {"tMs":…,"ev":name, fields…} to the event log, when there is one.
    void event(const char* name, const nlohmann::ordered_json& fields);
    // A block requested of a peer or received from one ("blockRequested",
    // "block"), stamped when libtorrent posted it.
    void blockEvent(const libtorrent::alert* alert);
    bool eventsOn() const { return !options.eventsLog.empty(); }

    const StreamerOptions& streamerOptions() const { return options; }
    std::shared_ptr<DiskHub> diskHub() const { return hub; }
    // Empty after stop.
    std::shared_ptr<PieceStore> pieceStore() const { return liveStore(); }
    std::int32_t firstFilePiece() const { return firstPiece; }
    std::int32_t lastFilePiece() const { return lastPiece; }
    std::int32_t pieceCount() const { return numPieces; }
    std::int32_t pieceLength() const { return nominalPieceLength; }

private:
    // The steps of start, in order.
    bool loadTorrent(std::string& error);
    void prepareDemand();
    bool prepareFiles(std::string& error);
    void startSession();
    void addTorrent();
    bool openStore(std::string& error);
    void startThreads();

    // The session, for start, stop and the streamer's own threads: it is set
    // before those threads start and reset after they are joined, so they
    // read it without `sessionMutex` (which other callers take).
    libtorrent::session& ownSession() NO_THREAD_SAFETY_ANALYSIS { return *session; }

    // Thread bodies and their helpers.
    void readerLoop();
    // Registers a begun read and collects the jobs it supersedes.
    void beginRead(const std::shared_ptr<ReadJob>& job, const DemandBook::BeginResult& begun,
                   std::vector<std::shared_ptr<ReadJob>>& superseded) REQUIRES(planningMutex);
    void runRead(const std::shared_ptr<ReadJob>& job, bool& active);
    std::int32_t waitPiece(std::int32_t piece, const std::shared_ptr<ReadJob>& job, ReadResult& result);
    bool complete(const std::shared_ptr<ReadJob>& job, ReadResult result);
    void retire(const std::shared_ptr<ReadJob>& job, bool ok);
    void dropFromQueue(const std::shared_ptr<ReadJob>& job);
    void finishRead(const std::shared_ptr<ReadJob>& job, bool& active, ReadResult result);

    void alertLoop();
    void handleAlert(libtorrent::alert* alert);
    void onPieceFinished(int piece);
    // After libtorrent dropped piece_finished alerts: the pieces it holds
    // that the store still has as written are finished as their alerts
    // would have.
    void recoverDroppedPieceAlerts();

    void policyLoop();
    bool policyBusy() REQUIRES(planningMutex);
    void maintain() REQUIRES(planningMutex);
    DemandBook::Plan applyPlan() REQUIRES(planningMutex);
    void noteRequired(const DemandBook::Plan& plan) REQUIRES(planningMutex);
    void settleEvictions() REQUIRES(planningMutex);
    // Connects again to the known peers while a wanted piece has no
    // connected owner (a seed that left once we had every piece).
    void reconnectForUnownedPieces(const DemandBook::Plan& plan) REQUIRES(planningMutex);
    void auditForgotten(std::int32_t piece, std::uint64_t generation);
    void updatePressure(const DemandBook::Plan& plan, const std::function<bool(int)>& retained)
        REQUIRES(planningMutex);
    std::int32_t pendingEvictions() const REQUIRES(planningMutex);
    bool companionPinned(std::int32_t piece) const REQUIRES(planningMutex);

    void companionLoop();
    void runCompanion(CompanionRequest& request);
    void releaseCompanionPins(const std::vector<std::int32_t>& pieces);

    void applyUploadRate() REQUIRES(sessionMutex);

    void samplerLoop();
    void walkerLoop();
    void takeSample(std::int64_t& lastSampleNs);
    void flushCsv(std::ofstream& out);
    std::int64_t nowMs() const;
    std::int64_t nowUs() const;
    double nowMsExact() const;
    // When libtorrent posted `alert`, on nowMs()'s clock.
    std::int64_t postedAtMs(const libtorrent::alert& alert) const;
    std::int64_t postedAtUs(const libtorrent::alert& alert) const;

    std::int32_t pieceOfOffset(std::int64_t offset) const;  // clamped into the file
    // REQUIRES: a streamer thread (joined before stop drops the store).
    bool storeAvailable(std::int32_t piece) const;
    // The store for callers on any thread: stop drops it concurrently.
    std::shared_ptr<PieceStore> liveStore() const { return std::atomic_load(&store); }
    // Pieces whose markAvailable was refused (a write lease was held); retried by maintain.
    void retryMarkAvailable() REQUIRES(planningMutex);
    bool shuttingDown() const { return shutDown.load(); }
    bool stopping() const { return stopFlag.load(); }

    // --- Options ---
    StreamerOptions options;

    // --- Torrent ---
    std::shared_ptr<const libtorrent::torrent_info> info;
    std::int32_t numPieces = 0;
    std::int32_t nominalPieceLength = 0;
    std::unique_ptr<PieceMap> pieceMap;
    std::int32_t selectedFile = -1;
    std::int32_t firstPiece = 0;
    std::int32_t lastPiece = -1;
    std::int64_t fileLength = 0;
    std::int64_t fileOffsetInTorrent = 0;

    // --- Storage ---
    std::shared_ptr<DiskHub> hub;
    // Set by start before any thread runs; stop clears it (atomically) after
    // joining the streamer's threads. Streamer threads read it directly, any
    // other thread through liveStore().
    std::shared_ptr<PieceStore> store;

    // --- Engine ---
    Mutex sessionMutex;
    std::unique_ptr<libtorrent::session> session GUARDED_BY(sessionMutex);
    libtorrent::torrent_handle handle;
    int verifyFd = -1;
    std::chrono::steady_clock::time_point startTime;

    // --- Read path ---
    Mutex arrivalMutex;
    std::condition_variable arrivalCv;
    Mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<std::shared_ptr<ReadJob>> readQueue GUARDED_BY(queueMutex);
    std::vector<std::thread> readers;
    Mutex waitSampleMutex;
    std::vector<double> waitSamples GUARDED_BY(waitSampleMutex);  // at most 200000

    // --- Companion fetches ---
    Mutex companionMutex;
    std::condition_variable companionCv;
    std::deque<CompanionRequest> companionQueue GUARDED_BY(companionMutex);
    std::thread companionThread;

    // --- Demand ---
    Mutex planningMutex;
    std::shared_ptr<PolicyWake> wake;
    std::unique_ptr<DemandBook> book GUARDED_BY(planningMutex);
    std::unique_ptr<LibtorrentControl> control;
    std::unique_ptr<PieceScheduler> scheduler GUARDED_BY(planningMutex);
    std::map<std::uint64_t, std::shared_ptr<ReadJob>> activeJobs GUARDED_BY(planningMutex);
    std::uint64_t defaultConsumerId = 0;
    std::int32_t effectiveAhead = 1;
    std::int32_t effectiveBehind = 1;
    std::map<std::int32_t, std::int32_t> companionPins GUARDED_BY(planningMutex);
    std::set<std::int32_t> unmarkedPieces GUARDED_BY(planningMutex);

    struct EvictionRecord {
        std::uint64_t generation = 0;
        double requestedMs = 0;
        bool ignored = false;
    };
    std::map<std::int32_t, EvictionRecord> evictions GUARDED_BY(planningMutex);

    // --- Per-piece arrays ---
    std::unique_ptr<std::atomic<std::uint8_t>[]> evictionMarks;  // written under planningMutex
    std::unique_ptr<std::atomic<std::uint8_t>[]> requiredFlags;
    std::vector<std::uint8_t> hashFailures GUARDED_BY(errorMutex);
    std::vector<std::int32_t> requiredList GUARDED_BY(planningMutex);
    std::atomic<std::int32_t> requiredCount{0};

    // --- Cache pressure ---
    CachePressureGovernor governor GUARDED_BY(planningMutex);
    Mutex pressureMutex;
    CachePressureReport pressureReport GUARDED_BY(pressureMutex);
    std::deque<CachePressureReport> pressureQueue GUARDED_BY(pressureMutex);  // at most 64
    std::function<void(const CachePressureReport&)> pressureObserver GUARDED_BY(pressureMutex);
    std::atomic<bool> insufficient{false};
    std::atomic<bool> diskPressure{false};
    std::atomic<std::int32_t> pressureLevel{0};
    double nextPressureDueMs = 0;                     // policy thread only
    double nextOwnerCheckMs = 0;                      // policy thread only
    double nextReconnectMs = 0;                       // policy thread only
    std::uint64_t lastParkedWrites = 0;               // policy thread only

    // --- Upload ---
    std::int32_t uploadLimit GUARDED_BY(sessionMutex) = 0;
    bool uploadPaused GUARDED_BY(sessionMutex) = false;
    int savedUnchokeSlots = 8;
    int savedAllowedFast = 5;
    std::shared_ptr<UploadGateState> gateState;

    // --- Alerts ---
    Mutex errorMutex;
    std::string firstFileError GUARDED_BY(errorMutex);
    std::string firstTorrentError GUARDED_BY(errorMutex);
    std::vector<std::int32_t> finishOrderList GUARDED_BY(errorMutex);  // at most 65536
    std::atomic<bool> volumeFull{false};

    // --- Resident pins ---
    Mutex residentMutex;
    std::set<std::int32_t> residentPieces GUARDED_BY(residentMutex);
    std::vector<PieceStore::Lease> residentLeases GUARDED_BY(residentMutex);

    // --- Threads and flags ---
    std::thread alertThread;
    std::thread policyThread;
    std::thread samplerThread;
    std::thread walkerThread;
    bool trace = false;
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> shutDown{false};

    // --- Teardown results ---
    std::atomic<std::int32_t> cleanupErrorValue{0};
    Mutex finalStatsMutex;
    std::string finalStats GUARDED_BY(finalStatsMutex);

    std::atomic<bool> networkReachable{true};
    std::atomic<std::int64_t> playOffset{0};

    // --- Diagnostics ---
    Mutex eventMutex;
    std::unique_ptr<std::ofstream> eventsOut GUARDED_BY(eventMutex);
    Mutex samplesMutex;
    std::string samplesBuffer GUARDED_BY(samplesMutex);

public:
    // Statistics counters, named after their statistics keys. Atomics, so
    // snapshots need no lock; a statistics object is not a consistent cut.
    struct Counters {
        std::atomic<std::uint64_t> readsStarted{0}, readsCompleted{0}, readsCancelled{0}, readsFailed{0},
            readsRefused{0}, readsSuperseded{0}, readsStopped{0}, readsIntegrityFailed{0}, readsStorageFailed{0},
            readsTimedOut{0}, readsInsufficientBudget{0}, readsDiskFull{0}, readQueueHighWater{0},
            activeReadsHighWater{0};
        std::atomic<std::int64_t> readBufferBytesHighWater{0}, bytesServed{0}, bytesVerifiedAgainstSource{0},
            wrongBytes{0}, demandsOnEvictedPieces{0};
        std::atomic<std::int32_t> consumersOpen{0};
        std::atomic<std::int64_t> activeReads{0}, readBufferBytes{0};
        std::atomic<std::uint64_t> demandEpoch{0}, demandProgress{0};

        std::atomic<std::uint64_t> piecesFinished{0}, piecesFinishedOutsideFile{0};
        std::atomic<std::int64_t> redownloadedPieces{0};
        std::atomic<std::int64_t> droppedPieceAlertsRecovered{0};  // pieces finished after their alert was dropped
        std::atomic<std::int64_t> alertDrops{0};                   // times libtorrent reported dropped alerts
        std::atomic<std::int32_t> hashFailed{0}, fileErrors{0}, torrentErrors{0}, peerConnects{0};
        std::atomic<std::uint64_t> filePriorityAlerts{0};

        std::atomic<std::uint64_t> planRuns{0}, maxWantedPieces{0}, maxRequiredPieces{0},
            maxSpeculativePieces{0}, maxEffectiveAhead{0}, minEffectiveAhead{~std::uint64_t{0}};
        std::atomic<std::int64_t> evictionsRequested{0}, evictionsIgnored{0}, availabilityAudits{0},
            falseAvailability{0};

        std::atomic<std::uint64_t> companionsFetched{0}, companionBytesFetched{0};
        std::atomic<std::int64_t> boundaryOverheadBytes{0};

        std::atomic<std::int64_t> walkAllocated{0}, sessionDirAllocatedMax{0}, payloadDown{0}, payloadUp{0},
            openFilesMax{0}, rssMax{0};
        std::atomic<std::int32_t> peersSeen{0};
        std::atomic<std::uint64_t> samples{0}, maxSampleGapMs{0}, sampleGapsOver100Ms{0}, directoryWalks{0},
            directoryWalkMaxGapMs{0}, directoryWalkGapsOver100Ms{0};
    };
    const Counters& counters() const { return stats; }
    // Peer-wire messages sent and payload received since start (any thread).
    const WireCounters& wireCounters() const { return *wire; }

private:
    Counters stats;
    std::shared_ptr<WireCounters> wire = std::make_shared<WireCounters>();
    std::atomic<std::uint64_t> failureCount{0};
    std::atomic<std::uint64_t> recoveries{0};

    friend struct TorrentStreamerTestAccess;
};

}  // namespace kestrin
