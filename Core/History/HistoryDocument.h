#pragma once

// The whole playback history in memory, as one value: torrents with their
// file records, the time the recent list was last cleared, and how many bad
// parts the reader dropped. HistoryCodec turns it into the bytes of
// "playback-history.json" and back. Values; any thread.

#include "Core/History/HistoryIdentity.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace HistoryLimits {
// 366 days: the largest stored duration and position.
constexpr std::int64_t maxMediaMs = 31'622'400'000;
// Display names, in user-perceived characters (extended grapheme clusters).
constexpr qsizetype maxNameCharacters = 1024;
// Magnet links, in UTF-8 bytes.
constexpr qsizetype maxMagnetBytes = 4096;
} // namespace HistoryLimits

// The stored position and completion of one file.
struct PlaybackRecord {
    FileIdentity file;
    std::int64_t positionMs = 0;            // 0..maxMediaMs, <= durationMs when known, 0 when completed
    std::optional<std::int64_t> durationMs; // 1..maxMediaMs
    QDateTime lastPlayedAt;                 // UTC, milliseconds
    bool hasPlayed = false;
    bool isCompleted = false;               // implies hasPlayed
    std::optional<QDateTime> removedFromRecentsAt;

    friend bool operator==(const PlaybackRecord&, const PlaybackRecord&) = default;
};

// Orders file identities by path in code-point order, then by length.
struct FileIdentityOrder {
    bool operator()(const FileIdentity& a, const FileIdentity& b) const
    {
        if (a.path() != b.path())
            return utf8Less(a.path(), b.path());
        return a.length() < b.length();
    }
};

struct HistoryDocument {
    struct TorrentEntry {
        TorrentIdentity identity;
        // One record per file; each record's `file` equals its key.
        std::map<FileIdentity, PlaybackRecord, FileIdentityOrder> files;
        std::optional<QString> name;       // at most maxNameCharacters
        std::optional<QString> magnetURI;  // at most maxMagnetBytes

        // The latest lastPlayedAt of the records; none without records.
        std::optional<QDateTime> lastPlayedAt() const;

        friend bool operator==(const TorrentEntry&, const TorrentEntry&) = default;
    };

    std::vector<TorrentEntry> torrents;  // no particular order in memory
    std::optional<QDateTime> recentsClearedAt;
    int discarded = 0;                   // dropped by the reader; never written

    friend bool operator==(const HistoryDocument&, const HistoryDocument&) = default;
};
