#pragma once

// What an update install leaves for the new version: the torrent that
// plays as a relaunch handoff file and the relaunch arguments as the
// update-resume handoff, both in the relaunch directory; and their removal
// when the install does not happen. The results of the writes are not
// examined: without them the new version simply resumes nothing.
//
// GUI thread; the file work runs off it.

#include "Core/History/HistoryIdentity.h"
#include "Core/History/RecentEntry.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace UpdateHandoffs {

// Writes the torrent, then the update-resume file holding the arguments
// that resume `key` with it (plus the verification options of
// `processArguments`), stamped `now`.
QCoro::Task<void> prepare(HistoryKey key, StoredTorrent torrent, QStringList processArguments, QDateTime now,
                          QString directory);

// Removes the directory with both files.
QCoro::Task<void> discard(QString directory);

} // namespace UpdateHandoffs
