#pragma once

// CachedLayerEffect: draws a chrome layer (a widget and its children) from
// one picture of it, at an opacity. The chrome sits over the video, so Qt
// repaints it with every frame; drawn from the picture, a control bar of
// twenty controls costs one blit instead of twenty paint events.
//
// Qt's effect source renders the layer into a picture, files it in
// QPixmapCache and takes it out again whenever the layer or one of its
// children asks for an update, moves, shows or hides. The effect keeps that
// picture only as a witness: once its copy is the only one left, the layer
// has changed. Should Qt stop filing it, every paint renders afresh: slower,
// never stale. The picture drawn is rendered with a painter that keeps the
// layer's layout direction (the children of Qt's source picture paint with
// one that has none, and lay out a name starting in Hebrew right to left).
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
    QPixmap m_witness; // Qt's source picture, shared with QPixmapCache until a change
    QPixmap m_picture;
    int m_renders = 0;
};
