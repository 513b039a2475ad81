// The update controller over a scripted engine: the state decided at the
// agreement, the command and status tables, check permissions, withheld
// updates and the permission question, and installing around playback
// (confirmation, teardown, superseded and unsafe attempts, aborts after the
// hand-off, refused quits) with the alert texts.

#include "Core/Updates/UpdateController.h"

#include "Core/Async/OneShot.h"
#include "support/log_capture.h"
#include "support/qt_event_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Controller = UpdateController;
using Phase = UpdateController::InstallPhase;
using Outcome = UpdateController::CheckOutcome;

// A step run in one pass may queue the next one, hence several passes. The count is fixed, so this
// returns even while a coroutine still waits for the answer to a shutdown.
void settle()
{
    for (int i = 0; i < 8; ++i)
        QCoreApplication::processEvents();
}

// Tests write the fields and the controller reads them through the overrides. Writing a field
// emits no signal, so a test that needs the controller to react to a change must emit
// canCheckChanged or preferencesChanged itself.
class ScriptedEngine final : public UpdateEngine {
public:
    // Empty means that the engine starts. A number is the error code that start returns.
    std::optional<int> startFailure;
    bool checkable = true;
    bool consentDue = false;
    bool answered = false;
    bool checks = false;
    bool downloads = false;
    std::optional<QDateTime> last;
    int starts = 0;
    int userChecks = 0;
    int consents = 0;

    bool canCheck() const override { return checkable; }
    std::optional<QDateTime> lastCheckDate() const override { return last; }
    bool consentWasDueAtStart() const override { return consentDue; }
    bool automaticChecksAnswered() const override { return answered; }
    bool automaticChecks() const override { return checks; }
    void setAutomaticChecks(bool value) override { checks = value; }
    bool automaticDownloads() const override { return downloads; }
    void setAutomaticDownloads(bool value) override { downloads = value; }
    std::optional<int> start() override
    {
        ++starts;
        return startFailure;
    }
    // Answers yes at once, within the call. Both fields are set before the completion runs,
    // because the controller refreshes its preferences after the answer and would otherwise pick
    // up the old values.
    void presentConsent(std::function<void()> completion) override
    {
        ++consents;
        answered = true;
        checks = true;
        completion();
    }
    // Only counts the request. No check follows, so tests play the updater's part by calling
    // mayPerform and finished on the controller.
    void checkNow() override { ++userChecks; }
};

// Filled in field by field without resolve, so none of its rules are applied here. The values do
// not matter to the scripted engine, since makeEngine ignores the configuration it is given.
UpdateConfiguration validConfiguration()
{
    UpdateConfiguration configuration;
    configuration.channel = UpdateChannel::test;
    configuration.feedURL = QUrl(QStringLiteral("http://127.0.0.1:1/feed.json"));
    configuration.publicKey = QString(44, QLatin1Char('A'));
    return configuration;
}

// Holds a controller together with everything it calls out to. The actions capture the address of
// the Rig, so it must stay where it was built. The controller is declared last and therefore
// destroyed first, while the fields its actions use still exist.
struct Rig {
    // The actions read this and the next two fields at each call, so a test may change them after
    // the controller was built.
    bool session = false;
    bool terminating = false;
    InstallDuringSessionChoice confirmation = InstallDuringSessionChoice::stopAndInstall;
    // Used up from the front, one for each reported problem. When none are left the answer is
    // notNow, which keeps an unsafe teardown from being retried without end.
    std::vector<UpdateInstallProblemChoice> problemAnswers;
    // One log shared by several actions, so tests can check their order across actions and not
    // just that each was called.
    std::vector<std::string> events;
    std::vector<UpdateInstallProblem> problems;
    std::vector<UpdateUnavailable> presented;
    // Each teardown puts a new one here and waits on it. It is empty until the first teardown has
    // begun.
    std::shared_ptr<Async::OneShot<bool>> shutdown;
    // Not owned: the engine belongs to the controller, so this is null until makeEngine runs and
    // must not be used after the controller is gone.
    ScriptedEngine* engine = nullptr;
    int enginesMade = 0;
    // Copied into the engine when it is made, so it has to be set before agreementAccepted.
    std::optional<int> startFailure;
    std::unique_ptr<Controller> controller;

