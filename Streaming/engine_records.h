#pragma once

// Value records that cross the boundary of the torrent streamer: construction
// options, read results and their numbered errors, queued read jobs, recovery
// levels and the snapshots the application polls. The façade maps results to
// its own errors by ReadError number, so numbers and texts here are fixed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Streaming/cache_pressure.h"
#include "Streaming/swarm_network.h"

namespace kestrin {

struct StreamerOptions {
    std::string label = "A";
    std::string torrentPath;                 // read only when torrentData is empty
    std::vector<std::uint8_t> torrentData;   // bencoded .torrent; wins over torrentPath
    std::string saveDir;
    std::int32_t fileIndex = -1;             // negative: first playable file
    std::string verifyFile;
    std::string samplesCSV;
    std::string eventsLog;
    SwarmNetwork network;                    // loopback only, port 0, no DHT, no peers
    std::int64_t budgetBytes = 536870912;    // 512 MiB
    std::int32_t aheadPieces = 64;           // negative: 64 MiB worth of pieces
    std::int32_t behindPieces = 16;          // negative: 16 MiB worth of pieces
    bool capacityPrefetch = false;
    bool diagnostics = false;
    std::int32_t uploadRateLimit = 0;        // bytes/s; 0 or negative: unlimited
    // How long a read waits for a piece while the network is reachable.
    std::int64_t readTimeoutMs = 120000;
    // The clock the read time-out counts with, in milliseconds on a steady
    // scale (a test seam). Empty: the steady clock.
    std::function<std::int64_t()> clock;
};

// The upload limit stored in StreamerOptions for a limit the façade was given:
// the value itself when it lies in 1 to 2147483647, else 0 (unlimited).
std::int32_t uploadLimitOption(long long requested);

enum class ReadError : std::int32_t {
    none = 0,
    outOfRange = 1,
    tooLarge = 2,
    queueFull = 3,
    unknownConsumer = 4,
    stopped = 5,
    superseded = 6,
    integrityFailed = 7,
    storageFailed = 8,
    timedOut = 9,
    torrentError = 10,
    unmappable = 11,
    insufficientBudget = 12,
    diskFull = 13,
};

// The fixed message texts. Complete texts are constants; the others are built
// by the functions below, exactly as the façade and the tests expect them.
namespace readmsg {
inline constexpr std::string_view kRangeOutsideFile = "range outside the file";
inline constexpr std::string_view kNoSuchFile = "no such file";
inline constexpr std::string_view kReadTooLarge = "read larger than the per-read limit";
inline constexpr std::string_view kSubtitleTooLarge = "the file is larger than the subtitle limit";
inline constexpr std::string_view kReadQueueFull = "read queue full";
inline constexpr std::string_view kSubtitleQueueFull = "too many subtitle files queued";
inline constexpr std::string_view kUnknownConsumer = "unknown or closed consumer";
inline constexpr std::string_view kStopped = "the session was stopped";
inline constexpr std::string_view kSuperseded = "a seek made this read obsolete";
inline constexpr std::string_view kSubtitleNotStored = "the subtitle file could not be stored";
inline constexpr std::string_view kRangeUnmappable = "range cannot be mapped to pieces";
inline constexpr std::string_view kFileUnmappable = "the file cannot be mapped to pieces";
inline constexpr std::string_view kNoRoomForSubtitle = "the cache has no room for the subtitle file";
inline constexpr std::string_view kVolumeFull = "the volume is out of space";

std::string integrityFailed(std::int32_t piece);     // "piece <N> failed verification 4 times"
std::string storageFailure(std::string_view text);   // "storage failure: <text>"
std::string leasedReadFailed(std::int32_t piece);    // "leased read of piece <N> failed"
std::string noReadLease(std::int32_t piece);         // "no read lease for piece <N>"
std::string pieceTimedOut(std::int32_t piece);       // "piece <N> did not become available"
std::string torrentStopped(std::string_view text);   // "the engine stopped the torrent: <text>"
std::string insufficientBudget(ShortfallReason reason);
std::string volumeFull(std::string_view text);       // "the volume is out of space: <text>"
}  // namespace readmsg

struct ReadResult {
    bool ok = false;
    ReadError error = ReadError::none;
    std::string message;
    std::int32_t piece = -1;
    std::vector<std::uint8_t> data;     // successful read: exactly the bytes asked for
    std::string path;                   // successful companion fetch: stored file
    std::int64_t size = 0;              // successful companion fetch: its length
    bool hasPressure = false;           // only on insufficientBudget after a wait
    CachePressureReport pressure;       // zero unless hasPressure
};

// A failed result. REQUIRES: error != none.
ReadResult readFailure(ReadError error, std::string message, std::int32_t piece = -1);

// The result of a read that waited and met an insufficient cache: carries a
// copy of `report` with its state forced to insufficient.
ReadResult insufficientBudgetFailure(std::int32_t piece, const CachePressureReport& report);

// One queued or running read or companion fetch, always held by shared_ptr
// (the streamer exposes it as TorrentStreamer::ReadJob). `state` leaves
// pending exactly once: complete() and cancel() race through one
// compare-and-swap, so the callback runs at most once and never after cancel.
struct ReadJob {
    static constexpr std::int32_t kPending = 0;
    static constexpr std::int32_t kCompleted = 1;
    static constexpr std::int32_t kCancelled = 2;

    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::function<void(ReadResult)> callback;  // may be empty
    std::uint64_t consumer = 0;
    std::uint64_t request = 0;
    std::uint64_t generation = 0;
    std::atomic<std::int32_t> state{kPending};

