/*
 * Runs the update feature between an UpdateEngine and the application, which it reaches through
 * the optional callbacks in Actions. agreementAccepted leads once from awaitingAgreement to ready,
 * with a live engine, or to unavailable. The engine's answers are cached and announced by signals
 * when they change. An install goes from postponeRelaunch through beginInstall to the runInstall
 * coroutine, while m_installPhase moves from idle to shuttingDown to handedOff; failures return it
 * to idle. m_generation tells a running coroutine that it was aborted meanwhile.
 */
#include "Core/Updates/UpdateController.h"

#include "Core/Platform/Logging.h"

#include <QCoreApplication>

namespace {

constexpr const char* updaterName = "Kestrin Updater";

} // namespace

QString UpdateController::CheckOutcome::description() const
{
    switch (kind) {
    case Kind::updateAvailable:
        return QStringLiteral("updateAvailable(version: \"%1\")").arg(version);
    case Kind::failed:
        return QStringLiteral("failed(code: %1)").arg(code);
    case Kind::upToDate:
        break;
    }
    return QStringLiteral("upToDate");
}

UpdateController::UpdateController(QObject* parent)
    : UpdateController(UpdateUnavailable::offInThisBuild(), Actions{}, parent)
{
}

UpdateController::UpdateController(UpdateConfiguration::Result configuration, Actions actions, QObject* parent)
    : QObject(parent), m_configuration(std::move(configuration)), m_actions(std::move(actions))
{
}

UpdateController::~UpdateController()
{
    // The observers' lambdas capture this, so they are cut off before the members they touch are
    // destroyed, the engine among them.
    for (const QMetaObject::Connection& connection : m_observers)
        disconnect(connection);
}

std::optional<UpdateController::Unavailable> UpdateController::configurationFailure() const
{
    // Reads the configuration and not m_unavailable, so an engine that failed to start isn't
    // reported here and the command stays visible.
    if (const auto* failure = std::get_if<UpdateUnavailable>(&m_configuration))
        return failure->kind();
    return std::nullopt;
}

void UpdateController::agreementAccepted()
{
    if (m_state != State::awaitingAgreement)
        return;
    if (const auto* failure = std::get_if<UpdateUnavailable>(&m_configuration)) {
        qCInfo(lcUpdates).noquote() << "updates unavailable:" << failure->description();
        setState(State::unavailable, *failure);
        return;
    }
    const auto& configuration = std::get<UpdateConfiguration>(m_configuration);
    std::unique_ptr<UpdateEngine> engine =
        m_actions.makeEngine ? m_actions.makeEngine(configuration, *this) : nullptr;
    // start gives an error code, or nullopt for success. A missing factory or a null engine counts
    // as failure 0. A failing engine is destroyed on return, since m_engine is set after this
    // check.
    const std::optional<int> failed = engine ? engine->start() : std::optional<int>(0);
    if (failed) {
        qCCritical(lcUpdates).noquote() << "updater did not start:" << *failed;
        setState(State::unavailable, UpdateUnavailable::invalid(QStringLiteral("updater did not start")));
        return;
    }
    m_engine = std::move(engine);
    setCanCheck(m_engine->canCheck());
    refreshPreferences();
    for (const QMetaObject::Connection& connection : m_observers)
        disconnect(connection);
    m_observers.clear();
    m_observers.push_back(connect(m_engine.get(), &UpdateEngine::canCheckChanged, this,
                                  [this](bool value) { setCanCheck(value); }));
    m_observers.push_back(
        connect(m_engine.get(), &UpdateEngine::preferencesChanged, this, [this] { refreshPreferences(); }));
    setState(State::ready, std::nullopt);
    qCInfo(lcUpdates).noquote() << "updates ready on the" << rawValue(configuration.channel) << "channel";
}

void UpdateController::refreshPreferences()
{
    if (!m_engine)
        return;
    Preferences fresh{m_engine->automaticChecks(), m_engine->automaticDownloads(), m_engine->lastCheckDate()};
    if (fresh == m_preferences)
        return;
    m_preferences = std::move(fresh);
    emit preferencesChanged();
    emit changed();
}

