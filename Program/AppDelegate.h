#pragma once

// AppDelegate: the application's one delegate. It owns every long-lived
// object (player, cache-limit model, settings, opening workflow, quit
// coordinator, agreement gate, update controller, windows), creating the
// ones made on first use when first read, and is the one entry for opened
// inputs and for quitting: every quit source (menu, Ctrl+Q, last window
// closed, SIGTERM/SIGINT, the session manager, the instance channel) calls
// requestTermination(), whose outcome arrives later.
//
// A diagnostic harness counts as configured when the feasibility harness
// options are given: then no services start, opened inputs are ignored, the
// harness window shows without the agreement and a quit ends at once.
//
// GUI thread. Created once, before any window.

#include "App/Legal/LegalWindowServices.h"
#include "App/PlayerWindow/CacheLimitModel.h"
#include "App/Settings/SettingsModel.h"
#include "App/Shell/AppMenus.h"
#include "App/Shell/OpeningPort.h"
#include "Core/Async/Clock.h"
#include "Core/History/HistoryIdentity.h"
#include "Core/Quit/QuitCoordinator.h"
#include "Core/Relaunch/RelaunchCoordinator.h"
#include "Core/Updates/UpdateController.h"
#include "Harness/FeasibilityHarness.h"
#include "Harness/GateConfiguration.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ContentView;
class LicenseGate;
class PlaybackHistoryRecorder;
class PlayerAdapter;
namespace Opening {
class History;
}
class PlayerAdapterHarnessPlayer;
class UserDefaults;
class WindowRegistry;

class AppDelegate : public QObject, public TerminationEntry {
    Q_OBJECT

public:
    struct Options {
        // The process arguments (the program path first).
        QStringList arguments;
        // Null: UserDefaults::standard().
        UserDefaults* defaults = nullptr;
        // Where the relaunch and update-resume handoffs lie; empty: the
        // default relaunch directory.
        QString relaunchDirectory;
        // The playback history's folder; empty: the standard one.
        QString historyDirectory;
        // The agreement and licence documents; empty: the bundled ones.
        QString licenseDirectory;
        // The opening workflow; absent: none (the main window is then the
        // local test player).
        std::function<std::unique_ptr<OpeningPort>(AppDelegate&)> makeOpening;
        // Null: the continuous clock.
        Async::Clock* clock = nullptr;
        // Null: the running application.
        AppearanceTarget* appearance = nullptr;
        // Ends the process with a status once termination is decided;
        // absent: quits the event loop.
        std::function<void(int)> exit;
        // The harness's own player; tests leave it off.
        bool makesHarnessPlayer = true;
    };

    // The resume input, "x-kestrin-relaunch:resume".
    static QUrl resumeInput();

