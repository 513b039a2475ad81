/*
 * Writes and removes the files an update leaves for the next start, one awaited step after the
 * other.
 */
#include "Core/Updates/UpdateHandoffs.h"

#include "Core/Relaunch/RelaunchHandoff.h"
#include "Core/Relaunch/RelaunchRequest.h"
#include "Core/Updates/UpdateResumeHandoff.h"

namespace UpdateHandoffs {

// The parameters are taken by value because the coroutine still uses them after it has suspended.
QCoro::Task<void> prepare(HistoryKey key, StoredTorrent torrent, QStringList processArguments, QDateTime now,
                          QString directory)
{
    QCoro::Task<std::optional<QString>> writeTorrent = RelaunchHandoff::write(std::move(torrent), directory);
    const std::optional<QString> file = co_await std::move(writeTorrent);
    // The torrent is written first because its path goes into the arguments; if that write gave no
    // path, the arguments are still written without one.
    RelaunchRequest request;
    request.resumeKey = std::move(key);
    request.torrentFile = file;
    request.keptArguments =
        RelaunchRequest::verificationArguments(processArguments, RelaunchRequest::processEnvironment());
    QCoro::Task<bool> writeArguments = UpdateResumeHandoff::write(request.arguments(), now, directory);
    co_await std::move(writeArguments);
}

QCoro::Task<void> discard(QString directory)
{
    QCoro::Task<void> removal = UpdateResumeHandoff::discard(std::move(directory));
    co_await std::move(removal);
}

} // namespace UpdateHandoffs
