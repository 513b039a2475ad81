#include "Storage/bounded_disk_io.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/peer_request.hpp>

#include "Storage/disk_hub.h"
#include "Storage/piece_store.h"
#include "Storage/required_blocks.h"

namespace kestrin {
namespace {

namespace lt = libtorrent;

constexpr int blockBytes = 16384;
constexpr std::int64_t stagingSlack = 16 * 1024 * 1024;

using ReadHandler = std::function<void(lt::disk_buffer_holder, const lt::storage_error&)>;
using WriteHandler = std::function<void(const lt::storage_error&)>;
using HashHandler = std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>;
using Hash2Handler = std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>;

lt::storage_error systemError(int errnoValue, lt::file_index_t file, lt::operation_t operation) {
    return lt::storage_error(boost::system::error_code(errnoValue, boost::system::system_category()),
                             file, operation);
}

// One registered torrent. Shared by its slot, its jobs, its pending writes
// and its job tokens.
struct Entry {
    std::shared_ptr<PieceStore> store;
    lt::file_storage files;
    // Raised by abortParkedWrites; writes accepted under an older epoch are
    // cancelled instead of stored.
    std::atomic<std::int32_t> epoch{0};
    std::mutex mutex;
    std::int32_t activeJobs = 0;                   // guarded by mutex
    std::vector<std::function<void()>> whenIdle;   // guarded by mutex

    bool validPiece(int piece) const { return piece >= 0 && piece < files.num_pieces(); }
    // The file holding the start of `piece`, or -1 for an index out of range.
    lt::file_index_t fileOf(int piece) const {
        if (!validPiece(piece) || files.num_files() == 0) return lt::file_index_t(-1);
        return files.file_index_at_piece(lt::piece_index_t(piece));
    }
};

// Counts one unit of a torrent's outstanding work for as long as it lives.
// When the last token of a torrent goes, its whenIdle callbacks run on the
// releasing thread (they only post).
class JobToken {
public:
    explicit JobToken(std::shared_ptr<Entry> entry) : entry(std::move(entry)) {
        std::lock_guard lock(this->entry->mutex);
        ++this->entry->activeJobs;
    }
    JobToken(const JobToken&) = delete;
    JobToken& operator=(const JobToken&) = delete;
    ~JobToken() {
        std::vector<std::function<void()>> idle;
        {
            std::lock_guard lock(entry->mutex);
            if (--entry->activeJobs == 0) idle = std::move(entry->whenIdle);
        }
        for (auto& callback : idle) callback();
    }

    std::shared_ptr<Entry> entry;
};

// Lets the stores' capacity-freed handlers reach the back end only while it
// exists: the stores live in the hub and may outlive it.
class BoundedDiskIO;
struct Anchor {
    std::mutex mutex;
    BoundedDiskIO* io = nullptr;  // guarded by mutex
};

class BoundedDiskIO final : public lt::disk_interface, public lt::buffer_allocator_interface {
public:
    BoundedDiskIO(lt::io_context& ioContext, std::shared_ptr<DiskHub> hub);
    ~BoundedDiskIO() override;

