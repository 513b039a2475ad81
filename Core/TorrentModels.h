#pragma once

// The application's value model of one parsed torrent. Built once per parse,
// on a native worker lane, from the façade's metadata; the constructor is the
// application's only check of the torrent's geometry and file table, and
// whatever passes it is trusted by the contents, the file tree, the history
// and the opening workflow. Immutable values; safe to hand between threads.

#include "Bridge/KNTorrentBridge.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The version 1 and version 2 info-hashes as lower-case hexadecimal, as the
// façade supplies them (not re-checked). Used as a dictionary key; an absent
// value differs from every text.
struct InfoHashes {
    std::optional<QString> v1;  // 40 digits
    std::optional<QString> v2;  // 64 digits

    friend bool operator==(const InfoHashes&, const InfoHashes&) = default;
};

size_t qHash(const InfoHashes& hashes, size_t seed = 0) noexcept;

// One file of the torrent's byte space, padding files included.
struct TorrentFile {
    std::int64_t index = 0;   // 0-based position in the file list
    QString path;             // components separated by "/"
    std::int64_t length = 0;  // bytes
    std::int64_t offset = 0;  // first byte in the torrent's byte space
    bool isPadding = false;   // filler that aligns the next file; never offered to the user

    friend bool operator==(const TorrentFile&, const TorrentFile&) = default;
};

size_t qHash(const TorrentFile& file, size_t seed = 0) noexcept;

// A parsed torrent. No equality.
//
// Invariants of every value made by `fromBridge`: pieceLength > 0,
// pieceCount > 0, totalSize > 0; files not empty; files[i].index == i,
// length >= 0, offset >= 0 and offset + length <= totalSize (no overflow).
struct TorrentMetadata {
    QString name;
    InfoHashes infoHashes;
    std::int64_t pieceLength = 0;
    std::int64_t pieceCount = 0;
    std::int64_t totalSize = 0;
    bool isPrivate = false;
    std::vector<TorrentFile> files;
    // The façade object the value was built from, held for its whole life.
    std::shared_ptr<const KNTorrentMetadata> native;

    // Builds and checks the value. Throws KestrinError::invalidMetadata with
    // "Torrent has no data" (no geometry or no files) or
    // "File <i> lies outside the torrent" (first offending position i).
    // REQUIRES: bridge is not null.
    static TorrentMetadata fromBridge(std::shared_ptr<const KNTorrentMetadata> bridge);

    // The files that are not padding, in file order with their own indices.
    std::vector<TorrentFile> playableFiles() const;
};

template <>
struct std::hash<InfoHashes> {
    size_t operator()(const InfoHashes& hashes) const noexcept { return qHash(hashes); }
};
