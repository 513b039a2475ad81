// Torrent input: validated magnet links, the two ways a torrent enters the
// application, and the size-limited reader of `.torrent` files.
//
// Thread: every function here is pure or blocks only on one file read; all may
// be called on any thread. Nothing touches the network or the engine.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <variant>

// A magnet link that passed validation. Compared field by field.
struct MagnetLink {
    // The link as accepted: trimmed of surrounding white space and line breaks,
    // every space replaced by "%20", otherwise exactly as written (letter case
    // of the scheme and of every parameter kept). This is what the engine gets.
    QString uri;
    // The "dn" parameter, when the link has a usable one.
    std::optional<QString> displayName;
    // Lower case: 40 hexadecimal digits or 32 base-32 characters (version 1),
    // or 64 hexadecimal digits (version 2, SHA-256).
    QString infoHash;

    // Largest accepted link, in UTF-8 bytes after trimming.
    static constexpr qsizetype maxBytes = 65536;

    // Accepts or rejects `text`; no reason is given for a rejection.
    //
    // The query is checked against RFC 3986 (query = *( pchar / "/" / "?" ),
    // pct-encoded = "%" HEXDIG HEXDIG, likewise the fragment), with one
    // allowance: non-ASCII characters are accepted as they are (RFC 3987
    // iquery), because real links carry raw UTF-8 display names. Items are
    // split at "&" and at their first "="; names and values are
    // percent-decoded as UTF-8 ("+" is not a space at this stage). A decoded
    // value that is not UTF-8 counts as absent.
    static std::optional<MagnetLink> parse(const QString& text);

    bool operator==(const MagnetLink&) const = default;
};

// How a torrent enters: a `.torrent` file on disk or a magnet link.
class TorrentInput {
public:
    static TorrentInput torrentFile(QUrl url) { return TorrentInput(std::move(url)); }
    static TorrentInput magnet(MagnetLink link) { return TorrentInput(std::move(link)); }

    // A file URL (whatever its name) gives `torrentFile`; any other URL gives
    // `magnet` when its absolute text is an acceptable magnet link, else nothing.
    static std::optional<TorrentInput> fromUrl(const QUrl& url);

    bool isTorrentFile() const { return std::holds_alternative<QUrl>(m_value); }
    bool isMagnet() const { return std::holds_alternative<MagnetLink>(m_value); }
    // REQUIRES: the matching is…() is true.
    const QUrl& fileUrl() const { return std::get<QUrl>(m_value); }
    const MagnetLink& magnetLink() const { return std::get<MagnetLink>(m_value); }

    bool operator==(const TorrentInput&) const = default;

private:
    explicit TorrentInput(QUrl url) : m_value(std::move(url)) {}
    explicit TorrentInput(MagnetLink link) : m_value(std::move(link)) {}

    std::variant<QUrl, MagnetLink> m_value;
};

// Reads a `.torrent` file into memory within a caller-given limit. Stateless.
class TorrentFileReader {
public:
    enum class Failure {
        unreadable,  // no such file, not a regular file, no permission, read error, no data
        tooLarge,    // larger than the limit, by the file system's report or by the read
    };
    using Result = std::variant<QByteArray, Failure>;

    // The limit the opening workflow passes: 16 MiB.
    static constexpr std::int64_t openingLimit = 16 * 1024 * 1024;

    // Returns the file's bytes (at most `maxBytes`) or a failure; never partial
    // data. Blocks for one file read. An empty file is `unreadable`.
    // REQUIRES: 0 <= maxBytes < INT64_MAX; a limit outside that range fails
    // with `unreadable` without touching the file.
    static Result read(const QUrl& url, std::int64_t maxBytes);
};
