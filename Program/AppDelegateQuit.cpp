// AppDelegate: quitting. Every quit source reaches requestTermination();
// the quit coordinator tears the session down and answers later.

#include "Program/AppDelegate.h"

#include "App/Shell/WindowRegistry.h"
#include "Core/Legal/LicenseGate.h"
#include "Core/Platform/Logging.h"
#include "Playback/Player/PlayerAdapter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

namespace {

// The title-bar buttons a window loses while the quit runs. lockWindow() clears them, and
// restoreAfterAbandonedShutdown() masks the saved flags with this same set, so both sides must use
// this one constant.
constexpr Qt::WindowFlags lockedHints = Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint;

// Swallows every close event of a locked window: the event is ignored and, as true is returned,
// the window itself does not see it. Hiding the close button is not enough, since a window manager
// can still ask for a close by other means.
class CloseRefuser : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Changing a shown window's flags hides it; show it again in place.
void setFlagsKeepingShown(QWidget* window, Qt::WindowFlags flags)
{
    if (window->windowFlags() == flags)
        return;
    // Both are read before setWindowFlags(), which hides the window; afterwards isVisible() would
    // be false and the window would stay hidden.
    const bool shown = window->isVisible();
    const QRect geometry = window->geometry();
    window->setWindowFlags(flags);
    if (shown) {
        window->setGeometry(geometry);
        window->show();
    }
}

} // namespace

void AppDelegate::requestTermination()
{
    requestTermination({});
}

void AppDelegate::requestTermination(std::function<void(bool)> outcome)
{
    if (m_terminating)
        return;
    if (outcome)
        m_terminationOutcomes.push_back(std::move(outcome));
    // In a harness run or before the agreement is accepted there is no session to tear down, so
    // the quit coordinator is skipped and the process ends at once.
    if (isHarnessConfigured() || !licenseGate().isAccepted()) {
        terminateNow();
        return;
    }
    watchCleaning();
    // The answer may come long after this call returns, so the callback holds a weak pointer and
    // does nothing once the delegate is gone.
    QPointer<AppDelegate> self(this);
    const QuitCoordinator::Request request = quit().requestQuit([self](bool proceed) {
        if (!self)
            return;
        if (proceed) {
            self->terminateNow();
            return;
        }
        self->refuseTermination();
    });
    // The coordinator can also decide at once through its return value. Should the callback have
    // answered too, the guard in terminateNow() makes the second call do nothing.
    if (request == QuitCoordinator::Request::terminateNow)
        terminateNow();
}

void AppDelegate::refuseTermination()
{
    restoreAfterAbandonedShutdown();
    updates().quitRefused();
    // The list is emptied before the first outcome runs, so an outcome that asks for termination
    // again adds to a fresh list and not to the one being walked.
    for (const std::function<void(bool)>& outcome : std::exchange(m_terminationOutcomes, {}))
        outcome(false);
}

void AppDelegate::terminateNow()
{
    if (m_terminating)
        return;
    // Set before the outcomes and the signal run, so a quit request made from one of them returns
    // early instead of starting over.
    m_terminating = true;
    for (const std::function<void(bool)>& outcome : std::exchange(m_terminationOutcomes, {}))
        outcome(true);
    // Last chance to save state: the window geometry is written and the instance channel stops on
    // this signal, and an exit function may end the process without running destructors.
    emit willTerminate();
    // The members are tested directly, because the accessors relaunch() and updates() create their
    // object on first use, which is pointless while ending.
    if (m_relaunch)
        m_relaunch->applicationWillTerminate();
    if (m_updates)
        m_updates->applicationWillTerminate();
    if (m_options.exit)
        m_options.exit(0);
    else
        QCoreApplication::exit(0);
}

void AppDelegate::watchCleaning()
{
    if (m_quitObserved)
        return;
    // A quit can be refused and asked for again; without this flag each attempt would connect the
    // signals once more.
    m_quitObserved = true;
    // The floating cleanup panel follows the coordinator and the phase;
    // while a video plays the player window shows the card itself.
    const auto refresh = [this] { QTimer::singleShot(0, this, [this] { emit changed(); }); };
    connect(&quit(), &QuitCoordinator::changed, this, refresh);
    connect(this, &AppDelegate::changed, this, &AppDelegate::refreshCleaningPanel);
    if (OpeningPort* workflow = opening())
        connect(workflow, &OpeningPort::phaseChanged, this, refresh);
}

void AppDelegate::prepareForQuit()
{
    if (OpeningPort* workflow = opening()) {
        workflow->setQuitting(true);
        workflow->closeSheets();
    }
    // Read before muting below, so that an abandoned shutdown gives the sound back only to a
    // player that was not muted already.
    m_mutedBeforeQuit = player().isMuted();
    player().pause();
    player().setIsMuted(true);
    player().applyAudio();
    if (!m_closeRefuser)
        m_closeRefuser = new CloseRefuser(this);
    for (QWidget* window : windows().windows())
        lockWindow(window);
}

void AppDelegate::lockWindow(QWidget* window)
{
    if (!window || window->windowType() == Qt::Tool)
        return;
    // The flags are saved before they change; the restore needs them to know which buttons this
    // window had.
    m_lockedWindows.push_back({window, window->windowFlags()});
    window->installEventFilter(m_closeRefuser);
    // CustomizeWindowHint makes Qt take the button hints as given; without it the default buttons
    // could come back.
    setFlagsKeepingShown(window, (window->windowFlags() | Qt::CustomizeWindowHint) & ~lockedHints);
}

void AppDelegate::restoreAfterAbandonedShutdown()
{
    quit().abandonCompletedUpdateShutdown();
    // The teardown is still running, so the windows stay locked and the player stays muted.
    if (quit().isCleaning())
        return;
    OpeningPort* workflow = opening();
    // Nothing was prepared (without a workflow the locked windows tell).
    if (workflow ? !workflow->isQuitting() : m_lockedWindows.empty())
        return;
    if (workflow) {
        workflow->setQuitting(false);
        workflow->cancel();
    }
    if (!m_mutedBeforeQuit) {
        player().setIsMuted(false);
        player().applyAudio();
    }
    for (const LockedWindow& locked : std::exchange(m_lockedWindows, {})) {
        if (!locked.window)
            continue;
        locked.window->removeEventFilter(m_closeRefuser);
        // Only buttons the window had before come back: one saved with a close but no minimize
        // button gets the close button alone.
        setFlagsKeepingShown(locked.window, locked.window->windowFlags() | (locked.flags & lockedHints));
    }
    updates().conditionsDidChange();
}

void AppDelegate::relaunchNow()
{
    if (updates().installPhase() != UpdateController::InstallPhase::idle)
        return;
    relaunch().relaunch(); // runs on its own
}
