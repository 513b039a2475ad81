#pragma once

// What the history recorder observes: something that publishes the player's
// PlaybackSnapshot, the current value and then every change, on the GUI
// thread. PlayerSnapshotSource publishes the PlayerAdapter's `session`;
// tests feed snapshots through a fake.

#include "Core/Session/PlaybackSnapshot.h"

#include <QMetaObject>
#include <QObject>

#include <functional>

class PlayerAdapter;

class PlaybackSnapshotSource {
public:
    using Observer = std::function<void(const PlaybackSnapshot&)>;

    virtual ~PlaybackSnapshotSource() = default;

    virtual PlaybackSnapshot currentSnapshot() const = 0;
    // Calls `observer` with every later snapshot, in `context`'s thread,
    // until the connection is broken or `context` is destroyed.
    virtual QMetaObject::Connection subscribe(QObject* context, Observer observer) = 0;
};

// The PlayerAdapter's published `session`. REQUIRES: the player outlives it.
class PlayerSnapshotSource final : public PlaybackSnapshotSource {
public:
    explicit PlayerSnapshotSource(PlayerAdapter& player) : m_player(player) {}

    PlaybackSnapshot currentSnapshot() const override;
    QMetaObject::Connection subscribe(QObject* context, Observer observer) override;

private:
    PlayerAdapter& m_player;
};
