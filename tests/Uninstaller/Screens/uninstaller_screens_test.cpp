// The uninstaller's window and screens on the offscreen platform: texts,
// order, enabled states, Return and Escape, the review and progress row
// rules; screenshots of every screen in light and dark palettes.

#include "Uninstaller/Components.h"
#include "Uninstaller/Screens.h"
#include "Uninstaller/Style.h"
#include "Uninstaller/UninstallerApp.h"
#include "Uninstaller/support/ui_support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QClipboard>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;
using Phase = UninstallerModel::Phase;
using RowState = UninstallerModel::RowState;

namespace {

QStringList texts(QWidget* root, const QString& objectName)
{
    QStringList out;
    for (auto* label : root->findChildren<QLabel*>(objectName))
        out << label->text();
    return out;
}

// Buttons of the screen, left to right, as "text" or "text (disabled)".
QStringList buttons(QWidget* screen)
{
    auto list = screen->findChildren<QPushButton*>();
    std::sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    QStringList out;
    for (auto* button : list)
        out << button->text() + (button->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
    return out;
}

QString headerTitle(QWidget* screen) { return screen->findChild<QLabel*>("headerTitle")->text(); }
QString headerDetail(QWidget* screen) { return screen->findChild<QLabel*>("headerDetail")->text(); }

struct ScreensTest : ::testing::Test, UninstallerFixture {
    std::unique_ptr<UninstallerApp> app;
    int terminations = 0;

    void SetUp() override { uiApplication(); }
    void TearDown() override
    {
        if (app)
            clock->hold(false);
        app.reset();
        pumpUi();
    }

    UninstallerWindow& open(Appearance appearance = Appearance::light)
    {
        setAppearance(appearance);
        app = std::make_unique<UninstallerApp>(home.context(), services());
        app->guard().setTerminate([this] { ++terminations; });
        app->model().setRevealer([](const QStringList&) {});
        app->window().show();
        pumpUi();
        return app->window();
    }
    QWidget* screen() const { return app->window().screen(); }
    UninstallerModel& model() const { return app->model(); }

    void shoot(const char* name, Appearance appearance)
    {
        screenshot(&app->window(), QStringLiteral("uninstaller-%1-%2").arg(name, appearanceName(appearance)));
    }
    void key(Qt::Key k)
    {
        app->window().activateWindow();
        pumpUi();
        QTest::keyClick(&app->window(), k);
        pumpUi();
    }
};

constexpr Appearance appearances[] = {Appearance::light, Appearance::dark};

TEST_F(ScreensTest, ReviewScreen)
{
    addEverything();
    writeText(home.root() / "opt" / "stray", "x"); // not Kestrin's
    for (Appearance appearance : appearances) {
        auto& window = open(appearance);
        EXPECT_EQ(window.objectName(), "uninstall");
        EXPECT_EQ(window.windowTitle(), "Uninstall Kestrin");
        EXPECT_EQ(window.width(), 540);
        ASSERT_EQ(screen()->objectName(), "review");
        EXPECT_EQ(headerTitle(screen()), "Uninstall Kestrin?");
        EXPECT_EQ(headerDetail(screen()), "This permanently removes Kestrin and its data for the user “tester”. "
                                          "Other users on this computer are not affected.");
        EXPECT_EQ(texts(screen(), "sectionTitle"), (QStringList{"Will be removed", "Stays on your computer"}));
        EXPECT_EQ(texts(screen()->findChild<QWidget*>("willBeRemoved"), "rowTitle"),
                  (QStringList{"Kestrin app", "Settings", "Playback history and positions", "Recent torrent copies",
                               "Temporary cache and update downloads", "Logs and saved window state"}));
        EXPECT_EQ(texts(screen()->findChild<QWidget*>("staysOnComputer"), "rowTitle"),
                  (QStringList{"Your original .torrent files, exports and downloaded files"}));
        EXPECT_EQ(buttons(screen()), (QStringList{"Cancel", "Uninstall…"}));
        for (auto* path : screen()->findChildren<QLabel*>("rowPath"))
            EXPECT_TRUE(path->textInteractionFlags() & Qt::TextSelectableByMouse);
        shoot("review", appearance);
    }

    // Return opens the confirmation; Return there cancels.
    key(Qt::Key_Return);
    ASSERT_TRUE(model().isConfirming());
    QMessageBox* box = app->window().confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Permanently remove Kestrin and its data?");
    EXPECT_EQ(box->informativeText(),
              "This can’t be undone. The app, your settings, playback history and positions, recent torrent copies "
              "and cache are deleted. If Kestrin is open, it is asked to quit first.");
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    EXPECT_EQ(box->buttonRole(box->findChild<QPushButton*>("uninstall")), QMessageBox::DestructiveRole);
    screenshot(box, QStringLiteral("uninstaller-confirmation-dark"));
    QTest::keyClick(box, Qt::Key_Return);
    pumpUntilUi([&] { return !model().isConfirming(); });
    EXPECT_FALSE(model().isConfirming());
    EXPECT_EQ(model().phase(), Phase::review);
    EXPECT_TRUE(fs::exists(home.cache() / "com.tarrow.Kestrin"));

    // Escape on the review quits.
    key(Qt::Key_Escape);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ScreensTest, ReviewRowRules)
{
    home.addUserData();
    fs::remove_all(home.data() / "com.tarrow.Kestrin" / "History" / "Torrents");
    addUnsealedCopy();
    const Inventory inventory = engine().buildInventory();
    const auto itemsIn = [&](ItemCategory category) {
        QStringList paths;
        for (const auto& item : inventory.itemsIn(category))
            paths << item.displayPath;
        return paths;
    };
    struct Case {
        ItemCategory category;
        QString symbol;
        std::optional<QString> trailing;
        bool warning;
    };
    for (const Case& c : {Case{ItemCategory::torrentCopies, "doc.on.doc", QString("Not found"), false},
                          Case{ItemCategory::cache, "internaldrive", QString("Found"), false},
                          Case{ItemCategory::app, "exclamationmark.triangle", std::nullopt, true}}) {
        const Screens::ReviewRow row = Screens::reviewRow(inventory, c.category);
        SCOPED_TRACE(row.title.toStdString());
        EXPECT_EQ(row.symbol, c.symbol);
        EXPECT_EQ(row.trailing, c.trailing);
        EXPECT_EQ(row.warning, c.warning);
        EXPECT_EQ(row.reason.has_value(), c.warning);
    }
    // Not found: every place looked at; found: only what is there.
    EXPECT_EQ(Screens::reviewRow(inventory, ItemCategory::torrentCopies).paths, itemsIn(ItemCategory::torrentCopies));
    const auto app = Screens::reviewRow(inventory, ItemCategory::app);
    EXPECT_TRUE(app.paths.contains(FakeHome::q(home.systemApps() / "Kestrin")));

    // Only skipped items: the review with "Uninstall…" disabled.
    fs::remove_all(home.config()), fs::remove_all(home.data()), fs::remove_all(home.cache()), fs::remove_all(home.state());
    for (Appearance appearance : appearances) {
        open(appearance);
        ASSERT_EQ(screen()->objectName(), "review");
        EXPECT_EQ(buttons(screen()), (QStringList{"Cancel", "Uninstall… (disabled)"}));
        auto* warning = screen()->findChild<QLabel*>("rowReason");
        ASSERT_NE(warning, nullptr);
        EXPECT_EQ(warning->palette().color(QPalette::WindowText), Style::systemOrange);
        shoot("review-skipped", appearance);
    }
    key(Qt::Key_Return);
    EXPECT_FALSE(model().isConfirming()) << "disabled default button";
}

TEST_F(ScreensTest, ProgressStatusTable)
{
    using S = Screens::ProgressStatus;
    const RowState p = RowState::pending, r = RowState::running, d = RowState::done, f = RowState::failed;
    struct Case {
        std::vector<RowState> states;
        S status;
    };
    for (const Case& c : {Case{{}, S::waiting}, Case{{p}, S::waiting}, Case{{f, p}, S::waiting},
                          Case{{d, p}, S::waiting}, Case{{r}, S::removing}, Case{{f, r}, S::removing},
                          Case{{d}, S::removed}, Case{{d, d}, S::removed}, Case{{f}, S::couldNotBeRemoved},
                          Case{{f, d}, S::couldNotBeRemoved}})
        EXPECT_EQ(Screens::progressStatus(c.states), c.status) << c.states.size();
}

TEST_F(ScreensTest, WaitingAndRemovingForms)
{
    addEverything();
    processes->running = true;
    processes->quitAfterRequests = -1;
    for (Appearance appearance : appearances) {
        clock->hold(true);
        open(appearance);
        model().startUninstall();
        // Right after the start, before any event: the removing form, all waiting.
        ASSERT_EQ(screen()->objectName(), "removing");
        EXPECT_EQ(headerTitle(screen()), "Removing Kestrin…");
        EXPECT_EQ(headerDetail(screen()), "Don’t restart your computer or open Kestrin until this finishes.");
        auto* bar = screen()->findChild<QProgressBar*>("progress");
        EXPECT_EQ(bar->value(), 0);
        EXPECT_EQ(bar->maximum(), static_cast<int>(model().rowStates().size()));
        QStringList rows, statuses;
        for (auto* row : screen()->findChildren<QWidget*>("progressRow")) {
            rows << row->findChild<QLabel*>("rowTitle")->text();
            statuses << row->property("status").toString();
        }
        EXPECT_EQ(rows, (QStringList{"Settings", "Playback history and positions", "Recent torrent copies",
                                     "Temporary cache and update downloads", "Logs and saved window state",
                                     "Kestrin app"}));
        EXPECT_EQ(statuses, QStringList(6, "waiting"));
        EXPECT_EQ(buttons(screen()), (QStringList{"Cancel (disabled)"}));
        EXPECT_TRUE(model().isBusy());
        EXPECT_FALSE(app->window().offersCloseButton()) << "no close button while removing";
        // Grabbed before the run's first event is delivered.
        QDir().mkpath(QStringLiteral(KESTRIN_SCREENSHOT_DIR));
        EXPECT_TRUE(app->window().grab().save(
            QStringLiteral(KESTRIN_SCREENSHOT_DIR "/uninstaller-removing-%1.png").arg(appearanceName(appearance))));

        ASSERT_TRUE(pumpUntilUi([&] { return model().waitingForQuit(); }));
        ASSERT_EQ(screen()->objectName(), "waiting");
        EXPECT_EQ(headerTitle(screen()), "Waiting for Kestrin to Quit…");
        EXPECT_EQ(headerDetail(screen()),
                  "Kestrin is saving your playback position and cleaning up its temporary files.");
        EXPECT_EQ(screen()->findChild<QProgressBar*>("progress")->maximum(), 0) << "indeterminate";
        EXPECT_EQ(buttons(screen()), (QStringList{"Cancel"}));
        EXPECT_TRUE(app->window().offersCloseButton()) << "closing is allowed while waiting";
        shoot("waiting", appearance);
        key(Qt::Key_Escape); // Cancel
        ASSERT_TRUE(pumpUntilUi([&] { return model().phase() != Phase::working; }));
        EXPECT_EQ(screen()->objectName(), "review");
        EXPECT_TRUE(app->window().offersCloseButton());
        EXPECT_TRUE(fs::exists(home.cache() / "com.tarrow.Kestrin"));
    }
}

TEST_F(ScreensTest, ProgressBarTotalIsAtLeastOne)
{
    // No rows at all: an engine-less model is not needed; an empty inventory
    // run still shows a bar over 1.
    clock->hold(true);
    processes->running = true;
    processes->quitAfterRequests = -1;
    addUnsealedCopy();
    open();
    model().startUninstall();
    auto* bar = screen()->findChild<QProgressBar*>("progress");
    EXPECT_GE(bar->maximum(), 1);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ScreensTest, QuitFailedScreen)
{
    addEverything();
    processes->running = true;
    processes->quitAfterRequests = -1;
    for (Appearance appearance : appearances) {
        open(appearance);
        model().startUninstall();
        ASSERT_TRUE(pumpUntilUi([&] { return model().phase() == Phase::quitFailed; }));
        ASSERT_EQ(screen()->objectName(), "quitFailed");
        EXPECT_EQ(headerTitle(screen()), "Kestrin Didn’t Quit");
        // Quit is in the application menu, named after the program.
        EXPECT_EQ(headerDetail(screen()),
                  "Nothing was deleted. Finish or stop playback, close any Kestrin dialog, then try again. If "
                  "Kestrin still doesn’t quit, choose Kestrin › Quit Kestrin yourself.");
        EXPECT_TRUE(app->window().offersCloseButton());
        EXPECT_EQ(screen()->findChild<QLabel*>("headerSymbol")->property("symbolName"),
                  "exclamationmark.triangle.fill");
        EXPECT_EQ(buttons(screen()), (QStringList{"Quit Uninstaller", "Try Again"}));
        shoot("quit-failed", appearance);
    }
    key(Qt::Key_Escape);
    EXPECT_EQ(terminations, 1);
    processes->setRunning(false);
    key(Qt::Key_Return); // Try Again, without a confirmation
    ASSERT_TRUE(pumpUntilUi([&] { return model().phase() == Phase::finished; }));
    EXPECT_EQ(model().report()->outcome, UninstallOutcome::completed);
}

TEST_F(ScreensTest, CompletedAndNothingToRemoveScreens)
{
    home.addUserData();
    for (Appearance appearance : appearances) {
        open(appearance);
        model().startUninstall();
        ASSERT_TRUE(pumpUntilUi([&] { return model().phase() == Phase::finished; }));
        ASSERT_EQ(screen()->objectName(), "completed");
        EXPECT_EQ(headerTitle(screen()), "Kestrin Was Uninstalled");
        const int absent = model().report()->alreadyAbsentCount();
        EXPECT_GT(absent, 0);
        EXPECT_EQ(headerDetail(screen()),
                  QString("The app and its data for “tester” were removed. Items that were already gone: %1. "
                          "Your original .torrent files and downloads were not touched.")
                      .arg(absent));
        EXPECT_EQ(buttons(screen()), (QStringList{"Quit"}));
        shoot("completed", appearance);
        key(Qt::Key_Return);
        EXPECT_EQ(terminations, 1);
        terminations = 0;
        home.addUserData();
    }
    for (const auto& base : {home.config(), home.data(), home.cache(), home.state()})
        fs::remove_all(base);
    for (Appearance appearance : appearances) {
        open(appearance);
        ASSERT_EQ(screen()->objectName(), "nothingToRemove");
        EXPECT_EQ(headerTitle(screen()), "Kestrin Isn’t Installed");
        EXPECT_EQ(headerDetail(screen()), "No Kestrin app or app data was found for “tester”. Nothing was changed.");
        EXPECT_EQ(buttons(screen()), (QStringList{"Quit"}));
        shoot("nothing-to-remove", appearance);
    }
    key(Qt::Key_Return);
    EXPECT_EQ(terminations, 1);
}

TEST_F(ScreensTest, IncompleteScreen)
{
    home.addUserData();
    addUnsealedCopy();
    for (Appearance appearance : appearances) {
        open(appearance);
        model().startUninstall();
        ASSERT_TRUE(pumpUntilUi([&] { return model().phase() == Phase::finished; }));
        ASSERT_EQ(screen()->objectName(), "incomplete");
        EXPECT_EQ(headerTitle(screen()), "Uninstall Incomplete");
        EXPECT_EQ(headerDetail(screen()), "Some items could not be removed. They are still on your computer:");
        EXPECT_EQ(texts(screen(), "rowTitle"), (QStringList{"Kestrin"}));
        EXPECT_EQ(texts(screen(), "rowPath"), (QStringList{FakeHome::q(home.systemApps() / "Kestrin")}));
        EXPECT_EQ(texts(screen(), "rowReason").size(), 1);
        EXPECT_LE(screen()->findChild<QScrollArea*>("remaining")->height(), 220);
        EXPECT_EQ(buttons(screen()), (QStringList{"Copy Paths", "Reveal in File Manager", "Quit", "Try Again"}));
        shoot("incomplete", appearance);
        home.addUserData();
    }
    screen()->findChild<QPushButton*>("copyPaths")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), FakeHome::q(home.systemApps() / "Kestrin"));
    key(Qt::Key_Escape);
    EXPECT_EQ(terminations, 1);
    // Try Again after the user removed the rest by hand: nothing to remove.
    fs::remove_all(home.systemApps() / "Kestrin");
    for (const auto& base : {home.config(), home.data(), home.cache(), home.state()})
        fs::remove_all(base);
    key(Qt::Key_Return);
    EXPECT_EQ(model().phase(), Phase::nothingToRemove);
}

