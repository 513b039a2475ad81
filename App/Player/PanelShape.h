#pragma once

// PanelShape: the rounded, filled and bordered shape behind a player panel,
// drawn over a widget's whole rectangle. It is rendered once per size and
// pixel ratio into a pixmap and blitted after: the panels sit over the
// video and repaint with every frame, and filling a large antialiased path
// costs far more than a blit (Qt's rasteriser hands long span lists to its
// thread pool, which stalls on a busy machine).
//
// Thread: GUI thread.

#include <QColor>
#include <QPixmap>

class QPainter;
class QWidget;

class PanelShape {
public:
    struct Look {
        double inset = 0.5;   // the shape's edge inside the widget's rectangle
        double radius = 0;    // corner radius, at most half the shape's height (a capsule)
        QColor fill;
        QColor border;        // no border when fully transparent
        double borderWidth = 0.5;
    };

    explicit PanelShape(Look look) : m_look(look) {}

    // Paints the shape over `widget`'s rectangle, with its own painter or
    // with `painter` (already open on the widget).
    void paint(QWidget* widget);
    void paint(QPainter& painter, const QWidget* widget);

    // The picture for a widget of `size` at `ratio`, cached.
    const QPixmap& pixmap(QSize size, qreal ratio);

    // Draws the shape directly, uncached.
    static void draw(QPainter& painter, const QRectF& rect, const Look& look);

private:
    Look m_look;
    QPixmap m_pixmap;
    QSize m_size;
    qreal m_ratio = 0;
};
