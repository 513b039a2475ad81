/*
 * Declares an adapter that lets code written against the History interface work with a
 * PlaybackHistoryRecorder. Queries, tasks and session calls all go to the one recorder given at
 * construction.
 */
#pragma once

// The history recorder as OpeningModel's history seam. Thread: GUI thread.
// REQUIRES: the recorder outlives this adapter.

#include "App/Opening/OpeningSeams.h"

// A forward declaration is enough for a reference, and spares users of this header the recorder's
// own.
class PlaybackHistoryRecorder;

namespace Opening {

class RecorderHistory final : public History {
    Q_OBJECT
public:
    // The parent owns the adapter only, not the recorder.
    explicit RecorderHistory(PlaybackHistoryRecorder& recorder, QObject* parent = nullptr);

    HistoryHealth health() const override;
    std::vector<RecentEntry> recents() const override;
    bool hasLoadedRecents() const override;

    QCoro::Task<std::optional<PlaybackRecord>> record(HistoryKey key) override;
    QCoro::Task<std::optional<std::vector<PlaybackRecord>>> records(TorrentIdentity torrent) override;
    QCoro::Task<std::optional<StoredTorrent>> storedTorrent(RecentEntry entry) override;
    QCoro::Task<void> discardStoredTorrent(RecentEntry entry) override;
    QCoro::Task<bool> removeFromRecents(RecentEntry entry) override;
    QCoro::Task<void> refreshRecents() override;

    void begin(HistoryKey key, bool hasStoredRecord, RecentSource source) override;
    QCoro::Task<bool> endSession() override;
    void restartedFromBeginning() override;

private:
    // Being a reference, it can't be null or pointed at another recorder later.
    PlaybackHistoryRecorder& m_recorder;
};

} // namespace Opening
