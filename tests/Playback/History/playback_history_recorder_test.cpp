// The history recorder over a fake snapshot source, a manual clock for its
// waits and the real store on real files, whose writes wait at a gate the
// test opens.

#include "recorder_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace {

using namespace recordertest;
using task_harness::pumpUntil;
using task_harness::start;

// Three files of one torrent. The history and the recents list treat them as separate entries,
// which the counts in the tests below rely on.
const TorrentIdentity Show = torrent(v1Key('a'));
const HistoryKey A = key(Show, QStringLiteral("Show/a.mkv"));
const HistoryKey B = key(Show, QStringLiteral("Show/b.mkv"));
const HistoryKey C = key(Show, QStringLiteral("Show/c.mkv"));

// Copies are accepted as they are, except that a test may hold the next
// validation until it releases it.
struct Validations {
    std::deque<std::shared_ptr<Async::OneShot<void>>> holds;
};

// Takes the pointer by value because the coroutine may be suspended after its caller has returned;
// the frame then keeps the queue alive.
QCoro::Task<std::optional<int>> acceptCopy(std::shared_ptr<Validations> validations)
{
    if (!validations->holds.empty()) {
        std::shared_ptr<Async::OneShot<void>> hold = validations->holds.front();
        // Removed before the wait, so one hold stops one validation and later ones pass. The local
        // copy keeps the hold alive meanwhile.
        validations->holds.pop_front();
        co_await hold->wait();
    }
    co_return 2;
}

