#pragma once

// FeasibilityHarness: the command-line self-test that plays one local file
// (directly, through the range server, or from a torrent seeded on this
// machine), checks that video shows and that a forward and a backward seek
// land (seen on the snapshots the player publishes), writes a JSON report
// and ends the process with 0 (passed) or 1.
//
// Thread: GUI thread. The torrent set-up (file read, parse, streamer start)
// runs on a native lane of its own and hands its result back with a queued
// call guarded by QPointer. The 250 ms tick reads time from the injected
// clock.

#include "Core/Async/Clock.h"
#include "Harness/HarnessPlayer.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

class KNGateStreamer;
class NativeWorker;
class RangeByteSource;
class RangeServer;

class FeasibilityHarness : public QObject {
    Q_OBJECT

public:
    struct Configuration {
        QUrl file;                          // the local media file (and the torrent's reference copy)
        double seconds = 4.0;               // playback before the play stage is judged
        std::optional<float> seekFraction;  // forward seek target; none: no seek test
        std::optional<QString> reportPath;
        std::optional<QString> screenshotPath;
        std::optional<QString> appearance;  // "light" or "dark" take effect
        bool serve = false;                 // through the local range server
        std::optional<QString> torrent;     // with serve: bytes from a torrent session
        std::int64_t seedPort = 0;          // the seeding peer on 127.0.0.1
        std::int64_t budget = 1048576;      // cache budget of the torrent session

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    enum class Phase { playing, seeking, done };

    struct SeekStep {
        QString name;  // "forward" or "backward"
        std::int32_t targetMs = 0;
        Async::Clock::TimePoint requestedAt;
        std::optional<std::int32_t> jumpedAtMs;
    };

    // Reads the options "--harness-play", "--harness-serve", "--harness-seconds",
    // "--harness-seek", "--harness-report", "--harness-screenshot",
    // "--harness-appearance", "--harness-torrent", "--harness-seed-port" and
    // "--harness-budget"; none without a play or serve file.
    static std::optional<Configuration> configurationFromArguments(const QStringList& arguments);

    FeasibilityHarness(Configuration configuration, HarnessPlayer& player,
                       Async::Clock& clock = Async::Clock::system(), QObject* parent = nullptr);
    ~FeasibilityHarness() override;

    // Starts the run; called once, right after creation.
    void start();

    // One step of the run (the timer's; public for tests).
    void tick();

    const nlohmann::json& report() const { return m_report; }
    Phase phase() const { return m_phase; }
    const Configuration& configuration() const { return m_configuration; }

    // The work folder of a torrent run: the per-user temporary directory and
    // "kestrin-harness-" with a new upper-case UUID.
    static QString newWorkFolder();

signals:
    // The verdict, once the report is written, just before the process ends.
    void ended(bool passed);

private:
    struct TorrentStart;

    void log(const QString& message) const;
    void keepSilent();
    void applyAppearance() const;
    void startServing(std::shared_ptr<RangeByteSource> source);
    void startTorrentBacked(const QString& torrentPath);
    void torrentStarted(std::shared_ptr<KNGateStreamer> streamer, std::optional<QString> failure);
    void beginNextSeek();
    bool seeLanding(std::int32_t t);
    void checkSeek(std::int32_t t);
    void playStage(std::int32_t t);
    void captureScreenshot();
    void finish(bool passed, const QString& reason);
    void endRun();
    void shutDownStreamer();

    const Configuration m_configuration;
    HarnessPlayer& m_player;
    Async::Clock& m_clock;
    nlohmann::json m_report = nlohmann::json::object();
    std::shared_ptr<RangeServer> m_server;
    std::shared_ptr<KNGateStreamer> m_streamer;
    QTimer m_timer;
    Phase m_phase = Phase::playing;
    std::deque<std::pair<QString, float>> m_seekSteps;
    std::optional<SeekStep> m_currentSeek;
    const Async::Clock::TimePoint m_overallDeadline;
    bool m_passed = false;

    // The torrent set-up: its lane, whether it is still running, and whether
    // the end waits for it.
    std::shared_ptr<NativeWorker> m_setupLane;
    bool m_setupRunning = false;
    bool m_endWaitsForSetup = false;
};
