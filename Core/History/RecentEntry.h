#pragma once

// The values through which torrents travel between the opening workflow and
// the history, and one entry of the recently played list. Values; any thread.

#include "Core/History/HistoryIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

// Where a playing file's torrent came from.
struct RecentSource {
    QString name;            // the torrent's display name
    QByteArray torrentData;  // the `.torrent` bytes
    std::optional<QString> magnetURI;

    friend bool operator==(const RecentSource&, const RecentSource&) = default;
};

// The kept torrent of a recent entry.
struct StoredTorrent {
    QByteArray data;  // the kept `.torrent` bytes, not validated
    std::optional<QString> magnetURI;

    friend bool operator==(const StoredTorrent&, const StoredTorrent&) = default;
};

// One recently played file. Identified by `key`.
struct RecentEntry {
    HistoryKey key;
    std::optional<QString> torrentName;
    std::int64_t positionMs = 0;
    std::optional<std::int64_t> durationMs;
    QDateTime lastPlayedAt;
    bool isCompleted = false;       // watched to the end
    bool isAvailable = false;       // a usable `.torrent` copy is kept
    bool hasMultipleFiles = false;  // the kept torrent has several files; only when available

    friend bool operator==(const RecentEntry&, const RecentEntry&) = default;
};
