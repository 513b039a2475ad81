#pragma once

// Torrent façade: parsing of `.torrent` bytes into a metadata object with its
// file table and piece geometry. Engine side: plain C++, no Qt.
//
// Thread: `KNTorrentBridge::parseTorrentData` blocks and is refused on the
// GUI thread and on the shared pool (code 7); run it on a native worker lane.
// `KNTorrentMetadata` is immutable and may be read from any thread.

#include "Bridge/KNBridgeSupport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace libtorrent {
class torrent_info;
}

// Parses `.torrent` bytes with libtorrent's default limits. Null plus code 1
// (the parser's message, category and value) when they do not parse or
// describe no files. Not guarded; may throw what libtorrent throws.
std::shared_ptr<libtorrent::torrent_info> KNParseInfo(std::span<const std::uint8_t> bytes, KNError* error);

// One file of the torrent's byte space, padding files included.
struct KNTorrentFile {
    std::int64_t index = 0;   // position in the torrent's file list
    std::string path;         // UTF-8; "name/folders/file" (multi-file) or the file name
    std::int64_t length = 0;  // bytes
    std::int64_t offset = 0;  // first byte in the torrent's byte space
    bool isPadding = false;

    friend bool operator==(const KNTorrentFile&, const KNTorrentFile&) = default;
};

// The part of one piece that a file range covers.
struct KNPieceSpan {
    std::int32_t piece = 0;
    std::int32_t offsetInPiece = 0;
    std::int32_t length = 0;
    std::int64_t fileOffset = 0;  // offset in the file of the span's first byte

    friend bool operator==(const KNPieceSpan&, const KNPieceSpan&) = default;
};

// The part of one file that a piece covers.
struct KNFileSlice {
    std::int64_t fileIndex = 0;
    std::int64_t fileOffset = 0;
    std::int32_t length = 0;
    bool isPadding = false;

    friend bool operator==(const KNFileSlice&, const KNFileSlice&) = default;
};

// A parsed torrent. Made by `KNTorrentBridge::parseTorrentData`; the public
// constructor also lets tests describe geometries no parser would produce.
class KNTorrentMetadata {
public:
    struct Fields {
        std::string name;                       // UTF-8
        std::optional<std::string> infoHashV1;  // 40 lower-case hex digits; absent when all zero
        std::optional<std::string> infoHashV2;  // 64 lower-case hex digits; absent when none
        std::int32_t pieceLength = 0;
        std::int32_t pieceCount = 0;
        std::int64_t totalSize = 0;
        bool isPrivate = false;
        std::vector<KNTorrentFile> files;
    };

    // `info`, when given, is the parsed torrent the fields were read from.
    explicit KNTorrentMetadata(Fields fields, std::shared_ptr<const libtorrent::torrent_info> info = {});

    const std::string& name() const { return m_fields.name; }
    const std::optional<std::string>& infoHashV1() const { return m_fields.infoHashV1; }
    const std::optional<std::string>& infoHashV2() const { return m_fields.infoHashV2; }
    std::int32_t pieceLength() const { return m_fields.pieceLength; }
    std::int32_t pieceCount() const { return m_fields.pieceCount; }
    std::int64_t totalSize() const { return m_fields.totalSize; }
    bool isPrivate() const { return m_fields.isPrivate; }
    const std::vector<KNTorrentFile>& files() const { return m_fields.files; }

    // Bytes of `piece` (the last piece may be shorter); -1 when `piece` is
    // negative or not below pieceCount.
    std::int32_t sizeOfPiece(std::int64_t piece) const;
    // The piece's 20-byte SHA-1 hash; absent when `piece` is out of range or
    // the torrent has no version 1 info-hash (or no parsed torrent is held).
    std::optional<std::vector<std::uint8_t>> pieceHashV1(std::int64_t piece) const;

    // The pieces covering [offset, offset + length) of file `fileIndex`, in
    // piece order. Nothing plus code 4 "Unknown file index", "Padding files
    // cannot be read" or "Range is outside the file"; code 3 for a value
    // built from fields alone; exceptions mapped with generic code 3.
    std::optional<std::vector<KNPieceSpan>> mapFileAtIndex(std::int64_t fileIndex, std::int64_t offset,
                                                           std::int64_t length, KNError* error) const;
    // The file slices covering piece `pieceIndex`, in libtorrent's order.
    // Nothing plus code 4 "Unknown piece index"; code 3 for a value built
    // from fields alone; exceptions mapped with generic code 3.
    std::optional<std::vector<KNFileSlice>> mapPieceAtIndex(std::int64_t pieceIndex, KNError* error) const;

    // The parsed torrent (shared); null for a value built from fields alone.
    const std::shared_ptr<const libtorrent::torrent_info>& info() const { return m_info; }

private:
    Fields m_fields;
    std::shared_ptr<const libtorrent::torrent_info> m_info;
};

class KNTorrentBridge {
public:
    // libtorrent's version text.
    static std::string libtorrentVersion();

    // Parses `.torrent` bytes with libtorrent's default limits. On failure
    // returns null and stores one error: code 7 when the calling thread may
    // not block; code 1 with the parser's message, category and value when
    // the bytes do not parse; exceptions are mapped with generic code 3.
    static std::shared_ptr<KNTorrentMetadata> parseTorrentData(std::span<const std::uint8_t> bytes,
                                                               KNError* error);

    // Raises a failure of the given kind inside the façade's exception
    // mapping (generic code 3) and returns the error the mapping made:
    // 0 std::runtime_error, 1 std::bad_alloc, 2 std::invalid_argument,
    // 3 boost::system::system_error with libtorrent's error 109, 4 a thrown
    // int, 5 a platform exception "KNSimulated"; any other kind raises
    // nothing and gives code 3 "No failure was raised". Pure; any thread.
    static KNError translateSimulatedFailure(std::int64_t kind);
};
