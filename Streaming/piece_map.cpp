/*
 * Translates between byte ranges of a torrent's files and its pieces, using libtorrent's
 * file_storage for the layout. Going from file to pieces, only the first byte's position is looked
 * up and the rest is walked piece by piece; the other direction takes its slices from map_block.
 * Both mappings empty the output before checking arguments, so a refused call leaves no old
 * entries behind. The single-value queries share one test for usable files, while mapFile checks
 * range and padding separately to report different codes.
 */
#include "Streaming/piece_map.h"

#include <algorithm>
#include <limits>

#include <libtorrent/file_storage.hpp>
#include <libtorrent/peer_request.hpp>

namespace kestrin {

namespace lt = libtorrent;

bool PieceMap::usableFile(int file) const {
    return file >= 0 && file < m_files->num_files() && !m_files->pad_file_at(lt::file_index_t(file));
}

int PieceMap::firstPlayableFile() const {
    for (int i = 0; i < m_files->num_files(); ++i)
        if (!m_files->pad_file_at(lt::file_index_t(i))) return i;
    return -1;
}

int PieceMap::mapFile(int file, long long offset, long long length, std::vector<PieceSpan>& out) const {
    out.clear();
    if (file < 0 || file >= m_files->num_files()) return kBadFile;
    const lt::file_index_t index(file);
    if (m_files->pad_file_at(index)) return kPaddingFile;
    const std::int64_t size = m_files->file_size(index);
    // Subtracting avoids the overflow that offset + length could hit, and testing offset > size
    // first keeps the difference from going negative. An offset equal to size passes only with
    // length 0.
    if (offset < 0 || length < 0 || offset > size || length > size - offset) return kOutsideFile;
    if (length == 0) return kOk;

    const lt::peer_request start = m_files->map_file(index, offset, 0);
    int piece = static_cast<int>(start.piece);
    std::int64_t inPiece = start.start;
    const int pieceCount = m_files->num_pieces();
    std::int64_t done = 0;
    // With 16384-byte pieces, 1000 bytes starting at 16000 in a piece give spans of 384 and 616,
    // the second at offset 0 of the next piece.
    while (done < length) {
        if (piece < 0 || piece >= pieceCount) return kBadPiece;
        const std::int64_t n = std::min<std::int64_t>(length - done, m_files->piece_size(lt::piece_index_t(piece)) - inPiece);
        // A step below 1 would add an empty span and never finish the loop.
        if (n < 1) return kBadPiece;
        out.push_back(PieceSpan{piece, static_cast<std::int32_t>(inPiece), static_cast<std::int32_t>(n), offset + done});
        done += n;
        ++piece;
        inPiece = 0;
    }
    return kOk;
}

int PieceMap::mapPiece(int piece, std::vector<FileSlice>& out) const {
    out.clear();
    if (piece < 0 || piece >= m_files->num_pieces()) return kBadPiece;
    const lt::piece_index_t index(piece);
    const auto slices = m_files->map_block(index, 0, m_files->piece_size(index));
    out.reserve(slices.size());
    for (const lt::file_slice& s : slices) {
        out.push_back(FileSlice{static_cast<std::int32_t>(s.file_index), s.offset,
                                static_cast<std::int32_t>(std::min<std::int64_t>(s.size, std::numeric_limits<std::int32_t>::max())),
                                m_files->pad_file_at(s.file_index)});
    }
    return kOk;
}

int PieceMap::pieceAt(int file, long long offset) const {
    if (!usableFile(file) || offset < 0 || offset >= m_files->file_size(lt::file_index_t(file))) return -1;
    return static_cast<int>(m_files->map_file(lt::file_index_t(file), offset, 0).piece);
}

int PieceMap::remainingInPiece(int file, long long offset) const {
    if (!usableFile(file) || offset < 0 || offset >= m_files->file_size(lt::file_index_t(file))) return 0;
    const lt::peer_request r = m_files->map_file(lt::file_index_t(file), offset, 0);
    if (r.piece < lt::piece_index_t(0) || r.piece >= m_files->end_piece()) return 0;
    return m_files->piece_size(r.piece) - r.start;
}

bool PieceMap::pieceRange(int file, int& first, int& last) const {
    if (!usableFile(file)) return false;
    const std::int64_t size = m_files->file_size(lt::file_index_t(file));
    if (size <= 0) return false;
    first = pieceAt(file, 0);
    // The last byte is at size - 1; pieceAt refuses size itself.
    last = pieceAt(file, size - 1);
    return first >= 0 && last >= first;
}

}  // namespace kestrin
