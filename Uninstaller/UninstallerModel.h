#pragma once

// The uninstaller's one model: the phase that picks the screen, the
// inventory, the progress of a run item by item and the confirmation flag.
// A run executes the engine on a worker thread of its own; its events and
// its final report reach the GUI thread through one queued connection, in
// the order the engine produced them, so the final phase is always set
// after the last event. A destroyed model receives nothing.
//
// Thread: GUI thread (everything but the worker's hand-off).

#include "Uninstaller/Core/UninstallEngine.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace Uninstaller {

class RunRelay;

class UninstallerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(bool waitingForQuit READ waitingForQuit NOTIFY waitingForQuitChanged)
    Q_PROPERTY(bool isConfirming READ isConfirming WRITE setConfirming NOTIFY isConfirmingChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(int finishedCount READ finishedCount NOTIFY rowStatesChanged)

public:
    enum class Phase { review, working, quitFailed, finished, nothingToRemove };
    Q_ENUM(Phase)
    enum class RowState { pending, running, done, failed };

    // Shows the paths in the file manager; the default asks
    // org.freedesktop.FileManager1 and falls back to opening the folder.
    using Revealer = std::function<void(const QStringList& existingPaths)>;

    // Builds the first inventory synchronously.
    explicit UninstallerModel(UninstallEngine engine, QObject* parent = nullptr);
    // Stops a run that only waits for Kestrin and waits for the worker.
    ~UninstallerModel() override;

    Phase phase() const { return m_phase; }
    // The report of the phase `finished`.
    const std::optional<UninstallReport>& report() const { return m_report; }
    const Inventory& inventory() const { return m_inventory; }
    bool waitingForQuit() const { return m_waitingForQuit; }
    const std::map<QString, RowState>& rowStates() const { return m_rowStates; }
    bool isConfirming() const { return m_isConfirming; }
    void setConfirming(bool confirming);

    // A run is under way and has passed the wait for Kestrin to quit.
    bool isBusy() const { return m_phase == Phase::working && !m_waitingForQuit; }
    int finishedCount() const;

    // A fresh inventory; back to `review` or `nothingToRemove`.
    void refresh();
    // Starts a run from `review` or `quitFailed`; elsewhere does nothing.
    void startUninstall();
    // Cancels the running run; the engine honours it only while waiting.
    void cancelRun();

    // The remaining paths, one a line, without a final line feed.
    static QString remainingPathsText(const UninstallReport& report);
    void copyRemainingPaths(const UninstallReport& report);
    // The remaining paths that still exist, sent also when none does.
    void revealRemaining(const UninstallReport& report);
    void setRevealer(Revealer revealer) { m_revealer = std::move(revealer); }
    static void revealInFileManager(const QStringList& paths);

signals:
    void phaseChanged();
    void inventoryChanged();
    void waitingForQuitChanged();
    void rowStatesChanged();
    void isConfirmingChanged();
    void isBusyChanged();

private:
    void apply(const UninstallEvent& event);
    void finish(const UninstallReport& report);
    void setPhase(Phase phase, std::optional<UninstallReport> report = std::nullopt);
    void setWaitingForQuit(bool waiting);
    void setRow(const QString& id, RowState state);
    void restingPhase();
    Inventory buildInventory() const;

    friend class RunRelay;

    UninstallEngine m_engine;
    Phase m_phase = Phase::review;
    std::optional<UninstallReport> m_report;
    Inventory m_inventory;
    bool m_waitingForQuit = false;
    std::map<QString, RowState> m_rowStates;
    bool m_isConfirming = false;
    Revealer m_revealer;
    std::jthread m_worker;
};

} // namespace Uninstaller