// Lets a test poll for the end of a task that has no result. The flag is shared, so it outlives
// whichever of the test and the coroutine ends first.
QCoro::Task<void> completion(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

const std::optional<RecentSource> showSource = RecentSource{QStringLiteral("Show"), QByteArray("d4:infoe"), std::nullopt};

// Holds what a recorder needs and drives it by hand: play() and pause() publish snapshots and move
// uptime and date, advance() moves the clock for time-outs, and the gate decides when the store's
// writes go through. The recorders' timing refers back to this object's members, so the rig must
// stay in place and outlive them.
class Rig {
public:
    Rig()
    {
        task_harness::app();
        // The validator captures this copy of the pointer and not the rig, so the store can call
        // it without depending on the rig's address.
        auto checks = validations;
        store = std::make_shared<PlaybackHistoryStore>(
            std::make_unique<GatedStorage>(dir->path() + "/History", gate), HistoryMigrations::standard(), 2000, 2000,
            HistoryStorage::maxFileBytes, [checks](QByteArray, TorrentIdentity) { return acceptCopy(checks); });
    }

    ~Rig()
    {
        // The order matters. The gate opens first so that a held write can finish, then the
        // recorders go while the clock and source they use still exist. The condition that stays
        // false runs the loop for the full 50 ms, letting leftover continuations end before this
        // reference to the store is dropped.
        gate->open();
        recorders.clear();
        task_harness::pumpUntil([] { return false; }, 50ms);
        store.reset();
    }

    // A recorder attached to the fake source, after its start-up task.
    PlaybackHistoryRecorder& makeRecorder(bool waitForStartUp = true)
    {
        PlaybackHistoryRecorder::Timing timing;
        // Reads the member at each call, so the steps made by play() and pause() are seen by the
        // recorder without telling it.
        timing.clock = [this] { return uptime; };
        timing.date = [this] { return date; };
        timing.waitClock = &waits;
        recorders.push_back(std::make_unique<PlaybackHistoryRecorder>(store, timing));
        PlaybackHistoryRecorder& recorder = *recorders.back();
        recorder.attach(source);
        // A test that blocks the store passes false: the start-up load would not get through, and
        // waiting here would fail.
        if (waitForStartUp)
            EXPECT_TRUE(pumpUntil([&] { return recorder.hasLoadedRecents(); }));
        return recorder;
    }

    // Playing snapshots from `from` to `to` every 500 ms of uptime.
    void play(std::int64_t from, std::int64_t to)
    {
        // Both ends are included: play(0, 1000) publishes 0, 500 and 1000. Position and clock move
        // by the same half second, so the steps look like real watching and not like a seek.
        for (std::int64_t position = from; position <= to; position += 500) {
            uptime += 0.5;
            date = date.addMSecs(500);
            source.publish(playing(position));
        }
    }
    // Half a second passes here as well, but the position is the caller's, so a pause can report
    // the place already reached or a new one.
    void pause(std::int64_t position)
    {
        uptime += 0.5;
        date = date.addMSecs(500);
        source.publish(playing(position, false));
    }

    // Runs the event loop until the recorder has no write under way; false means the wait gave up.
    bool settled(PlaybackHistoryRecorder& recorder)
    {
        return pumpUntil([&] { return !recorder.isWriting(); });
    }

    // Begins `k` and watches its first second, stored.
    void watch(PlaybackHistoryRecorder& recorder, const HistoryKey& k, bool hasStoredRecord = false)
    {
        recorder.begin(k, hasStoredRecord, showSource);
        // One second of watching is what makes the first progress due: play(0, 500) stores
        // nothing, play(0, 1000) does.
        play(0, 1000);
        EXPECT_TRUE(settled(recorder));
    }

    // Waits until the store's thread is held at the gate.
    bool held() { return pumpUntil([&] { return gate->held() > 0; }); }

    // Moves the manual clock in small steps, letting the loop run between.
    void advance(std::chrono::milliseconds span)
    {
        for (auto done = 0ms; done < span; done += 100ms) {
            // A time-out may resume a coroutine that starts the next wait, and the loop must run
            // for that wait to be registered before time goes on. The minimum handles a remainder:
            // 250 ms go as 100, 100 and 50.
            waits.advance(std::min(100ms, span - done));
            task_harness::pumpUntil([] { return false; }, 5ms);
        }
    }

    // Asks the store directly, past the recorder. The outer optional tells whether the task
    // delivered a result, the inner one whether the file has a record.
    std::optional<PlaybackRecord> stored(const HistoryKey& k)
    {
        auto found = start(store->record(k));
        EXPECT_TRUE(task_harness::finish(found));
        return found->value ? *found->value : std::nullopt;
    }

    std::unique_ptr<QTemporaryDir> dir = scratch();
    std::shared_ptr<WriteGate> gate = std::make_shared<WriteGate>();
    std::shared_ptr<Validations> validations = std::make_shared<Validations>();
    std::shared_ptr<PlaybackHistoryStore> store;
    Async::ManualClock waits;
    double uptime = 1000.0;
    QDateTime date = at(0);
    FakeSnapshotSource source;
    std::vector<std::unique_ptr<PlaybackHistoryRecorder>> recorders;
};

// Snapshots, a tick and a pause arrive, but without begin() there is no session to credit them to.
TEST(PlaybackHistoryRecorder, NothingWithoutASession)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    rig.play(0, 3000);
    recorder.tick();
    rig.pause(3000);
    EXPECT_FALSE(recorder.isWriting());
    EXPECT_EQ(recorder.pendingCount(), 0u);
    // A default token means that no write has been issued yet.
    EXPECT_EQ(recorder.lastIssued(), HistoryWriteToken{});
    EXPECT_TRUE(rig.gate->documents().empty());
}

TEST(PlaybackHistoryRecorder, CoalescesUpdatesOfOneFileWhileTheWriterIsBusy)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    rig.gate->close();

    recorder.begin(A, false, showSource);
    rig.play(0, 1000); // first progress of A: the writer takes it and waits at the gate
    ASSERT_TRUE(rig.held());

    // A has not moved since its stored progress at 1000, so ending its session adds no further
    // update; the three documents counted at the end confirm it.
    recorder.begin(B, false, showSource);
    rig.play(0, 1000);  // first progress of B
    rig.pause(1200);    // replaces it, keeping B's place
    recorder.begin(C, false, showSource);
    rig.play(0, 1000);  // first progress of C, behind B
    // Counts B and C. The update of A has left the queue, as the writer holds it at the gate.
    EXPECT_EQ(recorder.pendingCount(), 2u);

    rig.gate->open();
    ASSERT_TRUE(rig.settled(recorder));
    const std::vector<QByteArray> documents = rig.gate->documents();
    ASSERT_EQ(documents.size(), 3u); // A, then one commit of B, then C
    const auto second = recordsIn(documents[1]);
    ASSERT_TRUE(second.count(B.file.path()));
    EXPECT_EQ(second.at(B.file.path()).positionMs, 1200);
    // C is still missing from the second document, so B was committed first and kept its place
    // although its update was replaced.
    EXPECT_FALSE(second.count(C.file.path()));
    EXPECT_EQ(recordsIn(documents[2]).at(C.file.path()).positionMs, 1000);
}

