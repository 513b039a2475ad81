#pragma once

// UpdateController: the process's one update controller. It starts the
// updater only after the agreement is accepted and with a valid
// configuration, lets scheduled checks run only while automatic checks are
// on, withholds an update found by a scheduled check while a playback
// session is active (the menu then reads "Update Available…") and shows it
// when the session ends, and installs only after the session was torn down
// in order: it asks first during a session, leaves the handoffs, runs the
// quit coordinator's update teardown and only then lets the updater swap
// and relaunch. The application reaches it through the actions it is built
// with; the updater reaches it through its delegate bridge.
//
// GUI thread. Every action holds its owner weakly and answers a fixed value
// once the owner is gone.

#include "Core/Updates/UpdateAlerts.h"
#include "Core/Updates/UpdateConfiguration.h"
#include "Core/Updates/UpdateEngine.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class UpdateController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY canCheckChanged)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY isCheckingChanged)

public:
    enum class State { awaitingAgreement, ready, unavailable };
    using Unavailable = UpdateUnavailable::Kind;
    enum class InstallPhase { idle, shuttingDown, handedOff };

    struct CheckOutcome {
        enum class Kind { updateAvailable, upToDate, failed };
        Kind kind = Kind::upToDate;
        QString version; // updateAvailable
        int code = 0;    // failed
        static CheckOutcome updateAvailable(QString version) { return {Kind::updateAvailable, std::move(version), 0}; }
        static CheckOutcome upToDate() { return {Kind::upToDate, {}, 0}; }
        static CheckOutcome failed(int code) { return {Kind::failed, {}, code}; }
        // updateAvailable(version: "2.0"), upToDate, failed(code: 1002).
        QString description() const;
        friend bool operator==(const CheckOutcome&, const CheckOutcome&) = default;
    };

    struct Preferences {
        bool automaticChecks = false;
        bool automaticDownloads = false;
        std::optional<QDateTime> lastChecked;
        friend bool operator==(const Preferences&, const Preferences&) = default;
    };

    struct Status {
        enum class Kind { notReady, checking, available, upToDate, automaticChecksOff, quiet };
        Kind kind = Kind::notReady;
        QString version; // available
        friend bool operator==(const Status&, const Status&) = default;
    };

    struct LogEvent {
        int scheduledCheckFailedCode = 0;
    };

    // The error a refused check is given (domain "com.tarrow.Kestrin.updates").
    struct Error {
        static inline const QString domain = QStringLiteral("com.tarrow.Kestrin.updates");
        int code = 0;
        QString message;
        friend bool operator==(const Error&, const Error&) = default;
    };

    using ResumeAction = std::function<void()>;

    struct Actions {
        std::function<bool()> isSessionActive;
        std::function<bool()> isTerminating;
        std::function<InstallDuringSessionChoice(const QString& version)> confirmInstall;
        std::function<QCoro::Task<void>()> prepareInstall;
        std::function<QCoro::Task<bool>()> shutdownForUpdate;
        std::function<void()> restoreAfterUpdate;
        std::function<QCoro::Task<void>()> discardHandoff;
        std::function<UpdateInstallProblemChoice(UpdateInstallProblem)> reportProblem;
        std::function<std::unique_ptr<UpdateEngine>(const UpdateConfiguration&, UpdateController&)> makeEngine;
        std::function<void(const UpdateUnavailable&)> present;
        std::function<void(LogEvent)> record;
    };

    // Updates off in this build, no actions.
    explicit UpdateController(QObject* parent = nullptr);
    UpdateController(UpdateConfiguration::Result configuration, Actions actions, QObject* parent = nullptr);
    ~UpdateController() override;

    State state() const { return m_state; }
    // Why updates are unavailable in this process, once decided.
    const std::optional<UpdateUnavailable>& unavailableReason() const { return m_unavailable; }
    // The reason the configuration failed, when it did.
    std::optional<Unavailable> configurationFailure() const;
    const UpdateConfiguration::Result& configuration() const { return m_configuration; }
    bool canCheck() const { return m_canCheck; }
    const std::optional<CheckOutcome>& lastOutcome() const { return m_lastOutcome; }
    const Preferences& preferences() const { return m_preferences; }
    bool isChecking() const { return m_isChecking; }
    // The version of a withheld update; drives the reminder dot.
    const std::optional<QString>& reminderVersion() const { return m_reminderVersion; }
    InstallPhase installPhase() const { return m_installPhase; }
    // The updater has an update ready to install (at the latest at quit).
    bool isInstallStaged() const { return m_isInstallStaged; }
    UpdateEngine* engine() const { return m_engine.get(); }
    std::int64_t generation() const { return m_generation; }
    bool hasPendingRelaunch() const { return static_cast<bool>(m_pendingRelaunch); }

    // The menu item and the Settings section.
    bool isCommandVisible() const;
    bool isCommandEnabled() const;
    QString commandTitle() const;
    // Follows the configuration alone: hidden only while updates are off or
    // not allowed in this build.
    bool isSectionVisible() const;
    Status status() const;

    // The delegate's calls.
    void agreementAccepted();
    void conditionsDidChange();
    void checkNow();
    // The quit coordinator refused a quit while an install is pending.
    void quitRefused();
    // The process is about to exit (aboutToQuit): a staged update goes in,
    // and after an install now the relaunch helper starts.
    void applicationWillTerminate();

    // The updater's decision points (through its delegate bridge).
    std::optional<Error> mayPerform(bool scheduled);
    void finished(const CheckOutcome& outcome);
    void updateWillShow(const QString& version, bool handledByFramework, bool userInitiated);
    // True: postpone; `resume` lets the updater install and relaunch.
    bool postponeRelaunch(const QString& version, ResumeAction resume);
    void setInstallStaged(bool value) { m_isInstallStaged = value; }
    bool isSessionActiveNow() const { return m_actions.isSessionActive && m_actions.isSessionActive(); }
    void cycleFinished();
    void clearReminder();
    void refreshPreferences();

    // The Settings section's toggles; dropped unless they may apply.
    void setAutomaticChecks(bool value);
    void setAutomaticDownloads(bool value);

    // Writes the log line of `event`.
    static void logEvent(LogEvent event);