TEST_F(ScreensTest, LongRemainingListScrolls)
{
    home.addUserData();
    open();
    UninstallReport report{UninstallOutcome::incomplete, {}};
    for (int i = 0; i < 12; ++i) {
        InventoryItem item;
        item.path = QStringLiteral("/home/tester/.local/share/com.tarrow.Kestrin/History/Torrents/file-%1.torrent").arg(i);
        report.results.push_back(ItemResult{item, ItemOutcome::skipped(QStringLiteral("Permission denied."))});
    }
    QWidget holder;
    holder.setFixedWidth(492);
    auto* layout = new QVBoxLayout(&holder);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* view = Screens::finishedView(model(), report, Screens::Actions{[] {}}, &holder);
    layout->addWidget(view);
    holder.show();
    pumpUi();
    auto* scroll = view->findChild<QScrollArea*>("remaining");
    EXPECT_EQ(scroll->height(), 220);
    EXPECT_GT(scroll->widget()->height(), 220) << "the list scrolls inside the area";
    EXPECT_EQ(Screens::lastPathComponent(report.results[3].item.path), "file-3.torrent");
    EXPECT_TRUE(view->findChild<QPushButton*>("tryAgain")->isVisible()) << "buttons stay below";
    screenshot(&holder, QStringLiteral("uninstaller-incomplete-long-light"));
}

} // namespace
