/*
 * Gives a synchronous history core an awaitable face: an operation packs the shared core and its
 * arguments into a closure, sends it through onQueue to one serial worker and awaits the result.
 * The closures share ownership of the core and do not capture the store, and because the worker
 * runs them one after another, the core's state is not touched by two operations at once.
 * recents() alternates between the worker and the copy validator, so other operations can run
 * between its steps.
 */
#include "Core/History/PlaybackHistoryStore.h"

#include "Core/Async/LaneJob.h"
#include "Core/History/FileHistoryStorage.h"
#include "Core/NativeTorrent.h"

namespace {

// The store's thread runs `work`; the task resumes on the awaiting thread.
template <class Work>
auto onQueue(const std::shared_ptr<NativeWorker>& queue, Work work)
{
    // The worker's cancellation argument is ignored, so work that has started runs to its end.
    // `mutable` lets it move out of its own captures, as setHealthObserver needs.
    return Async::run(queue, Async::Cancellation{}, [work = std::move(work)](NativeCancellation&) mutable { return work(); });
}

} // namespace

// An empty validatesCopy is replaced by parsesAsTorrent. Calling an empty std::function in
// recents() would throw, and the catch there would record the copy as unusable.
PlaybackHistoryStore::PlaybackHistoryStore(std::unique_ptr<HistoryStorage> storage, HistoryMigrations migrations,
                                           int maxTorrents, int maxFilesPerTorrent, std::int64_t maxDocumentBytes,
                                           CopyValidator validatesCopy)
    : m_core(std::make_shared<HistoryStoreCore>(
          std::move(storage), std::move(migrations),
          HistoryStoreCore::Limits{maxTorrents, maxFilesPerTorrent, maxDocumentBytes}))
    , m_queue(NativeWorker::serialQueue(queueLabel, NativeQoS::utility))
    , m_validatesCopy(validatesCopy ? std::move(validatesCopy) : CopyValidator(&PlaybackHistoryStore::parsesAsTorrent)) {}

std::unique_ptr<PlaybackHistoryStore> PlaybackHistoryStore::standard(const QString& directory)
{
    return std::make_unique<PlaybackHistoryStore>(std::make_unique<FileHistoryStorage>(directory),
                                                  HistoryMigrations::standard(), 2000, 2000, HistoryStorage::maxFileBytes,
                                                  &PlaybackHistoryStore::parsesAsTorrent);
}

PlaybackHistoryStore::~PlaybackHistoryStore()
{
    // Stopped explicitly because a suspended recents() holds its own reference to the worker, so
    // releasing m_queue alone might not end it.
    m_queue->stop();
}

