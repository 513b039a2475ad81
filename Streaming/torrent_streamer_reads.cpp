// Consumers and the read path of the torrent streamer.
#include "Streaming/torrent_streamer.h"

#include "Storage/atomic_extremes.h"
#include "Storage/posix_io.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

namespace kestrin {

// The book issues the id, and the open count and demandEpoch change under the same planningMutex
// hold. No range is passed here, so unlike openHold this does not signal wake.
std::uint64_t TorrentStreamer::openConsumer() {
    MutexLock lock(planningMutex);
    const std::uint64_t id = book->openConsumer(true);
    stats.consumersOpen.store(book->openConsumers());
    stats.demandEpoch.fetch_add(1);
    if (eventsOn())
        event("consumerOpen", {{"id", id}, {"open", stats.consumersOpen.load()}});
    return id;
}

// Opens a hold over the pieces that `bytes` from `offset` may touch. The work splits in two: the
// book changes under planningMutex, then wake is signalled after release so that the woken thread
// does not run straight into the lock.
std::uint64_t TorrentStreamer::openHold(std::int64_t offset, std::int64_t bytes) {
    std::uint64_t id = 0;
    {
        MutexLock lock(planningMutex);
        const std::int64_t length = std::max<std::int64_t>(1, nominalPieceLength);
        // Rounds up and adds one, because a range that starts inside a piece can spill into one
        // more. With length 4 and bytes 10 this gives 13 / 4 + 1 = 4, and ten bytes starting at
        // position 3 of a piece do touch four pieces. Zero or negative bytes still hold one piece.
        std::int64_t pieces = (std::max<std::int64_t>(bytes, 0) + length - 1) / length + 1;
        pieces = std::min<std::int64_t>(pieces, numPieces);
        id = book->openHold(offset, static_cast<std::int32_t>(pieces));
        stats.consumersOpen.store(book->openConsumers());
        stats.demandEpoch.fetch_add(1);
    }
    wake->signal();
    return id;
}

// Takes the consumer's requests out of the book and activeJobs under planningMutex, then cancels
// the jobs with the lock released. It never calls complete, so closing a consumer runs no read
// callbacks from here.
void TorrentStreamer::closeConsumer(std::uint64_t id) {
    std::vector<std::shared_ptr<ReadJob>> taken;
    {
        MutexLock lock(planningMutex);
        for (std::uint64_t request : book->closeConsumer(id)) {
            auto it = activeJobs.find(request);
            // A request may have left activeJobs already through retire or cancel, and then there
            // is no job to stop.
            if (it == activeJobs.end()) continue;
            taken.push_back(it->second);
            activeJobs.erase(it);
        }
        stats.consumersOpen.store(book->openConsumers());
        stats.demandEpoch.fetch_add(1);
        if (eventsOn())
            event("consumerClose", {{"id", id}, {"open", stats.consumersOpen.load()}});
    }
    for (const auto& job : taken) {
        if (job->cancel()) stats.readsCancelled.fetch_add(1);
        dropFromQueue(job);
    }
    { MutexLock lock(arrivalMutex); }
    // waitPiece checks pending() while holding arrivalMutex. Taking and releasing that mutex after
    // the cancel means a waiter has either not checked yet or is already waiting, so this
    // notification cannot slip in between the two.
    arrivalCv.notify_all();
    wake->signal();
}

std::shared_ptr<ReadJob> TorrentStreamer::read(std::int64_t offset, std::int64_t length, ReadCallback callback) {
    return read(defaultConsumerId, offset, length, std::move(callback));
}

// Hands back a job in every case, also on refusal. A refused job is completed before the return,
// so its callback has then already run on the calling thread, before the caller holds the job.
std::shared_ptr<ReadJob> TorrentStreamer::read(std::uint64_t consumer, std::int64_t offset, std::int64_t length,
                                               ReadCallback callback) {
    auto job = std::make_shared<ReadJob>();
    job->offset = offset;
    job->length = length;
    job->callback = std::move(callback);
    job->consumer = consumer;

    if (stopping()) {
        complete(job, readFailure(ReadError::stopped, std::string(readmsg::kStopped)));
        return job;
    }
    // Comparing with fileLength - length avoids the overflow that offset + length could cause, and
    // the test before it keeps the difference from going negative. With a file of 100 and a length
    // of 10, offset 90 passes and 91 is refused.
    if (offset < 0 || length < 1 || length > fileLength || offset > fileLength - length) {
        complete(job, readFailure(ReadError::outOfRange, std::string(readmsg::kRangeOutsideFile)));
        return job;
    }
    // runRead allocates the whole length as one buffer, so this limit also bounds the memory a
    // single read takes.
    if (length > kMaxReadBytes) {
        complete(job, readFailure(ReadError::tooLarge, std::string(readmsg::kReadTooLarge)));
        return job;
    }

    std::vector<std::shared_ptr<ReadJob>> superseded;
    bool known = false;
    {
        MutexLock lock(planningMutex);
        // The book's begin and the entry in activeJobs share one hold of planningMutex. Otherwise
        // closeConsumer could get a request from the book, find no job for it and leave that job
        // running.
        std::optional<DemandBook::BeginResult> begun = book->begin(consumer, offset, length);
        known = begun.has_value();
        if (known) beginRead(job, *begun, superseded);
    }
    if (!known) {
        // Completed after unlocking: callbacks never run under the planning mutex.
        complete(job, readFailure(ReadError::unknownConsumer, std::string(readmsg::kUnknownConsumer)));
        return job;
    }
    // These jobs have left activeJobs already. Leaving the queue comes first so that a reader is
    // less likely to start on them. One that is already being read is settled by the state
    // exchange in complete, and its reader notices at its next pending() check.
    for (const auto& old : superseded) {
        dropFromQueue(old);
        complete(old, readFailure(ReadError::superseded, std::string(readmsg::kSuperseded)));
    }

    bool stoppedMeanwhile = false;
    {
        MutexLock lock(queueMutex);
        // stop sets its flag before it empties the queue under this mutex: a
        // job queued after that would never be completed.
        stoppedMeanwhile = stopping();
        if (!stoppedMeanwhile && readQueue.size() < kMaxQueuedReads) {
            readQueue.push_back(job);
            raiseTo<std::uint64_t>(stats.readQueueHighWater, readQueue.size());
            // Released before the notify so that the woken reader can take queueMutex at once.
            lock.unlock();
            queueCv.notify_one();
            wake->signal();
            return job;
        }
    }
    // The job was registered by beginRead but will never reach a reader, so its request has to be
    // withdrawn here. This runs after queueMutex is released, so planningMutex is not taken inside
    // it.
    retire(job, false);
    if (stoppedMeanwhile)
        complete(job, readFailure(ReadError::stopped, std::string(readmsg::kStopped)));
    else
        complete(job, readFailure(ReadError::queueFull, std::string(readmsg::kReadQueueFull)));
    return job;
}

// Registers a begun request. The caller must hold planningMutex. Displaced jobs are handed back
// through `superseded` rather than completed here, because completing them would run callbacks
// under that lock.
void TorrentStreamer::beginRead(const std::shared_ptr<ReadJob>& job, const DemandBook::BeginResult& begun,
                                std::vector<std::shared_ptr<ReadJob>>& superseded) {
    {
        job->request = begun.request;
        job->generation = begun.generation;
        if (begun.superseded) stats.demandEpoch.fetch_add(1);
        activeJobs[job->request] = job;
        for (std::uint64_t request : begun.cancelled) {
            auto it = activeJobs.find(request);
            if (it == activeJobs.end()) continue;
            superseded.push_back(it->second);
            activeJobs.erase(it);
        }
        // The play position jumps to the start of the read as soon as it is asked for, and
        // finishRead moves it to the end once the bytes are there. status and downloadMap measure
        // from it.
        playOffset.store(job->offset);
        const std::int32_t piece = pieceOfOffset(std::min(job->offset, fileLength - 1));
        if (eventsOn())
            event("read", {{"request", job->request},
                           {"consumer", job->consumer},
                           {"offset", job->offset},
                           {"length", job->length},
                           {"piece", piece},
                           {"seek", begun.superseded}});
        // Counts a read that lands on a piece which was evicted and has not come back. The test
        // covers the piece at the read's first byte, not the later ones in its range.
        if (evictionMarks[static_cast<std::size_t>(piece)].load() != 0 && !storeAvailable(piece)) {
            stats.demandsOnEvictedPieces.fetch_add(1);
            if (eventsOn())
                event("demandOnEvicted", {{"piece", piece}, {"offset", job->offset}});
        }
    }
}

// Does nothing for a null job or when the job's own cancel() reports false, so a repeated or late
// call changes no counter. The job's state changes first, and the queue, the book and the waiters
// follow.
void TorrentStreamer::cancel(const std::shared_ptr<ReadJob>& job) {
    if (!job || !job->cancel()) return;
    stats.readsCancelled.fetch_add(1);
    dropFromQueue(job);
    {
        MutexLock lock(planningMutex);
        // Request 0 marks a job that never got through beginRead, such as one refused for its
        // range. The book knows nothing of it.
        if (job->request != 0) {
            book->cancel(job->request);
            activeJobs.erase(job->request);
        }
    }
    { MutexLock lock(arrivalMutex); }
    arrivalCv.notify_all();
    wake->signal();
}

// Ends the request in the book and removes the job from activeJobs. It takes planningMutex itself,
// so it must be called without it. A job with request 0 is left alone.
void TorrentStreamer::retire(const std::shared_ptr<ReadJob>& job, bool ok) {
    MutexLock lock(planningMutex);
    if (job->request == 0) return;
    book->finish(job->request, ok);
    auto it = activeJobs.find(job->request);
    if (it != activeJobs.end() && it->second == job) activeJobs.erase(it);
}

// Harmless when the job is not queued. The remaining jobs keep their order.
void TorrentStreamer::dropFromQueue(const std::shared_ptr<ReadJob>& job) {
    MutexLock lock(queueMutex);
    readQueue.erase(std::remove(readQueue.begin(), readQueue.end(), job), readQueue.end());
}

// The single way to deliver a result. The exchange from kPending lets one caller win. A later one
// gets false, its result is dropped and the callback does not run again. The callback runs on the
// winner's thread, so no caller may hold a lock that the callback could need.
bool TorrentStreamer::complete(const std::shared_ptr<ReadJob>& job, ReadResult result) {
    std::int32_t expected = ReadJob::kPending;
    if (!job->state.compare_exchange_strong(expected, ReadJob::kCompleted)) return false;
    switch (result.error) {
    case ReadError::none: break;
    case ReadError::stopped: stats.readsStopped.fetch_add(1); break;
    case ReadError::superseded: stats.readsSuperseded.fetch_add(1); break;
    // The cause has its own counter and is also added to readsFailed, as in the cases below.
    // Stopped and superseded reads stay out of that sum.
    case ReadError::integrityFailed:
        stats.readsIntegrityFailed.fetch_add(1);
        stats.readsFailed.fetch_add(1);
        break;
    case ReadError::storageFailed:
        stats.readsStorageFailed.fetch_add(1);
        stats.readsFailed.fetch_add(1);
        break;
    case ReadError::timedOut:
        stats.readsTimedOut.fetch_add(1);
        stats.readsFailed.fetch_add(1);
        break;
    case ReadError::torrentError: stats.readsFailed.fetch_add(1); break;
    case ReadError::insufficientBudget:
        stats.readsInsufficientBudget.fetch_add(1);
        stats.readsFailed.fetch_add(1);
        break;
    case ReadError::diskFull:
        stats.readsDiskFull.fetch_add(1);
        stats.readsFailed.fetch_add(1);
        break;
    // Catches what has no case of its own: a bad range, an oversized read, an unknown consumer, a
    // full queue and an unmappable range.
    default: stats.readsRefused.fetch_add(1); break;
    }
    if (eventsOn() && job->request != 0)
        event("readDone", {{"request", job->request}, {"error", static_cast<int>(result.error)}});
    if (job->callback) job->callback(std::move(result));
    return true;
}

void TorrentStreamer::readerLoop() {
    while (true) {
        std::shared_ptr<ReadJob> job;
        {
            MutexLock lock(queueMutex);
            while (readQueue.empty() && !stopping()) lock.wait(queueCv);
            // Checked before the queue is touched, so a stop wins even while jobs are waiting.
            if (stopping()) return;
            job = readQueue.front();
            readQueue.pop_front();
        }
        // A job can be cancelled or superseded between being queued and being taken.
        if (!job->pending()) continue;
        const std::int64_t active = stats.activeReads.fetch_add(1) + 1;
        raiseTo<std::uint64_t>(stats.activeReadsHighWater, static_cast<std::uint64_t>(active));
        // Passed by reference so that finishRead can lower activeReads before the callback runs.
        // If runRead abandons the job the flag is still set, and the decrement happens here
        // instead, so the gauge drops once either way.
        bool activeFlag = true;
        runRead(job, activeFlag);
        if (activeFlag) stats.activeReads.fetch_sub(1);
    }
}

// Ends a read that a reader has started. The gauges are lowered and the request is retired before
// complete, so a callback that looks at the counters or starts another read no longer finds this
// one in the way. It must run once per runRead, since it takes back the buffer bytes added there.
void TorrentStreamer::finishRead(const std::shared_ptr<ReadJob>& job, bool& active, ReadResult result) {
    stats.readBufferBytes.fetch_sub(job->length);
    if (active) {
        active = false;
        stats.activeReads.fetch_sub(1);
    }
    retire(job, result.ok);
    if (result.ok) {
        stats.bytesServed.fetch_add(job->length);
        stats.readsCompleted.fetch_add(1);
        playOffset.store(job->offset + job->length);
    } else if (result.error != ReadError::stopped && result.error != ReadError::superseded) {
        // A stop or a newer read ending this one is normal operation and does not count as a
        // failure.
        failureCount.fetch_add(1);
    }
    complete(job, std::move(result));
}

// Maps the range to piece spans and fills one buffer span by span, waiting for each piece in turn.
// It ends either through finishRead, which delivers a result, or through abandon, when another
// thread has already settled the job.
void TorrentStreamer::runRead(const std::shared_ptr<ReadJob>& job, bool& active) {
    stats.readsStarted.fetch_add(1);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(job->length));
    // fetch_add returns the total before the addition, so the length is added again to get the new
    // one: with 4 in use and a read of 3, the mark is raised to 7.
    raiseTo<std::int64_t>(stats.readBufferBytesHighWater, stats.readBufferBytes.fetch_add(job->length) + job->length);

