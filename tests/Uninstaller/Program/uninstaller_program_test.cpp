// The uninstaller put together as the program does (UninstallerApp), over a
// fake home with a sealed install, with a stand-in Kestrin holding the
// instance lock: review → confirm → waiting → removing → completed, the quit
// guard at each step, and the quit-failed screen.

#include "Uninstaller/UninstallerApp.h"
#include "Uninstaller/support/step_clock.h"
#include "Uninstaller/support/ui_support.h"
#include "support/tool_process.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <csignal>

namespace fs = std::filesystem;
using namespace Uninstaller;
using namespace kestrin::test;
using namespace std::chrono_literals;
using Phase = UninstallerModel::Phase;

namespace {

struct ProgramTest : ::testing::Test {
    FakeHome home;
    InstanceChannel::Options options;
    std::unique_ptr<ToolProcess> standIn;
    std::unique_ptr<UninstallerApp> app;
    // Counts the quits that the guard lets through; the counter replaces the real terminate
    // action, so the test process lives on.
    int terminations = 0;

    void SetUp() override
    {
        uiApplication();
        options.folder = FakeHome::q(home.root() / "channel");
        home.addUserData();
        home.installCopy(home.userApps());
    }
    void TearDown() override
    {
        // The app goes first, so that the events pumped afterwards run without its window and
        // while the fake home still exists.
        app.reset();
        pumpUi();
    }

    void startStandIn(std::vector<std::string> args)
    {
        args.insert(args.begin(), options.folder.toStdString());
        standIn = std::make_unique<ToolProcess>();
        ASSERT_TRUE(standIn->start(KESTRIN_STAND_IN, args)) << standIn->error();
        ASSERT_EQ(standIn->readLine(10s), std::optional<std::string>("ready")) << standIn->standardError();
    }

    void open(Appearance appearance)
    {
        setAppearance(appearance);
        const auto context = home.context();
        auto services = UninstallerApp::systemServices(context);
        // The system services are the base; only process control, verifier and clock are replaced,
        // so the removal works on the files of the fake home.
        services.processes = std::make_shared<InstanceProcessControl>(options);
        services.verifier = std::make_shared<InstalledAppVerifier>(testKeys().publicKey);
        services.clock = std::make_shared<StepClock>(10); // 30 s of waiting in 3 s
        app = std::make_unique<UninstallerApp>(context, services);
        // Set before the system sources are installed, so a signal arriving from then on reaches
        // the counter.
        app->guard().setTerminate([this] { ++terminations; });
        app->guard().installSystemSources();
        app->window().show();
        app->window().activateWindow();
        pumpUi();
    }

    bool closeAccepted()
    {
        QCloseEvent event;
        // Sending the event directly only asks for the answer: unlike QWidget::close(), it does
        // not hide the window when accepted, so a test can ask repeatedly.
        QApplication::sendEvent(&app->window(), &event);
        return event.isAccepted();
    }
    void shoot(const char* name, Appearance appearance)
    {
        screenshot(&app->window(), QStringLiteral("uninstaller-program-%1-%2").arg(name, appearanceName(appearance)));
    }
    void confirm()
    {
        QTest::keyClick(&app->window(), Qt::Key_Return);
        pumpUi();
        // Return on the review screen must only open the confirmation; the removal starts with the
        // click below.
        ASSERT_NE(app->window().confirmation(), nullptr);
        app->window().confirmation()->findChild<QPushButton*>("uninstall")->click();
        pumpUi(1);
    }
};

TEST_F(ProgramTest, ReviewConfirmWaitRemoveComplete)
{
    const Appearance appearance = Appearance::light;
    startStandIn({"quit-after", "1500"});
    open(appearance);
    ASSERT_EQ(app->model().phase(), Phase::review);
    EXPECT_TRUE(closeAccepted());
    shoot("review", appearance);

    // Watch the guard at the first removal, while the model is busy.
    bool checkedBusy = false, refusedWhileBusy = false, closeButtonWhileBusy = true;
    // The checks sit in a signal handler because the test body next looks at the model when it has
    // already finished.
    QObject::connect(&app->model(), &UninstallerModel::rowStatesChanged, &app->window(), [&] {
        // Runs once, at a moment when the model is busy and no row is finished yet.
        if (checkedBusy || !app->model().isBusy() || app->model().finishedCount() > 0)
            return;
        checkedBusy = true;
        closeButtonWhileBusy = app->window().offersCloseButton();
        // The SIGTERM sent while waiting has already raised the counter to 1, so the comparison is
        // with this value and not with zero.
        const int before = terminations;
        QTest::keyClick(&app->window(), Qt::Key_Q, Qt::ControlModifier);
        // The counter is compared last, so it covers Ctrl+Q, the close event and the quit request
        // together.
        refusedWhileBusy = !closeAccepted() && !app->guard().requestTerminate() && terminations == before;
    });

    confirm();
    ASSERT_TRUE(pumpUntilUi([&] { return app->model().waitingForQuit(); }, 10s));
    EXPECT_EQ(app->window().screen()->objectName(), "waiting");
    EXPECT_FALSE(app->model().isBusy());
    EXPECT_TRUE(closeAccepted()) << "closing is allowed while waiting";
    ::raise(SIGTERM);
    // The signal is handled through the event loop, so the loop has to be pumped before the
    // counter can change.
    ASSERT_TRUE(pumpUntilUi([&] { return terminations == 1; }, 5s)) << "SIGTERM reaches the guard";
    shoot("waiting", appearance);
    EXPECT_TRUE(fs::exists(home.cache() / "com.tarrow.Kestrin")) << "nothing removed while waiting";

    ASSERT_TRUE(pumpUntilUi([&] { return app->model().phase() == Phase::finished; }, 30s));
    EXPECT_EQ(standIn->readLine(5s), std::optional<std::string>("quit requested"));
    // The flags start with values that fail these checks, so a handler that never got to its
    // checks is noticed too.
    EXPECT_TRUE(checkedBusy);
    EXPECT_TRUE(refusedWhileBusy) << "Ctrl+Q, closing and quit requests are refused while removing";
    EXPECT_FALSE(closeButtonWhileBusy) << "the window offers no close button while removing";
    EXPECT_TRUE(app->window().offersCloseButton());
    // Still the one from SIGTERM: none of the attempts made during the removal was counted.
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(app->window().screen()->objectName(), "completed");
    EXPECT_EQ(app->model().report()->outcome, UninstallOutcome::completed);
    EXPECT_FALSE(fs::exists(home.userApps() / "Kestrin"));
    EXPECT_FALSE(fs::exists(home.cache() / "com.tarrow.Kestrin"));
    EXPECT_TRUE(closeAccepted());
    shoot("completed", appearance);
}

TEST_F(ProgramTest, KestrinThatDoesNotQuitLeavesEverything)
{
    startStandIn({"never"});
    open(Appearance::dark);
    confirm();
    // The clock set in open() turns the 30 s of waiting into about 3 s, well inside this limit.
    ASSERT_TRUE(pumpUntilUi([&] { return app->model().phase() == Phase::quitFailed; }, 30s));
    EXPECT_EQ(app->window().screen()->objectName(), "quitFailed");
    EXPECT_TRUE(fs::exists(home.userApps() / "Kestrin"));
    EXPECT_TRUE(fs::exists(home.cache() / "com.tarrow.Kestrin"));
    EXPECT_TRUE(standIn->running());
    shoot("quit-failed", Appearance::dark);
}

} // namespace