    lt::storage_holder new_torrent(const lt::storage_params& params,
                                   const std::shared_ptr<void>& torrent) override;
    void remove_torrent(lt::storage_index_t index) override;
    void async_read(lt::storage_index_t storage, const lt::peer_request& request,
                    ReadHandler handler, lt::disk_job_flags_t flags) override;
    bool async_write(lt::storage_index_t storage, const lt::peer_request& request, const char* buffer,
                     std::shared_ptr<lt::disk_observer> observer, WriteHandler handler,
                     lt::disk_job_flags_t flags) override;
    void async_hash(lt::storage_index_t storage, lt::piece_index_t piece, lt::span<lt::sha256_hash> blockHashes,
                    lt::disk_job_flags_t flags, HashHandler handler) override;
    void async_hash2(lt::storage_index_t storage, lt::piece_index_t piece, int offset,
                     lt::disk_job_flags_t flags, Hash2Handler handler) override;
    void async_move_storage(lt::storage_index_t storage, std::string path, lt::move_flags_t flags,
                            std::function<void(lt::status_t, const std::string&, const lt::storage_error&)>
                                handler) override;
    void async_release_files(lt::storage_index_t storage, std::function<void()> handler) override;
    void async_check_files(lt::storage_index_t storage, const lt::add_torrent_params* params,
                           lt::aux::vector<std::string, lt::file_index_t> renamedFiles,
                           std::function<void(lt::status_t, const lt::storage_error&)> handler) override;
    void async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) override;
    void async_rename_file(lt::storage_index_t storage, lt::file_index_t file, std::string name,
                           std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)>
                               handler) override;
    void async_delete_files(lt::storage_index_t storage, lt::remove_flags_t options,
                            std::function<void(const lt::storage_error&)> handler) override;
    void async_set_file_priority(
        lt::storage_index_t storage, lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
        std::function<void(const lt::storage_error&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
            handler) override;
    void async_clear_piece(lt::storage_index_t storage, lt::piece_index_t piece,
                           std::function<void(lt::piece_index_t)> handler) override;
    void update_stats_counters(lt::counters&) const override {}
    std::vector<lt::open_file_state> get_status(lt::storage_index_t) const override { return {}; }
    void abort(bool wait) override;
    void submit_jobs() override {}
    void settings_updated() override {}

    void free_disk_buffer(char* buffer) override { delete[] buffer; }

    // Called by a store (any thread, no store lock held) when it freed room.
    void onCapacityFreed();

private:
    // One accepted block write.
    struct PendingWrite {
        std::shared_ptr<Entry> entry;
        lt::peer_request request;
        std::shared_ptr<std::vector<char>> data;
        WriteHandler handler;
        std::shared_ptr<JobToken> token;  // empty while parked
        std::int32_t epoch = 0;
        std::uint64_t seenSignals = 0;
    };

    // Block writes of one piece not yet finished, and the jobs waiting for them.
    struct OrderState {
        std::int32_t writes = 0;
        std::vector<std::function<void()>> waiters;
    };
    using OrderKey = std::pair<const Entry*, int>;

    std::shared_ptr<Entry> entryAt(lt::storage_index_t storage) const;
    void enqueue(std::function<void()> job);
    void workerLoop();
    template <typename F>
    void postToNetwork(F&& function) {
        boost::asio::post(ioContext, std::forward<F>(function));
    }

    // Writes (Part of the write path; see the class comment in the header).
    bool startWrite(const PendingWrite& write);
    void runWriteJob(PendingWrite& write, std::optional<PieceStore::Lease>& lease);
    void failWrite(const PendingWrite& write);
    void park(PendingWrite write);
    void drainParked();
    void abortParkedWrites(Entry* entry);
    void cancelWrite(const PendingWrite& write);
    void releaseStaging(std::int32_t bytes);
    void releaseObserversIfDrained();
    void writeFinished(const Entry* entry, int piece);
    void afterWrites(const Entry* entry, int piece, std::function<void()> job);
    void drainThen(const std::shared_ptr<Entry>& entry, std::function<void()> done, bool abortParked);

    std::int64_t stagingHigh() const { return hub->options().stagingLimit - stagingSlack; }
    std::int64_t stagingLow() const { return hub->options().stagingLimit / 2; }

    lt::io_context& ioContext;
    std::atomic<std::uint64_t> capacitySignals{0};
    std::uint64_t retrying = 0;  // guarded by parkMutex
    std::shared_ptr<DiskHub> hub;
    std::vector<std::shared_ptr<Entry>> entries;  // network thread only
    std::vector<lt::storage_index_t> freeIndices;  // network thread only

    std::mutex queueMutex;
    std::condition_variable queueSignal;
    std::deque<std::function<void()>> jobs;  // guarded by queueMutex
    bool stopping = false;                   // guarded by queueMutex
    std::vector<std::thread> workers;

    std::mutex orderMutex;
    std::map<OrderKey, OrderState> order;  // guarded by orderMutex

    std::mutex parkMutex;
    std::deque<PendingWrite> parked;  // guarded by parkMutex

    std::mutex observerMutex;
    std::vector<std::shared_ptr<lt::disk_observer>> observers;  // guarded by observerMutex

    std::shared_ptr<Anchor> m_anchor = std::make_shared<Anchor>();
};

BoundedDiskIO::BoundedDiskIO(lt::io_context& ioContext, std::shared_ptr<DiskHub> hub)
    : ioContext(ioContext), hub(std::move(hub)) {
    m_anchor->io = this;
    const int count = this->hub->options().workerThreads;
    for (int i = 0; i < count; ++i) workers.emplace_back([this] { workerLoop(); });
}

BoundedDiskIO::~BoundedDiskIO() {
    {
        std::lock_guard lock(m_anchor->mutex);
        m_anchor->io = nullptr;
    }
    abort(true);
}

void BoundedDiskIO::abort(bool) {
    {
        std::lock_guard lock(queueMutex);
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
            std::unique_lock lock(queueMutex);
            queueSignal.wait(lock, [this] { return stopping || !jobs.empty(); });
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
        std::lock_guard lock(queueMutex);
        jobs.push_back(std::move(job));
    }
    queueSignal.notify_one();
}

void BoundedDiskIO::onCapacityFreed() {
    capacitySignals.fetch_add(1);
    enqueue([this] { drainParked(); });
}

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

