// The player adapter over scripted players, a manual clock and a scripted
// AVI index check: failure mapping, staleness, watchdogs, stop and load
// order, audio, the start option, subtitle sizes and tracks.
#include "fake_engine_player.h"
#include "player_test_support.h"

#include "Core/Async/ManualClock.h"
#include "Playback/ContainerInspection.h"
#include "Playback/Player/PlayerAdapter.h"

#include <gtest/gtest.h>

#include <clocale>
#include <deque>
#include <future>

namespace {

using namespace player_test;
using Case = AVIIndexState::Case;

// The default URL for loads. The adapter compares the URL of a reported source failure with the
// one it has loaded, so reports made with this value count and reports for another URL are
// ignored.
const QUrl kURL("http://127.0.0.1:4321/token/media");

// What the scripted index check answers: a state, or a failed read.
struct IndexAnswer {
    // notAVI is the default because it lets a load go on to a player. An empty state makes
    // answer() throw, which stands for an index read that failed.
    std::optional<AVIIndexState> state = AVIIndexState::of(Case::notAVI);
};

// The argument is taken by value, so the coroutine keeps its own copy and a test may change
// `index` for the next load while a check is still running. The throw happens inside the coroutine
// and therefore surfaces where the adapter awaits the task, not at the call.
QCoro::Task<AVIIndexState> answer(IndexAnswer scripted)
{
    if (!scripted.state)
        throw InspectionFailure(InspectionError{});
    co_return *scripted.state;
}

// `done` is separate from `id` because an attach can finish without an id: a stop during the
// attach ends it with nothing.
struct Attached {
    bool done = false;
    std::optional<std::int32_t> id;
};

// The strings are taken by value because the coroutine outlives the call expression. `adapter` and
// `out` are plain pointers, so a caller must keep both alive until `done` is true. Callers drop
// the returned task; a QCoro task starts at the call and runs on without it.
QCoro::Task<void> attachInto(PlayerAdapter* adapter, QString path, QString title, QString detail, Attached* out)
{
    out->id = co_await adapter->attachSubtitleFile(QUrl::fromLocalFile(path), title, detail);
    // Set after the id, so a test that sees `done` can read the final id.
    out->done = true;
}

// Tests drive the adapter from the GUI thread, while the fake player's events and state belong to
// the lane. A result usually needs several hops between the two, so a test changes the record
// through onLane() or onPlayer() and lets the hops settle before it checks anything.
class PlayerAdapterTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
    void TearDown() override
    {
        // The close of the player runs on the lane, so the adapter is destroyed after its stop has
        // completed. This also works when the test has already stopped it, since a further stop()
        // returns a completion that ends too.
        if (adapter) {
            auto done = adapter->stop();
            pumpUntil([&] { return done->isDone(); });
            adapter.reset();
        }
        // An empty step queued behind the earlier ones acts as a barrier: lane work still waiting
        // runs before the fixture's members go away.
        onLane(lane, [] {});
    }

    // Call this before using `adapter`. The adapter gets plain pointers to `lane` and `clock`, so
    // both must outlive it. An empty engineProblem means the engine is usable.
    void make(std::optional<std::vector<std::string>> engineProblem = std::nullopt)
    {
        PlayerAdapter::Dependencies dependencies;
        dependencies.players = factory;
        dependencies.lane = &lane;
        dependencies.clock = &clock;
        // This clock runs in real time, unlike `clock`, which moves only when a test calls
        // advance(). The manual one lets the stream count test stop at 999 ms and then take the
        // last millisecond.
        dependencies.continuousClock = &Async::Clock::system();
        dependencies.engineProblem = std::move(engineProblem);
        // The callback keeps a pointer to the fixture's answer and reads it at each check, so
        // assigning `index.state` before a load is enough to script that load.
        IndexAnswer* scripted = &index;
        dependencies.indexCheck = [scripted](std::string, Async::Cancellation) { return answer(*scripted); };
        adapter = std::make_unique<PlayerAdapter>(std::move(dependencies));
        // In silent mode the player is given volume 0 whatever the adapter's volume is, so the
        // volume checks need it off.
        adapter->setKeepsSilent(false);
    }

    // Loads and waits until the fake player is open (or the load failed).
    std::shared_ptr<FakePlayerRecord> loadAndOpen(const QUrl& url = kURL, std::int64_t start = 0)
    {
        // A new player is recognised by the counter rising above this value. Loads that are
        // refused before a player exists end the wait through the session's failure instead, and
        // the function then returns null. A load that does neither gives up after 5 s, also with
        // null.
        const int before = factory->made;
        adapter->load(url, start);
        pumpUntil([&] { return factory->made > before || adapter->session().failure.has_value(); }, 5s);
        // The counter can rise while the lane is still opening the player. The barrier lets that
        // work finish, so callers can read the recorded calls and options at once.
        onLane(lane, [] {});
        return factory->made > before ? factory->last() : nullptr;
    }

    // Runs `step` on the lane (as libVLC's events would), then lets every
    // hop between the lane and the GUI thread settle.
    void onPlayer(const std::function<void()>& step)
    {
        onLane(lane, step);
        settle();
    }
    void settle()
    {
        // One pump is not enough, because a report may go from the lane to the GUI thread, cause
        // new lane work and come back. Four rounds and a last pump cover such chains. The time is
        // fixed rather than tied to a condition, so the helper also suits checks that nothing
        // happened.
        for (int i = 0; i < 4; ++i) {
            pumpFor(5ms);
            onLane(lane, [] {});
        }
        pumpFor(5ms);
    }