    explicit Rig(UpdateConfiguration::Result configuration = validConfiguration())
    {
        kestrin::test::application();
        Controller::Actions actions;
        actions.isSessionActive = [this] { return session; };
        actions.isTerminating = [this] { return terminating; };
        actions.confirmInstall = [this](const QString& version) {
            events.push_back("confirm " + version.toStdString());
            return confirmation;
        };
        // The lambda is not a coroutine itself: it passes the Rig pointer to a static function,
        // whose coroutine frame keeps a copy. A coroutine lambda would reach its capture through
        // the lambda object, which can be destroyed with the controller while the task is still
        // suspended.
        actions.prepareInstall = [this]() -> QCoro::Task<void> { return prepare(this); };
        actions.shutdownForUpdate = [this]() -> QCoro::Task<bool> { return shutDown(this); };
        actions.restoreAfterUpdate = [this] { events.push_back("restore"); };
        actions.discardHandoff = [this]() -> QCoro::Task<void> { return discard(this); };
        actions.reportProblem = [this](UpdateInstallProblem problem) {
            problems.push_back(problem);
            events.push_back("problem");
            if (problemAnswers.empty())
                return UpdateInstallProblemChoice::notNow;
            const UpdateInstallProblemChoice answer = problemAnswers.front();
            problemAnswers.erase(problemAnswers.begin());
            return answer;
        };
        actions.makeEngine = [this](const UpdateConfiguration&, Controller&) -> std::unique_ptr<UpdateEngine> {
            ++enginesMade;
            auto made = std::make_unique<ScriptedEngine>();
            made->startFailure = startFailure;
            // The plain pointer is taken before ownership leaves with the return.
            engine = made.get();
            return made;
        };
        actions.present = [this](const UpdateUnavailable& reason) { presented.push_back(reason); };
        controller = std::make_unique<Controller>(std::move(configuration), std::move(actions));
    }

    static QCoro::Task<void> prepare(Rig* rig)
    {
        rig->events.push_back("prepare");
        co_return;
    }
    // Suspends until finishShutdown supplies the answer, which lets a test act in the middle of a
    // teardown. The one-shot is stored before the wait so that the test can find it.
    static QCoro::Task<bool> shutDown(Rig* rig)
    {
        rig->events.push_back("shutdown");
        rig->shutdown = std::make_shared<Async::OneShot<bool>>();
        co_return co_await rig->shutdown->wait();
    }
    static QCoro::Task<void> discard(Rig* rig)
    {
        rig->events.push_back("discard");
        co_return;
    }

    // Answers the latest teardown, then lets the controller act on the answer. Call settle first,
    // so that the teardown has begun. If a retry starts during the settling, shutdown already
    // holds the new one-shot and a second call answers the second attempt.
    void finishShutdown(bool safe)
    {
        ASSERT_TRUE(shutdown);
        shutdown->succeed(safe);
        settle();
    }

    // Accepts the agreement, which is when the controller makes and starts its engine. Before this
    // call rig.engine is null.
    Controller& ready()
    {
        controller->agreementAccepted();
        return *controller;
    }
};