    // For a job that is no longer pending. Whoever ended it also removed its request, so what is
    // left to undo here is the buffer gauge.
    const auto abandon = [&] { stats.readBufferBytes.fetch_sub(job->length); };
    const auto stoppedResult = [] { return readFailure(ReadError::stopped, std::string(readmsg::kStopped)); };

    std::vector<PieceSpan> spans;
    if (pieceMap->mapFile(selectedFile, job->offset, job->length, spans) != PieceMap::kOk) {
        finishRead(job, active, readFailure(ReadError::unmappable, std::string(readmsg::kRangeUnmappable)));
        return;
    }

    // Shared by all spans of the read, not restarted per piece. 200 retries of 2 ms allow at least
    // 400 ms of sleep in total.
    int leaseRetries = 0;
    for (const PieceSpan& span : spans) {
        while (true) {
            if (stopping()) return finishRead(job, active, stoppedResult());
            if (!job->pending()) return abandon();
            ReadResult waitResult;
            const std::int32_t outcome = waitPiece(span.piece, job, waitResult);
            // Outcome 1 covers both a stop and a settled job, so stopping() is asked again. A stop
            // still has to be reported, while a settled job needs no result.
            if (outcome == 1) {
                if (stopping()) return finishRead(job, active, stoppedResult());
                return abandon();
            }
            if (outcome != 0) return finishRead(job, active, std::move(waitResult));

            // waitPiece keeps no hold on the piece, so it may be gone again by now. The lease pins
            // down the range to be read; without one the loop goes back to waiting.
            std::optional<PieceStore::Lease> lease =
                store->acquire(span.piece, LeaseKind::read, span.offsetInPiece, span.length);
            if (!lease) {
                if (leaseRetries < 200) {
                    ++leaseRetries;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    continue;
                }
                return finishRead(job, active,
                                  readFailure(ReadError::storageFailed, readmsg::noReadLease(span.piece), span.piece));
            }
            // Spans are placed by file position: with a read at offset 100, a span at file offset
            // 130 lands at index 30.
            std::uint8_t* dest = buffer.data() + (span.fileOffset - job->offset);
            if (lease->read(span.offsetInPiece, span.length, dest) != StoreStatus::ok) {
                // Let go before finishRead, so that the lease is not held while the callback runs.
                lease->reset();
                return finishRead(job, active,
                                  readFailure(ReadError::storageFailed, readmsg::leasedReadFailed(span.piece), span.piece));
            }
            lease->reset();

            if (verifyFd >= 0) {
                std::vector<std::uint8_t> expected(static_cast<std::size_t>(span.length));
                const std::int64_t got = readFullyAt(verifyFd, expected.data(), expected.size(), span.fileOffset);
                // A short read from the comparison file counts as a mismatch too. A mismatch is
                // counted and logged, and the read carries on.
                if (got != static_cast<std::int64_t>(expected.size()) || std::memcmp(expected.data(), dest, expected.size()) != 0) {
                    stats.wrongBytes.fetch_add(1);
                    failureCount.fetch_add(1);
                    std::fprintf(stderr, "[%s] BYTE MISMATCH piece %d offset %lld length %d\n", options.label.c_str(),
                                 span.piece, static_cast<long long>(span.fileOffset), span.length);
                }
                stats.bytesVerifiedAgainstSource.fetch_add(span.length);
            }
            {
                MutexLock lock(planningMutex);
                // Tells the book that this piece is done and the request now needs the next one
                // onwards.
                book->advance(job->request, span.piece + 1);
            }
            break;
        }
    }

