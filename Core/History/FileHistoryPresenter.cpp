/*
 * Tells for each file of a torrent whether it was not watched, broken off or watched to the end,
 * and finds the one played last. `statuses` first gives every entry a default and then lays the
 * matching records over it; `lastPlayed` works from such a map alone.
 */
#include "Core/History/FileHistoryPresenter.h"

#include "Core/History/HistoryIdentity.h"

namespace {

constexpr std::int64_t kEndMargin = 3000; // ms before the end that count as watched
constexpr double kWatchedFraction = 0.9;

// Whichever limit comes first decides: for 20 seconds it is the end margin at 17,000 ms, for 100
// minutes the fraction at 5,400,000 ms. Without a positive duration only the stored flag counts.
bool watchedToTheEnd(const PlaybackRecord& record)
{
    if (record.isCompleted)
        return true;
    const std::optional<std::int64_t> duration = record.durationMs;
    if (!duration || *duration <= 0)
        return false;
    return record.positionMs >= *duration - kEndMargin
        || static_cast<double>(record.positionMs) >= kWatchedFraction * static_cast<double>(*duration);
}

FileHistoryStatus statusOf(const PlaybackRecord& record)
{
    if (watchedToTheEnd(record))
        return {FileHistoryStatus::Kind::completed, std::nullopt, record.lastPlayedAt};
    const std::int64_t position = record.positionMs;
    // An interrupted file keeps that status even when its position is unusable; it just offers no
    // place to resume. A stored duration of 0 rules resuming out, as no position from 1 on lies
    // below -3000.
    const bool resumable = position >= 1 && position <= HistoryLimits::maxMediaMs
        && (!record.durationMs || position < *record.durationMs - kEndMargin);
    return {FileHistoryStatus::Kind::interrupted, resumable ? std::optional(position) : std::nullopt,
            record.lastPlayedAt};
}

} // namespace

namespace FileHistoryPresenter {

FileHistoryStatusMap statuses(const TorrentContents& contents, const std::vector<PlaybackRecord>& records)
{
    FileHistoryStatusMap map;
    map.reserve(static_cast<qsizetype>(contents.entries.size()));
    for (const TorrentEntry& entry : contents.entries)
        map.insert(entry.id, entry.isVideo ? FileHistoryStatus::notWatched : FileHistoryStatus::notVideo);
    for (const PlaybackRecord& record : records) {
        const std::optional<TorrentEntry> entry = entryMatching(contents, record.file);
        // A skipped record leaves the default from the first loop in place.
        if (!entry || !entry->isVideo || !record.hasPlayed)
            continue;
        map.insert(entry->id, statusOf(record));
    }
    return map;
}

std::optional<std::int64_t> lastPlayed(const FileHistoryStatusMap& statuses)
{
    std::optional<std::int64_t> best;
    std::optional<QDateTime> bestDate;
    // QHash has no fixed order, so every tie must be settled by date or index, or the answer could
    // change between runs.
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        const FileHistoryStatus& status = it.value();
        if (status.kind != FileHistoryStatus::Kind::interrupted && status.kind != FileHistoryStatus::Kind::completed)
            continue;
        const std::optional<QDateTime>& date = status.lastPlayedAt;
        bool better = false;
        if (!best) {
            better = true;
        } else if (date.has_value() != bestDate.has_value()) {
            better = date.has_value(); // a dated status beats an undated one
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

} // namespace FileHistoryPresenter
