#pragma once

// The one object the streamer and its libtorrent disk back end share: the
// back end's options, the piece stores it created (by session key), the work
// counters, and the callbacks through which the streamer observes or
// disturbs block writes. The hub does no I/O and owns no thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <libtorrent/session_params.hpp>

#include "Storage/piece_store.h"
#include "Storage/thread_safety.h"

namespace kestrin {

// Copied into the hub at construction.
struct DiskOptions {
    // Budget handed to every piece store the hub creates.
    std::int64_t budgetBytes = 0;
    // Disk worker threads per back end; 0 or less starts none.
    std::int32_t workerThreads = 4;
    // Block writes report an exceeded write queue above stagingLimit - 16 MiB;
    // waiting peers are released below stagingLimit / 2.
    std::int64_t stagingLimit = 64 * 1024 * 1024;
};

// Thread safety: every member function may be called from any thread. The
// hub lock guards `stores` and the callbacks and is never held while a
// callback runs: a callback is copied under the lock and called after it, so
// it may call back into the hub and may run while it is being replaced.
class DiskHub : public std::enable_shared_from_this<DiskHub> {
public:
    explicit DiskHub(DiskOptions options);
    DiskHub(const DiskHub&) = delete;
    DiskHub& operator=(const DiskHub&) = delete;

    const DiskOptions& options() const { return m_options; }

    // Work counters of the back ends, updated without the lock.
    std::atomic<std::uint64_t> readJobs{0};
    std::atomic<std::uint64_t> writeJobs{0};
    std::atomic<std::uint64_t> hashJobs{0};
    std::atomic<std::uint64_t> hash2Jobs{0};
    std::atomic<std::uint64_t> clearPieceJobs{0};
    std::atomic<std::uint64_t> readsOfMissingData{0};
    std::atomic<std::uint64_t> hashesOfMissingData{0};
    std::atomic<std::uint64_t> parkedWrites{0};
    std::atomic<std::uint64_t> parkedWritesHighWater{0};
    std::atomic<std::uint64_t> parkedWritesNow{0};
    std::atomic<std::uint64_t> parkRetryPasses{0};
    std::atomic<std::uint64_t> writesFailedDiskFull{0};
    std::atomic<std::uint64_t> stagedBytes{0};
    std::atomic<std::uint64_t> stagedBytesHighWater{0};
    std::atomic<std::uint64_t> writeIoErrors{0};
    // Block writes and hashes given up for want of a descriptor (EMFILE,
    // ENFILE); their blocks are fetched again.
    std::atomic<std::uint64_t> writesDroppedNoDescriptors{0};
    std::atomic<std::uint64_t> hashesDroppedNoDescriptors{0};
    std::atomic<std::uint64_t> writesCorruptedByInjection{0};

    // Raises `counter` to `value` when `value` is larger (compare-and-swap).
    static void raiseHighWater(std::atomic<std::uint64_t>& counter, std::uint64_t value);

    // The store registered under `key`, or null.
    std::shared_ptr<PieceStore> store(const std::string& key) const;

    // The store registered under `key`; when there is none, constructs one
    // from `config` (under the hub lock) and registers it. A registered store
    // ignores `config`. Stores live as long as the hub.
    std::shared_ptr<PieceStore> getOrCreate(const std::string& key, StoreConfig config);

    // Each replaces its callback; an empty function uninstalls it.
    void setPressureHandler(std::function<void()> callback);
    void setBlockObserver(std::function<void(int piece)> callback);
    void setWriteCorruptor(std::function<bool(int piece, int offset)> callback);
    // Test seams; nothing in the product installs them.
    void setWorkerHook(std::function<void()> callback);
    void setDrainHook(std::function<void()> callback);
    void setRetryHook(std::function<void()> callback);
    void setCancelHook(std::function<void()> callback);

    // Called by the back end when a block write is parked for lack of room.
    void notifyPressure();
    // Called by the back end for every block write it receives.
    void noteBlockArrived(int piece);
    // Whether the block at (piece, offset) is to be stored corrupted; counts
    // `writesCorruptedByInjection` on true. False without a corruptor.
    bool corruptWrite(int piece, int offset);

    void runWorkerHook();
    void runDrainHook();
    void runRetryHook();
    void runCancelHook();

    // libtorrent's disk I/O constructor: a closure holding this hub that
    // builds a bounded disk back end on the session's io_context.
    // REQUIRES: the hub is owned by a std::shared_ptr (else std::bad_weak_ptr).
    libtorrent::disk_io_constructor_type constructor();

private:
    template <typename F>
    F copyUnderLock(F DiskHub::*callback) const EXCLUDES(m_mutex);

    const DiskOptions m_options;
    mutable Mutex m_mutex;
    std::map<std::string, std::shared_ptr<PieceStore>> stores GUARDED_BY(m_mutex);
    std::function<void()> pressureHandler GUARDED_BY(m_mutex);
    std::function<void()> workerHook GUARDED_BY(m_mutex);
    std::function<void()> drainHook GUARDED_BY(m_mutex);
    std::function<void()> retryHook GUARDED_BY(m_mutex);
    std::function<void()> cancelHook GUARDED_BY(m_mutex);
    std::function<bool(int, int)> writeCorruptor GUARDED_BY(m_mutex);
    std::function<void(int)> blockObserver GUARDED_BY(m_mutex);
};

}  // namespace kestrin
