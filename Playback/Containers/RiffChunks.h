#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "Playback/Containers/ByteFieldReaders.h"

// Small RIFF helpers shared by the AVI index check and the AVI time index.
namespace riff {

// The position after a chunk at `position` whose data has `size` bytes
// (8-byte header, data, pad byte when the size is odd).
inline std::int64_t nextChunk(std::int64_t position, std::int64_t size)
{
    return position + 8 + size + (size & 1);
}

// "LIST:<type>" for a list chunk whose 12-byte header is complete, else the id.
inline std::string chunkName(ByteView header)
{
    const std::string id = header.fourCC(0);
    if (id == "LIST" && header.size() >= 12) return "LIST:" + header.fourCC(8);
    return id;
}

// The stream number as "%02d": at least two digits, zero-padded.
inline std::string streamPrefix(std::int64_t stream)
{
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(stream));
    return text;
}

// Whether an index entry id names a video chunk ("dc" or "db") of the stream.
inline bool isVideoChunkId(const std::string& id, const std::string& prefix)
{
    if (id.size() < prefix.size() + 2 || id.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string tail = id.substr(id.size() - 2);
    return tail == "dc" || tail == "db";
}

} // namespace riff
