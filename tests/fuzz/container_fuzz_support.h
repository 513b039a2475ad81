#pragma once

// Shared by the container fuzz targets: an in-memory range reader that
// refuses requests beyond the readers' caps, and the invariants every
// returned time index must hold. A violation aborts, so the fuzzer reports it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "Playback/Containers/PlayableTimeIndex.h"
#include "Playback/Containers/RangeReader.h"

namespace fuzzsupport {

// The largest single read any container reader may ask for (64 MiB of index).
inline constexpr std::int64_t kLargestRead = 67'108'864;
// Reads one inspection may make: 64 chunk or box headers, one payload each, and a few more.
inline constexpr int kMostReads = 200;

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "container fuzz: %s\n", what);
    std::abort();
}

// Serves `data`; the announced length may exceed it (a file still arriving).
inline RangeReader memoryReader(const std::uint8_t* data, std::size_t size, int& reads)
{
    return [=, &reads](std::int64_t offset, std::int64_t length) -> Outcome<Bytes> {
        if (++reads > kMostReads) fail("too many reads");
        if (length > kLargestRead) fail("read beyond the cap");
        if (offset < 0 || length <= 0 || offset >= std::int64_t(size)) return Bytes();
        const std::int64_t available = std::int64_t(size) - offset;
        const std::int64_t count = length < available ? length : available;
        return Bytes(data + offset, data + offset + count);
    };
}

inline void checkIndex(const std::optional<PlayableTimeIndex>& index, std::int64_t length)
{
    if (!index) return;
    if (index->points.empty()) fail("empty index");
    if (index->fileLength != length) fail("wrong file length");
    if (index->durationMs < 1 || index->durationMs < index->points.back().timeMs) fail("bad duration");
    const PlayableTimeIndex::Point* previous = nullptr;
    for (const auto& point : index->points) {
        if (point.byteOffset < 0 || point.byteOffset >= length || point.timeMs < 0) fail("point outside the file");
        if (previous && (point.byteOffset <= previous->byteOffset || point.timeMs <= previous->timeMs)) fail("points not increasing");
        previous = &point;
    }
    // The lookups must stay inside the table.
    (void)index->startPoint(index->durationMs / 2);
    (void)index->endOffset(index->durationMs / 2);
    (void)index->playableTimeMs(length / 2);
}

// Runs `read` over the input as a whole file and as the start of a longer one.
template <class Read>
void runReader(const std::uint8_t* data, std::size_t size, Read read)
{
    for (std::int64_t extra : {std::int64_t(0), std::int64_t(size > 0 ? data[0] : 0) * 4096}) {
        const std::int64_t length = std::int64_t(size) + extra;
        int reads = 0;
        auto result = read(length, memoryReader(data, size, reads));
        if (!result.ok()) fail("error from an in-memory reader");
        checkIndex(*result, length);
    }
}

} // namespace fuzzsupport
