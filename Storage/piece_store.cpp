// Piece store: construction, budget, piece records, reservations, leases and
// freeing. File I/O lives in piece_store_files.cpp, views and end of life in
// piece_store_views.cpp.

#include "Storage/piece_store.h"

#include "Storage/piece_store_impl.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrin {

namespace {

// Lists the states that admit a lease whatever range it asks for. Uploads from a filling piece
// depend on the range and are decided in acquire. A value outside the enum falls through to false.
bool stateAdmits(PieceState state, LeaseKind kind)
{
    switch (kind) {
    case LeaseKind::read:
        return state == PieceState::available;
    case LeaseKind::write:
        return state == PieceState::reserved || state == PieceState::filling
               || state == PieceState::written;
    case LeaseKind::hash:
        return state == PieceState::written || state == PieceState::available;
    case LeaseKind::upload:
        return state == PieceState::written || state == PieceState::available;
    }
    return false;
}

// Every block covering offset ... offset+length-1 of a filling piece is set.
bool rangeWritten(const PieceStore::Piece& record, std::int32_t blockSize, std::int32_t offset,
                  std::int32_t length)
{
    // An empty or negative length covers no block and counts as written; Lease reads check their
    // range separately.
    if (length <= 0)
        return true;
    if (offset < 0)
        return false;
    std::int64_t first = offset / blockSize;
    // The last byte's block is found in 64 bits to avoid overflow. With 16384-byte blocks, offset
    // 16384 and length 20000, first is 1 and last is 36383 / 16384 = 2.
    std::int64_t last = (static_cast<std::int64_t>(offset) + length - 1) / blockSize;
    if (last >= static_cast<std::int64_t>(record.blocks.size()))
        return false;
    for (std::int64_t b = first; b <= last; ++b) {
        if (!record.blocks[static_cast<std::size_t>(b)])
            return false;
    }
    return true;
}

// The four slots are indexed by the LeaseKind value, which is why acquire and releaseLease reject
// anything above 3.
std::int32_t totalLeases(const PieceStore::Piece& record)
{
    return record.leases[0] + record.leases[1] + record.leases[2] + record.leases[3];
}

// Bad construction input must not crash: negative counts and sizes become
// 0, a unit or block size below 1 becomes 1.
StoreConfig sanitized(StoreConfig config)
{
    config.pieceCount = std::max<std::int32_t>(0, config.pieceCount);
    config.pieceLength = std::max<std::int32_t>(0, config.pieceLength);
    config.totalSize = std::max<std::int64_t>(0, config.totalSize);
    config.budgetBytes = std::max<std::int64_t>(0, config.budgetBytes);
    // The block size is a divisor in reserve and rangeWritten, so it must not be 0.
    config.blockSize = std::max<std::int32_t>(1, config.blockSize);
    config.allocationUnit = std::max<std::int64_t>(1, config.allocationUnit);
    return config;
}

}  // namespace

// --- Lease ---

PieceStore::Lease::Lease(Lease&& other) noexcept
    : store(std::exchange(other.store, nullptr)),
      piece(std::exchange(other.piece, -1)),
      kind(std::exchange(other.kind, LeaseKind::read))
{
}

// The lease already held is released before the new one is taken over. Without the self test,
// moving a lease onto itself would release it.
PieceStore::Lease& PieceStore::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        reset();
        store = std::exchange(other.store, nullptr);
        piece = std::exchange(other.piece, -1);
        kind = std::exchange(other.kind, LeaseKind::read);
    }
    return *this;
}

PieceStore::Lease::~Lease() { reset(); }

// The fields are emptied before releaseLease runs, because that call can run callbacks. A callback
// that reaches this lease again finds it empty, and a second reset does nothing.
void PieceStore::Lease::reset()
{
    if (!store)
        return;
    PieceStore* owner = std::exchange(store, nullptr);
    int held = std::exchange(piece, -1);
    LeaseKind heldKind = std::exchange(kind, LeaseKind::read);
    owner->releaseLease(held, heldKind);
}

StoreStatus PieceStore::Lease::read(std::int32_t offset, std::int32_t length, void* dest) const
{
    // Every kind except write may read; an empty or moved-from lease has no store and is refused.
    if (!store || kind == LeaseKind::write)
        return StoreStatus::wrongState;
    return store->readBytes(piece, offset, length, dest);
}

