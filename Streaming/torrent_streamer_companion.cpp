// Companion file fetch: a whole small file of the torrent (a subtitle),
// copied out of the piece store into the session directory.
#include "Streaming/torrent_streamer.h"

#include <algorithm>
#include <thread>

#include <libtorrent/torrent_info.hpp>

namespace kestrin {

namespace lt = libtorrent;

// Copies one small torrent file out of the piece store and saves it as a companion file.
// fetchCompanion checks the request and puts it in a bounded queue, or completes the job at once
// with the reason for refusal. companionLoop takes requests off the queue in order and hands those
// still pending to runCompanion, which pins the file's pieces, waits for them, copies them into
// memory and writes the file. The pins are shared with the policy thread through companionPins
// under planningMutex, so a change to them is followed by a wake signal.
std::shared_ptr<ReadJob> TorrentStreamer::fetchCompanion(std::int32_t fileIndex, std::string extension,
                                                         std::int64_t maxBytes, ReadCallback callback) {
    auto job = std::make_shared<ReadJob>();
    job->callback = std::move(callback);
    if (stopping()) {
        complete(job, readFailure(ReadError::stopped, std::string(readmsg::kStopped)));
        return job;
    }
    const lt::file_storage& files = info->files();
    // The range test must come first, because the later tests index the file table with fileIndex.
    // Pad files and empty files count as no such file.
    if (fileIndex < 0 || fileIndex >= files.num_files() || files.pad_file_at(lt::file_index_t(fileIndex)) ||
        files.file_size(lt::file_index_t(fileIndex)) == 0) {
        complete(job, readFailure(ReadError::outOfRange, std::string(readmsg::kNoSuchFile)));
        return job;
    }
    const std::int64_t size = files.file_size(lt::file_index_t(fileIndex));
    // Set before the size check, so a job refused as too large still carries its length. A file of
    // exactly maxBytes is accepted.
    job->length = size;
    if (size > maxBytes) {
        complete(job, readFailure(ReadError::tooLarge, std::string(readmsg::kSubtitleTooLarge)));
        return job;
    }
    {
        MutexLock lock(companionMutex);
        // stop empties the queue under this mutex after setting its flag.
        if (stopping()) {
            // Unlocked first, so that completing the job never runs while companionMutex is held.
            lock.unlock();
            complete(job, readFailure(ReadError::stopped, std::string(readmsg::kStopped)));
            return job;
        }
        // Counts waiting requests; the one being fetched has already left the queue.
        if (companionQueue.size() >= kMaxQueuedCompanions) {
            lock.unlock();
            complete(job, readFailure(ReadError::queueFull, std::string(readmsg::kSubtitleQueueFull)));
            return job;
        }
        companionQueue.push_back(CompanionRequest{job, fileIndex, std::move(extension), maxBytes});
    }
    companionCv.notify_one();
    return job;
}

void TorrentStreamer::companionLoop() {
    while (true) {
        CompanionRequest request;
        {
            // The queue is tested again after each wake-up, as a condition variable may wake
            // without cause. Stopping wins over a request that is still queued.
            MutexLock lock(companionMutex);
            while (companionQueue.empty() && !stopping()) lock.wait(companionCv);
            if (stopping()) return;
            request = std::move(companionQueue.front());
            companionQueue.pop_front();
        }
        // A job may have ended while it was queued, and then nothing is fetched for it.
        if (request.job->pending()) runCompanion(request);
    }
}

void TorrentStreamer::releaseCompanionPins(const std::vector<std::int32_t>& pieces) {
    {
        MutexLock lock(planningMutex);
        for (std::int32_t piece : pieces) {
            auto it = companionPins.find(piece);
            // Pins are counted, so a piece needed by two fetches stays pinned until both have let
            // go.
            if (it != companionPins.end() && --it->second <= 0) companionPins.erase(it);
        }
    }
    wake->signal();
}

void TorrentStreamer::runCompanion(CompanionRequest& request) {
    const std::shared_ptr<ReadJob>& job = request.job;
    const std::int64_t size = info->files().file_size(lt::file_index_t(request.fileIndex));
    const auto stopped = [] { return readFailure(ReadError::stopped, std::string(readmsg::kStopped)); };

    std::vector<PieceSpan> spans;
    if (pieceMap->mapFile(request.fileIndex, 0, size, spans) != PieceMap::kOk) {
        complete(job, readFailure(ReadError::unmappable, std::string(readmsg::kFileUnmappable)));
        return;
    }
    std::vector<std::int32_t> pieces;
    // Several spans in a row may lie in one piece. The same list serves for pinning and releasing,
    // which keeps the counts balanced.
    for (const PieceSpan& span : spans)
        if (pieces.empty() || pieces.back() != span.piece) pieces.push_back(span.piece);
    {
        MutexLock lock(planningMutex);
        for (std::int32_t piece : pieces) ++companionPins[piece];
    }
    // Lets the policy thread add the pinned pieces to its plan now instead of at its next timeout.
    wake->signal();

    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size));
    int refusals = 0;
    for (const PieceSpan& span : spans) {
        while (true) {
            ReadResult waitResult;
            const std::int32_t outcome = waitPiece(span.piece, job, waitResult);
            if (outcome == 1) {
                releaseCompanionPins(pieces);
                if (stopping()) complete(job, stopped());
                return;
            }
            if (outcome != 0) {
                releaseCompanionPins(pieces);
                complete(job, readFailure(waitResult.error, waitResult.message, waitResult.piece));
                return;
            }
            std::optional<PieceStore::Lease> lease =
                store->acquire(span.piece, LeaseKind::read, span.offsetInPiece, span.length);
            if (!lease) {
                // The count covers the whole file, not one piece: 200 pauses of 2 ms, about 0.4 s
                // in all. Each retry waits for the piece again, since it may have gone meanwhile.
                if (++refusals <= 200) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                releaseCompanionPins(pieces);
                complete(job, readFailure(ReadError::storageFailed, readmsg::noReadLease(span.piece), span.piece));
                return;
            }
            const StoreStatus read =
                lease->read(span.offsetInPiece, span.length, buffer.data() + span.fileOffset);
            lease->reset();
            if (read != StoreStatus::ok) {
                releaseCompanionPins(pieces);
                complete(job, readFailure(ReadError::storageFailed, readmsg::leasedReadFailed(span.piece), span.piece));
                return;
            }
            break;
        }
    }
    // The data is in the buffer now. Unpinning before the write lets these pieces be evicted if
    // the companion file needs room.
    releaseCompanionPins(pieces);
    if (stopping()) {
        complete(job, stopped());
        return;
    }

    // At most 101 tries with 100 pauses of 50 ms between them, so about 5 s for eviction to make
    // room.
    for (int attempt = 1; attempt <= 101; ++attempt) {
        if (!job->pending()) return;
        std::filesystem::path path;
        const StoreStatus status =
            store->writeCompanion(request.fileIndex, request.extension, buffer.data(), buffer.size(), path);
        switch (status) {
        case StoreStatus::ok: {
            stats.companionsFetched.fetch_add(1);
            stats.companionBytesFetched.fetch_add(static_cast<std::uint64_t>(size));
            ReadResult result;
            result.ok = true;
            result.path = path.string();
            result.size = size;
            complete(job, std::move(result));
            return;
        }
        case StoreStatus::noRoom:
            if (attempt == 101) {
                complete(job, readFailure(ReadError::insufficientBudget, std::string(readmsg::kNoRoomForSubtitle)));
                return;
            }
            // Set again on every try, because maintain clears the flag when it reads it. The flag
            // makes it consider eviction even below its usual threshold.
            diskPressure.store(true);
            wake->signal();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (stopping()) {
                complete(job, stopped());
                return;
            }
            break;
        case StoreStatus::volumeFull:
            complete(job, readFailure(ReadError::diskFull, std::string(readmsg::kVolumeFull)));
            return;
        default:
            complete(job, readFailure(ReadError::storageFailed, std::string(readmsg::kSubtitleNotStored)));
            return;
        }
    }
}

}  // namespace kestrin
