#pragma once

// Internal to the piece store (Storage/piece_store*.cpp). Not for other
// folders.

#include "Storage/piece_store.h"
#include "Storage/thread_safety.h"

#include <set>

namespace kestrin {

struct PieceStore::Impl {
    explicit Impl(PieceStore& store) : store(store) {}

    PieceStore& store;  // for the configuration and the derived figures

    std::unique_ptr<SessionDirectory> dir;  // null when open failed; set once

    // --- Guarded by `mutex` ---
    mutable Mutex mutex;
    std::condition_variable drained;  // leasesActive == releasesInFlight == 0
    std::vector<Piece> pieces GUARDED_BY(mutex);
    std::vector<std::int64_t> allocationMark GUARDED_BY(mutex);  // per-piece high-water, bytes
    std::int64_t reservedBytes GUARDED_BY(mutex) = 0;
    std::int64_t pieceAllocated GUARDED_BY(mutex) = 0;
    std::int64_t markerAllocated GUARDED_BY(mutex) = 0;
    std::int64_t indexAllocated GUARDED_BY(mutex) = 0;
    std::int64_t metadataAllocated GUARDED_BY(mutex) = 0;
    std::int64_t companionCharges GUARDED_BY(mutex) = 0;
    std::int64_t companionAllocated GUARDED_BY(mutex) = 0;
    std::int32_t companionFiles GUARDED_BY(mutex) = 0;
    std::set<std::string> companionNames GUARDED_BY(mutex);  // companion files this store wrote
    std::set<std::pair<std::uint64_t, std::int32_t>> recency GUARDED_BY(mutex);  // (lastUse, piece), available only
    std::uint64_t useClock GUARDED_BY(mutex) = 0;
    std::int32_t leasesActive GUARDED_BY(mutex) = 0;
    std::int32_t releasesInFlight GUARDED_BY(mutex) = 0;
    bool closing GUARDED_BY(mutex) = false;
    std::function<void()> capacityFreed GUARDED_BY(mutex);
    Stats counters GUARDED_BY(mutex);  // the counted fields and high-water marks of `Stats`

    // --- Published for lock-free readers ---
    std::atomic<std::int64_t> reservedPublished{0};
    std::atomic<std::int64_t> allocatedPublished{0};
    std::atomic<std::int64_t> companionPublished{0};
    std::atomic<std::int32_t> leasesPublished{0};

    // --- File side (atomics need no lock) ---
    std::atomic<std::uint32_t> indexChanges{0};
    std::atomic<std::uint64_t> ioErrors{0};
    std::atomic<std::uint64_t> diskFullErrors{0};
    std::atomic<std::int32_t> lastWriteErrno{0};
    std::atomic<std::int32_t> lastWriteErrorStep{0};
    std::atomic<std::uint64_t> bytesWritten{0};
    std::atomic<std::uint64_t> bytesRead{0};
    Mutex indexMutex ACQUIRED_BEFORE(mutex);  // one index rewrite at a time

    Mutex faultMutex;
    std::function<int(int)> writeFault GUARDED_BY(faultMutex);
    std::atomic<bool> hasWriteFault{false};

    Mutex hookMutex;
    std::shared_ptr<const std::function<void(StoreHook, int)>> hook GUARDED_BY(hookMutex);
    std::atomic<bool> hasHook{false};

    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    void sample(bool counted) REQUIRES(mutex);
    void touch(std::int32_t piece) REQUIRES(mutex);
    void publishLeases() REQUIRES(mutex) { leasesPublished.store(leasesActive, std::memory_order_relaxed); }
    // Frees a piece: unlinks its chunk, returns its charge.
    void freePiece(std::int32_t piece) REQUIRES(mutex);
    // Frees a discarding, unleased piece and moves its callbacks to `out`.
    // Returns whether it was freed.
    bool freeIfDrained(std::int32_t piece, std::vector<std::function<void()>>& out) REQUIRES(mutex);
    // Raises the piece's allocation mark; charges an overrun.
    void noteAllocation(std::int32_t piece, std::int64_t allocated) REQUIRES(mutex);

    // Without any lock held.
    void fire(StoreHook event, std::int32_t piece) EXCLUDES(mutex);
    void runCapacityFreed() EXCLUDES(mutex);  // copies the handler under `mutex`, calls it outside

    // `pieces` is sized by the constructor and never resized.
    bool validPiece(std::int32_t piece) const NO_THREAD_SAFETY_ANALYSIS
    {
        return piece >= 0 && static_cast<std::size_t>(piece) < pieces.size();
    }
};

// Least multiple of `unit` not below `value` (value >= 0, unit >= 1).
inline std::int64_t roundUp(std::int64_t value, std::int64_t unit)
{
    if (value <= 0)
        return 0;
    return (value + unit - 1) / unit * unit;
}

}  // namespace kestrin
