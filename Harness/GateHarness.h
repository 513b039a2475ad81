#pragma once

// GateHarness: one gate run. It plays a whole file of a seeded torrent
// through the engine, the local range server and the application's player,
// pins pieces, pauses, seeks and jumps on a schedule, runs a slow second
// HTTP reader and an optional follower streamer, captures libVLC's log,
// reads the served bytes back over HTTP against the fixture and judges the
// run by named checks; it writes the report and ends the process with 0
// (passed) or 1.
//
// Thread: GUI thread. A 250 ms QTimer drives tick(); cache-pressure reports
// come from an engine thread by a queued call guarded by QPointer; instants
// come from the injected clock. The slow consumer runs on a thread of its
// own; the HTTP read-back's transfers run on a lane of their own and are
// awaited here. The streamers and the server sit behind small interfaces so
// the run logic can be tested on fakes (GateBackend.h has the real ones).

#include "Core/Async/Clock.h"
#include "Harness/GateConfiguration.h"
#include "Harness/HarnessPlayer.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CacheLimitNotice;
struct KNCachePressure;
class GateSlowConsumer;
class KNGateStreamer;
class GateSlowConsumerStats;
class NativeWorker;
class RangeByteSource;
class VLCLogCapture;

// One streamer of the run, as the harness uses it. Thread: any (the
// façade's calls are thread-safe); shutdown() blocks.
class GateStreamer {
public:
    virtual ~GateStreamer() = default;
    virtual std::int64_t totalSize() = 0;
    virtual std::string statsJSON() = 0;
    virtual bool isResidentAtOffset(std::int64_t offset) = 0;
    virtual bool wasEvictedAtOffset(std::int64_t offset) = 0;
    virtual std::vector<std::int64_t> finishOrder() = 0;
    virtual std::int64_t pinResidentPieces(std::int64_t count) = 0;
    virtual void releasePinnedPieces() = 0;
    virtual void setCachePressureObserver(std::function<void(const KNCachePressure&)> observer) = 0;
    // This streamer reads `lagBytes` behind `leader`, which it keeps alive
    // until its own shutdown has returned.
    virtual void followLeader(std::shared_ptr<GateStreamer> leader, std::int64_t lagBytes) = 0;
    // The bytes the range server serves.
    virtual std::shared_ptr<RangeByteSource> byteSource() = 0;
    virtual void shutdown() = 0;
};

// The run's range server. Thread: GUI thread.
class GateServer {
public:
    virtual ~GateServer() = default;
    virtual std::string url() = 0;
    virtual nlohmann::json requestLog() = 0;
    virtual void stop() = 0;
};

class GateHarness : public QObject {
    Q_OBJECT

public:
    using Configuration = GateConfiguration;
    using SeekPlan = GateSeekPlan;
    using PausePlan = GatePausePlan;
    using PinPlan = GatePinPlan;
    using JumpPlan = GateJumpPlan;
    using SlowConsumer = GateSlowConsumerPlan;
    using TimePoint = Async::Clock::TimePoint;

    static std::optional<Configuration> configurationFromArguments(const QStringList& arguments)
    {
        return GateConfiguration::fromArguments(arguments);
    }

    // What start() asks a streamer factory for.
    struct StreamerRequest {
        std::string label;
        std::string torrentPath;
        std::string saveDir;
        std::string verifyFile;
        std::string samplesCSV;
        std::string eventsLog;
        std::vector<std::int64_t> peerPorts;
        std::int64_t listenPort = 0;
        std::int64_t budgetBytes = 0;
        std::int64_t aheadPieces = 0;
        std::int64_t behindPieces = 0;
    };
    struct ServerRequest {
        std::shared_ptr<RangeByteSource> source;
        std::string contentType;
    };
    struct Dependencies {
        // A started streamer, or nothing with the error's text in `error`.
        std::function<std::shared_ptr<GateStreamer>(const StreamerRequest&, std::string& error)> startStreamer;
        // A started server; throws std::exception when it cannot start.
        std::function<std::shared_ptr<GateServer>(const ServerRequest&)> startServer;
        // Receives the cache-limit notice of every pressure report.
        std::function<void(std::optional<CacheLimitNotice>)> noticeSink;
        Async::Clock* clock = nullptr;
        std::string libVLCVersion;
        std::string libtorrentVersion;
        // Installs the libVLC log capture (default: VLCLogCapture::install).
        std::function<void(std::shared_ptr<VLCLogCapture>)> installLogCapture;
    };
    // The application's: the façade's diagnostic factory, the real range
    // server, the system clock.
    static Dependencies applicationDependencies();
    // The façade's streamer as the harness uses it (tests build their own).
    static std::shared_ptr<GateStreamer> facadeStreamer(std::shared_ptr<KNGateStreamer> streamer);

