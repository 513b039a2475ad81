/*
 * Paints the newest video frame, fitted and centred, with black around it and black shades on top.
 * present() and setShades() store what to show and ask for a repaint; paintEvent() then fetches
 * the front image and picks one of two routes. The direct route copies and darkens whole rows,
 * taking each row's opacity from shadeAlphaAt(); the general one lets QPainter draw the picture
 * and lays gradients over it. Both routes must keep describing the same shade, or the look would
 * jump when the view is resized.
 */
#include "Playback/Player/VideoSurfaceView.h"

#include "Playback/Player/ShadedRowCopy.h"
#include "Playback/Player/VideoFrameBuffer.h"

#include <QLinearGradient>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

VideoSurfaceView::VideoSurfaceView(QWidget* parent)
    : QWidget(parent)
{
    // Qt does not clear the area before an opaque paint, so paintEvent() has to cover every pixel
    // itself: bars plus picture, or black throughout.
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
    // Runs for a null source too, so that the last picture gives way to black.
    update();
}

void VideoSurfaceView::setShades(std::vector<VideoShade> shades)
{
    if (shades == m_shades)
        return;
    m_shades = std::move(shades);
    update();
}

double VideoSurfaceView::shadeAlphaAt(int y) const
{
    double alpha = 0;
    for (const VideoShade& shade : m_shades) {
        if (shade.height <= 0 || y < shade.top || y >= shade.top + shade.height)
            continue;
        // Sampled at the row's centre. With top 100, height 4 and alphas 0 to 0.8, row 100 lies at
        // 0.125 and gets 0.1, while row 103 lies at 0.875 and gets 0.7.
        const double along = (y - shade.top + 0.5) / shade.height;
        const double a = std::clamp(shade.topAlpha + (shade.bottomAlpha - shade.topAlpha) * along, 0.0, 1.0);
        // Overlapping shades combine as layers: two of 0.5 give 0.5 + 0.5 - 0.25 = 0.75, never
        // more than 1.
        alpha = alpha + a - alpha * a; // black over black
    }
    return alpha;
}

void VideoSurfaceView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect area = rect();
    const bool painted = m_source && m_source->paintFront([&](const QImage& image, const QRect& shown) {
        QSize fitted = shown.size();
        // A 1920x1080 picture in a 1000x1000 view becomes 1000x562, and the target then starts at
        // row (1000 - 562) / 2 = 219.
        fitted.scale(area.size(), Qt::KeepAspectRatio);
        const QRect target(area.x() + (area.width() - fitted.width()) / 2,
                           area.y() + (area.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        // Black only beside the picture, which covers the rest.
        for (const QRect& bar : QRegion(area).subtracted(target))
            painter.fillRect(bar, Qt::black);
        if (!m_shades.empty() && paintShadedAtOwnSize(painter, image, shown, target))
            return;
        painter.drawImage(target, image, shown);
        paintShadesOver(painter);
    });
    // Shades over black leave black.
    if (!painted)
        painter.fillRect(area, Qt::black);
}

// The picture at its own size into a raster image, as a window's backing
// store or a grab gives: each row is copied straight from the frame, shaded
// on the way where a shade lies over it. Returns false, having drawn
// nothing, where that does not apply (scaled picture, other devices, a
// transformed painter); the caller then draws and shades the usual way.
bool VideoSurfaceView::paintShadedAtOwnSize(QPainter& painter, const QImage& image, const QRect& shown,
                                            const QRect& target)
{
    if (target.size() != shown.size() || image.format() != QImage::Format_RGB32)
        return false;
    QPaintEngine* engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || painter.opacity() < 1
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return false;
    auto* device = dynamic_cast<QImage*>(engine->paintDevice());
    // bits() on a shared QImage makes a deep copy first, so the rows would land somewhere other
    // than the image being painted.
    if (device == nullptr || device->isNull() || !device->isDetached() || device->depth() != 32)
        return false;
    const QImage::Format format = device->format();
    // These formats hold a pixel in one 32-bit word with the same channel order, which lets rows
    // be handled as uint32 values.
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QTransform transform = painter.deviceTransform();
    // Only a shift by whole pixels maps each frame pixel onto exactly one device pixel.
    if (transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx())
        || transform.dy() != std::floor(transform.dy()))
        return false;
    const QPoint offset(int(transform.dx()), int(transform.dy()));

    // Where this paint may write, in the device's pixels.
    QRegion region = QRect(target.translated(offset)).intersected(device->rect());
    // The painter reports its clip in view coordinates, so it is moved into device pixels before
    // intersecting.
    if (painter.hasClipping())
        region &= painter.clipRegion().translated(offset);
    const QRegion system = engine->systemClip();
    // An empty system clip is taken as no limit, not as nothing to paint.
    if (!system.isEmpty())
        region &= system;

    const auto* frame = image.constBits();
    const qsizetype framePitch = image.bytesPerLine();
    uchar* bits = device->bits();
    const qsizetype pitch = device->bytesPerLine();
    for (const QRect& part : region) {
        // Goes back from device to view to frame: with part x 20, offset 5, target x 10 and shown
        // x 0, copying starts at frame column 5.
        const int fromX = shown.x() + part.x() - offset.x() - target.x();
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const int viewY = y - offset.y();
            const int fromY = shown.y() + viewY - target.y();
            const auto* source = reinterpret_cast<const std::uint32_t*>(frame + fromY * framePitch) + fromX;
            auto* row = reinterpret_cast<std::uint32_t*>(bits + y * pitch) + part.x();
            // The share of the picture left, out of 255: alpha 0 keeps 255, alpha 0.5 rounds to
            // 128 and keeps 127, alpha 1 keeps 0.
            const int keep = 255 - int(std::lround(shadeAlphaAt(viewY) * 255));
            copyShadedRow(source, row, part.width(), keep);
        }
    }
    return true;
}

void VideoSurfaceView::paintShadesOver(QPainter& painter)
{
    for (const VideoShade& shade : m_shades) {
        if (shade.height <= 0)
            continue;
        // Spans the shade's top edge to its bottom edge, so a row's centre falls where
        // shadeAlphaAt() samples it. The fill stops at the same rows because a gradient would
        // otherwise continue its end colours beyond them.
        QLinearGradient gradient(0, shade.top, 0, shade.top + shade.height);
        gradient.setColorAt(0, QColor::fromRgbF(0, 0, 0, float(std::clamp(shade.topAlpha, 0.0, 1.0))));
        gradient.setColorAt(1, QColor::fromRgbF(0, 0, 0, float(std::clamp(shade.bottomAlpha, 0.0, 1.0))));
        painter.fillRect(QRect(0, shade.top, width(), shade.height), gradient);
    }
}
