#pragma once

// The transfer status of the running playback session: the raw counters a
// session reports (SessionCounters, through SessionCounterSource) and the
// live status the player window shows (SessionStatus), with the display
// unit of each rate (SpeedUnit). Values, except the source interface.

#include "Core/Async/Cancellation.h"
#include "Core/Session/DownloadMap.h"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

// One reading of the engine's counters.
struct SessionCounters {
    std::int64_t payloadDownloaded = 0; // bytes since the session started
    std::int64_t payloadUploaded = 0;   // bytes since the session started
    int peers = 0;                      // connected peers
    std::int64_t allocatedBytes = 0;    // cache space in use
    std::int64_t budgetBytes = 0;       // cache budget of the session
    std::int64_t aheadBytes = 0;        // bytes available ahead of the reader
    std::optional<DownloadMap> downloadMap;

    friend bool operator==(const SessionCounters&, const SessionCounters&) = default;
};

// Decimal units: 1 kilobyte = 1000 bytes, 1 megabyte = 1,000,000 bytes.
enum class SpeedUnit : std::uint8_t { kilobytes, megabytes, gigabytes };

// The unit to show `bytesPerSecond` in, after `previous`: a rate moves up a
// unit when it reaches 1000 of the current unit and back down only when it
// falls below 900 of the next smaller one.
SpeedUnit nextSpeedUnit(std::int64_t bytesPerSecond, std::optional<SpeedUnit> previous) noexcept;

struct SessionStatus {
    std::optional<std::int64_t> downloadRate; // bytes/s over the last poll; absent on a session's first poll
    std::optional<std::int64_t> uploadRate;
    std::optional<SpeedUnit> downloadUnit;    // absent exactly when downloadRate is
    std::optional<SpeedUnit> uploadUnit;
    int peers = 0;
    std::int64_t cacheUsed = 0;
    std::int64_t cacheBudget = 0;
    std::int64_t aheadBytes = 0;
    std::optional<DownloadMap> downloadMap;
    // CPU time of the whole process as a share of wall time since the
    // previous poll, in percent (above 100 on several cores).
    std::optional<double> cpuPercent;

    friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

// What the status model polls; the playback session implements it.
class SessionCounterSource {
public:
    virtual ~SessionCounterSource() = default;
    // The counters, or nothing once the session has stopped, when the reading
    // failed, or when `cancellation` was cancelled. Never throws.
    // REQUIRES: awaited on a thread with an event loop.
    virtual QCoro::Task<std::optional<SessionCounters>> sessionCounters(Async::Cancellation cancellation) = 0;
};