    // The player starts: playing, then a first and a second time report.
    void start(FakePlayerRecord& record, std::int64_t first = 0)
    {
        // The three reports are sent and settled one by one, so the adapter handles each before
        // the next arrives. With first = 20000 the last time it has seen is 20250.
        onPlayer([&] { record.report(EnginePlayerState::playing, true); });
        onPlayer([&] { record.reportTime(first); });
        onPlayer([&] { record.reportTime(first + 250); });
    }

    std::optional<PlaybackFailure> failure() const { return adapter->session().failure; }

    // Members are destroyed in reverse order, so `adapter` stays last: it goes before the lane and
    // the clock it points to.
    PlayerLane lane{"Kestrin.player.adapter-test"};
    Async::ManualClock clock;
    std::shared_ptr<FakePlayerFactory> factory = std::make_shared<FakePlayerFactory>();
    IndexAnswer index;
    std::unique_ptr<PlayerAdapter> adapter;
};

TEST(PlayerAdapterRules, FailureMappingTables)
{
    const CacheShortfall shortfall{CacheShortfallReason::workingSetExceedsBudget, 1 << 20, 3 << 20};
    // Each row gives one remembered source error and the failure expected from both mapping
    // functions. The results differ only when nothing is remembered: a failed index read is then a
    // data problem, while a player error means the file cannot be played.
    struct Row {
        std::optional<KestrinError> remembered;
        PlaybackFailure afterIndexRead;
        PlaybackFailure afterPlayerError;
    };
    const Row rows[] = {
        {KestrinError::storage(3, "bad"), PlaybackFailure::storageFailure(), PlaybackFailure::storageFailure()},
        {KestrinError::insufficientCacheBudget(shortfall), PlaybackFailure::insufficientCache(shortfall),
         PlaybackFailure::insufficientCache(shortfall)},
        {KestrinError::diskFull("full"), PlaybackFailure::diskFull(), PlaybackFailure::diskFull()},
        {std::nullopt, PlaybackFailure::dataUnavailable(), PlaybackFailure::unsupported()},
        {KestrinError::readTimeout(4), PlaybackFailure::dataUnavailable(), PlaybackFailure::dataUnavailable()},
        {KestrinError::internalFailure("x"), PlaybackFailure::dataUnavailable(), PlaybackFailure::dataUnavailable()},
    };
    for (const Row& row : rows) {
        const char* name = row.remembered ? row.remembered->what() : "none";
        EXPECT_EQ(PlayerAdapter::failureAfterIndexRead(row.remembered), row.afterIndexRead) << name;
        EXPECT_EQ(PlayerAdapter::failureAfterPlayerError(row.remembered), row.afterPlayerError) << name;
    }
    // The scale for normal and large comes back in StartPositionAndSubtitleSizeReachThePlayer as
    // the player calls "scale:59" and "scale:86", so a change here must be made there too.
    EXPECT_EQ(PlayerAdapter::textScale(SubtitleSize::compact), 43);
    EXPECT_EQ(PlayerAdapter::textScale(SubtitleSize::normal), 59);
    EXPECT_EQ(PlayerAdapter::textScale(SubtitleSize::large), 86);
}

TEST(PlayerAdapterRules, StartTimeIgnoresTheNumericLocale)
{
    // Must come before the locale is chosen below; an application object created later would
    // replace that choice.
    app(); // QCoreApplication calls setlocale(LC_ALL, "")
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied into a string because a later setlocale call may invalidate the returned pointer.
    const std::string saved = previous != nullptr ? previous : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "de_DE.UTF-8 missing (scripts/install-deps)";
    char printed[32];
    // A control check: printf formatting must really use the decimal comma now. Without it the
    // expectations below would pass even for code that depends on the locale.
    std::snprintf(printed, sizeof printed, "%.3f", 83.5);
    EXPECT_STREQ(printed, "83,500") << "the locale is not in effect";
    // Milliseconds become seconds with three decimals and a point: 83500 gives 83.500, and 1 keeps
    // its leading zeros as 0.001.
    EXPECT_EQ(PlayerAdapter::startTimeOption(83500), ":start-time=83.500");
    EXPECT_EQ(PlayerAdapter::startTimeOption(1), ":start-time=0.001");
    EXPECT_EQ(PlayerAdapter::startTimeOption(7200000), ":start-time=7200.000");
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
}

