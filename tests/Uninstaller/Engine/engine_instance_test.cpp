// The engine's quit phase against a real stand-in process that holds the
// instance lock and listens on the single-instance channel.

#include "Uninstaller/Core/UninstallEngine.h"
#include "Uninstaller/support/fakes.h"
#include "Uninstaller/support/step_clock.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;
using namespace std::chrono_literals;

namespace {

// Puts the engine in front of a real child process, so the quit request and the check for running
// instances cross a process boundary. SetUp gives the process control a channel folder under the
// fake home and startStandIn passes the same folder to the child, which is how the two sides meet.
// The tests take an inventory, run a new engine over it, and compare the report with the child's
// output and the disk.
struct EngineInstanceTest : ::testing::Test {
    FakeHome home;
    InstanceChannel::Options options;
    std::shared_ptr<FakePreferences> preferences = std::make_shared<FakePreferences>();
    std::shared_ptr<InstalledAppVerifier> verifier = std::make_shared<InstalledAppVerifier>(testKeys().publicKey);
    std::shared_ptr<InstanceProcessControl> processes;
    std::vector<std::unique_ptr<ToolProcess>> standIns;

    void SetUp() override
    {
        options.folder = FakeHome::q(home.root() / "channel");
        processes = std::make_shared<InstanceProcessControl>(options);
        home.addUserData();
    }

    void startStandIn(std::vector<std::string> args)
    {
        args.insert(args.begin(), options.folder.toStdString());
        ToolProcess& p = *standIns.emplace_back(std::make_unique<ToolProcess>());
        ASSERT_TRUE(p.start(KESTRIN_STAND_IN, args)) << p.error();
        // The child prints this only after its channel became primary, so from here on an engine
        // run has an instance to find. A failed ASSERT leaves only this helper; the calling test
        // goes on.
        ASSERT_EQ(p.readLine(10s), std::optional<std::string>("ready")) << p.standardError();
    }

    UninstallEngine engine() const
    {
        return UninstallEngine(home.context(),
                               UninstallEngine::Services{processes, preferences, verifier, std::make_shared<StepClock>(10)});
    }
    Inventory inventory() const { return InventoryBuilder(home.context(), verifier, preferences).build(); }
    QString cacheID() const { return "tree:" + FakeHome::q(home.cache() / "com.tarrow.Kestrin"); }
};

TEST_F(EngineInstanceTest, QuitsAfterADelay)
{
    EXPECT_TRUE(processes->instances().empty());
    startStandIn({"quit-after", "500"});
    EXPECT_FALSE(processes->instances().empty());
    std::vector<UninstallEvent::Kind> kinds;
    const UninstallReport report = engine().run(inventory(), [&](const UninstallEvent& e) { kinds.push_back(e.kind); });
    EXPECT_EQ(report.outcome, UninstallOutcome::completed);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), UninstallEvent::Kind::waitingForQuit);
    // The child flushes this line from its quit handler, so it shows that the request came over
    // the channel and the child did not end by itself.
    EXPECT_EQ(standIns.front()->readLine(5s), std::optional<std::string>("quit requested"));
    EXPECT_EQ(standIns.front()->wait(10s), std::optional<int>(0));
    EXPECT_FALSE(fs::exists(home.cache() / "com.tarrow.Kestrin"));
}

TEST_F(EngineInstanceTest, NeverQuitsLeavesEverything)
{
    startStandIn({"never"});
    const Inventory before = inventory();
    const UninstallReport report = engine().run(before, {});
    // The empty result list shows that the item phase never began.
    EXPECT_EQ(report, (UninstallReport{UninstallOutcome::didNotQuit, {}}));
    EXPECT_EQ(standIns.front()->readLine(5s), std::optional<std::string>("quit requested"));
    EXPECT_TRUE(standIns.front()->running());
    EXPECT_EQ(inventory(), before);
}

TEST_F(EngineInstanceTest, RestartedMidRun)
{
    const Inventory inv = inventory();
    // A new instance starts once the cache item is done.
    const UninstallReport report = engine().run(inv, [&](const UninstallEvent& e) {
        // startStandIn returns only after "ready", so the lock is held before this callback ends
        // and the engine goes on to the items after the cache.
        if (e.kind == UninstallEvent::Kind::finished && e.item.id == cacheID())
            startStandIn({"never"});
    });
    EXPECT_EQ(report.outcome, UninstallOutcome::incomplete);
    bool sawRunning = false;
    for (const ItemResult& r : report.results) {
        if (r.item.category == ItemCategory::logsAndState) {
            EXPECT_EQ(r.outcome, ItemOutcome::failed({{r.item.path, RemovalReason::make(RemovalReason::Kind::applicationRunning)}}));
            sawRunning = true;
        }
    }
    // Without this the test would also pass if the loop met no logs and state item.
    EXPECT_TRUE(sawRunning);
    EXPECT_FALSE(fs::exists(home.cache() / "com.tarrow.Kestrin"));
    EXPECT_TRUE(fs::exists(home.state() / "com.tarrow.Kestrin"));
}

} // namespace
