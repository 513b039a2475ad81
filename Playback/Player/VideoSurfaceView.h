#pragma once

// The widget libVLC's pictures are painted into: black, opaque, never takes
// keyboard focus, and shows the latest frame scaled to fit with its aspect
// kept. Cards, bars and overlays are ordinary child widgets over it, so
// grab() shows the whole picture. Shades (full-width vertical black
// gradients) are laid over the picture by the view itself: where the picture
// is shown at its own size, the shaded rows are written in the same pass that
// copies them, which costs next to nothing over the copy.
//
// Thread: GUI thread only.

#include <QWidget>

#include <memory>
#include <vector>

class QImage;
class QPainter;
class VideoFrameBuffer;

// Black from `topAlpha` at row `top` to `bottomAlpha` at row top + height,
// across the whole width, in the view's coordinates.
struct VideoShade {
    int top = 0;
    int height = 0;
    double topAlpha = 0;
    double bottomAlpha = 0;

    bool operator==(const VideoShade&) const = default;
};

class VideoSurfaceView : public QWidget {
    Q_OBJECT

public:
    explicit VideoSurfaceView(QWidget* parent = nullptr);

    // Shows the front frame of `source` from the next paint on (null: black).
    void present(std::shared_ptr<VideoFrameBuffer> source);

    // Frames presented so far (a repaint may cover several displays).
    int presentedFrames() const { return m_presented; }

    // Shades over the picture from the next paint on, in order.
    void setShades(std::vector<VideoShade> shades);
    const std::vector<VideoShade>& shades() const { return m_shades; }

    // The opacity of the black a shade puts over row `y` of the view (the
    // row's centre on the gradient, as a painted gradient gives it); 0 for
    // rows outside every shade.
    double shadeAlphaAt(int y) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool paintShadedAtOwnSize(QPainter& painter, const QImage& image, const QRect& shown, const QRect& target);
    void paintShadesOver(QPainter& painter);

    std::shared_ptr<VideoFrameBuffer> m_source;
    std::vector<VideoShade> m_shades;
    int m_presented = 0;
};
