// The feasibility run on a scripted player and a manual clock: the play
// stage, the seek checks and their limits, the verdict and the report.

#include "Core/Async/ManualClock.h"
#include "Harness/FeasibilityHarness.h"
#include "Harness/HarnessOutput.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <set>

using namespace std::chrono_literals;

namespace {

// The first call creates the application and later calls return the same one. Qt keeps references
// to argc and argv for as long as the application lives, so they are static as well. Nothing
// deletes the object, so it outlasts the tests.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "feasibility_run_test";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// The getters return plain fields that a script sets between ticks, and the commands only record
// what the harness asked for. seekToFraction changes neither time nor seeking, so a seek lands
// only when the script moves the position itself.
class ScriptedPlayer final : public HarnessPlayer {
public:
    State state() const override { return currentState; }
    qint32 timeMilliseconds() const override { return time; }
    qint32 durationMilliseconds() const override { return duration; }
    bool isPlaying() const override { return playing; }
    bool isSeeking() const override { return seeking; }
    bool hasVideoOutput() const override { return video; }
    QSize videoSize() const override { return size; }
    int audioTrackCount() const override { return 2; }
    QStringList stateHistory() const override { return {QStringLiteral("opening"), QStringLiteral("playing")}; }
    void load(const QUrl& url) override { loaded = url; }
    void seekToFraction(float fraction) override { seeks.push_back(fraction); }
    void stop() override { ++stops; }
    void keepSilent() override { silent = true; }
    // Keeps a single handler, so a second registration replaces the first. The context object is
    // ignored, which means its destruction does not disconnect the handler.
    void onChange(QObject*, std::function<void()> handler) override { changed = std::move(handler); }
    // The player publishes a snapshot.
    void publish()
    {
        if (changed)
            changed();
    }

    State currentState = State::playing;
    qint32 time = 0;
    // The seek targets in the table follow from this length: 0.6 gives 12000 ms, 0.35 gives 7000
    // ms, and the backward target is a fifth of it, 4000 ms.
    qint32 duration = 20000;
    bool playing = true;
    bool seeking = false;
    bool video = true;
    QSize size{320, 240};
    QUrl loaded;
    std::vector<float> seeks;
    int stops = 0;
    bool silent = false;
    std::function<void()> changed;
};

// The harness works on this player and this clock, so both are declared before it and are
// destroyed after it.
struct HarnessRun {
    ScriptedPlayer player;
    Async::ManualClock clock;
    std::unique_ptr<FeasibilityHarness> harness;
    std::vector<int> endings;

    explicit HarnessRun(FeasibilityHarness::Configuration configuration)
    {
        app();
        // The callback must be in place before the harness starts, or an early ending would be
        // lost. It captures this, so the object has to stay at one address until the destructor
        // clears the callback.
        HarnessOutput::setEnding([this](int status) { endings.push_back(status); });
        harness = std::make_unique<FeasibilityHarness>(std::move(configuration), player, clock);
        harness->start();
    }
    ~HarnessRun() { HarnessOutput::setEnding({}); }

