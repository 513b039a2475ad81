/*
 * Hands the player window's quit queries and requests to the quit coordinator. Queries read the
 * coordinator at the moment of the call and keep no copy; its change signals arrive merged as one
 * changed signal.
 */
#include "App/Player/QuitCoordinatorState.h"

#include "Core/Quit/QuitCoordinator.h"

QuitCoordinatorState::QuitCoordinatorState(QuitCoordinator* coordinator, QObject* parent)
    : PlayerQuitState(parent), m_coordinator(coordinator)
{
    // The braced list needs signals of one pointer type; one with other parameters has to be
    // connected on its own.
    for (auto signal : {&QuitCoordinator::isCleaningChanged, &QuitCoordinator::isCardVisibleChanged,
                        &QuitCoordinator::isSlowChanged, &QuitCoordinator::stepChanged,
                        &QuitCoordinator::allowsQuitNowChanged})
        connect(coordinator, signal, this, &PlayerQuitState::changed);
}

bool QuitCoordinatorState::isCleaning() const
{
    return m_coordinator->isCleaning();
}

bool QuitCoordinatorState::isCardVisible() const
{
    return m_coordinator->isCardVisible();
}

std::optional<CleanupStep> QuitCoordinatorState::step() const
{
    return m_coordinator->step();
}

bool QuitCoordinatorState::isSlow() const
{
    return m_coordinator->isSlow();
}

bool QuitCoordinatorState::allowsQuitNow() const
{
    return m_coordinator->allowsQuitNow();
}

void QuitCoordinatorState::quitNow()
{
    // A request made while quitting now is not allowed is dropped, not queued.
    if (m_coordinator->allowsQuitNow())
        m_coordinator->quitNow();
}
