/*
 * Creates the player, the settings model and the main window, and gives the window the means to
 * start a harness. The constructor settles whether a harness is configured, and that decides the
 * audio options, the signal handling and how quitting works. willFinishLaunching() has to run
 * before showMainWindow(), which dereferences the two player objects made there.
 */
#include "App/AppDelegate.h"

#include "App/ContentView.h"
#include "Core/Platform/Logging.h"
#include "Core/Platform/UserDefaults.h"
#include "Harness/GateHarness.h"
#include "Playback/Player/LibVLCInstance.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPointer>
#include <QShortcut>

#include <csignal>
#include <cstdlib>

namespace {

// The harness window: closing it ends the process at once while a harness
// is configured (no quit coordination).
class HarnessWindowCloser : public QObject {
public:
    using QObject::QObject;

protected:
    // Runs ahead of the window's own handling of the close. _Exit skips destructors and atexit
    // handlers, so nothing after it takes place.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close)
            std::_Exit(0);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

AppDelegate::AppDelegate(const QStringList& arguments, QObject* parent)
    : QObject(parent)
    , m_harness(FeasibilityHarness::configurationFromArguments(arguments))
    , m_gate(GateHarness::configurationFromArguments(arguments))
{
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::willFinishLaunching()
{
    if (harnessConfigured()) {
        // The run keeps the player silent anyway; the dummy output spares it
        // a sound server on a machine without one.
        LibVLCInstance::setOptions({"--aout=dummy", "--quiet"});
        // The default action ends the process without running any handler installed earlier.
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
    }
    m_player = std::make_unique<PlayerAdapter>();
    m_harnessPlayer = std::make_unique<PlayerAdapterHarnessPlayer>(*m_player);
}

ContentView* AppDelegate::showMainWindow()
{
    ContentView::HarnessStarters starters;
    if (m_gate) {
        // Only stored here and called once the window is shown. The harness keeps using
        // m_harnessPlayer, which outlives it: m_window is declared last, so it is destroyed first.
        starters.gate = [this]() -> std::unique_ptr<QObject> {
            auto dependencies = GateHarness::applicationDependencies();
            // Notices from the harness land in the model the window watches, which is how they
            // reach its overlay.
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
            auto harness = std::make_unique<FeasibilityHarness>(*m_harness, *m_harnessPlayer);
            harness->start();
            return harness;
        };
    }
    m_window = std::make_unique<ContentView>(*m_player, m_cacheLimit, settings(), std::move(starters));
    m_window->setWindowTitle(QStringLiteral("Kestrin"));
    m_window->resize(960, 600);
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), m_window.get());
    // Application scope makes Ctrl+Q work from whichever of the application's windows is active.
    quit->setContext(Qt::ApplicationShortcut);
    if (harnessConfigured()) {
        connect(quit, &QShortcut::activated, [] { std::_Exit(0); });
        m_window->installEventFilter(new HarnessWindowCloser(m_window.get()));
    } else {
        connect(quit, &QShortcut::activated, qApp, &QApplication::quit);
    }
    m_window->show();
    return m_window.get();
}

SettingsModel& AppDelegate::settings()
{
    // Later calls return the same model. The languages are synced before the model takes ownership
    // of them.
    if (!m_settings) {
        auto languages = std::make_unique<LanguageSettings>(UserDefaults::standard());
        languages->syncFromAppleLanguages();
        m_settings = std::make_unique<SettingsModel>(UserDefaults::standard(), std::move(languages));
        // The guarded pointer turns null with the delegate, so a late relaunch request does
        // nothing.
        QPointer<AppDelegate> self(this);
        m_settings->onRelaunch = [self] {
            if (self)
                self->relaunchNow();
        };
    }
    return *m_settings;
}

void AppDelegate::relaunchNow()
{
    qCWarning(lcSession) << "relaunch requested; relaunching is not available yet";
}