TEST(UpdateController, StateAtTheAgreement)
{
    struct Case {
        const char* name;
        UpdateConfiguration::Result configuration;
        std::optional<int> startFailure;
        Controller::State state;
        bool visible;
        int engines;
    };
    // A build that is off or not allowed hides the command, while a missing or invalid setup keeps
    // it visible so the user can learn the reason. In the last row one engine is made, but its
    // failed start leaves the controller without one.
    const std::vector<Case> cases = {
        {"off", UpdateUnavailable::offInThisBuild(), {}, Controller::State::unavailable, false, 0},
        {"not allowed", UpdateUnavailable::notAllowedInThisBuild(), {}, Controller::State::unavailable, false, 0},
        {"not provisioned", UpdateUnavailable::notProvisioned(), {}, Controller::State::unavailable, true, 0},
        {"invalid", UpdateUnavailable::invalid(QStringLiteral("feed URL")), {}, Controller::State::unavailable, true, 0},
        {"valid", validConfiguration(), {}, Controller::State::ready, true, 1},
        {"engine refuses", validConfiguration(), 1006, Controller::State::unavailable, true, 1},
    };
    for (const Case& c : cases) {
        Rig rig(c.configuration);
        rig.startFailure = c.startFailure;
        EXPECT_FALSE(rig.controller->isCommandVisible()) << c.name << ": before the agreement";
        // Before the agreement a check is dropped silently. The later expectation of exactly one
        // presented reason also shows that this early call was not kept for afterwards.
        rig.controller->checkNow();
        EXPECT_TRUE(rig.presented.empty()) << c.name;
        rig.controller->agreementAccepted();
        rig.controller->agreementAccepted();
        EXPECT_EQ(rig.controller->state(), c.state) << c.name;
        EXPECT_EQ(rig.controller->isCommandVisible(), c.visible) << c.name;
        // Enabled even when updates are unavailable, because choosing the command is what presents
        // the reason.
        EXPECT_TRUE(rig.controller->isCommandEnabled()) << c.name;
        EXPECT_EQ(rig.enginesMade, c.engines) << c.name << ": agreementAccepted twice starts one engine";
        EXPECT_EQ(rig.controller->engine() != nullptr, c.state == Controller::State::ready) << c.name;
        if (c.state == Controller::State::unavailable) {
            EXPECT_EQ(rig.controller->status().kind, Controller::Status::Kind::notReady) << c.name;
            rig.controller->checkNow();
            ASSERT_EQ(rig.presented.size(), 1u) << c.name;
        }
    }
    // The engine's error number does not reach the user: a failed start is turned into an invalid
    // configuration with a fixed text.
    Rig failed;
    failed.startFailure = 1006;
    failed.ready();
    failed.controller->checkNow();
    ASSERT_EQ(failed.presented.size(), 1u);
    EXPECT_EQ(failed.presented[0], UpdateUnavailable::invalid(QStringLiteral("updater did not start")));
    EXPECT_EQ(UpdateUnavailableAlert::content(failed.presented[0]).title, QStringLiteral("Can’t Check for Updates"));
}

TEST(UpdateController, ChecksAndTheirPermission)
{
    Rig rig;
    Controller& controller = rig.ready();
    // The argument says whether the check is automatic. The result is an error when the check is
    // refused and empty when it may run, so EXPECT_FALSE below means "allowed". A refused check
    // must not count as running.
    const std::optional<Controller::Error> refused = controller.mayPerform(true);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, 2);
    EXPECT_EQ(refused->message, QStringLiteral("Automatic update checks are off."));
    EXPECT_FALSE(controller.isChecking());
    EXPECT_FALSE(controller.mayPerform(false)) << "a user check runs with automatic checks off";
    EXPECT_TRUE(controller.isChecking());
    controller.finished(Outcome::upToDate());
    EXPECT_FALSE(controller.isChecking());
    // No signal is emitted here, so permission has to follow the engine's present setting and not
    // an earlier copy.
    rig.engine->checks = true;
    EXPECT_FALSE(controller.mayPerform(true));

    controller.checkNow();
    EXPECT_EQ(rig.engine->userChecks, 1);
    rig.engine->checkable = false;
    emit rig.engine->canCheckChanged(false);
    EXPECT_FALSE(controller.isCommandEnabled());
    controller.checkNow();
    EXPECT_EQ(rig.engine->userChecks, 1) << "no check while the updater cannot";
}