// Runs each row as a full load and stop on one adapter, which also shows that nothing remembered
// in one row leaks into the next: "player error alone" follows two budget rows and still expects
// unsupported.
TEST_F(PlayerAdapterTest, SourceFailuresIndexVerdictsAndPlayerErrors)
{
    const CacheShortfall shortfall{CacheShortfallReason::pieceLargerThanBudget, 512, 4096};
    enum class Then { nothing, playerError };
    struct Row {
        const char* name;
        std::optional<AVIIndexState> index;               // nothing: the index read fails
        std::vector<std::pair<KestrinError, QUrl>> reports; // after the index verdict
        Then then;
        std::optional<PlaybackFailure> failure;
        // Whether a player is made. A failed index read or a damaged index ends the load before
        // that point.
        bool opens;
    };
    const QUrl other("http://127.0.0.1:4321/other/media");
    // A failed index read gives dataUnavailable first, and a later storage, disk or budget report
    // for the same URL replaces it with the more exact cause. With a player open, a storage error
    // fails the playback at once, while a budget error is merely remembered and explains a later
    // player error. A timeout reported after it does not displace it.
    const Row rows[] = {
        {"failed read, nothing reported", std::nullopt, {}, Then::nothing, PlaybackFailure::dataUnavailable(), false},
        {"failed read, then storage", std::nullopt, {{KestrinError::storage(1, "io"), kURL}}, Then::nothing,
         PlaybackFailure::storageFailure(), false},
        {"failed read, then disk full", std::nullopt, {{KestrinError::diskFull("full"), kURL}}, Then::nothing,
         PlaybackFailure::diskFull(), false},
        {"failed read, then budget", std::nullopt, {{KestrinError::insufficientCacheBudget(shortfall), kURL}},
         Then::nothing, PlaybackFailure::insufficientCache(shortfall), false},
        {"failed read, then another URL", std::nullopt, {{KestrinError::storage(1, "io"), other}}, Then::nothing,
         PlaybackFailure::dataUnavailable(), false},
        {"incomplete index", AVIIndexState::incomplete(3, 10), {}, Then::nothing, PlaybackFailure::damagedIndex(),
         false},
        {"missing index", AVIIndexState::of(Case::missing), {}, Then::nothing, PlaybackFailure::damagedIndex(), false},
        {"malformed index", AVIIndexState::of(Case::malformed), {}, Then::nothing, PlaybackFailure::damagedIndex(),
         false},
        {"complete index", AVIIndexState::of(Case::complete), {}, Then::nothing, std::nullopt, true},
        {"OpenDML index", AVIIndexState::of(Case::openDML), {}, Then::nothing, std::nullopt, true},
        {"budget alone fails nothing", AVIIndexState::of(Case::notAVI),
         {{KestrinError::insufficientCacheBudget(shortfall), kURL}}, Then::nothing, std::nullopt, true},
        {"budget, then player error", AVIIndexState::of(Case::notAVI),
         {{KestrinError::insufficientCacheBudget(shortfall), kURL}}, Then::playerError,
         PlaybackFailure::insufficientCache(shortfall), true},
        {"budget kept over a later timeout", AVIIndexState::of(Case::notAVI),
         {{KestrinError::insufficientCacheBudget(shortfall), kURL}, {KestrinError::readTimeout(2), kURL}},
         Then::playerError, PlaybackFailure::insufficientCache(shortfall), true},
        {"player error alone", AVIIndexState::of(Case::notAVI), {}, Then::playerError, PlaybackFailure::unsupported(),
         true},
        {"player error after a timeout", AVIIndexState::of(Case::notAVI), {{KestrinError::readTimeout(2), kURL}},
         Then::playerError, PlaybackFailure::dataUnavailable(), true},
        {"storage fails at once", AVIIndexState::of(Case::notAVI), {{KestrinError::storage(1, "io"), kURL}},
         Then::nothing, PlaybackFailure::storageFailure(), true},
        {"first failure wins", AVIIndexState::of(Case::notAVI),
         {{KestrinError::storage(1, "io"), kURL}, {KestrinError::diskFull("full"), kURL}}, Then::playerError,
         PlaybackFailure::storageFailure(), true},
        {"cancelled and superseded ignored", AVIIndexState::of(Case::notAVI),
         {{KestrinError::cancelled(), kURL}, {KestrinError::superseded(), kURL}}, Then::playerError,
         PlaybackFailure::unsupported(), true},
        {"other URL ignored", AVIIndexState::of(Case::notAVI), {{KestrinError::diskFull("full"), other}},
         Then::nothing, std::nullopt, true},
    };
    make();
    for (const Row& row : rows) {
        index.state = row.index;
        auto record = loadAndOpen();
        // Lets the index verdict settle first, since the reports below are meant to arrive after
        // it.
        pumpFor(10ms);
        EXPECT_EQ(record != nullptr, row.opens) << row.name;
        for (const auto& [error, url] : row.reports)
            adapter->reportSourceFailure(error, url);
        // Rows whose load was refused have no player that could report an error.
        if (row.then == Then::playerError && record)
            onPlayer([&] { record->report(EnginePlayerState::error, false); });
        settle();
        EXPECT_EQ(failure(), row.failure) << row.name;
        if (row.failure) {
            EXPECT_EQ(adapter->session().state, SessionState::failed) << row.name;
            if (record) {
                EXPECT_TRUE(record->called("pause")) << row.name << ": a failure pauses the player";
            }
        }
        // The stop must finish before the next row loads, hence the ASSERT; it also has to clear
        // the failure and return the session to idle.
        auto done = adapter->stop();
        ASSERT_TRUE(pumpUntil([&] { return done->isDone(); })) << row.name;
        EXPECT_EQ(adapter->session(), PlaybackSnapshot::idle()) << row.name;
    }
}

TEST_F(PlayerAdapterTest, AnEngineProblemFailsEveryLoadBeforeLibVLC)
{
    make(std::vector<std::string>{"libvlc_video_get_size"});
    adapter->load(kURL);
    // A fixed wait, because a player that is never made gives no event to wait for.
    pumpFor(150ms);
    EXPECT_EQ(failure(), PlaybackFailure::engineIncompatible());
    EXPECT_EQ(adapter->session().state, SessionState::failed);
    EXPECT_EQ(factory->made, 0);
}