// Catches up on what was held back during a session or install: first a withheld update, then the
// consent question. It does nothing unless the state is ready, no install is running and no
// session is active.
void UpdateController::conditionsDidChange()
{
    if (m_state != State::ready || !m_engine || m_installPhase != InstallPhase::idle)
        return;
    if (m_actions.isSessionActive && m_actions.isSessionActive())
        return;
    if (m_reminderVersion) {
        qCInfo(lcUpdates).noquote() << "withheld update" << *m_reminderVersion << "shown after the session ended";
        // Cleared before the new check, so a second call doesn't start another for the same
        // reminder.
        setReminder(std::nullopt);
        m_engine->checkNow();
    }
    if (!m_consentRequested && m_engine->consentWasDueAtStart() && !m_engine->automaticChecksAnswered()) {
        m_consentRequested = true;
        QPointer<UpdateController> self(this);
        m_engine->presentConsent([self] {
            if (self)
                self->refreshPreferences();
        });
    }
}

void UpdateController::checkNow()
{
    switch (m_state) {
    case State::awaitingAgreement:
        return;
    case State::unavailable:
        if (m_actions.present && m_unavailable)
            m_actions.present(*m_unavailable);
        return;
    case State::ready:
        if (m_canCheck && m_engine)
            m_engine->checkNow();
        return;
    }
}

std::optional<UpdateController::Error> UpdateController::mayPerform(bool scheduled)
{
    // Only scheduled checks can be refused here. Passing this point marks a check as running,
    // which finished or cycleFinished has to undo.
    if (scheduled && (!m_engine || !m_engine->automaticChecks()))
        return Error{2, QCoreApplication::translate("UpdateController", "Automatic update checks are off.")};
    setChecking(true);
    return std::nullopt;
}

void UpdateController::finished(const CheckOutcome& outcome)
{
    // A failure can also mean that a running install was aborted, so the phase is dealt with
    // before listeners hear of the outcome.
    if (outcome.kind == CheckOutcome::Kind::failed)
        installAborted(outcome.code);
    setChecking(false);
    m_lastOutcome = outcome;
    emit lastOutcomeChanged();
    emit changed();
    refreshPreferences();
    qCInfo(lcUpdates).noquote() << "check finished:" << outcome.description();
}

void UpdateController::updateWillShow(const QString& version, bool handledByFramework, bool userInitiated)
{
    // Only an update that the user didn't ask for and the framework leaves alone becomes a
    // reminder; it retitles the command and waits for conditionsDidChange.
    if (handledByFramework || userInitiated)
        return;
    setReminder(version);
    qCInfo(lcUpdates).noquote() << "update" << version << "withheld: a session is active";
}

void UpdateController::cycleFinished()
{
    setChecking(false);
    refreshPreferences();
}

void UpdateController::clearReminder()
{
    setReminder(std::nullopt);
}

bool UpdateController::isCommandVisible() const
{
    if (m_state == State::awaitingAgreement)
        return false;
    const std::optional<Unavailable> failure = configurationFailure();
    // An empty optional differs from both kinds, so a usable configuration shows the command, as
    // do notProvisioned and invalid.
    return failure != Unavailable::offInThisBuild && failure != Unavailable::notAllowedInThisBuild;
}

bool UpdateController::isSectionVisible() const
{
    const std::optional<Unavailable> failure = configurationFailure();
    return failure != Unavailable::offInThisBuild && failure != Unavailable::notAllowedInThisBuild;
}

bool UpdateController::isCommandEnabled() const
{
    if (m_installPhase != InstallPhase::idle)
        return false;
    // While updates are unavailable the command stays enabled, because checkNow then has a reason
    // to present; in ready it follows the engine.
    return m_state != State::ready || m_canCheck;
}

QString UpdateController::commandTitle() const
{
    return m_reminderVersion ? QCoreApplication::translate("UpdateController", "Update Available…")
                             : QCoreApplication::translate("UpdateController", "Check for Updates…");
}

UpdateController::Status UpdateController::status() const
{
    if (m_state != State::ready)
        return {Status::Kind::notReady, {}};
    // The first match wins, so a running check hides the previous outcome. A failed outcome
    // matches neither test below and falls through to automaticChecksOff or quiet.
    if (m_isChecking)
        return {Status::Kind::checking, {}};
    if (m_lastOutcome && m_lastOutcome->kind == CheckOutcome::Kind::updateAvailable)
        return {Status::Kind::available, m_lastOutcome->version};
    if (m_lastOutcome && m_lastOutcome->kind == CheckOutcome::Kind::upToDate)
        return {Status::Kind::upToDate, {}};
    if (!m_preferences.automaticChecks)
        return {Status::Kind::automaticChecksOff, {}};
    return {Status::Kind::quiet, {}};
}

