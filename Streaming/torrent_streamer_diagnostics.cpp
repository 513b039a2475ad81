// Engine diagnostics: the JSON-lines event log, the samples CSV, and the
// statistics and scheduler JSON objects (keys in the order written).
// Nothing here changes behaviour.
#include "Streaming/torrent_streamer.h"

#include "Storage/allocated_bytes.h"
#include "Storage/atomic_extremes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/version.hpp>

#include <nlohmann/json.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {

// Collects measurements of the running engine and turns them into log lines, CSV rows and JSON
// objects. Two loops run until the streamer stops: samplerLoop has takeSample record high-water
// marks and append rows to samplesBuffer, while walkerLoop measures the session directory,
// refreshes the payload and peer figures those rows print, and moves the rows to the CSV file.
// statsJSON gathers its figures into one StatsInputs, taking the mutexes one after another, and
// passes it through the write functions in turn. event appends single lines to the log under its
// own mutex.
constexpr const char* kSamplesHeader =
    "t_ms,walk_allocated,store_allocated,reserved,staged,parked_high_water,rss,payload_down,payload_up,peers,"
    "streams,active_reads,evictions_requested,redownloads,parked_now,pressure_level,leases_active";

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const auto i = static_cast<std::size_t>(fraction * static_cast<double>(n));
    return values[std::min(n - 1, i)];
}

