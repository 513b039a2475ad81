// The uninstall engine over a fake home with stand-in services and a clock
// that moves only when the engine sleeps: the quit phase, the item phase,
// the re-check and the report.

#include "Uninstaller/Core/UninstallEngine.h"
#include "Uninstaller/SafeRemover/safe_remover_fixture.h"
#include "Uninstaller/support/fakes.h"
#include "Uninstaller/support/step_clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <qcoro/qcorotask.h>

#include <sys/wait.h>

#include <thread>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;
using namespace std::chrono_literals;

namespace {

using Outcome = ItemOutcome::Kind;
using EventKind = UninstallEvent::Kind;

// A stand-in Kestrin: runs while `m_running`; a quit request stops it after
// `quitAfter` on the clock (never without one).
class FakeProcesses final : public ProcessControlling {
public:
    // Only a reference is kept, so the clock must outlive this object.
    explicit FakeProcesses(const StepClock& clock) : m_clock(clock) {}
    std::vector<RunningInstance> instances() const override
    {
        std::lock_guard lock(m_mutex);
        // The quit has no timer: it takes effect when somebody asks. With quitAfter at 5 s and a
        // request at time t, the first call at t + 5 s or later clears m_running, which is why
        // this const method writes mutable state.
        if (m_running && m_quitAt && m_clock.now() >= *m_quitAt)
            m_running = false;
        return m_running ? std::vector<RunningInstance>{{"stand-in"}} : std::vector<RunningInstance>{};
    }
    void requestQuit() const override
    {
        std::lock_guard lock(m_mutex);
        ++quitRequests;
        // Without quitAfter the request is only counted, and the fake runs on until
        // setRunning(false).
        if (quitAfter)
            m_quitAt = m_clock.now() + *quitAfter;
    }
    void setRunning(bool value)
    {
        std::lock_guard lock(m_mutex);
        m_running = value;
        // A deadline left from an earlier request would otherwise stop a restarted fake at the
        // next instances() call.
        m_quitAt.reset();
    }
    std::optional<UninstallClock::Duration> quitAfter;
    mutable int quitRequests = 0;

private:
    // Shared with the engine under test, so the engine's own sleeps bring the quit deadline
    // nearer.
    const StepClock& m_clock;
    mutable std::mutex m_mutex;
    mutable bool m_running = false;
    mutable std::optional<UninstallClock::TimePoint> m_quitAt;
};

// Every path below `root`, links not followed: to see that nothing changed.
std::set<std::string> listing(const fs::path& root)
{
    std::set<std::string> paths;
    // The default options do not descend into linked folders; a link is listed by its own path.
    // Only paths are compared, so a file whose contents changed would not show up here.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        paths.insert(it->path().string());
    return paths;
}

// Common ground for the engine tests. run() records the events and forwards them to a hook through
// which a test can change the world in the middle of a run. The clock is virtual, so waits of many
// seconds cost no real time.
struct EngineTest : ::testing::Test {
    FakeHome home;
    std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
    std::shared_ptr<InstalledAppVerifier> verifier = std::make_shared<InstalledAppVerifier>(testKeys().publicKey);
    std::shared_ptr<StepClock> clock = std::make_shared<StepClock>();
    // Dereferences the clock, so this member must stay declared after it.
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>(*clock);
    std::vector<UninstallEvent> events;
    // Called during the run for each event, after it has been recorded; leave it empty when a test
    // needs no interference.
    std::function<void(const UninstallEvent&)> alsoOnEvent;
    // A stop request cannot be taken back, so once a test has made one, its later calls of run()
    // start out cancelled.
    std::stop_source stop;

    fs::path canary() const { return home.config() / "org.other.App" / "keep"; }

    void SetUp() override
    {
        // These neighbours sit beside the places that are removed: a foreign folder in the config
        // base, a foreign file in the cache base and another application in the system folder.
        // canariesIntact() checks that all three survive.
        fs::create_directories(canary().parent_path());
        writeText(canary(), "other application's settings");
        writeText(home.cache() / "unrelated", "keep");
        fs::create_directories(home.systemApps() / "OtherApp");
    }

