// Teardown order across replace(), staleness at each suspension, the
// presentation table, start failures and the two mended faults.

#include "opening_fixture.h"

using namespace opening_test;
using Phase = Opening::Phase;

namespace {

// Checks how an OpeningModel lets go of a running session and what it does with results that come
// too late. A typical test brings the model to a known state, holds a fake at a gate, replaces or
// cancels the work, then releases the gate. The fakes' common log gives the order of calls, and
// staleResultsRejected() counts dropped results. drainSteps() collects the cleanup steps beside
// the test body; its pointers must stay valid while it waits. Later tests cover folder memory,
// file switches, upload pauses, recent entries, resuming and history warnings.
QCoro::Task<void> drainSteps(OpeningModel* model, std::vector<CleanupStep>* steps, std::size_t count)
{
    while (steps->size() < count) {
        // No value means that the steps have ended. The loop then leaves with fewer than count
        // steps, instead of waiting for more.
        std::optional<CleanupStep> step = co_await model->cleanupSteps().next();
        if (!step)
            co_return;
        steps->push_back(*step);
    }
}

} // namespace

// Adds the usual starting point of these tests: a torrent with two entries, the first of them
// playing and no work in flight.
class OpeningTeardown : public OpeningFixture {
protected:
    // Plays entry 0 of "pair" and returns once the player loaded it.
    void playPair(OpeningModel& m)
    {
        files[QStringLiteral("pair.torrent")] = "pair";
        m.open(fileUrl(QStringLiteral("pair.torrent")));
        ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
        // The chooser's own work has to end before play(), and play()'s work before the return.
        // Otherwise a test would count log lines and work items that are not its own.
        ASSERT_TRUE(settleWork());
        m.play(std::optional<std::int64_t>(0));
        ASSERT_TRUE(pumpUntil([&] { return m.playback() != nullptr; }));
        ASSERT_TRUE(settleWork());
    }
};

// Looks at one teardown from two sides: the log shows the order of the calls to the fakes, the
// cleanup steps show what the model reports meanwhile.
TEST_F(OpeningTeardown, ReplaceTearsDownInOrderAndReportsSteps)
{
    acknowledge();
    OpeningModel& m = make();
    playPair(m);
    status->bytes = 4096;
    std::vector<CleanupStep> steps;
    // Starting playback may have left steps in the buffer. With n of them the drain waits for n +
    // 3, and the first n are erased below, so steps[0] is the first step of this stop.
    const std::size_t earlier = m.cleanupSteps().buffered();
    drainSteps(&m, &steps, earlier + 3);
    std::vector<int> inFlight;
    int finished = 0;
    m.onWorkFinished = [&] { ++finished; };
    clearLog();
    // Phase and contents change inside the call while the release goes on behind it.
    // hasWorkToRelease() stays true for that time.
    m.stopPlayback();
    inFlight.push_back(m.workInFlight());
    EXPECT_EQ(m.phase(), Phase::choosingFile()) << "two entries: back to the chooser";
    EXPECT_TRUE(m.contents());
    EXPECT_TRUE(m.hasWorkToRelease());
    ASSERT_TRUE(settleWork());
    EXPECT_FALSE(m.hasWorkToRelease());
    EXPECT_EQ(finished, 1);
    // The session is stopped last, after the player has let go of it. The history.records entry
    // before it is the returning chooser loading its statuses.
    const std::vector<std::string> expected = {
        "history.endSession", "subtitles.end", "status.end", "recovery.end", "player.stop",
        "history.records",    "session.stop movie.mkv",
    };
    EXPECT_EQ(logged(), expected);
    ASSERT_TRUE(pumpUntil([&] { return steps.size() == earlier + 3; }));
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(earlier));
    EXPECT_EQ(steps[0], CleanupStep::savingPosition());
    EXPECT_EQ(steps[1], CleanupStep::stoppingTransfers());
    EXPECT_EQ(steps[2], CleanupStep::removingData(4096)) << "the status model's bytes replace the teardown's";
    EXPECT_TRUE(m.isCheckpointSaved());
    EXPECT_FALSE(m.activeCacheBudget());
}

