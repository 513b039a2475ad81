#pragma once

// The widget libVLC's pictures are painted into: black, opaque, never takes
// keyboard focus, and shows the latest frame scaled to fit with its aspect
// kept. Cards, bars and overlays are ordinary child widgets over it, so
// grab() shows the whole picture.
//
// Thread: GUI thread only.

#include <QWidget>

#include <memory>

class VideoFrameBuffer;

class VideoSurfaceView : public QWidget {
    Q_OBJECT

public:
    explicit VideoSurfaceView(QWidget* parent = nullptr);

    // Shows the front frame of `source` from the next paint on (null: black).
    void present(std::shared_ptr<VideoFrameBuffer> source);

    // Frames presented so far (a repaint may cover several displays).
    int presentedFrames() const { return m_presented; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<VideoFrameBuffer> m_source;
    int m_presented = 0;
};