    ReadJob() = default;
    ReadJob(const ReadJob&) = delete;
    ReadJob& operator=(const ReadJob&) = delete;

    // Moves pending -> completed and runs the callback on the calling thread.
    // Returns false (and runs nothing) when the job already left pending.
    bool complete(ReadResult result);
    // Moves pending -> cancelled; the callback will never run.
    bool cancel();
    bool pending() const { return state.load(std::memory_order_acquire) == kPending; }
};

enum class RecoveryLevel : std::int32_t {
    refreshDemand = 0,
    reconnect = 1,
    dropConnections = 2,
};

// Values above 2 act as dropConnections, negative ones as refreshDemand.
RecoveryLevel recoveryLevelFrom(std::int32_t value);

struct StreamStatus {
    std::int64_t payloadDownloaded = 0;
    std::int64_t payloadUploaded = 0;
    std::int32_t peers = 0;
    std::int64_t allocatedBytes = 0;
    std::int64_t budgetBytes = 0;
    std::int64_t aheadBytes = 0;

    bool operator==(const StreamStatus&) const = default;
};

struct DemandProgress {
    std::int32_t requiredPieces = 0;
    std::uint64_t progress = 0;
    std::uint64_t epoch = 0;

    bool operator==(const DemandProgress&) const = default;
};

struct MapRun {
    static constexpr std::uint8_t kCached = 1;       // available in the store
    static constexpr std::uint8_t kDownloading = 2;  // reserved, filling or written

    std::int64_t offset = 0;   // file-relative
    std::int64_t length = 0;   // > 0
    std::uint8_t kind = 0;

    bool operator==(const MapRun&) const = default;
};

struct DownloadMap {
    std::int64_t totalBytes = 0;
    std::int64_t readerOffset = 0;
    std::vector<MapRun> runs;   // ascending, disjoint, same-kind neighbours merged

    bool operator==(const DownloadMap&) const = default;
};

// Appends [offset, offset + length) of `kind` to `map.runs`, merging it with
// the last run when that run has the same kind and ends exactly at `offset`.
// Ranges with length <= 0 or kind 0 (a gap) are ignored.
// REQUIRES: ranges are appended in ascending offset order.
void appendRun(DownloadMap& map, std::int64_t offset, std::int64_t length, std::uint8_t kind);

}  // namespace kestrin
