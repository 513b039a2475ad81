// AppDelegate: the update controller's actions, and the floating cleanup
// panel shown while the cleanup card is due and no player shows it.

#include "Program/AppDelegate.h"

#include "App/Player/QuitCoordinatorState.h"
#include "App/Quit/CleaningPanelController.h"
#include "App/Updates/UpdateWiring.h"
#include "Core/Updates/UpdateHandoffs.h"
#include "Uninstaller/Core/SafeRemover.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <unistd.h>

namespace {

// The lambdas below return a task made by a named coroutine and are not coroutines themselves: a
// coroutine lambda would read its captures from the closure, which may be gone when it resumes.
// This is the task for when there is nothing to hand over.
QCoro::Task<void> nothingToPrepare()
{
    co_return;
}

// Without a delegate no session is left to tear down, so the shutdown counts as safe.
QCoro::Task<bool> safeWithoutDelegate()
{
    co_return true;
}

// The quit coordinator's update teardown; an unsafe end runs `onUnsafe`.
QCoro::Task<bool> shutdownThen(QCoro::Task<bool> shutdown, std::function<void()> onUnsafe)
{
    // The task and the callback are parameters, so they live in this coroutine's frame across the
    // wait. On an unsafe end the callback restores the windows before the caller gets its answer.
    const bool safe = co_await std::move(shutdown);
    if (!safe && onUnsafe)
        onUnsafe();
    co_return safe;
}

// Removes a folder an earlier update left beside the install, through the
// uninstaller's safe remover anchored at its parent.
void removeLeftover(const QString& path)
{
    const QFileInfo info(path);
    // The remover is anchored at the parent and given the bare name: for "/opt/apps/old" the
    // anchor is "/opt/apps" and the entry is "old".
    const Uninstaller::SafeRemover remover(info.absolutePath(), geteuid(), true);
    remover.remove({info.fileName()});
}

} // namespace

std::unique_ptr<UpdateController> AppDelegate::makeUpdateController()
{
    QPointer<AppDelegate> self(this);
    // Copied into the actions, so that discarding the handoff works without the delegate.
    const QString directory = m_relaunchDirectory;
    UpdateController::Actions actions;
    UpdateWiring::addDialogs(actions);
    actions.isSessionActive = [self] { return self && self->isSessionActive(); };
    actions.isTerminating = [self] {
        return self && (self->quit().isCleaning() || (self->opening() && self->opening()->isQuitting()));
    };
    actions.prepareInstall = [self, directory]() -> QCoro::Task<void> {
        if (!self || !self->opening())
            return nothingToPrepare();
        // No relaunch source means there is nothing to resume after the update, so no handoff is
        // written.
        const std::optional<RelaunchSource> source = self->opening()->relaunchSource();
        if (!source)
            return nothingToPrepare();
        return UpdateHandoffs::prepare(source->key, source->torrent, QCoreApplication::arguments(),
                                       QDateTime::currentDateTimeUtc(), directory);
    };
    actions.shutdownForUpdate = [self]() -> QCoro::Task<bool> {
        if (!self)
            return safeWithoutDelegate();
        // Connects the cleanup panel before the shutdown starts, as requestTermination() does for
        // a quit; otherwise the coordinator's changes during an update would not refresh it.
        self->watchCleaning();
        return shutdownThen(self->quit().shutdownForUpdate(), [self] {
            if (self)
                self->restoreAfterAbandonedShutdown();
        });
    };
    actions.restoreAfterUpdate = [self] {
        if (self)
            self->restoreAfterAbandonedShutdown();
    };
    actions.discardHandoff = [directory]() -> QCoro::Task<void> { return UpdateHandoffs::discard(directory); };
    actions.makeEngine = UpdateWiring::engineFactory(UpdateWiring::ProgramParts{
        &m_defaults,
        [self] {
            // The engine's quit takes the common entry, so it can be refused like any other.
            if (self)
                self->requestTermination();
        },
        &removeLeftover});
    return std::make_unique<UpdateController>(UpdateWiring::configuration(), std::move(actions));
}

void AppDelegate::refreshCleaningPanel()
{
    // The panel and its state are kept as direct children instead of members. They are created
    // together below, so a panel that is found implies a state.
    auto* panel = findChild<CleaningPanelController*>(QString(), Qt::FindDirectChildrenOnly);
    auto* state = findChild<QuitCoordinatorState*>(QStringLiteral("cleaningPanelState"), Qt::FindDirectChildrenOnly);
    // m_quit is tested directly, so a refresh does not create a coordinator. During playback the
    // panel stays away, because the player window shows the card itself.
    const bool visible = m_quit && m_quit->isCardVisible() && !(opening() && opening()->isPlaying());
    // Nothing to show and nothing to hide. An existing panel goes on to update() even when not
    // visible, which is how it learns to disappear.
    if (!visible && !panel)
        return;
    if (!panel) {
        panel = new CleaningPanelController(this);
        state = new QuitCoordinatorState(&quit(), this);
        state->setObjectName(QStringLiteral("cleaningPanelState"));
    }
    panel->update(visible, *state);
}
