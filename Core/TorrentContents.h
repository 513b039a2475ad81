#pragma once

// What the application knows about a torrent once its metadata is parsed: the
// metadata, the `.torrent` bytes, the magnet link it came from, and one entry
// per file offered to the user. Which files are videos is decided here, once,
// by extension (`TorrentEntry::isVideo`); nothing else tests extensions.
// Immutable values; safe to hand between threads.

#include "Core/TorrentInput.h"
#include "Core/TorrentModels.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// The lower-case video file extensions, without the dot.
struct VideoCandidate {
    static const QSet<QString>& extensions();  // "mp4", "m4v", "mov", "mkv", "avi"
};

// One file offered to the user. Identified by `id`; equality over all fields.
struct TorrentEntry {
    std::int64_t id = 0;     // the file's index in the torrent
    QString name;            // last path component
    QString folder;          // path without its last component, plus "/"; empty at the top
    QString path;            // full path inside the torrent
    std::int64_t size = 0;   // bytes
    bool isVideo = false;    // lower-cased extension is in VideoCandidate::extensions()

    // The entry for one torrent file (name, folder and video flag from its path).
    static TorrentEntry fromFile(const TorrentFile& file);

    friend bool operator==(const TorrentEntry&, const TorrentEntry&) = default;
};

size_t qHash(const TorrentEntry& entry, size_t seed = 0) noexcept;

struct TorrentContents {
    // How opening goes on.
    class Start {
    public:
        enum class Kind { autoStart, noVideo, choose };

        static Start autoStart(TorrentEntry entry) { return Start(Kind::autoStart, std::move(entry)); }
        static Start noVideo() { return Start(Kind::noVideo, std::nullopt); }
        static Start choose() { return Start(Kind::choose, std::nullopt); }

        Kind kind() const { return m_kind; }
        // The entry to play at once; present exactly for autoStart.
        const std::optional<TorrentEntry>& entry() const { return m_entry; }

        friend bool operator==(const Start&, const Start&) = default;

    private:
        Start(Kind kind, std::optional<TorrentEntry> entry) : m_kind(kind), m_entry(std::move(entry)) {}
        Kind m_kind;
        std::optional<TorrentEntry> m_entry;
    };

    TorrentMetadata metadata;
    QByteArray torrentData;             // the bencoded `.torrent` the metadata came from
    std::vector<TorrentEntry> entries;  // one per non-padding file, in torrent order
    std::optional<MagnetLink> magnet;   // absent when a `.torrent` file was opened

    // Never fails.
    TorrentContents(TorrentMetadata metadata, QByteArray torrentData, std::optional<MagnetLink> magnet);

    // The video entries, in entry order.
    std::vector<TorrentEntry> videos() const;
    // No video: noVideo; exactly one entry (a video): autoStart; else choose.
    Start start() const;
};
