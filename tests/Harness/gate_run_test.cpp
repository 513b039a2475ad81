// The gate run on a scripted player, a fake streamer and server and a
// manual clock: the set-up's requests and report, the tick loop's
// timelines (stalls, the deadline, stop fraction, end detection, pins,
// pauses, seek pairs, jump series, pressure), the finish and its verdict.

#include "Bridge/KNStreamBridge.h"
#include "Core/Async/ManualClock.h"
#include "Core/Session/CacheLimitNotice.h"
#include "Harness/GateHarness.h"
#include "Harness/GateSlowConsumer.h"
#include "Harness/HarnessOutput.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Qt allows one application object per process, so all tests share the one made on the first call.
// QApplication keeps a reference to argc and uses argv for its whole life, which is why both are
// static. The object is never deleted and so is not torn down during static destruction.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "gate_run_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// The script sets the public fields to say what the player reports, and the harness's commands are
// recorded for the expectations. A seek does not move the position: the script must set a new time
// to make it land, which lets a test leave a seek unanswered. Only togglePlayPause changes the
// reported state by itself.
class ScriptedPlayer final : public GatePlayer {
public:
    State state() const override { return currentState; }
    qint32 timeMilliseconds() const override { return time; }
    qint32 durationMilliseconds() const override { return duration; }
    bool isPlaying() const override { return playing; }
    // With no seeking flag to go by, a landing can show only in the position.
    bool isSeeking() const override { return false; }
    bool hasVideoOutput() const override { return true; }
    QSize videoSize() const override { return {320, 240}; }
    int audioTrackCount() const override { return 1; }
    // The history is fixed and does not follow currentState. The report's state counts, one
    // "opening" and one "playing", come from these two entries.
    QStringList stateHistory() const override { return {QStringLiteral("opening"), QStringLiteral("playing")}; }
    void load(const QUrl& url) override { loaded = url; }
    void seekToFraction(float fraction) override { fractionSeeks.push_back(fraction); }
    void stop() override { ++stops; }
    void keepSilent() override { silent = true; }
    // The callback is dropped, so a state set by a script is noticed on the next tick and not at
    // the moment it is set.
    void onChange(QObject*, std::function<void()>) override {}
    void seekTo(std::int64_t milliseconds) override { positionSeeks.push_back(milliseconds); }
    void togglePlayPause() override
    {
        ++toggles;
        playing = !playing;
        currentState = playing ? State::playing : State::paused;
    }
    std::optional<PlaybackFailure> sessionFailure() const override { return failure; }
    std::optional<AVIIndexState> aviIndexState() const override { return indexState; }
    std::vector<std::string> mediaOptions() const override { return {":avi-index=2"}; }
    void setChecksAVIIndex(bool checks) override { checksIndex = checks; }

    State currentState = State::playing;
    qint32 time = 0;
    // At 100000 ms a fraction converts easily: 0.1 is 10000 ms and 0.98 is 98000 ms.
    qint32 duration = 100000;
    bool playing = true;
    std::optional<PlaybackFailure> failure;
    std::optional<AVIIndexState> indexState;
    QUrl loaded;
    std::vector<float> fractionSeeks;
    std::vector<std::int64_t> positionSeeks;
    int stops = 0;
    int toggles = 0;
    bool silent = false;
    // Optional so that a call with false can be told from no call at all.
    std::optional<bool> checksIndex;
};

// Counters of a sound run: every check of a plain configuration passes.
json soundStats()
{
    // The payload counter starts at 0 and the redownload counter at 1. Seek and pause results are
    // differences between two readings, so a test that sets redownloads to 9 expects 8.
    return {{"sessionDirAllocatedMax", 1000},  {"totalSize", 10000000}, {"evictions", 5},
            {"bytesVerifiedAgainstSource", 1}, {"redownloadedPieces", 1}, {"samples", 1000},
            {"directoryWalks", 1},             {"pieceLength", 262144},   {"cacheState", "normal"},
            {"payloadDownloaded", 0},          {"reservableLimit", 10}};
}

// Stands in for both the leader and the follower. Tests change its public fields between ticks to
// imitate a download that moves on, and read back the pins, releases and shutdowns the harness
// asked for.
class FakeStreamer final : public GateStreamer {
public:
    std::int64_t totalSize() override { return size; }
    // The counters are turned into text on each call, so a change made in the middle of a script
    // is seen by the next reading.
    std::string statsJSON() override { return statsText ? *statsText : stats.dump(); }
    bool isResidentAtOffset(std::int64_t offset) override { return resident(offset); }
    bool wasEvictedAtOffset(std::int64_t offset) override { return evicted(offset); }
    std::vector<std::int64_t> finishOrder() override { return finished; }
    // The count asked for and the count granted are independent: a request for 4 is recorded as 4
    // but answered with pinAnswer, 1 by default.
    std::int64_t pinResidentPieces(std::int64_t count) override
    {
        pinRequests.push_back(count);
        return pinAnswer;
    }
    void releasePinnedPieces() override { ++releases; }
    void setCachePressureObserver(std::function<void(const KNCachePressure&)> o) override { observer = std::move(o); }
    // The leader is kept by shared pointer, so the follower's copy keeps it alive as long as the
    // follower exists.
    void followLeader(std::shared_ptr<GateStreamer> l, std::int64_t lag) override
    {
        leader = std::move(l);
        followLag = lag;
    }
    std::shared_ptr<RangeByteSource> byteSource() override { return nullptr; }
    void shutdown() override { ++shutdowns; }