TEST(PlaybackHistoryRecorder, BeginEndsTheSessionWithItsOwnNumber)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    recorder.begin(A, false, showSource);
    const std::uint64_t first = recorder.session()->number;
    EXPECT_GE(first, 1u);
    rig.play(0, 1500); // first progress at 1000, then moves on
    // A token pairs the session's number with a count inside that session. The step from 1000 to
    // 1500 is not issued yet, so the count is still 1.
    EXPECT_EQ(recorder.lastIssued(), (HistoryWriteToken{first, 1}));

    // The final stop of A goes out under A's number; nobody awaits its flush.
    recorder.begin(B, false, showSource);
    EXPECT_EQ(recorder.lastIssued(), (HistoryWriteToken{first, 2}));
    EXPECT_EQ(recorder.session()->number, first + 1);
    rig.play(0, 1000);
    // The count starts again at 1 in the new session.
    EXPECT_EQ(recorder.lastIssued(), (HistoryWriteToken{first + 1, 1}));

    ASSERT_TRUE(rig.settled(recorder));
    ASSERT_TRUE(pumpUntil([&] { return rig.stored(A) && rig.stored(A)->positionMs == 1500; }));
}

// The recorders draw from one rising sequence. If the first begin gets n, the second recorder gets
// n + 1 and the third begin n + 2, so the two sessions at the end are one apart.
TEST(PlaybackHistoryRecorder, SessionNumbersAcrossRecorders)
{
    Rig rig;
    PlaybackHistoryRecorder& one = rig.makeRecorder();
    PlaybackHistoryRecorder& two = rig.makeRecorder();
    one.begin(A, false, std::nullopt);
    two.begin(B, false, std::nullopt);
    one.begin(C, false, std::nullopt);
    EXPECT_EQ(two.session()->number, one.session()->number - 1);
    EXPECT_GT(two.session()->number, 1u);
}

TEST(PlaybackHistoryRecorder, EndSessionTimesOutAndTheUpdateStillLands)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    rig.watch(recorder, A);

    rig.gate->close();
    rig.play(1500, 2500);
    // Ending the session brings the last position, 2500, into the write that the closed gate holds
    // back.
    auto ended = start(recorder.endSession());
    ASSERT_TRUE(rig.held());
    // Stops 100 ms short of the two-second limit; the next step reaches it, and the result turns
    // from pending to false.
    rig.advance(1900ms);
    EXPECT_FALSE(ended->done);
    rig.advance(100ms);
    ASSERT_TRUE(task_harness::finish(ended));
    EXPECT_EQ(ended->value, false);

    rig.gate->open();
    ASSERT_TRUE(rig.settled(recorder));
    // Reads the file through a fresh storage object, so the check covers what is on disk and not
    // what the store remembers.
    FileHistoryStorage files(rig.dir->path() + "/History");
    EXPECT_EQ(recordsIn(*files.read()).at(A.file.path()).positionMs, 2500);
}

TEST(PlaybackHistoryRecorder, EndSessionWithoutWorkIsSaved)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    auto ended = start(recorder.endSession());
    ASSERT_TRUE(task_harness::finish(ended));
    // Having nothing to write counts as saved, so the result is true and not a time-out.
    EXPECT_EQ(ended->value, true);

    // A session that never watched a second has nothing to store either.
    recorder.begin(A, false, std::nullopt);
    rig.play(0, 500);
    auto second = start(recorder.endSession());
    ASSERT_TRUE(task_harness::finish(second));
    EXPECT_EQ(second->value, true);
    EXPECT_TRUE(rig.gate->documents().empty());
}