void UpdateController::setAutomaticChecks(bool value)
{
    if (m_state != State::ready || !m_engine)
        return;
    m_engine->setAutomaticChecks(value);
    // Reads the value back, so the cached preferences show what the engine kept.
    refreshPreferences();
}

void UpdateController::setAutomaticDownloads(bool value)
{
    if (m_state != State::ready || !m_engine || !m_preferences.automaticChecks)
        return;
    m_engine->setAutomaticDownloads(value);
    refreshPreferences();
}

void UpdateController::logEvent(LogEvent event)
{
    qCCritical(lcUpdates).noquote() << "scheduled update check failed:" << event.scheduledCheckFailedCode;
}

// MARK: installing around playback

bool UpdateController::postponeRelaunch(const QString& version, ResumeAction resume)
{
    // True holds the relaunch, false lets it go on. A request made while an install is running is
    // held and its resume action dropped in favour of the first.
    if (m_installPhase != InstallPhase::idle)
        return true;
    if (m_actions.isTerminating && m_actions.isTerminating())
        return false;
    m_isInstallStaged = true;
    if (m_actions.isSessionActive && m_actions.isSessionActive()) {
        const InstallDuringSessionChoice choice =
            m_actions.confirmInstall ? m_actions.confirmInstall(version) : InstallDuringSessionChoice::later;
        if (choice == InstallDuringSessionChoice::later) {
            qCInfo(lcUpdates) << "install deferred to quit by the user";
            return true;
        }
    }
    m_pendingRelaunch = std::move(resume);
    beginInstall();
    return true;
}

void UpdateController::beginInstall()
{
    if (!m_pendingRelaunch || m_installPhase != InstallPhase::idle)
        return;
    // Each attempt gets its own number. runInstall receives a copy of the action, and the member
    // is kept so that tryAgain can reuse it.
    ++m_generation;
    setInstallPhase(InstallPhase::shuttingDown);
    runInstall(QPointer<UpdateController>(this), m_generation, m_pendingRelaunch);
}

// Takes a QPointer because the controller can be destroyed while the coroutine is suspended; self
// is tested again after the waits for preparation and shutdown. The handoff comes last, once the
// session has been stopped.
QCoro::Task<void> UpdateController::runInstall(QPointer<UpdateController> self, std::int64_t generation,
                                               ResumeAction resume)
{
    if (!self)
        co_return;
    if (self->m_actions.prepareInstall) {
        QCoro::Task<void> prepare = self->m_actions.prepareInstall();
        co_await std::move(prepare);
    }
    if (!self)
        co_return;
    bool ok = true;
    if (self->m_actions.shutdownForUpdate) {
        QCoro::Task<bool> shutdown = self->m_actions.shutdownForUpdate();
        ok = co_await std::move(shutdown);
    }
    if (!self)
        co_return;
    // Tested before ok, so an abort wins over a failed shutdown and no problem is reported. For
    // example, a run started as 5 and aborted during shutdown finds 6 here.
    if (self->m_generation != generation) {
        co_await installSuperseded(self);
        co_return;
    }
    if (!ok) {
        co_await installNotSafe(self);
        co_return;
    }
    // The phase changes before resume runs, so a failure that resume provokes reaches the
    // handedOff branch of installAborted. The parameter outlives the cleared member.
    self->setInstallPhase(InstallPhase::handedOff);
    self->m_pendingRelaunch = nullptr;
    qCInfo(lcUpdates).noquote() << "installing: session stopped, handing off to" << updaterName;
    if (resume)
        resume();
}

