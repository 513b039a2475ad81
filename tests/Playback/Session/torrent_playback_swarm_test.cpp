// One playback of a real torrent on a loopback swarm: start, the startup
// buffer over the real index, status and recovery sessions, curl reading
// through the URL while the engine downloads, the teardown and the neutral
// answers after it; start failures, cancelled starts, release without stop
// and the removal delay; and what the façade reads back (cache pressure, a
// storage fault mid-body, upload settings, recovery levels, subtitle
// fetches, the hold of a cancelled caller); a volume that fills while the
// startup buffer waits.

#include "Core/Session/CacheLimitNotice.h"
#include "Core/Session/SessionStatusModel.h"
#include "Playback/SessionRecoveryModel.h"
#include "Playback/TorrentPlayback.h"
#include "playback_swarm.h"
#include "support/tool_process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTcpServer>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace sessiontest;

// The instance is built on the first call and shared by every test of the suite. Building it does
// not fill it: SetUpTestSuite has to run make() before a test reads the torrent, the data or an
// entry.
SwarmMedia& media()
{
    static SwarmMedia instance;
    return instance;
}

class TorrentPlaybackSwarm : public ::testing::Test {
protected:
    // Runs once for the suite. A failed make() is stored as text, not asserted here, so that SetUp
    // can fail each test with the reason. The seeder gets port 0 and reports the port it really
    // has through port().
    static void SetUpTestSuite()
    {
        app();
        std::string failure;
        if (!media().make(failure))
            s_failure = failure;
        else
            s_seeder = std::make_unique<Seeder>(media().torrent, media().data, 0, 1500000);
    }
    static void TearDownTestSuite() { s_seeder.reset(); }

    void SetUp() override
    {
        // This check has to come first: when make() failed, s_seeder is still null and the port()
        // call below would go through a null pointer. A fatal failure in SetUp keeps the test body
        // from running.
        ASSERT_TRUE(s_failure.empty()) << s_failure;
        ASSERT_GT(s_seeder->port(), 0);
        root = QString::fromStdString((scratch.path() / "sessions").string());
        QDir().mkpath(root);
    }

    // Starts against the suite's seeder inside this test's root and waits for the result. A failed
    // start is recorded as a test failure and gives null, so callers must assert the pointer
    // before using it. The default budget is 64 * 1048576 = 67108864 bytes.
    std::shared_ptr<TorrentPlayback> startPlayback(const TorrentEntry& entry, std::int64_t budget = 64 * 1048576,
                                                   TorrentPlayback::PressureCallback pressure = {},
                                                   TorrentPlayback::SourceFailureCallback failure = {})
    {
        auto started = await(TorrentPlayback::start(*media().contents, entry, loopbackSwarm(s_seeder->port()),
                                                    SessionCacheBudget{budget}, UploadRateLimit::unlimited, root,
                                                    std::move(pressure), std::move(failure)));
        if (!started->value)
            ADD_FAILURE() << "start failed: " << (started->kestrinError() ? started->kestrinError()->what() : "?");
        return started->value ? *started->value : nullptr;
    }

    // Counts plain files as well as directories, so a stray file left in the sessions root fails
    // the check just like a session directory would.
    bool rootIsEmpty() const { return QDir(root).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty(); }

    // curl through the playback's URL, the event loop running meanwhile; the
    // body or nothing. Started with posix_spawn rather than QProcess, like
    // runProgram.
    static std::optional<QByteArray> curl(const QUrl& url, const QString& range = {})
    {
        // With --fail an HTTP error status becomes a non-zero exit, and a body cut short does so
        // by itself; both give nothing here. The 120 s limit lies below the 150 s bound of the
        // wait, so curl gives up before the test does.
        std::vector<std::string> args = {"--silent", "--show-error", "--fail", "--max-time", "120"};
        if (!range.isEmpty()) {
            args.push_back("--range");
            args.push_back(range.toStdString());
        }
        args.push_back(url.toString().toStdString());
        kestrin::test::ToolProcess process;
        if (!process.start(QStandardPaths::findExecutable("curl").toStdString(), args))
            return std::nullopt;
        // Set inside the wait's condition below. When that wait succeeds it holds a value, which
        // is why *exitCode may be read after the !finished test has been passed.
        std::optional<int> exitCode;
        const bool finished = pumpUntil([&] { return (exitCode = process.wait(20ms)).has_value(); }, 150s);
        if (!finished || *exitCode != 0)
            return std::nullopt;
        return QByteArray::fromStdString(process.standardOutput());
    }

