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
    const double before = painter->opacity();
    painter->setOpacity(before * m_opacity);
    if (!m_layer->isVisible()) {
        m_picture = QPixmap();
        QPixmap picture((QSizeF(m_layer->size()) * ratio).toSize());
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        m_layer->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
        ++m_renders;
        painter->drawPixmap(QPoint(), picture);
    } else {
        if (m_picture.isNull() || m_picture.isDetached() || m_picture.devicePixelRatio() != ratio) {
            m_picture = QPixmap();
            m_picture = sourcePixmap(Qt::LogicalCoordinates, &m_offset, QGraphicsEffect::NoPad);
            ++m_renders;
        }
        painter->drawPixmap(m_offset, m_picture);
    }
    painter->setOpacity(before);
}
