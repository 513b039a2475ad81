// AppDelegate: the windows and the menu bar.

#include "Program/AppDelegate.h"

#include "App/ContentView.h"
#include "App/Launcher/UninstallerLauncher.h"
#include "App/Legal/LicenseAgreementDocument.h"
#include "App/Opening/OpeningRootView.h"
#include "App/Legal/LicenseAgreementView.h"
#include "App/Legal/LicensesRouter.h"
#include "App/Legal/LicensesView.h"
#include "App/Shell/AboutView.h"
#include "App/Shell/AppMenus.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/SettingsView.h"
#include "App/Shell/WindowRegistry.h"
#include "Core/Legal/LicenseCatalog.h"
#include "Core/Legal/LicenseGate.h"
#include "Core/Platform/BuildInfo.h"
#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"
#include "Harness/GateHarness.h"
#include "Harness/HarnessPlayer.h"
#include "Playback/Player/PlayerAdapter.h"

#include <QApplication>
#include <QMenuBar>
#include <QTimer>

namespace {

// The target is set before the window opens, so a window created by this call can already read
// which page was asked for.
void openLicenses(WindowRegistry& windows, LicensesTarget target)
{
    LicensesRouter::shared().setRequest(target);
    windows.openWindow(QStringLiteral("licenses"));
}

} // namespace

// Picks the content first (the harness view, the workflow's root view or the local test player),
// wraps it in a MainWindow, then builds the menu commands around the delegate. The command states
// are functions, not stored values, so they give the current answer each time they are called.
QWidget* AppDelegate::makeMainWindow()
{
    QWidget* content = nullptr;
    if (isHarnessConfigured()) {
        ContentView::HarnessStarters starters;
        if (m_gate) {
            starters.gate = [this]() -> std::unique_ptr<QObject> {
                // There is no harness player when the delegate was told not to make one, as in
                // tests; the starter then yields nothing.
                if (!m_harnessPlayer)
                    return nullptr;
                auto dependencies = GateHarness::applicationDependencies();
                // Cache-limit notices of the gate harness go into the delegate's own model, the
                // same one the ContentView below is given.
                dependencies.noticeSink = [this](std::optional<CacheLimitNotice> notice) {
                    m_cacheLimit.setNotice(std::move(notice));
                };
                auto harness = std::make_unique<GateHarness>(*m_gate, *m_harnessPlayer, std::move(dependencies));
                harness->start();
                return harness;
            };
        }
        if (m_harness) {
            starters.feasibility = [this]() -> std::unique_ptr<QObject> {
                if (!m_harnessPlayer)
                    return nullptr;
                auto harness = std::make_unique<FeasibilityHarness>(*m_harness, *m_harnessPlayer);
                harness->start();
                return harness;
            };
        }
        content = new ContentView(player(), m_cacheLimit, settings(), std::move(starters));
        content->setMinimumSize(640, 400);
    } else if (OpeningPort* workflow = opening()) {
        QPointer<AppDelegate> self(this);
        content = workflow->makeRootView([self] {
            // Posted to the event loop, so the quit starts after the window's close handling has
            // returned and not in the middle of it. The delegate may go away in between, hence the
            // second check.
            QTimer::singleShot(0, self, [self] {
                if (self)
                    self->requestTermination();
            });
        });
    }
    // Also reached when a workflow exists but returned no root view.
    if (!content) // no workflow: the local test player
        content = new ContentView(player(), m_cacheLimit, settings(), {});
    const bool restores = !m_defaults.value(Preferences::applePersistenceIgnoreState);
    auto* window = new MainWindow(content, isHarnessConfigured() ? QString() : MainWindow::defaultStateFile(), restores);
    if (isHarnessConfigured())
        window->resize(960, 600);

    QPointer<AppDelegate> self(this);
    AppMenus::Commands commands;
    commands.about = [this] { windows().openWindow(QStringLiteral("about")); };
    // What the item does follows the controller's state (a check, why none
    // is possible, or nothing before the agreement).
    commands.update = [self] {
        if (self)
            self->updates().checkNow();
    };
    commands.settings = [this] { windows().openWindow(QStringLiteral("settings")); };
    // Always shown and enabled, also during playback and before the agreement.
    commands.uninstall = [] { UninstallerLauncher::launch(); };
    commands.quit = [this] { requestTermination(); };
    commands.openFile = [this] {
        if (OpeningPort* workflow = opening())
            workflow->presentFileImporter();
    };
    commands.openMagnet = [this] {
        if (OpeningPort* workflow = opening())
            workflow->presentMagnetSheet();
    };
    commands.licenseAgreement = [this] { openLicenses(windows(), LicensesTarget::agreement); };
    commands.thirdPartyLicenses = [this] { openLicenses(windows(), LicensesTarget::thirdParty); };
    // Opening needs all four conditions: with a harness, before the agreement, or without a
    // workflow it is disabled. Calling opening() here creates the workflow if it was not made yet,
    // but only once the earlier tests have passed.
    commands.isOpenEnabled = [self] {
        return self && !self->isHarnessConfigured() && !self->isLicenseRequired() && self->opening();
    };
    // Unlike opening, settings stay available in a harness run, where the agreement is not asked
    // for. In a normal run before acceptance both are disabled.
    commands.isSettingsEnabled = [self] {
        return self && (self->isHarnessConfigured() || self->licenseGate().isAccepted());
    };
    commands.isUpdateVisible = [self] { return self && self->updates().isCommandVisible(); };
    commands.isUpdateEnabled = [self] { return self && self->updates().isCommandEnabled(); };
    commands.updateTitle = [self] { return self ? self->updates().commandTitle() : QString(); };
    // The window owns the menus. m_menus is a weak pointer and turns null with the window, so its
    // readers must test it.
    auto* menus = new AppMenus(std::move(commands), window);
    menus->install(window->menuBar());
    m_menus = menus;
    connect(menus, &AppMenus::menuAboutToShow, this, [this] {
        // The dot is applied in the next event-loop turn, after the menu's own signal has been
        // handled; the menus may be gone by then, hence the check.
        QTimer::singleShot(0, this, [this] {
            if (m_menus)
                UpdateReminderDot::apply(m_menus->applicationMenu(), updates().reminderVersion().has_value());
        });
    });
    // Termination may end the process without closing or destroying the window, so the geometry
    // has to be saved on this signal.
    connect(this, &AppDelegate::willTerminate, window, &MainWindow::saveGeometryState);
    // The cast gives null for a ContentView, so only the workflow's root view hears of an accepted
    // close. That is the path by which closing the window can reach the callback handed to
    // makeRootView() above.
    if (auto* root = qobject_cast<OpeningRootView*>(content))
        connect(window, &MainWindow::closeAccepted, root, &OpeningRootView::windowClosed);
    return window;
}

