// The geometry the façade reports for arbitrary `.torrent` bytes: a refusal
// is one invalid-metadata error; a parsed torrent has contiguous files that
// fill its byte space, pieces that add up to it, and file and piece maps that
// agree with both.
#include "Bridge/KNTorrentBridge.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KNError error = KNMakeError(0, "untouched");
    const auto metadata = KNTorrentBridge::parseTorrentData(std::span<const std::uint8_t>(data, size), &error);
    if (!metadata) {
        if (error.code != KNTorrentErrorInvalidMetadata || error.domain != KNTorrentErrorDomain) std::abort();
        return 0;
    }
    if (error.code != 0) std::abort();  // success stores nothing
    if (metadata->pieceLength() <= 0 || metadata->pieceCount() <= 0) std::abort();
    if (!metadata->infoHashV1() && !metadata->infoHashV2()) std::abort();
    if (metadata->infoHashV1() && metadata->infoHashV1()->size() != 40) std::abort();
    if (metadata->infoHashV2() && metadata->infoHashV2()->size() != 64) std::abort();

    std::int64_t end = 0;
    std::int64_t index = 0;
    for (const KNTorrentFile& file : metadata->files()) {
        if (file.index != index++ || file.length < 0 || file.offset != end) std::abort();
        end += file.length;
    }
    if (end != metadata->totalSize()) std::abort();

    // Every piece of small torrents; the first pieces and the last one of
    // large geometries (a version 2 torrent may announce many pieces in a
    // few bytes).
    constexpr std::int64_t walked = 1 << 12;
    const std::int64_t count = metadata->pieceCount();
    std::int64_t sum = 0;
    for (std::int64_t piece = 0; piece < count; ++piece) {
        if (piece == walked && count > walked + 1) piece = count - 1;
        const std::int32_t bytes = metadata->sizeOfPiece(piece);
        if (bytes <= 0 || bytes > metadata->pieceLength()) std::abort();
        if (piece + 1 < count && bytes != metadata->pieceLength()) std::abort();
        sum += bytes;
        const auto hash = metadata->pieceHashV1(piece);
        if (hash.has_value() != metadata->infoHashV1().has_value()) std::abort();
        if (hash && hash->size() != 20) std::abort();
        if (piece < 64 || piece == count - 1) {
            const auto slices = metadata->mapPieceAtIndex(piece, nullptr);
            if (!slices) std::abort();
            std::int64_t covered = 0;
            for (const KNFileSlice& slice : *slices) {
                if (slice.fileIndex < 0 || slice.fileIndex >= index || slice.length < 0) std::abort();
                covered += slice.length;
            }
            if (covered != bytes) std::abort();
        }
    }
    if (count <= walked + 1 && sum != metadata->totalSize()) std::abort();
    if (metadata->sizeOfPiece(-1) != -1 || metadata->sizeOfPiece(count) != -1) std::abort();
    if (metadata->mapPieceAtIndex(count, nullptr)) std::abort();

    // The first bytes of the first files map onto pieces that hold them.
    const std::size_t mapped = std::min<std::size_t>(metadata->files().size(), 8);
    for (std::size_t i = 0; i < mapped; ++i) {
        const KNTorrentFile& file = metadata->files()[i];
        const std::int64_t length = std::min<std::int64_t>(file.length, 3 * std::int64_t(metadata->pieceLength()));
        KNError mapError;
        const auto spans = metadata->mapFileAtIndex(file.index, 0, length, &mapError);
        if (!spans) {
            if (mapError.code != KNTorrentErrorInvalidArgument) std::abort();
            if (!file.isPadding && length > 0) std::abort();
            continue;
        }
        if (file.isPadding) std::abort();
        std::int64_t covered = 0;
        for (const KNPieceSpan& span : *spans) {
            if (span.fileOffset != covered || span.length <= 0) std::abort();
            if (std::int64_t(span.piece) * metadata->pieceLength() + span.offsetInPiece != file.offset + covered)
                std::abort();
            covered += span.length;
        }
        if (covered != length) std::abort();
    }
    return 0;
}
