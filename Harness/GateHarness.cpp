// The gate run's set-up and the small routines every part of it shares.

#include "Harness/GateHarness.h"

#include "Bridge/KNStreamBridge.h"
#include "Core/Async/HandOver.h"
#include "Core/NativeWorker.h"
#include "Harness/GateChecks.h"
#include "Harness/GateSlowConsumer.h"
#include "Harness/HarnessOutput.h"
#include "Harness/VLCLogCapture.h"
#include "Streaming/RangeServer/RangeServer.h"

#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

using namespace std::chrono_literals;

namespace {

constexpr auto tickInterval = 250ms;
// The follower also lists this port among its peers, next to the seed's, so it can fetch pieces
// from the leader. A change here reaches both requests.
constexpr std::int64_t leaderListenPort = 46991;
constexpr std::int64_t followerListenPort = 46992;
// 96 MiB, the same size as the lag below it. The leader's budget comes from the configuration
// instead, so only the follower's is fixed.
constexpr std::int64_t followerBudget = 100663296;
constexpr std::int64_t followerLag = 100663296;

// The text after the last dot of the path's last component; empty without.
std::string extensionOf(const std::string& path)
{
    // Taking the file name first keeps dots in directory names out of it: "a.b/movie" gives an
    // empty text, "a.b/movie.part.avi" gives "avi". The dot itself is left out, and a name ending
    // in a dot also gives an empty text.
    const std::string name = std::filesystem::path(path).filename().string();
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Takes the list by value, so the configuration keeps its own order. Plans with equal keys stay in
// the order they were configured. `key` is a pointer to the member to compare, which lets one
// routine serve seeks, pauses and pins.
template <class Plan, class Key>
std::vector<Plan> stableSorted(std::vector<Plan> plans, Key key)
{
    std::stable_sort(plans.begin(), plans.end(),
                     [key](const Plan& a, const Plan& b) { return a.*key < b.*key; });
    return plans;
}

} // namespace

// The initialisers depend on the declaration order in the class: the dependencies come before the
// clock reference, and the clock before the first instant taken from it. The player and an
// injected clock are held by reference, so both must outlive the harness.
GateHarness::GateHarness(Configuration configuration, GatePlayer& player, Dependencies dependencies,
                         QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
    , m_player(player)
    , m_dependencies(std::move(dependencies))
    , m_clock(m_dependencies.clock ? *m_dependencies.clock : Async::Clock::system())
    , m_slowStats(std::make_shared<GateSlowConsumerStats>())
    , m_startedAt(m_clock.now())
    , m_lastAdvanceAt(m_startedAt)
{
    m_timer.setInterval(tickInterval);
    connect(&m_timer, &QTimer::timeout, this, &GateHarness::tick);
}

// Tears down from reader to source: the slow consumer reads from the server, and the server reads
// from the leader's byte source. Resetting the consumer blocks until its thread has ended.
GateHarness::~GateHarness()
{
    m_timer.stop();
    m_slowTask.reset(); // cancels and joins
    if (m_server)
        m_server->stop();
    shutDownStreamers();
    if (m_transferLane)
        m_transferLane->finish([] {});
}

std::string GateHarness::workPath(const char* name) const
{
    return (std::filesystem::path(m_configuration.work) / name).string();
}

std::string GateHarness::evidencePath(const char* name) const
{
    return (std::filesystem::path(m_configuration.work) / "evidence" / name).string();
}

// Brings the parts up in the order they need each other: leader, follower, server, player, slow
// reader, timer. A part that cannot start ends the run through finish() and returns at once, so
// the timer never starts on a half-built run.
void GateHarness::start()
{
    m_player.keepSilent();
    // A failure to create the directories does not end the run here. Creating "evidence" also
    // creates the work directory above it when that is absent.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(m_configuration.work) / "evidence", ignored);

    StreamerRequest leader;
    leader.label = "A";
    leader.torrentPath = m_configuration.torrent;
    leader.saveDir = workPath("session-a");
    leader.verifyFile = m_configuration.data;
    leader.samplesCSV = evidencePath("samples-a.csv");
    leader.eventsLog = evidencePath("events-a.jsonl");
    leader.peerPorts = {m_configuration.seedPort};
    leader.listenPort = leaderListenPort;
    leader.budgetBytes = m_configuration.budget;
    leader.aheadPieces = 64;
    leader.behindPieces = 16;
    std::string error;
    m_streamer = m_dependencies.startStreamer ? m_dependencies.startStreamer(leader, error) : nullptr;
    if (!m_streamer) {
        finish("cannot start the streamer");
        return;
    }
    // The observer may be called on an engine thread, so it only queues the work. The report is
    // copied into the closure because the queued call runs after the observer has returned.
    QPointer<GateHarness> self(this);
    m_streamer->setCachePressureObserver([self](const KNCachePressure& pressure) {
        QMetaObject::invokeMethod(
            self.data(),
            Async::HandedOver([self, pressure] {
                if (self)
                    self->cachePressureChanged(pressure);
            }),
            Qt::QueuedConnection);
    });

    if (m_configuration.follower) {
        // Starting from a copy keeps the torrent and the fixture the same. The save directory,
        // evidence files and listening port are replaced so that the two streamers don't share
        // them.
        StreamerRequest follower = leader;
        follower.label = "B";
        follower.saveDir = workPath("session-b");
        follower.samplesCSV = evidencePath("samples-b.csv");
        follower.eventsLog = evidencePath("events-b.jsonl");
        follower.peerPorts = {m_configuration.seedPort, leaderListenPort};
        follower.listenPort = followerListenPort;
        follower.budgetBytes = followerBudget;
        follower.aheadPieces = 16;
        follower.behindPieces = 4;
        std::string followerError;
        // The factory needs no test here: a leader exists at this point, so the factory is set.
        auto started = m_dependencies.startStreamer(follower, followerError);
        if (!started) {
            finish("cannot start: " + followerError);
            return;
        }
        started->followLeader(m_streamer, followerLag);
        m_follower = std::move(started);
    }

    // The type follows from the fixture's file name, not from anything the torrent says.
    const std::string contentType = RangeServer::contentType(extensionOf(m_configuration.data));
    try {
        // Throwing inside the try block sends an absent factory down the same path as a factory
        // that fails.
        if (!m_dependencies.startServer)
            throw std::runtime_error("no range server");
        m_server = m_dependencies.startServer(ServerRequest{m_streamer->byteSource(), contentType});
    } catch (const std::exception& failure) {
        finish(std::string("cannot start: ") + failure.what());
        return;
    }

    recordFixedFacts(contentType);
    // The run works from sorted copies, while the report lists the plans as configured. Seeks with
    // triggers 0.6 and 0.3 are pending as 0.3, 0.6 but reported as 0.6, 0.3.
    m_pending = stableSorted(m_configuration.seeks, &SeekPlan::trigger);
    m_pendingPauses = stableSorted(m_configuration.pauses, &PausePlan::fraction);
    m_pendingPins = stableSorted(m_configuration.pins, &PinPlan::fraction);
    {
        // Starting from an explicit array makes an empty plan list appear as [] in the report; a
        // default JSON value would appear as null. Null is kept for a slow consumer that was not
        // asked for.
        nlohmann::json pauses = nlohmann::json::array();
        for (const auto& plan : m_configuration.pauses)
            pauses.push_back({{"fraction", plan.fraction}, {"seconds", plan.seconds}});
        m_report["plannedPauses"] = std::move(pauses);
        nlohmann::json pins = nlohmann::json::array();
        for (const auto& plan : m_configuration.pins)
            pins.push_back({{"fraction", plan.fraction}, {"pieces", plan.pieces}, {"seconds", plan.seconds}});
        m_report["plannedPins"] = std::move(pins);
        if (const auto& slow = m_configuration.slowConsumer)
            m_report["plannedSlowConsumer"] = {{"kibPerSecond", slow->kibPerSecond},
                                               {"startFraction", slow->startFraction}};
        else
            m_report["plannedSlowConsumer"] = nullptr;
    }

    // Set again here so that the time spent starting the streamers and the server does not count
    // as run time.
    m_startedAt = m_clock.now();
    const std::int64_t total = m_streamer->totalSize();
    log("playing through the loopback server (" + std::to_string(total) + " bytes, budget " +
        std::to_string(m_configuration.budget) + ")");

    // Installed before load(), so that the capture is in place when the player opens the URL.
    if (m_configuration.vlcLog) {
        m_vlcLog = std::make_shared<VLCLogCapture>(m_configuration.vlcLog);
        if (m_dependencies.installLogCapture)
            m_dependencies.installLogCapture(m_vlcLog);
    }

    m_player.setChecksAVIIndex(m_configuration.indexCheck);
    const std::string url = m_server->url();
    m_player.load(QUrl(QString::fromStdString(url)));
    m_player.keepSilent();

    // The slow reader gets the player's own URL, so both load the same server at the same time.
    if (m_configuration.slowConsumer)
        startSlowConsumer(*m_configuration.slowConsumer, url, total);
    m_timer.start();
}

// Needs a started leader, since the served length is read from it.
void GateHarness::recordFixedFacts(const std::string& contentType)
{
    m_report["servedLength"] = m_streamer->totalSize();
    m_report["libVLC"] = m_dependencies.libVLCVersion;
    m_report["libtorrent"] = m_dependencies.libtorrentVersion;
    m_report["budgetBytes"] = m_configuration.budget;
    m_report["contentType"] = contentType;
    nlohmann::json jumps = nlohmann::json::array();
    for (const auto& plan : m_configuration.jumps)
        jumps.push_back(
            {{"fraction", plan.fraction}, {"holdSeconds", plan.hold}, {"mustBeEvicted", plan.mustBeEvicted}});
    m_report["plannedJumps"] = std::move(jumps);
    m_report["libVLCMediaOptions"] = m_player.mediaOptions();
    m_report["aviIndexCheck"] = m_configuration.indexCheck;
    nlohmann::json seeks = nlohmann::json::array();
    for (const auto& plan : m_configuration.seeks)
        seeks.push_back({{"trigger", plan.trigger}, {"target", plan.target}, {"holdSeconds", plan.hold}});
    m_report["plannedSeeks"] = std::move(seeks);
}

// Construction starts the thread. The counters are shared with it, so they stay readable after the
// consumer is destroyed.
void GateHarness::startSlowConsumer(const SlowConsumer& plan, const std::string& url, std::int64_t total)
{
    m_slowTask = std::make_unique<GateSlowConsumer>(plan, url, total, m_configuration.data, m_slowStats);
}

// Waits without cancelling, so it returns only when the reader has finished by itself or was
// stopped elsewhere.
void GateHarness::joinSlowConsumer()
{
    if (m_slowTask)
        m_slowTask->join();
}

void GateHarness::log(const std::string& message) { HarnessOutput::writeLine("[gate] ", message); }

void GateHarness::fail(const std::string& message)
{
    log("FAIL: " + message);
    m_failures.push_back(message);
}

// A null streamer gives an empty object, so the optional follower can be passed without a test.
nlohmann::json GateHarness::stats(const std::shared_ptr<GateStreamer>& streamer) const
{
    if (!streamer)
        return nlohmann::json::object();
    return GateChecks::parseStats(streamer->statsJSON());
}

std::int64_t GateHarness::num(const nlohmann::json& stats, const char* key) { return GateChecks::num(stats, key); }

// Fetches the log afresh on each call. The shape is tested step by step because value() throws on
// anything but an object. A "requests" of 12 gives 12; an absent one, a text or 12.0 gives 0.
std::int64_t GateHarness::httpRequestCount()
{
    if (!m_server)
        return 0;
    const nlohmann::json log = m_server->requestLog();
    if (!log.is_object() || !log.contains("statistics") || !log["statistics"].is_object())
        return 0;
    const auto& requests = log["statistics"].value("requests", nlohmann::json());
    return requests.is_number_integer() ? requests.get<std::int64_t>() : 0;
}

// Keeps fractions, so 250 ms gives 0.25; the result is negative when `now` lies before `then`.
double GateHarness::secondsSince(TimePoint then, TimePoint now) const
{
    return std::chrono::duration<double>(now - then).count();
}
