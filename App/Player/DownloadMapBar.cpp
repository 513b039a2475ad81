/*
 * Draws the cached and downloading parts of a file as coloured runs on a rounded track, with a
 * marker at the read position. A new map only marks the run image stale; the next paint rebuilds
 * it through renderRuns and later paints reuse it. Positions go from bytes to logical units in
 * runSpan and markerCentre, and from there to device-pixel columns in renderRuns.
 */
#include "App/Player/DownloadMapBar.h"

#include "App/Player/SessionStatusText.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QColor kOrange(255, 159, 10);

} // namespace

DownloadMapBar::DownloadMapBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("downloadMap"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedHeight(8); // the 6 high track and the marker 1 above and below
    setAccessibleName(tr("Downloaded pieces of the file"));
}

void DownloadMapBar::setMap(const std::optional<DownloadMap>& map)
{
    // An equal map changes nothing, so the image is kept and no repaint is asked for.
    if (map == m_map)
        return;
    m_map = map;
    m_stale = true;
    setAccessibleDescription(accessibleValue(map));
    update();
}

// Needs totalBytes above zero, which the callers here check first. A run at offset 250 of length
// 250 in 1000 bytes, on a bar 200 wide, gives x 50 and width 50. The end is added up in double, so
// a huge offset plus length cannot overflow the integer.
DownloadMapBar::Span DownloadMapBar::runSpan(const DownloadMap::Run& run, std::int64_t totalBytes, double width)
{
    const double total = static_cast<double>(totalBytes);
    const double start = std::clamp(static_cast<double>(run.offset) / total, 0.0, 1.0);
    const double end = std::clamp((static_cast<double>(run.offset) + static_cast<double>(run.length)) / total, 0.0, 1.0);
    const double x = start * width;
    return {x, std::max(end * width - x, 1.0)};
}

double DownloadMapBar::markerCentre(std::int64_t readerOffset, std::int64_t totalBytes, double width)
{
    const double p = std::clamp(static_cast<double>(readerOffset) / static_cast<double>(totalBytes), 0.0, 1.0) * width;
    // The marker is 2 wide, so its centre stays 1 from each end: on a bar 200 wide it runs from 1
    // to 199.
    return std::min(width - 1, std::max(p, 1.0));
}

QString DownloadMapBar::accessibleValue(const std::optional<DownloadMap>& map)
{
    if (!map || map->totalBytes < 1)
        return {};
    // Overlapping runs can add up to more than the file.
    const double fraction = std::clamp(static_cast<double>(map->cachedBytes()) / static_cast<double>(map->totalBytes),
                                       0.0, 1.0);
    return QCoreApplication::translate("DownloadMapBar", "%1 of the file in the cache", "VoiceOver value of the download map")
        .arg(SessionStatusText::percent(fraction));
}

void DownloadMapBar::renderRuns(QImage& image, const DownloadMap& map, qreal ratio)
{
    image.fill(Qt::transparent);
    if (map.totalBytes <= 0 || image.width() <= 0)
        return;
    const double width = image.width() / ratio;
    const double height = image.height() / ratio;
    // One colour per device-pixel column, later runs over earlier ones (the
    // runs cover the whole height), then the line stretched into the track.
    const QRgb cached = qPremultiply(QColor::fromRgbF(1, 1, 1, 0.55).rgba());
    const QRgb downloading = qPremultiply(kOrange.rgba());
    QImage line(image.width(), 1, QImage::Format_ARGB32_Premultiplied);
    line.fill(Qt::transparent);
    auto* columns = reinterpret_cast<QRgb*>(line.scanLine(0));
    const int last = image.width();
    for (const DownloadMap::Run& run : map.runs) {
        const Span span = runSpan(run, map.totalBytes, width);
        // Both edges are rounded, not the width, so runs that touch share a column boundary. At
        // ratio 2 an x of 50.3 becomes column 101.
        const int from = std::clamp(static_cast<int>(std::lround(span.x * ratio)), 0, last);
        const int to = std::clamp(static_cast<int>(std::lround((span.x + span.width) * ratio)), from, last);
        // Fills at least one column, except for a run starting at the very end, where from equals
        // last and nothing is written past the line.
        std::fill(columns + from, columns + std::max(to, std::min(from + 1, last)),
                  run.kind == DownloadMap::Kind::downloading ? downloading : cached);
    }
    QPainter painter(&image);
    painter.scale(ratio, ratio);
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, width, height), height / 2, height / 2);
    painter.setClipPath(track);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(0, 0, width, height), line);
}

void DownloadMapBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = 6;
    // Moves the origin down by 1, so the marker, drawn from -1 to 7, fits the widget's height of
    // 8.
    painter.translate(0, 1);
    QPainterPath track;
    track.addRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    painter.fillPath(track, QColor::fromRgbF(1, 1, 1, 0.12));
    if (!m_map || m_map->totalBytes <= 0)
        return;
    const qreal ratio = devicePixelRatioF();
    // Rounded up so a fractional ratio still covers the whole track: a width of 101 at ratio 1.5
    // takes 152 pixels.
    const QSize pixels(static_cast<int>(std::ceil(w * ratio)), static_cast<int>(std::ceil(h * ratio)));
    if (m_stale || m_runs.size() != pixels || m_runs.devicePixelRatio() != ratio) {
        m_runs = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        renderRuns(m_runs, *m_map, ratio);
        // Set only after the runs are drawn. renderRuns scales by the ratio itself, and a painter
        // on an image that already carries it would scale twice.
        m_runs.setDevicePixelRatio(ratio);
        m_stale = false;
    }
    painter.drawImage(QPointF(0, 0), m_runs);
    const double c = markerCentre(m_map->readerOffset, m_map->totalBytes, w);
    // The marker stands 1 above and below the track; a faint shadow keeps it
    // visible over the white runs.
    painter.fillRect(QRectF(c - 1.75, -1, 3.5, h + 2), QColor::fromRgbF(0, 0, 0, 0.35));
    painter.fillRect(QRectF(c - 1, -1, 2, h + 2), Qt::white);
}