    // Phases of the run; one flat record, the fields each kind uses are
    // noted.
    struct Phase {
        enum class Kind {
            jumping,            // name, targetMs, requestedAt
            resuming,           // name, positionMs (landed at), requestedAt (the landing)
            holding,            // until, seekPlan
            jumpLanding,        // index, targetMs, requestedAt
            jumpResuming,       // index, positionMs (landed at), requestedAt (the request)
            jumpHolding,        // index, until
            pausing,            // until, pausePlan, startedAt, downloadedStart, downloadedTail
            resumingAfterPause, // positionMs, requestedAt
            playing,
            verifying,
            done,
        };
        Kind kind = Kind::playing;
        std::string name;
        std::int64_t targetMs = 0;
        std::int32_t positionMs = 0;
        std::size_t index = 0;
        TimePoint requestedAt{};
        TimePoint until{};
        TimePoint startedAt{};
        SeekPlan seekPlan;
        PausePlan pausePlan;
        std::int64_t downloadedStart = 0;
        std::optional<std::int64_t> downloadedTail;
    };

    struct SeekEvidence {
        std::string name;
        std::int32_t fromMs = 0;
        std::int32_t targetMs = 0;
        std::int64_t approxOffset = 0;
        bool residentBefore = false;
        bool evictedBefore = false;
        nlohmann::json statsBefore;
        TimePoint requestedAt{};
        std::optional<std::int32_t> jumpedAtMs;
        std::optional<std::int32_t> resumedAtMs;
        double jumpSeconds = 0;
        double resumeSeconds = 0;
    };

    struct JumpStart {
        nlohmann::json stats;
        std::int64_t finished = 0;
        std::int64_t http = 0;
        bool evictedBefore = false;
        bool residentBefore = false;
    };

    struct ActivePin {
        TimePoint releaseAt{};
        std::int64_t requested = 0;
        std::int64_t held = 0;
        TimePoint startedAt{};
        std::int64_t level = 0;
    };

    GateHarness(Configuration configuration, GatePlayer& player, Dependencies dependencies,
                QObject* parent = nullptr);
    ~GateHarness() override;

    // Lays out the work directory, starts the streamers, the server, the log
    // capture, the player and the timer; called once.
    void start();
    // One step of the run loop (the timer's; public for tests).
    void tick();
    // A cache-pressure report, on the GUI thread.
    void cachePressureChanged(const KNCachePressure& pressure);

    // Ends the playback part: records it, stops the timer and the player,
    // reads the bytes back over HTTP (unless switched off) and finishes.
    void beginVerification(const std::string& reason);
    // Judges the run, shuts everything down, writes the report and ends the
    // process. Only the first call does anything.
    void finish(const std::string& reason);

    // The run's output line: "[gate] " and the message on standard error.
    static void log(const std::string& message);
    // Records a failure text (logged with "FAIL: "); the run goes on.
    void fail(const std::string& message);
    nlohmann::json stats(const std::shared_ptr<GateStreamer>& streamer) const;
    static std::int64_t num(const nlohmann::json& stats, const char* key);
    // Requests the range server has logged; 0 without one.
    std::int64_t httpRequestCount();

    // ---- Read by tests.
    const Configuration& configuration() const { return m_configuration; }
    const nlohmann::json& report() const { return m_report; }
    const Phase& phase() const { return m_phase; }
    const std::vector<std::string>& failures() const { return m_failures; }
    bool finishing() const { return m_finishing; }
    double maxStallSeconds() const { return m_maxStallSeconds; }
    const std::optional<ActivePin>& activePin() const { return m_activePin; }
    const nlohmann::json& seekReports() const { return m_seekReports; }
    const nlohmann::json& jumpReports() const { return m_jumpReports; }
    const nlohmann::json& pauseReports() const { return m_pauseReports; }
    const nlohmann::json& pinReports() const { return m_pinReports; }
    const nlohmann::json& pinRecoveries() const { return m_pinRecoveries; }
    const nlohmann::json& timeline() const { return m_timeline; }
    const std::vector<SeekPlan>& pendingSeeks() const { return m_pending; }
    bool timerActive() const { return m_timer.isActive(); }
    const std::shared_ptr<GateSlowConsumerStats>& slowStats() const { return m_slowStats; }
    // Waits for the slow consumer's thread (tests).
    void joinSlowConsumer();

signals:
    // The verdict, once the report is written, just before the process ends.
    void ended(bool passed);

private:
    // Set-up (GateHarness.cpp).
    void startSlowConsumer(const SlowConsumer& plan, const std::string& url, std::int64_t total);
    void recordFixedFacts(const std::string& contentType);
    std::string workPath(const char* name) const;
    std::string evidencePath(const char* name) const;