    std::int64_t size = 10000000;
    json stats = soundStats();
    std::optional<std::string> statsText;
    // By default no offset is resident and every offset counts as evicted, so a backward seek
    // lands on data that would have to be fetched again. A test for cached data replaces the first
    // function.
    std::function<bool(std::int64_t)> resident = [](std::int64_t) { return false; };
    std::function<bool(std::int64_t)> evicted = [](std::int64_t) { return true; };
    std::vector<std::int64_t> finished;
    std::int64_t pinAnswer = 1;
    std::vector<std::int64_t> pinRequests;
    int releases = 0;
    int shutdowns = 0;
    std::function<void(const KNCachePressure&)> observer;
    std::shared_ptr<GateStreamer> leader;
    std::int64_t followLag = 0;
};

class FakeServer final : public GateServer {
public:
    std::string url() override { return "http://127.0.0.1:9/0123/media"; }
    // The log is built anew on each call. A script that raises the request count between two
    // readings thereby gives a jump its number of HTTP requests.
    json requestLog() override { return {{"statistics", {{"requests", requests}, {"maxInFlightBufferedBytes", 10}}}}; }
    void stop() override { ++stops; }
    std::int64_t requests = 0;
    int stops = 0;
};

// Owns everything a run needs. The dependencies and the ending callback capture this object's
// address, and the harness works on its player and clock, so a fixture must stay where it was
// built and must outlive its harness. Fixtures in one process share a work directory and the
// global ending, so two must not be alive together.
struct GateRunFixture {
    ScriptedPlayer player;
    Async::ManualClock clock;
    std::shared_ptr<FakeStreamer> leader = std::make_shared<FakeStreamer>();
    std::shared_ptr<FakeStreamer> follower = std::make_shared<FakeStreamer>();
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::vector<GateHarness::StreamerRequest> requests;
    std::vector<std::string> contentTypes;
    std::vector<std::optional<CacheLimitNotice>> notices;
    std::vector<int> endings;
    fs::path work;
    GateConfiguration configuration;
    std::unique_ptr<GateHarness> harness;
    bool failLeader = false, failFollower = false, failServer = false;

    explicit GateRunFixture(std::function<void(GateConfiguration&)> configure = {})
    {
        app();
        // The process id keeps test programs that run at the same time apart. The directory is
        // cleared first, because an earlier process with the same id may have left one behind.
        work = fs::temp_directory_path() / ("kestrin-gate-run-" + std::to_string(::getpid()));
        fs::remove_all(work);
        configuration.torrent = "t.torrent";
        configuration.data = "/fixture/clip.mp4";
        configuration.work = work.string();
        configuration.httpVerify = false;
        // Runs after the basic values are set, so a test can override any of them. The check is
        // needed because calling an empty std::function throws.
        if (configure)
            configure(configuration);
        // The exit status is recorded instead of ending the test process. That is also why a test
        // can tick or finish again after the run is over.
        HarnessOutput::setEnding([this](int status) { endings.push_back(status); });
    }
    ~GateRunFixture()
    {
        // The harness goes first, while the player, the clock and the ending callback it may use
        // are still there. The callback is then cleared, since it captures this fixture.
        harness.reset();
        HarnessOutput::setEnding({});
        fs::remove_all(work);
    }

    GateHarness::Dependencies dependencies()
    {
        GateHarness::Dependencies d;
        // The failure flags are read when the harness makes the request, so a test may set them at
        // any time before start().
        d.startStreamer = [this](const GateHarness::StreamerRequest& request,
                                 std::string& error) -> std::shared_ptr<GateStreamer> {
            requests.push_back(request);
            const bool isLeader = request.label == "A";
            // A streamer fails with a null pointer and a text, whereas the server below fails by
            // throwing. The harness has to turn both into a failed start.
            if ((isLeader && failLeader) || (!isLeader && failFollower)) {
                error = "no playable file at the selected index";
                return nullptr;
            }
            return isLeader ? std::static_pointer_cast<GateStreamer>(leader) : follower;
        };
        d.startServer = [this](const GateHarness::ServerRequest& request) -> std::shared_ptr<GateServer> {
            contentTypes.push_back(request.contentType);
            if (failServer)
                throw std::runtime_error("listener not ready");
            return server;
        };
        d.noticeSink = [this](std::optional<CacheLimitNotice> notice) { notices.push_back(notice); };
        d.clock = &clock;
        d.libVLCVersion = "3.0.test";
        d.libtorrentVersion = "2.0.8";
        return d;
    }

    // The harness is built here and not in the constructor, so a test can first adjust the fakes
    // and the failure flags. It must be called before any helper that ticks or reads the report.
    void start()
    {
        harness = std::make_unique<GateHarness>(configuration, player, dependencies());
        harness->start();
    }

    // Moves the clock, sets the position and ticks.
    void at(qint32 timeMs, Async::Clock::Duration later = 250ms)
    {
        // Both the clock and the position are moved before the tick, so a single tick sees the new
        // time and the new position together.
        clock.advance(later);
        player.time = timeMs;
        harness->tick();
    }
    // Ticks every 250 ms for `span` at a fixed position.
    void hold(qint32 timeMs, Async::Clock::Duration span)
    {
        // Makes one tick for each started 250 ms: a span of 4750 ms gives 19 ticks, the last one
        // 4750 ms after the tick that preceded the call. Scripts use this to stop one tick short
        // of a limit.
        for (Async::Clock::Duration passed{}; passed < span; passed += 250ms)
            at(timeMs);
    }
    // Ticks while the position advances by 250 ms a tick.
    void play(qint32 from, qint32 to)
    {
        // Both ends are included, so 250 to 9750 makes 39 ticks. The loop stops early once the run
        // is finishing, so that a script does not go on ticking a finished run.
        for (qint32 t = from; t <= to && !harness->finishing(); t += 250)
            at(t);
    }
    const std::vector<std::string>& failures() const { return harness->failures(); }
    // Compares the whole text, so a failure with a different number in it does not match.
    bool hasFailure(const std::string& text) const
    {
        return std::find(failures().begin(), failures().end(), text) != failures().end();
    }
    json report() const { return harness->report(); }
    GateHarness::Phase::Kind phase() const { return harness->phase().kind; }
};

