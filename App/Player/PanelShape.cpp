/*
 * Renders a rounded box with an optional outline and keeps the last rendering for reuse. Both
 * paint overloads end in pixmap(), which calls draw() only when the size or pixel ratio differs
 * from the stored one.
 */
#include "App/Player/PanelShape.h"

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

void PanelShape::draw(QPainter& painter, const QRectF& rect, const Look& look)
{
    // The outline is centred on this edge: an inset of 0.5 with a 1 wide border covers 0 to 1, so
    // nothing is cut off.
    const QRectF box = rect.adjusted(look.inset, look.inset, -look.inset, -look.inset);
    if (box.isEmpty())
        return;
    const double radius = std::min(look.radius, box.height() / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    painter.fillPath(shape, look.fill);
    if (look.border.alpha() > 0 && look.borderWidth > 0) {
        painter.setPen(QPen(look.border, look.borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }
    painter.restore();
}

const QPixmap& PanelShape::pixmap(QSize size, qreal ratio)
{
    if (size != m_size || ratio != m_ratio || m_pixmap.isNull()) {
        m_size = size;
        m_ratio = ratio;
        // Rounded to whole pixels: 101 x 50 at 1.5 becomes 152 x 75. The 1 x 1 minimum keeps an
        // empty size from giving a null pixmap, which would be rendered again on each call.
        const QSize pixels = (QSizeF(size) * ratio).toSize();
        m_pixmap = QPixmap(pixels.expandedTo(QSize(1, 1)));
        m_pixmap.setDevicePixelRatio(ratio);
        m_pixmap.fill(Qt::transparent);
        QPainter painter(&m_pixmap);
        draw(painter, QRectF(QPointF(), QSizeF(size)), m_look);
    }
    return m_pixmap;
}

void PanelShape::paint(QWidget* widget)
{
    QPainter painter(widget);
    paint(painter, widget);
}

void PanelShape::paint(QPainter& painter, const QWidget* widget)
{
    if (widget->width() <= 0 || widget->height() <= 0)
        return;
    painter.drawPixmap(QPointF(0, 0), pixmap(widget->size(), widget->devicePixelRatioF()));
}
