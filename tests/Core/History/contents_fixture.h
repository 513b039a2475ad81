// Parsed torrent contents built from a list of files, for history tests.
#pragma once

#include "Core/TorrentContents.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace history_fixtures {

// A torrent named "T" holding `files` back to back (offsets are filled in).
inline TorrentContents contentsWith(std::vector<KNTorrentFile> files, std::optional<std::string> v1 = std::string(40, 'a'))
{
    KNTorrentMetadata::Fields fields;
    fields.name = "T";
    fields.infoHashV1 = std::move(v1);
    fields.pieceLength = 16384;
    fields.pieceCount = 1;
    std::int64_t offset = 0;
    for (KNTorrentFile& f : files) {
        f.offset = offset;
        offset += f.length;
    }
    fields.totalSize = std::max<std::int64_t>(offset, 1);
    fields.files = std::move(files);
    auto metadata = TorrentMetadata::fromBridge(std::make_shared<KNTorrentMetadata>(std::move(fields)));
    return TorrentContents(std::move(metadata), QByteArray("d4:infoe"), std::nullopt);
}

} // namespace history_fixtures
