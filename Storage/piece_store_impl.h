#pragma once

// Internal to the piece store (Storage/piece_store*.cpp). Not for other
// folders.

#include "Storage/piece_store.h"

#include <set>

namespace kestrin {

struct PieceStore::Impl {
    explicit Impl(PieceStore& store) : store(store) {}

    PieceStore& store;  // for the configuration and the derived figures

    std::unique_ptr<SessionDirectory> dir;  // null when open failed; set once

    // --- Guarded by `mutex` ---
    mutable std::mutex mutex;
    std::condition_variable drained;  // leasesActive == releasesInFlight == 0
    std::vector<Piece> pieces;
    std::vector<std::int64_t> allocationMark;  // per-piece high-water, bytes
    std::int64_t reservedBytes = 0;
    std::int64_t pieceAllocated = 0;
    std::int64_t markerAllocated = 0;
    std::int64_t indexAllocated = 0;
    std::int64_t metadataAllocated = 0;
    std::int64_t companionCharges = 0;
    std::int64_t companionAllocated = 0;
    std::int32_t companionFiles = 0;
    std::set<std::string> companionNames;  // companion files this store wrote
    std::set<std::pair<std::uint64_t, std::int32_t>> recency;  // (lastUse, piece), available only
    std::uint64_t useClock = 0;
    std::int32_t leasesActive = 0;
    std::int32_t releasesInFlight = 0;
    bool closing = false;
    std::function<void()> capacityFreed;
    Stats counters;  // the counted fields and high-water marks of `Stats`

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
    std::mutex indexMutex;  // one index rewrite at a time; taken before `mutex`

    std::mutex faultMutex;
    std::function<int(int)> writeFault;  // guarded by faultMutex
    std::atomic<bool> hasWriteFault{false};

    std::mutex hookMutex;
    std::shared_ptr<const std::function<void(StoreHook, int)>> hook;  // guarded by hookMutex
    std::atomic<bool> hasHook{false};

    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // REQUIRES: `mutex` held.
    void sample(bool counted);
    void touch(std::int32_t piece);
    void publishLeases() { leasesPublished.store(leasesActive, std::memory_order_relaxed); }
    // Frees a piece: unlinks its chunk, returns its charge. REQUIRES: mutex.
    void freePiece(std::int32_t piece);
    // Frees a discarding, unleased piece and moves its callbacks to `out`.
    // Returns whether it was freed. REQUIRES: mutex.
    bool freeIfDrained(std::int32_t piece, std::vector<std::function<void()>>& out);
    // Raises the piece's allocation mark; charges an overrun. REQUIRES: mutex.
    void noteAllocation(std::int32_t piece, std::int64_t allocated);

    // Without any lock held.
    void fire(StoreHook event, std::int32_t piece);
    void runCapacityFreed();  // copies the handler under `mutex`, calls it outside

    bool validPiece(std::int32_t piece) const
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
