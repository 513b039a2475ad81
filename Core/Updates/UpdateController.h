#pragma once

// UpdateController: the process's one update controller. This build checks
// for no updates: the configuration resolves to `offInThisBuild`, so the
// menu item and the Settings section stay hidden, no install is ever staged
// and new work is always admitted. The software-update work fills in the
// rest behind the same interface.
//
// GUI thread.

#include "Core/Updates/UpdateConfiguration.h"

#include <QObject>
#include <QString>

#include <optional>

class UpdateController : public QObject {
    Q_OBJECT

public:
    enum class State { awaitingAgreement, ready, unavailable };
    // Why updates are unavailable in this copy.
    using Unavailable = UpdateUnavailable::Kind;
    enum class InstallPhase { idle, shuttingDown, handedOff };

    using QObject::QObject;

    State state() const { return m_state; }
    // The reason the configuration failed, when it did.
    std::optional<Unavailable> configurationFailure() const { return Unavailable::offInThisBuild; }
    InstallPhase installPhase() const { return InstallPhase::idle; }
    // The version of a withheld update; drives the reminder dot.
    const std::optional<QString>& reminderVersion() const { return m_reminderVersion; }
    bool isInstallStaged() const { return false; }

    // The menu item and the Settings section.
    bool isCommandVisible() const;
    bool isCommandEnabled() const { return installPhase() == InstallPhase::idle; }
    QString commandTitle() const;
    bool isSectionVisible() const { return isCommandVisible(); }

    // The delegate's calls.
    void agreementAccepted();
    void conditionsDidChange() { }
    void quitRefused() { }

signals:
    void stateChanged();
    void reminderVersionChanged();
    void installPhaseChanged();

private:
    State m_state = State::awaitingAgreement;
    std::optional<QString> m_reminderVersion;
};
