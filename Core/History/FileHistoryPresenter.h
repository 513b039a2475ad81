#pragma once

// The history statuses of all files of one torrent, from the stored records
// of that torrent, and the file that was played last. Pure functions.

#include "Core/FileHistoryStatus.h"
#include "Core/History/HistoryDocument.h"
#include "Core/TorrentContents.h"

#include <QHash>

#include <cstdint>
#include <optional>
#include <vector>

// File index (a TorrentEntry's id) to its status.
using FileHistoryStatusMap = QHash<std::int64_t, FileHistoryStatus>;

namespace FileHistoryPresenter {

// One status for every entry of `contents`: `notWatched` for a video,
// `notVideo` for any other file, unless a record of a played video matches
// the entry (same normalised path and length); a later record of the same
// entry replaces an earlier one.
FileHistoryStatusMap statuses(const TorrentContents& contents, const std::vector<PlaybackRecord>& records);

// The interrupted or completed file with the latest `lastPlayedAt` (a file
// without a date counts as played longest ago); among equal dates the
// smallest index. None when no file was played.
std::optional<std::int64_t> lastPlayed(const FileHistoryStatusMap& statuses);

} // namespace FileHistoryPresenter
