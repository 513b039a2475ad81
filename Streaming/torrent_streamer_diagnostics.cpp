// Engine diagnostics: the JSON-lines event log, the samples CSV, and the
// statistics and scheduler JSON objects. Nothing here changes behaviour.
#include "Streaming/torrent_streamer.h"

#include "Storage/allocated_bytes.h"
#include "Storage/atomic_extremes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/version.hpp>

namespace kestrin {

namespace lt = libtorrent;

namespace {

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

std::int64_t openDescriptors() {
    std::int64_t count = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1) ++count;
    return count;
}

std::int64_t residentBytes() {
    std::ifstream in("/proc/self/statm");
    long long size = 0, resident = 0;
    if (!(in >> size >> resident)) return 0;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// JSON string body: quotes, backslashes and control characters escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Builds one JSON object with keys in insertion order, no spaces.
class JsonLine {
public:
    template <typename T>
    void number(const char* key, T value) {
        prefix(key);
        out << value;
    }
    void text(const char* key, const std::string& value) {
        prefix(key);
        out << '"' << escaped(value) << '"';
    }
    void boolean(const char* key, bool value) {
        prefix(key);
        out << (value ? "true" : "false");
    }
    void raw(const char* key, const std::string& json) {
        prefix(key);
        out << json;
    }
    std::string str() const { return out.str() + "}"; }

private:
    void prefix(const char* key) {
        out << (first ? "{" : ",") << '"' << key << "\":";
        first = false;
    }
    std::ostringstream out;
    bool first = true;
};

}  // namespace

void TorrentStreamer::event(const std::string& body) {
    if (options.eventsLog.empty()) return;
    std::lock_guard<std::mutex> lock(eventMutex);
    std::ofstream out(options.eventsLog, std::ios::app);
    if (!out) return;
    out << "{\"tMs\":" << nowMs() << "," << body << "}\n";
}

std::string TorrentStreamer::schedulerJSON() {
    JsonLine json;
    std::lock_guard<std::mutex> lock(planningMutex);
    json.number("priorityBatches", scheduler->priorityBatches);
    json.number("priorityChanges", scheduler->priorityChanges);
    json.number("deadlinesSet", scheduler->deadlinesSet);
    json.number("deadlinesReset", scheduler->deadlinesReset);
    json.number("filePriorityUpdates", scheduler->filePriorityUpdates);
    json.number("filePriorityResyncs", scheduler->filePriorityResyncs);
    json.number("deferredApplies", scheduler->deferredApplies);
    json.number("invalidations", scheduler->invalidations);
    json.number("activeRequests", static_cast<std::int32_t>(book->requests.size()));
    json.number("seeks", book->seeks);
    return json.str();
}

std::string TorrentStreamer::statsJSON() {
    {
        std::lock_guard<std::mutex> lock(finalStatsMutex);
        if (!finalStats.empty()) return finalStats;
    }
    const std::shared_ptr<PieceStore> current = liveStore();
    const PieceStore::Stats s = current ? current->stats() : PieceStore::Stats{};
    const std::int64_t walk = allocatedBytesAt(AT_FDCWD, options.saveDir.c_str());
    raiseTo(stats.sessionDirAllocatedMax, walk);

    lt::torrent_status status;
    lt::torrent_flags_t flags{};
    try {
        status = handle.status();
        flags = handle.flags();
    } catch (const std::exception&) {
    }
    std::vector<double> waits;
    {
        std::lock_guard<std::mutex> lock(waitSampleMutex);
        waits = waitSamples;
    }
    CachePressureGovernor g;
    {
        std::lock_guard<std::mutex> lock(planningMutex);
        g = governor;
    }
    bool sessionDht = false;
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        if (session) sessionDht = session->is_dht_running();
    }

