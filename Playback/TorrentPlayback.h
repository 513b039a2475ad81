#pragma once

// TorrentPlayback: one playback of one chosen file of a torrent. It owns
// the engine session of that file (the façade's KNGateStreamer), the
// loopback range server that serves the file's bytes to the player over a
// TorrentRangeSource, and a private one-thread lane on which every blocking
// façade call runs, so none runs on the GUI thread or the shared pool.
//
// The opening workflow starts one with start(), hands `url` to the player,
// begins the status, recovery and subtitle sessions on it, forwards upload
// settings, and ends it with stop(), which tears everything down in a fixed
// order and answers a TeardownReport. The other session parts reach it
// through StartupBufferSource, SessionCounterSource, RecoverableSession and
// SubtitleFetching.
//
// After stop() every call answers its neutral value: no counters, no storage
// failure, false, an empty hold, 0 bytes, `stopped`, sessionClosed for a subtitle fetch.
// Released without stop(), it queues a last lane job that stops the server
// and shuts the streamer down; the session directory is then left to the
// engine and to the next start-up sweep.
//
// Thread: every member may be called from any thread with an event loop
// (the asynchronous ones resume their caller there). Callbacks arrive on
// foreign threads: cache pressure on an engine thread, source failures on
// the range server's event queue, teardown steps on the lane and on
// teardown threads. `m_lock` guards `stopped`, `requestedUpload`, the
// teardown state and `stepObserver`; it is never held across a façade call
// or a suspension.

#include "Bridge/KNStreamBridge.h"
#include "Core/Async/Cancellation.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/MetadataResolution.h"
#include "Core/NativeWorker.h"
#include "Core/Session/CacheBudget.h"
#include "Core/Session/CleanupStep.h"
#include "Core/Session/SessionStatus.h"
#include "Core/Session/UploadRateLimit.h"
#include "Core/SubtitleFetching.h"
#include "Core/TorrentContents.h"
#include "Playback/RecoverableSession.h"
#include "Playback/StartupBuffer.h"
#include "Streaming/RangeServer/RangeServer.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The result of stopping a playback: the error number of removing its
// session directory, 0 when it was removed.
struct TeardownReport {
    std::int32_t cleanupError = 0;
    friend bool operator==(const TeardownReport&, const TeardownReport&) = default;
};

