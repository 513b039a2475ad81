/*
 * Ties the program's parts together and steers launch, opening, relaunch, licensing, updates and
 * quitting. Most parts are built on first use and then kept, so the order of first calls is the
 * order of construction, and callbacks look parts up again when they run instead of holding
 * pointers to them. An input passes through the license gate before it reaches the opening
 * workflow. Acceptance starts the services, whose startup task sweeps abandoned sessions and then
 * opens a pending resume. A harness run has no opening workflow, asks for no license and starts no
 * services here.
 */
#include "Program/AppDelegate.h"

#include "App/ContentView.h"
#include "App/Opening/RecorderHistory.h"
#include "Playback/History/PlaybackHistoryRecorder.h"
#include "App/Legal/LicenseAgreementDocument.h"
#include "App/Legal/LicenseAgreementView.h"
#include "App/Legal/LicensesRouter.h"
#include "App/Legal/LicensesView.h"
#include "App/Shell/AboutView.h"
#include "App/Shell/AppMenus.h"
#include "App/Shell/MainWindow.h"
#include "App/Shell/SettingsView.h"
#include "App/Shell/WindowRegistry.h"
#include "Core/History/ResumeLastArgument.h"
#include "Core/Legal/LicenseCatalog.h"
#include "Core/Legal/LicenseGate.h"
#include "Core/Legal/UserDefaultsLicenseStore.h"
#include "Core/LaunchArguments.h"
#include "Core/Platform/AppPaths.h"
#include "Core/Platform/Logging.h"
#include "Core/Platform/Preferences.h"
#include "Core/Platform/UserDefaults.h"
#include "Core/Relaunch/RelaunchHandoff.h"
#include "Core/Updates/UpdateResumeHandoff.h"
#include "Harness/GateHarness.h"
#include "Harness/HarnessPlayer.h"
#include "Playback/Player/LibVLCInstance.h"
#include "Playback/Player/PlayerAdapter.h"
#include "Playback/TorrentPlayback.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <csignal>

namespace {

// Text that begins with a scheme is taken as a URL and anything else as a local path:
// "magnet:?xt=a" stays a URL, while "/tmp/a.torrent" becomes a file URL.
QUrl inputUrl(const QString& input)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (scheme.match(input).hasMatch() && !input.startsWith(QLatin1Char('/')))
        return QUrl(input);
    return QUrl::fromLocalFile(input);
}

} // namespace

// A marker that is compared, not fetched: openInput() recognises it by equality and then opens the
// pending resume instead of passing a URL to the workflow.
QUrl AppDelegate::resumeInput()
{
    static const QUrl url(QStringLiteral("x-kestrin-relaunch:resume"));
    return url;
}

