#pragma once

// PlayerCard: the dark card every blocking overlay of the player window
// shows: an orange warning symbol, a title, a message that wraps to its
// full height, and the caller's buttons at the trailing edge. 400 wide.
//
// Thread: GUI thread.

#include "App/Player/PanelShape.h"

#include <QFrame>

#include <functional>

class QHBoxLayout;
class QPushButton;

class PlayerCard : public QFrame {
    Q_OBJECT

public:
    enum class Role { cancel, normal, prominent }; // cancel answers Esc, prominent Return

    PlayerCard(const QString& title, const QString& message, QWidget* parent = nullptr);

    QPushButton* addButton(const QString& text, Role role, std::function<void()> action);
    // The actions bound to Esc and Return, when a button has the role.
    void triggerCancel();
    void triggerDefault();

    QString title() const { return m_title; }
    QString message() const { return m_message; }
    QList<QPushButton*> buttons() const { return m_buttons; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_message;
    QHBoxLayout* m_row;
    QList<QPushButton*> m_buttons;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_default = nullptr;
    PanelShape m_shape{{0.5, 18, QColor(44, 44, 46, 245), QColor::fromRgbF(1, 1, 1, 0.12), 1}};
};
