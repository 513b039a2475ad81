#pragma once

// UpdateEngine: what the update controller needs of the updater. The one
// implementation in the program is FrameworkUpdateEngine over
// KestrinUpdater; tests script their own.
//
// GUI thread.

#include <QDateTime>
#include <QObject>

#include <functional>
#include <optional>

class UpdateEngine : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The updater can start a user check now.
    virtual bool canCheck() const = 0;
    virtual std::optional<QDateTime> lastCheckDate() const = 0;
    // The updater wanted to ask for check permission when it started.
    virtual bool consentWasDueAtStart() const = 0;
    // The user has answered the permission question at some time (the
    // automatic-check preference is stored at all).
    virtual bool automaticChecksAnswered() const = 0;

    virtual bool automaticChecks() const = 0;
    virtual void setAutomaticChecks(bool value) = 0;
    virtual bool automaticDownloads() const = 0;
    virtual void setAutomaticDownloads(bool value) = 0;

    // Starts the updater; nothing is fetched before. The error code when it
    // cannot start.
    virtual std::optional<int> start() = 0;
    // Shows the permission question, applies the answer, then runs
    // `completion`.
    virtual void presentConsent(std::function<void()> completion) = 0;
    // A user-initiated check; the updater shows its progress and result.
    virtual void checkNow() = 0;
    // The process is about to exit.
    virtual void applicationWillTerminate() {}

signals:
    void canCheckChanged(bool value);
    // Automatic checks, automatic downloads or the last check date changed.
    void preferencesChanged();
};
