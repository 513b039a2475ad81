#pragma once

// PiecesIndicator: the animated pieces picture (PiecesMotion) as a widget.
// The widget covers the whole drawing, headroom included, since children
// are clipped to their own rectangle; hosts place it `headroomAbove()`
// higher than its layout box. While visible and moving a precise 16 ms
// timer repaints it; with reduced motion it stands still with every piece
// in place. Hidden from accessibility.
//
// Thread: GUI thread.

#include "App/Player/PiecesMotion.h"

#include <QWidget>

#include <optional>

class QTimer;

class PiecesIndicator final : public QWidget {
    Q_OBJECT

public:
    // `reduceMotion` wins over the desktop's setting when given.
    PiecesIndicator(PiecesStyle style, double size, std::optional<bool> reduceMotion = std::nullopt,
                    QWidget* parent = nullptr);

    // A 40 px tall box with the picture at size 10 on its bottom, 2 px up.
    static QWidget* icon(PiecesStyle style, std::optional<bool> reduceMotion, QWidget* parent);

    // Draws one frame with the drawing's top left at `origin`.
    static void paint(QPainter& painter, QPointF origin, PiecesStyle style, double size, double referenceSeconds,
                      bool still);

    QSize sizeHint() const override;
    // How far the drawing reaches above the layout box.
    int headroomAbove() const;
    bool isMoving() const;
    PiecesStyle style() const { return m_style; }
    void setReduceMotion(std::optional<bool> reduceMotion);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncTimer();

    PiecesStyle m_style;
    PiecesMotion::Geometry m_geometry;
    std::optional<bool> m_reduceMotion;
    QTimer* m_timer;
};
