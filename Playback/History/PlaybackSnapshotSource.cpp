/*
 * Turns each sessionChanged signal into one observer call that reads session() when it runs, so a
 * queued delivery passes on the value current by then.
 */
#include "Playback/History/PlaybackSnapshotSource.h"

#include "Playback/Player/PlayerAdapter.h"

PlaybackSnapshot PlayerSnapshotSource::currentSnapshot() const
{
    return m_player.session();
}

QMetaObject::Connection PlayerSnapshotSource::subscribe(QObject* context, Observer observer)
{
    PlayerAdapter* player = &m_player;
    return QObject::connect(player, &PlayerAdapter::sessionChanged, context,
                            [player, observer = std::move(observer)] { observer(player->session()); });
}
