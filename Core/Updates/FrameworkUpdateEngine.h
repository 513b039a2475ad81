#pragma once

// FrameworkUpdateEngine: the update controller's engine over
// KestrinUpdater, and FrameworkDelegateBridge, which answers the updater's
// decision points by asking the controller, so that the controller's rules
// hold for everything the updater does on its own schedule. When the
// controller is gone, the bridge gives the updater's defaults.
//
// GUI thread.

#include "Core/Updates/KestrinUpdater.h"
#include "Core/Updates/UpdateController.h"
#include "Core/Updates/UpdateEngine.h"

#include <QPointer>
#include <QUrl>

#include <memory>

class FrameworkDelegateBridge final : public KestrinUpdater::Delegate {
public:
    FrameworkDelegateBridge(QUrl feedURL, UpdateController* owner, UserDefaults& defaults);

    bool consentWasDueAtStart() const { return m_consentWasDueAtStart; }

    QUrl feedURL() override;
    bool shouldPromptForPermission() override;
    std::optional<KestrinUpdater::Refusal> mayPerformCheck(KestrinUpdater::CheckKind kind) override;
    bool shouldPostponeRelaunch(const QString& version, std::function<void()> resume) override;
    bool willInstallOnQuit(const QString& version, std::function<void()> installNow) override;
    void userMadeChoice(KestrinUpdater::Choice choice, bool installing) override;
    void didFindValidUpdate(const QString& version) override;
    void didNotFindUpdate() override;
    void didAbort(int code) override;
    void didFinishUpdateCycle(KestrinUpdater::CheckKind kind, std::optional<int> code) override;
    bool supportsGentleReminders() override;
    bool shouldShowScheduledUpdate() override;
    void willShowUpdate(const QString& version, bool handledByUpdater, bool userInitiated) override;
    void didGiveUserAttention() override;
    void willFinishUpdateSession() override;

private:
    QUrl m_feedURL;
    QPointer<UpdateController> m_owner;
    UserDefaults& m_defaults;
    bool m_consentWasDueAtStart = false;
};

class FrameworkUpdateEngine final : public UpdateEngine {
    Q_OBJECT

public:
    // `setup` gives everything but the channel and key, which come from
    // `configuration`. REQUIRES: `driver` and setup's defaults and clock
    // outlive the engine.
    FrameworkUpdateEngine(const UpdateConfiguration& configuration, UpdateController& controller,
                          KestrinUpdater::Setup setup, KestrinUpdater::UserDriver& driver);
    ~FrameworkUpdateEngine() override;

    bool canCheck() const override { return m_updater->canCheck(); }
    std::optional<QDateTime> lastCheckDate() const override { return m_updater->lastCheckDate(); }
    bool consentWasDueAtStart() const override { return m_bridge->consentWasDueAtStart(); }
    bool automaticChecksAnswered() const override { return m_updater->automaticChecksAnswered(); }
    bool automaticChecks() const override { return m_updater->automaticChecks(); }
    void setAutomaticChecks(bool value) override { m_updater->setAutomaticChecks(value); }
    bool automaticDownloads() const override { return m_updater->automaticDownloads(); }
    void setAutomaticDownloads(bool value) override { m_updater->setAutomaticDownloads(value); }
    std::optional<int> start() override { return m_updater->start(); }
    void presentConsent(std::function<void()> completion) override;
    void checkNow() override { m_updater->checkNow(); }
    void applicationWillTerminate() override { m_updater->applicationWillTerminate(); }

    KestrinUpdater& updater() { return *m_updater; }

private:
    std::unique_ptr<FrameworkDelegateBridge> m_bridge;
    std::unique_ptr<KestrinUpdater> m_updater;
};
