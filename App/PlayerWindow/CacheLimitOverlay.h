#pragma once

// CacheLimitOverlay: a full-window layer of black at opacity 0.35 under the
// card "Cache limit too small" with the notice's message. With a larger
// cache budget available the card offers "Stop" and "Open Settings" (the
// default); otherwise only "Stop" (the default). GUI thread.

#include "Core/Session/CacheLimitNotice.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

class CacheLimitOverlay : public QWidget {
    Q_OBJECT

public:
    CacheLimitOverlay(const CacheLimitNotice& notice, std::function<void()> stop,
                      std::function<void()> openSettings, QWidget* parent = nullptr);

    // Whether the notice's budget is a listed one with a larger one above it.
    static bool offersLargerBudget(const CacheLimitNotice& notice);

    QPushButton* stopButton() const { return m_stop; }
    QPushButton* openSettingsButton() const { return m_openSettings; } // null without a larger budget

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_stop = nullptr;
    QPushButton* m_openSettings = nullptr;
};
