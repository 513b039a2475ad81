/*
 * Joins the updater to the controller: questions such as whether a check may run go to the
 * controller, and results such as a found version reach it as check outcomes. The engine builds
 * the bridge before the updater, which keeps a reference to it, and passes the updater's two
 * change signals on as its own. The bridge holds the controller weakly, so callbacks test the
 * pointer before they use it.
 */
#include "Core/Updates/FrameworkUpdateEngine.h"

#include "Core/Platform/UserDefaults.h"

namespace {

constexpr int noUpdateCode = static_cast<int>(UpdateErrorCode::noUpdate);

} // namespace

FrameworkDelegateBridge::FrameworkDelegateBridge(QUrl feedURL, UpdateController* owner, UserDefaults& defaults)
    : m_feedURL(std::move(feedURL)), m_owner(owner), m_defaults(defaults)
{
}

QUrl FrameworkDelegateBridge::feedURL()
{
    return m_feedURL;
}

bool FrameworkDelegateBridge::shouldPromptForPermission()
{
    // KestrinUpdater::start() calls this just before it stores the key, so the value read comes
    // from earlier runs: false on the first launch, true on the second.
    m_consentWasDueAtStart = m_defaults.boolValue(KestrinUpdater::hasLaunchedBeforeKey).value_or(false);
    return false;
}

std::optional<KestrinUpdater::Refusal> FrameworkDelegateBridge::mayPerformCheck(KestrinUpdater::CheckKind kind)
{
    if (!m_owner)
        return std::nullopt;
    const std::optional<UpdateController::Error> error =
        m_owner->mayPerform(kind != KestrinUpdater::CheckKind::userInitiated);
    if (!error)
        return std::nullopt;
    return KestrinUpdater::Refusal{error->code, error->message};
}

bool FrameworkDelegateBridge::shouldPostponeRelaunch(const QString& version, std::function<void()> resume)
{
    return m_owner && m_owner->postponeRelaunch(version, std::move(resume));
}

bool FrameworkDelegateBridge::willInstallOnQuit(const QString&, std::function<void()>)
{
    if (m_owner)
        m_owner->setInstallStaged(true);
    return false;
}

void FrameworkDelegateBridge::userMadeChoice(KestrinUpdater::Choice, bool installing)
{
    if (m_owner && installing)
        m_owner->setInstallStaged(true);
}

void FrameworkDelegateBridge::didFindValidUpdate(const QString& version)
{
    if (m_owner)
        m_owner->finished(UpdateController::CheckOutcome::updateAvailable(version));
}

void FrameworkDelegateBridge::didNotFindUpdate()
{
    if (m_owner)
        m_owner->finished(UpdateController::CheckOutcome::upToDate());
}

void FrameworkDelegateBridge::didAbort(int code)
{
    // noUpdate arrives here right after didNotFindUpdate() has reported upToDate; without this
    // test the same check would also be reported as failed.
    if (m_owner && code != noUpdateCode)
        m_owner->finished(UpdateController::CheckOutcome::failed(code));
}

void FrameworkDelegateBridge::didFinishUpdateCycle(KestrinUpdater::CheckKind kind, std::optional<int> code)
{
    if (!m_owner)
        return;
    m_owner->cycleFinished();
    // The updater shows the failure of a user's check in a dialog, so only scheduled checks are
    // logged here.
    if (kind != KestrinUpdater::CheckKind::userInitiated && code && *code != noUpdateCode)
        UpdateController::logEvent(UpdateController::LogEvent{*code});
}

bool FrameworkDelegateBridge::supportsGentleReminders()
{
    return true;
}

bool FrameworkDelegateBridge::shouldShowScheduledUpdate()
{
    if (!m_owner)
        return true;
    // Returning false makes the updater end the cycle without a dialog, after a willShowUpdate()
    // call with handledByUpdater false.
    if (m_owner->isSessionActiveNow())
        return false;
    return m_owner->installPhase() == UpdateController::InstallPhase::idle;
}

void FrameworkDelegateBridge::willShowUpdate(const QString& version, bool handledByUpdater, bool userInitiated)
{
    if (m_owner)
        m_owner->updateWillShow(version, handledByUpdater, userInitiated);
}

void FrameworkDelegateBridge::didGiveUserAttention()
{
    if (m_owner)
        m_owner->clearReminder();
}

void FrameworkDelegateBridge::willFinishUpdateSession()
{
    if (m_owner)
        m_owner->clearReminder();
}

FrameworkUpdateEngine::FrameworkUpdateEngine(const UpdateConfiguration& configuration, UpdateController& controller,
                                             KestrinUpdater::Setup setup, KestrinUpdater::UserDriver& driver)
{
    setup.channel = configuration.channel;
    setup.publicKey = QByteArray::fromBase64(configuration.publicKey.toLatin1());
    // setup.defaults must not be null, and is read here because the next line moves `setup` away.
    m_bridge = std::make_unique<FrameworkDelegateBridge>(configuration.feedURL, &controller, *setup.defaults);
    m_updater = std::make_unique<KestrinUpdater>(std::move(setup), *m_bridge, driver);
    connect(m_updater.get(), &KestrinUpdater::canCheckChanged, this, &UpdateEngine::canCheckChanged);
    connect(m_updater.get(), &KestrinUpdater::preferencesChanged, this, &UpdateEngine::preferencesChanged);
}

FrameworkUpdateEngine::~FrameworkUpdateEngine()
{
    // The updater refers to the bridge, so it has to be destroyed first.
    m_updater.reset();
}

void FrameworkUpdateEngine::presentConsent(std::function<void()> completion)
{
    m_updater->presentPermissionRequest(std::move(completion));
}
