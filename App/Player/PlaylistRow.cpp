/*
 * Chooses one state for each video and words it for the screen and for the screen reader. rows()
 * weighs the pending switch, the playing file and the history in that order of precedence, and
 * stores only the fields that the chosen kind uses. metaText() and spokenValue() then switch over
 * the same kinds, so a new kind needs a case in both.
 */
#include "App/Player/PlaylistRow.h"

#include "Core/Format/Format.h"


#include <algorithm>

// A pending switch takes the playing mark away from the current file. With file 3 playing and a
// switch to 7 pending, 7 is `starting` and 3 falls back to its history status; with none pending,
// 3 is `nowPlaying`.
QHash<std::int64_t, PlaylistRow> PlaylistRow::rows(const std::vector<TorrentEntry>& videos, std::int64_t currentID,
                                                   std::optional<std::int64_t> switchingTo,
                                                   const QHash<std::int64_t, FileHistoryStatus>& statuses,
                                                   std::int64_t positionMs, std::int64_t durationMs)
{
    QHash<std::int64_t, PlaylistRow> result;
    result.reserve(static_cast<qsizetype>(videos.size()));
    for (const auto& entry : videos) {
        State state;
        if (!switchingTo && entry.id == currentID) {
            state.kind = Kind::nowPlaying;
            state.positionMs = positionMs;
            state.durationMs = durationMs;
        } else if (switchingTo && entry.id == *switchingTo) {
            state.kind = Kind::starting;
        } else {
            // A file without a history entry gets a default-constructed status and goes through
            // the same switch.
            const FileHistoryStatus status = statuses.value(entry.id, FileHistoryStatus{});
            switch (status.kind) {
            case FileHistoryStatus::Kind::interrupted:
                state.kind = Kind::interrupted;
                state.stoppedAtMs = status.resumePositionMs;
                break;
            case FileHistoryStatus::Kind::completed:
                state.kind = Kind::watched;
                break;
            case FileHistoryStatus::Kind::notWatched:
            case FileHistoryStatus::Kind::notVideo:
                state.kind = Kind::notWatched;
                break;
            }
        }
        // Inserting replaces, so if two entries shared an id the later one would win.
        result.insert(entry.id, PlaylistRow{entry, state});
    }
    return result;
}

QString PlaylistRow::clock(std::int64_t milliseconds)
{
    return Format::clock(milliseconds);
}

QString PlaylistRow::spokenClock(std::int64_t milliseconds)
{
    return Format::spokenClock(milliseconds);
}

QString PlaylistRow::size(std::int64_t bytes)
{
    return Format::byteCount(bytes, Format::ByteCountStyle::file);
}

QString PlaylistRow::metaText() const
{
    switch (state.kind) {
    case Kind::nowPlaying:
        // A duration below 1 ms counts as not known yet, which avoids a text such as "0:05 of
        // 0:00".
        if (state.durationMs < 1)
            return tr("Now playing");
        return tr("Now playing · %1 of %2").arg(clock(state.positionMs), clock(state.durationMs));
    case Kind::interrupted:
        // Without a stored position the text says only that the file was played.
        if (!state.stoppedAtMs)
            return tr("%1 · Played").arg(size(entry.size));
        return tr("%1 · Stopped at %2").arg(size(entry.size), clock(*state.stoppedAtMs));
    // The visible line adds nothing to the size because the delegate draws a spinner for this
    // kind; spokenValue() has to say it in words.
    case Kind::starting:
        return size(entry.size);
    case Kind::watched:
        return tr("%1 · Watched").arg(size(entry.size));
    case Kind::notWatched:
        return size(entry.size);
    }
    return {};
}

QString PlaylistRow::spokenValue() const
{
    switch (state.kind) {
    case Kind::nowPlaying:
        if (state.durationMs < 1)
            return tr("Now playing");
        return tr("Now playing, %1 of %2").arg(spokenClock(state.positionMs), spokenClock(state.durationMs));
    case Kind::interrupted:
        if (!state.stoppedAtMs)
            return tr("%1, played").arg(size(entry.size));
        return tr("%1, stopped at %2").arg(size(entry.size), spokenClock(*state.stoppedAtMs));
    case Kind::starting:
        return tr("%1, starting").arg(size(entry.size));
    case Kind::watched:
        return tr("%1, watched").arg(size(entry.size));
    case Kind::notWatched:
        return tr("%1, not watched").arg(size(entry.size));
    }
    return {};
}

// tr() fills in the count before arg() inserts the name, so a percent sign in a torrent's name is
// left as it is.
QString PlaylistRow::headerText(const QString& torrentName, std::int64_t videoCount)
{
    //: Playlist header: torrent name and its number of videos
    return tr("%1 · %Ln videos", nullptr, static_cast<int>(videoCount)).arg(torrentName);
}

QString PlaylistRow::footerText(std::int64_t entryCount, std::int64_t videoCount)
{
    const QString tail = tr("Choosing another file saves your position and ends the current session.");
    // With 5 entries and 3 videos the text speaks of 2 hidden files. When all entries are videos,
    // only the closing sentence is shown.
    if (entryCount > videoCount) {
        return tr("%Ln other files aren’t videos and are hidden.", nullptr, static_cast<int>(entryCount - videoCount))
            + QLatin1Char(' ') + tail;
    }
    return tail;
}
