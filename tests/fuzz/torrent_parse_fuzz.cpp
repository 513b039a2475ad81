// `.torrent` bytes through the façade parser, the metadata checks, the
// contents and both file trees with their queries: nothing crashes, and what
// the model accepts keeps its invariants.
#include "Bridge/KNTorrentBridge.h"
#include "Core/FileTree.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/TorrentContents.h"

#include <cstdint>
#include <cstdlib>
#include <span>

// Pushes one input through four stages, each fed by the one before: bridge parse, conversion to
// TorrentMetadata, TorrentContents, then the file trees. A refusal at either of the first two ends
// the run normally, provided its error is of an expected kind. Later query results are mostly
// discarded, since running them is the test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KNError error;
    auto parsed = KNTorrentBridge::parseTorrentData(std::span<const uint8_t>(data, size), &error);
    if (!parsed) {
        if (error.code != KNTorrentErrorInvalidMetadata && error.code != KNTorrentErrorInternal &&
            error.code != KNTorrentErrorOutOfMemory) {
            std::abort();
        }
        return 0;
    }
    std::optional<TorrentMetadata> metadata;
    try {
        metadata = TorrentMetadata::fromBridge(parsed);
    } catch (const KestrinError& refused) {
        // Only KestrinError is caught; an exception of another type leaves the function and ends
        // the run as a crash.
        if (refused.kind() != KestrinError::Kind::invalidMetadata) std::abort();
        return 0;
    }
    std::int64_t index = 0;
    for (const TorrentFile& file : metadata->files) {
        // The index must equal the position in the list. A file may end exactly at the total: with
        // totalSize 100, offset 60 and length 40 pass, length 41 aborts.
        if (file.index != index++ || file.length < 0 || file.offset < 0 ||
            file.offset + file.length > metadata->totalSize) {
            std::abort();
        }
    }
    // Starts one below the valid range and includes pieceCount itself, so 2 pieces are asked for
    // -1, 0, 1 and 2; the cap stops at 3.
    for (std::int64_t piece = -1; piece <= metadata->pieceCount && piece < 4; ++piece) (void)parsed->sizeOfPiece(piece);

    const TorrentContents contents(*metadata, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)),
                                   std::nullopt);
    (void)contents.start();
    const FileTrees trees = FileTrees::make(contents.entries, {});
    for (const FileTree* tree : {&trees.all, &trees.videos}) {
        (void)tree->fileGroups();
        // back() on an empty vector is undefined, hence nullopt when there are no entries.
        const auto opening = tree->opening(contents.entries.empty() ? std::nullopt
                                                                    : std::optional(contents.entries.back().id));
        (void)tree->visibleNodes(opening.expanded);
        (void)tree->matching(QStringLiteral("a"));
        for (const TorrentEntry& entry : contents.entries) (void)tree->folderPath(entry.id);
    }
    // Each entry must be counted once, as a video or as another file.
    if (trees.all.videoCount + trees.all.otherFileCount != static_cast<std::int64_t>(contents.entries.size())) {
        std::abort();
    }
    return 0;
}