    // A new fixture object is made for each test, so each test also gets its own scratch directory
    // and an empty sessions root.
    kestrin::test::ScratchDir scratch{"kestrin-playback-run"};
    QString root;
    // Static because the suite setup runs without a fixture object, and because one seeder serves
    // all the tests of the suite.
    static inline std::string s_failure;
    static inline std::unique_ptr<Seeder> s_seeder;
};

// The steps build on each other: the models begin before the buffer so they see the download, the
// reads come after the buffer is ready, and the neutral answers can be checked only once stop()
// has finished.
TEST_F(TorrentPlaybackSwarm, OnePlaybackInOrder)
{
    const TorrentEntry& entry = media().entry(".mp4");
    std::shared_ptr<TorrentPlayback> playback = startPlayback(entry);
    ASSERT_TRUE(playback);
    EXPECT_TRUE(QDir(QString::fromStdString(playback->sessionDirectory())).exists());
    // The session directory must be a direct child of the given root; otherwise the rootIsEmpty()
    // checks would look in the wrong place.
    EXPECT_EQ(QFileInfo(QString::fromStdString(playback->sessionDirectory())).dir().absolutePath(), QDir(root).absolutePath());
    EXPECT_TRUE(playback->lane()->label().rfind("playback-", 0) == 0);
    // The prefix "playback-" takes 9 characters, which leaves 8 for the part that follows it.
    EXPECT_EQ(playback->lane()->label().size(), 17u);

    SessionStatusModel status;
    // Nothing in this test moves this clock forward, so recovery steps timed by it do not come due
    // while the download runs. It is declared before the model that is given it and so is
    // destroyed after it.
    Async::ManualClock never;
    SessionRecoveryModel recovery(std::make_shared<NoPaths>(), std::make_shared<NoPower>(), 1, 30, 10,
                                  RecoveryPolicy::standard(), never);
    std::int64_t bestRate = 0;
    // Keeps the highest rate reported. The last report may already show a lower one, since the
    // download can be over by the time the curl reads end.
    QObject::connect(&status, &SessionStatusModel::statusChanged, [&] {
        if (status.status() && status.status()->downloadRate)
            bestRate = std::max(bestRate, *status.status()->downloadRate);
    });
    status.begin(playback);
    recovery.begin(playback, [] { return true; }, [] {});

    std::vector<StartupProgress> reported;
    auto progress = [&](const StartupProgress& p) { reported.push_back(p); };
    auto buffered = await(StartupBuffer::run(playback, 0, StartupBufferPolicy::opening(), progress, {}), 150s);
    ASSERT_TRUE(buffered->value);
    EXPECT_EQ(buffered->value->outcome, StartupBufferOutcome::ready());
    const StartupBufferPlan& plan = buffered->value->plan;
    // The plan must come from the file's real index. The checks that follow depend on it: the
    // target of 150000 ms is met without any limit cutting it down, and the bytes needed for it
    // are fewer than the whole file.
    ASSERT_TRUE(plan.index);
    EXPECT_EQ(plan.index->container, PlayableTimeIndex::Container::mp4);
    EXPECT_EQ(plan.limit, StartupBufferLimit::none);
    EXPECT_EQ(plan.targetMs, 150000);
    EXPECT_LT(plan.requiredBytes, entry.size);
    ASSERT_FALSE(reported.empty());
    // Compared exactly: the final report has to be a full 1.0, not a value rounded close to it.
    EXPECT_EQ(reported.back().fraction, 1.0);

    // Reads through the URL while the rest downloads.
    const std::optional<QByteArray> whole = curl(playback->url());
    ASSERT_TRUE(whole);
    // EXPECT_TRUE on a comparison, not EXPECT_EQ, so that a mismatch does not print two whole
    // media files.
    EXPECT_TRUE(*whole == QByteArray::fromStdString(media().mp4));
    const std::int64_t size = entry.size;
    // HTTP ranges include both ends, hence the + 1 in the substr below: 0-99 is 100 bytes. The
    // middle range is 70001 bytes, more than one 65536-byte piece, so it has to cross a piece
    // boundary. The third one is the last 1000 bytes of the file.
    for (const auto& [first, last] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 99}, {size / 2, size / 2 + 70000}, {size - 1000, size - 1}}) {
        const auto part = curl(playback->url(), QStringLiteral("%1-%2").arg(first).arg(last));
        ASSERT_TRUE(part);
        EXPECT_TRUE(*part == QByteArray::fromStdString(media().mp4.substr(first, last - first + 1)));
    }
    // Status reports arrive through the event loop, so a few more seconds are given for one with a
    // rate. The result of the wait is dropped because the next check decides.
    pumpUntil([&] { return bestRate > 0; }, 5s);
    EXPECT_GT(bestRate, 0);
    buffered->value->hold->release();

    status.end();
    recovery.end();
    // The observer belongs to the playback and may be called from another thread than this one, so
    // the vector is filled under a lock.
    std::mutex stepsLock;
    std::vector<CleanupStep> steps;
    playback->setStepObserver([&](const CleanupStep& step) {
        std::lock_guard guard(stepsLock);
        steps.push_back(step);
    });
    // Both calls are made before either is awaited, so the second arrives while the first teardown
    // is still under way. It has to join that teardown: same report, and no step run twice.
    auto first = capture(playback->stop());
    auto second = capture(playback->stop());
    ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }, 60s));
    ASSERT_TRUE(first->value && second->value);
    EXPECT_EQ(first->value->cleanupError, 0);
    EXPECT_EQ(*first->value, *second->value);
    // Exactly one pass in this order. A second teardown caused by the second stop() would show up
    // as four steps.
    EXPECT_EQ(steps, (std::vector<CleanupStep>{CleanupStep::stoppingTransfers(), CleanupStep::removingData(std::nullopt)}));
    EXPECT_FALSE(QDir(QString::fromStdString(playback->sessionDirectory())).exists());
    // A stop after the end answers with the report already made; the step count below stays at 2
    // because no new teardown runs.
    auto later = await(playback->stop());
    EXPECT_EQ(later->value, first->value);
    EXPECT_EQ(steps.size(), 2u);

    // Every later call answers its neutral value.
    EXPECT_EQ(await(playback->setUpload(UploadRateLimit::mebibytes1, true))->value, false);
    auto noCounters = await(playback->sessionCounters());
    // Two layers of optional: the outer one says that the call completed without an error, the
    // inner one, empty here, that a stopped session has no counters.
    ASSERT_TRUE(noCounters->value);
    EXPECT_FALSE(*noCounters->value);
    EXPECT_EQ(await(playback->verifiedBytes(0))->value, 0);
    auto hold = await(playback->openHold(0, 1000));
    ASSERT_TRUE(hold->value);
    // The caller still gets a hold object, one that holds nothing, so code that releases its hold
    // needs no special case for a closed session.
    EXPECT_FALSE((*hold->value)->isHeld());
    EXPECT_EQ(playback->demandSample(), std::nullopt);
    playback->setNetworkReachable(false);
    EXPECT_TRUE(await(playback->recovery(RecoveryLevel::reconnect))->value);
    EXPECT_EQ(await(playback->revalidateListener())->value, ListenerRevalidation::stopped);
    auto fetch = await(playback->fetchSubtitle(SubtitleFile{media().entry(".srt")}, 100000));
    // The fetch is the exception among these calls: it promises a file, for which there is no
    // neutral value, so it fails with sessionClosed.
    ASSERT_TRUE(fetch->kestrinError());
    EXPECT_EQ(fetch->kestrinError()->kind(), KestrinError::Kind::sessionClosed);
    // The URL, the entry and the budget stay readable after the stop.
    EXPECT_EQ(playback->url().scheme(), "http");
    EXPECT_EQ(playback->entry(), entry);
    EXPECT_EQ(playback->budget().bytes, 64 * 1048576);
    // The root is checked straight after the last reference goes, with no events run in between,
    // so the removal has to be complete by the time stop() has answered.
    playback.reset();
    EXPECT_TRUE(rootIsEmpty());
}