StoreStatus PieceStore::Lease::write(std::int32_t offset, const void* data,
                                     std::int32_t length) const
{
    if (!store || kind != LeaseKind::write)
        return StoreStatus::wrongState;
    return store->writeBlock(piece, offset, data, length);
}

// --- Construction ---

PieceStore::PieceStore(StoreConfig config)
    : m_impl(std::make_unique<Impl>(*this)), m_config(sanitized(std::move(config)))
{
    const std::int64_t budget = m_config.budgetBytes;
    const std::int64_t unit = m_config.allocationUnit;

    m_impl->pieces.resize(static_cast<std::size_t>(m_config.pieceCount));
    m_impl->allocationMark.assign(static_cast<std::size_t>(m_config.pieceCount), 0);

    const double share = std::max(0.05, m_config.headroom);  // NaN gives 0.05
    const double kept = std::ceil(static_cast<double>(budget) * share);
    std::int64_t afterHeadroom = 0;
    // The comparison is made in floating point before the cast, so a headroom of 1 or more, even
    // infinity, leaves 0 and no oversized value is converted to an integer.
    if (kept < static_cast<double>(budget))
        afterHeadroom = std::max<std::int64_t>(0, budget - static_cast<std::int64_t>(kept));

    std::int64_t roundedPiece = roundUp(m_config.pieceLength, unit);
    // A piece length of 0 would make this 0, and it is the divisor on the next line.
    const std::int64_t d = roundedPiece >= 2 ? roundedPiece : 1;
    // Room for the metadata is set aside before any piece is charged. With budget 1000000,
    // headroom 0.25, unit 4096, piece length 100000 and 100 pieces, 750000 remains, d is 102400
    // and the index gets 7 + 2 = 9 entries. The metadata takes 4096 + 2 * 4096 = 12288, which
    // leaves a limit of 737712.
    m_maxIndexEntries = std::min<std::int64_t>(afterHeadroom / d + 2, m_config.pieceCount);
    m_metadataReserved = unit + 2 * roundUp(64 + 16 * m_maxIndexEntries, unit);
    m_reservableLimit = std::max<std::int64_t>(0, afterHeadroom - m_metadataReserved);

    // If the directory cannot be opened, the object still exists with a null dir, and reserve
    // answers failed from then on.
    m_impl->dir = SessionDirectory::open(m_config.path, m_openResult);
    if (m_impl->dir) {
        m_impl->markerAllocated = m_impl->dir->allocatedBytesOf(SessionDirectory::markerName);
        m_impl->metadataAllocated = m_impl->markerAllocated;
    }
    MutexLock lock(m_impl->mutex);
    m_impl->sample(false);
}

std::int64_t PieceStore::pieceSize(std::int32_t piece) const
{
    if (piece < 0 || piece >= m_config.pieceCount)
        return 0;
    // The last piece takes what is left: total 250, length 100 and 3 pieces give 50. A total too
    // small for the piece count gives 0 rather than a negative size.
    if (piece == m_config.pieceCount - 1)
        return std::max<std::int64_t>(
            0, m_config.totalSize - static_cast<std::int64_t>(piece) * m_config.pieceLength);
    return m_config.pieceLength;
}

// The number grows with each new reservation and survives freePiece, so a changed value tells a
// caller that the piece was freed and reserved again in between. 0 means a bad index or a piece
// not yet reserved.
std::uint64_t PieceStore::generation(std::int32_t piece) const
{
    if (!m_impl->validPiece(piece))
        return 0;
    MutexLock lock(m_impl->mutex);
    return m_impl->pieces[static_cast<std::size_t>(piece)].generation;
}

// --- Reservations ---

