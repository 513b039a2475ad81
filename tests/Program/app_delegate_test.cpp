// The application delegate over a fake opening workflow: command states,
// start-up order, inputs and resume, the quit sources, and the quit's
// preparation and its undoing.

#include "Program/AppDelegate.h"
#include "App/Launcher/UninstallerLauncher.h"
#include "App/Shell/AppMenus.h"
#include "App/Shell/WindowRegistry.h"
#include "Core/Async/ManualClock.h"
#include "Core/Async/OneShot.h"
#include "Core/History/ResumeLastArgument.h"
#include "Core/Legal/LicenseGate.h"
#include "Core/Platform/AppPaths.h"
#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"
#include "Playback/Player/PlayerAdapter.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Creates the application on the first call and returns the same one afterwards. QApplication
// keeps a reference to argc and uses argv for its whole life, so both are static as well.
QApplication& app()
{
    static int argc = 1;
    static char name[] = "app_delegate_test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's own statics are gone by the time a static
    // application would be.
    static QApplication* application = new QApplication(argc, argv);
    return *application;
}

// Takes the pointer by value: the coroutine frame then shares ownership, and the shot outlives the
// caller while the wait is suspended.
QCoro::Task<void> awaitShot(std::shared_ptr<Async::OneShot<bool>> shot)
{
    co_await shot->wait();
}

// Stays suspended until the shot completes, then reports no step. FakeOpening completes it in its
// destructor, so a test sees no cleanup step while it runs.
QCoro::Task<std::optional<CleanupStep>> noStep(std::shared_ptr<Async::OneShot<bool>> never)
{
    co_await never->wait();
    co_return std::nullopt;
}

// Writes down what the delegate asks for, in order, and lets a test decide when asynchronous work
// ends. The plain flags are the answers to the delegate's questions; completing sweepDone or
// shutdownDone lets the matching task finish.
struct FakeOpening final : OpeningPort {
    std::vector<QString> calls;
    std::vector<QUrl> opened;
    std::vector<HistoryKey> resumed;
    bool quitting = false;
    bool work = false;
    bool atStart = true;
    std::shared_ptr<Async::OneShot<bool>> sweepDone = std::make_shared<Async::OneShot<bool>>();
    std::shared_ptr<Async::OneShot<bool>> shutdownDone = std::make_shared<Async::OneShot<bool>>();
    std::shared_ptr<Async::OneShot<bool>> never = std::make_shared<Async::OneShot<bool>>();
    std::function<bool()> admission;

    // Work still pending ends with the workflow, as the real one's does.
    ~FakeOpening() override
    {
        // A test may already have completed one of these with true, so this relies on a second
        // succeed() being harmless.
        for (const auto& shot : {sweepDone, shutdownDone, never})
            shot->succeed(false);
    }

    // One flag answers both this and isPlaying(), so the two cannot contradict each other.
    bool isAtStart() const override { return atStart; }
    bool isPlaying() const override { return !atStart; }
    bool isQuitting() const override { return quitting; }
    void setQuitting(bool value) override
    {
        quitting = value;
        calls.push_back(value ? "setQuitting(true)" : "setQuitting(false)");
    }
    void closeSheets() override { calls.push_back("closeSheets"); }
    bool hasWorkToRelease() const override { return work; }
    bool isCheckpointSaved() const override { return true; }
    // Noted in calls at once but pending until the test completes shutdownDone, which leaves room
    // to look at the state between the request and its end.
    QCoro::Task<void> shutdown() override
    {
        calls.push_back("shutdown");
        return awaitShot(shutdownDone);
    }
    void cancel() override { calls.push_back("cancel"); }
    QCoro::Task<std::optional<CleanupStep>> nextCleanupStep() override { return noStep(never); }
    void open(const QUrl& url) override { opened.push_back(url); }
    // The shot is completed before anyone waits on it, so a resume needs no further help from the
    // test. The stored torrent is ignored; only the key is kept.
    QCoro::Task<void> resumeAfterRelaunch(HistoryKey key, std::optional<StoredTorrent>) override
    {
        resumed.push_back(key);
        auto done = std::make_shared<Async::OneShot<bool>>();
        done->succeed(true);
        return awaitShot(done);
    }
    QCoro::Task<void> recoverAbandonedSessions() override
    {
        calls.push_back("sweep");
        return awaitShot(sweepDone);
    }
    std::optional<RelaunchSource> relaunchSource() const override { return std::nullopt; }
    void presentFileImporter() override { calls.push_back("fileImporter"); }
    void presentMagnetSheet() override { calls.push_back("magnetSheet"); }
    void setAdmission(std::function<bool()> value) override
    {
        admission = std::move(value);
        calls.push_back("setAdmission");
    }
    void setOnWorkFinished(std::function<void()>) override { calls.push_back("setOnWorkFinished"); }
    void reapplyUploadSettings() override { calls.push_back("reapplyUploadSettings"); }
    std::optional<SessionCacheBudget> activeCacheBudget() const override { return std::nullopt; }
    QWidget* makeRootView(std::function<void()>) override { return nullptr; }

