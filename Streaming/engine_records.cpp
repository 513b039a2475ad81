/*
 * Builds failed read results, settles queued read jobs and assembles download maps. The readmsg
 * functions supply the error texts, and insufficientBudgetFailure goes through readFailure before
 * it adds the cache report. A finished result reaches its reader through ReadJob::complete, which
 * competes with cancel for the job's one atomic state.
 */
#include "Streaming/engine_records.h"

#include <cassert>
#include <utility>

namespace kestrin {

std::int32_t uploadLimitOption(long long requested) {
    // The range is tested on the 64-bit value before the cast, so 4294967297 gives 0 instead of
    // being narrowed to 1.
    return requested >= 1 && requested <= 2147483647LL ? static_cast<std::int32_t>(requested) : 0;
}

namespace readmsg {

std::string integrityFailed(std::int32_t piece) {
    return "piece " + std::to_string(piece) + " failed verification 4 times";
}
std::string storageFailure(std::string_view text) {
    return "storage failure: " + std::string(text);
}
std::string leasedReadFailed(std::int32_t piece) {
    return "leased read of piece " + std::to_string(piece) + " failed";
}
std::string noReadLease(std::int32_t piece) {
    return "no read lease for piece " + std::to_string(piece);
}
std::string pieceTimedOut(std::int32_t piece) {
    return "piece " + std::to_string(piece) + " did not become available";
}
std::string torrentStopped(std::string_view text) {
    return "the engine stopped the torrent: " + std::string(text);
}
std::string insufficientBudget(ShortfallReason reason) {
    return std::string("the cache budget cannot hold the data this read needs (") + to_string(reason) + ")";
}
std::string volumeFull(std::string_view text) {
    return std::string(kVolumeFull) + ": " + std::string(text);
}

}  // namespace readmsg

ReadResult readFailure(ReadError error, std::string message, std::int32_t piece) {
    // Active only in builds without NDEBUG; `ok` keeps its default of false either way.
    assert(error != ReadError::none);
    ReadResult result;
    result.error = error;
    result.message = std::move(message);
    result.piece = piece;
    return result;
}

ReadResult insufficientBudgetFailure(std::int32_t piece, const CachePressureReport& report) {
    ReadResult result = readFailure(ReadError::insufficientBudget, readmsg::insufficientBudget(report.shortfall), piece);
    result.hasPressure = true;
    result.pressure = report;
    // Must follow the copy, which would otherwise bring back the report's own state.
    result.pressure.state = CacheState::insufficient;
    return result;
}

bool ReadJob::complete(ReadResult result) {
    std::int32_t expected = kPending;
    // The strong form never fails spuriously, so false means the job really left pending. The
    // state changes first, so pending() is already false inside the callback.
    if (!state.compare_exchange_strong(expected, kCompleted, std::memory_order_acq_rel)) return false;
    if (callback) callback(std::move(result));
    return true;
}

bool ReadJob::cancel() {
    std::int32_t expected = kPending;
    return state.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel);
}

RecoveryLevel recoveryLevelFrom(std::int32_t value) {
    if (value <= 0) return RecoveryLevel::refreshDemand;
    if (value == 1) return RecoveryLevel::reconnect;
    return RecoveryLevel::dropConnections;
}

void appendRun(DownloadMap& map, std::int64_t offset, std::int64_t length, std::uint8_t kind) {
    if (length <= 0 || kind == 0) return;
    if (!map.runs.empty()) {
        MapRun& last = map.runs.back();
        // With a last run of {0, 100, kind 1}, appending (100, 50, 1) lengthens it to 150, while
        // (100, 50, 2) or (120, 50, 1) starts a new run.
        if (last.kind == kind && last.offset + last.length == offset) {
            last.length += length;
            return;
        }
    }
    map.runs.push_back(MapRun{offset, length, kind});
}

}  // namespace kestrin