StoreStatus PieceStore::reserve(std::int32_t piece)
{
    if (!m_impl->validPiece(piece))
        return StoreStatus::invalidArgument;
    if (!m_impl->dir)
        return StoreStatus::failed;
    Impl& s = *m_impl;
    MutexLock lock(s.mutex);
    if (s.closing)
        return StoreStatus::failed;
    Piece& record = s.pieces[static_cast<std::size_t>(piece)];
    // Reserving again while the piece is being filled is harmless and charges nothing. A
    // discarding piece is refused because its old charge and file remain until its leases are
    // gone.
    switch (record.state) {
    case PieceState::reserved:
    case PieceState::filling:
    case PieceState::written:
        return StoreStatus::ok;
    case PieceState::available:
    case PieceState::discarding:
        return StoreStatus::wrongState;
    case PieceState::absent:
        break;
    }
    const std::int64_t size = pieceSize(piece);
    const std::int64_t charge = roundUp(size, m_config.allocationUnit);
    // This charge exceeds the whole limit, so freeing other pieces could not help. It counts as a
    // capacity refusal as well, whereas the refusal below may succeed later.
    if (charge > m_reservableLimit) {
        ++s.counters.oversizedRefusals;
        ++s.counters.capacityRefusals;
        return StoreStatus::noRoom;
    }
    if (s.reservedBytes + charge + s.companionCharges > m_reservableLimit) {
        ++s.counters.capacityRefusals;
        return StoreStatus::noRoom;
    }
    // The room check and this addition share one lock hold, so two callers cannot both take the
    // last room.
    s.reservedBytes += charge;
    s.sample(false);
    record.state = PieceState::reserved;
    record.reservedBytes = charge;
    record.verified = false;
    ++record.generation;

    // Blocks are rounded up, and those past the required count are marked written in advance. A
    // piece of 40000 bytes with 16384-byte blocks has n = 3; if 2 are required, block 2 starts set
    // and blocksWritten starts at 1. Pieces beyond the end of requiredBlocks need all their
    // blocks.
    const std::int64_t n = (size + m_config.blockSize - 1) / m_config.blockSize;
    std::int64_t required = n;
    if (static_cast<std::size_t>(piece) < m_config.requiredBlocks.size())
        required = std::clamp<std::int64_t>(m_config.requiredBlocks[static_cast<std::size_t>(piece)], 0, n);
    record.blocks.assign(static_cast<std::size_t>(n), false);
    for (std::int64_t b = required; b < n; ++b)
        record.blocks[static_cast<std::size_t>(b)] = true;
    record.blocksWritten = static_cast<std::int32_t>(n - required);
    return StoreStatus::ok;
}

// Gives back a reservation that has not been used. Once the piece has left the reserved state, or
// while a lease is open on it, the caller gets wrongState. Releasing an absent piece is fine.
StoreStatus PieceStore::release(std::int32_t piece)
{
    if (!m_impl->validPiece(piece))
        return StoreStatus::invalidArgument;
    {
        MutexLock lock(m_impl->mutex);
        Piece& record = m_impl->pieces[static_cast<std::size_t>(piece)];
        if (record.state == PieceState::absent)
            return StoreStatus::ok;
        if (record.state != PieceState::reserved || totalLeases(record) > 0)
            return StoreStatus::wrongState;
        m_impl->freePiece(piece);
        ++m_impl->counters.releasedReservations;
    }
    // Runs after the lock's scope has closed, so the handler may call reserve straight away.
    m_impl->runCapacityFreed();
    return StoreStatus::ok;
}

void PieceStore::setCapacityFreedHandler(std::function<void()> handler)
{
    MutexLock lock(m_impl->mutex);
    m_impl->capacityFreed = std::move(handler);
}

// --- Leases ---

std::optional<PieceStore::Lease> PieceStore::acquire(std::int32_t piece, LeaseKind kind,
                                                     std::int32_t offset, std::int32_t length)
{
    if (!m_impl->validPiece(piece))
        return std::nullopt;
    m_impl->fire(StoreHook::acquire, piece);
    Impl& s = *m_impl;
    MutexLock lock(s.mutex);
    const auto k = static_cast<std::uint8_t>(kind);
    Piece& record = s.pieces[static_cast<std::size_t>(piece)];
    // The kind is tested first because k indexes the lease arrays below.
    bool admitted = k <= 3 && !s.closing
                    && (stateAdmits(record.state, kind)
                        || (kind == LeaseKind::upload && record.state == PieceState::filling
                            && rangeWritten(record, m_config.blockSize, offset, length)));
    if (!admitted) {
        ++s.counters.acquireRefusals;
        return std::nullopt;
    }
    ++record.leases[k];
    ++s.counters.leasesAcquired[k];
    ++s.leasesActive;
    s.counters.leaseHighWater = std::max(s.counters.leaseHighWater, s.leasesActive);
    s.publishLeases();
    // Only reads and uploads count as use; hashing does not make a piece look recent. The state
    // test keeps pieces that are not available out of the recency set.
    if (record.state == PieceState::available && (kind == LeaseKind::read || kind == LeaseKind::upload))
        s.touch(piece);
    return Lease(this, piece, kind);
}

