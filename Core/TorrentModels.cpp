/*
 * Copies the bridge's metadata into the application's own values, refusing it when the totals or
 * the file table do not hold together. The totals are tested first, then each file just before it
 * is copied, so a failure throws and no partial value gets out.
 */
#include "Core/TorrentModels.h"

#include "Streaming/Values/KestrinError.h"

#include <QHash>

namespace {

std::optional<QString> text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
}

size_t hashOptional(const std::optional<QString>& value, size_t seed) {
    // Hashing the flag as well keeps an absent value and an empty text from feeding the same
    // input.
    return value ? qHashMulti(seed, true, *value) : qHashMulti(seed, false);
}

}  // namespace

size_t qHash(const InfoHashes& hashes, size_t seed) noexcept {
    return hashOptional(hashes.v2, hashOptional(hashes.v1, seed));
}

size_t qHash(const TorrentFile& file, size_t seed) noexcept {
    return qHashMulti(seed, file.index, file.path, file.length, file.offset, file.isPadding);
}

TorrentMetadata TorrentMetadata::fromBridge(std::shared_ptr<const KNTorrentMetadata> bridge) {
    if (bridge->pieceLength() <= 0 || bridge->pieceCount() <= 0 || bridge->totalSize() <= 0 ||
        bridge->files().empty()) {
        throw KestrinError::invalidMetadata("Torrent has no data");
    }

    TorrentMetadata metadata;
    metadata.totalSize = bridge->totalSize();
    metadata.files.reserve(bridge->files().size());
    for (const KNTorrentFile& file : bridge->files()) {
        const auto position = static_cast<std::int64_t>(metadata.files.size());
        std::int64_t end = 0;
        // The order of the tests matters: the addition stores its sum in end and reports overflow,
        // so end is compared only when it is a true sum. With a total of 100, offset 90 and length
        // 10 pass, while length 11 fails.
        if (file.index != position || file.length < 0 || file.offset < 0 ||
            __builtin_add_overflow(file.offset, file.length, &end) || end > metadata.totalSize) {
            throw KestrinError::invalidMetadata("File " + std::to_string(position) + " lies outside the torrent");
        }
        metadata.files.push_back(TorrentFile{file.index, QString::fromStdString(file.path), file.length,
                                             file.offset, file.isPadding});
    }

    metadata.name = QString::fromStdString(bridge->name());
    metadata.infoHashes = InfoHashes{text(bridge->infoHashV1()), text(bridge->infoHashV2())};
    metadata.pieceLength = bridge->pieceLength();
    metadata.pieceCount = bridge->pieceCount();
    metadata.isPrivate = bridge->isPrivate();
    // Moved last, because the lines above still read through the pointer.
    metadata.native = std::move(bridge);
    return metadata;
}

std::vector<TorrentFile> TorrentMetadata::playableFiles() const {
    std::vector<TorrentFile> playable;
    for (const TorrentFile& file : files) {
        // Files keep their torrent index, so the indices in the result can have gaps.
        if (!file.isPadding) playable.push_back(file);
    }
    return playable;
}