using Kind = GateHarness::Phase::Kind;

TEST(GateSetUp, LeaderFollowerServerAndFixedFacts)
{
    GateRunFixture run([](GateConfiguration& c) {
        c.follower = true;
        c.seedPort = 40001;
        c.budget = 25165824;
        // The seeks are given out of order on purpose: the report must show them as entered while
        // the harness's queue starts with the one at 0.3.
        c.seeks = {{0.8, 0.2, 5}, {0.3, 0.1, 2}};
        c.pins = {{0.5, 2, 1}, {0.5, 3, 1}};
        c.jumps = {{0.7, 1, true}};
        c.indexCheck = false;
    });
    run.start();
    ASSERT_EQ(run.requests.size(), 2u);
    const auto& a = run.requests[0];
    EXPECT_EQ(a.label, "A");
    EXPECT_EQ(a.saveDir, (run.work / "session-a").string());
    EXPECT_EQ(a.samplesCSV, (run.work / "evidence" / "samples-a.csv").string());
    EXPECT_EQ(a.eventsLog, (run.work / "evidence" / "events-a.jsonl").string());
    EXPECT_EQ(a.verifyFile, "/fixture/clip.mp4");
    // The leader gets the seed as its only peer. The follower also gets 46991, the leader's own
    // listening port, and so can load from both.
    EXPECT_EQ(a.peerPorts, (std::vector<std::int64_t>{40001}));
    EXPECT_EQ(a.listenPort, 46991);
    EXPECT_EQ(a.budgetBytes, 25165824);
    EXPECT_EQ(a.aheadPieces, 64);
    EXPECT_EQ(a.behindPieces, 16);
    const auto& b = run.requests[1];
    EXPECT_EQ(b.label, "B");
    EXPECT_EQ(b.saveDir, (run.work / "session-b").string());
    EXPECT_EQ(b.peerPorts, (std::vector<std::int64_t>{40001, 46991}));
    EXPECT_EQ(b.listenPort, 46992);
    // 100663296 is 96 × 1024 × 1024 bytes. The follower's lag behind the leader is the same
    // number.
    EXPECT_EQ(b.budgetBytes, 100663296);
    EXPECT_EQ(b.aheadPieces, 16);
    EXPECT_EQ(b.behindPieces, 4);
    EXPECT_EQ(run.follower->leader, run.leader);
    EXPECT_EQ(run.follower->followLag, 100663296);
    EXPECT_TRUE(fs::is_directory(run.work / "evidence"));
    EXPECT_EQ(run.contentTypes, (std::vector<std::string>{"video/mp4"}));
    EXPECT_EQ(run.player.loaded.toString().toStdString(), "http://127.0.0.1:9/0123/media");
    // The comparison also fails if the setting was never passed on, because an empty optional does
    // not equal false.
    EXPECT_EQ(run.player.checksIndex, false);
    EXPECT_TRUE(run.player.silent);
    // The tests run no event loop, so the active timer does not tick by itself. Time moves only
    // through the fixture's helpers.
    EXPECT_TRUE(run.harness->timerActive());

    const json report = run.report();
    EXPECT_EQ(report["servedLength"], 10000000);
    EXPECT_EQ(report["libVLC"], "3.0.test");
    EXPECT_EQ(report["libtorrent"], "2.0.8");
    EXPECT_EQ(report["budgetBytes"], 25165824);
    EXPECT_EQ(report["contentType"], "video/mp4");
    EXPECT_EQ(report["aviIndexCheck"], false);
    EXPECT_EQ(report["libVLCMediaOptions"], json::array({":avi-index=2"}));
    EXPECT_EQ(report["plannedSeeks"][0]["trigger"], 0.8); // command-line order
    EXPECT_EQ(report["plannedSeeks"][1]["holdSeconds"], 2);
    EXPECT_EQ(report["plannedPins"][1]["pieces"], 3);
    EXPECT_EQ(report["plannedJumps"][0], (json{{"fraction", 0.7}, {"holdSeconds", 1}, {"mustBeEvicted", true}}));
    // A single plan that was not given is reported as null, a list without plans as an empty
    // array.
    EXPECT_TRUE(report["plannedSlowConsumer"].is_null());
    EXPECT_EQ(report["plannedPauses"], json::array());
    // Queues sorted.
    EXPECT_EQ(run.harness->pendingSeeks().front().trigger, 0.3);
}