TEST_F(TorrentPlaybackSwarm, StartFailuresLeaveNothingBehind)
{
    TorrentEntry unknown = media().entry(".mp4");
    // The rest of the entry stays valid, so the id alone has to make the start fail.
    unknown.id = 999;
    // Filled only if the torrent has a padding file; without one the third case below is left out
    // instead of failing.
    std::optional<TorrentEntry> padding;
    for (const TorrentFile& file : media().contents->metadata.files) {
        if (file.isPadding) {
            padding = media().entry(".mp4");
            padding->id = file.index;
        }
    }
    // A sessions root the engine cannot create directories in.
    const QString blocked = QString::fromStdString((scratch.path() / "not-a-folder").string());
    // The temporary stream is closed at the end of this statement, so a plain file is on disk
    // under that path before the start tries to make a directory inside it.
    std::ofstream(blocked.toStdString()) << "x";

    struct Case {
        const char* name;
        TorrentEntry entry;
        QString root;
    };
    std::vector<Case> cases = {{"unknown file", unknown, root}, {"root is a file", media().entry(".mp4"), blocked}};
    if (padding)
        cases.push_back({"padding file", *padding, root});
    for (const Case& c : cases) {
        auto started = await(TorrentPlayback::start(*media().contents, c.entry, loopbackSwarm(s_seeder->port()),
                                                    SessionCacheBudget{64 * 1048576}, UploadRateLimit::unlimited,
                                                    c.root, {}, {}));
        EXPECT_FALSE(started->value) << c.name;
        ASSERT_TRUE(started->kestrinError()) << c.name;
        // A refused start must be told apart from a cancelled one, as callers treat a cancellation
        // as no failure at all.
        EXPECT_NE(started->kestrinError()->kind(), KestrinError::Kind::cancelled) << c.name;
        EXPECT_TRUE(rootIsEmpty()) << c.name;
    }
    // The lane thread may end a little after the failed start has answered, so its end is polled
    // for. "back-" is the tail of the label prefix "playback-".
    EXPECT_TRUE(pumpUntil([] { return threadsNamed("back-") == 0; }, 10s));

    // Cancelled before the start and while the start job runs.
    Async::Cancellation before;
    before.cancel();
    auto early = await(TorrentPlayback::start(*media().contents, media().entry(".mp4"), loopbackSwarm(s_seeder->port()),
                                              SessionCacheBudget{64 * 1048576}, UploadRateLimit::unlimited, root, {},
                                              {}, before));
    EXPECT_TRUE(early->cancelled());

    std::mutex lock;
    std::condition_variable wake;
    bool entered = false, go = false;
    // Parks the start job inside the lane until go is set, which gives the cancellation below a
    // fixed moment to arrive. The job has to run off the test thread, because that thread is the
    // one that sets go. Other jobs pass through untouched.
    TorrentPlayback::setLaneJobProbe([&](std::string_view job) {
        if (job != "start")
            return;
        std::unique_lock guard(lock);
        entered = true;
        wake.notify_all();
        wake.wait(guard, [&] { return go; });
    });
    Async::Cancellation during;
    auto running = capture(TorrentPlayback::start(*media().contents, media().entry(".mp4"),
                                                  loopbackSwarm(s_seeder->port()), SessionCacheBudget{64 * 1048576},
                                                  UploadRateLimit::unlimited, root, {}, {}, during));
    {
        std::unique_lock guard(lock);
        // The flag is read under the lock, so a job that got to the probe before this wait began
        // is not missed. No events run during this wait; the start has to reach its lane without
        // them.
        ASSERT_TRUE(wake.wait_for(guard, 10s, [&] { return entered; }));
    }
    // Comes before go is set, so the job is sure to find the cancellation when it goes on.
    during.cancel();
    {
        std::lock_guard guard(lock);
        go = true;
    }
    wake.notify_all();
    ASSERT_TRUE(pumpUntil([&] { return running->done; }, 60s));
    // The probe is static and captures this test's locals by reference. It is cleared once the
    // parked start has ended, before those locals go away and before another playback runs jobs.
    TorrentPlayback::setLaneJobProbe({});
    EXPECT_TRUE(running->cancelled());
    // The cancelled result may come before the cleanup is over, so the empty root and the end of
    // the lane are waited for together.
    EXPECT_TRUE(pumpUntil([&] { return rootIsEmpty() && threadsNamed("back-") == 0; }, 30s));
}

