#include "Playback/Player/VideoSurfaceView.h"

#include "Playback/Player/VideoFrameBuffer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

VideoSurfaceView::VideoSurfaceView(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setFocusPolicy(Qt::NoFocus);
}

void VideoSurfaceView::present(std::shared_ptr<VideoFrameBuffer> source)
{
    m_source = std::move(source);
    if (m_source) {
        m_source->repaintTaken();
        ++m_presented;
    }
    update();
}

void VideoSurfaceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_source)
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect area = rect();
    m_source->paintFront([&](const QImage& image, const QRect& shown) {
        QSize fitted = shown.size();
        fitted.scale(area.size(), Qt::KeepAspectRatio);
        const QRect target(area.x() + (area.width() - fitted.width()) / 2,
                           area.y() + (area.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.drawImage(target, image, shown);
    });
}