// Probes each number with F_GETFD, which fails on a descriptor that is not open. Descriptors
// numbered 4096 or higher are not counted. One call costs 4096 system calls, so it does not belong
// in a tight loop.
std::int64_t openDescriptors() {
    std::int64_t count = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

// The second field of statm is the resident size in pages, so 2560 pages of 4096 bytes give
// 10485760. Returns 0 where the file cannot be read.
std::int64_t residentBytes() {
    std::ifstream in("/proc/self/statm");
    long long size = 0, resident = 0;
    if (!(in >> size >> resident)) return 0;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// A figure as a JSON number written the way the statistics always printed
// it: std::ostream's six significant digits, whole values without a point.
nlohmann::ordered_json sixDigits(double value) {
    // Parsing the printed text back lets the text decide the JSON type: 12.3456789 becomes 12.3457
    // and 5.0 becomes the integer 5. The value must be finite, since "inf" and "nan" are not JSON
    // and parse would throw.
    std::ostringstream text;
    text << value;
    return nlohmann::ordered_json::parse(text.str());
}

// Compact, UTF-8 kept as it is; bytes that are not UTF-8 become U+FFFD
// instead of breaking the line.
std::string compact(const nlohmann::ordered_json& value) {
    // An indent of -1 puts the whole object on one line, and line breaks inside strings are
    // escaped, so one event stays one line of the log.
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// What one statistics object is written from, gathered once by statsJSON.
struct StatsInputs {
    // A reference to the live counters, unlike the copies below: these values are read when their
    // key is written and may be newer than the rest. It and hub must stay the first two members,
    // as statsJSON initialises them by position.
    const TorrentStreamer::Counters& counters;
    const DiskHub* hub;
    PieceStore::Stats store;
    std::int64_t walk = 0;  // the session directory's allocated bytes now
    lt::torrent_status status;
    lt::torrent_flags_t flags{};
    // Unsorted copy of the wait samples, so that sorting for the percentiles needs no lock.
    std::vector<double> waits;
    CachePressureGovernor governor;
    bool sessionDht = false;
    bool torrentPrivate = false;
    std::int32_t firstPiece = 0;
    std::int32_t lastPiece = 0;
    std::int32_t effectiveAhead = 0;
    std::int32_t effectiveBehind = 0;
    std::int32_t pressureLevel = 0;

    // A counter of the disk back end; 0 without a hub.
    std::uint64_t hubCount(std::atomic<std::uint64_t> DiskHub::*counter) const {
        // Takes a pointer to member so that the null test for the hub stands in one place for all
        // disk counters.
        return hub ? (hub->*counter).load() : 0;
    }
};

// The store's budget and reservations, and the session directory's size.
void writeBudget(nlohmann::ordered_json& j, const StatsInputs& in) {
    const PieceStore::Stats& s = in.store;
    j["budgetBytes"] = s.budgetBytes;
    j["reservableLimit"] = s.reservableLimit;
    j["reservedHighWater"] = s.reservedHighWater;
    j["reservedNow"] = s.reservedNow;
    j["allocatedHighWaterAtBoundaries"] = s.allocatedHighWaterAtBoundaries;
    j["allocationBoundaries"] = s.allocationBoundaries;
    j["allocationBoundaryOverBudget"] = s.allocationBoundaryOverBudget;
    j["allocatedNow"] = s.allocatedNow;
    j["committedHighWater"] = s.committedHighWater;
    j["metadataReserved"] = s.metadataReserved;
    j["reservationOverruns"] = s.reservationOverruns;
    j["settledReservations"] = s.settledReservations;
    j["releasedReservations"] = s.releasedReservations;
    j["foreignAllocated"] = s.foreignAllocated;
    // statsJSON raises this maximum with the same walk before writing, so it is never below
    // sessionDirAllocatedNow.
    j["sessionDirAllocatedMax"] = in.counters.sessionDirAllocatedMax.load();
    j["sessionDirAllocatedNow"] = in.walk;
}

// How regularly the sampler and the directory walker ran.
void writeSampling(nlohmann::ordered_json& j, const StatsInputs& in) {
    const TorrentStreamer::Counters& c = in.counters;
    j["samples"] = c.samples.load();
    j["maxSampleGapMs"] = c.maxSampleGapMs.load();
    j["sampleGapsOver100Ms"] = c.sampleGapsOver100Ms.load();
    j["directoryWalks"] = c.directoryWalks.load();
    j["directoryWalkMaxGapMs"] = c.directoryWalkMaxGapMs.load();
    j["directoryWalkGapsOver100Ms"] = c.directoryWalkGapsOver100Ms.load();
    j["rssMax"] = c.rssMax.load();
}

// Evictions, discards and the store's leases.
void writeEvictionsAndLeases(nlohmann::ordered_json& j, const StatsInputs& in) {
    const PieceStore::Stats& s = in.store;
    const TorrentStreamer::Counters& c = in.counters;
    std::int32_t leasesActive = 0;
    std::uint64_t leasesReleased = 0;
    // The four lease kinds are indexed as in the leasesAcquired keys below: 0 read, 1 write, 2
    // hash, 3 upload. A new kind would need a wider loop and its own key.
    for (std::size_t k = 0; k < 4; ++k) {
        leasesActive += s.leasesByKind[k];
        leasesReleased += s.leasesReleased[k];
    }
    j["evictions"] = s.evictions;
    j["discards"] = s.discards;
    j["evictionsRequested"] = c.evictionsRequested.load();
    j["evictionsDeferredByLease"] = s.evictionsDeferredByLease;
    j["redownloadedPieces"] = c.redownloadedPieces.load();
    j["demandsOnEvictedPieces"] = c.demandsOnEvictedPieces.load();
    j["capacityRefusals"] = s.capacityRefusals;
    j["evictionsIgnored"] = c.evictionsIgnored.load();
    j["availabilityAudits"] = c.availabilityAudits.load();
    j["falseAvailability"] = c.falseAvailability.load();
    j["bytesFreedByEviction"] = s.bytesFreedByEviction;
    j["bytesFreedByDiscard"] = s.bytesFreedByDiscard;
    j["maxEvictionDrainMicros"] = s.maxEvictionDrainMicros;
    j["acquireRefusals"] = s.acquireRefusals;
    j["leasesAcquiredRead"] = s.leasesAcquired[0];
    j["leasesAcquiredWrite"] = s.leasesAcquired[1];
    j["leasesAcquiredHash"] = s.leasesAcquired[2];
    j["leasesAcquiredUpload"] = s.leasesAcquired[3];
    j["leasesActive"] = leasesActive;
    j["leasesReleased"] = leasesReleased;
    j["leaseHighWater"] = s.leaseHighWater;
    j["piecesAvailableNow"] = s.piecesByState[static_cast<std::size_t>(PieceState::available)];
}

// The disk back end's jobs, write errors and open descriptors.
void writeDiskJobs(nlohmann::ordered_json& j, const StatsInputs& in) {
    j["readJobs"] = in.hubCount(&DiskHub::readJobs);
    j["writeJobs"] = in.hubCount(&DiskHub::writeJobs);
    j["hashJobs"] = in.hubCount(&DiskHub::hashJobs);
    j["clearPieceJobs"] = in.hubCount(&DiskHub::clearPieceJobs);
    j["parkedWrites"] = in.hubCount(&DiskHub::parkedWrites);
    j["parkedWritesHighWater"] = in.hubCount(&DiskHub::parkedWritesHighWater);
    j["stagedBytesHighWater"] = static_cast<std::int64_t>(in.hubCount(&DiskHub::stagedBytesHighWater));
    j["readsOfMissingData"] = in.hubCount(&DiskHub::readsOfMissingData);
    j["hashesOfMissingData"] = in.hubCount(&DiskHub::hashesOfMissingData);
    j["writeIoErrors"] = in.hubCount(&DiskHub::writeIoErrors);
    j["lastWriteErrno"] = in.store.lastWriteErrno;
    j["lastWriteErrorStep"] = in.store.lastWriteErrorStep;
    // Counted at this moment. The maximum on the next line is raised in walkerLoop, not here, so
    // the current count can be the larger of the two.
    j["openFilesNow"] = openDescriptors();
    j["openFilesMax"] = in.counters.openFilesMax.load();
}

// Payload, peers and how the torrent finds them.
void writeSwarm(nlohmann::ordered_json& j, const StatsInputs& in) {
    // If libtorrent threw while statsJSON asked for the status, these are the zeros of a default
    // status and not a measurement.
    j["payloadDownloaded"] = in.status.total_payload_download;
    j["payloadUploaded"] = in.status.total_payload_upload;
    j["peersNow"] = in.status.num_peers;
    j["peerConnects"] = in.counters.peerConnects.load();
    j["torrentPrivate"] = in.torrentPrivate;
    j["sessionDht"] = in.sessionDht;
    // The mask leaves a flag set, not a number; the cast to bool makes the key print true or
    // false.
    j["dhtDisabled"] = bool(in.flags & lt::torrent_flags::disable_dht);
    j["pexDisabled"] = bool(in.flags & lt::torrent_flags::disable_pex);
    j["lsdDisabled"] = bool(in.flags & lt::torrent_flags::disable_lsd);
}

// The read path: bytes served and how each read ended.
void writeReads(nlohmann::ordered_json& j, const StatsInputs& in) {
    const TorrentStreamer::Counters& c = in.counters;
    j["bytesServed"] = c.bytesServed.load();
    j["bytesVerifiedAgainstSource"] = c.bytesVerifiedAgainstSource.load();
    j["wrongBytes"] = c.wrongBytes.load();
    j["readsStarted"] = c.readsStarted.load();
    j["readsCompleted"] = c.readsCompleted.load();
    j["readsCancelled"] = c.readsCancelled.load();
    j["readsFailed"] = c.readsFailed.load();
    j["readQueueHighWater"] = c.readQueueHighWater.load();
    j["activeReadsHighWater"] = c.activeReadsHighWater.load();
    j["readBufferBytesHighWater"] = c.readBufferBytesHighWater.load();
    j["fileErrors"] = c.fileErrors.load();
    j["hashFailed"] = c.hashFailed.load();
    j["torrentErrors"] = c.torrentErrors.load();
    j["readsSuperseded"] = c.readsSuperseded.load();
    j["readsStopped"] = c.readsStopped.load();
    j["readsIntegrityFailed"] = c.readsIntegrityFailed.load();
    j["readsStorageFailed"] = c.readsStorageFailed.load();
    j["readsTimedOut"] = c.readsTimedOut.load();
    j["readsRefused"] = c.readsRefused.load();
    j["writesCorruptedByInjection"] = in.hubCount(&DiskHub::writesCorruptedByInjection);
}

// Finished pieces and the demand plans.
void writePlanning(nlohmann::ordered_json& j, const StatsInputs& in) {
    const TorrentStreamer::Counters& c = in.counters;
    const std::uint64_t minAhead = c.minEffectiveAhead.load();
    j["piecesFinished"] = c.piecesFinished.load();
    j["piecesFinishedOutsideFile"] = c.piecesFinishedOutsideFile.load();
    j["filePiecesFirst"] = in.firstPiece;
    j["filePiecesLast"] = in.lastPiece;
    j["boundaryOverheadBytes"] = c.boundaryOverheadBytes.load();
    j["aheadPieces"] = in.effectiveAhead;
    j["behindPieces"] = in.effectiveBehind;
    j["planRuns"] = c.planRuns.load();
    j["maxWantedPieces"] = c.maxWantedPieces.load();
    j["maxRequiredPieces"] = c.maxRequiredPieces.load();
    j["maxSpeculativePieces"] = c.maxSpeculativePieces.load();
    j["maxEffectiveAhead"] = c.maxEffectiveAhead.load();
    // All ones means that no plan has lowered the minimum yet. It is printed as 0 instead of
    // 18446744073709551615.
    j["minEffectiveAhead"] = minAhead == ~std::uint64_t{0} ? std::uint64_t{0} : minAhead;
    j["filePriorityAlerts"] = c.filePriorityAlerts.load();
}

// Cache pressure, a full disk and parked writes.
void writePressure(nlohmann::ordered_json& j, const StatsInputs& in) {
    // A copy made under planningMutex. The pressureLevel below is read from its own atomic a
    // little later, so the two may belong to different passes of the policy thread.
    const CachePressureGovernor& g = in.governor;
    j["cacheState"] = to_string(g.state);
    j["cacheShortfall"] = to_string(g.shortfall);
    j["pressureLevel"] = in.pressureLevel;
    j["pressureEscalations"] = g.escalations;
    j["pressureRestorations"] = g.restorations;
    j["pressureMaxLevel"] = g.maxLevel;
    j["cacheStateTransitions"] = g.transitions;
    j["insufficientBudgetEvents"] = g.insufficientEntries;
    j["delayedEvents"] = g.delayedEntries;
    j["pressureRecoveries"] = g.recoveries;
    j["readsInsufficientBudget"] = in.counters.readsInsufficientBudget.load();
    j["readsDiskFull"] = in.counters.readsDiskFull.load();
    j["diskFullErrors"] = in.store.diskFullErrors;
    j["writesFailedDiskFull"] = in.hubCount(&DiskHub::writesFailedDiskFull);
    j["parkedWritesNow"] = in.hubCount(&DiskHub::parkedWritesNow);
    j["parkRetryPasses"] = in.hubCount(&DiskHub::parkRetryPasses);
    j["oversizedRefusals"] = in.store.oversizedRefusals;
}

// Companion files and the open consumers.
void writeCompanions(nlohmann::ordered_json& j, const StatsInputs& in) {
    j["companionFiles"] = in.store.companionFiles;
    j["companionChargedBytes"] = in.store.companionChargedBytes;
    j["companionsFetched"] = in.counters.companionsFetched.load();
    j["companionBytesFetched"] = in.counters.companionBytesFetched.load();
    j["consumersOpen"] = in.counters.consumersOpen.load();
}

}  // namespace

// Also called with planningMutex held, from maintain and the methods it runs. eventMutex is
// therefore the inner lock, and nothing in here may take planningMutex.
void TorrentStreamer::event(const char* name, const nlohmann::ordered_json& fields) {
    if (options.eventsLog.empty()) return;
    MutexLock lock(eventMutex);  // time stamps stay in file order
    nlohmann::ordered_json line = {{"tMs", nowMs()}, {"ev", name}};
    // The caller's fields follow tMs and ev in their own order. A field named tMs or ev would
    // replace the value set above.
    line.update(fields);
    // Opened at the first event, in append mode, so lines already in the log stay. A stream that
    // failed to open is kept as well, which means later events are dropped without another
    // attempt.
    if (!eventsOut) eventsOut = std::make_unique<std::ofstream>(options.eventsLog, std::ios::app);
    if (!*eventsOut) return;
    *eventsOut << compact(line) << '\n';
    eventsOut->flush();  // readers may follow the log while the stream runs
}

std::string TorrentStreamer::schedulerJSON() {
    return compact(schedulerStats());
}

// Takes planningMutex itself, so the caller must not hold it. The lock covers both the scheduler's
// counters and the demand book, so the figures belong together.
nlohmann::ordered_json TorrentStreamer::schedulerStats() {
    nlohmann::ordered_json json;
    MutexLock lock(planningMutex);
    json["priorityBatches"] = scheduler->priorityBatches;
    json["priorityChanges"] = scheduler->priorityChanges;
    json["deadlinesSet"] = scheduler->deadlinesSet;
    json["deadlinesReset"] = scheduler->deadlinesReset;
    json["filePriorityUpdates"] = scheduler->filePriorityUpdates;
    json["filePriorityResyncs"] = scheduler->filePriorityResyncs;
    json["deferredApplies"] = scheduler->deferredApplies;
    json["invalidations"] = scheduler->invalidations;
    json["activeRequests"] = static_cast<std::int32_t>(book->requests.size());
    json["seeks"] = book->seeks;
    return json;
}

std::string TorrentStreamer::statsJSON() {
    {
        MutexLock lock(finalStatsMutex);
        // Once final statistics have been stored, every later call returns that text and no longer
        // touches the store, the session or the torrent handle.
        if (!finalStats.empty()) return finalStats;
    }
    StatsInputs in{stats, hub.get()};
    // The shared pointer keeps the store alive while its statistics are copied, even if the
    // streamer lets go of it meanwhile. Without a store the figures are those of an empty Stats.
    const std::shared_ptr<PieceStore> current = liveStore();
    in.store = current ? current->stats() : PieceStore::Stats{};
    // A fresh walk, not the last one of walkerLoop, so the size is current even when that thread
    // is not running.
    in.walk = allocatedBytesAt(AT_FDCWD, options.saveDir.c_str());
    raiseTo(stats.sessionDirAllocatedMax, in.walk);
    // libtorrent throws when the torrent handle is no longer valid. The statistics are still
    // written then, with default values for what was not obtained.
    try {
        in.status = handle.status();
        in.flags = handle.flags();
    } catch (const std::exception&) {
    }
    {
        // Each mutex is held for one copy and released before the next is taken, so this method
        // sets no lock order between them.
        MutexLock lock(waitSampleMutex);
        in.waits = waitSamples;
    }
    {
        MutexLock lock(planningMutex);
        in.governor = governor;
    }
    {
        MutexLock lock(sessionMutex);
        if (session) in.sessionDht = session->is_dht_running();
    }
    in.torrentPrivate = info && info->priv();
    in.firstPiece = firstPiece;
    in.lastPiece = lastPiece;
    in.effectiveAhead = effectiveAhead;
    in.effectiveBehind = effectiveBehind;
    in.pressureLevel = pressureLevel.load();

    nlohmann::ordered_json j;
    j["label"] = options.label;
    j["libtorrent"] = lt::version();
    j["pieces"] = numPieces;
    j["pieceLength"] = nominalPieceLength;
    j["totalSize"] = fileLength;
    writeBudget(j, in);
    writeSampling(j, in);
    writeEvictionsAndLeases(j, in);
    writeDiskJobs(j, in);
    writeSwarm(j, in);
    writeReads(j, in);
    writePlanning(j, in);
    writePressure(j, in);
    writeCompanions(j, in);
    // Locks planningMutex a second time, which works because the scope that copied the governor
    // has ended.
    j["sched"] = schedulerStats();
    // Lists of pairs that begin with a string become JSON objects here. With no samples the three
    // figures are 0 and so is count, which tells that case from real waits of 0 ms.
    j["pieceWaitMs"] = {{"p50", sixDigits(percentile(in.waits, 0.5))},
                        {"p95", sixDigits(percentile(in.waits, 0.95))},
                        {"max", sixDigits(percentile(in.waits, 1.0))},
                        {"count", in.waits.size()}};
    return compact(j);
}

void TorrentStreamer::samplerLoop() {
    std::uint64_t pass = 0;
    std::int64_t lastSampleNs = 0;
    while (!stopping()) {
        // Every fourth pass samples, so samples are about 40 ms apart, while a stop is noticed
        // after at most one 10 ms pause outside a sample.
        if (++pass % 4 == 0) takeSample(lastSampleNs);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TorrentStreamer::takeSample(std::int64_t& lastSampleNs) {
    const std::int64_t t =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startTime).count();
    // The first sample has no predecessor, and lastSampleNs would still be 0, so a gap taken then
    // would measure the time since startTime.
    if (stats.samples.load() > 0) {
        // Whole milliseconds, rounded down: 100900000 ns counts as 100 and is not over the limit,
        // 101000000 ns is.
        const auto gap = static_cast<std::uint64_t>((t - lastSampleNs) / 1000000);
        raiseTo(stats.maxSampleGapMs, gap);
        if (gap > 100) stats.sampleGapsOver100Ms.fetch_add(1);
    }
    stats.samples.fetch_add(1);
    const std::int64_t rss = residentBytes();
    raiseTo(stats.rssMax, rss);
    if (!options.samplesCSV.empty()) {
        std::ostringstream row;
        // The values must stay in the order of the 17 columns of kSamplesHeader. The row is built
        // before the mutex is taken, so walkerLoop is held up for the append alone.
        row << nowMs() << ',' << stats.walkAllocated.load() << ',' << store->allocatedNow() << ','
            << store->reservedBytes() << ',' << static_cast<std::int64_t>(hub->stagedBytes.load()) << ','
            << hub->parkedWritesHighWater.load() << ',' << rss << ',' << stats.payloadDown.load() << ','
            << stats.payloadUp.load() << ',' << stats.peersSeen.load() << ',' << stats.consumersOpen.load() << ','
            << stats.activeReads.load() << ',' << stats.evictionsRequested.load() << ','
            << stats.redownloadedPieces.load() << ',' << hub->parkedWritesNow.load() << ',' << pressureLevel.load()
            << ',' << store->leasesActive() << '\n';
        MutexLock lock(samplesMutex);
        samplesBuffer += row.str();
    }
    // The time at which this sample began, so the next gap includes what the sample itself took.
    lastSampleNs = t;
}

void TorrentStreamer::flushCsv(std::ofstream& out) {
    std::string rows;
    {
        MutexLock lock(samplesMutex);
        // The swap takes the rows and leaves an empty buffer in one step. Writing happens after
        // the lock is gone, so a slow disk does not delay the sampler.
        rows.swap(samplesBuffer);
    }
    if (rows.empty()) return;
    out << rows;
    out.flush();
}

void TorrentStreamer::walkerLoop() {
    std::ofstream csv;
    if (!options.samplesCSV.empty()) {
        // The CSV starts anew on every run, unlike the event log, which is appended to.
        csv.open(options.samplesCSV, std::ios::trunc);
        if (csv) csv << kSamplesHeader << '\n';
    }
    auto previous = std::chrono::steady_clock::now();
    for (std::uint64_t n = 1; !stopping(); ++n) {
        const std::int64_t w = allocatedBytesAt(AT_FDCWD, options.saveDir.c_str());
        stats.walkAllocated.store(w);
        raiseTo(stats.sessionDirAllocatedMax, w);
        const auto t = std::chrono::steady_clock::now();
        // On the first pass previous is the time just before the loop, not an earlier walk, so no
        // gap is taken.
        if (n > 1) {
            const auto gap = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(t - previous).count());
            raiseTo(stats.directoryWalkMaxGapMs, gap);
            if (gap > 100) stats.directoryWalkGapsOver100Ms.fetch_add(1);
        }
        stats.directoryWalks.fetch_add(1);
        // Rows go to disk every 25th pass, at least 250 ms apart, to keep file writes out of most
        // walks.
        if (n > 1 && csv.is_open() && n % 25 == 0) flushCsv(csv);
        // The status query and the descriptor count cost more than a counter read, so they run
        // every tenth pass. If the query throws, the rows go on showing the last values obtained.
        if (n % 10 == 0) {
            try {
                const lt::torrent_status status = handle.status();
                stats.payloadDown.store(status.total_payload_download);
                stats.payloadUp.store(status.total_payload_upload);
                stats.peersSeen.store(status.num_peers);
            } catch (const std::exception&) {
            }
            raiseTo(stats.openFilesMax, openDescriptors());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (stopping()) break;
        // The start of this walk, so the next gap is walk time plus pause: a walk of 95 ms and a
        // pause of 10 ms make 105 ms and count as a long gap.
        previous = t;
    }
    // Rows gathered since the last regular flush would be lost without this one.
    if (csv.is_open()) {
        flushCsv(csv);
        csv.close();
    }
}

}  // namespace kestrin
