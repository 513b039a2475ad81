#pragma once

// PlaylistRow: what one video row of the playlist shows about its file:
// playing now (with the live position), being started by a switch, watched,
// stopped part-way, or never played; and the row's texts.

#include "Core/FileHistoryStatus.h"
#include "Core/TorrentContents.h"

#include <QCoreApplication>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

struct PlaylistRow {
    Q_DECLARE_TR_FUNCTIONS(PlaylistRow)

public:
    enum class Kind { nowPlaying, interrupted, starting, watched, notWatched };
    struct State {
        Kind kind = Kind::notWatched;
        std::int64_t positionMs = 0;                  // nowPlaying
        std::int64_t durationMs = 0;                  // nowPlaying
        std::optional<std::int64_t> stoppedAtMs;      // interrupted
        friend bool operator==(const State&, const State&) = default;
    };

    TorrentEntry entry;
    State state;

    // One row per video, keyed by entry id: the playing file (while no switch
    // is pending), the switch's target, else the file's history status.
    static QHash<std::int64_t, PlaylistRow> rows(const std::vector<TorrentEntry>& videos, std::int64_t currentID,
                                                 std::optional<std::int64_t> switchingTo,
                                                 const QHash<std::int64_t, FileHistoryStatus>& statuses,
                                                 std::int64_t positionMs, std::int64_t durationMs);

    // The second line and the screen reader's value.
    QString metaText() const;
    QString spokenValue() const;

    // The texts the panel's header and footer show.
    static QString headerText(const QString& torrentName, std::int64_t videoCount);
    static QString footerText(std::int64_t entryCount, std::int64_t videoCount);

    // The shared clock texts ("1:05", "1:02:03") and their spoken form.
    static QString clock(std::int64_t milliseconds);
    static QString spokenClock(std::int64_t milliseconds);
    // The file-size text (decimal units).
    static QString size(std::int64_t bytes);

    friend bool operator==(const PlaylistRow&, const PlaylistRow&) = default;
};