TEST(GateSetUp, StartFailuresEndTheRun)
{
    {
        GateRunFixture run;
        run.failLeader = true;
        run.start();
        // A run that cannot start still goes through the normal end: it reports status 1 exactly
        // once and leaves a report with a reason.
        EXPECT_EQ(run.endings, (std::vector<int>{1}));
        EXPECT_EQ(run.report()["reason"], "cannot start the streamer");
        EXPECT_TRUE(run.failures().size() > 0); // the checks fail without counters
        // The player is not given an address unless the streamer has started.
        EXPECT_FALSE(run.player.loaded.isValid());
    }
    {
        GateRunFixture run([](GateConfiguration& c) { c.follower = true; });
        run.failFollower = true;
        run.start();
        EXPECT_EQ(run.report()["reason"], "cannot start: no playable file at the selected index");
        // The leader was already running when the follower failed, so it has to be shut down.
        EXPECT_EQ(run.leader->shutdowns, 1);
        EXPECT_TRUE(run.report()["statsB"].empty());
    }
    {
        GateRunFixture run([](GateConfiguration& c) { c.data = "/fixture/noextension"; });
        run.failServer = true;
        run.start();
        // Without a file extension the content type falls back to the general one for bytes. It is
        // recorded before the server throws, so the request can be checked even though the start
        // fails.
        EXPECT_EQ(run.contentTypes, (std::vector<std::string>{"application/octet-stream"}));
        EXPECT_EQ(run.report()["reason"], "cannot start: listener not ready");
        EXPECT_FALSE(run.harness->timerActive());
    }
}

TEST(GateRun, PassingEndWritesTheReport)
{
    // The report lies outside the work directory, which the fixture deletes, so this test removes
    // it itself.
    const fs::path reportPath = fs::temp_directory_path() / ("gate-run-report-" + std::to_string(::getpid()));
    GateRunFixture run([&](GateConfiguration& c) { c.report = reportPath.string(); });
    run.start();
    // Set after the start: the harness takes the player's duration while ticking, as a real player
    // knows it only once the media is open.
    run.player.duration = 10000;
    run.play(250, 9750);
    EXPECT_EQ(run.report()["videoSize"], "320x240");
    // The last of the 39 ticks comes 9.5 s after the first, too early for a second sample. These
    // 10 s bring the distance to 19.5 s, which the timeline reports as 19. The following tick, 250
    // ms later, adds no third sample.
    run.at(9760, 10s);
    run.player.currentState = HarnessPlayer::State::ended;
    // 9800 of 10000 ms is 98 %, enough for the ended state to count as a full playback.
    run.at(9800);
    EXPECT_EQ(run.endings, (std::vector<int>{0}));
    const json report = run.report();
    EXPECT_EQ(report["passed"], true);
    EXPECT_EQ(report["reason"], "playback ended");
    EXPECT_EQ(report["playbackEndReason"], "playback ended");
    EXPECT_EQ(report["endedAtMs"], 9800);
    EXPECT_EQ(report["finalPositionMs"], 9800);
    EXPECT_EQ(report["playerStateCounts"], (json{{"opening", 1}, {"playing", 1}}));
    EXPECT_TRUE(report["playbackLibVLCLog"].is_null());
    EXPECT_FALSE(report.contains("libVLCLog"));
    EXPECT_FALSE(report.contains("statsB"));
    EXPECT_TRUE(report["aviIndexState"].is_null());
    EXPECT_EQ(report["pieceLength"], 262144);
    EXPECT_EQ(report["slowConsumer"]["connections"], 0);
    EXPECT_EQ(report["sessionDirectoryRemovedAfterShutdown"], true);
    EXPECT_EQ(report["checks"].size(), 18u); // with the server's buffer statistic
    EXPECT_EQ(run.leader->shutdowns, 1);
    // No pin was planned, yet the pinned pieces are released once as part of the run's end.
    EXPECT_EQ(run.leader->releases, 1);
    EXPECT_EQ(run.server->stops, 1);
    // The timeline: first sample at the first positive position, then at
    // least 10 s apart.
    ASSERT_EQ(report["timeline"].size(), 2u);
    EXPECT_EQ(report["timeline"][0]["positionMs"], 250);
    EXPECT_EQ(report["timeline"][0]["wallS"], 0);
    EXPECT_EQ(report["timeline"][1]["positionMs"], 9760);
    EXPECT_EQ(report["timeline"][1]["wallS"], 19);
    std::ifstream file(reportPath);
    const json written = json::parse(file, nullptr, false);
    EXPECT_EQ(written["passed"], true);
    fs::remove(reportPath);
    // A late tick or a second finish changes nothing.
    run.at(9900);
    // A second finish must not replace the first reason or report a second status.
    run.harness->finish("timeout");
    EXPECT_EQ(run.endings.size(), 1u);
    EXPECT_EQ(run.report()["reason"], "playback ended");
}

TEST(GateRun, FailureRecordedDuringTheRunFailsTheVerdict)
{
    GateRunFixture run;
    run.start();
    run.player.duration = 10000;
    run.play(250, 1000);
    // The quotes check that a failure text survives the report unchanged.
    run.harness->fail("a \"quoted\" failure");
    run.player.currentState = HarnessPlayer::State::ended;
    run.at(9900);
    EXPECT_EQ(run.endings, (std::vector<int>{1}));
    EXPECT_EQ(run.report()["passed"], false);
    EXPECT_EQ(run.report()["failures"], json::array({"a \"quoted\" failure"}));
    // Every planned goal was reached, so it is the recorded failure alone that turns the verdict.
    EXPECT_EQ(run.report()["checks"]["playbackReachedEnd"], true);
}

// One scripted run and what it must lead to. The script drives the fixture and may hold
// expectations of its own for states along the way; the later function looks at the result.
struct Timeline {
    std::string name;
    std::function<void(GateConfiguration&)> configure;
    std::function<void(GateRunFixture&)> script;
    std::string reason;                     // finish reason ("" : still running)
    std::vector<std::string> failures;      // must be among the failures
    std::function<void(GateRunFixture&)> check = {};   // further expectations
};

