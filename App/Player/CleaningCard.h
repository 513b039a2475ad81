#pragma once

// CleaningCard: the card over the video while the quit teardown runs longer
// than a moment: the lifting pieces, "Cleaning Up…", the step under way
// and, once the teardown is slow, why, with "Quit Now" (Return) when the
// coordinator allows it. Everything comes from the quit state.
//
// Thread: GUI thread. REQUIRES: the quit state outlives the card.

#include "App/Player/PanelShape.h"
#include "Core/Session/CleanupStep.h"

#include <QWidget>

#include <optional>

class PlayerQuitState;
class QLabel;
class QPushButton;
class QVBoxLayout;

class CleaningCard final : public QWidget {
    Q_OBJECT

public:
    explicit CleaningCard(PlayerQuitState* quit, QWidget* parent = nullptr);

    // "Removing cached data…", "Removing cached data · 1.5 GB",
    // "Saving position…", "Stopping transfers…"; nothing reads as saving.
    static QString stepText(const std::optional<CleanupStep>& step);
    // The slow message for a quit (true) or an update teardown.
    static QString slowMessage(bool allowsQuitNow);

    QString step() const;
    QPushButton* quitNowButton() const { return m_quitNow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sync();

    PlayerQuitState* m_quit;
    QLabel* m_step;
    QWidget* m_hairline;
    QLabel* m_message;
    QPushButton* m_quitNow;
    PanelShape m_shape{{0.5, 18, QColor(36, 36, 38, 235), QColor::fromRgbF(1, 1, 1, 0.12), 0.5}};
};
