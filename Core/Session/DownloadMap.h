#pragma once

// DownloadMap: the download picture of the streamed file (cached and
// downloading stretches around the reader), drawn as a bar by the player
// window. The playback session builds it from the engine's map. A value.

#include <cstdint>
#include <vector>

struct DownloadMap {
    enum class Kind : std::uint8_t { cached, downloading };

    struct Run {
        std::int64_t offset = 0; // first byte in the file
        std::int64_t length = 0; // bytes
        Kind kind = Kind::cached;

        friend bool operator==(const Run&, const Run&) = default;
    };

    std::int64_t totalBytes = 0;   // size of the file
    std::int64_t readerOffset = 0; // the reader's current byte position
    std::vector<Run> runs;         // in the engine's order

    // The sum of the lengths of the cached runs.
    std::int64_t cachedBytes() const noexcept
    {
        std::int64_t sum = 0;
        for (const Run& run : runs) {
            if (run.kind == Kind::cached)
                sum += run.length;
        }
        return sum;
    }

    friend bool operator==(const DownloadMap&, const DownloadMap&) = default;
};
