/*
 * Turns an AVI's "idx1" entries into pairs of file offset and time for key frames. read() walks
 * the top-level chunks and collects three things: the timing from the header list, the position of
 * the "movi" tag and the raw index bytes. After the walk points() combines them, so these chunks
 * may come in any order. An empty optional means there is no usable index, while an error comes
 * from the range reader.
 */
#include "Playback/Containers/AVITimeIndex.h"

#include <algorithm>

#include "Playback/Containers/RiffChunks.h"

namespace AVITimeIndex {
namespace {

constexpr std::int64_t kMaxHeaderListBytes = 1'048'576;
constexpr std::int64_t kMaxIndexBytes = 67'108'864;
// Limits the number of small reads a file made of many tiny chunks can cause.
constexpr int kMaxChunkHeaders = 64;
constexpr std::uint32_t kKeyFrameFlag = 0x10;

// frames × scale × 1000 / rate in whole milliseconds; none on overflow.
std::optional<std::int64_t> framesToMs(std::int64_t frames, std::uint32_t scale, std::uint32_t rate)
{
    // Multiplies before dividing to keep precision: frame 1 at scale 1001 and rate 30000 gives
    // 1001000 / 30000 = 33 ms. `rate` must not be 0; points() rejects that before calling.
    std::int64_t product = 0;
    if (__builtin_mul_overflow(frames, std::int64_t(scale), &product) ||
        __builtin_mul_overflow(product, std::int64_t(1000), &product))
        return std::nullopt;
    return product / std::int64_t(rate);
}

} // namespace

// Returns at the first "strh" of type "vids". The stream number counts the "strl" lists before it,
// whatever their type, to match the numbers used in chunk ids.
std::optional<VideoTiming> videoTiming(ByteView data)
{
    const std::int64_t length = data.size();
    std::int64_t stream = 0;
    for (std::int64_t position = 0; position + 12 <= length;) {
        const std::int64_t size = data.uint32(position + 4);
        if (data.fourCC(position) == "LIST" && data.fourCC(position + 8) == "strl") {
            const std::int64_t end = std::min(position + 8 + size, length);
            for (std::int64_t sub = position + 12; sub + 8 <= end; sub = riff::nextChunk(sub, data.uint32(sub + 4))) {
                const std::int64_t data0 = sub + 8;
                // Scale and rate are the four-byte fields at 20 and 24 of the stream header, so 28
                // bytes must be present; otherwise they would read as 0.
                if (data.fourCC(sub) == "strh" && data0 + 28 <= length && data.fourCC(data0) == "vids")
                    return VideoTiming{data.uint32(data0 + 20), data.uint32(data0 + 24), stream};
            }
            ++stream;
        }
        position = riff::nextChunk(position, size);
    }
    return std::nullopt;
}

std::optional<PlayableTimeIndex> points(ByteView index, std::int64_t stream, std::uint32_t scale,
                                        std::uint32_t rate, std::int64_t moviTag, std::int64_t length)
{
    if (rate == 0) return std::nullopt;
    const std::string prefix = riff::streamPrefix(stream);
    std::vector<PlayableTimeIndex::Point> raw;
    std::int64_t frame = 0;
    bool absolute = false;
    for (std::int64_t entry = 0; entry + 16 <= index.size(); entry += 16) {
        if (!riff::isVideoChunkId(index.fourCC(entry), prefix)) continue;
        const std::uint32_t flags = index.uint32(entry + 4);
        const std::int64_t offset = index.uint32(entry + 8);
        // Index offsets may count from the start of the file or from the "movi" tag, and the first
        // video entry decides for all. With the tag at 2048, a first offset of 2052 is absolute,
        // while 4 is relative and becomes 2052.
        if (frame == 0) absolute = offset >= moviTag;
        // The first frame gets a point even without the key flag, so the index starts at time 0.
        if (frame == 0 || (flags & kKeyFrameFlag) != 0) {
            if (auto timeMs = framesToMs(frame, scale, rate))
                raw.push_back({absolute ? offset : offset + moviTag, *timeMs});
        }
        // Frames without the key flag count too, since a frame's time follows from its number
        // among all video entries.
        ++frame;
    }
    // `frame` is now the number of video entries, so this is the end of the last frame: 250 frames
    // at scale 1 and rate 25 last 10000 ms.
    const auto durationMs = framesToMs(frame, scale, rate);
    if (!durationMs) return std::nullopt;
    return PlayableTimeIndex::finish(PlayableTimeIndex::Container::avi, length, raw, *durationMs);
}

Outcome<std::optional<PlayableTimeIndex>> read(std::int64_t length, const RangeReader& reader)
{
    auto header = reader(0, 12);
    if (!header) return header.error();
    const ByteView riffHeader(*header);
    // Only the length is tested here; ContainerIndexReader has matched the "RIFF" and "AVI "
    // signatures before it calls this.
    if (riffHeader.size() != 12) return std::optional<PlayableTimeIndex>();
    const std::int64_t end = std::min<std::int64_t>(std::int64_t(riffHeader.uint32(4)) + 8, length);
    if (end < 20) return std::optional<PlayableTimeIndex>();

    std::optional<VideoTiming> timing;
    std::optional<std::int64_t> moviTag;
    std::optional<Bytes> indexData;
    std::int64_t offset = 12;
    for (int headers = 0; headers < kMaxChunkHeaders && offset + 8 <= end; ++headers) {
        auto chunk = reader(offset, 12);
        if (!chunk) return chunk.error();
        const ByteView head(*chunk);
        if (head.size() < 8) break;
        const std::string name = riff::chunkName(head);
        const std::int64_t size = head.uint32(4);
        if (name == "LIST:hdrl") {
            if (size < 4 || size > kMaxHeaderListBytes) return std::optional<PlayableTimeIndex>();
            auto content = reader(offset + 12, size - 4);
            if (!content) return content.error();
            timing = videoTiming(*content);
        } else if (name == "LIST:odml") {
            return std::optional<PlayableTimeIndex>();
        } else if (name == "LIST:movi") {
            // The position of the four letters "movi", after the list's id and size. The media
            // data itself is stepped over unread.
            moviTag = offset + 8;
        } else if (name == "idx1") {
            if (size > kMaxIndexBytes) return std::optional<PlayableTimeIndex>();
            auto content = reader(offset + 8, size);
            if (!content) return content.error();
            indexData = std::move(*content);
        }
        offset = riff::nextChunk(offset, size);
    }
    // A rate of 0 would divide by zero, and a scale of 0 would put every point at 0 ms.
    if (!timing || timing->scale == 0 || timing->rate == 0 || !moviTag || !indexData)
        return std::optional<PlayableTimeIndex>();
    return points(*indexData, timing->stream, timing->scale, timing->rate, *moviTag, length);
}

} // namespace AVITimeIndex
