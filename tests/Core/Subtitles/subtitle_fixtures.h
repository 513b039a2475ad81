// Torrent entries from paths for the subtitle tests.
#pragma once

#include "Core/TorrentContents.h"

#include <vector>

namespace subtitle_fixtures {

inline TorrentEntry entry(std::int64_t index, const char* path, std::int64_t size = 1000)
{
    return TorrentEntry::fromFile(TorrentFile{index, QString::fromUtf8(path), size, 0, false});
}

// Entry i has the file index i.
inline std::vector<TorrentEntry> entriesOf(const std::vector<const char*>& paths)
{
    std::vector<TorrentEntry> entries;
    for (const char* path : paths)
        entries.push_back(entry(static_cast<std::int64_t>(entries.size()), path));
    return entries;
}

} // namespace subtitle_fixtures