    // The position t is absolute, while later is added to the clock. Both change before the tick,
    // so the harness sees the new time and the new position together.
    void at(qint32 t, Async::Clock::Duration later = 0ms)
    {
        clock.advance(later);
        player.time = t;
        harness->tick();
    }
    // Lets the finish delay run out.
    void settle()
    {
        QElapsedTimer waited;
        waited.start();
        // Waits in real time, since the ending arrives through the Qt event loop and not through
        // the manual clock. The 3000 ms cap turns a missing ending into a failed size check
        // instead of a hang.
        while (endings.empty() && waited.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    std::string reason() const { return harness->report().value("reason", std::string()); }
};

FeasibilityHarness::Configuration direct(double seconds, std::optional<float> seek)
{
    FeasibilityHarness::Configuration configuration;
    configuration.file = QUrl::fromLocalFile(QStringLiteral("/videos/clip.mkv"));
    configuration.seconds = seconds;
    configuration.seekFraction = seek;
    return configuration;
}

TEST(FeasibilityRun, Table)
{
    // Without a seek fraction the run ends with the play stage. The reason is compared as a whole
    // string, so a change to the wording of a verdict has to be made here too.
    struct Case {
        const char* name;
        double seconds;
        std::optional<float> seek;
        std::function<void(HarnessRun&)> script;
        bool passed;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"seconds 0: play stage at the first tick with video", 0, std::nullopt,
         [](HarnessRun& r) { r.at(0); }, true, "played 0 ms"},
        {"seconds below 0", -2, std::nullopt,
         [](HarnessRun& r) {
             r.player.video = false;
             r.at(10);
             r.player.video = true;
             r.at(20);
         },
         true, "played 20 ms"},
        {"width 0 fails the play stage", 4, std::nullopt,
         [](HarnessRun& r) {
             // At 3999 ms the 4000 ms play stage is still open, so the verdict comes at 4012 ms.
             // The reason has the same form as in a pass; only the empty video size makes it a
             // failure.
             r.player.size = QSize(0, 0);
             r.at(3999);
             r.at(4012);
         },
         false, "played 4012 ms"},
        {"player error", 4, std::nullopt,
         [](HarnessRun& r) {
             r.player.currentState = HarnessPlayer::State::error;
             r.at(100);
         },
         false, "player error"},
        {"timeout 60 s after creation", 4, std::nullopt,
         [](HarnessRun& r) {
             r.player.video = false;
             r.at(5000, 60s);
             EXPECT_TRUE(r.endings.empty());
             r.at(5000, 1ms);
         },
         false, "timeout"},
        {"target exactly 3000 ms from the position is invalid", 4, 0.35f,
         [](HarnessRun& r) { r.at(4000); }, false, "invalid forward seek test: target 7000 ms too close to position 4000 ms"},
        {"landing exactly 2000 ms away counts; both seeks pass", 4, 0.6f,
         [](HarnessRun& r) {
             // Reaching 4000 ms starts the forward seek to 12000 ms. Position 14000 is 2000 ms off
             // and lands, and 15000 is 1000 ms further, which counts as continued playback and
             // starts the backward seek to 4000. There 6000 lands, 6999 has gained only 999 ms,
             // and 7000 completes the check.
             r.at(4000);
             r.at(14000, 1s);
             r.at(15000, 1s);
             r.at(6000, 1s);
             r.at(6999, 1s);
             r.at(7000, 1s);
         },
         true, "forward and backward seeks landed and playback continued"},
        {"a landing seen on the snapshot the player publishes, between ticks", 4, 0.6f,
         [](HarnessRun& r) {
             r.at(4000);
             r.player.time = 12000;
             // Publishing without a tick has to record the landing at 12000. If only ticks were
             // looked at, the landing would be recorded as 13000, which is also within 2000 ms of
             // the target.
             r.player.publish();
             r.at(13000, 1s);
             EXPECT_EQ(r.harness->report().value("forwardSeekJumpedToMs", 0), 12000);
             r.player.time = 4100;
             r.player.publish();
             r.at(5100, 1s);
             EXPECT_EQ(r.harness->report().value("backwardSeekJumpedToMs", 0), 4100);
         },
         true, "forward and backward seeks landed and playback continued"},
        {"a seek the player still waits for has not landed, even at its target", 4, 0.6f,
         [](HarnessRun& r) {
             r.at(4000);
             r.player.seeking = true;
             r.at(12000, 1s);
             r.player.publish();
             r.at(13100, 1s);
             r.player.seeking = false;
             r.at(12500, 1s);
             r.at(13500, 1s);
             EXPECT_EQ(r.harness->report().value("forwardSeekJumpedToMs", 0), 12500);
             r.at(4000, 1s);
             r.at(5000, 1s);
         },
         true, "forward and backward seeks landed and playback continued"},
        {"a landing 19 s after the seek (a loaded machine) passes", 4, 0.6f,
         [](HarnessRun& r) {
             r.at(4000);
             r.player.seeking = true;
             // The landing comes 19.9 s after the seek, inside the 20 s limit. The continuation
             // comes at 20.9 s, which is allowed because it has its own limit of 30 s.
             r.at(4100, 19s);
             r.player.seeking = false;
             r.at(12000, 900ms);
             r.at(13000, 1s);
             r.at(4000, 1s);
             r.at(5000, 1s);
         },
         true, "forward and backward seeks landed and playback continued"},
        {"no landing within 20 s", 4, 0.6f,
         [](HarnessRun& r) {
             r.at(4000);
             r.at(4100, 20s);
             EXPECT_TRUE(r.endings.empty());
             r.at(4100, 1ms);
         },
         false, "forward seek ignored: position 4100 ms, target 12000 ms"},
        {"no continuation within 30 s of the seek", 4, 0.6f,
         [](HarnessRun& r) {
             r.at(4000);
             r.at(12000, 4s);
             r.player.playing = false;
             // The 30 s run from the seek and not from the landing: 4 s plus 26 s uses them up.
             // The position has gained 1500 ms since the landing, but that does not count while
             // the player is not playing.
             r.at(13500, 26s);
             EXPECT_TRUE(r.endings.empty());
             r.at(13500, 1ms);
         },
         false, "playback did not continue after forward seek"},
        {"backward target within 3000 ms of the position after the forward continuation", 1, 0.6f,
         [](HarnessRun& r) {
             r.player.duration = 9000; // forward 5400 ms, backward 1800 ms
             // The forward seek is valid because 5400 is 4400 ms away from 1000. Position 3400
             // lands 2000 ms short and 4400 continues, which leaves the backward target 1800 only
             // 2600 ms away.
             r.at(1000);
             r.at(3400, 1s);
             r.at(4400, 1s);
         },
         false, "invalid backward seek test: target 1800 ms too close to position 4400 ms"},
        {"a second finish is ignored", 4, std::nullopt,
         [](HarnessRun& r) {
             r.player.currentState = HarnessPlayer::State::error;
             r.at(0);
             // The extra 61 s would bring a timeout if the run were still open, so the reason
             // shows that the first verdict stands.
             r.at(0, 61s);
         },
         false, "player error"},
        {"huge seek fraction saturates the target", 4, 1e30f,
         [](HarnessRun& r) {
             // The product of fraction and duration is far outside qint32, so the target is
             // clamped to the largest value. No position in the script comes near it, and the
             // landing limit ends the run.
             r.at(4000);
             r.at(4000, 20001ms);
         },
         false, "forward seek ignored: position 4000 ms, target 2147483647 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HarnessRun run(direct(c.seconds, c.seek));
        EXPECT_TRUE(run.player.silent);
        EXPECT_EQ(run.player.loaded, QUrl::fromLocalFile(QStringLiteral("/videos/clip.mkv")));
        c.script(run);
        run.settle();
        // Has to be an ASSERT, because front() on an empty vector is undefined. A failure here
        // leaves the test function, so the remaining cases do not run.
        ASSERT_EQ(run.endings.size(), 1u);
        EXPECT_EQ(run.endings.front(), c.passed ? 0 : 1);
        // The default is the opposite of the expected value, so a report without the key fails as
        // well.
        EXPECT_EQ(run.harness->report().value("passed", !c.passed), c.passed);
        EXPECT_EQ(run.reason(), c.reason);
        EXPECT_EQ(run.player.stops, 1);
        EXPECT_EQ(run.harness->phase(), FeasibilityHarness::Phase::done);
    }
}

TEST(FeasibilityRun, DirectReportKeys)
{
    HarnessRun run(direct(4, 0.6f));
    run.at(4000);
    run.at(12000, 1s);
    run.at(13000, 1s);
    run.at(4000, 1s);
    run.at(5000, 1s);
    run.settle();
    ASSERT_EQ(run.endings, std::vector<int>{0});
    std::set<std::string> keys;
    for (const auto& item : run.harness->report().items())
        keys.insert(item.key());
    const std::set<std::string> expected = {
        "file", "libVLC", "libtorrent", "videoSize", "audioTracks", "durationMs", "timeAfterPlayMs",
        "forwardSeekFromMs", "forwardSeekTargetMs", "forwardSeekJumpedToMs", "forwardSeekResumedAtMs",
        "backwardSeekFromMs", "backwardSeekTargetMs", "backwardSeekJumpedToMs", "backwardSeekResumedAtMs",
        "passed", "reason", "states", "effectiveAppearance"};
    // Compares whole sets, so a key that is added, renamed or dropped fails the test.
    EXPECT_EQ(keys, expected);
    const auto& report = run.harness->report();
    // Only the file name goes into the report, without its directory.
    EXPECT_EQ(report["file"], "clip.mkv");
    EXPECT_EQ(report["videoSize"], "320x240");
    EXPECT_EQ(report["audioTracks"], 2);
    EXPECT_EQ(report["forwardSeekTargetMs"], 12000);
    EXPECT_EQ(report["backwardSeekTargetMs"], 4000);
    EXPECT_EQ(report["states"], nlohmann::json::array({"opening", "playing"}));
}

TEST(FeasibilityRun, ReportText)
{
    // JSON has no form for NaN or infinity, so both are written as null. The expected text also
    // fixes the sorted keys and the indent of two spaces.
    nlohmann::json report = {{"b", 1}, {"a", {{"z", std::nan("")}, {"c", INFINITY}}}};
    EXPECT_EQ(HarnessOutput::reportText(report), "{\n  \"a\": {\n    \"c\": null,\n    \"z\": null\n  },\n  \"b\": 1\n}");
}

} // namespace