void PieceStore::releaseLease(std::int32_t piece, LeaseKind kind)
{
    const auto k = static_cast<std::uint8_t>(kind);
    if (!m_impl->validPiece(piece) || k > 3)
        return;
    m_impl->fire(StoreHook::releaseLease, piece);
    std::vector<std::function<void()>> callbacks;
    bool freed = false;
    {
        Impl& s = *m_impl;
        MutexLock lock(s.mutex);
        Piece& record = s.pieces[static_cast<std::size_t>(piece)];
        if (record.leases[k] <= 0)
            return;  // not a lease this store granted; counters stay sound
        --record.leases[k];
        --s.leasesActive;
        s.publishLeases();
        ++s.counters.leasesReleased[k];
        // Raised in the same lock hold that lowers leasesActive, so a waiter that looks at both
        // does not take the store for idle while the callbacks below are still running.
        ++s.releasesInFlight;
        freed = s.freeIfDrained(piece, callbacks);
    }
    // The callbacks were collected under the lock and run without it, so they may call the store
    // again.
    for (auto& callback : callbacks)
        callback();
    if (freed) {
        m_impl->runCapacityFreed();
        m_impl->fire(StoreHook::freed, piece);
    }
    // The store counts as drained only when the last release has finished its callbacks and no
    // lease has been granted meanwhile.
    MutexLock lock(m_impl->mutex);
    if (--m_impl->releasesInFlight == 0 && m_impl->leasesActive == 0)
        m_impl->drained.notify_all();
}

// --- Discard ---

void PieceStore::discard(std::int32_t piece, std::function<void()> onFreed)
{
    if (!m_impl->validPiece(piece)) {
        if (onFreed)
            onFreed();
        return;
    }
    m_impl->fire(StoreHook::discard, piece);
    std::vector<std::function<void()>> callbacks;
    bool freed = false;
    {
        Impl& s = *m_impl;
        MutexLock lock(s.mutex);
        Piece& record = s.pieces[static_cast<std::size_t>(piece)];
        if (record.state == PieceState::absent) {
            // The lock is dropped by hand so that the callback does not run under it.
            lock.unlock();
            if (onFreed)
                onFreed();
            return;
        }
        // The set's key contains lastUse, and an available piece leaves the set as soon as its
        // discard starts, even if leases keep its file for a while.
        if (record.state == PieceState::available)
            s.recency.erase({record.lastUse, piece});
        // A repeated discard keeps the first start time and origin and is counted once; it just
        // adds its callback.
        if (record.state != PieceState::discarding) {
            const bool wasAvailable = record.state == PieceState::available;
            record.state = PieceState::discarding;
            record.wasAvailable = wasAvailable;
            record.discardStarted = s.now();
            if (wasAvailable)
                ++s.counters.evictions;
            else
                ++s.counters.discards;
        }
        // Queued before freeIfDrained, which hands back the queued callbacks when the piece can be
        // freed at once.
        if (onFreed)
            record.onFreed.push_back(std::move(onFreed));
        if (totalLeases(record) > 0)
            ++s.counters.evictionsDeferredByLease;
        freed = s.freeIfDrained(piece, callbacks);
    }
    for (auto& callback : callbacks)
        callback();
    if (freed) {
        m_impl->runCapacityFreed();
        m_impl->fire(StoreHook::freed, piece);
    }
}

// --- Impl helpers (records) ---

void PieceStore::Impl::touch(std::int32_t piece)
{
    Piece& record = pieces[static_cast<std::size_t>(piece)];
    ++useClock;
    // The old key must be erased before lastUse changes, or a stale entry would stay behind. With
    // the clock at 7 and piece 3 last used at 5, {5, 3} is replaced by {8, 3}.
    recency.erase({record.lastUse, piece});
    record.lastUse = useClock;
    recency.insert({useClock, piece});
}