TEST(UpdateController, StatusTable)
{
    struct Case {
        const char* name;
        bool checking;
        std::optional<Outcome> outcome;
        bool automaticChecks;
        Controller::Status status;
    };
    using Kind = Controller::Status::Kind;
    // The rows fix the precedence: a running check, then an available update, then up to date,
    // then automatic checks off, then quiet. A failed check has no status of its own: it shows as
    // checks off or quiet, depending on the preference.
    const std::vector<Case> cases = {
        {"checking over an older outcome", true, Outcome::upToDate(), true, {Kind::checking, {}}},
        {"available beats the preference", false, Outcome::updateAvailable(QStringLiteral("2.0.0")), false,
         {Kind::available, QStringLiteral("2.0.0")}},
        {"up to date", false, Outcome::upToDate(), false, {Kind::upToDate, {}}},
        {"checks off", false, std::nullopt, false, {Kind::automaticChecksOff, {}}},
        {"failure, checks off", false, Outcome::failed(1002), false, {Kind::automaticChecksOff, {}}},
        {"quiet", false, Outcome::failed(1002), true, {Kind::quiet, {}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        Controller& controller = rig.ready();
        rig.engine->checks = c.automaticChecks;
        // The field alone does not tell the controller that the preference changed.
        emit rig.engine->preferencesChanged();
        if (c.outcome)
            controller.finished(*c.outcome);
        // Has to follow finished, which ends a check. In the opposite order the first row would no
        // longer be checking.
        if (c.checking)
            controller.mayPerform(false);
        EXPECT_EQ(controller.status(), c.status) << c.name;
    }
}

TEST(UpdateController, WithheldUpdateIsShownWhenTheSessionEnds)
{
    Rig rig;
    Controller& controller = rig.ready();
    rig.session = true;
    EXPECT_EQ(controller.commandTitle(), QStringLiteral("Check for Updates…"));
    // The second argument says that the updater shows the update itself, the third that the user
    // asked for it. Either one makes a reminder needless, so only the call with both false records
    // the version.
    controller.updateWillShow(QStringLiteral("2.0.0"), true, false);
    controller.updateWillShow(QStringLiteral("2.0.0"), false, true);
    EXPECT_FALSE(controller.reminderVersion()) << "shown by the updater or asked for by the user";
    controller.updateWillShow(QStringLiteral("2.0.0"), false, false);
    EXPECT_EQ(controller.reminderVersion(), QStringLiteral("2.0.0"));
    EXPECT_EQ(controller.commandTitle(), QStringLiteral("Update Available…"));
    // With the session still active this must change nothing. Once it has ended, the same call
    // clears the reminder and asks the engine for one check.
    controller.conditionsDidChange();
    EXPECT_EQ(rig.engine->userChecks, 0);
    rig.session = false;
    controller.conditionsDidChange();
    EXPECT_FALSE(controller.reminderVersion());
    EXPECT_EQ(rig.engine->userChecks, 1) << "the updater presents it in its own window";
}

TEST(UpdateController, PermissionQuestionOnceAndNeverDuringASession)
{
    struct Case {
        const char* name;
        bool due;
        bool answered;
        int consents;
    };
    for (const Case& c : std::vector<Case>{{"due", true, false, 1},
                                           {"not due", false, false, 0},
                                           {"answered before", true, true, 0}}) {
        Rig rig;
        Controller& controller = rig.ready();
        // Set after the engine was started and before the first change of conditions, which is
        // when the controller decides whether to ask.
        rig.engine->consentDue = c.due;
        rig.engine->answered = c.answered;
        rig.session = true;
        controller.conditionsDidChange();
        EXPECT_EQ(rig.engine->consents, 0) << c.name;
        rig.session = false;
        controller.conditionsDidChange();
        // In the row "due" this takes back the yes given by presentConsent, as if the question had
        // been closed unanswered. The engine then looks unasked again, so the controller itself
        // must remember that it has asked.
        rig.engine->answered = c.answered; // a dismissed question asks no more either
        controller.conditionsDidChange();
        EXPECT_EQ(rig.engine->consents, c.consents) << c.name;
        if (c.consents) {
            EXPECT_TRUE(controller.preferences().automaticChecks) << c.name << ": refreshed after the answer";
        }
    }
}

TEST(UpdateController, PostponeTable)
{
    // The answer is what postponeRelaunch returns: true when the controller takes charge of the
    // relaunch, false when it leaves the matter alone because the program is quitting anyway.
    struct Case {
        const char* name;
        bool session;
        bool terminating;
        InstallDuringSessionChoice choice;
        bool answer;
        std::vector<std::string> events; // up to the teardown
        bool staged;
        Phase phase;
    };
    using Choice = InstallDuringSessionChoice;
    // The first row scripts "later" although no session is active: the teardown starts all the
    // same, which shows that the question is not asked. In the third row the answer is true with
    // the phase idle, because the relaunch is held back and the update stays staged for quitting.
    const std::vector<Case> cases = {
        {"no session", false, false, Choice::later, true, {"prepare", "shutdown"}, true, Phase::shuttingDown},
        {"session, stop and install", true, false, Choice::stopAndInstall, true,
         {"confirm 2.0.0", "prepare", "shutdown"}, true, Phase::shuttingDown},
        {"session, later", true, false, Choice::later, true, {"confirm 2.0.0"}, true, Phase::idle},
        {"quitting anyway", true, true, Choice::stopAndInstall, false, {}, false, Phase::idle},
    };
    for (const Case& c : cases) {
        Rig rig;
        Controller& controller = rig.ready();
        rig.session = c.session;
        rig.terminating = c.terminating;
        rig.confirmation = c.choice;
        int resumed = 0;
        // Has to exist before the call below, since the message is logged while the request is
        // handled.
        kestrin::test::LogCapture logs;
        EXPECT_EQ(controller.postponeRelaunch(QStringLiteral("2.0.0"), [&] { ++resumed; }), c.answer) << c.name;
        settle();
        EXPECT_EQ(rig.events, c.events) << c.name;
        EXPECT_EQ(controller.isInstallStaged(), c.staged) << c.name;
        EXPECT_EQ(controller.installPhase(), c.phase) << c.name;
        EXPECT_EQ(resumed, 0) << c.name;
        // The text is expected only where the user was really asked and chose later, so the row
        // without a session is left out.
        if (c.choice == Choice::later && c.session && !c.terminating) {
            EXPECT_TRUE(logs.contains(QStringLiteral("com.tarrow.Kestrin.updates"), QStringLiteral("install deferred to quit by the user"))) << c.name;
            EXPECT_FALSE(controller.hasPendingRelaunch()) << c.name;
        }
        if (c.phase == Phase::shuttingDown) {
            EXPECT_FALSE(controller.isCommandEnabled()) << c.name;
            // A safe teardown completes the attempt: the phase becomes handedOff, and the relaunch
            // action runs once and is then no longer pending.
            rig.finishShutdown(true);
            EXPECT_EQ(controller.installPhase(), Phase::handedOff) << c.name;
            EXPECT_EQ(resumed, 1) << c.name;
            EXPECT_FALSE(controller.hasPendingRelaunch()) << c.name;
        }
    }
}

TEST(UpdateController, ASecondRequestDuringAnAttemptKeepsTheFirstAction)
{
    Rig rig;
    Controller& controller = rig.ready();
    std::vector<int> resumed;
    controller.postponeRelaunch(QStringLiteral("2.0.0"), [&] { resumed.push_back(1); });
    settle();
    // The second request is also answered with true, so its caller waits too, but its action is
    // dropped: only 1 is recorded after the teardown.
    EXPECT_TRUE(controller.postponeRelaunch(QStringLiteral("2.0.0"), [&] { resumed.push_back(2); }));
    rig.finishShutdown(true);
    EXPECT_EQ(resumed, std::vector<int>{1});
}

TEST(UpdateController, AbortDuringTheTeardownSupersedesTheAttempt)
{
    for (const bool safe : {true, false}) {
        Rig rig;
        Controller& controller = rig.ready();
        int resumed = 0;
        controller.postponeRelaunch(QStringLiteral("2.0.0"), [&] { ++resumed; });
        settle();
        const std::int64_t generation = controller.generation();
        // The failure arrives while the teardown is suspended. The generation rises by one to mark
        // the attempt as superseded, but the phase stays shuttingDown, since the teardown already
        // under way has to end first.
        controller.finished(Outcome::failed(1002));
        EXPECT_EQ(controller.generation(), generation + 1);
        EXPECT_EQ(controller.installPhase(), Phase::shuttingDown);
        // Safe or not, a superseded attempt must not relaunch or report a problem. It discards the
        // hand-off and restores the program, in that order.
        rig.finishShutdown(safe);
        EXPECT_EQ(controller.installPhase(), Phase::idle) << safe;
        EXPECT_EQ(resumed, 0) << safe;
        EXPECT_TRUE(rig.problems.empty()) << safe;
        EXPECT_EQ(rig.events, (std::vector<std::string>{"prepare", "shutdown", "discard", "restore"})) << safe;
        EXPECT_FALSE(controller.hasPendingRelaunch());
    }
}

TEST(UpdateController, UnsafeTeardownOffersTryAgain)
{
    Rig rig;
    Controller& controller = rig.ready();
    int resumed = 0;
    // The first unsafe teardown is answered with a retry, the second with giving up, so the test
    // passes through both branches.
    rig.problemAnswers = {UpdateInstallProblemChoice::tryAgain, UpdateInstallProblemChoice::notNow};
    controller.postponeRelaunch(QStringLiteral("2.0.0"), [&] { ++resumed; });
    settle();
    rig.finishShutdown(false);
    EXPECT_EQ(rig.problems, std::vector<UpdateInstallProblem>{UpdateInstallProblem::installNotSafe});
    EXPECT_EQ(controller.installPhase(), Phase::shuttingDown) << "Try Again starts a new attempt";
    EXPECT_EQ(controller.generation(), 2);
    EXPECT_TRUE(controller.hasPendingRelaunch());
    // Answers the second attempt, whose one-shot replaced the first while the previous call was
    // settling.
    rig.finishShutdown(false);
    EXPECT_EQ(controller.installPhase(), Phase::idle);
    EXPECT_FALSE(controller.hasPendingRelaunch());
    EXPECT_TRUE(controller.isInstallStaged()) << "the update still installs at quit";
    EXPECT_EQ(resumed, 0);
    // Each unsafe teardown restores the program before the problem is shown. The hand-off is
    // discarded only after Not Now, since Try Again still needs the pending relaunch.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"prepare", "shutdown", "restore", "problem", "prepare", "shutdown",
                                                    "restore", "problem", "discard"}));
}

