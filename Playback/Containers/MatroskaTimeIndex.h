#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Playback/Containers/ByteFieldReaders.h"
#include "Playback/Containers/PlayableTimeIndex.h"
#include "Playback/Containers/RangeReader.h"

// The time index of a Matroska or WebM file, from its cues: one point per
// cue point at the absolute offset of the cluster it names. Reads the first
// 64 KiB to find the Segment, its seek head, its segment information and
// (there or through the seek head) the cues, then the cues whole. Stateless.
namespace MatroskaTimeIndex {

// An EBML element header.
struct Element {
    // The element ID with its length marker bits kept (0x18538067 for Segment).
    std::uint64_t id = 0;
    // The data length; none when the size is "unknown" (all value bits set).
    std::optional<std::uint64_t> size;
    // Bytes of ID and size together (2 to 12).
    std::int64_t headerLength = 0;
    bool operator==(const Element&) const = default;
};

struct Timing {
    // Nanoseconds per tick.
    std::int64_t scale = 1'000'000;
    // Duration in ticks.
    std::optional<double> duration;
};

inline constexpr std::uint64_t kSegment = 0x18538067;
inline constexpr std::uint64_t kSeekHead = 0x114D9B74;
inline constexpr std::uint64_t kSeek = 0x4DBB;
inline constexpr std::uint64_t kSeekID = 0x53AB;
inline constexpr std::uint64_t kSeekPosition = 0x53AC;
inline constexpr std::uint64_t kInfo = 0x1549A966;
inline constexpr std::uint64_t kTimecodeScale = 0x2AD7B1;
inline constexpr std::uint64_t kDuration = 0x4489;
inline constexpr std::uint64_t kCues = 0x1C53BB6B;
inline constexpr std::uint64_t kCuePoint = 0xBB;
inline constexpr std::uint64_t kCueTime = 0xB3;
inline constexpr std::uint64_t kCueTrackPositions = 0xB7;
inline constexpr std::uint64_t kCueClusterPosition = 0xF1;
inline constexpr std::uint64_t kCluster = 0x1F43B675;

inline constexpr std::int64_t kHeadBytes = 65'536;
inline constexpr std::uint64_t kMaxMetaBytes = 1'048'576;
inline constexpr std::uint64_t kMaxCuesBytes = 67'108'864;

// Fails only when the range reader fails; bad data gives no index.
Outcome<std::optional<PlayableTimeIndex>> read(std::int64_t length, const RangeReader& reader);

// The element whose header starts at `position`, when it can be read.
std::optional<Element> element(ByteView buffer, std::int64_t position);

// The data of the buffer's top-level elements with `id`, in order; the views
// point into `buffer`.
std::vector<ByteView> children(ByteView buffer, std::uint64_t id);

// The Cues position named by a SeekHead's data, relative to the Segment's data.
std::optional<std::int64_t> cuesPosition(ByteView seekHead);

// The tick scale and duration of an Info element's data.
Timing timing(ByteView info);

// The index of a Cues element's data.
std::optional<PlayableTimeIndex> points(ByteView cues, std::int64_t segmentStart, std::int64_t scale,
                                        std::optional<double> durationTicks, std::int64_t length);

} // namespace MatroskaTimeIndex