    std::int32_t leasesActive = 0;
    std::uint64_t leasesReleased = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        leasesActive += s.leasesByKind[k];
        leasesReleased += s.leasesReleased[k];
    }
    const std::uint64_t minAhead = stats.minEffectiveAhead.load();

    JsonLine j;
    j.text("label", options.label);
    j.text("libtorrent", lt::version());
    j.number("pieces", numPieces);
    j.number("pieceLength", nominalPieceLength);
    j.number("totalSize", fileLength);
    j.number("budgetBytes", s.budgetBytes);
    j.number("reservableLimit", s.reservableLimit);
    j.number("reservedHighWater", s.reservedHighWater);
    j.number("reservedNow", s.reservedNow);
    j.number("allocatedHighWaterAtBoundaries", s.allocatedHighWaterAtBoundaries);
    j.number("allocationBoundaries", s.allocationBoundaries);
    j.number("allocationBoundaryOverBudget", s.allocationBoundaryOverBudget);
    j.number("allocatedNow", s.allocatedNow);
    j.number("committedHighWater", s.committedHighWater);
    j.number("metadataReserved", s.metadataReserved);
    j.number("reservationOverruns", s.reservationOverruns);
    j.number("settledReservations", s.settledReservations);
    j.number("releasedReservations", s.releasedReservations);
    j.number("foreignAllocated", s.foreignAllocated);
    j.number("sessionDirAllocatedMax", stats.sessionDirAllocatedMax.load());
    j.number("sessionDirAllocatedNow", walk);
    j.number("samples", stats.samples.load());
    j.number("maxSampleGapMs", stats.maxSampleGapMs.load());
    j.number("sampleGapsOver100Ms", stats.sampleGapsOver100Ms.load());
    j.number("directoryWalks", stats.directoryWalks.load());
    j.number("directoryWalkMaxGapMs", stats.directoryWalkMaxGapMs.load());
    j.number("directoryWalkGapsOver100Ms", stats.directoryWalkGapsOver100Ms.load());
    j.number("rssMax", stats.rssMax.load());
    j.number("evictions", s.evictions);
    j.number("discards", s.discards);
    j.number("evictionsRequested", stats.evictionsRequested.load());
    j.number("evictionsDeferredByLease", s.evictionsDeferredByLease);
    j.number("redownloadedPieces", stats.redownloadedPieces.load());
    j.number("demandsOnEvictedPieces", stats.demandsOnEvictedPieces.load());
    j.number("capacityRefusals", s.capacityRefusals);
    j.number("evictionsIgnored", stats.evictionsIgnored.load());
    j.number("availabilityAudits", stats.availabilityAudits.load());
    j.number("falseAvailability", stats.falseAvailability.load());
    j.number("bytesFreedByEviction", s.bytesFreedByEviction);
    j.number("bytesFreedByDiscard", s.bytesFreedByDiscard);
    j.number("maxEvictionDrainMicros", s.maxEvictionDrainMicros);
    j.number("acquireRefusals", s.acquireRefusals);
    j.number("leasesAcquiredRead", s.leasesAcquired[0]);
    j.number("leasesAcquiredWrite", s.leasesAcquired[1]);
    j.number("leasesAcquiredHash", s.leasesAcquired[2]);
    j.number("leasesAcquiredUpload", s.leasesAcquired[3]);
    j.number("leasesActive", leasesActive);
    j.number("leasesReleased", leasesReleased);
    j.number("leaseHighWater", s.leaseHighWater);
    j.number("piecesAvailableNow", s.piecesByState[static_cast<std::size_t>(PieceState::available)]);
    j.number("readJobs", hub ? hub->readJobs.load() : 0);
    j.number("writeJobs", hub ? hub->writeJobs.load() : 0);
    j.number("hashJobs", hub ? hub->hashJobs.load() : 0);
    j.number("clearPieceJobs", hub ? hub->clearPieceJobs.load() : 0);
    j.number("parkedWrites", hub ? hub->parkedWrites.load() : 0);
    j.number("parkedWritesHighWater", hub ? hub->parkedWritesHighWater.load() : 0);
    j.number("stagedBytesHighWater", hub ? static_cast<std::int64_t>(hub->stagedBytesHighWater.load()) : 0);
    j.number("readsOfMissingData", hub ? hub->readsOfMissingData.load() : 0);
    j.number("hashesOfMissingData", hub ? hub->hashesOfMissingData.load() : 0);
    j.number("writeIoErrors", hub ? hub->writeIoErrors.load() : 0);
    j.number("lastWriteErrno", s.lastWriteErrno);
    j.number("lastWriteErrorStep", s.lastWriteErrorStep);
    j.number("openFilesNow", openDescriptors());
    j.number("openFilesMax", stats.openFilesMax.load());
    j.number("payloadDownloaded", status.total_payload_download);
    j.number("payloadUploaded", status.total_payload_upload);
    j.number("peersNow", status.num_peers);
    j.number("peerConnects", stats.peerConnects.load());
    j.boolean("torrentPrivate", info && info->priv());
    j.boolean("sessionDht", sessionDht);
    j.boolean("dhtDisabled", bool(flags & lt::torrent_flags::disable_dht));
    j.boolean("pexDisabled", bool(flags & lt::torrent_flags::disable_pex));
    j.boolean("lsdDisabled", bool(flags & lt::torrent_flags::disable_lsd));
    j.number("bytesServed", stats.bytesServed.load());
    j.number("bytesVerifiedAgainstSource", stats.bytesVerifiedAgainstSource.load());
    j.number("wrongBytes", stats.wrongBytes.load());
    j.number("readsStarted", stats.readsStarted.load());
    j.number("readsCompleted", stats.readsCompleted.load());
    j.number("readsCancelled", stats.readsCancelled.load());
    j.number("readsFailed", stats.readsFailed.load());
    j.number("readQueueHighWater", stats.readQueueHighWater.load());
    j.number("activeReadsHighWater", stats.activeReadsHighWater.load());
    j.number("readBufferBytesHighWater", stats.readBufferBytesHighWater.load());
    j.number("fileErrors", stats.fileErrors.load());
    j.number("hashFailed", stats.hashFailed.load());
    j.number("torrentErrors", stats.torrentErrors.load());
    j.number("readsSuperseded", stats.readsSuperseded.load());
    j.number("readsStopped", stats.readsStopped.load());
    j.number("readsIntegrityFailed", stats.readsIntegrityFailed.load());
    j.number("readsStorageFailed", stats.readsStorageFailed.load());
    j.number("readsTimedOut", stats.readsTimedOut.load());
    j.number("readsRefused", stats.readsRefused.load());
    j.number("writesCorruptedByInjection", hub ? hub->writesCorruptedByInjection.load() : 0);
    j.number("piecesFinished", stats.piecesFinished.load());
    j.number("piecesFinishedOutsideFile", stats.piecesFinishedOutsideFile.load());
    j.number("filePiecesFirst", firstPiece);
    j.number("filePiecesLast", lastPiece);
    j.number("boundaryOverheadBytes", stats.boundaryOverheadBytes.load());
    j.number("aheadPieces", effectiveAhead);
    j.number("behindPieces", effectiveBehind);
    j.number("planRuns", stats.planRuns.load());
    j.number("maxWantedPieces", stats.maxWantedPieces.load());
    j.number("maxRequiredPieces", stats.maxRequiredPieces.load());
    j.number("maxSpeculativePieces", stats.maxSpeculativePieces.load());
    j.number("maxEffectiveAhead", stats.maxEffectiveAhead.load());
    j.number("minEffectiveAhead", minAhead == ~std::uint64_t{0} ? std::uint64_t{0} : minAhead);
    j.number("filePriorityAlerts", stats.filePriorityAlerts.load());
    j.text("cacheState", to_string(g.state));
    j.text("cacheShortfall", to_string(g.shortfall));
    j.number("pressureLevel", pressureLevel.load());
    j.number("pressureEscalations", g.escalations);
    j.number("pressureRestorations", g.restorations);
    j.number("pressureMaxLevel", g.maxLevel);
    j.number("cacheStateTransitions", g.transitions);
    j.number("insufficientBudgetEvents", g.insufficientEntries);
    j.number("delayedEvents", g.delayedEntries);
    j.number("pressureRecoveries", g.recoveries);
    j.number("readsInsufficientBudget", stats.readsInsufficientBudget.load());
    j.number("readsDiskFull", stats.readsDiskFull.load());
    j.number("diskFullErrors", s.diskFullErrors);
    j.number("writesFailedDiskFull", hub ? hub->writesFailedDiskFull.load() : 0);
    j.number("parkedWritesNow", hub ? hub->parkedWritesNow.load() : 0);
    j.number("parkRetryPasses", hub ? hub->parkRetryPasses.load() : 0);
    j.number("oversizedRefusals", s.oversizedRefusals);
    j.number("companionFiles", s.companionFiles);
    j.number("companionChargedBytes", s.companionChargedBytes);
    j.number("companionsFetched", stats.companionsFetched.load());
    j.number("companionBytesFetched", stats.companionBytesFetched.load());
    j.number("consumersOpen", stats.consumersOpen.load());
    j.raw("sched", schedulerJSON());
    std::ostringstream waitText;
    waitText << "{\"p50\":" << percentile(waits, 0.5) << ",\"p95\":" << percentile(waits, 0.95)
             << ",\"max\":" << percentile(waits, 1.0) << ",\"count\":" << waits.size() << "}";
    j.raw("pieceWaitMs", waitText.str());
    return j.str();
}

