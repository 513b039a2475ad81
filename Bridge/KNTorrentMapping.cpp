// KNTorrentMetadata's piece and file mapping over the engine's piece map.
#include "Bridge/KNTorrentBridge.h"

#include "Streaming/piece_map.h"

#include <libtorrent/torrent_info.hpp>

namespace {

constexpr const char* kNoParsedTorrent = "No parsed torrent is held";

} // namespace

// Checks run from the index to the held torrent to the range, and the first failure decides the
// error, so a bad index is reported as an invalid argument even when no torrent is held.
std::optional<std::vector<KNPieceSpan>> KNTorrentMetadata::mapFileAtIndex(std::int64_t fileIndex, std::int64_t offset,
                                                                          std::int64_t length, KNError* error) const
{
    // An exception thrown inside the lambda reaches the caller as KNTorrentErrorInternal, not as a
    // C++ exception.
    return KNWithExceptionMapping(KNTorrentErrorInternal, error, [&]() -> std::optional<std::vector<KNPieceSpan>> {
        // The comparison is made on the 64-bit value, before the cast to int below. Without it, an
        // index of 4294967296 would narrow to 0 and map the first file.
        if (fileIndex < 0 || fileIndex >= static_cast<std::int64_t>(files().size())) {
            KNStoreError(error, KNMakeError(KNTorrentErrorInvalidArgument, "Unknown file index"));
            return std::nullopt;
        }
        if (!m_info) {
            KNStoreError(error, KNMakeError(KNTorrentErrorInternal, kNoParsedTorrent));
            return std::nullopt;
        }
        std::vector<kestrin::PieceSpan> spans;
        const int status = kestrin::PieceMap(m_info->files()).mapFile(static_cast<int>(fileIndex), offset, length, spans);
        // Must be tested before the general failure below, which would otherwise report a padding
        // file as a bad range.
        if (status == kestrin::PieceMap::kPaddingFile) {
            KNStoreError(error, KNMakeError(KNTorrentErrorInvalidArgument, "Padding files cannot be read"));
            return std::nullopt;
        }
        if (status != kestrin::PieceMap::kOk) {
            KNStoreError(error, KNMakeError(KNTorrentErrorInvalidArgument, "Range is outside the file"));
            return std::nullopt;
        }
        // The engine's spans are copied in their order. The braces fill KNPieceSpan by position,
        // so the values must follow that type's member order.
        std::vector<KNPieceSpan> result;
        result.reserve(spans.size());
        for (const kestrin::PieceSpan& span : spans)
            result.push_back({span.piece, span.offsetInPiece, span.length, span.fileOffset});
        return result;
    });
}

// The reverse of mapFileAtIndex: one piece can touch several files, and each slice names its file.
// Padding is not refused here but flagged through isPadding, so callers must look at that flag.
std::optional<std::vector<KNFileSlice>> KNTorrentMetadata::mapPieceAtIndex(std::int64_t pieceIndex,
                                                                           KNError* error) const
{
    return KNWithExceptionMapping(KNTorrentErrorInternal, error, [&]() -> std::optional<std::vector<KNFileSlice>> {
        // As with files, the range is checked before the index is narrowed to int.
        if (pieceIndex < 0 || pieceIndex >= pieceCount()) {
            KNStoreError(error, KNMakeError(KNTorrentErrorInvalidArgument, "Unknown piece index"));
            return std::nullopt;
        }
        if (!m_info) {
            KNStoreError(error, KNMakeError(KNTorrentErrorInternal, kNoParsedTorrent));
            return std::nullopt;
        }
        std::vector<kestrin::FileSlice> slices;
        // A refusal by the piece map gives the same code and message as the range check above, so
        // callers cannot tell the two apart.
        if (kestrin::PieceMap(m_info->files()).mapPiece(static_cast<int>(pieceIndex), slices) != kestrin::PieceMap::kOk) {
            KNStoreError(error, KNMakeError(KNTorrentErrorInvalidArgument, "Unknown piece index"));
            return std::nullopt;
        }
        std::vector<KNFileSlice> result;
        result.reserve(slices.size());
        for (const kestrin::FileSlice& slice : slices)
            result.push_back({slice.fileIndex, slice.fileOffset, slice.length, slice.isPadding});
        return result;
    });
}