TEST_F(PlayerAdapterTest, APlayerOrMediaLibVLCDidNotMakeFailsThePlayback)
{
    make();
    // Covers a factory that returns no player. With no source error remembered, this is judged
    // like a player error and gives unsupported.
    factory->failNext = true;
    adapter->load(kURL);
    ASSERT_TRUE(pumpUntil([&] { return failure().has_value(); }, 5s));
    EXPECT_EQ(failure(), PlaybackFailure::unsupported());
    // Stopping clears the first failure; otherwise the next wait for a failure could be met by the
    // old one.
    auto done = adapter->stop();
    ASSERT_TRUE(pumpUntil([&] { return done->isDone(); }));

    // `prepare` shapes the record of a player as it is made. Here the player exists but its media
    // does not.
    factory->prepare = [](FakePlayerRecord& record) { record.mediaOK = false; };
    adapter->load(kURL);
    // Reported before any event is pumped, so the timeout is already remembered when the media
    // failure reaches the GUI thread. That turns unsupported into dataUnavailable.
    adapter->reportSourceFailure(KestrinError::readTimeout(1), kURL);
    ASSERT_TRUE(pumpUntil([&] { return failure().has_value(); }, 5s));
    EXPECT_EQ(failure(), PlaybackFailure::dataUnavailable());
}

TEST_F(PlayerAdapterTest, TimeReportsBeforeTheSeekIsAppliedAreDropped)
{
    make();
    auto record = loadAndOpen();
    ASSERT_TRUE(record);
    // Set on the lane, where the player's state is used. The 600000 ms leave ample room for the
    // seek to 90000.
    onLane(lane, [&] { record->duration = 600000; });
    start(*record, 30000);
    EXPECT_EQ(adapter->session().state, SessionState::playing);
    EXPECT_TRUE(adapter->session().hasRenderedFirstFrame);

    // A time report read on the lane before the player applied the seek
    // reaches the GUI thread after the seek was requested: the report's
    // hop waits in the event queue while the user seeks.
    const int staleBefore = adapter->staleEngineCallbacks();
    onLane(lane, [&] { record->reportTime(30500); });
    adapter->seekTo(90000);
    settle();
    // The report of 30500 is counted as stale once and does not end the seek; the session must
    // still be seeking.
    EXPECT_EQ(adapter->staleEngineCallbacks(), staleBefore + 1);
    EXPECT_EQ(adapter->session().state, SessionState::seeking);
    EXPECT_TRUE(record->called("setTime:90000"));
    // A report 200 ms before the target still completes the seek. The position then shows the
    // reported 89800, not the requested 90000.
    onPlayer([&] { record->reportTime(89800); });
    EXPECT_EQ(adapter->session().state, SessionState::playing);
    EXPECT_EQ(adapter->session().position, 89800);
    EXPECT_EQ(adapter->userSeekCount(), 1);
    // A resume seek is made by the program, so it must leave the count of user seeks at 1.
    adapter->seekForResume(1000);
    EXPECT_EQ(adapter->userSeekCount(), 1);
}

TEST_F(PlayerAdapterTest, ResultsOfAReplacedEngineAreDropped)
{
    make();
    auto first = loadAndOpen();
    ASSERT_TRUE(first);
    start(*first);
    // Loads over a running player without a stop, so the adapter has to close the first engine
    // itself.
    auto second = loadAndOpen(QUrl("http://127.0.0.1:4321/second/media"));
    ASSERT_TRUE(second);
    // The old player's events (its receiver was removed at close) and a
    // report made with the old identity change nothing.
    const int stale = adapter->staleEngineCallbacks();
    EXPECT_FALSE(first->receiver);
    onPlayer([&] { second->report(EnginePlayerState::playing, true); });
    onPlayer([&] { second->reportTime(0); });
    EXPECT_EQ(adapter->currentURL(), QUrl("http://127.0.0.1:4321/second/media"));
    EXPECT_EQ(adapter->staleEngineCallbacks(), stale);
    // A single "playing" remains, although both players reported it: a new load starts a new
    // history.
    EXPECT_EQ(adapter->stateHistory(), QStringList{"playing"});
}

TEST_F(PlayerAdapterTest, LoadAThenBClosesAOnTheLaneBeforeBOpens)
{
    make();
    index.state = AVIIndexState::of(Case::notAVI);
    // With the check off, the first load can reach the lane although no events are pumped between
    // the two calls. The test needs player 1 to be really made, so that there is something to
    // close.
    adapter->setChecksAVIIndex(false);
    adapter->load(kURL);
    adapter->load(QUrl("http://127.0.0.1:4321/b/media"));
    ASSERT_TRUE(pumpUntil([&] { return factory->made == 2; }, 5s));
    onLane(lane, [] {});
    // A copy, taken after the barrier, so the searches below work on a list that no longer
    // changes.
    const auto journal = *factory->journal;
    // Gives the index of an entry, or the journal's size when it is absent. A missing "1:close"
    // would thus come after "2:made" and fail the first check.
    const auto position = [&](const std::string& entry) {
        return std::find(journal.begin(), journal.end(), entry) - journal.begin();
    };
    EXPECT_LT(position("1:close"), position("2:made"));
    EXPECT_LT(position("1:play"), position("1:close"));
    EXPECT_EQ(adapter->state(), PlayerAdapter::State::opening);
}

