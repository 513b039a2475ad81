#pragma once

#include <cstdint>
#include <optional>

#include "Playback/Containers/ByteFieldReaders.h"
#include "Playback/Containers/PlayableTimeIndex.h"
#include "Playback/Containers/RangeReader.h"

// The time index of an AVI file, from its legacy index ("idx1"): one point
// per key frame of the first video stream. Walks only the first RIFF form;
// an OpenDML file gives no index. Stateless.
namespace AVITimeIndex {

struct VideoTiming {
    std::uint32_t scale = 0;
    std::uint32_t rate = 0;
    std::int64_t stream = 0;
    bool operator==(const VideoTiming&) const = default;
};

// Fails only when the range reader fails; bad data gives no index.
Outcome<std::optional<PlayableTimeIndex>> read(std::int64_t length, const RangeReader& reader);

// The timing of the first video stream of a header list's content.
std::optional<VideoTiming> videoTiming(ByteView headerList);

// The index built from "idx1" data for one video stream.
std::optional<PlayableTimeIndex> points(ByteView index, std::int64_t stream, std::uint32_t scale,
                                        std::uint32_t rate, std::int64_t moviTag, std::int64_t length);

} // namespace AVITimeIndex
