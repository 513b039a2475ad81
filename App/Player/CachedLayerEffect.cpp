/*
 * Paints a widget layer from a stored picture and renders that picture again only when Qt's own
 * source pixmap shows a change. A new opacity merely asks for a repaint, so a fade keeps reusing
 * the same picture. Each draw first settles whether the picture still holds, then renders it if
 * needed and blits it.
 */
#include "App/Player/CachedLayerEffect.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>

CachedLayerEffect::CachedLayerEffect(QWidget* layer) : QGraphicsEffect(layer), m_layer(layer) {}

void CachedLayerEffect::setOpacity(double opacity)
{
    opacity = std::clamp(opacity, 0.0, 1.0);
    if (opacity == m_opacity)
        return;
    m_opacity = opacity;
    update();
}

void CachedLayerEffect::draw(QPainter* painter)
{
    if (m_opacity <= 0)
        return;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1;
    if (!m_layer->isVisible()) {
        m_witness = QPixmap();
        m_picture = QPixmap();
    } else if (m_witness.isNull() || m_witness.isDetached() || m_picture.devicePixelRatio() != ratio) {
        m_witness = QPixmap();
        QPoint offset;
        m_witness = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        m_picture = QPixmap();
    }
    QPixmap picture = m_picture;
    if (picture.isNull()) {
        // Inside the effect's paint the layer renders as if it had none.
        picture = QPixmap((QSizeF(m_layer->size()) * ratio).toSize());
        // The pixmap is sized in device pixels while the layer paints in logical ones: a 300 by 40
        // layer at ratio 2 gets 600 by 80 pixels.
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter layer(&picture);
        layer.setLayoutDirection(m_layer->layoutDirection());
        m_layer->render(&layer, QPoint(), QRegion(), QWidget::DrawChildren);
        layer.end();
        ++m_renders;
        if (m_layer->isVisible())
            m_picture = picture;
    }
    const double before = painter->opacity();
    painter->setOpacity(before * m_opacity);
    painter->drawPixmap(QPoint(), picture);
    painter->setOpacity(before);
}