TEST(UpdateController, FailureAfterTheHandOffRestores)
{
    Rig rig;
    Controller& controller = rig.ready();
    controller.postponeRelaunch(QStringLiteral("2.0.0"), [] {});
    settle();
    rig.finishShutdown(true);
    ASSERT_EQ(controller.installPhase(), Phase::handedOff);
    // A refused quit is ignored in the phase handedOff. The same call further down, with the phase
    // idle again, does report quitNotSafe.
    controller.quitRefused();
    EXPECT_TRUE(rig.problems.empty()) << "nothing while an install is under way";
    controller.finished(Outcome::failed(1006));
    settle();
    EXPECT_EQ(controller.installPhase(), Phase::idle);
    // Unlike an unsafe teardown, which leaves the update staged for quitting, a failure reported
    // by the updater clears it.
    EXPECT_FALSE(controller.isInstallStaged());
    // Compared before the second quitRefused, which would add "problem" to the log.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"prepare", "shutdown", "discard", "restore"}));
    controller.quitRefused();
    EXPECT_EQ(rig.problems, std::vector<UpdateInstallProblem>{UpdateInstallProblem::quitNotSafe});
}

TEST(UpdateController, ControllerGoneDuringTheTeardown)
{
    Rig rig;
    int resumed = 0;
    rig.ready().postponeRelaunch(QStringLiteral("2.0.0"), [&] { ++resumed; });
    settle();
    // Destroys the controller and its engine while shutDown is suspended. The one-shot lives in
    // the Rig, so the teardown can still be answered, and what follows must neither use the
    // controller nor run the relaunch action.
    rig.controller.reset();
    rig.finishShutdown(true);
    EXPECT_EQ(resumed, 0);
}

