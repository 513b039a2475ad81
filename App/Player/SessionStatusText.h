#pragma once

// SessionStatusText: the texts of the session's transfer figures, shared by
// the status chip and the session info popover, and the set of items the
// chip shows (StatusChipContent). Pure functions of their arguments and the
// default locale.

#include "Core/Session/SessionStatus.h"

#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

// Which items the status chip shows, in drawing order.
struct StatusChipContent {
    bool showsBuffering = false;
    bool showsDownload = false;
    bool showsUpload = false;
    bool showsPeers = false;
    bool showsCache = false;
    bool showsCPU = false;

    // Buffering, or any figure item while a status exists.
    bool showsStatistics(bool hasStatus) const;

    // The chip's items, or nothing when there is no chip: none with
    // statistics off; while rebuffering the indicator, the download rate
    // once a status exists, upload and peers only with the chrome visible;
    // otherwise the four figures (and CPU when asked) with a status and the
    // chrome visible.
    static std::optional<StatusChipContent> make(bool showsTransferStatistics, bool showsCPULoad, bool isRebuffering,
                                                 bool hasStatus, bool isChromeVisible);

    friend bool operator==(const StatusChipContent&, const StatusChipContent&) = default;
};

namespace SessionStatusText {

// "—" while a figure is not measured yet.
QString missing();

// A fraction as a whole percentage in the locale's own form ("45%", "45 %").
QString percent(double fraction, const QLocale& locale = QLocale());

// The CPU value rounded half away from zero and capped at 999, before any
// conversion to an integer.
std::int64_t cpuValue(double percent);
// "13%" in the chip; "—" when not measured.
QString cpu(const SessionStatus& status);
// "13%" in the CPU tooltip, plain digits; "—" when not measured.
QString cpuPercent(const SessionStatus& status);

// "14 peers".
QString peers(int count);

// The chip's cache figure: "1024 KB", "999 MB", "1.0 GB"; no grouping.
QString cacheUsed(std::int64_t bytes, const QLocale& locale = QLocale());
// "312 MB of 1 GB" for the info popover.
QString cache(const SessionStatus& status);

// A rate in the status's unit, or "—".
QString downloadRate(const SessionStatus& status);
QString uploadRate(const SessionStatus& status);

// "Download 1.2 MB/s, upload 80 KB/s, 14 peers, cache 312 MB".
QString summary(const SessionStatus& status);
// The chip's spoken value for its items; empty with nothing to say.
QString summary(const StatusChipContent& content, const std::optional<SessionStatus>& status);

} // namespace SessionStatusText
