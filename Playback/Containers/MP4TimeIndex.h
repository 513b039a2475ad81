#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Playback/Containers/ByteFieldReaders.h"
#include "Playback/Containers/PlayableTimeIndex.h"
#include "Playback/Containers/RangeReader.h"

// The time index of an MP4 (ISO base media) file, from the sample tables of
// its first video track: one point per sync sample at the sample's own byte
// offset with its decoding time. Reads the top-level box headers up to
// "moov", then "moov" whole (at most 64 MiB). Stateless.
namespace MP4TimeIndex {

inline constexpr int kMaxTopLevelBoxes = 64;
inline constexpr std::int64_t kMaxMoovBytes = 67'108'864;
inline constexpr std::int64_t kMaxEntries = 5'000'000;

// Fails only when the range reader fails; bad data gives no index.
Outcome<std::optional<PlayableTimeIndex>> read(std::int64_t length, const RangeReader& reader);

// The payloads of the boxes of `type` among the buffer's top-level boxes.
// The views point into `buffer`.
std::vector<ByteView> boxes(ByteView buffer, std::string_view type);

// The index of the first video track of a "moov" payload.
std::optional<PlayableTimeIndex> parse(ByteView moov, std::int64_t length);

// The index from one track's "stbl" payload; `duration` is in timescale units.
std::optional<PlayableTimeIndex> points(ByteView stbl, std::int64_t timescale, std::int64_t duration,
                                        std::int64_t length);

} // namespace MP4TimeIndex