TEST_F(PlayerAdapterTest, OperationsWithoutAnEngineAndTheDisableEntry)
{
    make();
    // With no engine these calls are dropped, not kept for the next load, and the counters stay at
    // 0.
    adapter->seekTo(5000);
    adapter->seekForResume(5000);
    adapter->selectSubtitle(-1);
    EXPECT_EQ(adapter->userSeekCount(), 0);
    EXPECT_EQ(adapter->subtitleChoices(), 0);
    EXPECT_EQ(adapter->session(), PlaybackSnapshot::idle());

    auto record = loadAndOpen();
    ASSERT_TRUE(record);
    EXPECT_TRUE(adapter->tracks().subtitles.empty());
    adapter->selectSubtitle(-1); // works with no subtitle listed
    onLane(lane, [] {});
    // Choosing -1 turns subtitles off. It counts as a choice like any other id and is passed on to
    // the player.
    EXPECT_EQ(adapter->subtitleChoices(), 1);
    EXPECT_TRUE(record->called("setSubtitle:-1"));
}

TEST_F(PlayerAdapterTest, StopTwiceReturnsTheSameCompletionUntilItEnds)
{
    make();
    auto record = loadAndOpen();
    ASSERT_TRUE(record);
    auto first = adapter->stop();
    // No events run between the two calls, so the first stop is still under way and its completion
    // is shared.
    auto second = adapter->stop();
    EXPECT_EQ(first, second);
    // The two views differ during a stop: the adapter's own state is already stopped, while the
    // session says stopping until the lane has closed the player.
    EXPECT_EQ(adapter->session().state, SessionState::stopping);
    EXPECT_EQ(adapter->state(), PlayerAdapter::State::stopped);
    ASSERT_TRUE(pumpUntil([&] { return first->isDone(); }));
    EXPECT_TRUE(record->closed);
    EXPECT_EQ(adapter->session(), PlaybackSnapshot::idle());
    // Once the first stop has ended, another one gets a completion of its own, which must end even
    // though there is nothing to close. TearDown depends on this.
    auto third = adapter->stop();
    EXPECT_NE(third, first);
    EXPECT_TRUE(pumpUntil([&] { return third->isDone(); }, 1s));
}

TEST_F(PlayerAdapterTest, AnEndNobodyAskedForIsJudgedAndNoReportedStateIsLost)
{
    // libVLC reports an error and then "stopped" in the same instant, and a
    // file it cannot demux ends about 130 ms after "playing"; both reports
    // here reach the adapter back to back, before the GUI thread runs.
    enum class Shown { nothing, framesInTheMiddle, framesAtTheEnd };
    struct Row {
        const char* name;
        Shown shown;
        std::optional<KestrinError> remembered; // reported by the byte source before the end
        EnginePlayerState first;
        std::optional<PlaybackFailure> failure; // nothing: the film ended
    };
    // An error fails the playback with or without a remembered cause, and so does an end before
    // the first frame. An end in the middle fails only if a source error that counts is
    // remembered; a cancelled read does not count. At the end of the film even a remembered busy
    // error no longer matters.
    const Row rows[] = {
        {"error, then stopped, after frames", Shown::framesInTheMiddle, std::nullopt, EnginePlayerState::error,
         PlaybackFailure::unsupported()},
        {"error, then stopped, after a timeout", Shown::framesInTheMiddle, KestrinError::readTimeout(2),
         EnginePlayerState::error, PlaybackFailure::dataUnavailable()},
        {"ended, then stopped, before the first frame", Shown::nothing, std::nullopt, EnginePlayerState::ended,
         PlaybackFailure::unsupported()},
        {"ended before the first frame after a timeout", Shown::nothing, KestrinError::readTimeout(2),
         EnginePlayerState::ended, PlaybackFailure::dataUnavailable()},
        {"ended in the middle after a timeout", Shown::framesInTheMiddle, KestrinError::readTimeout(2),
         EnginePlayerState::ended, PlaybackFailure::dataUnavailable()},
        {"ended in the middle after the source was stopped", Shown::framesInTheMiddle,
         KestrinError::internalFailure("the source stopped"), EnginePlayerState::ended,
         PlaybackFailure::dataUnavailable()},
        {"ended in the middle after a cancelled read", Shown::framesInTheMiddle, KestrinError::cancelled(),
         EnginePlayerState::ended, std::nullopt},
        {"ended in the middle, nothing remembered", Shown::framesInTheMiddle, std::nullopt, EnginePlayerState::ended,
         std::nullopt},
        {"ended at the end", Shown::framesAtTheEnd, std::nullopt, EnginePlayerState::ended, std::nullopt},
        {"ended at the end after a refusal it got over", Shown::framesAtTheEnd, KestrinError::busy(),
         EnginePlayerState::ended, std::nullopt},
    };
    make();
    for (const Row& row : rows) {
        auto record = loadAndOpen();
        ASSERT_TRUE(record) << row.name;
        // With this length the last reported time is either 20250, far from the end, or 59250,
        // which is 750 ms short and passes as the end.
        onLane(lane, [&] { record->duration = 60000; });
        // A playing report without any time report leaves the first frame unshown.
        if (row.shown == Shown::nothing)
            onPlayer([&] { record->report(EnginePlayerState::playing, true); });
        else
            start(*record, row.shown == Shown::framesAtTheEnd ? 59000 : 20000);
        if (row.remembered)
            adapter->reportSourceFailure(*row.remembered, kURL);
        // Both reports are made in one lane step. An adapter that kept only the newest state would
        // see "stopped" and lose the error or end before it.
        onLane(lane, [&] {
            record->report(row.first, false);
            record->report(EnginePlayerState::stopped, false);
        });
        // The end has to reach the adapter before the clock moves, because its wait starts on the
        // manual clock at that moment. The second settle delivers the verdict.
        settle();
        // An end short of the film waits for late reports of the server.
        clock.advance(500ms);
        settle();
        EXPECT_EQ(failure(), row.failure) << row.name << ": " << (failure() ? to_string(failure()->kind()) : "none");
        EXPECT_EQ(adapter->session().state, row.failure ? SessionState::failed : SessionState::ended) << row.name;
        const QStringList history = adapter->stateHistory();
        // Joins the last two states, for example "error stopped", to show that neither report was
        // dropped and that their order was kept.
        const std::string last = history.mid(history.size() - 2).join(' ').toStdString();
        EXPECT_EQ(last, row.first == EnginePlayerState::error ? "error stopped" : "ended stopped")
            << row.name << ": " << history.join(' ').toStdString();
        auto done = adapter->stop();
        ASSERT_TRUE(pumpUntil([&] { return done->isDone(); })) << row.name;
    }
}

