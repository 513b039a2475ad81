// The uninstaller model over fake running instances, fake preferences, a
// fake home and a clock under the test's hand.

#include "Uninstaller/UninstallerModel.h"
#include "Uninstaller/support/ui_support.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;
using Phase = UninstallerModel::Phase;
using RowState = UninstallerModel::RowState;

namespace {

// Drives the model through its phases with the engine's run going on in the background. A test
// sets up the home, the process fake and the clock, starts or cancels a run, and pumps the event
// loop until the phase or a flag it waits for is reached. Holding the clock freezes the run in its
// wait for the quit, so the states in between can be observed. The last test covers copying and
// revealing paths, for which no run is needed.
struct ModelTest : ::testing::Test, UninstallerFixture {
    void SetUp() override { uiApplication(); }

    // Runs the event loop until the model has left `working`.
    static bool settle(UninstallerModel& model)
    {
        // startUninstall() sets `working` before it returns, so calling this right after it cannot
        // mistake the old resting phase for the end of the run.
        return pumpUntilUi([&] { return model.phase() != Phase::working; });
    }
};

TEST_F(ModelTest, RestingPhaseAtCreationAndRefresh)
{
    {
        UninstallerModel model(engine());
        EXPECT_EQ(model.phase(), Phase::nothingToRemove) << "everything absent";
    }
    addUnsealedCopy();
    {
        UninstallerModel model(engine());
        EXPECT_EQ(model.phase(), Phase::review) << "a skipped item keeps the review";
        // Nothing can be removed, yet the phase is review, so the skipped copy is still shown with
        // its reason.
        EXPECT_TRUE(model.inventory().removableItems().empty());
    }
    home.addUserData();
    UninstallerModel model(engine());
    EXPECT_EQ(model.phase(), Phase::review);
    EXPECT_FALSE(model.isBusy());
    EXPECT_FALSE(model.waitingForQuit());
    EXPECT_FALSE(model.isConfirming());
    EXPECT_TRUE(model.rowStates().empty());

    fs::remove_all(home.systemApps() / "Kestrin");
    // Empties the four base folders but makes them again, so that only their contents are missing.
    for (const auto& base : {home.config(), home.data(), home.cache(), home.state()})
        fs::remove_all(base), fs::create_directories(base);
    // The phase follows from a new inventory; the model does not notice changes on disk by itself.
    model.refresh();
    EXPECT_EQ(model.phase(), Phase::nothingToRemove);
}

TEST_F(ModelTest, StartUninstallOnlyFromReviewAndQuitFailed)
{
    UninstallerModel empty(engine());
    ASSERT_EQ(empty.phase(), Phase::nothingToRemove);
    empty.startUninstall();
    EXPECT_EQ(empty.phase(), Phase::nothingToRemove);
    EXPECT_TRUE(empty.rowStates().empty());

    addEverything();
    // Held before the run starts, so the wait cannot reach its limit while the checks below look
    // at the working phase.
    clock->hold(true);
    processes->running = true;
    processes->quitAfterRequests = -1; // never quits
    UninstallerModel model(engine());
    ASSERT_EQ(model.phase(), Phase::review);
    model.startUninstall();
    // No events have been pumped yet, so this phase and the rows were set by the call itself.
    EXPECT_EQ(model.phase(), Phase::working);
    EXPECT_TRUE(model.isBusy()) << "busy from the start of a run";
    // Absent and skipped items get a row too.
    ASSERT_EQ(model.rowStates().size(), model.inventory().items.size());
    for (const auto& [id, state] : model.rowStates())
        EXPECT_EQ(state, RowState::pending) << id.toStdString();
    const auto rowsBefore = model.rowStates();
    model.startUninstall(); // while working: nothing
    EXPECT_EQ(model.rowStates(), rowsBefore);

    clock->hold(false); // 30 s of virtual waiting pass at once
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(model.phase(), Phase::quitFailed);
    EXPECT_FALSE(model.waitingForQuit());
    EXPECT_TRUE(fs::exists(home.cache() / "com.tarrow.Kestrin")) << "nothing removed";

    // Try Again: a new run at once, with fresh rows.
    processes->setRunning(false);
    // Allowed from quitFailed without a refresh in between.
    model.startUninstall();
    EXPECT_EQ(model.phase(), Phase::working);
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model.phase(), Phase::finished);
    EXPECT_EQ(model.report()->outcome, UninstallOutcome::completed);
    EXPECT_FALSE(fs::exists(home.cache() / "com.tarrow.Kestrin"));
    // A copy, so that the comparison below would notice if the ignored call replaced the report.
    const auto report = *model.report();
    model.startUninstall(); // finished: nothing
    EXPECT_EQ(model.phase(), Phase::finished);
    EXPECT_EQ(*model.report(), report);

    model.refresh();
    // Only the refresh leaves the finished phase; it also drops the rows of the old run.
    EXPECT_EQ(model.phase(), Phase::nothingToRemove);
    EXPECT_TRUE(model.rowStates().empty());
}

TEST_F(ModelTest, IncompleteRunKeepsTheReportAndRowsFail)
{
    home.addUserData();
    addUnsealedCopy();
    UninstallerModel model(engine());
    model.startUninstall();
    ASSERT_TRUE(settle(model));
    ASSERT_EQ(model.phase(), Phase::finished);
    EXPECT_EQ(model.report()->outcome, UninstallOutcome::incomplete);
    ASSERT_EQ(model.report()->remaining().size(), 1u);
    const QString appPath = FakeHome::q(home.systemApps() / "Kestrin");
    EXPECT_EQ(model.report()->remaining()[0].path, appPath);
    for (const auto& item : model.inventory().items) {
        // Absent items end as done like removed ones; only the skipped copy, which is still on
        // disk, ends as failed.
        const RowState expected = item.path == appPath ? RowState::failed : RowState::done;
        EXPECT_EQ(model.rowStates().at(item.id), expected) << item.id.toStdString();
    }
    // Failed rows count as finished, so the count reaches the total also in an incomplete run.
    EXPECT_EQ(model.finishedCount(), static_cast<int>(model.rowStates().size()));
}

