#pragma once

// Internal to the bounded disk back end: the class behind
// `makeBoundedDiskIO` and the records it uses. Included only by
// Storage/bounded_disk_io.cpp (registration, workers, block writes) and
// Storage/bounded_disk_io_jobs.cpp (reads, hashes and storage jobs).
//
// Threads: libtorrent calls every operation on its network thread; worker
// threads write blocks and read for uploads and hashes; every completion
// handler is posted to the network io_context, never called on a worker.
// Locks: m_queueMutex, m_orderMutex, m_parkMutex, m_observerMutex and each
// Entry::mutex. The only nesting is m_parkMutex, then an Entry::mutex (job
// tokens are made and dropped under the park lock). No store call, handler
// post or hub hook runs under any of them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/disk_observer.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/io_context.hpp>
#include <libtorrent/operations.hpp>
#include <libtorrent/peer_request.hpp>

#include "Storage/disk_hub.h"
#include "Storage/piece_store.h"
#include "Storage/thread_safety.h"

namespace kestrin::disk_io_detail {

namespace lt = libtorrent;

inline constexpr int blockBytes = 16384;
inline constexpr std::int64_t stagingSlack = 16 * 1024 * 1024;

using ReadHandler = std::function<void(lt::disk_buffer_holder, const lt::storage_error&)>;
using WriteHandler = std::function<void(const lt::storage_error&)>;
using HashHandler = std::function<void(lt::piece_index_t, const lt::sha1_hash&, const lt::storage_error&)>;
using Hash2Handler = std::function<void(lt::piece_index_t, const lt::sha256_hash&, const lt::storage_error&)>;

inline lt::storage_error systemError(int errnoValue, lt::file_index_t file, lt::operation_t operation) {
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
    Mutex mutex;
    std::int32_t activeJobs GUARDED_BY(mutex) = 0;
    std::vector<std::function<void()>> whenIdle GUARDED_BY(mutex);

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
        MutexLock lock(this->entry->mutex);
        ++this->entry->activeJobs;
    }
    JobToken(const JobToken&) = delete;
    JobToken& operator=(const JobToken&) = delete;
    ~JobToken() {
        std::vector<std::function<void()>> idle;
        {
            MutexLock lock(entry->mutex);
            if (--entry->activeJobs == 0) idle = std::move(entry->whenIdle);
        }
        for (auto& callback : idle) callback();
    }

    std::shared_ptr<Entry> entry;
};

class BoundedDiskIO;

// Lets the stores' capacity-freed handlers reach the back end only while it
// exists: the stores live in the hub and may outlive it.
struct Anchor {
    Mutex mutex;
    BoundedDiskIO* io GUARDED_BY(mutex) = nullptr;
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

    // Block writes. Each accepted write is finished exactly once: written,
    // failed or cancelled; its staging is released just before its handler
    // is posted, then writeFinished runs the piece's waiters.

    // Tries to start a copy of `write`; false only when it must wait for
    // room (the caller parks it). Network thread or worker.
    bool startWrite(const PendingWrite& write);
    // Worker: writes the block through its write lease and finishes it.
    void runWriteJob(PendingWrite& write, std::optional<PieceStore::Lease>& lease);
    void failWrite(const PendingWrite& write);
    // Network thread: queues `write` (without its token) for a later pass.
    void park(PendingWrite write);
    // Worker: one pass over the parked writes, in arrival order.
    void drainParked();
    // Raises the entry's epoch and cancels its parked writes.
    void abortParkedWrites(Entry* entry);
    void cancelWrite(const PendingWrite& write);
    void releaseStaging(std::int32_t bytes);
    // Posts on_disk() to every waiting observer once staging is below the
    // low mark.
    void releaseObserversIfDrained();
    // One pending write of (entry, piece) finished; runs the waiters when it
    // was the last, on the calling thread.
    void writeFinished(const Entry* entry, int piece);
    // Runs `job` once every write of (entry, piece) accepted so far has
    // finished: at once when there is none, else on the finishing thread.
    void afterWrites(const Entry* entry, int piece, std::function<void()> job);
    // Posts `done` once the torrent holds no job token (after cancelling its
    // parked writes when `abortParked`).
    void drainThen(const std::shared_ptr<Entry>& entry, std::function<void()> done, bool abortParked);

    std::int64_t stagingHigh() const { return hub->options().stagingLimit - stagingSlack; }
    std::int64_t stagingLow() const { return hub->options().stagingLimit / 2; }

    lt::io_context& ioContext;
    std::atomic<std::uint64_t> capacitySignals{0};
    std::uint64_t retrying GUARDED_BY(m_parkMutex) = 0;
    std::shared_ptr<DiskHub> hub;
    std::vector<std::shared_ptr<Entry>> entries;  // network thread only
    std::vector<lt::storage_index_t> freeIndices;  // network thread only

    Mutex m_queueMutex;
    std::condition_variable queueSignal;
    std::deque<std::function<void()>> jobs GUARDED_BY(m_queueMutex);
    bool stopping GUARDED_BY(m_queueMutex) = false;
    std::vector<std::thread> workers;

    Mutex m_orderMutex;
    std::map<OrderKey, OrderState> order GUARDED_BY(m_orderMutex);

    Mutex m_parkMutex;
    std::deque<PendingWrite> parked GUARDED_BY(m_parkMutex);

    Mutex m_observerMutex;
    std::vector<std::shared_ptr<lt::disk_observer>> observers GUARDED_BY(m_observerMutex);

    std::shared_ptr<Anchor> m_anchor = std::make_shared<Anchor>();
};

}  // namespace kestrin::disk_io_detail
