#pragma once

// Relaunch handoff files: the torrent that plays, kept for the next process
// in "<UUID>.plist" files of the relaunch directory
// ($XDG_CACHE_HOME/com.tarrow.Kestrin/Relaunch, mode 0700). The name is
// kept; the content is CBOR: a map of "torrent" (bytes, always) and
// "magnetURI" (text, when there is one).
//
// The operations never throw; their file work runs on the shared pool and
// the caller awaits it. Taking removes the whole directory afterwards, in
// every case.

#include "Core/History/RecentEntry.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace RelaunchHandoff {

QString defaultDirectory();

// The new file's path, or nothing on any failure (no partial file left).
QCoro::Task<std::optional<QString>> write(StoredTorrent torrent, QString directory);
// The torrent in `file` when it lies directly in `directory` and is a
// regular file (not a link, FIFO or device) within the torrent reader's
// size limit; then `directory` is removed (links are removed, never
// followed).
QCoro::Task<std::optional<StoredTorrent>> take(QString file, QString directory);
// Deletes one handoff file; a missing one is no failure.
QCoro::Task<void> discard(QString file);

// The blocking forms, for the pool and for tests.
std::optional<QString> writeNow(const StoredTorrent& torrent, const QString& directory);
std::optional<StoredTorrent> takeNow(const QString& file, const QString& directory);
std::optional<StoredTorrent> decode(const QByteArray& bytes);
QByteArray encode(const StoredTorrent& torrent);

} // namespace RelaunchHandoff