TEST(PlaybackHistoryRecorder, RestartIsStoredOnlyForAPlayedOrStoredFile)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    recorder.begin(A, false, std::nullopt);
    rig.play(0, 500);
    // Half a second is too little to count as played and begin() said there is no stored record,
    // so the restart changes nothing: no token, and the settled position stays at 500.
    recorder.restartedFromBeginning();
    EXPECT_EQ(recorder.lastIssued(), HistoryWriteToken{});
    EXPECT_EQ(recorder.session()->tracker.settledPosition, 500);

    // The stored record alone is enough: B has not played at all, yet the restart issues the
    // session's first write.
    recorder.begin(B, true, std::nullopt);
    recorder.restartedFromBeginning();
    EXPECT_EQ(recorder.lastIssued(), (HistoryWriteToken{recorder.session()->number, 1}));
}

TEST(PlaybackHistoryRecorder, LatestRefreshWins)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    rig.watch(recorder, A);
    // Waiting for the entry lets the automatic refresh after the write pass, so that it does not
    // use up the hold queued next.
    ASSERT_TRUE(pumpUntil([&] { return recorder.recents().size() == 1; }));

    // The first refresh is held in its copy check while B is added and a
    // second refresh answers.
    auto hold = std::make_shared<Async::OneShot<void>>();
    rig.validations->holds.push_back(hold);
    auto firstDone = std::make_shared<bool>(false);
    // The returned task is dropped on purpose; the coroutine runs on by itself and reports through
    // the flag.
    completion(recorder.refreshRecents(), firstDone);
    rig.watch(recorder, B);
    auto secondDone = std::make_shared<bool>(false);
    completion(recorder.refreshRecents(), secondDone);
    ASSERT_TRUE(pumpUntil([&] { return *secondDone; }));
    ASSERT_EQ(recorder.recents().size(), 2u);

    // Lets the older refresh finish last. Its list was read before B was stored, so taking it over
    // would shrink the recents back to one entry.
    hold->succeed({});
    ASSERT_TRUE(pumpUntil([&] { return *firstDone; }));
    EXPECT_EQ(recorder.recents().size(), 2u);
}

TEST(PlaybackHistoryRecorder, RecentsCountAsLoadedAfterATimeOut)
{
    Rig rig;
    rig.gate->close();
    // Holds the store's thread in a write before the recorder starts.
    auto blocking = start(rig.store->commit(progress(A, 1000, 1), {1'000'000, 1}, std::nullopt));
    ASSERT_TRUE(rig.held());
    PlaybackHistoryRecorder& recorder = rig.makeRecorder(false);
    auto refreshed = std::make_shared<bool>(false);
    completion(recorder.refreshRecents(), refreshed);
    // Two seconds is the limit for the load. Afterwards the list counts as loaded though it is
    // empty, so whoever waits for it is not kept waiting by a blocked store.
    rig.advance(2000ms);
    ASSERT_TRUE(pumpUntil([&] { return *refreshed; }));
    EXPECT_TRUE(recorder.hasLoadedRecents());
    EXPECT_TRUE(recorder.recents().empty());
    rig.gate->open();
    EXPECT_TRUE(task_harness::finish(blocking));
}

TEST(PlaybackHistoryRecorder, ClearHistoryDuringASession)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    rig.watch(recorder, A, true);

    rig.gate->close();
    rig.pause(1500);            // taken by the writer, held at the gate
    ASSERT_TRUE(rig.held());
    rig.play(1500, 2000);
    rig.pause(2000);            // pending behind it
    EXPECT_EQ(recorder.pendingCount(), 1u);
    // Starting the task runs it up to its first wait, so the checks below see the queue and the
    // session already reset while the gate is still closed.
    auto cleared = start(recorder.clearHistory());
    EXPECT_EQ(recorder.pendingCount(), 0u);
    EXPECT_FALSE(recorder.session()->hasStoredRecord);
    EXPECT_FALSE(recorder.session()->tracker.hasPlayed);
    rig.gate->open();
    ASSERT_TRUE(task_harness::finish(cleared));
    EXPECT_EQ(cleared->value, true);
    ASSERT_TRUE(rig.settled(recorder));
    EXPECT_EQ(recorder.fileCount(), 0);
    // The write of 1500 was under way when the clear was asked for; the clear takes effect after
    // it, so that record is gone too.
    EXPECT_EQ(rig.stored(A), std::nullopt);

    // The running session stores again after a second of new watching.
    rig.play(3000, 3500);
    EXPECT_EQ(recorder.pendingCount(), 0u);
    rig.play(4000, 4000);
    ASSERT_TRUE(rig.settled(recorder));
    ASSERT_TRUE(rig.stored(A));
    EXPECT_EQ(rig.stored(A)->positionMs, 4000);
    // Polled, because the count follows the stored write with a delay.
    EXPECT_TRUE(pumpUntil([&] { return recorder.fileCount() == 1; }));
}