    // Compares the whole text, so setQuitting(true) and setQuitting(false) are counted apart.
    int count(const QString& call) const { return int(std::count(calls.begin(), calls.end(), call)); }
};

// Gives an equal key on each call, so a test can encode one into an argument and compare the
// resumed key with a fresh one.
HistoryKey sampleKey()
{
    return HistoryKey{TorrentIdentity::make(QStringLiteral("v1:") + QString(40, QLatin1Char('a')), {}),
                      FileIdentity::make(QStringLiteral("Movie/clip.mkv"), 1000)};
}

// A delegate with its surroundings replaced: preferences in a temporary folder, a manual clock, a
// fake workflow and a recorded exit. The delegate holds pointers to defaults and clock and its
// callbacks write to opening and exits, so it is declared last and must go first.
struct Shell {
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("preferences.json"))};
    Async::ManualClock clock;
    // Not owned: the delegate owns the workflow. Null until the delegate calls makeOpening, which
    // some tests rely on, and not to be used once the delegate is gone.
    FakeOpening* opening = nullptr;
    std::vector<int> exits;
    std::unique_ptr<AppDelegate> delegate;

    // The application must exist before any widget is made, and the agreement must be stored
    // before the delegate is built, since tests ask for the licence state right after
    // construction.
    explicit Shell(QStringList extraArguments = {}, bool accepted = true)
    {
        app();
        if (accepted)
            acceptAgreement();
        AppDelegate::Options options;
        // As in argv, the first entry is the program name and the real arguments follow it.
        options.arguments = QStringList{QStringLiteral("kestrin")} + extraArguments;
        options.defaults = &defaults;
        options.relaunchDirectory = folder.filePath(QStringLiteral("Relaunch"));
        options.licenseDirectory = QStringLiteral(KESTRIN_LICENSES_DIR);
        options.clock = &clock;
        options.makesHarnessPlayer = false;
        // Keeps a plain pointer before ownership passes to the delegate, so the test can still
        // reach the fake.
        options.makeOpening = [this](AppDelegate&) {
            auto made = std::make_unique<FakeOpening>();
            opening = made.get();
            return made;
        };
        // Noted instead of carried out, so the test process survives and can count how often the
        // delegate wanted to exit.
        options.exit = [this](int status) { exits.push_back(status); };
        delegate = std::make_unique<AppDelegate>(std::move(options));
    }

    // The coroutines the delegate left waiting end on the event loop.
    ~Shell()
    {
        delegate.reset();
        settle();
    }

    // Stores the version that ships in the licence folder, read at run time, so a new licence text
    // does not break the tests. ASSERT_TRUE needs a function returning void, so it could not stand
    // in the constructor itself; when it fails, only this function returns early.
    void acceptAgreement()
    {
        const std::optional<QString> version = LicenseGate::shippedVersion(QStringLiteral(KESTRIN_LICENSES_DIR));
        ASSERT_TRUE(version);
        PreferenceValue::Dictionary record{{QStringLiteral("version"), PreferenceValue(*version)},
                                           {QStringLiteral("date"), PreferenceValue(QDateTime::currentDateTimeUtc())}};
        defaults.set(Preferences::licenseAccepted, record);
    }

    // The three start-up steps in the order the application takes them, then one pass of the event
    // loop for what they queued.
    void launch()
    {
        delegate->willFinishLaunching();
        delegate->showInitialWindows();
        delegate->didFinishLaunching();
        QCoreApplication::processEvents();
    }

    // Several passes, because a coroutine that resumes in one pass may queue work for the next.
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Null if no such window is open, which the tests use to check that a window is absent.
    QWidget* window(const char* identifier) { return delegate->windows().window(QString::fromLatin1(identifier)); }
};

