#pragma once

// What the user sees of a teardown that takes longer than a moment: the
// cleaning content ("Cleaning Up…", the step, and once slow an explanation
// with "Quit Now" for a quit), the card the player window draws over the
// video, and the floating panel shown when no player shows the card. All
// state comes from the quit state; these views display it and forward
// "Quit Now".
//
// GUI thread.

#include "App/Player/PlayerQuitState.h"
#include "Core/Session/CleanupStep.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;

namespace CleaningText {
// The step's line; savingPosition when none was received yet.
QString step(const std::optional<CleanupStep>& step);
QString slowMessage(bool allowsQuitNow);
} // namespace CleaningText

class CleaningContent : public QWidget {
    Q_OBJECT
public:
    // `reduceMotion`: overrides the animation; animated when absent.
    CleaningContent(PlayerQuitState& state, int width, QWidget* parent = nullptr,
                    std::optional<bool> reduceMotion = std::nullopt);

    void refresh();
    QLabel* stepLabel() const { return m_step; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* quitNowButton() const { return m_quitNow; }
    QWidget* hairline() const { return m_hairline; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    PlayerQuitState& m_state;
    QWidget* m_icon = nullptr;
    QLabel* m_step = nullptr;
    QWidget* m_hairline = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_quitNow = nullptr;
};

// The card over the video: a dark rounded card with a faint border and a
// shadow around the content.
class CleaningCard : public QWidget {
    Q_OBJECT
public:
    CleaningCard(PlayerQuitState& state, QWidget* parent = nullptr);
    CleaningContent* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CleaningContent* m_content = nullptr;
};

// The floating panel, one at a time: shown while visible, dropped when
// hidden, re-fitted and centred on the primary screen at every visible call.
class CleaningPanelController : public QObject {
    Q_OBJECT
public:
    explicit CleaningPanelController(QObject* parent = nullptr);
    ~CleaningPanelController() override;

    void update(bool visible, PlayerQuitState& quit);
    QWidget* panel() const { return m_panel; }

private:
    void fitAndCenter();

    QPointer<QWidget> m_panel;
};
