/*
 * Keeps the registry of piece stores and the replaceable callbacks behind one mutex, and hands
 * libtorrent a factory for the disk back end. Setters swap a callback in under the lock; the
 * notify, run and corrupt calls copy it out through copyUnderLock and invoke the copy unlocked.
 * Stores are shared pointers, so one returned by a lookup stays valid after the lock is dropped.
 */
#include "Storage/disk_hub.h"

#include "Storage/atomic_extremes.h"
#include "Storage/bounded_disk_io.h"

namespace kestrin {

DiskHub::DiskHub(DiskOptions options) : m_options(options) {}

void DiskHub::raiseHighWater(std::atomic<std::uint64_t>& counter, std::uint64_t value) {
    kestrin::raiseTo(counter, value);
}

std::shared_ptr<PieceStore> DiskHub::store(const std::string& key) const {
    MutexLock lock(m_mutex);
    auto it = stores.find(key);
    return it == stores.end() ? nullptr : it->second;
}

std::shared_ptr<PieceStore> DiskHub::getOrCreate(const std::string& key, StoreConfig config) {
    MutexLock lock(m_mutex);
    auto it = stores.find(key);
    if (it != stores.end()) return it->second;
    // Construction stays under the lock so that two callers with the same key cannot both find
    // nothing and build two stores. Lookups from other threads wait until it is done.
    auto created = std::make_shared<PieceStore>(std::move(config));
    stores.emplace(key, created);
    return created;
}

// Takes a pointer to member, so that the member itself is read only after the lock is held.
template <typename F>
F DiskHub::copyUnderLock(F DiskHub::*callback) const {
    MutexLock lock(m_mutex);
    return this->*callback;
}

void DiskHub::setPressureHandler(std::function<void()> callback) {
    MutexLock lock(m_mutex);
    pressureHandler = std::move(callback);
}

void DiskHub::setBlockObserver(std::function<void(int)> callback) {
    MutexLock lock(m_mutex);
    blockObserver = std::move(callback);
}

void DiskHub::setWriteCorruptor(std::function<bool(int, int)> callback) {
    MutexLock lock(m_mutex);
    writeCorruptor = std::move(callback);
}

void DiskHub::setWorkerHook(std::function<void()> callback) {
    MutexLock lock(m_mutex);
    workerHook = std::move(callback);
}

void DiskHub::setDrainHook(std::function<void()> callback) {
    MutexLock lock(m_mutex);
    drainHook = std::move(callback);
}

void DiskHub::setRetryHook(std::function<void()> callback) {
    MutexLock lock(m_mutex);
    retryHook = std::move(callback);
}

void DiskHub::setCancelHook(std::function<void()> callback) {
    MutexLock lock(m_mutex);
    cancelHook = std::move(callback);
}

void DiskHub::notifyPressure() {
    if (auto callback = copyUnderLock(&DiskHub::pressureHandler)) callback();
}

void DiskHub::noteBlockArrived(int piece) {
    if (auto callback = copyUnderLock(&DiskHub::blockObserver)) callback(piece);
}

bool DiskHub::corruptWrite(int piece, int offset) {
    auto callback = copyUnderLock(&DiskHub::writeCorruptor);
    // The empty test comes first, since calling an empty std::function would throw.
    if (!callback || !callback(piece, offset)) return false;
    writesCorruptedByInjection.fetch_add(1);
    return true;
}

void DiskHub::runWorkerHook() {
    if (auto callback = copyUnderLock(&DiskHub::workerHook)) callback();
}

void DiskHub::runDrainHook() {
    if (auto callback = copyUnderLock(&DiskHub::drainHook)) callback();
}

void DiskHub::runRetryHook() {
    if (auto callback = copyUnderLock(&DiskHub::retryHook)) callback();
}

void DiskHub::runCancelHook() {
    if (auto callback = copyUnderLock(&DiskHub::cancelHook)) callback();
}

libtorrent::disk_io_constructor_type DiskHub::constructor() {
    // The closure holds a strong reference, so the hub lives at least as long as libtorrent keeps
    // the constructor.
    std::shared_ptr<DiskHub> self = shared_from_this();
    return [self](libtorrent::io_context& ioContext, const libtorrent::settings_interface&,
                  libtorrent::counters&) { return makeBoundedDiskIO(ioContext, self); };
}

}  // namespace kestrin