void TorrentStreamer::samplerLoop() {
    std::uint64_t pass = 0;
    std::int64_t lastSampleNs = 0;
    while (!stopping()) {
        if (++pass % 4 == 0) takeSample(lastSampleNs);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void TorrentStreamer::takeSample(std::int64_t& lastSampleNs) {
    const std::int64_t t =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - startTime).count();
    if (stats.samples.load() > 0) {
        const auto gap = static_cast<std::uint64_t>((t - lastSampleNs) / 1000000);
        raiseTo(stats.maxSampleGapMs, gap);
        if (gap > 100) stats.sampleGapsOver100Ms.fetch_add(1);
    }
    stats.samples.fetch_add(1);
    const std::int64_t rss = residentBytes();
    raiseTo(stats.rssMax, rss);
    if (!options.samplesCSV.empty()) {
        std::ostringstream row;
        row << nowMs() << ',' << stats.walkAllocated.load() << ',' << store->allocatedNow() << ','
            << store->reservedBytes() << ',' << static_cast<std::int64_t>(hub->stagedBytes.load()) << ','
            << hub->parkedWritesHighWater.load() << ',' << rss << ',' << stats.payloadDown.load() << ','
            << stats.payloadUp.load() << ',' << stats.peersSeen.load() << ',' << stats.consumersOpen.load() << ','
            << stats.activeReads.load() << ',' << stats.evictionsRequested.load() << ','
            << stats.redownloadedPieces.load() << ',' << hub->parkedWritesNow.load() << ',' << pressureLevel.load()
            << ',' << store->leasesActive() << '\n';
        std::lock_guard<std::mutex> lock(samplesMutex);
        samplesBuffer += row.str();
    }
    lastSampleNs = t;
}

void TorrentStreamer::flushCsv(std::ofstream& out) {
    std::string rows;
    {
        std::lock_guard<std::mutex> lock(samplesMutex);
        rows.swap(samplesBuffer);
    }
    if (rows.empty()) return;
    out << rows;
    out.flush();
}

void TorrentStreamer::walkerLoop() {
    std::ofstream csv;
    if (!options.samplesCSV.empty()) {
        csv.open(options.samplesCSV, std::ios::trunc);
        if (csv) csv << kSamplesHeader << '\n';
    }
    auto previous = std::chrono::steady_clock::now();
    for (std::uint64_t n = 1; !stopping(); ++n) {
        const std::int64_t w = allocatedBytesAt(AT_FDCWD, options.saveDir.c_str());
        stats.walkAllocated.store(w);
        raiseTo(stats.sessionDirAllocatedMax, w);
        const auto t = std::chrono::steady_clock::now();
        if (n > 1) {
            const auto gap = static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(t - previous).count());
            raiseTo(stats.directoryWalkMaxGapMs, gap);
            if (gap > 100) stats.directoryWalkGapsOver100Ms.fetch_add(1);
        }
        stats.directoryWalks.fetch_add(1);
        if (n > 1 && csv.is_open() && n % 25 == 0) flushCsv(csv);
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
        previous = t;
    }
    if (csv.is_open()) {
        flushCsv(csv);
        csv.close();
    }
}

}  // namespace kestrin
