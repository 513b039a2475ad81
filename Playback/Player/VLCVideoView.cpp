/*
 * Fills a widget with one video surface and attaches that surface to the player adapter.
 */
#include "Playback/Player/VLCVideoView.h"

#include "Playback/Player/PlayerAdapter.h"
#include "Playback/Player/VideoSurfaceView.h"

#include <QVBoxLayout>

VLCVideoView::VLCVideoView(PlayerAdapter* player, QWidget* parent)
    : QWidget(parent)
    , m_surface(new VideoSurfaceView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_surface);
    setFocusPolicy(Qt::NoFocus);
    // Without an adapter the surface is still made, but nothing attaches it.
    if (player != nullptr)
        player->attach(m_surface);
}
