#pragma once

// The playback-history status of one file of the current torrent, shown
// beside it in file lists. The file tree reads only `kind`, and only for
// video entries: `completed` counts as watched and played, `interrupted` as
// played only. A value; safe to copy between threads.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

struct FileHistoryStatus {
    enum class Kind { notWatched, interrupted, completed, notVideo };

    Kind kind = Kind::notWatched;
    // Where an interrupted file would resume; none when it starts from the beginning.
    std::optional<std::int64_t> resumePositionMs;
    std::optional<QDateTime> lastPlayedAt;

    static const FileHistoryStatus notWatched;
    static const FileHistoryStatus notVideo;

    // The short text beside the file ("—", "Played · stopped at 1:30", "Watched", …).
    QString progressText() const;
    // The accessibility value ("Played, stopped at 1 minute, 30 seconds", …).
    QString spokenValue() const;
    // The accessibility hint: what playing the file will do.
    QString hint() const;

    friend bool operator==(const FileHistoryStatus&, const FileHistoryStatus&) = default;
};