    // A stop or cancel may have come during the last span, after the checks at the top of the
    // loop.
    if (stopping()) return finishRead(job, active, stoppedResult());
    if (!job->pending()) return abandon();
    ReadResult result;
    result.ok = true;
    result.data = std::move(buffer);
    finishRead(job, active, std::move(result));
}

// Returns 0 when the piece is available and 1 when the job is settled or the streamer is stopping.
// Any other value means `result` holds the failure to deliver.
std::int32_t TorrentStreamer::waitPiece(std::int32_t piece, const std::shared_ptr<ReadJob>& job, ReadResult& result) {
    // The time-out counts on the engine's clock and only while the network is
    // reachable: the window restarts at every look that finds it unreachable.
    const auto waitStart = std::chrono::steady_clock::now();
    std::int64_t windowStart = options.clock();
    MutexLock lock(arrivalMutex);
    while (true) {
        const std::int64_t now = options.clock();
        if (!networkReachable.load()) windowStart = now;
        // Comes before the other checks, so a piece that has arrived is served even if an error or
        // the time-out is due at the same look.
        if (storeAvailable(piece)) {
            MutexLock sampleLock(waitSampleMutex);
            // Bounds the memory for samples; later waits are simply not recorded.
            if (waitSamples.size() < 200000)
                waitSamples.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - waitStart).count());
            return 0;
        }
        if (!job->pending() || stopping()) return 1;
        if (insufficient.load()) {
            CachePressureReport report;
            {
                MutexLock pressureLock(pressureMutex);
                report = pressureReport;
            }
            // The flag and the report are read separately, so the state is checked again in the
            // copied report before the read is failed.
            if (report.state == CacheState::insufficient) {
                result = insufficientBudgetFailure(piece, report);
                return 6;
            }
        }
        {
            MutexLock errorLock(errorMutex);
            std::uint8_t& failures = hashFailures[static_cast<std::size_t>(piece)];
            if (failures >= 4) {
                // The count starts over once it has been reported, so a later read of this piece
                // gets four new attempts.
                failures = 0;
                result = readFailure(ReadError::integrityFailed, readmsg::integrityFailed(piece), piece);
                return 2;
            }
            // This error and the torrent error below are not cleared here, so later waits for
            // absent pieces fail as well.
            if (!firstFileError.empty()) {
                if (volumeFull.load()) {
                    result = readFailure(ReadError::diskFull, readmsg::volumeFull(firstFileError), piece);
                    return 7;
                }
                result = readFailure(ReadError::storageFailed, readmsg::storageFailure(firstFileError), piece);
                return 3;
            }
            if (!firstTorrentError.empty()) {
                result = readFailure(ReadError::torrentError, readmsg::torrentStopped(firstTorrentError), piece);
                return 4;
            }
        }
        // Strictly greater: with a window from 1000 and a limit of 30000, a look at 31000 still
        // waits and one at 31001 fails.
        if (now - windowStart > options.readTimeoutMs) {
            result = readFailure(ReadError::timedOut, readmsg::pieceTimedOut(piece), piece);
            return 5;
        }
        // The short limit makes this a poll as well as a wait. Clock progress, the network flag
        // and a superseded job come with no notification of their own in this read path, and are
        // seen at the next look.
        lock.waitFor(arrivalCv, std::chrono::milliseconds(5));
    }
}

}  // namespace kestrin