TEST_F(TorrentPlaybackSwarm, ReleasedWithoutStopAndTheRemovalDelay)
{
    {
        // Lives only until the end of this block. Dropping the last reference without a stop() is
        // the case under test.
        std::shared_ptr<TorrentPlayback> playback = startPlayback(media().entry(".mkv"));
        ASSERT_TRUE(playback);
    }
    // The last lane job shuts the engine down; the lane ends.
    EXPECT_TRUE(pumpUntil([&] { return rootIsEmpty() && threadsNamed("back-") == 0; }, 30s));

    std::shared_ptr<TorrentPlayback> playback = startPlayback(media().entry(".mkv"));
    ASSERT_TRUE(playback);
    // A setting of the class, not of one playback, given in seconds. It is put back to 0 below so
    // later teardowns are not slowed down.
    TorrentPlayback::setVerificationRemovalDelay(1.5);
    // Written by the step observer and polled here, possibly from different threads, hence atomic.
    // Zero stands for a step that has not been reported yet.
    std::atomic<qint64> removingAt{0};
    QElapsedTimer timer;
    timer.start();
    playback->setStepObserver([&](const CleanupStep& step) {
        if (step.kind() == CleanupStep::Kind::removingData)
            removingAt = timer.elapsed();
    });
    const std::string directory = playback->sessionDirectory();
    auto stopped = capture(playback->stop());
    ASSERT_TRUE(pumpUntil([&] { return removingAt.load() > 0; }, 30s));
    // The step is announced before the data goes, and the delay keeps the directory in place long
    // enough to see that.
    EXPECT_TRUE(fs::exists(directory));
    ASSERT_TRUE(pumpUntil([&] { return stopped->done; }, 30s));
    TorrentPlayback::setVerificationRemovalDelay(0);
    // Allows 100 ms less than the 1.5 s delay. If the step came at 20 ms, the stop may be seen to
    // end at 1420 ms or later, but not before.
    EXPECT_GE(timer.elapsed() - removingAt.load(), 1400);
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_EQ(stopped->value, TeardownReport{0});
}

