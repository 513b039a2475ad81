#pragma once

// The bounded on-disk cache of one playback session's pieces.
//
// Each piece lives in a chunk file of the session directory. A piece is
// admitted (reserved) only when its charge fits the part of the byte budget
// left after a fixed headroom and the room kept for the store's own files.
// Readers, writers, hashers and uploaders pin a piece with a `Lease`; a
// discarded piece is freed as soon as nobody pins it.
//
// Thread safety: every member may be called from any thread. Records and
// counters are guarded by one mutex held only for bookkeeping; chunk file
// I/O happens outside it. Callbacks (onFreed, the capacity-freed handler,
// the hook) run after the mutex is released, on the thread that caused
// them, and may call back into the store. `isWanted` and `rank` callbacks
// of the views run WITH the mutex held and must not call into the store.
// Lock order: index mutex before the main mutex; hook and write-fault
// mutexes are never held with the main mutex.
//
// Nothing here throws; every operation answers with a `StoreStatus`, an
// empty optional or an errno value.

#include "Storage/session_directory.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin {

enum class PieceState : std::uint8_t {
    absent = 0,      // no reservation, no chunk file
    reserved = 1,    // space reserved, no block written yet
    filling = 2,     // some but not all required blocks written
    written = 3,     // every required block written, not yet verified
    available = 4,   // verified and readable
    discarding = 5,  // freed as soon as it holds no lease
};

// Lease kinds and the states that grant them:
//   read: available; write: reserved, filling, written;
//   hash: written, available;
//   upload: written, available, and filling when the requested range lies
//           in written blocks.
enum class LeaseKind : std::uint8_t { read = 0, write = 1, hash = 2, upload = 3 };

enum class StoreStatus : std::uint8_t {
    ok = 0,               // done (also: nothing to do)
    noRoom = 1,           // the charge does not fit within the budget
    wrongState = 2,       // the piece's state or the lease does not allow it
    invalidArgument = 3,  // index, offset, length or name out of range
    failed = 4,           // closing, no session directory, or I/O failed
    volumeFull = 5,       // I/O failed with ENOSPC or EDQUOT
    noDescriptors = 6,    // no descriptor for a chunk file (EMFILE, ENFILE), after
                          // a short wait: transient, nothing was changed
};

// Events passed to the test hook (see `setHook`).
enum class StoreHook : std::uint8_t {
    acquire = 0,
    releaseLease = 1,
    discard = 2,
    readStart = 3,
    readFailed = 4,
    writeStart = 5,
    writeDone = 6,
    freed = 7,
};

struct StoreConfig {
    std::filesystem::path path;     // the session directory
    std::int32_t pieceCount = 0;
    std::int32_t pieceLength = 0;   // bytes of every piece but the last
    std::int64_t totalSize = 0;
    std::int64_t budgetBytes = 0;
    double headroom = 0.05;         // share of the budget kept free (at least 0.05)
    std::int32_t blockSize = 16384;
    std::int64_t allocationUnit = 4096;
    // Per piece: blocks that must be written before the piece is complete
    // (trailing pad-only blocks are not). Missing entries mean "all".
    std::vector<int> requiredBlocks;
};

class PieceStore {
public:
    using Clock = std::chrono::steady_clock;

    // A move-only pin on one piece. Destroying or resetting a non-empty
    // lease releases it exactly once. REQUIRES: the store outlives it.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&& other) noexcept;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        // Reads through `PieceStore::readBytes`; `wrongState` when empty or
        // of kind `write`.
        StoreStatus read(std::int32_t offset, std::int32_t length, void* dest) const;
        // Writes through `PieceStore::writeBlock`; `wrongState` unless a
        // non-empty `write` lease.
        StoreStatus write(std::int32_t offset, const void* data, std::int32_t length) const;
        void reset();
        bool empty() const { return store == nullptr; }

        PieceStore* store = nullptr;
        int piece = -1;
        LeaseKind kind = LeaseKind::read;