    entry->store->setCapacityFreedHandler([anchor = m_anchor] {
        std::lock_guard lock(anchor->mutex);
        if (anchor->io != nullptr) anchor->io->onCapacityFreed();
    });

    lt::storage_index_t index;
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

void BoundedDiskIO::remove_torrent(lt::storage_index_t index) {
    auto entry = entryAt(index);
    if (!entry) return;
    abortParkedWrites(entry.get());
    entries[static_cast<std::size_t>(static_cast<int>(index))].reset();
    freeIndices.push_back(index);
}

void BoundedDiskIO::drainThen(const std::shared_ptr<Entry>& entry, std::function<void()> done,
                              bool abortParked) {
    if (abortParked) abortParkedWrites(entry.get());
    std::function<void()> callback = [context = &ioContext, done = std::move(done)] {
        if (done) boost::asio::post(*context, done);
    };
    {
        std::unique_lock lock(entry->mutex);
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
    if (request.length < 0 || request.length > blockBytes || (request.length > 0 && buffer == nullptr)) {
        // Not a block: refuse before copying anything.
        hub->writeIoErrors.fetch_add(1);
        postToNetwork([handler = std::move(handler), file = entry->fileOf(piece)] {
            handler(systemError(EIO, file, lt::operation_t::file_write));
        });
        return false;
    }

    auto data = std::make_shared<std::vector<char>>(buffer, buffer + request.length);
    hub->noteBlockArrived(piece);
    if (request.length > 0 && hub->corruptWrite(piece, request.start)) (*data)[0] = static_cast<char>(~(*data)[0]);

    const std::uint64_t staged = hub->stagedBytes.fetch_add(static_cast<std::uint64_t>(request.length)) +
                                 static_cast<std::uint64_t>(request.length);
    DiskHub::raiseHighWater(hub->stagedBytesHighWater, staged);
    const bool exceeded = static_cast<std::int64_t>(staged) > stagingHigh();

    PendingWrite write{entry, request, std::move(data), std::move(handler), std::make_shared<JobToken>(entry),
                       entry->epoch.load(), 0};
    {
        std::lock_guard lock(orderMutex);
        ++order[OrderKey(entry.get(), piece)].writes;
    }

    // The observer is registered before the write can finish: a worker that
    // releases staging afterwards finds it, and a release that happened
    // before it is caught by the re-check.
    if (exceeded && observer) {
        {
            std::lock_guard lock(observerMutex);
            observers.push_back(std::move(observer));
        }
        releaseObserversIfDrained();
    }

    write.seenSignals = capacitySignals.load();
    if (!startWrite(write)) park(std::move(write));
    return exceeded;
}

bool BoundedDiskIO::startWrite(const PendingWrite& original) {
    PendingWrite write = original;
    if (!write.token) write.token = std::make_shared<JobToken>(write.entry);
    if (write.epoch != write.entry->epoch.load()) {
        cancelWrite(write);
        return true;
    }
    const int piece = static_cast<int>(write.request.piece);
    switch (write.entry->store->reserve(piece)) {
        case StoreStatus::noRoom:
        case StoreStatus::wrongState:
            return false;
        case StoreStatus::ok: {
            auto job = std::make_shared<std::pair<PendingWrite, std::optional<PieceStore::Lease>>>(
                std::move(write), write.entry->store->acquire(piece, LeaseKind::write, 0, 0));
            enqueue([this, job] { runWriteJob(job->first, job->second); });
            return true;
        }
        default:
            failWrite(write);
            return true;
    }
}

void BoundedDiskIO::runWriteJob(PendingWrite& write, std::optional<PieceStore::Lease>& lease) {
    const int piece = static_cast<int>(write.request.piece);
    int error = 0;
    if (!lease) {
        hub->writeIoErrors.fetch_add(1);
        error = EIO;
    } else {
        const StoreStatus status = lease->write(write.request.start, write.data->data(), write.request.length);
        if (status != StoreStatus::ok) {
            hub->writeIoErrors.fetch_add(1);
            if (status == StoreStatus::volumeFull) {
                hub->writesFailedDiskFull.fetch_add(1);
                error = ENOSPC;
            } else {
                error = EIO;
            }
        }
    }
    lease.reset();
    lt::storage_error result;
    if (error != 0) {
        write.entry->store->release(piece);
        result = systemError(error, write.entry->fileOf(piece), lt::operation_t::file_write);
    }
    releaseStaging(write.request.length);
    postToNetwork([handler = write.handler, result] { handler(result); });
    writeFinished(write.entry.get(), piece);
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
        std::unique_lock lock(parkMutex);
        if (write.epoch != write.entry->epoch.load()) {
            lock.unlock();
            cancelWrite(write);
            return;
        }
        write.token.reset();
        parked.push_back(std::move(write));
        now = parked.size() + retrying;
        hub->parkedWritesNow.store(now);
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
        std::lock_guard lock(parkMutex);
        batch.swap(parked);
        batchSize = batch.size();
        retrying += batchSize;
        for (auto& write : batch) {
            if (!write.token) write.token = std::make_shared<JobToken>(write.entry);
        }
    }
    hub->runDrainHook();
    hub->parkRetryPasses.fetch_add(1);
    const std::uint64_t seen = capacitySignals.load();

    std::vector<PendingWrite> unplaced;
    for (auto& write : batch) {
        if (!startWrite(write)) {
            write.seenSignals = seen;
            unplaced.push_back(std::move(write));
        }
    }
    batch.clear();

    if (unplaced.empty()) {
        std::lock_guard lock(parkMutex);
        retrying -= batchSize;
        hub->parkedWritesNow.store(parked.size() + retrying);
        return;
    }

    hub->runRetryHook();
    std::vector<PendingWrite> cancelled;  // most recently accepted first
    {
        std::lock_guard lock(parkMutex);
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
    if (capacitySignals.load() != seen) enqueue([this] { drainParked(); });
    if (!cancelled.empty()) {
        hub->runCancelHook();
        for (const auto& write : cancelled) cancelWrite(write);
    }
}

void BoundedDiskIO::abortParkedWrites(Entry* entry) {
    std::vector<PendingWrite> removed;
    {
        std::lock_guard lock(parkMutex);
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
    if (static_cast<std::int64_t>(hub->stagedBytes.load()) >= stagingLow()) return;
    std::vector<std::shared_ptr<lt::disk_observer>> waiting;
    {
        std::lock_guard lock(observerMutex);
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
        std::lock_guard lock(orderMutex);
        auto it = order.find(OrderKey(entry, piece));
        if (it == order.end()) return;
        if (it->second.writes-- > 1) return;
        ready = std::move(it->second.waiters);
        order.erase(it);
    }
    for (auto& job : ready) job();
}

void BoundedDiskIO::afterWrites(const Entry* entry, int piece, std::function<void()> job) {
    {
        std::lock_guard lock(orderMutex);
        auto it = order.find(OrderKey(entry, piece));
        if (it != order.end()) {
            it->second.waiters.push_back(std::move(job));
            return;
        }
    }
    job();
}

// ---------------------------------------------------------------------------
// Reads, hashes and storage jobs

void BoundedDiskIO::async_read(lt::storage_index_t storage, const lt::peer_request& request,
                               ReadHandler handler, lt::disk_job_flags_t) {
    hub->readJobs.fetch_add(1);
    auto entry = entryAt(storage);
    const int piece = static_cast<int>(request.piece);
    auto missing = [this](const ReadHandler& done, lt::file_index_t file) {
        postToNetwork([done, file] {
            done(lt::disk_buffer_holder(), systemError(ENOENT, file, lt::operation_t::file_read));
        });
    };
    if (!entry) {
        missing(handler, lt::file_index_t(-1));
        return;
    }
    auto token = std::make_shared<JobToken>(entry);
    afterWrites(entry.get(), piece, [this, entry, token, request, handler = std::move(handler), missing] {
        const int piece = static_cast<int>(request.piece);
        auto lease = entry->store->acquire(piece, LeaseKind::upload, request.start, request.length);
        if (!lease) {
            hub->readsOfMissingData.fetch_add(1);
            missing(handler, entry->fileOf(piece));
            return;
        }
        auto held = std::make_shared<std::optional<PieceStore::Lease>>(std::move(lease));
        enqueue([this, entry, token, request, handler, held] {
            const int piece = static_cast<int>(request.piece);
            const std::int64_t end = std::int64_t(request.start) + request.length;
            char* buffer = nullptr;
            StoreStatus status = StoreStatus::invalidArgument;
            // The range is checked before anything is allocated for it.
            if (request.start >= 0 && request.length >= 0 && end <= entry->store->pieceSize(piece)) {
                buffer = new char[static_cast<std::size_t>(request.length)];
                status = (*held)->read(request.start, request.length, buffer);
            }
            held->reset();
            if (status != StoreStatus::ok) {
                delete[] buffer;
                postToNetwork([handler, file = entry->fileOf(piece)] {
                    handler(lt::disk_buffer_holder(), systemError(EIO, file, lt::operation_t::file_read));
                });
                return;
            }
            postToNetwork([handler, holder = std::make_shared<lt::disk_buffer_holder>(
                                        static_cast<lt::buffer_allocator_interface&>(*this), buffer,
                                        request.length)]() mutable {
                handler(std::move(*holder), lt::storage_error());
            });
        });
    });
}

void BoundedDiskIO::async_hash(lt::storage_index_t storage, lt::piece_index_t pieceIndex,
                               lt::span<lt::sha256_hash> blockHashes, lt::disk_job_flags_t flags,
                               HashHandler handler) {
    hub->hashJobs.fetch_add(1);
    auto shared = std::make_shared<HashHandler>(std::move(handler));
    auto entry = entryAt(storage);
    auto missing = [this, shared, blockHashes, pieceIndex] {
        for (auto& digest : blockHashes) digest.clear();
        postToNetwork([shared, pieceIndex] { (*shared)(pieceIndex, lt::sha1_hash(), lt::storage_error()); });
    };
    if (!entry) {
        missing();
        return;
    }
    auto token = std::make_shared<JobToken>(entry);
    const int piece = static_cast<int>(pieceIndex);
    afterWrites(entry.get(), piece, [this, entry, token, piece, blockHashes, flags, shared, missing] {
        auto lease = entry->store->acquire(piece, LeaseKind::hash, 0, 0);
        if (!lease) {
            hub->hashesOfMissingData.fetch_add(1);
            missing();
            return;
        }
        auto held = std::make_shared<std::optional<PieceStore::Lease>>(std::move(lease));
        enqueue([this, entry, token, piece, blockHashes, flags, shared, held] {
            const lt::piece_index_t index(piece);
            const bool v1 = bool(flags & lt::disk_interface::v1_hash);
            const std::int64_t len1 = v1 ? entry->files.piece_size(index) : 0;
            const std::int64_t len2 = blockHashes.empty() ? 0 : entry->files.piece_size2(index);
            const std::int64_t len = std::max(len1, len2);
            std::vector<char> block(blockBytes);
            lt::hasher sha1;
            lt::storage_error error;
            for (std::int64_t offset = 0; offset < len; offset += blockBytes) {
                const int n = static_cast<int>(std::min<std::int64_t>(blockBytes, len - offset));
                if ((*held)->read(static_cast<std::int32_t>(offset), n, block.data()) != StoreStatus::ok) {
                    error = systemError(EIO, entry->fileOf(piece), lt::operation_t::file_read);
                    break;
                }
                if (offset < len1) sha1.update(block.data(), static_cast<int>(std::min<std::int64_t>(n, len1 - offset)));
                const auto slot = static_cast<std::ptrdiff_t>(offset / blockBytes);
                if (offset < len2 && slot < blockHashes.size()) {
                    blockHashes[slot] =
                        lt::hasher256(block.data(), static_cast<int>(std::min<std::int64_t>(n, len2 - offset)))
                            .final();
                }
            }
            held->reset();
            const lt::sha1_hash digest = v1 ? sha1.final() : lt::sha1_hash();
            postToNetwork([shared, index, digest, error] { (*shared)(index, digest, error); });
        });
    });
}

void BoundedDiskIO::async_hash2(lt::storage_index_t storage, lt::piece_index_t pieceIndex, int offset,
                                lt::disk_job_flags_t, Hash2Handler handler) {
    hub->hash2Jobs.fetch_add(1);
    auto shared = std::make_shared<Hash2Handler>(std::move(handler));
    auto entry = entryAt(storage);
    auto zero = [this, shared, pieceIndex] {
        postToNetwork([shared, pieceIndex] { (*shared)(pieceIndex, lt::sha256_hash(), lt::storage_error()); });
    };
    if (!entry) {
        zero();
        return;
    }
    auto token = std::make_shared<JobToken>(entry);
    const int piece = static_cast<int>(pieceIndex);
    afterWrites(entry.get(), piece, [this, entry, token, piece, offset, shared, zero] {
        const std::int64_t len =
            entry->validPiece(piece) && offset >= 0 ? entry->files.piece_size2(lt::piece_index_t(piece)) - std::int64_t(offset) : 0;
        auto lease = entry->store->acquire(piece, LeaseKind::hash, 0, 0);
        if (!lease || len <= 0) {
            hub->hashesOfMissingData.fetch_add(1);
            zero();
            return;
        }
        const int n = static_cast<int>(std::min<std::int64_t>(blockBytes, len));
        auto held = std::make_shared<std::optional<PieceStore::Lease>>(std::move(lease));
        enqueue([this, entry, token, piece, offset, n, shared, held] {
            std::vector<char> block(static_cast<std::size_t>(n));
            lt::sha256_hash digest;
            lt::storage_error error;
            if ((*held)->read(offset, n, block.data()) == StoreStatus::ok) {
                digest = lt::hasher256(block.data(), n).final();
            } else {
                error = systemError(EIO, entry->fileOf(piece), lt::operation_t::file_read);
            }
            held->reset();
            postToNetwork([shared, piece, digest, error] { (*shared)(lt::piece_index_t(piece), digest, error); });
        });
    });
}

void BoundedDiskIO::async_check_files(lt::storage_index_t storage, const lt::add_torrent_params* params,
                                      lt::aux::vector<std::string, lt::file_index_t>,
                                      std::function<void(lt::status_t, const lt::storage_error&)> handler) {
    lt::status_t answer = lt::status_t::no_error;
    if (auto entry = entryAt(storage)) {
        const std::vector<PieceState> states = entry->store->states();
        const int count = static_cast<int>(states.size());
        if (params != nullptr) {
            const int claimed = std::min(params->have_pieces.size(), count);
            for (int piece = 0; piece < claimed; ++piece) {
                if (params->have_pieces.get_bit(lt::piece_index_t(piece)) &&
                    states[static_cast<std::size_t>(piece)] != PieceState::available) {
                    answer = lt::status_t::need_full_check;
                    break;
                }
            }
        } else {
            for (const PieceState state : states) {
                if (state == PieceState::written || state == PieceState::available) {
                    answer = lt::status_t::need_full_check;
                    break;
                }
            }
        }
    }
    postToNetwork([handler = std::move(handler), answer] { handler(answer, lt::storage_error()); });
}

void BoundedDiskIO::async_clear_piece(lt::storage_index_t storage, lt::piece_index_t pieceIndex,
                                      std::function<void(lt::piece_index_t)> handler) {
    hub->clearPieceJobs.fetch_add(1);
    auto entry = entryAt(storage);
    if (!entry) {
        postToNetwork([handler = std::move(handler), pieceIndex] { handler(pieceIndex); });
        return;
    }
    auto token = std::make_shared<JobToken>(entry);
    const int piece = static_cast<int>(pieceIndex);
    afterWrites(entry.get(), piece, [this, entry, token, piece, handler = std::move(handler)] {
        const PieceState state = entry->store->state(piece);
        auto done = [this, token, piece, handler] {
            postToNetwork([handler, piece] { handler(lt::piece_index_t(piece)); });
        };
        if (state == PieceState::available || state == PieceState::discarding) {
            entry->store->discard(piece, std::move(done));
        } else {
            done();
        }
    });
}

void BoundedDiskIO::async_release_files(lt::storage_index_t storage, std::function<void()> handler) {
    if (auto entry = entryAt(storage)) {
        drainThen(entry, std::move(handler), false);
    } else if (handler) {
        postToNetwork(std::move(handler));
    }
}

void BoundedDiskIO::async_stop_torrent(lt::storage_index_t storage, std::function<void()> handler) {
    if (auto entry = entryAt(storage)) {
        drainThen(entry, std::move(handler), true);
    } else if (handler) {
        postToNetwork(std::move(handler));
    }
}

void BoundedDiskIO::async_move_storage(
    lt::storage_index_t, std::string path, lt::move_flags_t,
    std::function<void(lt::status_t, const std::string&, const lt::storage_error&)> handler) {
    postToNetwork([handler = std::move(handler), path = std::move(path)] {
        handler(lt::status_t::fatal_disk_error, path,
                systemError(ENOTSUP, lt::file_index_t(-1), lt::operation_t::unknown));
    });
}

void BoundedDiskIO::async_rename_file(
    lt::storage_index_t, lt::file_index_t file, std::string name,
    std::function<void(const std::string&, lt::file_index_t, const lt::storage_error&)> handler) {
    postToNetwork([handler = std::move(handler), file, name = std::move(name)] {
        handler(name, file, lt::storage_error());
    });
}

void BoundedDiskIO::async_delete_files(lt::storage_index_t, lt::remove_flags_t,
                                       std::function<void(const lt::storage_error&)> handler) {
    postToNetwork([handler = std::move(handler)] { handler(lt::storage_error()); });
}

void BoundedDiskIO::async_set_file_priority(
    lt::storage_index_t, lt::aux::vector<lt::download_priority_t, lt::file_index_t> priorities,
    std::function<void(const lt::storage_error&, lt::aux::vector<lt::download_priority_t, lt::file_index_t>)>
        handler) {
    postToNetwork([handler = std::move(handler), priorities = std::move(priorities)]() mutable {
        handler(lt::storage_error(), std::move(priorities));
    });
}

}  // namespace

std::unique_ptr<lt::disk_interface> makeBoundedDiskIO(lt::io_context& ioContext, std::shared_ptr<DiskHub> hub) {
    return std::make_unique<BoundedDiskIO>(ioContext, std::move(hub));
}

}  // namespace kestrin