TEST(GateRun, Timelines)
{
    // Sets the state before the tick, so the harness meets the ended state and the final position
    // at once.
    const auto ended = [](GateRunFixture& r, qint32 at) {
        r.player.currentState = HarnessPlayer::State::ended;
        r.at(at);
    };
    const std::vector<Timeline> timelines = {
        {"stall at 60 s is waited for, just past it fails", {},
         [](GateRunFixture& r) {
             r.at(5000);
             // Limits in these timelines are exclusive: exactly 60 s without movement is still
             // accepted, and the next 250 ms goes past it.
             r.at(5000, 60s);
             EXPECT_FALSE(r.harness->finishing());
             EXPECT_DOUBLE_EQ(r.harness->maxStallSeconds(), 60);
             r.at(5000, 250ms);
         },
         "stalled", {"playback stalled for 60 s at 5000 ms"}},
        {"a paused position is no stall", {},
         [](GateRunFixture& r) {
             r.at(5000);
             r.player.currentState = HarnessPlayer::State::paused;
             // Twice the stall limit passes, but a paused player is not expected to move, so
             // nothing is added to the longest stall.
             r.at(5000, 120s);
         },
         "", {}, [](GateRunFixture& r) { EXPECT_EQ(r.harness->maxStallSeconds(), 0); }},
        {"deadline: duration × 1.5 + 600 s + seek holds, pauses and pins",
         [](GateConfiguration& c) {
             // The limit is 10 s × 1.5 + 600 s + 5 s + 3 s + 2 s = 625 s. The configured duration
             // replaces the player's 100000 ms, and the 100 s hold of the jump is left out of the
             // sum.
             c.durationMs = 10000;
             c.seeks = {{0.9, 0.1, 5}};
             c.pauses = {{0.95, 3}};
             c.pins = {{0.96, 1, 2}};
             c.jumps = {{0.5, 100, false}};
         },
         [](GateRunFixture& r) {
             // In the opening state at position 0 the stall watch does not step in, so a single
             // step of 625 s reaches the deadline.
             r.player.currentState = HarnessPlayer::State::opening;
             r.at(0, 625s);
             EXPECT_FALSE(r.harness->finishing());
             r.at(0, 250ms);
         },
         "timeout", {"overall deadline exceeded"}},
        {"no duration: no deadline and no tests",
         [](GateConfiguration& c) { c.pauses = {{0.0, 1}}; },
         [](GateRunFixture& r) {
             r.player.duration = 0;
             r.player.currentState = HarnessPlayer::State::opening;
             r.at(0, 2000s);
             // The position alone starts the playing phase here; the player's state is still
             // opening.
             r.at(500);
         },
         "", {}, [](GateRunFixture& r) { EXPECT_EQ(r.phase(), Kind::playing); }},
        {"configured duration clamped and used for fractions",
         [](GateConfiguration& c) {
             // The value is above 2147483647, the largest a signed 32-bit position can hold, and
             // is cut to it. Half of that is about 1073741823 ms, so 9000 ms is far from the stop
             // point. With the player's own 10000 ms the run would have stopped.
             c.durationMs = 4000000000LL;
             c.stopAt = 0.5;
         },
         [](GateRunFixture& r) {
             r.player.duration = 10000;
             r.at(9000);
         },
         "", {}, [](GateRunFixture& r) { EXPECT_EQ(r.phase(), Kind::playing); }},
        {"stop fraction before the end and the due tests",
         [](GateConfiguration& c) {
             // Stop and pause fall on the same position, 5000 of 10000 ms. The stop is looked at
             // first, so the pause never toggles the player.
             c.stopAt = 0.5;
             c.pauses = {{0.5, 10}};
         },
         [](GateRunFixture& r) {
             r.player.duration = 10000;
             r.play(4750, 5000);
         },
         "stopped at 0.5", {},
         [](GateRunFixture& r) {
             EXPECT_EQ(r.report()["stoppedEarlyAtFraction"], 0.5);
             // A planned stop satisfies the end check although half of the media was not played.
             EXPECT_EQ(r.report()["checks"]["playbackReachedEnd"], true);
             EXPECT_EQ(r.player.toggles, 0);
         }},
        {"near the end without an ended state", {},
         [](GateRunFixture& r) {
             r.play(98000, 98500);
             // At 98.5 % a position that stands still is taken as the end, but only after more
             // than 3 s. This covers a player that never reports the ended state.
             r.at(98500, 3s);
             EXPECT_FALSE(r.harness->finishing());
             r.at(98500, 250ms);
         },
         "playback ended", {}, [](GateRunFixture& r) { EXPECT_EQ(r.report()["endedAtMs"], 98500); }},
        {"ended at 97 %", {},
         [&ended](GateRunFixture& r) {
             // 97 % is below the 98 % needed. The reason is still the end of playback, while the
             // early end is recorded as a failure.
             r.play(96000, 97000);
             ended(r, 97000);
         },
         "playback ended", {"ended early at 97000 of 100000 ms"}},
        {"stopped past 98 % counts as the end", {},
         [](GateRunFixture& r) {
             r.play(98000, 98250);
             // A stop at 98.25 % is treated like an ended state.
             r.player.currentState = HarnessPlayer::State::stopped;
             r.at(98250);
         },
         "playback ended", {}},
        {"player error", {},
         [](GateRunFixture& r) {
             r.at(1000);
             r.player.currentState = HarnessPlayer::State::error;
             r.at(1000);
         },
         "player error", {"player error"}},
        {"session failure", {},
         [](GateRunFixture& r) {
             r.at(1000);
             // The failure is put into words with its cause and both sizes, so the expected text
             // contains 10 and 20.
             r.player.failure = PlaybackFailure::insufficientCache({CacheShortfallReason::allDataPinned, 10, 20});
             r.at(1250);
         },
         "session failure",
         {"session failure insufficientCache(reason: allDataPinned, budgetBytes: 10, neededBytes: 20)"}},
        {"damaged index expected and refused", [](GateConfiguration& c) { c.expectDamagedIndex = true; },
         [](GateRunFixture& r) {
             // Playback never starts here. With the option set, the refusal is the goal of the
             // run, so the end check passes without a single positive position.
             r.at(0);
             r.player.failure = PlaybackFailure::damagedIndex();
             r.at(0);
         },
         "damaged index refused", {},
         [](GateRunFixture& r) {
             EXPECT_EQ(r.report()["sessionFailure"], "damagedIndex");
             EXPECT_EQ(r.report()["checks"]["playbackReachedEnd"], true);
         }},
        {"damaged index expected, none within 60 s", [](GateConfiguration& c) { c.expectDamagedIndex = true; },
         [](GateRunFixture& r) {
             r.player.currentState = HarnessPlayer::State::opening;
             // The refusal has 60 s to appear, and again the limit itself is still in time.
             r.at(0, 60s);
             EXPECT_FALSE(r.harness->finishing());
             r.at(0, 250ms);
         },
         "no damaged-index card", {"no damaged-index card within 60 s"}},
        {"a pin blocks the other tests and the stall watch",
         [](GateConfiguration& c) {
             // Pin and pause are both due at 10000 ms. The pin goes first and the pause has to
             // wait for its release.
             c.pins = {{0.1, 4, 5}};
             c.pauses = {{0.1, 1}};
         },
         [](GateRunFixture& r) {
             r.leader->stats["leasesActive"] = 7;
             r.play(9750, 10000);
             // ASSERT leaves only this function, so the loop below still checks the reason and the
             // failures of the timeline.
             ASSERT_TRUE(r.harness->activePin());
             // What counts as held is the streamer's answer, 1, and not the 4 pieces asked for.
             EXPECT_EQ(r.harness->activePin()->held, 1);
             r.hold(10000, 4750ms); // 70 s would be a stall without the pin
             EXPECT_EQ(r.player.toggles, 0);
             EXPECT_EQ(r.phase(), Kind::playing);
             r.at(10000); // release at 5 s
             EXPECT_FALSE(r.harness->activePin());
             r.at(10000); // the pause starts now
             EXPECT_EQ(r.phase(), Kind::pausing);
         },
         "", {},
         [](GateRunFixture& r) {
             ASSERT_EQ(r.harness->pinReports().size(), 1u);
             const json& pin = r.harness->pinReports()[0];
             // Re-pinned once a second: 1 at the start + 5 re-pins.
             EXPECT_EQ(pin["pinnedPieces"], 6);
             EXPECT_EQ(pin["leasesActiveAtRelease"], 7);
             EXPECT_EQ(pin["stateAtRelease"], "normal");
             EXPECT_EQ(r.leader->pinRequests.front(), 4);
             EXPECT_EQ(r.leader->releases, 1);
         }},
        {"a seek pair with its hold",
         [](GateConfiguration& c) { c.seeks = {{0.5, 0.1, 2}}; },
         [](GateRunFixture& r) {
             // The first number of a seek plan is the trigger, the second the target, the third
             // the hold. Reaching 50000 ms sends the player to 0.1.
             r.play(49750, 50000);
             EXPECT_EQ(r.phase(), Kind::jumping);
             EXPECT_EQ(r.player.fractionSeeks, (std::vector<float>{0.1f}));
             // The counters change after the jump and before the landing, so the increase belongs
             // to the backward seek.
             r.leader->stats["redownloadedPieces"] = 9;
             r.leader->stats["demandsOnEvictedPieces"] = 2;
             r.leader->stats["payloadDownloaded"] = 1048576;
             r.at(10000 + 2000); // within 2000 ms counts as landed
             EXPECT_EQ(r.phase(), Kind::resuming);
             // Playback counts as resumed after 1500 ms of progress from where it landed, 12000,
             // and not from the target, 10000. So 13400 is too early and 13500 is enough.
             r.at(13400);
             EXPECT_EQ(r.phase(), Kind::resuming);
             r.at(13500);
             EXPECT_EQ(r.phase(), Kind::holding);
             // Seven ticks take the hold to 1.75 s. The next one completes the 2 s and starts the
             // return to the trigger position.
             r.hold(14000, 1750ms);
             EXPECT_EQ(r.phase(), Kind::holding);
             r.at(14000);
             EXPECT_EQ(r.phase(), Kind::jumping);
             EXPECT_EQ(r.player.fractionSeeks, (std::vector<float>{0.1f, 0.5f}));
             EXPECT_TRUE(r.harness->pendingSeeks().empty());
             r.at(50100);
             // The forward seek needs the same 1500 ms of progress, but no hold follows it.
             r.at(51600);
             EXPECT_EQ(r.phase(), Kind::playing);
         },
         "", {},
         [](GateRunFixture& r) {
             const json& seeks = r.harness->seekReports();
             ASSERT_EQ(seeks.size(), 2u);
             EXPECT_EQ(seeks[0]["name"], "backward");
             EXPECT_EQ(seeks[0]["redownloadConfirmed"], true);
             EXPECT_EQ(seeks[0]["jumpedToMs"], 12000);
             EXPECT_EQ(seeks[0]["resumedAtMs"], 13500);
             // The count is the increase since the jump, 9 - 1.
             EXPECT_EQ(seeks[0]["redownloadedPieces"], 8);
             EXPECT_EQ(seeks[1]["name"], "forward");
             // Only the backward seek returns to data that may have been evicted, so the forward
             // one has no such entry.
             EXPECT_FALSE(seeks[1].contains("redownloadConfirmed"));
             EXPECT_TRUE(r.failures().empty());
         }},
        {"a backward seek into cached data is not confirmed",
         [](GateConfiguration& c) { c.seeks = {{0.5, 0.1, 0}}; },
         [](GateRunFixture& r) {
             // The target is in the cache and the counters do not move, so nothing shows a
             // redownload. The failure is recorded and the run goes on.
             r.leader->resident = [](std::int64_t) { return true; };
             r.play(49750, 50000);
             r.at(10000);
             r.at(11500);
         },
         "", {"backward seek did not show a redownload of evicted data"}},
        {"a seek that never lands", [](GateConfiguration& c) { c.seeks = {{0.5, 0.1, 0}}; },
         [](GateRunFixture& r) {
             r.play(49750, 50000);
             // The position stays at the trigger. A seek may take 30 s to land; the tick after
             // that ends the run.
             r.hold(50000, 30s);
             EXPECT_FALSE(r.harness->finishing());
             r.at(50000);
         },
         "seek ignored", {"backward seek ignored: position 50000 ms, target 10000 ms"}},
        {"a jump series with an unlanded jump",
         [](GateConfiguration& c) { c.jumps = {{0.3, 1, false}, {0.6, 1, true}}; },
         [](GateRunFixture& r) {
             r.leader->finished = {1, 2};
             r.at(1000);
             EXPECT_EQ(r.phase(), Kind::jumpLanding);
             EXPECT_EQ(r.player.positionSeeks, (std::vector<std::int64_t>{30000}));
             // Three pieces are new since the jump: 9, 7 and 8. The report gives the lowest and
             // highest of them, 7 and 9, and not the first and last to finish.
             r.leader->finished = {1, 2, 9, 7, 8};
             r.server->requests = 3;
             r.at(30100);
             r.at(31600);
             EXPECT_EQ(r.phase(), Kind::jumpHolding);
             // The hold of 1 s is over, so this tick already sends the next jump.
             r.at(31800, 1s);
             EXPECT_EQ(r.player.positionSeeks, (std::vector<std::int64_t>{30000, 60000}));
             // A jump has 45 s to land, longer than a seek, and missing it does not end the run at
             // once: the jump is closed as unlanded and the series goes on to its end.
             r.hold(31800, 45s);
             EXPECT_EQ(r.phase(), Kind::jumpLanding);
             r.at(31800); // past 45 s: ends unlanded, no hold
             EXPECT_EQ(r.phase(), Kind::jumpHolding);
             r.at(31800);
         },
         "jumps finished",
         {"jump 1 did not land: position 31800 ms, target 60000 ms",
          "jump 1 did not show a redownload of evicted data"},
         [](GateRunFixture& r) {
             // The fixture returns the report by value. It needs a name here, as the reference to
             // its jumps would otherwise point into a destroyed temporary.
             const json report = r.report();
             const json& jumps = report["jumps"];
             ASSERT_EQ(jumps.size(), 2u);
             EXPECT_EQ(jumps[0]["landed"], true);
             EXPECT_EQ(jumps[0]["piecesFinished"], 3);
             EXPECT_EQ(jumps[0]["firstPiece"], 7);
             EXPECT_EQ(jumps[0]["lastPiece"], 9);
             EXPECT_EQ(jumps[0]["httpRequests"], 3);
             EXPECT_FALSE(jumps[0].contains("redownloadConfirmed"));
             EXPECT_EQ(jumps[1]["landed"], false);
             EXPECT_EQ(jumps[1]["piecesFinished"], 0);
             // -1 stands for no piece, since 0 is a valid piece number.
             EXPECT_EQ(jumps[1]["firstPiece"], -1);
             EXPECT_EQ(jumps[1]["redownloadConfirmed"], false);
             EXPECT_EQ(r.report()["checks"]["jumpsLanded"], false);
             EXPECT_EQ(r.report()["checks"]["playbackReachedEnd"], true);
         }},
        {"pause tail after 10 s of 20, download stopped at the boundary",
         [](GateConfiguration& c) { c.pauses = {{0.2, 20}}; },
         [](GateRunFixture& r) {
             // The reading at the start of the pause, 100, is the base for what is downloaded
             // while paused.
             r.leader->stats["payloadDownloaded"] = 100;
             r.play(19750, 20000);
             EXPECT_EQ(r.phase(), Kind::pausing);
             EXPECT_FALSE(r.player.playing);
             r.leader->stats["payloadDownloaded"] = 5000;
             // The script imitates a player that resumes by itself. The harness has to notice it
             // on a tick and toggle again, or the pause would not last.
             r.player.playing = true; // resumed by itself: paused again
             r.hold(20000, 9750ms);
             EXPECT_FALSE(r.player.playing);
             EXPECT_FALSE(r.harness->phase().downloadedTail);
             // The last 10 s of a pause are measured on their own. By then the download has grown
             // from 100 to 5000, which gives the 4900 reported for the first part.
             r.at(20000); // 10 s: the tail
             EXPECT_EQ(r.harness->phase().downloadedTail, 5000);
             // Exactly 4 MiB more, the highest amount that still counts as a stopped download. The
             // next timeline goes one byte further and fails.
             r.leader->stats["payloadDownloaded"] = 5000 + 4194304;
             r.hold(20000, 10s);
             EXPECT_EQ(r.phase(), Kind::resumingAfterPause);
             EXPECT_TRUE(r.player.playing);
             // After a pause too, playback must move 1500 ms on before the run counts as playing
             // again.
             r.at(21500);
             EXPECT_EQ(r.phase(), Kind::playing);
         },
         "", {},
         [](GateRunFixture& r) {
             ASSERT_EQ(r.harness->pauseReports().size(), 1u);
             const json& pause = r.harness->pauseReports()[0];
             EXPECT_EQ(pause["downloadedWhileWindowFilled"], 4900);
             EXPECT_EQ(pause["downloadedDuringLastHalf"], 4194304);
             EXPECT_EQ(pause["downloadStopped"], true);
             EXPECT_TRUE(r.failures().empty());
         }},
        {"pause tail of 30 s after 20 s, download going on",
         [](GateConfiguration& c) { c.pauses = {{0.2, 30}}; },
         [](GateRunFixture& r) {
             r.play(19750, 20000);
             r.hold(20000, 19750ms);
             EXPECT_FALSE(r.harness->phase().downloadedTail);
             // With 30 s the measured part starts after 20 s, so it again covers the last 10 s.
             r.at(20000);
             EXPECT_EQ(r.harness->phase().downloadedTail, 0);
             r.leader->stats["payloadDownloaded"] = 4194305;
             r.hold(20000, 10s);
             // The pause is over and the player is running, but its position does not move. It has
             // 60 s for that, and the tick after them gives up.
             r.hold(20000, 60s);
             r.at(20000);
         },
         "no resume after pause",
         {"downloading continued during a pause (4 MiB in the second half, the slow consumer read 0 MiB)",
          "playback did not resume after a pause"}},
        {"pressure state 3 ends the run", {},
         [](GateRunFixture& r) {
             r.at(1000);
             KNCachePressure calm;
             calm.state = 1;
             // Each change of pressure is recorded and passed on as a notice, empty for state 1.
             // The run carries on.
             r.harness->cachePressureChanged(calm);
             EXPECT_FALSE(r.harness->finishing());
             KNCachePressure full;
             full.state = 3;
             full.shortfall = 2;
             full.budgetBytes = 100;
             full.neededBytes = 200;
             // State 3 means that the budget cannot hold what is needed, so the run ends inside
             // this call, without waiting for a tick.
             r.harness->cachePressureChanged(full);
         },
         "insufficient cache budget", {"the cache budget cannot hold the working set (shortfall 2)"},
         [](GateRunFixture& r) {
             ASSERT_EQ(r.notices.size(), 2u);
             EXPECT_FALSE(r.notices[0]);
             ASSERT_TRUE(r.notices[1]);
             EXPECT_EQ(r.notices[1]->shortfall.neededBytes, 200);
             ASSERT_EQ(r.report()["cachePressureTransitions"].size(), 2u);
             EXPECT_EQ(r.report()["cachePressureTransitions"][1]["budgetBytes"], 100);
         }},
        {"a seek due on the tick the jump series could start runs alone",
         [](GateConfiguration& c) {
             c.seeks = {{0.1, 0.05, 0}};
             c.jumps = {{0.5, 0, false}};
         },
         [](GateRunFixture& r) {
             // The jump series could start on this tick as well. The seek takes precedence, and
             // the series waits until both halves of the pair are done.
             r.at(10000); // playback starts and the seek is due at once
             EXPECT_EQ(r.phase(), Kind::jumping);
             EXPECT_TRUE(r.player.positionSeeks.empty());
             r.leader->stats["demandsOnEvictedPieces"] = 1;
             r.leader->stats["redownloadedPieces"] = 2;
             r.leader->stats["payloadDownloaded"] = 1048576;
             r.at(5000);
             r.at(6500);
             EXPECT_EQ(r.phase(), Kind::holding); // a hold of 0 s
             // Even a hold of 0 s takes a tick of its own before the return seek is sent.
             r.at(6750);
             EXPECT_EQ(r.phase(), Kind::jumping); // the forward seek
             r.at(10000);
             r.at(11500);
             EXPECT_EQ(r.phase(), Kind::playing);
             // The pair ended on the previous tick, and only now does the series begin.
             r.at(11750);
             EXPECT_EQ(r.phase(), Kind::jumpLanding);
         },
         "", {},
         [](GateRunFixture& r) {
             EXPECT_EQ(r.harness->seekReports().size(), 2u);
             EXPECT_EQ(r.harness->seekReports()[0]["redownloadConfirmed"], true);
         }},
    };
    for (const Timeline& timeline : timelines) {
        SCOPED_TRACE(timeline.name);
        // Each timeline gets a new fixture, whose counters, clock and work directory start fresh.
        // The previous one is destroyed at the end of its pass, which frees the shared directory
        // and ending.
        GateRunFixture run(timeline.configure);
        run.leader->stats["redownloadedPieces"] = 1;
        run.start();
        timeline.script(run);
        // An empty reason is a statement of its own: the run must still be going when the script
        // ends.
        if (timeline.reason.empty()) {
            EXPECT_FALSE(run.harness->finishing());
        } else {
            EXPECT_TRUE(run.harness->finishing());
            EXPECT_EQ(run.report().value("reason", ""), timeline.reason);
        }
        // Only the listed failures are looked for; others go unnoticed. A timeline that must have
        // none has to check that in its own function, as the seek pair does.
        for (const auto& failure : timeline.failures)
            EXPECT_TRUE(run.hasFailure(failure)) << failure;
        if (timeline.check)
            timeline.check(run);
    }
}

} // namespace