    // Tick (GateTick.cpp).
    std::int32_t tickDuration() const;
    // Seconds from the start to the run's overall deadline.
    double overallDeadlineSeconds(std::int32_t durationMs) const;
    void recordTimeline(std::int32_t timeMs, std::int32_t durationMs, TimePoint now);
    void phaseStep(std::int32_t timeMs, std::int32_t durationMs, TimePoint now);
    void playingStep(std::int32_t timeMs, std::int32_t durationMs, TimePoint now);
    void pauseStep(TimePoint now);
    double secondsSince(TimePoint then, TimePoint now) const;

    // Tests (GateTests.cpp).
    void beginSeek(const std::string& name, double fraction);
    void finishSeek();
    void beginJump(std::size_t index);
    void endJump(std::size_t index, bool landed, TimePoint requestedAt);
    void beginPause(const PausePlan& plan, TimePoint now);
    void finishPause(const PausePlan& plan, TimePoint startedAt, std::int64_t downloadedStart,
                     std::int64_t downloadedTail, std::int64_t downloadedEnd);
    void beginPin(const PinPlan& plan);
    void releasePin(const ActivePin& pin);
    void togglePlayPause();
    static QCoro::Task<void> watchPinRecovery(QPointer<GateHarness> self, Async::Clock* clock);

    // Verification and finish (GateVerification.cpp).
    static QCoro::Task<void> verifyThenFinish(QPointer<GateHarness> self, std::string reason);
    // False when the harness went away meanwhile.
    static QCoro::Task<bool> verifyOverHTTP(QPointer<GateHarness> self);
    void shutDownStreamers();

    const Configuration m_configuration;
    GatePlayer& m_player;
    Dependencies m_dependencies;
    Async::Clock& m_clock;

    nlohmann::json m_pressureLog = nlohmann::json::array();
    nlohmann::json m_report = nlohmann::json::object();
    std::shared_ptr<GateServer> m_server;
    std::shared_ptr<GateStreamer> m_streamer;
    std::shared_ptr<GateStreamer> m_follower;
    QTimer m_timer;
    Phase m_phase;
    std::vector<SeekPlan> m_pending;
    std::optional<SeekEvidence> m_current;
    nlohmann::json m_seekReports = nlohmann::json::array();
    std::vector<PausePlan> m_pendingPauses;
    std::vector<PinPlan> m_pendingPins;
    std::optional<ActivePin> m_activePin;
    std::optional<TimePoint> m_lastRepinAt; // none: the distant past
    nlohmann::json m_pauseReports = nlohmann::json::array();
    nlohmann::json m_pinReports = nlohmann::json::array();
    std::unique_ptr<GateSlowConsumer> m_slowTask;
    std::shared_ptr<GateSlowConsumerStats> m_slowStats;
    nlohmann::json m_timeline = nlohmann::json::array();
    TimePoint m_startedAt;
    std::optional<TimePoint> m_playbackStartedAt;
    std::optional<TimePoint> m_lastTimelineAt; // none: the distant past
    std::int32_t m_lastTimeMs = -1;
    TimePoint m_lastAdvanceAt;
    double m_maxStallSeconds = 0;
    std::vector<std::string> m_failures;
    bool m_finishing = false;
    nlohmann::json m_jumpReports = nlohmann::json::array();
    std::optional<JumpStart> m_jumpStart;
    std::shared_ptr<VLCLogCapture> m_vlcLog;
    std::int64_t m_pauseSlowBytesAtTail = 0;
    nlohmann::json m_pinStartStats = nlohmann::json::object();
    nlohmann::json m_pinRecoveries = nlohmann::json::array();
    std::shared_ptr<NativeWorker> m_transferLane; // the read-back's transfers
    bool m_verificationStarted = false;
};