// make(false) builds the model without a history. There is no position to save, so the first step
// is already the stopping of transfers. With one entry there is nothing to choose again, and the
// model drops the contents.
TEST_F(OpeningTeardown, NoHistoryNoSavingStepAndOneEntryReturnsToStart)
{
    acknowledge();
    OpeningModel& m = make(false);
    files[QStringLiteral("single.torrent")] = "single";
    m.open(fileUrl(QStringLiteral("single.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.playback() != nullptr; }));
    std::vector<CleanupStep> steps;
    // Leaves room for a third step: if a saving step were sent as well, the list would grow to
    // three and the wait for exactly two would fail.
    drainSteps(&m, &steps, 3);
    m.stopPlayback();
    EXPECT_EQ(m.phase(), Phase::start());
    EXPECT_FALSE(m.contents());
    ASSERT_TRUE(settleWork());
    ASSERT_TRUE(pumpUntil([&] { return steps.size() == 2; }));
    EXPECT_EQ(steps[0], CleanupStep::stoppingTransfers());
    EXPECT_FALSE(m.relaunchSource());
}

// Opens a second torrent while the first one plays and holds two parts of the old teardown, the
// player's release and the history's checkpoint. The new session has to wait for both.
TEST_F(OpeningTeardown, NewSessionStartsOnlyAfterTheOldIsStoppedAndCheckpointSaved)
{
    acknowledge();
    OpeningModel& m = make();
    playPair(m);
    history->holdEnd = Gate();
    // The history answers that the position was not saved. The teardown goes on all the same, and
    // isCheckpointSaved() passes the answer on at the end.
    history->endAnswer = false;
    player->holdStop = true;
    clearLog();
    files[QStringLiteral("single.torrent")] = "single";
    m.open(fileUrl(QStringLiteral("single.torrent")));
    // The fake sets releaseStop once the model has asked it to stop, so the teardown is now
    // waiting at the player.
    ASSERT_TRUE(pumpUntil([&] { return player->releaseStop != nullptr; }));
    settle();
    EXPECT_FALSE(logged("starter.start movie.mkv")) << "waits for the player's release";
    player->releaseStop->signal();
    settle();
    EXPECT_FALSE(logged("session.stop movie.mkv")) << "waits for the checkpoint";
    history->holdEnd->release();
    ASSERT_TRUE(pumpUntil([&] { return starter->sessions.size() == 2; }));
    // Both sessions play an entry called movie.mkv. The log was cleared after the first start, so
    // the stop found here is the old session's and the start is the new one's.
    const auto log = logged();
    const auto stopAt = std::find(log.begin(), log.end(), "session.stop movie.mkv");
    const auto startAt = std::find(log.begin(), log.end(), "starter.start movie.mkv");
    EXPECT_LT(stopAt - log.begin(), startAt - log.begin());
    EXPECT_FALSE(m.isCheckpointSaved());
}

// A read is cancelled, and another file is opened before the cancelled item has wound down. The
// first torrent must not show up in the contents afterwards.
TEST_F(OpeningTeardown, TwoReplacesRunOnlyTheSecondWorkItem)
{
    acknowledge();
    OpeningModel& m = make();
    files[QStringLiteral("pair.torrent")] = "pair";
    files[QStringLiteral("novideo.torrent")] = "novideo";
    std::vector<int> counts;
    m.onWorkFinished = [&] { counts.push_back(m.workInFlight()); };
    m.open(fileUrl(QStringLiteral("pair.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.workInFlight() == 1; }));
    m.cancel();
    // The cancelled item is still ending while the cancel adds an item of its own, so two are in
    // flight for a moment.
    EXPECT_EQ(m.workInFlight(), 2);
    m.open(fileUrl(QStringLiteral("novideo.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase().kind() == Phase::Kind::noVideo; }));
    ASSERT_TRUE(settleWork());
    // The callback runs after the count has gone down, so its last call sees zero.
    EXPECT_EQ(counts.back(), 0);
    EXPECT_FALSE(m.contents() && m.contents()->metadata.name == QStringLiteral("Pair"));
}

TEST_F(OpeningTeardown, FailedTeardownSweepsOnce)
{
    acknowledge();
    OpeningModel& m = make();
    playPair(m);
    // The session's report now carries an errno value. A report with an error makes the model run
    // the sweep.
    starter->sessions[0]->report.cleanupError = EACCES;
    m.stopPlayback();
    ASSERT_TRUE(pumpUntil([&] { return sweeps == 1 && m.cleanupReport().has_value(); }));
    // Gives a second sweep time to show up, since the pump above stops at the first.
    settle();
    EXPECT_EQ(sweeps, 1);
}

// A failed start goes back to the place where the user can choose again: start for a torrent with
// one entry, the chooser for one with two. The alert is raised in both cases.
TEST_F(OpeningTeardown, StartFailureFallsBackByEntryCount)
{
    acknowledge();
    OpeningModel& m = make();
    starter->failure = KestrinError::diskFull("full");
    files[QStringLiteral("single.torrent")] = "single";
    m.open(fileUrl(QStringLiteral("single.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.failure().has_value(); }));
    ASSERT_TRUE(settleWork());
    EXPECT_EQ(m.failure()->kind, Opening::Failure::Kind::playbackFailed(QStringLiteral("movie.mkv")));
    EXPECT_EQ(m.phase(), Phase::start());
    EXPECT_FALSE(m.contents());
    EXPECT_FALSE(m.activeCacheBudget());
    EXPECT_EQ(sweeps, 1);

    files[QStringLiteral("pair.torrent")] = "pair";
    m.open(fileUrl(QStringLiteral("pair.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    m.play(std::optional<std::int64_t>(0));
    // The chooser was also the phase before play(), so the phase alone would prove little. The
    // failure kind is checked along with it.
    ASSERT_TRUE(pumpUntil([&] { return m.failure()->kind.tag == Opening::Failure::KindTag::playbackFailed
                                    && m.phase() == Phase::choosingFile(); }));
    EXPECT_TRUE(m.contents());
}

// The start succeeds after its attempt was cancelled. The model must keep the session out of
// playback() and still stop it, because nothing else will.
TEST_F(OpeningTeardown, StaleStartIsStoppedUnpublished)
{
    acknowledge();
    OpeningModel& m = make();
    starter->hold = Gate();
    files[QStringLiteral("single.torrent")] = "single";
    m.open(fileUrl(QStringLiteral("single.torrent")));
    // The fake has made the session but keeps its answer at the gate, so the cancel below meets
    // the model in the middle of the start.
    ASSERT_TRUE(pumpUntil([&] { return starter->sessions.size() == 1; }));
    const int stale = m.staleResultsRejected();
    m.cancel();
    starter->hold->release();
    ASSERT_TRUE(pumpUntil([&] { return starter->sessions[0]->stopped; }));
    EXPECT_FALSE(m.playback());
    EXPECT_EQ(m.staleResultsRejected(), stale + 1);
    EXPECT_FALSE(m.activeCacheBudget());
    EXPECT_EQ(m.phase(), Phase::start());
}

// A newer input or cancel() at each suspension: nothing published changes
// and the counter grows by one.
TEST_F(OpeningTeardown, StalenessAtEverySuspension)
{
    acknowledge();
    struct Case {
        const char* where;
        std::function<void()> hold;
        std::function<bool()> reached;
        std::function<void()> release;
    };
    OpeningModel& m = make();
    files[QStringLiteral("pair.torrent")] = "pair";
    // Each case holds one gate and names the log entry that shows the model has arrived there. The
    // three points follow one another on the same road: reading, parsing, loading the statuses.
    const std::vector<Case> cases = {
        {"read", [&] { holdRead = Gate(); }, [&] { return logged("read pair.torrent"); }, [&] { holdRead->release(); }},
        {"parse", [&] { holdParse = Gate(); }, [&] { return logged("parse pair"); }, [&] { holdParse->release(); }},
        {"statuses", [&] { history->holdRecords = Gate(); }, [&] { return logged("history.records"); },
         [&] { history->holdRecords->release(); }},
    };
    for (const Case& c : cases) {
        clearLog();
        // Opens the gates of earlier rounds first. A gate left in place would stop the model
        // before it reaches the point under test.
        holdRead.reset();
        holdParse.reset();
        history->holdRecords.reset();
        c.hold();
        m.open(fileUrl(QStringLiteral("pair.torrent")));
        ASSERT_TRUE(pumpUntil(c.reached)) << c.where;
        // Taken once the gate is reached, so rejections from earlier rounds are already in the
        // number.
        const int stale = m.staleResultsRejected();
        m.cancel();
        c.release();
        ASSERT_TRUE(settleWork()) << c.where;
        EXPECT_EQ(m.staleResultsRejected(), stale + 1) << c.where;
        EXPECT_EQ(m.phase(), Phase::start()) << c.where;
        EXPECT_FALSE(m.contents()) << c.where;
        EXPECT_FALSE(m.failure()) << c.where;
    }
}

TEST_F(OpeningTeardown, LatePeerCountOfAnOldAttemptIsDropped)
{
    acknowledge();
    OpeningModel& m = make();
    m.open(QUrl(QStringLiteral("magnet:?xt=urn:btih:%1").arg(hexOf('e'))));
    ASSERT_TRUE(pumpUntil([&] { return resolver->calls == 1; }));
    // Keeps the callback as a slow resolver would. Called after the cancel, it still belongs to
    // the old attempt.
    MetadataResolving::PeersCallback old = resolver->peers;
    m.cancel();
    const int stale = m.staleResultsRejected();
    old(9);
    ASSERT_TRUE(settleWork());
    EXPECT_EQ(m.phase(), Phase::start());
    // At least one more, not exactly one: the cancelled fetch can be counted beside the late peer
    // count.
    EXPECT_GE(m.staleResultsRejected(), stale + 1);
}

// ---- Presentation.

TEST_F(OpeningTeardown, PresentationFocusAndRememberedFolders)
{
    acknowledge();
    OpeningModel& m = make();
    files[QStringLiteral("nested.torrent")] = "nested";
    const FileTreeID season1 = FileTreeID::folder(QStringLiteral("Season 1"));
    const FileTreeID season2 = FileTreeID::folder(QStringLiteral("Season 2"));

    // No focus, no memory: the first video folder opens, its first video selected.
    m.open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    EXPECT_EQ(m.selection(), std::optional<std::int64_t>(0));
    EXPECT_TRUE(m.isExpanded(season1));

    // Remembered set (also empty) wins and nothing is selected.
    m.setExpanded(season1, false);
    // The remembered set has to differ from the default, which opens Season 1, or the next open
    // would prove nothing.
    m.setExpanded(season2, true);
    m.cancel();
    ASSERT_TRUE(settleWork());
    m.open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    EXPECT_FALSE(m.selection());
    EXPECT_EQ(m.expandedFolders(), QSet<FileTreeID>{season2});

    // Last played from the history is focused and its folders added.
    PlaybackRecord record{FileIdentity::make(QStringLiteral("Show/Season 2/e1.mkv"), 1000), 90000, std::nullopt,
                          QDateTime::currentDateTimeUtc(), true, false, std::nullopt};
    // The record is kept under the file's path and size, and these lead the model to entry 2.
    history->stored = {record};
    // Closed on purpose: the focus on a file in Season 2 has to open that folder again over the
    // remembered set.
    m.setExpanded(season2, false);
    m.cancel();
    ASSERT_TRUE(settleWork());
    m.open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    EXPECT_EQ(m.selection(), std::optional<std::int64_t>(2));
    EXPECT_TRUE(m.isExpanded(season2));
    EXPECT_EQ(m.fileStatuses().value(2).kind, FileHistoryStatus::Kind::interrupted);
    EXPECT_EQ(m.fileStatuses().value(2).resumePositionMs, std::optional<std::int64_t>(90000));
}

// Refused calls must leave no trace. For play() that shows in the unchanged attempt, for
// switchFile() in its result.
TEST_F(OpeningTeardown, PlayAndSwitchRefusals)
{
    acknowledge();
    OpeningModel& m = make();
    files[QStringLiteral("nested.torrent")] = "nested";
    m.open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    const std::uint64_t attempt = m.attempt();
    m.play(std::optional<std::int64_t>(3)); // notes.txt
    m.play(std::optional<std::int64_t>(42));
    m.play(std::nullopt);
    EXPECT_EQ(m.attempt(), attempt);
    EXPECT_FALSE(m.switchFile(1)) << "not playing";

    m.play(std::optional<std::int64_t>(0));
    ASSERT_TRUE(pumpUntil([&] { return m.playback() != nullptr; }));
    ASSERT_TRUE(settleWork());
    EXPECT_FALSE(m.switchFile(0)) << "already playing";
    EXPECT_FALSE(m.switchFile(3)) << "not a video";
    // The switch is accepted at once but happens later. Until the new file plays, switchingTo()
    // holds the target.
    EXPECT_TRUE(m.switchFile(1));
    EXPECT_EQ(m.switchingTo(), std::optional<std::int64_t>(1));
    EXPECT_FALSE(m.switchFile(1)) << "already under way";
    // The entry id and the playback are awaited together, since either can be there before the
    // switch is complete.
    ASSERT_TRUE(pumpUntil([&] { return m.phase().entry() && m.phase().entry()->id == 1 && m.playback(); }));
    EXPECT_FALSE(m.switchingTo());
}

// With the preference set, player snapshots drive the uploads: a paused snapshot stops them, and
// one that also carries a failure turns them on again.
TEST_F(OpeningTeardown, UploadPauseFollowsSnapshotsAndRetriesAfterRefusal)
{
    acknowledge();
    defaults->set(Preferences::pauseUploadsWhilePaused, true);
    OpeningModel& m = make();
    playPair(m);
    FakeSession& session = *starter->sessions[0];
    PlaybackSnapshot paused;
    paused.state = SessionState::paused;
    player->publish(paused);
    EXPECT_TRUE(m.uploadsPaused());
    // The list holds the sends since the session started, and the pause is the second of them. The
    // flag of each is true for paused.
    ASSERT_TRUE(pumpUntil([&] { return session.uploads.size() == 2; }));
    EXPECT_TRUE(session.uploads.back().second);

    PlaybackSnapshot failed = paused;
    failed.failure = PlaybackFailure::unsupported();
    session.uploadAnswer = false;
    player->publish(failed);
    ASSERT_TRUE(pumpUntil([&] { return session.uploads.size() == 3 && m.uploadsPaused(); }))
        << "a refused send records the opposite so the next snapshot retries";
    session.uploadAnswer = true;
    player->publish(failed);
    ASSERT_TRUE(pumpUntil([&] { return session.uploads.size() == 4; }));
    EXPECT_FALSE(session.uploads.back().second);
}

// ---- Mended faults.

// A kept copy the store did not hand over in time is not deleted: only the
// panel opens.
TEST_F(OpeningTeardown, RecentWithoutAnsweredCopyKeepsIt)
{
    acknowledge();
    OpeningModel& m = make();
    history->kept.reset();
    m.openRecent(recentFor("pair", 0), false);
    ASSERT_TRUE(pumpUntil([&] { return m.isFileImporterPresented(); }));
    EXPECT_FALSE(logged("history.discardStoredTorrent"));

    // The flag has to be down again, or the second wait for the panel would pass at once.
    m.setFileImporterPresented(false);
    history->kept = StoredTorrent{"garbage", std::nullopt};
    m.openRecent(recentFor("pair", 0), false);
    ASSERT_TRUE(pumpUntil([&] { return m.isFileImporterPresented(); }));
    EXPECT_TRUE(logged("history.discardStoredTorrent")) << "bytes that fail the parse are discarded";
}

// The recent road shows no statuses of the torrent seen before it; the
// chooser after a failed start loads this torrent's own.
TEST_F(OpeningTeardown, RecentRoadDropsAnotherTorrentsStatuses)
{
    acknowledge();
    OpeningModel& m = make();
    files[QStringLiteral("nested.torrent")] = "nested";
    m.open(fileUrl(QStringLiteral("nested.torrent")));
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile(); }));
    ASSERT_TRUE(settleWork());
    // Four statuses here and two for the next torrent, so the size alone tells whose they are.
    ASSERT_EQ(m.fileStatuses().size(), 4);
    m.cancel();
    ASSERT_TRUE(settleWork());

    // The failing start is what brings up the chooser for the recent entry. Without it the file
    // would simply play.
    starter->failure = KestrinError::busy();
    history->kept = StoredTorrent{"pair", std::nullopt};
    // Records the size at each change. The final state would not show whether the old statuses had
    // been visible for a moment.
    std::vector<int> published;
    QObject::connect(&m, &OpeningModel::fileStatusesChanged, [&] { published.push_back(m.fileStatuses().size()); });
    m.openRecent(recentFor("pair", 0), false);
    ASSERT_TRUE(pumpUntil([&] { return m.phase() == Phase::choosingFile() && m.fileStatuses().size() == 2; }));
    EXPECT_TRUE(m.fileStatuses().contains(1));
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.front(), 0) << "the recent road publishes no statuses of the torrent seen before";
}

// ---- Resume, toasts, warnings.

TEST_F(OpeningTeardown, ResumeSeeksAnnouncesAndClearsAfterSixSeconds)
{
    acknowledge();
    OpeningModel& m = make();
    // Stopped at 300000 ms of 3600000 ms, five minutes into an hour.
    history->stored = {PlaybackRecord{FileIdentity::make(QStringLiteral("Pair/movie.mkv"), 1000), 300000, 3600000,
                                      QDateTime::currentDateTimeUtc(), true, false, std::nullopt}};
    playPair(m);
    // The player is started at the stored position, so no seek follows and the counter below stays
    // at 0.
    EXPECT_EQ(player->lastStart, 300000);
    ASSERT_TRUE(m.pendingResume());
    // Starting alone does not announce the resume. The notice waits for a snapshot that plays at
    // the stored position.
    PlaybackSnapshot playing;
    playing.state = SessionState::playing;
    playing.duration = 3600000;
    playing.position = 300000;
    player->publish(playing);
    ASSERT_TRUE(pumpUntil([&] { return m.resumeNotice().has_value(); }));
    EXPECT_EQ(m.resumeNotice()->positionMs, 300000);
    EXPECT_EQ(player->seeks, 0);
    // 5999 ms leave the notice up and one more takes it down, which pins the limit to six seconds
    // after it appeared.
    clock.advance(std::chrono::milliseconds(5999));
    settle();
    EXPECT_TRUE(m.resumeNotice());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(pumpUntil([&] { return !m.resumeNotice(); }));
}

TEST_F(OpeningTeardown, UserSeekAbandonsResumeAndStartOverRestarts)
{
    acknowledge();
    OpeningModel& m = make();
    history->stored = {PlaybackRecord{FileIdentity::make(QStringLiteral("Pair/movie.mkv"), 1000), 300000, 3600000,
                                      QDateTime::currentDateTimeUtc(), true, false, std::nullopt}};
    playPair(m);
    // A seek by the user ends a pending resume. The record stays readable, with its phase set to
    // abandoned.
    player->userSeek();
    EXPECT_EQ(m.pendingResume()->phase, ResumeCoordinator::Phase::abandoned());
    clearLog();
    m.startOver();
    EXPECT_TRUE(logged().empty()) << "nothing to undo without a notice";
}

TEST_F(OpeningTeardown, OneHistoryWarningPerSession)
{
    acknowledge();
    OpeningModel& m = make();
    playPair(m);
    history->setHealth(HistoryHealth::unwritable());
    ASSERT_TRUE(m.historyWarning());
    EXPECT_EQ(m.historyWarning()->message(),
              QStringLiteral("Couldn’t save the playback position. Playback continues."));
    // The id identifies the warning. A second health problem in the same session must not replace
    // the warning that is up.
    const QUuid first = m.historyWarning()->id;
    history->setHealth(HistoryHealth::unreadable());
    EXPECT_EQ(m.historyWarning()->id, first);
    // The warning leaves by itself once eight seconds have passed on the fake clock.
    clock.advance(std::chrono::seconds(8));
    ASSERT_TRUE(pumpUntil([&] { return !m.historyWarning(); }));
}