QCoro::Task<void> UpdateController::installNotSafe(QPointer<UpdateController> self)
{
    qCCritical(lcUpdates) << "install deferred: teardown did not finish safely";
    // beginInstall refuses to start unless the phase is idle, so this has to come before the
    // choice is acted on.
    self->setInstallPhase(InstallPhase::idle);
    if (self->m_actions.restoreAfterUpdate)
        self->m_actions.restoreAfterUpdate();
    if (!self)
        co_return;
    const UpdateInstallProblemChoice choice = self->m_actions.reportProblem
                                                  ? self->m_actions.reportProblem(UpdateInstallProblem::installNotSafe)
                                                  : UpdateInstallProblemChoice::notNow;
    if (!self)
        co_return;
    if (choice == UpdateInstallProblemChoice::tryAgain) {
        self->beginInstall();
        co_return;
    }
    self->m_pendingRelaunch = nullptr;
    if (self->m_actions.discardHandoff) {
        QCoro::Task<void> discard = self->m_actions.discardHandoff();
        co_await std::move(discard);
    }
    // With the phase idle again, a withheld reminder or consent question gets its turn.
    if (self)
        self->conditionsDidChange();
}

// Finishes a run that installAborted cancelled during shutdown. runInstall calls it after the
// shutdown has ended, so clean-up doesn't overlap with it. Here the handoff is discarded before
// the application is restored.
QCoro::Task<void> UpdateController::installSuperseded(QPointer<UpdateController> self)
{
    self->setInstallPhase(InstallPhase::idle);
    self->m_pendingRelaunch = nullptr;
    if (self->m_actions.discardHandoff) {
        QCoro::Task<void> discard = self->m_actions.discardHandoff();
        co_await std::move(discard);
    }
    if (!self)
        co_return;
    if (self->m_actions.restoreAfterUpdate)
        self->m_actions.restoreAfterUpdate();
    self->conditionsDidChange();
}

void UpdateController::installAborted(int code)
{
    switch (m_installPhase) {
    case InstallPhase::idle:
        return;
    case InstallPhase::shuttingDown:
        // The coroutine is still waiting for the shutdown, so its number is made stale and it
        // cleans up by itself when it resumes.
        ++m_generation;
        return;
    case InstallPhase::handedOff:
        break;
    }
    qCCritical(lcUpdates).noquote() << QStringLiteral("install aborted by %1: %2").arg(QLatin1String(updaterName)).arg(code);
    setInstallPhase(InstallPhase::idle);
    m_isInstallStaged = false;
    m_pendingRelaunch = nullptr;
    // Started without being awaited, so restoring doesn't wait for the discard to finish.
    discardAfterAbort(QPointer<UpdateController>(this));
    if (m_actions.restoreAfterUpdate)
        m_actions.restoreAfterUpdate();
    conditionsDidChange();
}

QCoro::Task<void> UpdateController::discardAfterAbort(QPointer<UpdateController> self)
{
    if (!self || !self->m_actions.discardHandoff)
        co_return;
    QCoro::Task<void> discard = self->m_actions.discardHandoff();
    co_await std::move(discard);
}

void UpdateController::quitRefused()
{
    // An install in progress reports its own problems. The returned choice is ignored below, as
    // this alert has just one button.
    if (m_installPhase != InstallPhase::idle)
        return;
    qCCritical(lcUpdates) << "quit refused: teardown did not finish safely while an update install is pending";
    if (m_actions.reportProblem)
        m_actions.reportProblem(UpdateInstallProblem::quitNotSafe);
}

void UpdateController::applicationWillTerminate()
{
    if (m_engine)
        m_engine->applicationWillTerminate();
}

// MARK: published values

void UpdateController::setState(State state, std::optional<UpdateUnavailable> reason)
{
    // State and reason are stored together before the signals, so a listener sees a matching pair.
    // Unlike the setters below, this one emits even when nothing changed.
    m_state = state;
    m_unavailable = std::move(reason);
    emit stateChanged();
    emit changed();
}

void UpdateController::setCanCheck(bool value)
{
    if (m_canCheck == value)
        return;
    m_canCheck = value;
    emit canCheckChanged();
    emit changed();
}

void UpdateController::setChecking(bool value)
{
    if (m_isChecking == value)
        return;
    m_isChecking = value;
    emit isCheckingChanged();
    emit changed();
}

void UpdateController::setReminder(std::optional<QString> value)
{
    // Compares the version too, so the same update withheld twice is announced once.
    if (m_reminderVersion == value)
        return;
    m_reminderVersion = std::move(value);
    emit reminderVersionChanged();
    emit changed();
}

void UpdateController::setInstallPhase(InstallPhase phase)
{
    // Listeners need changed() here as well, because isCommandEnabled depends on the phase.
    if (m_installPhase == phase)
        return;
    m_installPhase = phase;
    emit installPhaseChanged();
    emit changed();
}