// Call with the mutex held and no leases open. It removes the chunk file, takes back the charge
// and resets the record to absent, but leaves the generation and lastUse alone.
void PieceStore::Impl::freePiece(std::int32_t piece)
{
    Piece& record = pieces[static_cast<std::size_t>(piece)];
    if (dir)
        dir->unlinkFile(SessionDirectory::chunkName(piece));
    auto& mark = allocationMark[static_cast<std::size_t>(piece)];
    pieceAllocated -= mark;
    mark = 0;
    reservedBytes -= record.reservedBytes;
    if (record.state == PieceState::discarding) {
        if (record.wasAvailable)
            counters.bytesFreedByEviction += record.reservedBytes;
        else
            counters.bytesFreedByDiscard += record.reservedBytes;
    }
    recency.erase({record.lastUse, piece});
    record.state = PieceState::absent;
    record.reservedBytes = 0;
    record.verified = false;
    record.wasAvailable = false;
    // Swapping with an empty vector gives the memory back; clear would keep the capacity.
    std::vector<bool>().swap(record.blocks);
    record.blocksWritten = 0;
    indexChanges.fetch_add(1, std::memory_order_relaxed);
    sample(false);
}

// Frees a discarding piece once its last lease is gone. Both discard and releaseLease call it
// under the mutex, so whichever comes last does the freeing. The callbacks are moved to out for
// the caller to run after unlocking.
bool PieceStore::Impl::freeIfDrained(std::int32_t piece, std::vector<std::function<void()>>& out)
{
    Piece& record = pieces[static_cast<std::size_t>(piece)];
    if (record.state != PieceState::discarding || totalLeases(record) > 0)
        return false;
    auto waited = std::chrono::duration_cast<std::chrono::microseconds>(now() - record.discardStarted);
    counters.maxEvictionDrainMicros = std::max<std::int64_t>(counters.maxEvictionDrainMicros, waited.count());
    freePiece(piece);
    for (auto& callback : record.onFreed)
        out.push_back(std::move(callback));
    std::vector<std::function<void()>>().swap(record.onFreed);
    return true;
}

// Copies the handler under the lock and calls the copy after it, so the mutex must not be held on
// entry.
void PieceStore::Impl::runCapacityFreed()
{
    std::function<void()> handler;
    {
        MutexLock lock(mutex);
        handler = capacityFreed;
    }
    if (handler)
        handler();
}

void PieceStore::Impl::fire(StoreHook event, std::int32_t piece)
{
    // With no hook installed, this atomic test spares the second mutex. Otherwise the shared
    // pointer keeps the function alive while it runs, even if it is replaced.
    if (!hasHook.load(std::memory_order_acquire))
        return;
    std::shared_ptr<const std::function<void(StoreHook, int)>> copy;
    {
        MutexLock lock(hookMutex);
        copy = hook;
    }
    if (copy)
        (*copy)(event, piece);
}

// --- Lock-free readers ---

std::int64_t PieceStore::reservedBytes() const
{
    // The readers here take one published value each without the mutex. Two calls in a row may
    // therefore show figures from different moments.
    return m_impl->reservedPublished.load(std::memory_order_relaxed);
}

std::int64_t PieceStore::allocatedNow() const
{
    return m_impl->allocatedPublished.load(std::memory_order_relaxed);
}

std::int64_t PieceStore::companionCharges() const
{
    return m_impl->companionPublished.load(std::memory_order_relaxed);
}

std::int32_t PieceStore::leasesActive() const
{
    return m_impl->leasesPublished.load(std::memory_order_relaxed);
}

std::filesystem::path PieceStore::sessionPath() const
{
    MutexLock lock(m_impl->mutex);
    // Falls back to the configured path when the directory did not open.
    return m_impl->dir ? m_impl->dir->path : m_config.path;
}

void PieceStore::setClockForTesting(std::function<Clock::time_point()> now)
{
    MutexLock lock(m_impl->mutex);
    // An empty function is ignored, because discard calls the clock without testing it. That call
    // is made under the mutex, so a test clock must not call back into the store.
    if (now)
        m_impl->now = std::move(now);
}

}  // namespace kestrin