TEST_F(PlayerAdapterTest, AnEndIsJudgedByWhereThePlayerGotAndWhatStillStandsAgainstIt)
{
    // A 60 s film playing at 20 s; then each row's steps; then libVLC ends
    // on its own (ended, stopped) unless the row ends it.
    using Step = std::function<void(FakePlayerRecord&)>;
    // Builds a step that reports the given error. The error is captured by value because the step
    // runs long after this call has returned.
    auto report = [this](KestrinError error) -> Step {
        return [this, error](FakePlayerRecord&) { adapter->reportSourceFailure(error, kURL); };
    };
    // A later successful read withdraws the remembered timeout, so an end after it is judged as if
    // nothing had gone wrong.
    const Step recovered = [this](FakePlayerRecord&) { adapter->reportSourceRecovered(kURL); };
    auto seek = [this](std::int64_t to) -> Step {
        return [this, to](FakePlayerRecord&) {
            adapter->seekTo(to);
            settle();
        };
    };
    const Step pause = [this](FakePlayerRecord&) { adapter->pause(); };
    // This is a toggle, so it resumes playback only because the row pauses first.
    const Step play = [this](FakePlayerRecord&) { adapter->togglePlayPause(); };
    // libVLC's own end, at once or after the steps.
    const Step end = [this](FakePlayerRecord& r) {
        onLane(lane, [&] {
            r.report(EnginePlayerState::ended, false);
            r.report(EnginePlayerState::stopped, false);
        });
        settle();
    };
    // Near the end libVLC's demuxer time lags the pictures; its last time
    // report comes in the same instant as its end.
    const Step endBehindThePictures = [this](FakePlayerRecord& r) {
        onPlayer([&] { r.reportTime(58000); });
        // 58250 is reported in the same lane step as the end, while the player's own time then
        // reads 45000. Judged by the reported time, the film is 1750 ms short and has ended.
        // Judged by the raw time it would seem cut 15 s early, and the remembered error would fail
        // it.
        onLane(lane, [&] {
            r.reportTime(58250);
            r.time = 45000;
            r.report(EnginePlayerState::ended, false);
            r.report(EnginePlayerState::stopped, false);
        });
        settle();
    };
    const KestrinError closed = KestrinError::internalFailure("the client took no byte for 60 s");
    struct Row {
        const char* name;
        // When false the player gives a duration of 0, so the end cannot be compared with the
        // film's length and the verdict rests on the source errors still standing.
        bool durationKnown;
        std::vector<Step> steps;
        std::optional<PlaybackFailure> failure; // nothing: the film ended
    };
    // A seek to 57000 with the connection closed still counts as cut, 3000 ms before the end. The
    // disk and storage rows show that a more exact cause replaces dataUnavailable even after the
    // playback was judged. The last row has no end step: the timeout alone must fail the playback.
    const Row rows[] = {
        {"a read timeout while paused that a later read healed", false,
         {pause, report(KestrinError::readTimeout(3)), play, recovered, end}, std::nullopt},
        {"a busy read that a seek superseded", false, {report(KestrinError::busy()), seek(30000), end},
         std::nullopt},
        {"a cut after a seek to 3 s before the end", true, {seek(57000), report(closed), end},
         PlaybackFailure::dataUnavailable()},
        {"a refused reconnect reported just after libVLC's end", true, {end, report(KestrinError::busy())},
         PlaybackFailure::dataUnavailable()},
        {"a raw time behind the pictures after the end", true, {report(closed), endBehindThePictures}, std::nullopt},
        {"the disk filled after libVLC's end was judged", true,
         {report(closed), end, report(KestrinError::diskFull("no space left"))}, PlaybackFailure::diskFull()},
        {"storage failed after a read timeout failed the playback", true,
         {report(KestrinError::readTimeout(2)), report(KestrinError::storage(2, "io")), end},
         PlaybackFailure::storageFailure()},
        {"a read timeout under the playing film", true, {report(KestrinError::readTimeout(5))},
         PlaybackFailure::dataUnavailable()},
    };
    make();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto record = loadAndOpen();
        ASSERT_TRUE(record);
        onLane(lane, [&] { record->duration = row.durationKnown ? 60000 : 0; });
        start(*record, 20000);
        // Steps follow one another without settling unless they do it themselves, so two reports
        // in a row reach the adapter back to back.
        for (const Step& step : row.steps)
            step(*record);
        settle();
        clock.advance(500ms);
        settle();
        EXPECT_EQ(failure(), row.failure) << (failure() ? to_string(failure()->kind()) : "none");
        EXPECT_EQ(adapter->session().state, row.failure ? SessionState::failed : SessionState::ended);
        auto done = adapter->stop();
        ASSERT_TRUE(pumpUntil([&] { return done->isDone(); }));
    }
}