TEST(UpdateController, AlertContents)
{
    const UpdateInstallAlert::Content install = UpdateInstallAlert::content(QStringLiteral("2.1.0"));
    EXPECT_EQ(install.title, QStringLiteral("Stop playback and install the update?"));
    EXPECT_EQ(install.message, QStringLiteral("Kestrin quits to install Kestrin 2.1.0 and opens again. Your position "
                                              "is saved and playback resumes where you left off."));
    EXPECT_EQ(install.stopTitle, QStringLiteral("Stop and Install"));
    EXPECT_EQ(install.laterTitle, QStringLiteral("Later"));

    // An empty secondary title means an alert with a single button. The last field is the choice
    // expected for the primary button.
    struct Case {
        UpdateInstallProblem problem;
        const char* title;
        const char* primary;
        std::optional<QString> secondary;
        UpdateInstallProblemChoice first;
    };
    for (const Case& c : std::vector<Case>{
             {UpdateInstallProblem::installNotSafe, "Update Not Installed", "Try Again", QStringLiteral("Not Now"),
              UpdateInstallProblemChoice::tryAgain},
             {UpdateInstallProblem::quitNotSafe, "Kestrin Didn’t Quit", "OK", std::nullopt,
              UpdateInstallProblemChoice::notNow}}) {
        const UpdateInstallProblemAlert::Content content = UpdateInstallProblemAlert::content(c.problem);
        EXPECT_EQ(content.title, QString::fromUtf8(c.title));
        EXPECT_EQ(content.primaryTitle, QString::fromUtf8(c.primary));
        EXPECT_EQ(content.secondaryTitle, c.secondary);
        // The first argument says whether the primary button was pressed. For quitNotSafe that
        // button is a mere OK, so both calls give notNow and no retry can start from it.
        EXPECT_EQ(UpdateInstallProblemAlert::choice(true, content), c.first);
        EXPECT_EQ(UpdateInstallProblemAlert::choice(false, content), UpdateInstallProblemChoice::notNow);
    }
    const UpdateUnavailableAlert::Content off = UpdateUnavailableAlert::content(UpdateUnavailable::offInThisBuild());
    EXPECT_EQ(off.title, QStringLiteral("Updates Are Off in This Build"));
    EXPECT_FALSE(off.offersWebsite);
}

} // namespace