TEST(PlaybackHistoryRecorder, ListEditsWaitForNewWatching)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    rig.watch(recorder, A);
    ASSERT_TRUE(pumpUntil([&] { return recorder.recents().size() == 1; }));

    auto removed = start(recorder.removeFromRecents(recorder.recents().front()));
    EXPECT_TRUE(recorder.recents().empty()); // at once, before the store answers
    ASSERT_TRUE(task_harness::finish(removed));
    EXPECT_EQ(removed->value, true);

    // Pausing without new watching does not bring the file back.
    rig.pause(1000);
    ASSERT_TRUE(rig.settled(recorder));
    auto refreshed = std::make_shared<bool>(false);
    completion(recorder.refreshRecents(), refreshed);
    ASSERT_TRUE(pumpUntil([&] { return *refreshed; }));
    EXPECT_TRUE(recorder.recents().empty());

    // Watching on does.
    rig.play(1000, 2000);
    rig.pause(2000);
    ASSERT_TRUE(rig.settled(recorder));
    ASSERT_TRUE(pumpUntil([&] { return recorder.recents().size() == 1; }));
    EXPECT_EQ(recorder.recents().front().positionMs, 2000);
}

TEST(PlaybackHistoryRecorder, TimedOutRemovalStillReachesTheDisk)
{
    Rig rig;
    PlaybackHistoryRecorder& recorder = rig.makeRecorder();
    rig.watch(recorder, A);
    ASSERT_TRUE(pumpUntil([&] { return recorder.recents().size() == 1; }));
    // Copied, because the removal empties the list that the reference points into.
    const RecentEntry entry = recorder.recents().front();

    rig.gate->close();
    rig.pause(1500); // holds the store's thread in a write
    ASSERT_TRUE(rig.held());
    auto removed = start(recorder.removeFromRecents(entry));
    EXPECT_TRUE(recorder.recents().empty());
    rig.advance(2000ms);
    // The time-out of the removal leads into a refresh with a wait of its own. The clock may move
    // again only once that wait is registered, or the next advance would pass it by; the other
    // condition covers a task that has already ended.
    ASSERT_TRUE(pumpUntil([&] { return removed->done || rig.waits.sleepers() > 0; }));
    rig.advance(2000ms); // the refresh after it times out too
    ASSERT_TRUE(task_harness::finish(removed));
    // False says the removal was not confirmed in time, not that it was cancelled: the write goes
    // through once the gate opens.
    EXPECT_EQ(removed->value, false);

    rig.gate->open();
    ASSERT_TRUE(rig.settled(recorder));
    ASSERT_TRUE(pumpUntil([&] { return rig.stored(A) && rig.stored(A)->removedFromRecentsAt.has_value(); }));
    FileHistoryStorage files(rig.dir->path() + "/History");
    EXPECT_TRUE(recordsIn(*files.read()).at(A.file.path()).removedFromRecentsAt.has_value());
}

TEST(PlaybackHistoryRecorder, EndSessionOfAGoneRecorder)
{
    Rig rig;
    // Owned by the test and not by the rig, so that it can be destroyed while its task is still
    // held here.
    auto recorder = std::make_unique<PlaybackHistoryRecorder>(rig.store);
    recorder->begin(A, false, std::nullopt);
    QCoro::Task<bool> ending = recorder->endSession();
    recorder.reset();
    auto ended = start(std::move(ending));
    ASSERT_TRUE(task_harness::finish(ended));
    // The task must end with a value although its recorder is gone; either answer is accepted.
    ASSERT_TRUE(ended->value.has_value());
}

} // namespace

#include "playback_history_recorder_test.moc"
