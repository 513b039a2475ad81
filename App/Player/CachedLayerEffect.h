#pragma once

// CachedLayerEffect: draws a chrome layer (a widget and its children) from
// one picture of it, at an opacity. The chrome sits over the video, so Qt
// repaints it with every frame; drawn from the picture, a control bar of
// twenty controls costs one blit instead of twenty paint events.
//
// The picture is the one Qt's effect source renders. The source also files
// it in QPixmapCache and takes it out again whenever the layer or one of its
// children asks for an update, moves, shows or hides; once our copy is the
// only one left, the layer has changed and is rendered afresh. Should Qt
// stop filing it, every paint renders afresh: slower, never stale.
//
// Qt tracks changes only for a layer on screen: a layer drawn while it is
// not visible (a grab of a hidden window) is rendered for that paint alone.
//
// Thread: GUI thread.

#include <QGraphicsEffect>
#include <QPixmap>

class CachedLayerEffect final : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit CachedLayerEffect(QWidget* layer);

    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);

    // How many times the layer was rendered (tests).
    int renders() const { return m_renders; }

protected:
    void draw(QPainter* painter) override;

private:
    QWidget* m_layer;
    double m_opacity = 1;
    QPixmap m_picture;
    QPoint m_offset;
    int m_renders = 0;
};