TEST_F(PlayerAdapterTest, StreamCountWatchdogFiresOneSecondAfterTheFirstPlayingReport)
{
    struct Row {
        std::vector<std::int32_t> audio;
        int video;
        bool fails;
    };
    // The entry -1 is the one that turns audio off and is not a stream: a list with just -1 and no
    // video fails like an empty one. One real audio id or one video track is enough to pass.
    const Row rows[] = {{{}, 0, true}, {{-1}, 0, true}, {{-1, 1}, 0, false}, {{}, 1, false}};
    make();
    for (const Row& row : rows) {
        // The function refers to the current row, so it is replaced on each turn before the next
        // player is made.
        factory->prepare = [&](FakePlayerRecord& record) {
            record.audioIDs = row.audio;
            record.videoTracks = row.video;
        };
        auto record = loadAndOpen();
        ASSERT_TRUE(record);
        onPlayer([&] { record->report(EnginePlayerState::playing, true); });
        // One millisecond before the limit nothing may have failed yet; the single millisecond
        // added below completes the second.
        clock.advance(999ms);
        settle();
        EXPECT_EQ(failure(), std::nullopt);
        clock.advance(1ms);
        if (row.fails) {
            // Waits for a condition because the verdict comes after further hops to the lane and
            // back. The rows that must not fail have no such event and settle for a fixed time
            // instead.
            EXPECT_TRUE(pumpUntil([&] { return failure() == PlaybackFailure::unsupported(); }, 5s));
        } else {
            settle();
            EXPECT_EQ(failure(), std::nullopt) << row.audio.size() << " " << row.video;
        }
        auto done = adapter->stop();
        pumpUntil([&] { return done->isDone(); });
    }
}

TEST_F(PlayerAdapterTest, VideoOutputWatchdogCountsMediaTime)
{
    make();
    factory->prepare = [](FakePlayerRecord& record) { record.videoOutput = false; };
    auto record = loadAndOpen();
    ASSERT_TRUE(record);
    start(*record, 0); // times 0 (the reference) and 250
    // The manual clock never moves in this test, so the limit is measured by reported times alone:
    // 1999 is still allowed and 2000 after the reference at 0 fails.
    onPlayer([&] { record->reportTime(1999); });
    EXPECT_EQ(failure(), std::nullopt) << "1999 ms of media time after the reference";
    onPlayer([&] { record->reportTime(2000); });
    EXPECT_EQ(failure(), PlaybackFailure::unsupported());

    // With a video output nothing fails.
    factory->prepare = nullptr;
    // The new load also clears the failure left by the first half. Its last report, 5000, lies
    // well past the limit, so the video output is what keeps it from failing.
    auto video = loadAndOpen();
    ASSERT_TRUE(video);
    start(*video, 0);
    onPlayer([&] { video->reportTime(5000); });
    EXPECT_EQ(failure(), std::nullopt);
}

TEST_F(PlayerAdapterTest, VolumeMuteAndSilentMode)
{
    make();
    // Values above the range are cut to 100.
    adapter->setVolume(250);
    EXPECT_EQ(adapter->volume(), 100);
    adapter->setIsMuted(true);
    // Volume 0 leaves the mute on, while a volume above 0 lifts it.
    adapter->setVolume(0);
    EXPECT_TRUE(adapter->isMuted());
    adapter->setVolume(40);
    EXPECT_FALSE(adapter->isMuted());
    auto record = loadAndOpen();
    ASSERT_TRUE(record);
    // The volume was set before any player existed, so the adapter has to keep it and apply it
    // when the player opens.
    EXPECT_TRUE(record->called("setVolume:40"));
    adapter->toggleMute();
    onLane(lane, [] {});
    EXPECT_TRUE(record->called("setMuted:1"));
    auto done = adapter->stop();
    pumpUntil([&] { return done->isDone(); });

    adapter->setKeepsSilent(true);
    auto silent = loadAndOpen();
    ASSERT_TRUE(silent);
    // Silence applies to the player only: the adapter still reports 40, and the later change to 90
    // must not reach the player either.
    EXPECT_TRUE(silent->called("setVolume:0"));
    EXPECT_EQ(adapter->volume(), 40);
    adapter->setVolume(90);
    onLane(lane, [] {});
    EXPECT_FALSE(silent->called("setVolume:90"));
}

