#pragma once

// DownloadMapBar: the thin bar over the control bar showing which parts of
// the playing file are cached (white) and downloading (orange), and where
// playback reads (a white marker). The runs are drawn once into a cached
// device-pixel image (a later run over an earlier one), rebuilt only on a new
// map, width or pixel ratio; a paint blits it and draws the marker.
//
// Thread: GUI thread.

#include "Core/Session/DownloadMap.h"

#include <QImage>
#include <QWidget>

#include <optional>

class DownloadMapBar final : public QWidget {
    Q_OBJECT

public:
    explicit DownloadMapBar(QWidget* parent = nullptr);

    void setMap(const std::optional<DownloadMap>& map);
    const std::optional<DownloadMap>& map() const { return m_map; }

    // Horizontal span of a run in a bar `width` wide: clamped to the file,
    // at least 1 wide, computed in double.
    struct Span {
        double x = 0;
        double width = 0;
        friend bool operator==(const Span&, const Span&) = default;
    };
    static Span runSpan(const DownloadMap::Run& run, std::int64_t totalBytes, double width);
    // Centre of the reader marker, kept 1 inside each end.
    static double markerCentre(std::int64_t readerOffset, std::int64_t totalBytes, double width);
    // "25% of the file in the cache", clamped to 100 %; empty without a map.
    static QString accessibleValue(const std::optional<DownloadMap>& map);

    // Draws the runs into `image` (device pixels, `ratio`); for the
    // benchmark and the cache.
    static void renderRuns(QImage& image, const DownloadMap& map, qreal ratio);

    QSize sizeHint() const override { return {200, 8}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<DownloadMap> m_map;
    QImage m_runs;
    bool m_stale = true;
};