// Unparsable bytes and a hash mismatch give the same empty answer, since the empty catch falls
// through to the last co_return. A matching torrent without playable files gives 0, which is not
// the same as none: recents() accepts it as validated.
QCoro::Task<std::optional<int>> PlaybackHistoryStore::parsesAsTorrent(QByteArray data, TorrentIdentity torrent)
{
    try {
        const TorrentMetadata metadata = co_await NativeTorrent::parseMetadata(std::move(data), NativeWorker::metadata());
        const TorrentIdentity parsed = TorrentIdentity::fromInfoHashes(metadata.infoHashes);
        if (parsed.matches(torrent))
            co_return static_cast<int>(metadata.playableFiles().size());
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<void> PlaybackHistoryStore::setHealthObserver(HistoryStoreCore::HealthObserver observer)
{
    auto job = onQueue(m_queue, [core = m_core, observer = std::move(observer)]() mutable {
        core->setHealthObserver(std::move(observer));
        // The value carries no meaning. Awaiting the job is what guarantees that the observer is
        // in place before the caller continues.
        return true;
    });
    co_await std::move(job);
}

QCoro::Task<HistoryLoadOutcome> PlaybackHistoryStore::load()
{
    auto job = onQueue(m_queue, [core = m_core] { return core->load(); });
    co_return co_await std::move(job);
}

QCoro::Task<std::optional<PlaybackRecord>> PlaybackHistoryStore::record(HistoryKey key)
{
    auto job = onQueue(m_queue, [core = m_core, key = std::move(key)] { return core->record(key); });
    co_return co_await std::move(job);
}

QCoro::Task<std::vector<PlaybackRecord>> PlaybackHistoryStore::records(TorrentIdentity torrent)
{
    auto job = onQueue(m_queue, [core = m_core, torrent = std::move(torrent)] { return core->records(torrent); });
    co_return co_await std::move(job);
}

QCoro::Task<std::int64_t> PlaybackHistoryStore::recordCount()
{
    auto job = onQueue(m_queue, [core = m_core] { return core->recordCount(); });
    co_return co_await std::move(job);
}

QCoro::Task<PlaybackHistoryStore::CommitResult> PlaybackHistoryStore::commit(HistoryUpdate update, HistoryWriteToken token,
                                                                             std::optional<RecentSource> source)
{
    auto job = onQueue(m_queue, [core = m_core, update = std::move(update), token, source = std::move(source)] {
        return core->commit(update, token, source);
    });
    co_return co_await std::move(job);
}

QCoro::Task<bool> PlaybackHistoryStore::flush()
{
    auto job = onQueue(m_queue, [core = m_core] { return core->flush(); });
    co_return co_await std::move(job);
}

QCoro::Task<bool> PlaybackHistoryStore::clear(std::optional<HistoryWriteToken> floor)
{
    auto job = onQueue(m_queue, [core = m_core, floor] { return core->clear(floor); });
    co_return co_await std::move(job);
}

// Takes the list of rows once, then settles them one by one in that order. An entry therefore
// describes its row as it was planned, even if a commit or clear ran on the worker in the
// meantime.
QCoro::Task<std::vector<RecentEntry>> PlaybackHistoryStore::recents()
{
    // Copied into the coroutine's frame because the loop goes on after suspensions, when reading a
    // member would need the store to be still alive.
    const std::shared_ptr<HistoryStoreCore> core = m_core;
    const std::shared_ptr<NativeWorker> queue = m_queue;
    const CopyValidator validate = m_validatesCopy;

    auto planJob = onQueue(queue, [core] { return core->recentsPlan(); });
    const std::vector<HistoryStoreCore::Listed> rows = co_await std::move(planJob);
    std::vector<RecentEntry> entries;
    for (const HistoryStoreCore::Listed& row : rows) {
        std::optional<int> count;
        std::size_t next = 0;
        // Walks the kept copies of one row until checkCopy answers by itself or a copy validates.
        // For example, the copy found from key 0 fails validation and names 1 as nextKey; the
        // second round asks from 1, and if that copy validates with 3 files, count becomes 3.
        for (;;) {
            auto checkJob = onQueue(queue, [core, identity = row.identity, next] { return core->checkCopy(identity, next); });
            HistoryStoreCore::CopyCheck step = co_await std::move(checkJob);
            if (step.answered) {
                count = step.fileCount;
                break;
            }
            // A validator that throws counts as one that found no usable copy. The result is
            // stored after the try block, since co_await may not appear inside a handler.
            std::optional<int> validated;
            try {
                auto validation = validate(step.data, row.identity);
                validated = co_await std::move(validation);
            } catch (...) {
            }
            // Failures are stored as well as successes, and the job is awaited before the loop
            // asks again, so the core knows this outcome at the next checkCopy.
            auto storeJob = onQueue(queue, [core, name = step.name, signature = step.signature, validated] {
                core->storeValidation(name, signature, validated);
                return true;
            });
            co_await std::move(storeJob);
            if (validated) {
                count = validated;
                break;
            }
            next = step.nextKey;
        }
        // Needs no core instance, so the entry is built here without another trip to the worker.
        // count is still none when no copy proved usable.
        entries.push_back(HistoryStoreCore::recentEntry(row, count));
    }
    co_return entries;
}

QCoro::Task<bool> PlaybackHistoryStore::removeFromRecents(HistoryKey key, QDateTime at)
{
    auto job = onQueue(m_queue, [core = m_core, key = std::move(key), at] { return core->removeFromRecents(key, at); });
    co_return co_await std::move(job);
}

QCoro::Task<bool> PlaybackHistoryStore::clearRecents(QDateTime at)
{
    auto job = onQueue(m_queue, [core = m_core, at] { return core->clearRecents(at); });
    co_return co_await std::move(job);
}

QCoro::Task<std::optional<StoredTorrent>> PlaybackHistoryStore::metadataCopy(TorrentIdentity torrent)
{
    auto job = onQueue(m_queue, [core = m_core, torrent = std::move(torrent)] { return core->metadataCopy(torrent); });
    co_return co_await std::move(job);
}

QCoro::Task<void> PlaybackHistoryStore::discardMetadataCopy(TorrentIdentity torrent)
{
    auto job = onQueue(m_queue, [core = m_core, torrent = std::move(torrent)] {
        core->discardMetadataCopy(torrent);
        return true;
    });
    co_await std::move(job);
}
