// Piece store: capacity view, eviction victims, statistics and sampling,
// closing, destruction and removal, and the test hook.

#include "Storage/piece_store.h"

#include "Storage/piece_store_impl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace kestrin {

namespace {

// Thirty seconds for leases to drain; the destructor and removeAll() abort the process once it has
// passed.
constexpr std::chrono::milliseconds kFinalCloseTimeout{30000};

// True when the record has at least one lease of its four kinds. The record lives in `pieces`, so
// call this with the store's mutex held.
bool holdsLease(const PieceStore::Piece& record)
{
    return record.leases[0] + record.leases[1] + record.leases[2] + record.leases[3] > 0;
}

}  // namespace

// Recomputes the totals after a change and publishes them for readers that take no lock. `counted`
// affects only the two boundary counters; the high-water marks rise on each call, so an uncounted
// sample can still raise them.
void PieceStore::Impl::sample(bool counted)
{
    const std::int64_t allocated = metadataAllocated + pieceAllocated + companionAllocated;
    counters.allocatedNow = allocated;
    // Relaxed stores give no ordering between these two figures. A reader without the lock may
    // pair this allocation with the reservation of an earlier sample.
    allocatedPublished.store(allocated, std::memory_order_relaxed);
    reservedPublished.store(reservedBytes, std::memory_order_relaxed);
    if (counted) {
        ++counters.allocationBoundaries;
        // Exactly on the budget is not over it.
        if (allocated > store.m_config.budgetBytes)
            ++counters.allocationBoundaryOverBudget;
    }
    counters.allocatedHighWaterAtBoundaries = std::max(counters.allocatedHighWaterAtBoundaries, allocated);
    counters.reservedHighWater = std::max(counters.reservedHighWater, reservedBytes);
    // The same sum as committedNow in stats(); change both together.
    counters.committedHighWater = std::max(counters.committedHighWater,
                                           reservedBytes + store.m_metadataReserved + companionCharges);
}

// Scans all pieces under one lock, so the figures agree with each other. `isWanted` runs with the
// mutex held and must not call back into methods that take it, such as state() or stats(). The
// piece range narrows only largestPieceBytes.
PieceStore::CapacityView PieceStore::capacityView(const std::function<bool(int)>& isWanted,
                                                  std::int32_t firstPiece,
                                                  std::int32_t lastPiece) const
{
    CapacityView view;
    const Impl& s = *m_impl;
    MutexLock lock(s.mutex);
    // With a limit of 100, companion charges of 30 and 60 reserved, 70 is usable and 10 free. Both
    // figures stop at zero when the charges outgrow the limit.
    view.usableBytes = std::max<std::int64_t>(0, m_reservableLimit - s.companionCharges);
    view.reservedBytes = s.reservedBytes;
    view.freeBytes = std::max<std::int64_t>(0, view.usableBytes - view.reservedBytes);
    for (std::int32_t piece = 0; piece < m_config.pieceCount; ++piece) {
        const Piece& record = s.pieces[static_cast<std::size_t>(piece)];
        ++view.piecesByState[static_cast<std::size_t>(record.state)];
        // The unsigned comparison makes a negative lastPiece mean no upper end: -1 becomes
        // 4294967295. Absent pieces take part too, as this runs before they are skipped. Sizes are
        // rounded up, so 100000 bytes with a unit of 4096 count as 102400.
        if (piece >= firstPiece
            && static_cast<std::uint32_t>(piece) <= static_cast<std::uint32_t>(lastPiece))
            view.largestPieceBytes = std::max(view.largestPieceBytes,
                                              roundUp(pieceSize(piece), m_config.allocationUnit));
        if (record.state == PieceState::absent)
            continue;
        const bool leased = holdsLease(record);
        // Leased totals overlap the pending and discarding ones, so adding the groups up would
        // count some bytes twice.
        if (leased) {
            ++view.leasedPieces;
            view.leasedBytes += record.reservedBytes;
        }
        switch (record.state) {
        case PieceState::reserved:
        case PieceState::filling:
        case PieceState::written:
            ++view.pendingPieces;
            view.pendingBytes += record.reservedBytes;
            break;
        case PieceState::discarding:
            ++view.discardingPieces;
            view.discardingBytes += record.reservedBytes;
            break;
        case PieceState::available:
            // A leased available piece appears in the leased totals but is neither wanted nor
            // evictable here.
            if (leased)
                break;
            // Without a predicate, each unleased available piece is evictable.
            if (isWanted && isWanted(piece)) {
                ++view.wantedAvailablePieces;
                view.wantedAvailableBytes += record.reservedBytes;
            } else {
                ++view.evictablePieces;
                view.evictableBytes += record.reservedBytes;
            }
            break;
        case PieceState::absent:
            break;
        }
    }
    return view;
}

