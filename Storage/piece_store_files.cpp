// Piece store, file side: block writes, chunk reads, availability, the index
// file "index.v1", companion files and I/O error records.

#include "Storage/piece_store.h"

#include "Storage/piece_store_impl.h"
#include "Storage/posix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>

namespace kestrin {

namespace {

// Number of pieces turned available since the last index snapshot that makes markAvailable rewrite
// the index.
constexpr std::uint32_t kIndexFlushChanges = 64;
constexpr std::size_t kIndexHeaderSize = 64;
constexpr std::size_t kIndexEntrySize = 16;

// Owns one descriptor and closes it at most once, so an early return can't leak it. An explicit
// close() sets the member to -1, which turns the destructor into a no-op.
class FileCloser {
public:
    explicit FileCloser(int fd) : m_fd(fd) {}
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser() { close(); }
    void close()
    {
        if (m_fd >= 0) {
            // A successful or failed close may change errno, which the caller may still want to
            // read from the operation before it.
            int saved = errno;
            ::close(m_fd);
            errno = saved;
            m_fd = -1;
        }
    }

private:
    int m_fd;
};

// Stores a value low byte first whatever the host's byte order, so 980 as four bytes becomes D4 03
// 00 00. The caller must have sized the string to at least at + sizeof(T).
template <typename T>
void putLE(std::string& out, std::size_t at, T value)
{
    using U = std::make_unsigned_t<T>;
    // Shifting the unsigned form keeps negative values well defined.
    U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[at + i] = static_cast<char>((bits >> (8 * i)) & 0xff);
}

// Opens a chunk file, waiting a little while the process or the system is
// out of descriptors: a burst of sockets elsewhere in the process must not
// turn into a failed block. At most 4 retries, 30 ms in all.
template <typename Open>
int openRetryingDescriptors(Open open)
{
    int fd = open();
    for (int attempt = 0; fd < 0 && (errno == EMFILE || errno == ENFILE) && attempt < 4; ++attempt) {
        // The waits double: 2, 4, 8 and 16 ms. Any other errno ends the loop at once, and errno
        // from the last attempt is left for the caller.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 << attempt));
        fd = open();
    }
    return fd;
}

// Disk space really occupied, which for a sparse file is less than its length; st_blocks counts
// 512-byte units. A failed fstat gives 0, which noteAllocation ignores because its mark only
// grows.
std::int64_t allocationOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

}  // namespace

// --- Block writes ---

StoreStatus PieceStore::writeBlock(std::int32_t piece, std::int32_t offset, const void* data,
                                   std::int32_t length)
{
    // The size is 0 for an index out of range, so any positive length fails the check below before
    // the index reaches the records. The sum is made in 64 bits so that it can't overflow.
    const std::int64_t size = pieceSize(piece);
    if (offset < 0 || length <= 0 || length > m_config.blockSize || offset % m_config.blockSize != 0
        || static_cast<std::int64_t>(offset) + length > size || data == nullptr)
        return StoreStatus::invalidArgument;
    Impl& s = *m_impl;
    if (!s.dir)
        return noteIoError(1, EACCES);
    {
        // A piece nobody reserved must not grow a chunk file: it would never
        // be deleted and would count as allocated for good.
        MutexLock lock(s.mutex);
        if (s.pieces[static_cast<std::size_t>(piece)].state == PieceState::absent)
            return StoreStatus::wrongState;
    }
    s.fire(StoreHook::writeStart, piece);

    struct stat st {};
    int fd = openRetryingDescriptors(
        [&] { return s.dir->openFile(SessionDirectory::chunkName(piece), O_WRONLY | O_CREAT, 0600, &st); });
    if (fd < 0)
        return noteIoError(1, errno);
    FileCloser closer(fd);

    int step = 0;
    int error = 0;
    // The file gets its full length on the first write, so blocks may arrive in any order. It is
    // only ever grown here; a later writer finds the size already right and skips the call.
    if (st.st_size < size && ::ftruncate(fd, size) != 0) {
        step = 2;
        error = errno;
    }
    if (step == 0 && s.hasWriteFault.load(std::memory_order_acquire)) {
        // The function is copied under its mutex and called after release, so it may itself call
        // setWriteFault without deadlocking. It can be empty if it was removed after the flag was
        // read.
        std::function<int(int)> fault;
        {
            MutexLock lock(s.faultMutex);
            fault = s.writeFault;
        }
        if (fault) {
            if (int simulated = fault(piece); simulated != 0) {
                step = 3;
                error = simulated;
            }
        }
    }
    if (step == 0) {
        if (int failure = writeAllAt(fd, data, static_cast<std::size_t>(length), offset);
            failure != 0) {
            step = 3;
            error = failure;
        }
    }
    // Measured after failures too, since extending the file or a partial write may already have
    // taken disk space. It needs the descriptor, hence before the close.
    const std::int64_t allocated = allocationOf(fd);
    closer.close();
    if (step == 0)
        s.bytesWritten.fetch_add(static_cast<std::uint64_t>(length), std::memory_order_relaxed);
    s.fire(StoreHook::writeDone, piece);

    {
        MutexLock lock(s.mutex);
        s.noteAllocation(piece, allocated);
        s.sample(true);
        if (step == 0) {
            Piece& record = s.pieces[static_cast<std::size_t>(piece)];
            // The mutex was free during the I/O, so the state may have moved on, for instance to
            // discarding. The bytes are then on disk but the block is not recorded.
            if (record.state != PieceState::reserved && record.state != PieceState::filling
                && record.state != PieceState::written)
                return StoreStatus::wrongState;
            const auto block = static_cast<std::size_t>(offset / m_config.blockSize);
            // A block written twice counts once. A block past the end of the bitmap counts not at
            // all: with 3 entries and 16384-byte blocks, a write at offset 49152 is block 3 and
            // leaves the progress unchanged.
            if (block < record.blocks.size() && !record.blocks[block]) {
                record.blocks[block] = true;
                ++record.blocksWritten;
            }
            // With 3 tracked blocks, the first two leave the piece filling and the third makes it
            // written. Rewriting a block of a written piece keeps it written.
            record.state = static_cast<std::size_t>(record.blocksWritten) == record.blocks.size()
                               ? PieceState::written
                               : PieceState::filling;
            return StoreStatus::ok;
        }
    }
    return noteIoError(step, error);
}

// Raises the piece's allocation high-water mark and, if the file outgrew its reservation, the
// reservation with it. REQUIRES: the main mutex held. A smaller measurement changes nothing, so
// results arriving out of order from parallel writers do no harm.
void PieceStore::Impl::noteAllocation(std::int32_t piece, std::int64_t allocated)
{
    auto& mark = allocationMark[static_cast<std::size_t>(piece)];
    if (allocated > mark) {
        pieceAllocated += allocated - mark;
        mark = allocated;
    }
    Piece& record = pieces[static_cast<std::size_t>(piece)];
    const std::int64_t rounded = roundUp(mark, store.m_config.allocationUnit);
    // With 4096-byte units, a reservation of 1048576 and a mark of 1050000, the mark rounds to
    // 1052672 and the charge grows by 4096. This is not checked against the limit, because the
    // disk space is already in use. An absent piece has no reservation to grow.
    if (record.state != PieceState::absent && rounded > record.reservedBytes) {
        ++counters.reservationOverruns;
        reservedBytes += rounded - record.reservedBytes;
        record.reservedBytes = rounded;
        sample(false);
    }
}

// --- Reads ---

StoreStatus PieceStore::readBytes(std::int32_t piece, std::int32_t offset, std::int32_t length,
                                  void* dest)
{
    if (offset < 0 || length < 0 || static_cast<std::int64_t>(offset) + length > pieceSize(piece)
        || (dest == nullptr && length > 0))
        return StoreStatus::invalidArgument;
    Impl& s = *m_impl;
    if (!s.dir)
        return StoreStatus::failed;
    s.fire(StoreHook::readStart, piece);
    int fd = openRetryingDescriptors([&] { return s.dir->openFile(SessionDirectory::chunkName(piece), O_RDONLY, 0); });
    // Saved before the hook runs, as the hook may overwrite errno. It stays 0 when the open
    // succeeded, so a failed read is reported as failed and not as noDescriptors.
    const int openError = fd < 0 ? errno : 0;
    bool ok = fd >= 0;
    if (ok) {
        FileCloser closer(fd);
        // A short read is a failure as well, and dest may then hold part of the data.
        ok = readFullyAt(fd, dest, static_cast<std::size_t>(length), offset) == length;
    }
    if (!ok) {
        s.fire(StoreHook::readFailed, piece);
        return openError == EMFILE || openError == ENFILE ? StoreStatus::noDescriptors : StoreStatus::failed;
    }
    s.bytesRead.fetch_add(static_cast<std::uint64_t>(length), std::memory_order_relaxed);
    return StoreStatus::ok;
}

// --- Availability ---

StoreStatus PieceStore::markAvailable(std::int32_t piece)
{
    if (!m_impl->validPiece(piece))
        return StoreStatus::invalidArgument;
    Impl& s = *m_impl;
    bool settled = false;
    {
        MutexLock lock(s.mutex);
        Piece& record = s.pieces[static_cast<std::size_t>(piece)];
        if (record.state == PieceState::available)
            return StoreStatus::ok;
        if (record.state != PieceState::written)
            return StoreStatus::wrongState;
        // A writer could still change bytes that were already verified.
        if (record.leases[static_cast<std::size_t>(LeaseKind::write)] > 0) {
            ++s.counters.markAvailableRefusals;
            return StoreStatus::wrongState;
        }
        record.state = PieceState::available;
        record.verified = true;
        s.touch(piece);
        const std::int64_t mark = s.allocationMark[static_cast<std::size_t>(piece)];
        const std::int64_t rounded = roundUp(mark, m_config.allocationUnit);
        // A reservation of 1048576 with a mark of 1000000 settles at 1003520 (245 units of 4096)
        // and gives back 45056 bytes. With a mark of 0 no allocation was ever measured, so the
        // full reservation stays.
        if (mark > 0 && rounded < record.reservedBytes) {
            s.reservedBytes -= record.reservedBytes - rounded;
            record.reservedBytes = rounded;
            s.sample(false);
            ++s.counters.settledReservations;
            settled = true;
        }
        s.indexChanges.fetch_add(1, std::memory_order_relaxed);
    }
    // Runs after the mutex is released, because the handler may call back into the store, for
    // example to reserve the space just given back.
    if (settled)
        s.runCapacityFreed();
    // Two threads may both see the threshold reached; the index mutex then makes them flush one
    // after the other. The result is ignored: a failed index write does not make the piece
    // unavailable.
    if (s.indexChanges.load(std::memory_order_relaxed) >= kIndexFlushChanges)
        flushIndex();
    return StoreStatus::ok;
}

// --- Index file ---

StoreStatus PieceStore::flushIndex()
{
    Impl& s = *m_impl;
    if (!s.dir)
        return StoreStatus::failed;
    // Held from the snapshot to the rename, so two flushes can't share the temporary file and an
    // older snapshot can't replace a newer one.
    MutexLock indexLock(s.indexMutex);
    // Zero-filled, so header bytes not set below stay 0.
    std::string bytes(kIndexHeaderSize, '\0');
    {
        MutexLock lock(s.mutex);
        std::memcpy(bytes.data(), "KSTRNIDX", 8);
        putLE<std::uint32_t>(bytes, 8, 1);
        putLE<std::int32_t>(bytes, 12, m_config.pieceCount);
        putLE<std::int32_t>(bytes, 16, m_config.pieceLength);
        putLE<std::int64_t>(bytes, 24, m_config.totalSize);
        std::uint32_t entries = 0;
        for (std::int32_t piece = 0; piece < m_config.pieceCount; ++piece) {
            // Caps the file at 64 + 16 * m_maxIndexEntries bytes. Pieces are visited in ascending
            // order, so those with the highest indexes are left out.
            if (entries >= static_cast<std::uint64_t>(m_maxIndexEntries))
                break;
            const Piece& record = s.pieces[static_cast<std::size_t>(piece)];
            if (record.state == PieceState::absent)
                continue;
            std::size_t at = bytes.size();
            bytes.resize(at + kIndexEntrySize, '\0');
            putLE<std::int32_t>(bytes, at, piece);
            putLE<std::int32_t>(bytes, at + 4, static_cast<std::int32_t>(pieceSize(piece)));
            bytes[at + 8] = static_cast<char>(record.state);
            bytes[at + 9] = record.verified ? 1 : 0;
            // Whole KiB, rounded down: 1003520 bytes are stored as 980.
            putLE<std::uint32_t>(bytes, at + 12,
                                 static_cast<std::uint32_t>(s.allocationMark[static_cast<std::size_t>(piece)] / 1024));
            ++entries;
        }
        putLE<std::uint32_t>(bytes, 20, entries);
        // Reset under the same mutex as the snapshot. markAvailable also counts under it, so each
        // change is either in this snapshot or counted towards the next.
        s.indexChanges.store(0, std::memory_order_relaxed);
    }
    std::int64_t temporaryAllocated = 0;
    if (!s.dir->writeFileAtomic("index.v1", "index.v1.tmp", bytes, &temporaryAllocated))
        return StoreStatus::failed;
    const std::int64_t indexAllocated = s.dir->allocatedBytesOf("index.v1");
    MutexLock lock(s.mutex);
    // Both copies existed at the moment of the rename.
    s.metadataAllocated = s.indexAllocated + s.markerAllocated + temporaryAllocated;
    // With an old index, a temporary file and a marker of 4096 bytes each, this sample sees 12288;
    // the figure then drops to 8192 for the second sample.
    s.sample(true);
    s.indexAllocated = indexAllocated;
    s.metadataAllocated = indexAllocated + s.markerAllocated;
    ++s.counters.indexWrites;
    s.sample(false);
    return StoreStatus::ok;
}

// --- Companion files ---

StoreStatus PieceStore::writeCompanion(std::int32_t fileIndex, std::string_view extension,
                                       const void* data, std::size_t size,
                                       std::filesystem::path& outPath)
{
    Impl& s = *m_impl;
    if (!s.dir)
        return StoreStatus::failed;
    const std::string name = SessionDirectory::companionName(fileIndex, extension);
    std::int32_t parsed = 0;
    // Parsing the name just built lets one rule reject a bad index or extension before the name is
    // used to open a file.
    if (!SessionDirectory::parseCompanionName(name, parsed) || (data == nullptr && size > 0))
        return StoreStatus::invalidArgument;

    // Held across the file I/O, so two threads can't both find the file missing or both spend the
    // same remaining budget.
    MutexLock lock(s.mutex);
    if (s.closing)
        return StoreStatus::failed;
    outPath = m_config.path / name;
    // Stored once: a file this store already wrote (even an empty one with
    // no allocation) is kept and not charged again.
    if (s.companionNames.count(name) != 0 || s.dir->allocatedBytesOf(name) > 0)
        return StoreStatus::ok;
    // An empty file is charged one unit; 5000 bytes with 4096-byte units are charged 8192.
    const std::int64_t charge = roundUp(std::max<std::int64_t>(static_cast<std::int64_t>(size), 1),
                                        m_config.allocationUnit);
    if (s.reservedBytes + s.companionCharges + charge > m_reservableLimit) {
        ++s.counters.capacityRefusals;
        return StoreStatus::noRoom;
    }
    int fd = s.dir->openFile(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return noteIoError(1, errno);
    {
        FileCloser closer(fd);
        if (int failure = writeAll(fd, data, size); failure != 0) {
            closer.close();
            // A partial file left behind would have an allocation, and the next call would take it
            // for one already stored.
            s.dir->unlinkFile(name);
            return noteIoError(3, failure);
        }
    }
    const std::int64_t allocated = s.dir->allocatedBytesOf(name);
    // The larger of estimate and real allocation is charged, so the charge may end above what the
    // limit check used.
    s.companionCharges += std::max(charge, roundUp(allocated, m_config.allocationUnit));
    s.companionPublished.store(s.companionCharges, std::memory_order_relaxed);
    s.companionAllocated += allocated;
    ++s.companionFiles;
    s.companionNames.insert(name);
    s.sample(true);
    return StoreStatus::ok;
}

// --- Errors and faults ---

StoreStatus PieceStore::noteIoError(std::int32_t step, std::int32_t error)
{
    Impl& s = *m_impl;
    // fetch_add returns the previous count, so the line is printed once per store and later errors
    // only update the counters.
    if (s.ioErrors.fetch_add(1, std::memory_order_relaxed) == 0)
        std::fprintf(stderr, "[store] first write error: step %d errno %d (%s)\n", step, error,
                     std::strerror(error));
    s.lastWriteErrno.store(error, std::memory_order_relaxed);
    s.lastWriteErrorStep.store(step, std::memory_order_relaxed);
    if (error == ENOSPC || error == EDQUOT) {
        s.diskFullErrors.fetch_add(1, std::memory_order_relaxed);
        return StoreStatus::volumeFull;
    }
    if (error == EMFILE || error == ENFILE)
        return StoreStatus::noDescriptors;
    return StoreStatus::failed;
}

void PieceStore::setWriteFault(std::function<int(int)> fault)
{
    Impl& s = *m_impl;
    MutexLock lock(s.faultMutex);
    // The flag lets writeBlock skip the fault mutex when nothing is installed. It is set before
    // the function, but a reader that sees it must still take the mutex held here, so it gets the
    // new function.
    s.hasWriteFault.store(static_cast<bool>(fault), std::memory_order_release);
    s.writeFault = std::move(fault);
}

}  // namespace kestrin
