/*
 * Takes block writes on the network thread, stages a copy of each in memory and lets worker
 * threads write them to the torrent's piece store. async_write hands a write to startWrite, which
 * reserves the piece, takes a write lease and queues runWriteJob; when there is no room the write
 * is parked, and drainParked tries again after the store signals freed capacity. Written, failed
 * and cancelled writes all release their staging, post their handler and call writeFinished, which
 * starts jobs waiting on that piece. Job tokens tell drainThen when a torrent is idle, and its
 * epoch marks writes accepted before an abort.
 */
#include "Storage/bounded_disk_io.h"

#include <cerrno>
#include <cstdio>

#include "Storage/bounded_disk_io_impl.h"
#include "Storage/required_blocks.h"

namespace kestrin {
namespace disk_io_detail {

BoundedDiskIO::BoundedDiskIO(lt::io_context& ioContext, std::shared_ptr<DiskHub> hub)
    : ioContext(ioContext), hub(std::move(hub)) {
    // The threads start in the body, once all members exist, because workerLoop uses the queue at
    // once. `this->hub` is needed below: the parameter of the same name has been moved from.
    m_anchor->io = this;
    const int count = this->hub->options().workerThreads;
    for (int i = 0; i < count; ++i) workers.emplace_back([this] { workerLoop(); });
}

// Clearing the anchor under its mutex waits for a capacity handler already running and turns later
// ones into no-ops. It has to come before abort, so that no store can queue a job on an object
// whose workers are gone.
BoundedDiskIO::~BoundedDiskIO() {
    {
        MutexLock lock(m_anchor->mutex);
        m_anchor->io = nullptr;
    }
    abort(true);
}

// The argument is ignored: the first call always joins the workers. A later call, such as the
// destructor's after an earlier abort, finds `stopping` set and returns. A worker must not call
// this, as it would join itself.
void BoundedDiskIO::abort(bool) {
    {
        MutexLock lock(m_queueMutex);
        if (stopping) return;
        stopping = true;
    }
    queueSignal.notify_all();
    for (auto& worker : workers) {
        if (worker.joinable()) worker.join();
    }
}

void BoundedDiskIO::workerLoop() {
    for (;;) {
        std::function<void()> job;
        {
            MutexLock lock(m_queueMutex);
            while (!stopping && jobs.empty()) lock.wait(queueSignal);
            // Stopping ends a worker only when the queue is empty, so jobs already queued still
            // run. A job queued by a running job is not lost either, since that worker comes back
            // here before it exits.
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        hub->runWorkerHook();
        job();
    }
}

void BoundedDiskIO::enqueue(std::function<void()> job) {
    {
        MutexLock lock(m_queueMutex);
        jobs.push_back(std::move(job));
    }
    queueSignal.notify_one();
}

// The count goes up before the pass is queued. A write being parked compares this count with the
// one it saw earlier, and so notices room freed in between even if the pass has already run.
void BoundedDiskIO::onCapacityFreed() {
    capacitySignals.fetch_add(1);
    enqueue([this] { drainParked(); });
}

// Null for an index out of range and for a slot emptied by remove_torrent. The returned pointer
// keeps the entry alive if the slot is cleared later.
std::shared_ptr<Entry> BoundedDiskIO::entryAt(lt::storage_index_t storage) const {
    const int index = static_cast<int>(storage);
    if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
    return entries[static_cast<std::size_t>(index)];
}

// ---------------------------------------------------------------------------
// Registration

lt::storage_holder BoundedDiskIO::new_torrent(const lt::storage_params& params,
                                              const std::shared_ptr<void>&) {
    auto entry = std::make_shared<Entry>();
    entry->files = params.files;

    StoreConfig config;
    config.path = params.path;
    config.pieceCount = entry->files.num_pieces();
    config.pieceLength = entry->files.piece_length();
    config.totalSize = entry->files.total_size();
    config.budgetBytes = hub->options().budgetBytes;
    config.headroom = 0.05;
    config.blockSize = blockBytes;
    config.allocationUnit = 4096;
    config.requiredBlocks = computeRequiredBlocks(entry->files);
    entry->store = hub->getOrCreate(params.path, std::move(config));

    // The anchor's mutex stays held through the call, which keeps the destructor from going on
    // until onCapacityFreed returns.
    entry->store->setCapacityFreedHandler([anchor = m_anchor] {
        MutexLock lock(anchor->mutex);
        if (anchor->io != nullptr) anchor->io->onCapacityFreed();
    });

    lt::storage_index_t index;
    // Freed slots are used again, last freed first: after removing index 1 of 0, 1 and 2, the next
    // torrent gets 1 and `entries` does not grow.
    if (!freeIndices.empty()) {
        index = freeIndices.back();
        freeIndices.pop_back();
        entries[static_cast<std::size_t>(static_cast<int>(index))] = std::move(entry);
    } else {
        index = lt::storage_index_t(static_cast<int>(entries.size()));
        entries.push_back(std::move(entry));
    }
    return lt::storage_holder(index, *this);
}

// A second call for the same index finds an empty slot and returns, so the index cannot enter
// `freeIndices` twice. Jobs still running hold their own pointer to the entry.
void BoundedDiskIO::remove_torrent(lt::storage_index_t index) {
    auto entry = entryAt(index);
    if (!entry) return;
    abortParkedWrites(entry.get());
    entries[static_cast<std::size_t>(static_cast<int>(index))].reset();
    freeIndices.push_back(index);
}

// Parked writes hold no token, so without `abortParked` the callback can be posted while some are
// still parked. An empty `done` is accepted.
void BoundedDiskIO::drainThen(const std::shared_ptr<Entry>& entry, std::function<void()> done,
                              bool abortParked) {
    if (abortParked) abortParkedWrites(entry.get());
    std::function<void()> callback = [context = &ioContext, done = std::move(done)] {
        if (done) boost::asio::post(*context, done);
    };
    {
        // Testing the count and adding the callback under one lock keeps the last token from going
        // in between, which would leave the callback waiting with nothing to run it.
        MutexLock lock(entry->mutex);
        if (entry->activeJobs >= 1) {
            entry->whenIdle.push_back(std::move(callback));
            return;
        }
    }
    callback();
}

// ---------------------------------------------------------------------------
// Block writes

bool BoundedDiskIO::async_write(lt::storage_index_t storage, const lt::peer_request& request,
                                const char* buffer, std::shared_ptr<lt::disk_observer> observer,
                                WriteHandler handler, lt::disk_job_flags_t) {
    hub->writeJobs.fetch_add(1);
    auto entry = entryAt(storage);
    const int piece = static_cast<int>(request.piece);
    if (!entry) {
        // The torrent is gone: nothing can be stored for it any more.
        postToNetwork([handler = std::move(handler)] {
            handler(systemError(ECANCELED, lt::file_index_t(-1), lt::operation_t::file_write));
        });
        return false;
    }
    // Lengths from 0 to 16384 pass; a zero length passes even with a null buffer.
    if (request.length < 0 || request.length > blockBytes || (request.length > 0 && buffer == nullptr)) {
        // Not a block: refuse before copying anything.
        hub->writeIoErrors.fetch_add(1);
        postToNetwork([handler = std::move(handler), file = entry->fileOf(piece)] {
            handler(systemError(EIO, file, lt::operation_t::file_write));
        });
        return false;
    }

    // The write may run on a worker long after this call has returned, so it needs its own copy of
    // the bytes.
    auto data = std::make_shared<std::vector<char>>(buffer, buffer + request.length);
    hub->noteBlockArrived(piece);
    if (request.length > 0 && hub->corruptWrite(piece, request.start)) (*data)[0] = static_cast<char>(~(*data)[0]);

    // fetch_add returns the old total, so the length is added again: 32768 staged plus a block of
    // 16384 gives 49152.
    const std::uint64_t staged = hub->stagedBytes.fetch_add(static_cast<std::uint64_t>(request.length)) +
                                 static_cast<std::uint64_t>(request.length);
    DiskHub::raiseHighWater(hub->stagedBytesHighWater, staged);
    // The high mark lies 16 MiB under the limit and the low mark at half of it. With a limit of 64
    // MiB, true is returned above 48 MiB and observers are called back below 32 MiB.
    const bool exceeded = static_cast<std::int64_t>(staged) > stagingHigh();

    PendingWrite write{entry, request, std::move(data), std::move(handler), std::make_shared<JobToken>(entry),
                       entry->epoch.load(), 0};
    {
        MutexLock lock(m_orderMutex);
        // Counted before the write can start; otherwise a worker could finish it first and
        // writeFinished would find no record to count down.
        ++order[OrderKey(entry.get(), piece)].writes;
    }

    // The observer is registered before the write can finish: a worker that
    // releases staging afterwards finds it, and a release that happened
    // before it is caught by the re-check.
    if (exceeded && observer) {
        {
            MutexLock lock(m_observerMutex);
            observers.push_back(std::move(observer));
        }
        releaseObserversIfDrained();
    }

    // Read before the attempt, so that room freed between a refused reservation and parking shows
    // up as a changed count in park.
    write.seenSignals = capacitySignals.load();
    if (!startWrite(write)) park(std::move(write));
    return exceeded;
}

// Works on a copy because the caller still needs the original to park it when the result is false.
// True means the write was dealt with, whether queued, failed or cancelled.
bool BoundedDiskIO::startWrite(const PendingWrite& original) {
    PendingWrite write = original;
    if (!write.token) write.token = std::make_shared<JobToken>(write.entry);
    if (write.epoch != write.entry->epoch.load()) {
        cancelWrite(write);
        return true;
    }
    const int piece = static_cast<int>(write.request.piece);
    // A failed write of another block gives the piece back when it holds no
    // lease, which may fall between our reservation and our lease: then the
    // piece is reserved again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (write.entry->store->reserve(piece)) {
            case StoreStatus::noRoom:
            case StoreStatus::wrongState:
                return false;
            case StoreStatus::ok:
                break;
            default:
                failWrite(write);
                return true;
        }
        std::optional<PieceStore::Lease> lease = write.entry->store->acquire(piece, LeaseKind::write, 0, 0);
        if (!lease) continue;
        // std::function needs a copyable callable, so the write and its lease travel behind a
        // shared pointer.
        auto job = std::make_shared<std::pair<PendingWrite, std::optional<PieceStore::Lease>>>(std::move(write),
                                                                                               std::move(lease));
        enqueue([this, job] { runWriteJob(job->first, job->second); });
        return true;
    }
    failWrite(write);
    return true;
}

void BoundedDiskIO::runWriteJob(PendingWrite& write, std::optional<PieceStore::Lease>& lease) {
    const int piece = static_cast<int>(write.request.piece);
    int error = 0;
    if (!lease) {
        hub->writeIoErrors.fetch_add(1);
        std::fprintf(stderr, "[disk] block write at %d of piece %d failed: no write lease\n", write.request.start, piece);
        error = EIO;
    } else {
        const StoreStatus status = lease->write(write.request.start, write.data->data(), write.request.length);
        if (status == StoreStatus::noDescriptors) {
            // Out of descriptors is transient: drop the block as cancelled, so
            // libtorrent asks a peer for it again. Any other error would be
            // the torrent's error and pause it for good.
            hub->writesDroppedNoDescriptors.fetch_add(1);
            error = ECANCELED;
        } else if (status != StoreStatus::ok) {
            hub->writeIoErrors.fetch_add(1);
            std::fprintf(stderr, "[disk] block write at %d of piece %d failed: store status %d\n", write.request.start,
                         piece, static_cast<int>(status));
            if (status == StoreStatus::volumeFull) {
                hub->writesFailedDiskFull.fetch_add(1);
                error = ENOSPC;
            } else {
                error = EIO;
            }
        }
    }
    // The lease goes before release is called, since a piece is given back only when it holds no
    // lease.
    lease.reset();
    lt::storage_error result;
    if (error != 0) {
        write.entry->store->release(piece);
        result = systemError(error, write.entry->fileOf(piece), lt::operation_t::file_write);
    }
    releaseStaging(write.request.length);
    postToNetwork([handler = write.handler, result] { handler(result); });
    writeFinished(write.entry.get(), piece);
    // Dropped last: it may run the torrent's idle callbacks, whose posts then follow this write's
    // own handler.
    write.token.reset();
}

void BoundedDiskIO::failWrite(const PendingWrite& write) {
    const int piece = static_cast<int>(write.request.piece);
    hub->writeIoErrors.fetch_add(1);
    releaseStaging(write.request.length);
    postToNetwork([handler = write.handler, file = write.entry->fileOf(piece)] {
        handler(systemError(EIO, file, lt::operation_t::file_write));
    });
    writeFinished(write.entry.get(), piece);
}

// Unlike failWrite, this leaves the I/O error count alone and names no file.
void BoundedDiskIO::cancelWrite(const PendingWrite& write) {
    releaseStaging(write.request.length);
    postToNetwork([handler = write.handler] {
        handler(systemError(ECANCELED, lt::file_index_t(-1), lt::operation_t::file_write));
    });
    writeFinished(write.entry.get(), static_cast<int>(write.request.piece));
}

void BoundedDiskIO::park(PendingWrite write) {
    hub->parkedWrites.fetch_add(1);
    const std::uint64_t seen = write.seenSignals;
    std::uint64_t signals = 0;
    std::uint64_t now = 0;
    {
        MutexLock lock(m_parkMutex);
        // abortParkedWrites raises the epoch under this same lock. Either the change is seen here,
        // or the write is already in `parked` when the abort collects it.
        if (write.epoch != write.entry->epoch.load()) {
            lock.unlock();
            cancelWrite(write);
            return;
        }
        // A parked write must not count as active work, or drainThen would wait for room to be
        // freed.
        write.token.reset();
        parked.push_back(std::move(write));
        now = parked.size() + retrying;
        hub->parkedWritesNow.store(now);
        // Read after the write is in the queue. If it saw 4 signals and there are now 5, the pass
        // for the fifth may have missed it, so another is queued; a later signal will find it
        // parked.
        signals = capacitySignals.load();
    }
    DiskHub::raiseHighWater(hub->parkedWritesHighWater, now);
    if (signals != seen) enqueue([this] { drainParked(); });
    hub->notifyPressure();
}

void BoundedDiskIO::drainParked() {
    std::deque<PendingWrite> batch;
    std::size_t batchSize = 0;
    {
        MutexLock lock(m_parkMutex);
        batch.swap(parked);
        batchSize = batch.size();
        // Keeps the batch in the published number while it is out of the queue: 3 parked writes
        // become 0 parked plus 3 retrying.
        retrying += batchSize;
        for (auto& write : batch) {
            // Once out of `parked`, a write is beyond the reach of abortParkedWrites, so it has to
            // count as active before the lock is released.
            if (!write.token) write.token = std::make_shared<JobToken>(write.entry);
        }
    }
    hub->runDrainHook();
    hub->parkRetryPasses.fetch_add(1);
    const std::uint64_t seen = capacitySignals.load();

    std::vector<PendingWrite> unplaced;
    // A refusal does not end the pass, since later writes may belong to other pieces or other
    // stores.
    for (auto& write : batch) {
        if (!startWrite(write)) {
            write.seenSignals = seen;
            unplaced.push_back(std::move(write));
        }
    }
    // Drops the batch's copies of the tokens, which would otherwise keep torrents busy after their
    // started writes have finished.
    batch.clear();

    if (unplaced.empty()) {
        MutexLock lock(m_parkMutex);
        retrying -= batchSize;
        hub->parkedWritesNow.store(parked.size() + retrying);
        return;
    }

    hub->runRetryHook();
    std::vector<PendingWrite> cancelled;  // most recently accepted first
    {
        MutexLock lock(m_parkMutex);
        // Walking backwards while pushing to the front keeps arrival order: with A and B unplaced
        // and C parked meanwhile, the queue becomes A, B, C.
        for (auto it = unplaced.rbegin(); it != unplaced.rend(); ++it) {
            if (it->epoch == it->entry->epoch.load()) {
                it->token.reset();
                parked.push_front(std::move(*it));
            } else {
                cancelled.push_back(std::move(*it));
            }
        }
        retrying -= batchSize;
        hub->parkedWritesNow.store(parked.size() + retrying);
    }
    // Room freed during the pass may have come after a write was refused, so the queue gets
    // another pass.
    if (capacitySignals.load() != seen) enqueue([this] { drainParked(); });
    if (!cancelled.empty()) {
        hub->runCancelHook();
        for (const auto& write : cancelled) cancelWrite(write);
    }
}

void BoundedDiskIO::abortParkedWrites(Entry* entry) {
    std::vector<PendingWrite> removed;
    {
        MutexLock lock(m_parkMutex);
        // Raised under the park lock so that writes held by a running drainParked pass are
        // recognised as stale when retried or put back. Writes already queued with a lease still
        // run to their end.
        entry->epoch.fetch_add(1);
        std::deque<PendingWrite> kept;
        for (auto& write : parked) {
            if (write.entry.get() == entry) {
                removed.push_back(std::move(write));
            } else {
                kept.push_back(std::move(write));
            }
        }
        parked.swap(kept);
        hub->parkedWritesNow.store(parked.size() + retrying);
    }
    for (const auto& write : removed) cancelWrite(write);
}

void BoundedDiskIO::releaseStaging(std::int32_t bytes) {
    const std::uint64_t after =
        hub->stagedBytes.fetch_sub(static_cast<std::uint64_t>(bytes)) - static_cast<std::uint64_t>(bytes);
    if (static_cast<std::int64_t>(after) < stagingLow()) releaseObserversIfDrained();
}

void BoundedDiskIO::releaseObserversIfDrained() {
    // The total is read again because async_write also calls this right after adding an observer.
    // Swapping the list out under the lock means each registration is notified once.
    if (static_cast<std::int64_t>(hub->stagedBytes.load()) >= stagingLow()) return;
    std::vector<std::shared_ptr<lt::disk_observer>> waiting;
    {
        MutexLock lock(m_observerMutex);
        waiting.swap(observers);
    }
    if (waiting.empty()) return;
    postToNetwork([waiting = std::move(waiting)] {
        for (const auto& observer : waiting) observer->on_disk();
    });
}

void BoundedDiskIO::writeFinished(const Entry* entry, int piece) {
    std::vector<std::function<void()>> ready;
    {
        MutexLock lock(m_orderMutex);
        auto it = order.find(OrderKey(entry, piece));
        if (it == order.end()) return;
        // Tests the count before the decrement: 2 becomes 1 and returns, while 1 becomes 0 and
        // goes on to take the waiters and erase the record.
        if (it->second.writes-- > 1) return;
        ready = std::move(it->second.waiters);
        order.erase(it);
    }
    // Run without the lock, as a waiter may itself need m_orderMutex.
    for (auto& job : ready) job();
}

// A missing record means no unfinished writes, since writeFinished erases it at zero. Parked
// writes still count, so a job can wait here until room is freed.
void BoundedDiskIO::afterWrites(const Entry* entry, int piece, std::function<void()> job) {
    {
        MutexLock lock(m_orderMutex);
        auto it = order.find(OrderKey(entry, piece));
        if (it != order.end()) {
            it->second.waiters.push_back(std::move(job));
            return;
        }
    }
    job();
}

}  // namespace disk_io_detail

// Destroying the result joins the worker threads, so it blocks until the queued jobs are done.
std::unique_ptr<libtorrent::disk_interface> makeBoundedDiskIO(libtorrent::io_context& ioContext,
                                                               std::shared_ptr<DiskHub> hub) {
    return std::make_unique<disk_io_detail::BoundedDiskIO>(ioContext, std::move(hub));
}

}  // namespace kestrin