// A harness run overrides the agreement. With harness set and nothing accepted, the licence is not
// required and the main window comes up, but the open commands stay off whether or not the
// agreement was accepted. Settings remain available in a harness run.
TEST(AppDelegateTest, CommandStatesFollowTheHarnessAndTheAgreement)
{
    struct Case {
        const char* name;
        bool harness;
        bool accepted;
        bool openEnabled;
        bool settingsEnabled;
        const char* firstWindow;
    };
    const Case cases[] = {
        {"accepted", false, true, true, true, "main"},
        {"pending", false, false, false, false, "license-agreement"},
        {"harness, pending", true, false, false, true, "main"},
        {"harness, accepted", true, true, false, true, "main"},
    };
    for (const Case& c : cases) {
        QStringList arguments;
        if (c.harness)
            arguments = {QStringLiteral("--harness-play"), QStringLiteral("/nonexistent/clip.mkv")};
        Shell shell(arguments, c.accepted);
        EXPECT_EQ(shell.delegate->isHarnessConfigured(), c.harness) << c.name;
        EXPECT_EQ(shell.delegate->isLicenseRequired(), !c.harness && !c.accepted) << c.name;
        // The preference to ignore saved windows is on exactly while the agreement is pending, the
        // same condition as in the line above.
        EXPECT_EQ(shell.defaults.value(Preferences::applePersistenceIgnoreState), !c.harness && !c.accepted) << c.name;
        shell.launch();
        ASSERT_TRUE(shell.window(c.firstWindow)) << c.name;
        // In the pending case the agreement is the first window and there is no main window, so
        // the menu checks apply to the other three cases.
        if (!shell.window("main"))
            continue;
        AppMenus* menus = shell.delegate->menus();
        ASSERT_TRUE(menus) << c.name;
        // Brings the enabled states up to date before they are read.
        menus->refresh();
        EXPECT_EQ(menus->openFileAction()->isEnabled(), c.openEnabled) << c.name;
        EXPECT_EQ(menus->openMagnetAction()->isEnabled(), c.openEnabled) << c.name;
        EXPECT_EQ(menus->settingsAction()->isEnabled(), c.settingsEnabled) << c.name;
        EXPECT_FALSE(menus->updateAction()->isVisible()) << "updates are off in this build";
        EXPECT_EQ(menus->quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        EXPECT_EQ(menus->settingsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
        EXPECT_EQ(menus->openMagnetAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
        ASSERT_TRUE(menus->uninstallAction()) << c.name;
        EXPECT_TRUE(menus->uninstallAction()->isVisible() && menus->uninstallAction()->isEnabled()) << c.name;
        EXPECT_TRUE(menus->uninstallAction()->shortcut().isEmpty()) << c.name;
        EXPECT_TRUE(menus->applicationMenu()->actions().contains(menus->uninstallAction())) << c.name;
    }
}

// The test program has no libexec/uninstall-kestrin beside it: the menu item
// shows "Uninstaller Not Found" and leaves no temporary folder.
TEST(AppDelegateTest, UninstallWithoutTheUninstallerShowsTheAlert)
{
    Shell shell;
    shell.launch();
    ASSERT_TRUE(shell.delegate->menus());
    const QDir temporary(AppPaths::current().temporaryDirectory());
    const QStringList pattern{UninstallerLauncher::folderPrefix + QLatin1Char('*')};
    // Listed beforehand and compared afterwards, so folders left by something else do not matter.
    // The Hidden filter also catches names that start with a dot.
    const QStringList before = temporary.entryList(pattern, QDir::Dirs | QDir::Hidden);

    QString title, message;
    // The alert blocks inside trigger() with its own event loop, so it has to be closed from a
    // timer queued beforehand. The timer waits up to 200 times 10 ms, about 2 s, for a modal
    // widget. If no message box appears, title stays empty and the comparison below fails.
    QTimer::singleShot(0, [&] {
        for (int i = 0; i < 200 && !QApplication::activeModalWidget(); ++i)
            QTest::qWait(10);
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->text();
            message = box->informativeText();
            box->accept();
        }
    });
    shell.delegate->menus()->uninstallAction()->trigger();
    EXPECT_EQ(title, QStringLiteral("Uninstaller Not Found"));
    EXPECT_EQ(message, UninstallerLauncher::alertText(UninstallerLauncher::Failure::missing).message);
    EXPECT_EQ(temporary.entryList(pattern, QDir::Dirs | QDir::Hidden), before);
}

// Inputs that arrive before the agreement are kept, and accepting it starts the services and
// delivers them. Five inputs in two events come down to two: the first magnet link and a.torrent.
TEST(AppDelegateTest, AcceptingLaterStartsTheServicesOnceAndReleasesHeldInputs)
{
    Shell shell({}, false);
    shell.launch();
    EXPECT_TRUE(shell.window("license-agreement"));
    EXPECT_FALSE(shell.window("main"));

    // Held while pending; each open event gives its first input only.
    shell.delegate->open({QStringLiteral("magnet:?xt=urn:btih:1"), QStringLiteral("magnet:?xt=urn:btih:2")});
    shell.delegate->open({QStringLiteral("/tmp/a.torrent"), QStringLiteral("/tmp/b.torrent"), QStringLiteral("/tmp/c.torrent")});
    // Before the agreement there may be no workflow at all. If there is one, it must not have been
    // given anything.
    if (shell.opening) {
        EXPECT_TRUE(shell.opening->opened.empty());
    }

    // The gated windows open the agreement instead.
    shell.delegate->windows().openWindow(QStringLiteral("settings"));
    shell.settle();
    EXPECT_FALSE(shell.window("settings"));
    EXPECT_TRUE(shell.window("license-agreement"));

    shell.delegate->licenseGate().agree();
    shell.settle();
    ASSERT_TRUE(shell.opening);
    EXPECT_EQ(shell.opening->count("sweep"), 1);
    EXPECT_EQ(shell.opening->count("setAdmission"), 1);
    // Delivered in the order of arrival, the plain path turned into a file URL.
    EXPECT_EQ(shell.opening->opened,
              (std::vector<QUrl>{QUrl(QStringLiteral("magnet:?xt=urn:btih:1")), QUrl::fromLocalFile(QStringLiteral("/tmp/a.torrent"))}));
    // A second path to the services does nothing.
    shell.delegate->licenseGate().agree();
    shell.delegate->didFinishLaunching();
    shell.settle();
    EXPECT_EQ(shell.opening->count("sweep"), 1);

    // The sweep has not been completed in this test, so the open command does not depend on it
    // once the agreement is accepted.
    shell.delegate->windows().openWindow(QStringLiteral("main"));
    ASSERT_TRUE(shell.delegate->menus());
    shell.delegate->menus()->refresh();
    EXPECT_TRUE(shell.delegate->menus()->openFileAction()->isEnabled());
}

// The agreement is pending here as well, yet the harness run skips it. The input is dropped, not
// held, and because no workflow exists the quit needs no cleanup.
TEST(AppDelegateTest, HarnessIgnoresInputsStartsNothingAndQuitsAtOnce)
{
    Shell shell({QStringLiteral("--harness-play"), QStringLiteral("/nonexistent/clip.mkv")}, false);
    shell.launch();
    shell.delegate->open({QStringLiteral("magnet:?xt=urn:btih:1")});
    shell.settle();
    EXPECT_FALSE(shell.opening) << "no workflow while a harness runs";
    shell.delegate->requestTermination();
    EXPECT_EQ(shell.exits, std::vector<int>{0});
}

// The resume must wait until the sweep of abandoned sessions is over. Until then the delegate
// reports an active session even though the workflow is idle.
TEST(AppDelegateTest, StartupSweepsFirstThenResumesOnce)
{
    const QString resume = ResumeLastArgument::argument(sampleKey());
    Shell shell({resume, QStringLiteral("magnet:?xt=urn:btih:1")});
    shell.launch();
    ASSERT_TRUE(shell.opening);
    EXPECT_EQ(shell.opening->count("sweep"), 1);
    EXPECT_TRUE(shell.delegate->isSessionActive()) << "until the sweep has finished";
    EXPECT_TRUE(shell.opening->resumed.empty());

    // Nothing else in the test moves the start-up on, so the resume below is caused by the end of
    // the sweep.
    shell.opening->sweepDone->succeed(true);
    shell.settle();
    EXPECT_TRUE(shell.delegate->isStartupSettled());
    ASSERT_EQ(shell.opening->resumed.size(), 1u);
    EXPECT_EQ(shell.opening->resumed.front(), sampleKey());
    EXPECT_FALSE(shell.delegate->isSessionActive());

    // Asks for the resume a second time through the input path. The key from the command line has
    // been used up, so the count stays at one.
    shell.delegate->openInput(AppDelegate::resumeInput());
    shell.settle();
    EXPECT_EQ(shell.opening->resumed.size(), 1u) << "the resume happens once";

    // Two separate reasons make a session active: the workflow has left its start state, or it
    // still has work to release. Each is set without the other.
    shell.opening->atStart = false;
    EXPECT_TRUE(shell.delegate->isSessionActive());
    shell.opening->atStart = true;
    shell.opening->work = true;
    EXPECT_TRUE(shell.delegate->isSessionActive());
}

// The value after the equals sign cannot be decoded to a key. Such an option gives no resume, and
// it must not be taken for a file or link to open either.
TEST(AppDelegateTest, ResumeInputWithoutTheOptionDoesNothing)
{
    Shell shell({QStringLiteral("--resume-last=not base64!")});
    shell.launch();
    shell.opening->sweepDone->succeed(true);
    shell.settle();
    shell.delegate->openInput(AppDelegate::resumeInput());
    shell.settle();
    EXPECT_TRUE(shell.opening->resumed.empty());
    EXPECT_TRUE(shell.opening->opened.empty());
}

// With nothing to release, the exit comes within requestTermination() itself, before the event
// loop runs, and the workflow is not told about quitting. A second request adds no second exit.
TEST(AppDelegateTest, QuitWithoutWorkEndsAtOnceWithoutPreparing)
{
    Shell shell;
    shell.launch();
    shell.delegate->requestTermination();
    EXPECT_EQ(shell.exits, std::vector<int>{0});
    EXPECT_EQ(shell.opening->count("setQuitting(true)"), 0);
    shell.delegate->requestTermination();
    EXPECT_EQ(shell.exits.size(), 1u) << "termination is decided once";
}

// Pending work turns the quit into a sequence: prepare the workflow, player and windows, start the
// shutdown, and exit only when the shutdown has finished.
TEST(AppDelegateTest, QuitWithWorkPreparesLocksAndEndsAfterTheRelease)
{
    Shell shell;
    shell.launch();
    QWidget* main = shell.window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    shell.opening->work = true;

    shell.delegate->requestTermination();
    EXPECT_TRUE(shell.exits.empty()) << "terminate later";
    // Being the last entry shows that setQuitting and closeSheets came before the release started.
    EXPECT_EQ(shell.opening->calls.back(), QStringLiteral("shutdown"));
    EXPECT_TRUE(shell.opening->quitting);
    EXPECT_EQ(shell.opening->count("closeSheets"), 1);
    EXPECT_TRUE(shell.delegate->player().isMuted());
    // Locking takes away the close and minimise buttons and also makes close() fail, so the window
    // stays up while the cleanup runs.
    EXPECT_FALSE(main->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(main->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(main->close()) << "a locked window refuses to close";

    // Must join the quit already in progress: the exit list below holds a single 0, not two.
    shell.delegate->requestTermination(); // a second source while cleaning
    shell.opening->shutdownDone->succeed(true);
    shell.settle();
    EXPECT_EQ(shell.exits, std::vector<int>{0});
}

// Undoing returns to what was there before, not to fixed defaults. A player muted by the user
// stays muted, and a window without a minimise button does not get one.
TEST(AppDelegateTest, RestoreUndoesThePreparationOnly)
{
    struct Case {
        const char* name;
        bool mutedBefore;
        bool minimiseBefore;
    };
    const Case cases[] = {{"unmuted, both buttons", false, true}, {"muted, no minimise button", true, false}};
    for (const Case& c : cases) {
        Shell shell;
        shell.launch();
        QWidget* main = shell.window("main");
        ASSERT_TRUE(main);
        if (!c.minimiseBefore) {
            // Changing the flags of a visible window hides it in Qt, so it has to be shown again.
            main->setWindowFlags(main->windowFlags() & ~Qt::WindowMinimizeButtonHint);
            main->show();
        }
        shell.delegate->player().setIsMuted(c.mutedBefore);

        // Called directly, without requestTermination(), so the preparation is in place but no
        // cleanup is running. That is the state in which a restore is allowed.
        shell.delegate->prepareForQuit();
        EXPECT_TRUE(shell.delegate->player().isMuted()) << c.name;
        shell.delegate->restoreAfterAbandonedShutdown();
        EXPECT_EQ(shell.delegate->player().isMuted(), c.mutedBefore) << c.name;
        EXPECT_FALSE(shell.opening->quitting) << c.name;
        EXPECT_EQ(shell.opening->count("cancel"), 1) << c.name;
        EXPECT_TRUE(main->windowFlags().testFlag(Qt::WindowCloseButtonHint)) << c.name;
        EXPECT_EQ(main->windowFlags().testFlag(Qt::WindowMinimizeButtonHint), c.minimiseBefore)
            << c.name << ": a hint is never gained";
        // The lock must be gone along with the missing buttons, which a successful close() proves.
        EXPECT_TRUE(main->close()) << c.name;

        // Nothing prepared: nothing to undo.
        shell.delegate->restoreAfterAbandonedShutdown();
        EXPECT_EQ(shell.opening->count("cancel"), 1) << c.name;
    }
}

// The counterpart to the test above: once the shutdown is running, a restore is refused. Unmuting
// or unlocking now would hand back an application whose session is already being released, so the
// quitting flag and the mute stay and cancel() is not called.
TEST(AppDelegateTest, RestoreWhileCleaningChangesNothing)
{
    Shell shell;
    shell.launch();
    shell.opening->work = true;
    shell.delegate->requestTermination();
    ASSERT_TRUE(shell.delegate->quit().isCleaning());
    shell.delegate->restoreAfterAbandonedShutdown();
    EXPECT_TRUE(shell.opening->quitting);
    EXPECT_TRUE(shell.delegate->player().isMuted());
    EXPECT_EQ(shell.opening->count("cancel"), 0);
}

// Digits with an optional fraction are accepted and nothing else. So 2.5 gives 2.5, but 1e3 gives
// no value although it is a finite number, and 2. fails because no digit follows the point. A
// sign, a leading space and an empty text are refused too.
TEST(AppDelegateTest, CleanupDelayTakesOnlyAPlainFiniteNumber)
{
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"2.5", 2.5}, {"0", 0.0}, {"30", 30.0}, {"inf", std::nullopt}, {"nan", std::nullopt},
        {"-1", std::nullopt}, {"1e3", std::nullopt}, {" 2", std::nullopt}, {"", std::nullopt},
        {"0x10", std::nullopt}, {"2.", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AppDelegate::cleanupDelay(QString::fromLatin1(text)), expected) << text;
}

} // namespace