TEST_F(TorrentPlaybackSwarm, ReadBackThroughTheFacade)
{
    const TorrentEntry& entry = media().entry(".mkv");
    // Guards both lists below. The callbacks capture them by reference, so lock and lists are
    // declared ahead of the playbacks and outlive them.
    std::mutex lock;
    std::vector<KNCachePressure> reports;
    std::vector<std::pair<KestrinError, QUrl>> failures;
    auto pressure = [&](const KNCachePressure& report) {
        std::lock_guard guard(lock);
        reports.push_back(report);
    };
    auto failure = [&](const KestrinError& error, const QUrl& url) {
        std::lock_guard guard(lock);
        failures.push_back({error, url});
    };
    std::shared_ptr<TorrentPlayback> playback = startPlayback(entry, 64 * 1048576, pressure, failure);
    ASSERT_TRUE(playback);

    // Ten quick upload settings: the engine ends on the tenth.
    std::vector<std::shared_ptr<Captured<bool>>> settings;
    const std::array<UploadRateLimit, 5> limits = {UploadRateLimit::kibibytes256, UploadRateLimit::mebibytes10,
                                                   UploadRateLimit::kibibytes512, UploadRateLimit::mebibytes2,
                                                   UploadRateLimit::mebibytes5};
    // The calls are not awaited one by one, so ten settings are pending together and must be
    // applied in order. The last has i = 9, and 9 % 5 = 4 picks mebibytes5, the value read back
    // from the engine below.
    for (int i = 0; i < 10; ++i)
        settings.push_back(capture(playback->setUpload(limits[i % 5], false)));
    ASSERT_TRUE(pumpUntil([&] { return std::all_of(settings.begin(), settings.end(), [](auto& s) { return s->done; }); }));
    for (auto& s : settings)
        EXPECT_EQ(s->value, true);
    std::int64_t engineLimit = 0;
    std::shared_ptr<KNGateStreamer> streamer = playback->streamer();
    // The engine is asked from a thread of its own; the join makes sure the answer is written
    // before it is compared.
    std::thread([&] { engineLimit = streamer->engineUploadRateLimit(); }).join();
    EXPECT_EQ(engineLimit, rawValue(UploadRateLimit::mebibytes5));

    // Recovery levels reach the engine and are counted.
    const std::uint64_t recoveriesBefore = streamer->recoveriesRun();
    for (RecoveryLevel level : {RecoveryLevel::refreshDemand, RecoveryLevel::reconnect, RecoveryLevel::dropConnections})
        await(playback->recovery(level));
    // Each level must count once: levels merged into one run, or dropped, would leave the counter
    // short of + 3.
    EXPECT_EQ(streamer->recoveriesRun(), recoveriesBefore + 3);
    auto counters = await(playback->sessionCounters());
    ASSERT_TRUE(counters->value && *counters->value);
    EXPECT_EQ((*counters->value)->budgetBytes, 64 * 1048576);
    EXPECT_TRUE((*counters->value)->downloadMap);
    EXPECT_EQ(await(playback->revalidateListener())->value, ListenerRevalidation::healthy);

    // The subtitle file, fetched whole; fetches cancelled before and after
    // the engine call.
    const SubtitleFile srt{media().entry(".srt"), SubtitleFile::Format::srt};
    auto fetched = await(playback->fetchSubtitle(srt, 100000));
    ASSERT_TRUE(fetched->value) << (fetched->kestrinError() ? fetched->kestrinError()->what() : "");
    EXPECT_EQ(slurp(fetched->value->toLocalFile().toStdString()), media().srt);
    Async::Cancellation before;
    before.cancel();
    EXPECT_TRUE(await(playback->fetchSubtitle(srt, 100000, before))->cancelled());
    {
        // With no peer to send the file, the engine cannot finish the fetch
        // before the cancellation arrives.
        QTcpServer closed;
        // Listening for a moment obtains a free port number from the system. After the close
        // nothing accepts connections there, so the playback gets a peer address that leads
        // nowhere.
        ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
        const int deadPort = closed.serverPort();
        closed.close();
        auto lonely = await(TorrentPlayback::start(*media().contents, entry, loopbackSwarm(deadPort),
                                                   SessionCacheBudget{64 * 1048576}, UploadRateLimit::unlimited, root,
                                                   {}, {}));
        // A start succeeds without any reachable peer, since it does not wait for data.
        ASSERT_TRUE(lonely->value);
        Async::Cancellation after;
        // capture() starts the fetch and returns without waiting for it, so the cancellation on
        // the next line comes after the call was made.
        auto pending = capture((*lonely->value)->fetchSubtitle(srt, 100000, after));
        after.cancel();
        ASSERT_TRUE(pumpUntil([&] { return pending->done; }, 10s));
        EXPECT_TRUE(pending->cancelled());
        EXPECT_EQ(await((*lonely->value)->stop())->value, TeardownReport{0});
    }
    // The limit of 10 bytes is below the file's size. This has to be refused as an error, although
    // the same file was already fetched under the larger limit.
    auto tooLarge = await(playback->fetchSubtitle(srt, 10));
    EXPECT_TRUE(tooLarge->kestrinError());
    EXPECT_FALSE(tooLarge->cancelled());

    // A hold whose caller was cancelled while the engine made it is closed.
    const auto consumersOpen = [&] {
        std::string text;
        std::thread([&] { text = streamer->statsJSON(); }).join();
        // A missing key reads as -1. That could not slip through, because the later check for
        // openBefore + 1 needs the number to move.
        return nlohmann::json::parse(text, nullptr, false).value("consumersOpen", -1);
    };
    // The statistic is refreshed when consumers open and close.
    (*await(playback->openHold(0, 1000))->value)->release();
    const int openBefore = consumersOpen();
    std::mutex probeLock;
    std::condition_variable wake;
    bool entered = false, go = false;
    // The same parking as for the start job, now for "hold": the lane stops at the probe, the
    // caller is cancelled, and only then is the hold made.
    TorrentPlayback::setLaneJobProbe([&](std::string_view job) {
        if (job != "hold")
            return;
        std::unique_lock guard(probeLock);
        entered = true;
        wake.notify_all();
        wake.wait(guard, [&] { return go; });
    });
    Async::Cancellation holdCancel;
    auto hold = capture(playback->openHold(1000, 1000000, holdCancel));
    {
        std::unique_lock guard(probeLock);
        ASSERT_TRUE(wake.wait_for(guard, 10s, [&] { return entered; }));
    }
    holdCancel.cancel();
    {
        std::lock_guard guard(probeLock);
        go = true;
    }
    wake.notify_all();
    ASSERT_TRUE(pumpUntil([&] { return hold->done; }, 10s));
    TorrentPlayback::setLaneJobProbe({});
    // The cancelled caller gets a value and no error, but the hold in it is not held, and the
    // consumer count is back at its starting value. A consumer left open here would have no owner
    // to close it.
    ASSERT_TRUE(hold->value);
    EXPECT_FALSE((*hold->value)->isHeld());
    EXPECT_EQ(consumersOpen(), openBefore);
    // A hold that is released closes its consumer; one released after the
    // playback went away does nothing.
    auto kept = await(playback->openHold(1000, 1000000));
    ASSERT_TRUE(kept->value);
    // Shows that the statistic does react to an open hold, which gives the equal counts before and
    // after it their meaning.
    EXPECT_EQ(consumersOpen(), openBefore + 1);
    (*kept->value)->release();
    EXPECT_EQ(consumersOpen(), openBefore);
    auto late = await(playback->openHold(0, 1000));
    // The stop has to finish cleanly while a hold is still open; the release that follows then
    // finds no session to act on.
    EXPECT_EQ(await(playback->stop())->value, TeardownReport{0});
    (*late->value)->release();

    // A budget below one piece: pressure state 3 and its notice. The report
    // can come before the start returns, so older ones are cleared first.
    {
        std::lock_guard guard(lock);
        reports.clear();
    }
    std::shared_ptr<TorrentPlayback> tiny = startPlayback(entry, 1000, pressure);
    ASSERT_TRUE(tiny);
    // The 100 bytes asked for would fit into the budget of 1000, but the 65536-byte piece they lie
    // in does not, and a piece can be verified only as a whole.
    EXPECT_FALSE(curl(tiny->url(), "0-99"));
    std::optional<CacheLimitNotice> notice;
    pumpUntil([&] {
        std::lock_guard guard(lock);
        for (const KNCachePressure& report : reports) {
            if (report.state == 3)
                notice = CacheLimitNotice::fromPressure(report);
        }
        return notice.has_value();
    }, 20s);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->shortfall.reason, CacheShortfallReason::pieceLargerThanBudget);
    EXPECT_EQ(notice->shortfall.budgetBytes, 1000);
    EXPECT_EQ(await(tiny->stop())->value, TeardownReport{0});

    // A storage fault injected mid-body cuts the response once, with the URL.
    std::shared_ptr<TorrentPlayback> faulty = startPlayback(entry, 64 * 1048576, {}, failure);
    ASSERT_TRUE(faulty);
    {
        std::lock_guard guard(lock);
        // The first playback was given the same callback. The list must be empty now, or the count
        // of one below could include a report from that session.
        EXPECT_TRUE(failures.empty());
    }
    // Counted in pieces from the start of the file, three quarters in, so that part of the body is
    // sent before the fault. For a file of 4194304 bytes it would be 3145728 / 65536 = 48.
    const std::int64_t faultPiece = (entry.size * 3 / 4) / 65536;
    std::int64_t firstPiece = -1;
    // The fault callback gets piece numbers of the whole torrent, so the piece in which the file
    // begins has to be added to the number within the file.
    for (const TorrentFile& file : media().contents->metadata.files) {
        if (file.index == entry.id)
            firstPiece = file.offset / 65536;
    }
    // The returned number is the errno the write fails with; 0 lets the write go ahead. Just one
    // piece is hit.
    faulty->streamer()->setWriteFault([&](std::int64_t piece) -> std::int32_t {
        return piece == firstPiece + faultPiece ? EIO : 0;
    });
    EXPECT_FALSE(curl(faulty->url()));
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard guard(lock);
        return !failures.empty();
    }, 10s));
    // Runs what is still queued, so a second report of the same fault would be in the list before
    // its size is checked.
    pumpPending();
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].second, faulty->url());
    }
    // Cleared while the locals it captures by reference still exist, and before the stop.
    faulty->streamer()->setWriteFault({});

    EXPECT_EQ(await(faulty->stop())->value, TeardownReport{0});
}