TEST_F(PlayerAdapterTest, StartPositionAndSubtitleSizeReachThePlayer)
{
    make();
    auto plain = loadAndOpen(kURL, 0);
    ASSERT_TRUE(plain);
    // A start at 0 adds no start option at all.
    EXPECT_EQ(plain->options, (std::vector<std::string>{":avi-index=2"}));
    EXPECT_TRUE(plain->called("scale:59"));
    adapter->setSubtitleSize(SubtitleSize::large);
    // Setting the same size again must not cause a second call; the count below expects exactly
    // one.
    adapter->setSubtitleSize(SubtitleSize::large);
    onLane(lane, [] {});
    EXPECT_EQ(std::count(plain->calls.begin(), plain->calls.end(), "scale:86"), 1);

    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous != nullptr ? previous : "C";
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // The start option is built during this load, so the German locale has to be in effect here.
    // It is restored before the next ASSERT, which could otherwise leave the test with the locale
    // still changed.
    auto resumed = loadAndOpen(kURL, 83500);
    std::setlocale(LC_ALL, saved.c_str());
    ASSERT_TRUE(resumed);
    EXPECT_EQ(resumed->options, (std::vector<std::string>{":avi-index=2", ":start-time=83.500"}));
    // The size chosen for the previous player carries over to the new one.
    EXPECT_TRUE(resumed->called("scale:86"));
}

TEST_F(PlayerAdapterTest, TrackChoicesAndAttachedSubtitles)
{
    make();
    factory->prepare = [](FakePlayerRecord& record) {
        record.audioIDs = {-1, 1, 2};
        record.subtitleIDs = {-1, 5};
    };
    auto record = loadAndOpen();
    ASSERT_TRUE(record);
    start(*record);
    // The -1 entries are not listed as tracks: three audio ids give two tracks, and two subtitle
    // ids give one.
    ASSERT_EQ(adapter->tracks().audio.size(), 2u);
    ASSERT_EQ(adapter->tracks().subtitles.size(), 1u);

    // Track 7 is not in the list, so the adapter must drop the request instead of passing it to
    // the player.
    adapter->selectAudioTrack(7);
    adapter->selectAudioTrack(2);
    settle();
    EXPECT_FALSE(record->called("setAudioTrack:7"));
    EXPECT_TRUE(record->called("setAudioTrack:2"));
    EXPECT_EQ(adapter->tracks().currentAudio, 2);

    // Two attaches at once run one after the other; libVLC switching to a
    // new file is undone, the user's choice made meanwhile stays.
    onLane(lane, [&] { record->selectsAttachedSubtitle = true; });
    Attached first;
    Attached second;
    // Both calls return while their attach is still pending, and no events run before the choice
    // of track 5. That choice therefore falls in the middle of the attaches.
    attachInto(adapter.get(), "/tmp/en.srt", "English", "File", &first);
    attachInto(adapter.get(), "/tmp/fr.srt", "French", "", &second);
    adapter->selectSubtitle(5);
    ASSERT_TRUE(pumpUntil([&] { return first.done && second.done; }, 10s));
    EXPECT_EQ(first.id, 100);
    EXPECT_EQ(second.id, 101);
    settle();
    const auto& calls = record->calls;
    const auto addFirst = std::find(calls.begin(), calls.end(), "addSlave:file:///tmp/en.srt");
    const auto addSecond = std::find(calls.begin(), calls.end(), "addSlave:file:///tmp/fr.srt");
    EXPECT_LT(addFirst, addSecond);
    // The fake switches to a file when it is added, so ending on 5 shows that the adapter put the
    // user's choice back.
    EXPECT_EQ(record->currentSubtitle, 5);
    ASSERT_EQ(adapter->tracks().subtitles.size(), 3u);
    // The attached files follow the film's own track 5 in the order they were added, under the
    // title and detail given by the caller.
    EXPECT_EQ(adapter->tracks().subtitles[1], (MediaTrack{100, "English", "File"}));
    EXPECT_EQ(adapter->tracks().externalSubtitleIDs, (std::vector<std::int32_t>{100, 101}));
    EXPECT_TRUE(adapter->tracks().subtitles[2].detail.isEmpty());

    adapter->selectSubtitle(-1);
    settle();
    EXPECT_EQ(record->currentSubtitle, -1);

    // A stop during an attach: nothing, and no attached files afterwards.
    onLane(lane, [&] { record->listsAttachedSubtitle = false; });
    Attached late;
    attachInto(adapter.get(), "/tmp/late.srt", "Late", "", &late);
    // The player no longer lists an added file, so this attach keeps waiting for its id and is
    // still open when the stop comes.
    pumpFor(250ms);
    EXPECT_FALSE(late.done);
    auto done = adapter->stop();
    // Waits for the attach as well as the stop, because the coroutine still writes to `late`, a
    // local of this test.
    ASSERT_TRUE(pumpUntil([&] { return late.done && done->isDone(); }, 10s));
    EXPECT_EQ(late.id, std::nullopt);
    EXPECT_TRUE(adapter->externalSubtitles().empty());
    adapter->selectSubtitle(-1); // no engine: nothing
    // The two counted choices are 5 and the first -1. Neither the adapter's own switching back
    // after an attach nor a call without an engine adds to them.
    EXPECT_EQ(adapter->subtitleChoices(), 2);
}

} // namespace
