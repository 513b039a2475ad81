#include "App/Opening/OpeningHistoryRules.h"

#include "Core/History/HistoryIdentity.h"

namespace OpeningHistoryRules {

namespace {
constexpr std::int64_t maxPositionMs = 31622400000;
constexpr std::int64_t endSlackMs = 3000;
} // namespace

ResumePlan plan(const std::optional<PlaybackRecord>& record)
{
    if (!record || !record->hasPlayed || record->isCompleted)
        return {};
    const std::int64_t position = record->positionMs;
    if (position < 1 || position > maxPositionMs)
        return {};
    if (record->durationMs) {
        const std::int64_t duration = *record->durationMs;
        if (duration <= 0 || position >= duration - endSlackMs
            || static_cast<double>(position) >= 0.9 * static_cast<double>(duration))
            return {};
    }
    return {position, record->durationMs};
}

QHash<std::int64_t, FileHistoryStatus> statuses(const TorrentContents& contents,
                                                const std::vector<PlaybackRecord>& records)
{
    QHash<std::int64_t, FileHistoryStatus> map;
    for (const TorrentEntry& entry : contents.entries) {
        FileHistoryStatus status;
        status.kind = entry.isVideo ? FileHistoryStatus::Kind::notWatched : FileHistoryStatus::Kind::notVideo;
        map.insert(entry.id, status);
    }
    for (const PlaybackRecord& record : records) {
        const std::optional<TorrentEntry> entry = entryMatching(contents, record.file);
        if (!entry || !entry->isVideo || !record.hasPlayed)
            continue;
        FileHistoryStatus status;
        status.lastPlayedAt = record.lastPlayedAt;
        const std::int64_t position = record.positionMs;
        const std::optional<std::int64_t> duration = record.durationMs;
        const bool nearEnd = duration && *duration > 0
            && (position >= *duration - endSlackMs
                || static_cast<double>(position) >= 0.9 * static_cast<double>(*duration));
        if (record.isCompleted || nearEnd) {
            status.kind = FileHistoryStatus::Kind::completed;
        } else {
            status.kind = FileHistoryStatus::Kind::interrupted;
            if (position >= 1 && position <= maxPositionMs && (!duration || position < *duration - endSlackMs))
                status.resumePositionMs = position;
        }
        map.insert(entry->id, status);
    }
    return map;
}

std::optional<std::int64_t> lastPlayed(const QHash<std::int64_t, FileHistoryStatus>& statuses)
{
    std::optional<std::int64_t> best;
    std::optional<QDateTime> bestDate;
    for (auto it = statuses.constBegin(); it != statuses.constEnd(); ++it) {
        const FileHistoryStatus& status = it.value();
        if (status.kind != FileHistoryStatus::Kind::interrupted && status.kind != FileHistoryStatus::Kind::completed)
            continue;
        const std::optional<QDateTime>& date = status.lastPlayedAt;
        bool better = false;
        if (!best) {
            better = true;
        } else if (date.has_value() != bestDate.has_value()) {
            better = date.has_value();
        } else if (date && *date != *bestDate) {
            better = *date > *bestDate;
        } else {
            better = it.key() < *best;
        }
        if (better) {
            best = it.key();
            bestDate = date;
        }
    }
    return best;
}

} // namespace OpeningHistoryRules