// The volume fills while the startup buffer waits: every write past the
// file's first two pieces fails with no space. The buffer ends with the
// engine's diskFull error instead of waiting for its stall limit, and the
// error is gone with the stopped session.
TEST_F(TorrentPlaybackSwarm, AFullVolumeEndsTheStartupBufferWithDiskFull)
{
    const TorrentEntry& entry = media().entry(".mp4");
    std::shared_ptr<TorrentPlayback> playback = startPlayback(entry);
    ASSERT_TRUE(playback);
    EXPECT_FALSE(playback->storageFailure());
    std::int64_t firstPiece = -1;
    for (const TorrentFile& file : media().contents->metadata.files) {
        if (file.index == entry.id)
            firstPiece = file.offset / 65536;
    }
    // Pieces from firstPiece + 2 on fail. With a file starting in piece 3, pieces 3 and 4 are
    // written and 5 gives ENOSPC. Pieces of files in front of it are not touched.
    playback->streamer()->setWriteFault([firstPiece](std::int64_t piece) -> std::int32_t {
        return piece >= firstPiece + 2 ? ENOSPC : 0;
    });

    auto buffered = await(StartupBuffer::run(playback, 0, StartupBufferPolicy::opening(), {}, {}), 150s);
    // The run itself completes with a value. The full volume is reported as a failed outcome
    // inside it, not as an error of the call.
    ASSERT_TRUE(buffered->value);
    const StartupBufferOutcome& outcome = buffered->value->outcome;
    EXPECT_EQ(outcome.kind, StartupBufferOutcome::Kind::failed);
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind(), KestrinError::Kind::diskFull);
    // Looks for the leading words only, because what follows the colon depends on the system.
    EXPECT_NE(std::string(outcome.failure->message()).find("the volume is out of space: "), std::string::npos)
        << outcome.failure->message();
    EXPECT_LT(outcome.progress.fraction, 1.0);
    // A failed outcome carries a hold too, and it has to be released just as after a ready one.
    buffered->value->hold->release();
    playback->streamer()->setWriteFault({});

    EXPECT_EQ(await(playback->stop())->value, TeardownReport{0});
    EXPECT_FALSE(playback->storageFailure());
}