QWidget* AppDelegate::makeAgreementWindow()
{
    // The agreement window and the licenses window choose their folder by the same rule; change
    // both together, or they could show documents from different places.
    const QString directory =
        m_options.licenseDirectory.isEmpty() ? LicenseCatalog::bundledDirectory() : m_options.licenseDirectory;
    auto* view = new LicenseAgreementView(licenseGate(), LicenseAgreementDocument::bundled(directory), windows(), *this);
    return view;
}

QWidget* AppDelegate::makeSettingsWindow()
{
    // The history section shows only beside a workflow, whose recorder it is.
    OpeningPort* workflow = opening();
    // history() is called only with a workflow, because the call itself would create the recorder.
    // Without one the view gets null for both.
    return new SettingsView(settings(), workflow, updates(),
                            m_options.clock ? *m_options.clock : Async::Clock::continuous(),
                            workflow ? &history() : nullptr);
}

QWidget* AppDelegate::makeAboutWindow()
{
    // The about window knows two legal pages; whatever is not the agreement opens the third-party
    // licenses.
    return new AboutView(AboutInfo::fromInfo(mainInfo()), [this](AboutView::LegalPage page) {
        openLicenses(windows(), page == AboutView::LegalPage::agreement ? LicensesTarget::agreement
                                                                        : LicensesTarget::thirdParty);
    });
}

QWidget* AppDelegate::makeLicensesWindow()
{
    const QString directory =
        m_options.licenseDirectory.isEmpty() ? LicenseCatalog::bundledDirectory() : m_options.licenseDirectory;
    // The view gets the store of the agreement gate itself, so both work on one record of the
    // acceptance.
    auto* view = new LicensesView(directory, licenseGate().sharedStore());
    view->setWindowTitle(tr("Licenses"));
    view->resize(LicensesView::kDefaultSize);
    view->setMinimumSize(LicensesView::kMinimumSize);
    return view;
}
