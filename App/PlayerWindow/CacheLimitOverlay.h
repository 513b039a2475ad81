#pragma once

// CacheLimitOverlay: the blocking overlay of a cache budget too small for
// the chosen file: the player card "Cache limit too small" with the
// notice's message over black at 0.35. With a larger listed budget the card
// offers "Stop" (Esc) and "Open Settings" (Return); otherwise only "Stop"
// (Return). GUI thread.

#include "App/Player/PlayerOverlay.h"
#include "Core/Session/CacheLimitNotice.h"

#include <functional>

class QPushButton;

class CacheLimitOverlay : public PlayerOverlay {
    Q_OBJECT

public:
    CacheLimitOverlay(const CacheLimitNotice& notice, std::function<void()> stop,
                      std::function<void()> openSettings, QWidget* parent = nullptr);

    // Whether the notice's budget is a listed one with a larger one above it.
    static bool offersLargerBudget(const CacheLimitNotice& notice);
    // The card alone (for hosts that dim on their own).
    static PlayerCard* makeCard(const CacheLimitNotice& notice, std::function<void()> stop,
                            std::function<void()> openSettings);

    QPushButton* stopButton() const { return m_stop; }
    QPushButton* openSettingsButton() const { return m_openSettings; } // null without a larger budget

private:
    QPushButton* m_stop = nullptr;
    QPushButton* m_openSettings = nullptr;
};
