#pragma once

// The video area of the player window and the harness window: it makes one
// VideoSurfaceView filling it and hands it to the player adapter, which
// shows the open player's pictures there (and every later player's).
//
// Thread: GUI thread.

#include <QWidget>

class PlayerAdapter;
class VideoSurfaceView;

class VLCVideoView : public QWidget {
    Q_OBJECT

public:
    explicit VLCVideoView(PlayerAdapter* player, QWidget* parent = nullptr);

    VideoSurfaceView* surface() const { return m_surface; }

private:
    VideoSurfaceView* m_surface;
};