AppDelegate::AppDelegate(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_defaults(m_options.defaults ? *m_options.defaults : UserDefaults::standard())
{
    m_relaunchDirectory =
        m_options.relaunchDirectory.isEmpty() ? RelaunchHandoff::defaultDirectory() : m_options.relaunchDirectory;
    // The handoff has to be in place before the harness configurations and the license check,
    // because launchArguments() appends it and both harness parsers read that combined list.
    m_launchHandoff = UpdateResumeHandoff::takeNow(QDateTime::currentDateTimeUtc(), m_relaunchDirectory);
    LaunchArguments::handoff = m_launchHandoff;
    m_harness = FeasibilityHarness::configurationFromArguments(launchArguments());
    m_gate = GateHarness::configurationFromArguments(launchArguments());
    // Checked once, here: accepting the agreement later in the same run does not take this
    // registered default back.
    if (isLicenseRequired())
        m_defaults.registerDefaults({{Preferences::applePersistenceIgnoreState.key, PreferenceValue(true)}});
}

AppDelegate::~AppDelegate()
{
    // The windows go first, while the other members still exist. Their factories and the guard
    // hold a plain this, and members are destroyed only after this body has run.
    m_windows.reset();
}

QStringList AppDelegate::launchArguments() const
{
    return m_options.arguments + m_launchHandoff;
}

bool AppDelegate::isLicenseRequired()
{
    // The harness is checked first, so a harness run answers without building the license gate or
    // reading its stored state.
    if (isHarnessConfigured())
        return false;
    return !licenseGate().isAccepted();
}

PlayerAdapter& AppDelegate::player()
{
    if (!m_player)
        m_player = std::make_unique<PlayerAdapter>();
    return *m_player;
}

// Builds the model once and wires its changes to the player, the opening workflow and the windows.
// The callbacks hold a QPointer, so one that arrives after the delegate is gone does nothing.
SettingsModel& AppDelegate::settings()
{
    if (!m_settings) {
        auto languages = std::make_unique<LanguageSettings>(m_defaults);
        languages->syncFromAppleLanguages();
        m_settings = std::make_unique<SettingsModel>(m_defaults, std::move(languages), m_options.appearance);
        QPointer<AppDelegate> self(this);
        m_settings->onRelaunch = [self] {
            if (self)
                self->relaunchNow();
        };
        // Serves both upload settings. The changed value is not passed on; the workflow is only
        // told to apply its upload settings again, and without a workflow nothing happens.
        const auto resend = [self] {
            if (self && self->opening())
                self->opening()->reapplyUploadSettings();
        };
        m_settings->onUploadRateLimitChange = [resend](UploadRateLimit) { resend(); };
        m_settings->onPauseUploadsChange = resend;
        m_settings->onSubtitleSizeChange = [self](SubtitleSize size) {
            if (self)
                self->player().setSubtitleSize(size);
        };
        // The callback above reports later changes only, so the saved size is handed to the player
        // once here.
        player().setSubtitleSize(m_settings->subtitleSize());
        connect(m_settings.get(), &SettingsModel::windowRequested, this,
                [self](const QString& identifier) {
                    if (self)
                        self->windows().openWindow(identifier);
                });
    }
    return *m_settings;
}

// The recorder is attached to the player when it is built, so the first call also creates the
// player if there is none yet. An empty history directory selects the standard store.
PlaybackHistoryRecorder& AppDelegate::history()
{
    if (!m_history) {
        std::shared_ptr<PlaybackHistoryStore> store = m_options.historyDirectory.isEmpty()
            ? PlaybackHistoryStore::standard()
            : PlaybackHistoryStore::standard(m_options.historyDirectory);
        m_history = std::make_unique<PlaybackHistoryRecorder>(std::move(store));
        m_history->attach(player());
    }
    return *m_history;
}

Opening::History& AppDelegate::openingHistory()
{
    if (!m_openingHistory)
        m_openingHistory = std::make_unique<Opening::RecorderHistory>(history());
    return *m_openingHistory;
}

OpeningPort* AppDelegate::opening()
{
    // A separate flag is needed because null is a valid, lasting answer. It is set before the
    // factory runs, since the factory receives this delegate: a nested call to opening() then gets
    // null instead of starting a second construction.
    if (!m_openingMade) {
        m_openingMade = true;
        if (m_options.makeOpening && !isHarnessConfigured())
            m_opening = m_options.makeOpening(*this);
    }
    return m_opening.get();
}

QuitCoordinator& AppDelegate::quit()
{
    if (!m_quit) {
        // Creates the workflow before the coordinator exists; the actions below still look it up
        // at each call and accept null.
        opening();
        QPointer<AppDelegate> self(this);
        QuitCoordinator::Actions actions;
        actions.hasWork = [self] { return self && self->opening() && self->opening()->hasWorkToRelease(); };
        actions.prepare = [self] {
            if (self)
                self->prepareForQuit();
        };
        actions.release = [self] { return releaseTask(self); };
        actions.installationPending = [self] { return self && self->updates().isInstallStaged(); };
        // With no delegate or no workflow there is no checkpoint to wait for, so the answer is
        // true, whereas hasWork answers false in the same case.
        actions.releaseIsSafe = [self] { return !self || !self->opening() || self->opening()->isCheckpointSaved(); };
        m_quit = std::make_unique<QuitCoordinator>(
            m_options.clock ? *m_options.clock : Async::Clock::continuous(), QuitCoordinator::Timing{}, std::move(actions),
            [self] { return nextStepTask(self); });
    }
    return *m_quit;
}

// Static, with the pointer taken by value, so the coroutine frame has its own copy. Nothing
// touches the delegate after the await, which lets it go away while the shutdown is running.
QCoro::Task<void> AppDelegate::releaseTask(QPointer<AppDelegate> self)
{
    if (!self || !self->opening())
        co_return;
    QCoro::Task<void> shutdown = self->opening()->shutdown();
    co_await std::move(shutdown);
}

QCoro::Task<std::optional<CleanupStep>> AppDelegate::nextStepTask(QPointer<AppDelegate> self)
{
    if (!self || !self->opening())
        co_return std::nullopt;
    QCoro::Task<std::optional<CleanupStep>> next = self->opening()->nextCleanupStep();
    co_return co_await std::move(next);
}

// The gate gets two ways back into the delegate: one starts the services, the other delivers an
// input that open() had handed to it.
LicenseGate& AppDelegate::licenseGate()
{
    if (!m_licenseGate) {
        const QString directory =
            m_options.licenseDirectory.isEmpty() ? LicenseCatalog::bundledDirectory() : m_options.licenseDirectory;
        QPointer<AppDelegate> self(this);
        m_licenseGate = std::make_unique<LicenseGate>(
            LicenseGate::shippedVersion(directory), std::make_shared<UserDefaultsLicenseStore>(m_defaults),
            [self] {
                if (self)
                    self->startServices();
            },
            [self](const QUrl& url) {
                if (self)
                    self->openInput(url);
            });
    }
    return *m_licenseGate;
}

UpdateController& AppDelegate::updates()
{
    if (!m_updates)
        m_updates = makeUpdateController();
    return *m_updates;
}

RelaunchCoordinator& AppDelegate::relaunch()
{
    if (!m_relaunch) {
        QPointer<AppDelegate> self(this);
        RelaunchCoordinator::Actions actions;
        actions.activeSource = [self]() -> std::optional<RelaunchCoordinator::Source> {
            if (!self || !self->opening())
                return std::nullopt;
            const std::optional<RelaunchSource> source = self->opening()->relaunchSource();
            if (!source)
                return std::nullopt;
            return RelaunchCoordinator::Source{source->key, source->torrent};
        };
        // Copied, so writing needs no delegate. It is the same directory the constructor and
        // resumeTask() take from; if they differed, the next launch would not find the torrent.
        const QString directory = m_relaunchDirectory;
        actions.writeHandoff = [directory](StoredTorrent torrent) {
            return RelaunchHandoff::write(std::move(torrent), directory);
        };
        // The outcome is answered even when the delegate is gone, with false, so the coordinator
        // is not left waiting for a reply.
        actions.terminate = [self](std::function<void(bool)> outcome) {
            if (self)
                self->requestTermination(std::move(outcome));
            else
                outcome(false);
        };
        m_relaunch = std::make_unique<RelaunchCoordinator>(std::move(actions));
    }
    return *m_relaunch;
}

WindowRegistry& AppDelegate::windows()
{
    if (!m_windows) {
        m_windows = std::make_unique<WindowRegistry>();
        m_windows->add(QStringLiteral("main"), [this] { return makeMainWindow(); });
        m_windows->add(QStringLiteral("license-agreement"), [this] { return makeAgreementWindow(); });
        m_windows->add(QStringLiteral("about"), [this] { return makeAboutWindow(); });
        m_windows->add(QStringLiteral("licenses"), [this] { return makeLicensesWindow(); });
        m_windows->add(QStringLiteral("settings"), [this] { return makeSettingsWindow(); });
        m_windows->setGuard([this](const QString& identifier) { return mayOpen(identifier); });
    }
    return *m_windows;
}

// The gated windows ("main", "settings") open only once the agreement is
// accepted; until then the agreement window opens instead.
bool AppDelegate::mayOpen(const QString& identifier)
{
    if (identifier != QStringLiteral("main") && identifier != QStringLiteral("settings"))
        return true;
    if (!isLicenseRequired())
        return true;
    // Runs on a later turn of the event loop, because the registry is still asking this guard
    // about the refused window. Opening the agreement window asks the guard again, but that
    // identifier is not gated, so the redirect cannot loop.
    QTimer::singleShot(0, this, [this] {
        windows().openWindow(QStringLiteral("license-agreement"));
        windows().dismiss(QStringLiteral("main"));
        windows().dismiss(QStringLiteral("settings"));
    });
    return false;
}

void AppDelegate::willFinishLaunching()
{
    if (const std::optional<QString> text = LaunchArguments::value(QStringLiteral("--cleanup-delay"), launchArguments())) {
        if (const std::optional<double> seconds = cleanupDelay(*text))
            TorrentPlayback::setVerificationRemovalDelay(*seconds);
        else
            qCWarning(lcSession) << "ignored --cleanup-delay" << *text << "(a plain decimal number of seconds ≥ 0)";
    }
    // The library options are set before player() below creates the adapter in a harness run. In
    // the other branch, settings() already creates it while handing over the subtitle size.
    if (isHarnessConfigured()) {
        // The run keeps the player silent anyway; the dummy output spares it
        // a sound server on a machine without one.
        LibVLCInstance::setOptions({"--aout=dummy", "--quiet"});
    } else {
        settings().applySavedAppearance();
    }
    // Guarantees that m_player is set, because the harness player below dereferences it directly.
    player();
    if (isHarnessConfigured() && m_options.makesHarnessPlayer)
        m_harnessPlayer = std::make_unique<PlayerAdapterHarnessPlayer>(*m_player);
}

// Accepts digits with an optional decimal part: "2" gives 2 and "1.5" gives 1.5, while "-1", ".5"
// and "1e3" are refused by the pattern. The checks after the conversion catch what the pattern
// lets through, such as a digit string too long for a double.
std::optional<double> AppDelegate::cleanupDelay(const QString& text)
{
    static const QRegularExpression plain(QStringLiteral("^[0-9]+(\\.[0-9]+)?$"));
    if (!plain.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return seconds;
}

void AppDelegate::showInitialWindows()
{
    if (!isHarnessConfigured() && isLicenseRequired())
        windows().openWindow(QStringLiteral("license-agreement"));
    else
        windows().openWindow(QStringLiteral("main"));
}

void AppDelegate::didFinishLaunching()
{
    if (isHarnessConfigured())
        return;
    connect(&licenseGate(), &LicenseGate::stateChanged, this, [this] {
        refreshCommands();
        emit changed();
    });
    // Covers an agreement accepted before this launch; one accepted during the run starts the
    // services through the gate's callback. The mark is set first, so code that asks the gate
    // while the services start already sees them as started.
    if (licenseGate().isAccepted() && !licenseGate().servicesStarted()) {
        licenseGate().markServicesStarted();
        licenseGate().startServices();
    }
    // Waits for a later event-loop turn, and is dropped if the delegate is destroyed first. It
    // calls refreshCommands(), which does not emit changed(), so the connection from changed()
    // below cannot feed itself.
    const auto applyDot = [this] {
        QTimer::singleShot(0, this, [this] {
            refreshCommands(); // the item's title first: the dot goes on "Update Available…"
            if (m_menus)
                UpdateReminderDot::apply(m_menus->applicationMenu(), updates().reminderVersion().has_value());
        });
    };
    connect(&updates(), &UpdateController::reminderVersionChanged, this, applyDot);
    connect(this, &AppDelegate::changed, this, applyDot);
    // The signals report later changes only, so the present state is applied once here.
    applyDot();
}

void AppDelegate::startServices()
{
    updates().agreementAccepted();
    OpeningPort* workflow = opening();
    if (workflow) {
        QPointer<AppDelegate> self(this);
        workflow->setOnWorkFinished([self] {
            if (self)
                self->updates().conditionsDidChange();
        });
        // The zero timer lets the handlers of the phase change finish before the update conditions
        // are evaluated against the workflow's new state.
        connect(workflow, &OpeningPort::phaseChanged, this, [this] {
            QTimer::singleShot(0, this, [this] { updates().conditionsDidChange(); });
        });
        QTimer::singleShot(0, this, [this] { updates().conditionsDidChange(); });
        // New work is admitted only while no installation is under way. If the delegate is gone
        // the answer is false, so the work is refused.
        workflow->setAdmission([self] {
            return self && self->updates().installPhase() == UpdateController::InstallPhase::idle;
        });
    }
    // The returned task is dropped on purpose: a QCoro task starts running at the call and
    // continues without its handle.
    startupTask(QPointer<AppDelegate>(this));
    refreshCommands();
    emit changed();
}

QCoro::Task<void> AppDelegate::startupTask(QPointer<AppDelegate> self)
{
    if (self && self->opening()) {
        QCoro::Task<void> sweep = self->opening()->recoverAbandonedSessions();
        co_await std::move(sweep);
    }
    // The delegate may have been destroyed during the sweep, so it is checked again before its
    // members are used.
    if (!self)
        co_return;
    self->m_isStartupSettled = true;
    // The resume waits for the sweep to finish. openInput() clears the pending key before it
    // returns, so the update check below no longer counts the resume as pending.
    if (self->pendingResume())
        self->openInput(resumeInput());
    self->updates().conditionsDidChange();
}

// At rest means three things together: the workflow is absent, or at its start with nothing to
// release; the startup sweep is done; and no resume is pending. A launch that is to resume
// something therefore counts as active from the beginning.
bool AppDelegate::isSessionActive()
{
    OpeningPort* workflow = opening();
    const bool atRest = (!workflow || (workflow->isAtStart() && !workflow->hasWorkToRelease())) && m_isStartupSettled
        && !pendingResume();
    return !atRest;
}

// The outer optional records whether the argument has been read, the inner one whether it gave a
// key. A missing or unreadable argument is thus remembered as "no key" and not parsed again.
const std::optional<HistoryKey>& AppDelegate::pendingResume()
{
    if (!m_pendingResume) {
        std::optional<HistoryKey> key;
        if (const std::optional<QString> value = LaunchArguments::value(QString::fromLatin1(ResumeLastArgument::option),
                                                                         launchArguments()))
            key = ResumeLastArgument::read(*value);
        m_pendingResume = key;
    }
    return *m_pendingResume;
}

const std::optional<QString>& AppDelegate::pendingTorrentFile()
{
    if (!m_pendingTorrentFile)
        m_pendingTorrentFile = LaunchArguments::value(QStringLiteral("--resume-torrent"), launchArguments());
    return *m_pendingTorrentFile;
}

void AppDelegate::open(const QStringList& inputs)
{
    if (isHarnessConfigured() || inputs.isEmpty())
        return;
    // One launch is one open event: its first input only.
    licenseGate().receive(inputUrl(inputs.first()));
}

void AppDelegate::openInput(const QUrl& url)
{
    if (url != resumeInput()) {
        if (OpeningPort* workflow = opening())
            workflow->open(url);
        return;
    }
    // Copied, not bound by reference: pendingResume() returns a reference into the member that is
    // cleared a few lines below.
    const std::optional<HistoryKey> key = pendingResume();
    if (!key)
        return;
    const std::optional<QString> torrentFile = pendingTorrentFile();
    // Assigns an empty inner optional, which leaves the outer one set. Plain std::nullopt would
    // empty the outer one, and the next pendingResume() would read the launch argument again and
    // resume a second time. Both are cleared before the task starts, since it runs at once up to
    // its first suspension.
    m_pendingResume = std::optional<HistoryKey>();
    m_pendingTorrentFile = std::optional<QString>();
    resumeTask(QPointer<AppDelegate>(this), *key, torrentFile);
}

// The key and file name are taken by value because they must outlive suspensions. Without a
// torrent file, or when taking it yields nothing, the workflow receives the key alone.
QCoro::Task<void> AppDelegate::resumeTask(QPointer<AppDelegate> self, HistoryKey key, std::optional<QString> torrentFile)
{
    std::optional<StoredTorrent> torrent;
    if (torrentFile && self) {
        QCoro::Task<std::optional<StoredTorrent>> take = RelaunchHandoff::take(*torrentFile, self->m_relaunchDirectory);
        torrent = co_await std::move(take);
    }
    // Needed again after the await above, during which the delegate may have gone away.
    if (!self || !self->opening())
        co_return;
    QCoro::Task<void> resume = self->opening()->resumeAfterRelaunch(std::move(key), std::move(torrent));
    co_await std::move(resume);
}

void AppDelegate::refreshCommands()
{
    if (m_menus)
        m_menus->refresh();
}