    // Takes the update-resume handoff, appends it to the arguments and reads
    // the harness configuration from them.
    explicit AppDelegate(Options options, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch arguments every reader searches (process, then handoff).
    QStringList launchArguments() const;
    const QStringList& launchHandoff() const { return m_launchHandoff; }
    const std::optional<FeasibilityHarness::Configuration>& harness() const { return m_harness; }
    const std::optional<GateConfiguration>& gate() const { return m_gate; }
    bool isHarnessConfigured() const { return m_harness.has_value() || m_gate.has_value(); }
    // True exactly when no harness is configured and the agreement is not
    // accepted.
    bool isLicenseRequired();

    PlayerAdapter& player();
    CacheLimitModel& cacheLimit() { return m_cacheLimit; }
    SettingsModel& settings();
    // The playback history recorder over the standard store, recording the
    // player; and the same as the opening workflow's history.
    PlaybackHistoryRecorder& history();
    Opening::History& openingHistory();
    // Null without a workflow.
    OpeningPort* opening();
    QuitCoordinator& quit();
    LicenseGate& licenseGate();
    UpdateController& updates();
    RelaunchCoordinator& relaunch();
    WindowRegistry& windows();
    AppMenus* menus() const { return m_menus; }

    // Launching, in this order.
    void willFinishLaunching();
    // Opens the first windows: the harness window, the agreement, or the
    // main window.
    void showInitialWindows();
    void didFinishLaunching();

    // Connects the workflow, the updates and the player; once, through the
    // gate.
    void startServices();
    bool isStartupSettled() const { return m_isStartupSettled; }
    // The update controller's rule: a session counts as active unless the
    // workflow is at start with no work, start-up has settled and no resume
    // is pending.
    bool isSessionActive();

    // One open event (files as absolute paths, URLs as text): its first
    // input goes to the agreement gate; the others are dropped.
    void open(const QStringList& inputs);
    void openInput(const QUrl& url);
    const std::optional<HistoryKey>& pendingResume();
    const std::optional<QString>& pendingTorrentFile();

    // The one should-terminate entry.
    void requestTermination() override;
    // The same, told whether the termination goes ahead (true) or was
    // refused (false).
    void requestTermination(std::function<void(bool)> outcome);
    bool isTerminating() const { return m_terminating; }

    void watchCleaning();
    void prepareForQuit();
    void restoreAfterAbandonedShutdown();
    // The settings model's relaunch (a language change).
    void relaunchNow();

    // "--cleanup-delay" as a number: a finite decimal ≥ 0 only.
    static std::optional<double> cleanupDelay(const QString& text);

signals:
    // Anything the menu commands read may have changed.
    void changed();
    // Termination was decided; the process ends with `status` next.
    void willTerminate();

private:
    void terminateNow();
    void refuseTermination();
    void refreshCommands();
    QWidget* makeMainWindow();
    QWidget* makeAgreementWindow();
    QWidget* makeSettingsWindow();
    QWidget* makeAboutWindow();
    QWidget* makeLicensesWindow();
    bool mayOpen(const QString& identifier);
    void lockWindow(QWidget* window);
    // AppDelegateUpdates.cpp
    std::unique_ptr<UpdateController> makeUpdateController();
    void refreshCleaningPanel();
    static QCoro::Task<void> startupTask(QPointer<AppDelegate> self);
    static QCoro::Task<void> resumeTask(QPointer<AppDelegate> self, HistoryKey key, std::optional<QString> torrentFile);
    static QCoro::Task<void> releaseTask(QPointer<AppDelegate> self);
    static QCoro::Task<std::optional<CleanupStep>> nextStepTask(QPointer<AppDelegate> self);

    Options m_options;
    UserDefaults& m_defaults;
    QStringList m_launchHandoff;
    std::optional<FeasibilityHarness::Configuration> m_harness;
    std::optional<GateConfiguration> m_gate;
    std::unique_ptr<PlayerAdapter> m_player;
    std::unique_ptr<PlayerAdapterHarnessPlayer> m_harnessPlayer;
    CacheLimitModel m_cacheLimit;
    std::unique_ptr<SettingsModel> m_settings;
    std::unique_ptr<PlaybackHistoryRecorder> m_history;
    std::unique_ptr<Opening::History> m_openingHistory;
    std::unique_ptr<OpeningPort> m_opening;
    bool m_openingMade = false;
    std::unique_ptr<QuitCoordinator> m_quit;
    std::unique_ptr<LicenseGate> m_licenseGate;
    std::unique_ptr<UpdateController> m_updates;
    std::unique_ptr<RelaunchCoordinator> m_relaunch;
    std::vector<std::function<void(bool)>> m_terminationOutcomes;
    QString m_relaunchDirectory;
    std::unique_ptr<WindowRegistry> m_windows;
    QPointer<AppMenus> m_menus;

    std::optional<std::optional<HistoryKey>> m_pendingResume;
    std::optional<std::optional<QString>> m_pendingTorrentFile;
    bool m_isStartupSettled = false;
    bool m_quitObserved = false;
    bool m_mutedBeforeQuit = false;
    bool m_terminating = false;
    struct LockedWindow {
        QPointer<QWidget> window;
        Qt::WindowFlags flags;
    };
    std::vector<LockedWindow> m_lockedWindows;
    QObject* m_closeRefuser = nullptr;
};