class TorrentPlayback final : public StartupBufferSource,
                              public SessionCounterSource,
                              public RecoverableSession,
                              public SubtitleFetching,
                              public std::enable_shared_from_this<TorrentPlayback> {
public:
    using PressureCallback = std::function<void(const KNCachePressure&)>;
    using SourceFailureCallback = std::function<void(const KestrinError&, const QUrl&)>;
    using StepObserver = std::function<void(const CleanupStep&)>;

    // The full name of teardown threads and of the listener-check thread.
    static constexpr const char* teardownThreadName = "com.tarrow.Kestrin.teardown";
    static constexpr const char* listenerCheckThreadName = "com.tarrow.Kestrin.listener-check";

    // The folder every playback keeps its session directory in:
    // $XDG_CACHE_HOME/com.tarrow.Kestrin/sessions. Computed at each read.
    static QString sessionsRoot();

    // Seconds the teardown sleeps right before the engine removes the
    // session's data, so the removingData step stays visible; 0 at start.
    // The shell sets it from "--cleanup-delay". Any thread.
    static double verificationRemovalDelay();
    static void setVerificationRemovalDelay(double seconds);

    // Starts the engine for `entry` of `contents` in a new session directory
    // (a fresh UUID) under `sessionsRoot`, then the range server over it.
    // `pressure` receives every cache-pressure report (engine thread);
    // `sourceFailure` the error of every response cut by a byte-source
    // failure, with this playback's URL (server event queue). Throws the
    // bridged façade error, the server's start error unchanged, or
    // Async::CancellationError; a failed start leaves no lane, thread or
    // session directory behind.
    // REQUIRES: awaited on a thread with an event loop.
    static QCoro::Task<std::shared_ptr<TorrentPlayback>> start(TorrentContents contents, TorrentEntry entry,
                                                               SwarmConfiguration swarm, SessionCacheBudget budget,
                                                               UploadRateLimit uploadRateLimit, QString sessionsRoot,
                                                               PressureCallback pressure,
                                                               SourceFailureCallback sourceFailure,
                                                               Async::Cancellation cancellation = {});

    ~TorrentPlayback() override;
    TorrentPlayback(const TorrentPlayback&) = delete;
    TorrentPlayback& operator=(const TorrentPlayback&) = delete;

    // Starts the teardown on the first call; every call awaits that one
    // teardown and answers its report. The teardown is never cancelled.
    QCoro::Task<TeardownReport> stop();

    // Set before stop() to follow the teardown; called on foreign threads.
    void setStepObserver(StepObserver observer);

    // Called with this playback's URL (server event queue) when a response
    // asked after a reported failure sends bytes again.
    void setSourceRecovered(std::function<void(const QUrl&)> recovered);

    // True when the setting was handed to the engine. A burst of calls ends
    // with the engine on the last one.
    QCoro::Task<bool> setUpload(UploadRateLimit limit, bool paused);

    // ---- StartupBufferSource
    QUrl url() const override { return m_url; }
    std::int64_t fileLength() const override { return m_entry.size; }
    SessionCacheBudget budget() const override { return m_budget; }
    QCoro::Task<std::int64_t> verifiedBytes(std::int64_t offset, Async::Cancellation cancellation = {}) override;
    QCoro::Task<std::shared_ptr<StartupHold>> openHold(std::int64_t offset, std::int64_t bytes,
                                                       Async::Cancellation cancellation = {}) override;
    std::optional<KestrinError> storageFailure() override;

    // ---- SessionCounterSource
    QCoro::Task<std::optional<SessionCounters>> sessionCounters(Async::Cancellation cancellation = {}) override;

    // ---- RecoverableSession
    std::optional<DemandSample> demandSample() override;
    void setNetworkReachable(bool reachable) override;
    QCoro::Task<void> recovery(RecoveryLevel level, Async::Cancellation cancellation = {}) override;
    QCoro::Task<ListenerRevalidation> revalidateListener() override;

    // ---- SubtitleFetching
    QCoro::Task<QUrl> fetchSubtitle(SubtitleFile file, std::int64_t maxBytes,
                                    Async::Cancellation cancellation = {}) override;

    const TorrentEntry& entry() const { return m_entry; }
    bool isStopped() const;
    // The session directory's path.
    const std::string& sessionDirectory() const { return m_directory; }
    const std::shared_ptr<NativeWorker>& lane() const { return m_lane; }
    const std::shared_ptr<KNGateStreamer>& streamer() const { return m_streamer; }
    const std::shared_ptr<RangeServer>& server() const { return m_server; }

    // The façade's map as the application's DownloadMap (kind 2 is
    // downloading, every other kind cached).
    static DownloadMap convert(const KNDownloadMap& map);
    // Contiguous cached bytes from `offset` in `map`.
    static std::int64_t cachedFrom(const DownloadMap& map, std::int64_t offset);
    // The teardown's high-water log line from the statistics text.
    static QString highWaterLine(const std::string& statsJSON);

    // Test seam: called on the lane thread at the start of each lane job with
    // the job's name ("start", "hold", "counters", "verified", "upload",
    // "recovery", "shutdown").
    static void setLaneJobProbe(std::function<void(std::string_view job)> probe);

private:
    struct TeardownState;
    struct Parts;

    TorrentPlayback(TorrentEntry entry, SessionCacheBudget budget, QUrl url, std::string directory,
                    std::shared_ptr<NativeWorker> lane, std::shared_ptr<KNGateStreamer> streamer,
                    std::shared_ptr<RangeServer> server, UploadRateLimit uploadRateLimit);

    static QCoro::Task<std::shared_ptr<TorrentPlayback>> startOn(TorrentContents contents, TorrentEntry entry,
                                                                 SwarmConfiguration swarm, SessionCacheBudget budget,
                                                                 UploadRateLimit uploadRateLimit,
                                                                 QString sessionsRoot, PressureCallback pressure,
                                                                 SourceFailureCallback sourceFailure,
                                                                 Async::Cancellation cancellation);
    static QCoro::Task<void> teardown(std::shared_ptr<TorrentPlayback> self, std::shared_ptr<TeardownState> state);
    static QCoro::Task<TeardownReport> awaitTeardown(std::shared_ptr<TeardownState> state);
    static void probe(std::string_view job);

    const TorrentEntry m_entry;
    const SessionCacheBudget m_budget;
    const QUrl m_url;
    const std::string m_directory;
    const std::shared_ptr<NativeWorker> m_lane;
    const std::shared_ptr<KNGateStreamer> m_streamer;
    const std::shared_ptr<RangeServer> m_server;

    mutable std::mutex m_lock;
    bool m_stopped = false;                                // guarded by m_lock; set once
    std::pair<UploadRateLimit, bool> m_requestedUpload;    // guarded by m_lock
    std::shared_ptr<TeardownState> m_teardown;             // guarded by m_lock; made by the first stop()
    StepObserver m_stepObserver;                           // guarded by m_lock
};
