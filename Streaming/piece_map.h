#pragma once

#include <cstdint>
#include <vector>

namespace libtorrent {
class file_storage;
}

namespace kestrin {

// The part of one piece that a file range covers.
struct PieceSpan {
    std::int32_t piece = 0;
    std::int32_t offsetInPiece = 0;
    std::int32_t length = 0;        // at least 1
    std::int64_t fileOffset = 0;    // offset in the file of the span's first byte

    bool operator==(const PieceSpan&) const = default;
};

// The part of one file that a piece covers.
struct FileSlice {
    std::int32_t fileIndex = 0;
    std::int64_t fileOffset = 0;
    std::int32_t length = 0;
    bool isPadding = false;

    bool operator==(const FileSlice&) const = default;
};

// Read-only view of a torrent's byte space over libtorrent's file_storage.
// Lifetime: the file storage must outlive the map and must not change while
// the map is used. Thread: all operations are const, lock-free and may run on
// any thread. Nothing throws except allocation failure in the output vectors.
class PieceMap {
public:
    // Status codes of mapFile and mapPiece.
    static constexpr int kOk = 0;
    static constexpr int kBadFile = 1;       // file index outside the torrent
    static constexpr int kPaddingFile = 2;
    static constexpr int kOutsideFile = 3;   // byte range outside the file
    static constexpr int kBadPiece = 4;      // piece outside the torrent / nothing left in it

    explicit PieceMap(const libtorrent::file_storage& files) : m_files(&files) {}

    // Lowest file index that is not a padding file; -1 when there is none.
    int firstPlayableFile() const;

    // Spans of the pieces covering [offset, offset + length) of `file`.
    // Clears `out` first. On a non-zero status `out` may hold a prefix; ignore it.
    int mapFile(int file, long long offset, long long length, std::vector<PieceSpan>& out) const;

    // Slices of the files covering the whole of `piece` (padding included),
    // in libtorrent's order. Clears `out` first; 0 or kBadPiece.
    int mapPiece(int piece, std::vector<FileSlice>& out) const;

    // Piece holding byte `offset` of `file`, or -1 (bad or padding file,
    // offset outside [0, size)).
    int pieceAt(int file, long long offset) const;

    // Bytes from `offset` to the end of its piece (at least 1), or 0 under the
    // conditions where pieceAt gives -1.
    int remainingInPiece(int file, long long offset) const;

    // First and last piece of `file`. False, leaving both untouched, for a bad
    // or padding file, an empty file or an unusable range.
    bool pieceRange(int file, int& first, int& last) const;

    const libtorrent::file_storage& files() const { return *m_files; }

private:
    bool usableFile(int file) const;  // in range and not padding

    const libtorrent::file_storage* m_files;
};

}  // namespace kestrin
