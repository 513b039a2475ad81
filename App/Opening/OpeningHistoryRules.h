#pragma once

// The history rules the opening workflow applies to stored records: the
// resume plan of a file about to start, the status of every file of a
// torrent, and the file played last. They belong to the playback history
// (ResumePolicy::plan, FileHistoryPresenter); this is the one place the
// workflow reaches them, so it follows the history's own types when those
// exist. Pure functions; any thread.

#include "Core/FileHistoryStatus.h"
#include "Core/History/HistoryDocument.h"
#include "Core/TorrentContents.h"

#include <QHash>

#include <cstdint>
#include <optional>
#include <vector>

namespace OpeningHistoryRules {

struct ResumePlan {
    // Present: resume there; absent: from the beginning.
    std::optional<std::int64_t> positionMs;
    std::optional<std::int64_t> durationMs;
    friend bool operator==(const ResumePlan&, const ResumePlan&) = default;
};

ResumePlan plan(const std::optional<PlaybackRecord>& record);

// One status per entry: videos notWatched, others notVideo, then the played
// records that match a video entry.
QHash<std::int64_t, FileHistoryStatus> statuses(const TorrentContents& contents,
                                                const std::vector<PlaybackRecord>& records);

// The most recently played file (undated loses; ties: smaller index).
std::optional<std::int64_t> lastPlayed(const QHash<std::int64_t, FileHistoryStatus>& statuses);

} // namespace OpeningHistoryRules