TEST_F(TorrentPlaybackSwarm, ARealStallAndItsRecovery)
{
    // A slow seeder of our own, restartable on the same port.
    auto seeder = std::make_unique<Seeder>(media().torrent, media().data, 0, 150000);
    // Kept because the second seeder must listen on this same port: it is the one peer address the
    // playback was given.
    const int port = seeder->port();
    ASSERT_GT(port, 0);
    // Started by hand because startPlayback() would connect to the suite's seeder, which stays up
    // and would prevent the stall.
    auto started = await(TorrentPlayback::start(*media().contents, media().entry(".mp4"), loopbackSwarm(port),
                                                SessionCacheBudget{64 * 1048576}, UploadRateLimit::unlimited, root,
                                                {}, {}));
    ASSERT_TRUE(started->value);
    std::shared_ptr<TorrentPlayback> playback = *started->value;

    RecoveryPolicy ladder;
    // Follow-ups run only after 3 s without progress, so they start there.
    ladder.steps = {{3, RecoveryLevel::dropConnections}, {3.5, RecoveryLevel::reconnect},
                    {4, RecoveryLevel::dropConnections}};
    ladder.settleTime = 0.5;
    // Far shorter times than in the first test, and no manual clock is passed, so the stall
    // develops in real time within the 60 s wait.
    SessionRecoveryModel recovery(std::make_shared<NoPaths>(), std::make_shared<NoPower>(), 0.2, 3, 1, ladder);
    recovery.begin(playback, [] { return true; }, [] {});

    // A reader waits for the whole file while the seeder goes away.
    kestrin::test::ToolProcess reader;
    // Run as a process of its own, not through curl(), which would wait for the end of the body
    // while the test still has to stop the seeder.
    ASSERT_TRUE(reader.start(QStandardPaths::findExecutable("curl").toStdString(),
                             {"--silent", "--fail", "--max-time", "150", "--output",
                              (scratch.path() / "read.mp4").string(), playback->url().toString().toStdString()}));
    // Waits until data has moved, so the seeder goes away in the middle of a transfer and not
    // before it began.
    ASSERT_TRUE(pumpUntil([&] {
        auto sample = playback->demandSample();
        return sample && sample->progress > 0;
    }, 30s));
    // Has to free the port here: the new seeder below is constructed before the assignment
    // destroys this object.
    seeder->stop();
    ASSERT_TRUE(pumpUntil([&] { return recovery.isStalled(); }, 60s));
    EXPECT_GE(recovery.automaticEpisodes(), 1);
    ASSERT_FALSE(recovery.levelsRun().empty());
    // The ladder begins with dropConnections, so a reconnect in front is the recovery that ran
    // before the follow-ups. Finding dropConnections further on shows that the ladder was then
    // climbed.
    EXPECT_EQ(recovery.levelsRun().front(), RecoveryLevel::reconnect);
    EXPECT_NE(std::find(recovery.levelsRun().begin(), recovery.levelsRun().end(), RecoveryLevel::dropConnections),
              recovery.levelsRun().end());

    // The seeder is back on its port; the stalled card's retry reconnects.
    seeder = std::make_unique<Seeder>(media().torrent, media().data, port, 0);
    ASSERT_EQ(seeder->port(), port);
    // Read before the retry, so that any later rise in progress belongs to the recovery.
    const std::uint64_t before = playback->demandSample()->progress;
    recovery.retry();
    // The stalled state must clear at once, without events running and before any data has
    // arrived.
    EXPECT_FALSE(recovery.isStalled());
    ASSERT_TRUE(pumpUntil([&] {
        auto sample = playback->demandSample();
        return sample && sample->progress > before;
    }, 60s));
    std::optional<int> readerExit;
    ASSERT_TRUE(pumpUntil([&] { return (readerExit = reader.wait(20ms)).has_value(); }, 150s));
    // It is still the same curl process with its single request, and it was not told to retry.
    // Exit code 0 means the response stayed open through the stall and was then completed.
    EXPECT_EQ(readerExit, 0);
    EXPECT_EQ(slurp(scratch.path() / "read.mp4"), media().mp4);
    EXPECT_FALSE(recovery.isStalled());
    recovery.end();
    EXPECT_EQ(await(playback->stop())->value, TeardownReport{0});
}

} // namespace
