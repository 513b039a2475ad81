#pragma once

// PlayerQuitState: what the player window shows of the quit teardown: the
// veil while it runs, the cleanup card once it is due, and the card's "Quit
// Now". The quit coordinator implements it through a thin adapter.
//
// Thread: GUI thread.

#include "Core/Session/CleanupStep.h"

#include <QObject>

#include <optional>

class PlayerQuitState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isCleaning() const = 0;
    virtual bool isCardVisible() const = 0;
    virtual std::optional<CleanupStep> step() const = 0;
    virtual bool isSlow() const = 0;
    virtual bool allowsQuitNow() const = 0;
    // Ends the teardown at once; only called while allowsQuitNow().
    virtual void quitNow() = 0;

signals:
    void changed();
};