    UninstallEngine engine() const
    {
        return UninstallEngine(home.context(), UninstallEngine::Services{processes, preferences, verifier, clock});
    }
    Inventory inventory() const { return InventoryBuilder(home.context(), verifier, preferences).build(); }

    UninstallReport run(const Inventory& inv)
    {
        // The events then describe the latest run only, also in tests that run twice.
        events.clear();
        return engine().run(inv, [this](const UninstallEvent& e) {
            events.push_back(e);
            if (alsoOnEvent)
                alsoOnEvent(e);
        }, stop.get_token());
    }

    std::vector<EventKind> eventKinds() const
    {
        std::vector<EventKind> kinds;
        for (const auto& e : events)
            kinds.push_back(e.kind);
        return kinds;
    }

    bool canariesIntact() const
    {
        return readText(canary()) == "other application's settings" && readText(home.cache() / "unrelated") == "keep"
               && fs::is_directory(home.systemApps() / "OtherApp");
    }

    const ItemResult& result(const UninstallReport& report, const QString& id) const
    {
        for (const auto& r : report.results)
            if (r.item.id == id)
                return r;
        // The fallback below exists because a reference must be returned; it needs a report with
        // at least one result.
        ADD_FAILURE() << "no result " << id.toStdString();
        return report.results.front();
    }
    // Must match the id format of the inventory, since result() and the event hooks find items by
    // comparing these strings.
    QString cacheID() const { return "tree:" + FakeHome::q(home.cache() / "com.tarrow.Kestrin"); }
    QString appID(const fs::path& folder) const { return "app:" + FakeHome::q(folder / "Kestrin"); }
};

TEST_F(EngineTest, NotRunningRemovesEverythingInOrder)
{
    home.addUserData();
    preferences->setHasKeys(bundleIdentifier, true);
    const fs::path bundle = home.installCopy(home.userApps());
    // Taken once and compared by index below: result i and events 2i and 2i + 1 all belong to item
    // i.
    const Inventory inv = inventory();
    const UninstallReport report = run(inv);

    EXPECT_EQ(report.outcome, UninstallOutcome::completed);
    EXPECT_EQ(processes->quitRequests, 0);
    // With nothing running there is no waiting event, so the list holds exactly one pair for each
    // item, absent items included. For item 3 the pair is at 6 and 7.
    ASSERT_EQ(events.size(), 2 * inv.items.size());
    for (std::size_t i = 0; i < inv.items.size(); ++i) {
        EXPECT_EQ(events[2 * i].kind, EventKind::removing);
        EXPECT_EQ(events[2 * i].item, inv.items[i]);
        EXPECT_EQ(events[2 * i + 1].kind, EventKind::finished);
        EXPECT_EQ(events[2 * i + 1].outcome, report.results[i].outcome);
    }
    // Equal sizes also mean that the re-check after the removals added nothing.
    EXPECT_EQ(report.results.size(), inv.items.size());
    // Nested places go first; the folders around them are then removed whole.
    EXPECT_EQ(report.results[0].outcome, ItemOutcome::of(Outcome::removed)); // preferences keys
    EXPECT_EQ(report.results[2].outcome, ItemOutcome::of(Outcome::removed)); // History/Torrents
    EXPECT_EQ(result(report, appID(home.userApps())).outcome, ItemOutcome::of(Outcome::removed));
    // The missing system copy adds no third absence, because the copy in the user folder takes the
    // place of that entry in the inventory.
    EXPECT_EQ(report.alreadyAbsentCount(), 2); // the icon PNG and the MIME file were never there
    EXPECT_TRUE(report.remaining().empty());
    EXPECT_FALSE(fs::exists(bundle));
    EXPECT_FALSE(fs::exists(home.data() / "com.tarrow.Kestrin"));
    EXPECT_FALSE(fs::exists(home.config() / "com.tarrow.Kestrin"));
    EXPECT_FALSE(fs::exists(home.data() / "applications" / "com.tarrow.Kestrin.desktop"));
    EXPECT_TRUE(canariesIntact());
    EXPECT_EQ(preferences->removeAllCalls, 1);
}

TEST_F(EngineTest, WaitsForAQuitThenRemoves)
{
    home.addUserData();
    processes->setRunning(true);
    processes->quitAfter = 5s;
    const UninstallReport report = run(inventory());
    EXPECT_EQ(report.outcome, UninstallOutcome::completed);
    EXPECT_EQ(processes->quitRequests, 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, EventKind::waitingForQuit);
    const auto kinds = eventKinds();
    // The event is sent once for the whole wait, not once for each poll.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), EventKind::waitingForQuit), 1);
    // The fake counts as stopped when the time equals its deadline, so the 25th step is enough and
    // no further sleep follows.
    EXPECT_EQ(clock->sleeps, 25); // 5 s in steps of 0.2 s
    EXPECT_FALSE(fs::exists(home.cache() / "com.tarrow.Kestrin"));
}

TEST_F(EngineTest, DidNotQuitLeavesTheDiskUnchanged)
{
    home.addUserData();
    home.installCopy(home.systemApps());
    // quitAfter stays unset, so the request is counted but the fake never stops and the wait runs
    // to its limit.
    processes->setRunning(true);
    const auto before = listing(home.root());
    const UninstallReport report = run(inventory());
    EXPECT_EQ(report, (UninstallReport{UninstallOutcome::didNotQuit, {}}));
    EXPECT_EQ(eventKinds(), std::vector<EventKind>{EventKind::waitingForQuit});
    // The limit in steps: 150 sleeps of 0.2 s.
    EXPECT_EQ(clock->sleeps, 150); // 30 s
    EXPECT_EQ(listing(home.root()), before);
    EXPECT_EQ(preferences->removeAllCalls, 0);
}

TEST_F(EngineTest, CancelledDuringTheWaitEvenIfItQuitsThen)
{
    home.addUserData();
    processes->setRunning(true);
    clock->onSleep = [this] {
        // Both happen within the same sleep, so when the engine wakes it finds the process gone
        // and the stop requested. The cancel must win, otherwise removal would begin after the
        // user had called it off.
        if (clock->sleeps == 3) {
            processes->setRunning(false);
            stop.request_stop();
        }
    };
    const auto before = listing(home.root());
    EXPECT_EQ(run(inventory()), (UninstallReport{UninstallOutcome::cancelled, {}}));
    EXPECT_EQ(eventKinds(), std::vector<EventKind>{EventKind::waitingForQuit});
    EXPECT_EQ(listing(home.root()), before);

    // Cancelled while nothing runs: seen right before the item phase.
    EXPECT_EQ(run(inventory()), (UninstallReport{UninstallOutcome::cancelled, {}}));
    // run() cleared the events of the first run, and this one ends before it sends any: no wait
    // was needed and no item was started.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(listing(home.root()), before);
}

TEST_F(EngineTest, CancellingAfterTheFirstItemChangesNothing)
{
    home.addUserData();
    // The first event is the removing event of the first item, so the stop arrives when the item
    // phase has already begun. From then on the run goes to its end and does not leave a
    // half-removed state.
    alsoOnEvent = [this](const UninstallEvent&) { stop.request_stop(); };
    const Inventory inv = inventory();
    const UninstallReport report = run(inv);
    EXPECT_EQ(report.outcome, UninstallOutcome::completed);
    EXPECT_EQ(report.results.size(), inv.items.size());
}

TEST_F(EngineTest, RestartedDuringTheItemPhase)
{
    home.addUserData();
    // Makes the preferences item present in the inventory, so that the keys vanishing later
    // contradicts what was recorded.
    preferences->setHasKeys(bundleIdentifier, true);
    const Inventory inv = inventory();
    // Kestrin comes back once the preferences item is done, and clears its
    // own keys: the item recorded as present still fails.
    alsoOnEvent = [this](const UninstallEvent& e) {
        // Reacts to the removing event, which comes before the item's outcome is known. The
        // process is therefore running when the engine decides about the preferences, and even the
        // first result is a failure.
        if (e.kind == EventKind::removing && e.item.target.kind == ItemTarget::Kind::preferences) {
            processes->setRunning(true);
            preferences->setHasKeys(bundleIdentifier, false);
        }
    };
    const UninstallReport report = run(inv);
    EXPECT_EQ(report.outcome, UninstallOutcome::incomplete);
    const RemovalReason running = RemovalReason::make(RemovalReason::Kind::applicationRunning);
    // Preferences have no single path, so the bundle identifier stands in the place of the path.
    EXPECT_EQ(report.results[0].outcome, ItemOutcome::failed({{bundleIdentifier, running}}));
    EXPECT_EQ(result(report, cacheID()).outcome, ItemOutcome::failed({{FakeHome::q(home.cache() / "com.tarrow.Kestrin"), running}}));
    // An item with nothing on disk is still reported as absent while Kestrin runs; the running
    // instance fails only items that were there.
    EXPECT_EQ(result(report, appID(home.systemApps())).outcome, ItemOutcome::of(Outcome::alreadyAbsent));
    EXPECT_TRUE(fs::exists(home.cache() / "com.tarrow.Kestrin" / "sessions"));
    EXPECT_TRUE(fs::exists(home.config() / "com.tarrow.Kestrin" / "preferences.json"));
    const auto remaining = report.remaining();
    ASSERT_FALSE(remaining.empty());
    EXPECT_EQ(remaining[0], (RemainingPath{bundleIdentifier, "Kestrin is still running"}));
}

TEST_F(EngineTest, SkippedItemsKeepTheirText)
{
    const fs::path bundle = home.installCopy(home.userApps());
    // One file added after installation is enough to make the signature check fail, so the
    // inventory already marks this copy as skipped.
    writeText(bundle / "bin" / "extra", "x");
    const UninstallReport report = run(inventory());
    const QString text = "Skipped: not a verified Kestrin app (the code signature is not valid)";
    EXPECT_EQ(report.outcome, UninstallOutcome::incomplete);
    // The text set by the inventory passes unchanged into the outcome and from there into
    // remaining().
    EXPECT_EQ(result(report, appID(home.userApps())).outcome, ItemOutcome::skipped(text));
    EXPECT_EQ(report.remaining(), (std::vector<RemainingPath>{{FakeHome::q(bundle), text}}));
    EXPECT_TRUE(fs::exists(bundle / "bin" / "kestrin"));
}

TEST_F(EngineTest, ApplicationBundleChecksBeforeRemoval)
{
    const fs::path bundle = home.installCopy(home.userApps());
    Inventory inv = inventory();
    // Returns a reference into inv, which keeps the identity recorded for the first copy through
    // all the cases below. It throws when the id is missing, as there is no item to refer to.
    auto appItem = [&]() -> InventoryItem& {
        for (auto& i : inv.items)
            if (i.id == appID(home.userApps()))
                return i;
        throw std::runtime_error("no app item");
    };
    const QString path = FakeHome::q(bundle);
    const RemovalReason changed = RemovalReason::make(RemovalReason::Kind::changedSinceVerification);

    // No identity recorded: untouched.
    InventoryItem unrecorded = appItem();
    // Changes only the copy, so the recorded identity is still in inv for the next cases.
    unrecorded.target.identity.reset();
    // front() is the one listed item; whatever the re-check adds comes after it.
    EXPECT_EQ(run(Inventory{{unrecorded}, "tester"}).results.front().outcome, ItemOutcome::failed({{path, changed}}));
    EXPECT_TRUE(fs::exists(bundle / "bin" / "kestrin"));

    // Replaced by a copy that verifies but is another folder.
    fs::rename(bundle, home.root() / "old");
    // The first folder was renamed and not deleted, so both exist at once and are different
    // folders, although the new one has the same contents and passes verification. Only the
    // identity check can tell them apart.
    home.installCopy(home.userApps());
    EXPECT_EQ(run(Inventory{{appItem()}, "tester"}).results.front().outcome, ItemOutcome::failed({{path, changed}}));
    EXPECT_TRUE(fs::exists(bundle / "bin" / "kestrin"));

    // Replaced by a folder that does not verify.
    fs::remove_all(bundle);
    // An empty bin folder is not a bundle, so the reason is the text of the failed verification
    // and not the changed identity.
    fs::create_directories(bundle / "bin");
    EXPECT_EQ(run(Inventory{{appItem()}, "tester"}).results.front().outcome,
              ItemOutcome::failed({{path, RemovalReason::other("Not an app bundle")}}));
    EXPECT_TRUE(fs::exists(bundle / "bin"));
}

TEST_F(EngineTest, ACacheRecreatedByAnotherProcessReappears)
{
    home.addUserData();
    const fs::path cache = home.cache() / "com.tarrow.Kestrin";
    alsoOnEvent = [&](const UninstallEvent& e) {
        // At the finished event the cache folder is already gone and the re-check is still to
        // come, which is the gap this test needs.
        if (e.kind == EventKind::finished && e.item.id == cacheID()) {
            const pid_t pid = ::fork();
            // The child leaves through _exit so that it runs none of the destructors, exit
            // handlers or test code it inherited from the parent.
            if (pid == 0)
                ::_exit(::mkdir(cache.c_str(), 0700) == 0 ? 0 : 1);
            // Waiting for the child makes sure the folder exists before the callback returns and
            // the engine moves on.
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
    };
    const UninstallReport report = run(inventory());
    EXPECT_EQ(report.outcome, UninstallOutcome::incomplete);
    EXPECT_EQ(result(report, cacheID()).outcome,
              ItemOutcome::failed({{FakeHome::q(cache), RemovalReason::make(RemovalReason::Kind::reappeared)}}));
    // The event said removed; only the report knows better.
    for (const auto& e : events) {
        // An event keeps the outcome known when it was sent; the re-check corrects the result in
        // the report and sends no second event.
        if (e.kind == EventKind::finished && e.item.id == cacheID()) {
            EXPECT_EQ(e.outcome, ItemOutcome::of(Outcome::removed));
        }
    }
    EXPECT_EQ(report.remaining(), (std::vector<RemainingPath>{{FakeHome::q(cache), "It was created again after removal"}}));
}

TEST_F(EngineTest, ACopyAppearingDuringTheRunIsAppended)
{
    home.installCopy(home.systemApps());
    Inventory inv = inventory();
    // The hook captures this by reference, so setting it before the second run makes the same hook
    // install a damaged copy.
    bool damaged = false;
    alsoOnEvent = [&](const UninstallEvent& e) {
        // Waits for the last item, so the copy appears after all removals and only the re-check
        // can find it. inv is captured by reference too, so the id is right for the second run's
        // inventory as well.
        if (e.kind == EventKind::finished && e.item.id == inv.items.back().id) {
            const fs::path copy = home.installCopy(home.userApps());
            if (damaged)
                writeText(copy / "bin" / "extra", "x");
        }
    };
    UninstallReport report = run(inv);
    EXPECT_EQ(report.outcome, UninstallOutcome::incomplete);
    // One result more than the inventory had, added at the end for the copy that was not listed.
    ASSERT_EQ(report.results.size(), inv.items.size() + 1);
    EXPECT_EQ(report.results.back().item.id, appID(home.userApps()));
    EXPECT_EQ(report.results.back().outcome,
              ItemOutcome::failed({{FakeHome::q(home.userApps() / "Kestrin"), RemovalReason::make(RemovalReason::Kind::reappeared)}}));
    EXPECT_EQ(events.size(), 2 * inv.items.size()); // no event for it

    // Restores the starting point for the second run: the copy the hook made is deleted, and the
    // system copy that the first run removed is installed again.
    fs::remove_all(home.userApps() / "Kestrin");
    home.installCopy(home.systemApps());
    damaged = true;
    inv = inventory();
    report = run(inv);
    // A copy that does not verify is still reported as a failure, but with the text of its skipped
    // state as the reason instead of "reappeared".
    EXPECT_EQ(report.results.back().outcome,
              ItemOutcome::failed({{FakeHome::q(home.userApps() / "Kestrin"),
                                    RemovalReason::other("Skipped: not a verified Kestrin app (the code signature is not valid)")}}));
}

TEST_F(EngineTest, EmptyInventoryCompletesUnlessSomethingIsFound)
{
    UninstallReport report = run(Inventory{{}, "tester"});
    EXPECT_EQ(report, (UninstallReport{UninstallOutcome::completed, {}}));
    home.addUserData();
    report = run(Inventory{{}, "tester"});
    EXPECT_EQ(report.outcome, UninstallOutcome::incomplete);
    // The run removes nothing it was not given, so an inventory built afterwards still counts the
    // same places as the re-check did: one result for each removable item.
    EXPECT_EQ(report.results.size(), inventory().removableItems().size());
}

TEST_F(EngineTest, LinkRemovedAndAlreadyAbsentAreCounted)
{
    const fs::path elsewhere = home.root() / "cache-elsewhere";
    // A folder inside the link's target, to show that the removal takes the link and does not go
    // through it.
    fs::create_directories(elsewhere / "keep");
    fs::create_directory_symlink(elsewhere, home.cache() / "com.tarrow.Kestrin");
    const UninstallReport report = run(inventory());
    EXPECT_EQ(result(report, cacheID()).outcome, ItemOutcome::of(Outcome::linkRemoved));
    EXPECT_TRUE(fs::exists(elsewhere / "keep"));
    EXPECT_EQ(report.outcome, UninstallOutcome::completed);
    // The link is the only thing present, so every other result is an absence; absent items do not
    // keep a run from being completed.
    EXPECT_EQ(report.alreadyAbsentCount(), static_cast<int>(report.results.size()) - 1);
}

} // namespace

namespace {

TEST_F(EngineTest, RunsOnAWorkerThreadWithEventsInOrder)
{
    int argc = 1;
    char name[] = "uninstaller_engine_test";
    char* argv[] = {name, nullptr};
    // waitFor needs an event loop and therefore an application object, which refers to argc and
    // argv; both are declared first so that they outlive it.
    QCoreApplication app(argc, argv);
    home.addUserData();
    const Inventory inv = inventory();
    std::mutex mutex;
    std::vector<UninstallEvent> seen;
    std::set<std::thread::id> threads;
    // The engine is a temporary that is gone after this statement while the task is still to be
    // awaited, so the run must not depend on that object.
    auto task = engine().runOnWorker(inv, [&](const UninstallEvent& e) {
        // The callback runs on the worker, so the containers it shares with the test thread are
        // filled under the lock.
        std::lock_guard lock(mutex);
        seen.push_back(e);
        threads.insert(std::this_thread::get_id());
    }, std::stop_token());
    // Runs a local event loop until the task is done. No events arrive after that, so the checks
    // below read the containers without the lock.
    const UninstallReport report = QCoro::waitFor(std::move(task));
    EXPECT_EQ(report.outcome, UninstallOutcome::completed);
    ASSERT_EQ(seen.size(), 2 * inv.items.size());
    for (std::size_t i = 0; i < inv.items.size(); ++i)
        EXPECT_EQ(seen[2 * i].item.id, inv.items[i].id);
    // All events come from one thread, and the next check shows that it is not the one that
    // started the run.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

} // namespace