    private:
        friend class PieceStore;
        Lease(PieceStore* store, int piece, LeaseKind kind)
            : store(store), piece(piece), kind(kind) {}
    };

    // One record per piece (guarded by the store's mutex).
    struct Piece {
        PieceState state = PieceState::absent;
        std::array<std::int32_t, 4> leases{};  // indexed by LeaseKind
        std::int64_t reservedBytes = 0;
        std::uint64_t lastUse = 0;
        bool verified = false;
        std::vector<bool> blocks;
        std::int32_t blocksWritten = 0;
        std::vector<std::function<void()>> onFreed;
        std::uint64_t generation = 0;
        bool wasAvailable = false;
        Clock::time_point discardStarted{};
    };

    struct CapacityView {
        std::int64_t usableBytes = 0;
        std::int64_t reservedBytes = 0;
        std::int64_t freeBytes = 0;
        std::int64_t largestPieceBytes = 0;
        std::array<std::int32_t, 6> piecesByState{};  // indexed by PieceState
        std::int32_t leasedPieces = 0;
        std::int32_t discardingPieces = 0;
        std::int32_t pendingPieces = 0;
        std::int32_t evictablePieces = 0;
        std::int32_t wantedAvailablePieces = 0;
        std::int64_t leasedBytes = 0;
        std::int64_t discardingBytes = 0;
        std::int64_t pendingBytes = 0;
        std::int64_t evictableBytes = 0;
        std::int64_t wantedAvailableBytes = 0;
    };

    struct Stats {
        std::int64_t budgetBytes = 0;
        std::int64_t reservableLimit = 0;
        std::int64_t reservedNow = 0;
        std::int64_t reservedHighWater = 0;
        std::int64_t allocatedNow = 0;
        std::int64_t allocatedHighWaterAtBoundaries = 0;
        std::int64_t pieceAllocatedBytes = 0;
        std::int64_t metadataReserved = 0;
        std::int64_t metadataAllocated = 0;
        std::int64_t foreignAllocated = 0;
        std::int64_t companionChargedBytes = 0;
        std::int32_t companionFiles = 0;
        std::int64_t committedNow = 0;
        std::int64_t committedHighWater = 0;
        std::uint64_t reservationOverruns = 0;
        std::uint64_t settledReservations = 0;
        std::uint64_t releasedReservations = 0;
        std::uint64_t oversizedRefusals = 0;
        std::uint64_t indexWrites = 0;
        std::uint64_t allocationBoundaries = 0;
        std::uint64_t allocationBoundaryOverBudget = 0;
        std::array<std::int32_t, 6> piecesByState{};
        std::array<std::int32_t, 4> leasesByKind{};
        std::array<std::uint64_t, 4> leasesAcquired{};
        std::array<std::uint64_t, 4> leasesReleased{};
        std::uint64_t markAvailableRefusals = 0;
        std::uint64_t acquireRefusals = 0;
        std::int64_t bytesFreedByEviction = 0;
        std::int64_t bytesFreedByDiscard = 0;
        std::int64_t maxEvictionDrainMicros = 0;
        bool closing = false;
        std::int32_t leaseHighWater = 0;
        std::uint64_t bytesWritten = 0;
        std::uint64_t bytesRead = 0;
        std::uint64_t evictions = 0;
        std::uint64_t discards = 0;
        std::uint64_t capacityRefusals = 0;
        std::uint64_t evictionsDeferredByLease = 0;
        std::uint64_t ioErrors = 0;
        std::int32_t lastWriteErrno = 0;
        std::int32_t lastWriteErrorStep = 0;  // 1 open, 2 extend, 3 write
        std::uint64_t diskFullErrors = 0;
    };

    // Builds the records, derives the budget figures and opens the session
    // directory at `config.path`. A store whose directory did not open still
    // exists; `reserve` then fails, so nothing is ever admitted.
    explicit PieceStore(StoreConfig config);
    PieceStore(const PieceStore&) = delete;
    PieceStore& operator=(const PieceStore&) = delete;
    // close(30 s); if leases are still held after that, prints a "[store] "
    // line and aborts (memory in use is never freed). Deletes no file.
    // REQUIRES: every lease released.
    ~PieceStore();

    // --- Records and leases ---

    // Reserves the charge of an absent piece. `ok` also when it is already
    // reserved/filling/written; `wrongState` for available/discarding;
    // `noRoom` when it does not fit; `failed` while closing or without a
    // directory; `invalidArgument` for an index out of range.
    StoreStatus reserve(std::int32_t piece);
    // Grants a lease or returns empty. `offset`/`length` matter only for an
    // `upload` lease on a `filling` piece (the range must lie in written
    // blocks; length <= 0 always does).
    std::optional<Lease> acquire(std::int32_t piece, LeaseKind kind,
                                 std::int32_t offset = 0, std::int32_t length = 0);
    // Called only by `Lease`.
    void releaseLease(std::int32_t piece, LeaseKind kind);
    // 0 before the first reservation; +1 per reservation from absent.
    std::uint64_t generation(std::int32_t piece) const;
    // Bytes of `piece`; 0 outside 0 ... pieceCount-1.
    std::int64_t pieceSize(std::int32_t piece) const;
    // Gives back the reservation of a `reserved`, unleased piece.
    StoreStatus release(std::int32_t piece);
    // Frees `piece` as soon as it holds no lease; `onFreed` (may be empty)
    // runs once it is freed (at once for absent pieces and bad indexes).
    void discard(std::int32_t piece, std::function<void()> onFreed);
    // Run (outside the mutex, on the freeing thread) whenever budget space
    // is given back.
    void setCapacityFreedHandler(std::function<void()> handler);

    // --- Files ---

    // Writes one block of `piece`. REQUIRES: the caller holds a `write`
    // lease (use `Lease::write`). `offset` must be a multiple of blockSize,
    // 0 < length <= blockSize, and offset + length within the piece.
    StoreStatus writeBlock(std::int32_t piece, std::int32_t offset, const void* data,
                           std::int32_t length);
    // Reads bytes of a chunk file into `dest`. REQUIRES: the caller holds a
    // read, hash or upload lease (use `Lease::read`).
    StoreStatus readBytes(std::int32_t piece, std::int32_t offset, std::int32_t length,
                          void* dest);
    // A written piece was verified: make it readable and settle its charge
    // down to its allocation. `wrongState` while a write lease is held.
    StoreStatus markAvailable(std::int32_t piece);
    // Rewrites "index.v1" atomically.
    StoreStatus flushIndex();
    // Stores a companion file once and charges it to the budget; fills
    // `outPath` with its path (unless there is no session directory).
    StoreStatus writeCompanion(std::int32_t fileIndex, std::string_view extension,
                               const void* data, std::size_t size,
                               std::filesystem::path& outPath);
    // Records a failed write (step 1 open, 2 extend, 3 write) and turns the
    // errno into `volumeFull` (ENOSPC, EDQUOT), `noDescriptors` (EMFILE,
    // ENFILE) or `failed`.
    StoreStatus noteIoError(std::int32_t step, std::int32_t error);
    // Installs (or, when empty, removes) a function that, given a piece,
    // returns an errno to simulate for that block write, or 0.
    void setWriteFault(std::function<int(int)> fault);

    // --- Views, statistics, end of life ---

    // Snapshot under the mutex. `isWanted` may be empty (wants nothing).
    // `largestPieceBytes` covers pieces firstPiece ... lastPiece, lastPiece
    // compared as unsigned (so a negative lastPiece sets no upper bound).
    CapacityView capacityView(const std::function<bool(int)>& isWanted,
                              std::int32_t firstPiece, std::int32_t lastPiece) const;
    // Up to `maxCount` available, unleased, unwanted pieces: higher rank
    // first, then least recently used first. Changes nothing.
    std::vector<std::int32_t> pickVictims(const std::function<bool(int)>& isWanted,
                                          const std::function<std::int64_t(int)>& rank,
                                          std::int32_t maxCount) const;
    // `absent` for an index out of range.
    PieceState state(std::int32_t piece) const;
    std::vector<PieceState> states() const;
    Stats stats() const;
    // Refuses new reservations, leases and companion files from now on, then
    // waits until no lease is held or in release, or `timeout` passes.
    // True when drained.
    bool close(std::chrono::milliseconds timeout);
    // close(30 s) (aborting if leases are still held), then removes the
    // session directory. 0 or an errno value (0 without a directory).
    int removeAll();
    // Installs (or, when empty, removes) the test hook; any time, any thread.
    void setHook(std::function<void(StoreHook, int)> hook);

    // --- Readable without the mutex ---

    const StoreConfig& config() const { return m_config; }
    std::int64_t reservableLimit() const { return m_reservableLimit; }
    std::int64_t maxIndexEntries() const { return m_maxIndexEntries; }
    std::int64_t metadataReserved() const { return m_metadataReserved; }
    // Latest published values (atomics).
    std::int64_t reservedBytes() const;
    std::int64_t allocatedNow() const;
    std::int64_t companionCharges() const;
    std::int32_t leasesActive() const;
    // Outcome of opening the session directory at construction.
    OpenResult openResult() const { return m_openResult; }
    // Current path of the session directory (changes when it is renamed for
    // removal); the configured path when it did not open.
    std::filesystem::path sessionPath() const;

    // Test seam: the clock behind the discard-to-free timings. Install before
    // the store is shared with other threads.
    void setClockForTesting(std::function<Clock::time_point()> now);

private:
    struct Impl;
    // The implementation keeps its state in `Impl` so that this header stays
    // stable while the store evolves.
    std::unique_ptr<Impl> m_impl;
    StoreConfig m_config;
    std::int64_t m_reservableLimit = 0;
    std::int64_t m_maxIndexEntries = 0;
    std::int64_t m_metadataReserved = 0;
    OpenResult m_openResult = OpenResult::failed;
};

}  // namespace kestrin
