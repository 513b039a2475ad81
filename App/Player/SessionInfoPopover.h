#pragma once

// SessionInfoPopover: the panel of the session's live figures (download and
// upload rate, peers, bytes downloaded ahead, disk cache against the budget
// with a bar) and the note that temporary data goes when the session stops.
// "Waiting for the session…" before the first status. 290 wide, growing in
// height; read-only.
//
// Thread: GUI thread.

#include "App/Player/PlayerPanelLook.h"
#include "Core/Session/SessionStatus.h"

#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

class SessionInfoPopover final : public QWidget {
    Q_OBJECT

public:
    explicit SessionInfoPopover(QWidget* parent = nullptr);

    void setStatus(const std::optional<SessionStatus>& status);

    struct Row {
        QString title;
        QString value;
        friend bool operator==(const Row&, const Row&) = default;
    };
    // The rows above the cache block, and the cache row; none without a status.
    static QList<Row> rows(const std::optional<SessionStatus>& status);
    // The cache bar's value: used of the budget, clamped; 0 without a budget.
    static double cacheFraction(const SessionStatus& status);

    QProgressBar* cacheBar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_column;
    QLabel* m_waiting;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    QList<QPair<QLabel*, QLabel*>> m_rowLabels;
    QProgressBar* m_bar;
    PanelShape m_shape{PlayerPanelLook::shape()};
};
