/*
 * Passes the history calls of the opening workflow on to the playback recorder and sends the
 * recorder's change signals back out as its own. It holds no copy of any state: after a signal, a
 * listener asks again and gets the recorder's current answer.
 */
#include "App/Opening/RecorderHistory.h"

#include "Playback/History/PlaybackHistoryRecorder.h"

namespace Opening {

RecorderHistory::RecorderHistory(PlaybackHistoryRecorder& recorder, QObject* parent)
    : History(parent), m_recorder(recorder)
{
    // Signals are connected directly to signals, so listeners need to know only the History
    // interface. The connections end when either object is destroyed.
    connect(&recorder, &PlaybackHistoryRecorder::healthChanged, this, &History::healthChanged);
    connect(&recorder, &PlaybackHistoryRecorder::recentsChanged, this, &History::recentsChanged);
    connect(&recorder, &PlaybackHistoryRecorder::hasLoadedRecentsChanged, this, &History::hasLoadedRecentsChanged);
}

HistoryHealth RecorderHistory::health() const
{
    return m_recorder.health();
}

std::vector<RecentEntry> RecorderHistory::recents() const
{
    return m_recorder.recents();
}

bool RecorderHistory::hasLoadedRecents() const
{
    return m_recorder.hasLoadedRecents();
}

QCoro::Task<std::optional<PlaybackRecord>> RecorderHistory::record(HistoryKey key)
{
    // The recorder's task is returned as it is, without co_await, so no coroutine of this adapter
    // is left waiting. The same holds for the other task methods.
    return m_recorder.record(std::move(key));
}

QCoro::Task<std::optional<std::vector<PlaybackRecord>>> RecorderHistory::records(TorrentIdentity torrent)
{
    return m_recorder.records(std::move(torrent));
}

QCoro::Task<std::optional<StoredTorrent>> RecorderHistory::storedTorrent(RecentEntry entry)
{
    return m_recorder.storedTorrent(std::move(entry));
}

QCoro::Task<void> RecorderHistory::discardStoredTorrent(RecentEntry entry)
{
    return m_recorder.discardStoredTorrent(std::move(entry));
}

QCoro::Task<bool> RecorderHistory::removeFromRecents(RecentEntry entry)
{
    return m_recorder.removeFromRecents(std::move(entry));
}

QCoro::Task<void> RecorderHistory::refreshRecents()
{
    return m_recorder.refreshRecents();
}

void RecorderHistory::begin(HistoryKey key, bool hasStoredRecord, RecentSource source)
{
    // Nothing is returned here, unlike endSession(), whose task yields a bool to wait for.
    m_recorder.begin(key, hasStoredRecord, std::move(source));
}

QCoro::Task<bool> RecorderHistory::endSession()
{
    return m_recorder.endSession();
}

void RecorderHistory::restartedFromBeginning()
{
    m_recorder.restartedFromBeginning();
}

} // namespace Opening
