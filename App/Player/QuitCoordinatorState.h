#pragma once

// QuitCoordinatorState: the quit coordinator as the player window sees it.
//
// Thread: GUI thread. REQUIRES: the coordinator outlives the adapter.

#include "App/Player/PlayerQuitState.h"

class QuitCoordinator;

class QuitCoordinatorState final : public PlayerQuitState {
    Q_OBJECT

public:
    explicit QuitCoordinatorState(QuitCoordinator* coordinator, QObject* parent = nullptr);

    bool isCleaning() const override;
    bool isCardVisible() const override;
    std::optional<CleanupStep> step() const override;
    bool isSlow() const override;
    bool allowsQuitNow() const override;
    void quitNow() override;

private:
    QuitCoordinator* m_coordinator;
};