// Events and the report travel in order: when the final phase is set, every
// row already shows its end, and `isBusy` runs true, false (waiting), true
// (first removal), false.
TEST_F(ModelTest, EventsArriveInOrderBeforeTheFinalPhase)
{
    addEverything();
    processes->running = true;
    processes->quitAfterRequests = -1;
    clock->hold(true);
    UninstallerModel model(engine());
    std::vector<bool> busy;
    std::vector<Phase> phases;
    // Stays at -1 if the finished phase is never signalled, which keeps that case apart from 0,
    // the good result.
    int unfinishedAtEnd = -1;
    QObject::connect(&model, &UninstallerModel::isBusyChanged, [&] { busy.push_back(model.isBusy()); });
    QObject::connect(&model, &UninstallerModel::phaseChanged, [&] {
        phases.push_back(model.phase());
        // Counted inside the signal handler, at the moment of the phase change. Checking after
        // settle() would not notice rows that were updated a little late.
        if (model.phase() == Phase::finished)
            unfinishedAtEnd = static_cast<int>(model.rowStates().size()) - model.finishedCount();
    });
    model.startUninstall();
    ASSERT_TRUE(pumpUntilUi([&] { return model.waitingForQuit(); }));
    EXPECT_FALSE(model.isBusy()) << "waiting is not busy";
    EXPECT_EQ(model.finishedCount(), 0);
    // The process must stop before the clock is released. The other way round, the virtual 30 s
    // could pass first and the run would end in quitFailed.
    processes->setRunning(false); // Kestrin quits
    clock->hold(false);
    ASSERT_TRUE(settle(model));
    EXPECT_EQ(phases, (std::vector<Phase>{Phase::working, Phase::finished}));
    // Compared as an exact sequence, so a repeated signal without a change would fail as well.
    EXPECT_EQ(busy, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(unfinishedAtEnd, 0);
    EXPECT_EQ(model.report()->outcome, UninstallOutcome::completed);
}

TEST_F(ModelTest, CancelWhileWaitingRefreshesWithNothingRemoved)
{
    addEverything();
    processes->running = true;
    processes->quitAfterRequests = -1;
    clock->hold(true);
    UninstallerModel model(engine());
    const Inventory before = model.inventory();
    model.startUninstall();
    ASSERT_TRUE(pumpUntilUi([&] { return model.waitingForQuit(); }));
    // The clock is still held, so the run can end only through the cancel and not through the time
    // limit.
    model.cancelRun();
    ASSERT_TRUE(settle(model));
    // A cancelled run gives no finished phase: the model goes back to the resting phase, which is
    // review because everything is still there.
    EXPECT_EQ(model.phase(), Phase::review);
    EXPECT_FALSE(model.waitingForQuit());
    EXPECT_TRUE(model.rowStates().empty());
    EXPECT_EQ(model.inventory(), before);
}

TEST_F(ModelTest, DestroyedWhileWaitingStopsTheRun)
{
    addEverything();
    processes->running = true;
    processes->quitAfterRequests = -1;
    clock->hold(true);
    {
        // The inner scope destroys the model while its run is waiting; the destructor has to end
        // the run without help from the test.
        UninstallerModel model(engine());
        model.startUninstall();
        ASSERT_TRUE(pumpUntilUi([&] { return model.waitingForQuit(); }));
    }
    // Gives anything the ended run still had queued a chance to arrive now that the model is gone.
    pumpUi();
    EXPECT_TRUE(fs::exists(home.cache() / "com.tarrow.Kestrin"));
}

// Only the path and a skipped outcome are filled in; that is enough for remaining() to list each
// path.
UninstallReport reportWith(const std::vector<QString>& paths)
{
    UninstallReport report{UninstallOutcome::incomplete, {}};
    for (const QString& path : paths) {
        InventoryItem item;
        item.path = path;
        report.results.push_back(ItemResult{item, ItemOutcome::skipped(QStringLiteral("why"))});
    }
    return report;
}

TEST_F(ModelTest, CopiesAndRevealsRemainingPaths)
{
    UninstallerModel model(engine());
    struct Case {
        std::vector<QString> paths;
        QString text;
    };
    for (const Case& c : {Case{{"p1", "p2"}, "p1\np2"}, Case{{"only"}, "only"}, Case{{}, ""}}) {
        // Set anew for each case, so the case without paths shows that the clipboard is
        // overwritten with empty text and not left alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        model.copyRemainingPaths(reportWith(c.paths));
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text);
    }

    const QString kept = FakeHome::q(home.root() / "kept");
    writeText(home.root() / "kept", "x");
    std::vector<QStringList> revealed;
    model.setRevealer([&](const QStringList& paths) { revealed.push_back(paths); });
    // Paths that no longer exist are dropped before the revealer is called, so only the kept file
    // is passed on.
    model.revealRemaining(reportWith({FakeHome::q(home.root() / "gone"), kept}));
    model.revealRemaining(reportWith({FakeHome::q(home.root() / "gone")}));
    // Two calls give two entries, {kept} and an empty list.
    EXPECT_EQ(revealed, (std::vector<QStringList>{{kept}, {}})) << "sent also with none";
}

} // namespace
