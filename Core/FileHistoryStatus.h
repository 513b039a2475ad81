#pragma once

// The playback-history status of one file of the current torrent, shown
// beside it in file lists. The file tree reads only `kind`, and only for
// video entries: `completed` counts as watched and played, `interrupted` as
// played only. A value; safe to copy between threads.

#include <QDateTime>

#include <cstdint>
#include <optional>

struct FileHistoryStatus {
    enum class Kind { notWatched, interrupted, completed, notVideo };

    Kind kind = Kind::notWatched;
    std::optional<std::int64_t> resumePositionMs;
    std::optional<QDateTime> lastPlayedAt;

    friend bool operator==(const FileHistoryStatus&, const FileHistoryStatus&) = default;
};