// Returns up to maxCount unleased, unwanted pieces, highest rank first and least recently used
// first among equals. The list is a snapshot: the lock is gone before sorting, so a caller has to
// check a piece again before freeing it.
std::vector<std::int32_t> PieceStore::pickVictims(const std::function<bool(int)>& isWanted,
                                                  const std::function<std::int64_t(int)>& rank,
                                                  std::int32_t maxCount) const
{
    // A negative count would turn into a huge size in the cast below.
    if (maxCount <= 0)
        return {};
    struct Candidate {
        std::int64_t rank;
        std::size_t position;
        std::int32_t piece;
    };
    std::vector<Candidate> candidates;
    {
        const Impl& s = *m_impl;
        MutexLock lock(s.mutex);
        // `recency` is ordered by last use, so candidates arrive oldest first. Both callbacks run
        // under the mutex.
        for (const auto& [stamp, piece] : s.recency) {
            const Piece& record = s.pieces[static_cast<std::size_t>(piece)];
            if (record.state != PieceState::available || holdsLease(record))
                continue;
            if (isWanted && isWanted(piece))
                continue;
            // `position` is the index before insertion and keeps the age order for the sort.
            // Without a rank function all ranks are 0 and age alone decides.
            candidates.push_back({rank ? rank(piece) : 0, candidates.size(), piece});
        }
    }
    // If pieces 3, 7 and 1 arrive in that order with ranks 5, 9 and 5, the result is 7, 3, 1.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.rank != b.rank ? a.rank > b.rank : a.position < b.position;
    });
    const auto keep = std::min<std::size_t>(candidates.size(), static_cast<std::size_t>(maxCount));
    std::vector<std::int32_t> victims;
    victims.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i)
        victims.push_back(candidates[i].piece);
    return victims;
}

PieceState PieceStore::state(std::int32_t piece) const
{
    // The bounds check needs no lock because `pieces` keeps its size; the state itself does.
    if (!m_impl->validPiece(piece))
        return PieceState::absent;
    MutexLock lock(m_impl->mutex);
    return m_impl->pieces[static_cast<std::size_t>(piece)].state;
}

std::vector<PieceState> PieceStore::states() const
{
    MutexLock lock(m_impl->mutex);
    std::vector<PieceState> out;
    out.reserve(m_impl->pieces.size());
    for (const auto& record : m_impl->pieces)
        out.push_back(record.state);
    return out;
}

// Starts from the counted fields and overlays the current figures. Those guarded by the mutex are
// consistent with each other, while the relaxed I/O counters may already include newer transfers.
PieceStore::Stats PieceStore::stats() const
{
    const Impl& s = *m_impl;
    MutexLock lock(s.mutex);
    Stats out = s.counters;
    out.budgetBytes = m_config.budgetBytes;
    out.reservableLimit = m_reservableLimit;
    out.reservedNow = s.reservedBytes;
    out.pieceAllocatedBytes = s.pieceAllocated;
    out.metadataReserved = m_metadataReserved;
    out.metadataAllocated = s.metadataAllocated;
    out.foreignAllocated = 0;
    out.companionChargedBytes = s.companionCharges;
    out.companionFiles = s.companionFiles;
    out.committedNow = s.reservedBytes + m_metadataReserved + s.companionCharges;
    out.closing = s.closing;
    out.bytesWritten = s.bytesWritten.load(std::memory_order_relaxed);
    out.bytesRead = s.bytesRead.load(std::memory_order_relaxed);
    out.ioErrors = s.ioErrors.load(std::memory_order_relaxed);
    out.lastWriteErrno = s.lastWriteErrno.load(std::memory_order_relaxed);
    out.lastWriteErrorStep = s.lastWriteErrorStep.load(std::memory_order_relaxed);
    out.diskFullErrors = s.diskFullErrors.load(std::memory_order_relaxed);
    // Cleared because the loop adds to whatever the copied counters held.
    out.piecesByState = {};
    out.leasesByKind = {};
    for (const auto& record : s.pieces) {
        ++out.piecesByState[static_cast<std::size_t>(record.state)];
        for (std::size_t k = 0; k < 4; ++k)
            out.leasesByKind[k] += record.leases[k];
    }
    return out;
}

// Marks the store as closing, then waits until no lease is active and no release is in flight.
// Returns false on timeout, but `closing` stays set; calling again simply resumes the wait.
bool PieceStore::close(std::chrono::milliseconds timeout)
{
    Impl& s = *m_impl;
    MutexLock lock(s.mutex);
    s.closing = true;
    // One fixed deadline, so repeated wakeups cannot stretch the wait.
    const auto deadline = Clock::now() + timeout;
    // The wait gives up the mutex, so the counts are read again after each wakeup. They are also
    // read after a timeout, since the last lease may have ended just then.
    while (s.leasesActive != 0 || s.releasesInFlight != 0)
        if (lock.waitUntil(s.drained, deadline) == std::cv_status::timeout)
            return s.leasesActive == 0 && s.releasesInFlight == 0;
    return true;
}

PieceStore::~PieceStore()
{
    if (!close(kFinalCloseTimeout)) {
        std::fprintf(stderr,
                     "[store] destroyed with %d leases still held; aborting instead of freeing data in use\n",
                     static_cast<int>(leasesActive()));
        std::abort();
    }
}

// Returns 0 or the errno from the directory's removal. The store is left closing either way.
int PieceStore::removeAll()
{
    if (!close(kFinalCloseTimeout)) {
        std::fprintf(stderr, "[store] removeAll with leases still held; refusing to delete data in use\n");
        std::abort();
    }
    MutexLock lock(m_impl->mutex);
    // No directory was opened, so there is nothing to delete.
    if (!m_impl->dir)
        return 0;
    return m_impl->dir->removeAll();
}

// Replaces the hook; an empty function clears it.
void PieceStore::setHook(std::function<void(StoreHook, int)> hook)
{
    Impl& s = *m_impl;
    std::shared_ptr<const std::function<void(StoreHook, int)>> shared;
    if (hook)
        shared = std::make_shared<const std::function<void(StoreHook, int)>>(std::move(hook));
    MutexLock lock(s.hookMutex);
    // Flag and pointer change under one lock. A thread that sees the flag set must still lock and
    // check the pointer, as the hook may have been cleared since.
    s.hasHook.store(static_cast<bool>(shared), std::memory_order_release);
    s.hook = std::move(shared);
}

}  // namespace kestrin
