/*
 * Draws a round button in layers: the disc behind it while active or hovered, the focus ring, then
 * the symbol. The setters and the enter and leave handlers only store state and ask for a repaint;
 * paintEvent reads it all back together with the pressed and focus state of the base class.
 */
#include "App/Player/HUDButton.h"

#include "App/Player/PlayerSymbol.h"

#include <QPainter>

HUDButton::HUDButton(int diameter, int symbolSize, QWidget* parent)
    : QAbstractButton(parent), m_diameter(diameter), m_symbolSize(symbolSize)
{
    setFixedSize(diameter, diameter);
    // Focus comes by tabbing only, so a mouse click does not take it from another widget.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

QSize HUDButton::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void HUDButton::setSymbol(const QString& name)
{
    if (name == m_symbol)
        return;
    m_symbol = name;
    update();
}

void HUDButton::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

bool HUDButton::hitButton(const QPoint& pos) const
{
    const QPointF centre = QRectF(rect()).center();
    const QPointF d = QPointF(pos) - centre;
    const double r = m_diameter / 2.0;
    // With a diameter of 32 the corner lies at a squared distance of 512 from the centre, over the
    // 256 allowed, so it is no hit.
    return d.x() * d.x() + d.y() * d.y() <= r * r;
}

void HUDButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void HUDButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void HUDButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so disc, ring and symbol all dim together.
    if (isDown())
        painter.setOpacity(0.6);
    if (m_active || m_hovering) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.18));
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1 so the pen, 1.5 wide, stays inside the widget with 0.25 to spare.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    const QPixmap symbol = PlayerSymbol::pixmap(m_symbol, m_symbolSize, Qt::white, devicePixelRatioF());
    const QPointF at = QRectF(rect()).center() - QPointF(m_symbolSize / 2.0, m_symbolSize / 2.0);
    painter.drawPixmap(at, symbol);
}