signals:
    void stateChanged();
    void canCheckChanged();
    void lastOutcomeChanged();
    void preferencesChanged();
    void isCheckingChanged();
    void reminderVersionChanged();
    void installPhaseChanged();
    // Any published value changed.
    void changed();

private:
    void setState(State state, std::optional<UpdateUnavailable> reason);
    void setCanCheck(bool value);
    void setChecking(bool value);
    void setReminder(std::optional<QString> value);
    void setInstallPhase(InstallPhase phase);
    void beginInstall();
    void installAborted(int code);

    static QCoro::Task<void> runInstall(QPointer<UpdateController> self, std::int64_t generation,
                                        ResumeAction resume);
    static QCoro::Task<void> installNotSafe(QPointer<UpdateController> self);
    static QCoro::Task<void> installSuperseded(QPointer<UpdateController> self);
    static QCoro::Task<void> discardAfterAbort(QPointer<UpdateController> self);

    UpdateConfiguration::Result m_configuration;
    Actions m_actions;
    State m_state = State::awaitingAgreement;
    std::optional<UpdateUnavailable> m_unavailable;
    bool m_canCheck = false;
    std::optional<CheckOutcome> m_lastOutcome;
    Preferences m_preferences;
    bool m_isChecking = false;
    std::optional<QString> m_reminderVersion;
    InstallPhase m_installPhase = InstallPhase::idle;
    bool m_isInstallStaged = false;
    std::unique_ptr<UpdateEngine> m_engine;
    std::vector<QMetaObject::Connection> m_observers;
    bool m_consentRequested = false;
    std::int64_t m_generation = 0;
    ResumeAction m_pendingRelaunch;
};
