/*
 * Locates the cue table of a file with few reads and converts its entries to offsets and times.
 * The read function scans the elements at the start of the Segment, collecting the tick scale, the
 * duration and the position of the cues, then fetches the cues and hands them to points. All
 * parsing rests on element, which decodes one header, and on children, which steps through
 * siblings with it. Positions stored in the file are relative to the Segment's data, so
 * segmentStart is added before they are used as file offsets.
 */
#include "Playback/Containers/MatroskaTimeIndex.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace MatroskaTimeIndex {
namespace {

// An unsigned integer element's value over at most its first 8 bytes.
std::uint64_t number(ByteView data)
{
    if (data.empty()) return 0;
    return data.bigEndian(0, static_cast<int>(std::min<std::int64_t>(data.size(), 8)));
}

std::optional<ByteView> firstChild(ByteView buffer, std::uint64_t id)
{
    auto found = children(buffer, id);
    if (found.empty()) return std::nullopt;
    return found.front();
}

// The position after an element's data, or none when it cannot be represented.
std::optional<std::int64_t> elementEnd(std::int64_t position, const Element& e)
{
    std::int64_t end = 0;
    // A size above the signed maximum is refused first, because the cast below would turn it
    // negative.
    if (!e.size || *e.size > std::uint64_t(INT64_MAX)) return std::nullopt;
    if (__builtin_add_overflow(position, e.headerLength, &end) ||
        __builtin_add_overflow(end, std::int64_t(*e.size), &end))
        return std::nullopt;
    return end;
}

} // namespace

std::optional<Element> element(ByteView buffer, std::int64_t position)
{
    const std::int64_t length = buffer.size();
    if (position < 0 || position >= length) return std::nullopt;
    const std::uint8_t first = buffer.data()[position];
    // Four leading zero bits or more would mean an ID longer than 4 bytes, which is not accepted.
    if (first <= 0x0F) return std::nullopt;
    // The leading zero bits give the length: 0x1A has three, so its ID takes 4 bytes.
    const int idLength = std::countl_zero(first) + 1;
    if (position + idLength >= length) return std::nullopt;
    const std::uint8_t sizeFirst = buffer.data()[position + idLength];
    // A zero byte carries no length marker within the 8 bytes a size may take.
    if (sizeFirst == 0) return std::nullopt;
    const int sizeLength = std::countl_zero(sizeFirst) + 1;
    if (position + idLength + sizeLength > length) return std::nullopt;

    Element e;
    e.id = buffer.bigEndian(position, idLength);
    // The mask strips the marker bit from the size. The bytes 0x40 0x02 give length 2, mask 0x3FFF
    // and value 2, while a single 0xFF equals its mask 0x7F and leaves the size unknown.
    const std::uint64_t mask = sizeLength == 8 ? (std::uint64_t(1) << 56) - 1 : (std::uint64_t(1) << (7 * sizeLength)) - 1;
    const std::uint64_t value = buffer.bigEndian(position + idLength, sizeLength) & mask;
    if (value != mask) e.size = value;
    e.headerLength = idLength + sizeLength;
    return e;
}

std::vector<ByteView> children(ByteView buffer, std::uint64_t id)
{
    std::vector<ByteView> found;
    std::int64_t position = 0;
    while (auto e = element(buffer, position)) {
        auto end = elementEnd(position, *e);
        // An element of unknown size, or one that runs past the buffer, ends the walk, because the
        // start of its next sibling cannot be told. Earlier matches are kept.
        if (!end || *end > buffer.size()) break;
        if (e->id == id) found.push_back(buffer.slice(position + e->headerLength, *end));
        position = *end;
    }
    return found;
}

std::optional<std::int64_t> cuesPosition(ByteView seekHead)
{
    for (ByteView seek : children(seekHead, kSeek)) {
        auto seekId = firstChild(seek, kSeekID);
        // The target ID is stored with its marker bits, just as element keeps them, so it compares
        // directly with the constant.
        if (!seekId || number(*seekId) != kCues) continue;
        if (auto position = firstChild(seek, kSeekPosition)) return saturatingSigned(number(*position));
    }
    return std::nullopt;
}

Timing timing(ByteView info)
{
    Timing result;
    if (auto scale = firstChild(info, kTimecodeScale)) {
        const std::int64_t value = saturatingSigned(number(*scale));
        // A scale of 0 would put all cues at time 0, so the default stays in place.
        if (value != 0) result.scale = value;
    }
    if (auto duration = firstChild(info, kDuration)) {
        // The duration is a floating-point number of 4 or 8 bytes; with other lengths it stays
        // unset.
        if (duration->size() == 4) {
            const std::uint32_t bits = static_cast<std::uint32_t>(duration->bigEndian(0, 4));
            result.duration = static_cast<double>(std::bit_cast<float>(bits));
        } else if (duration->size() == 8) {
            result.duration = std::bit_cast<double>(duration->bigEndian(0, 8));
        }
    }
    return result;
}

std::optional<PlayableTimeIndex> points(ByteView cues, std::int64_t segmentStart, std::int64_t scale,
                                        std::optional<double> durationTicks, std::int64_t length)
{
    std::vector<PlayableTimeIndex::Point> raw;
    for (ByteView cuePoint : children(cues, kCuePoint)) {
        auto cueTime = firstChild(cuePoint, kCueTime);
        auto positions = firstChild(cuePoint, kCueTrackPositions);
        if (!cueTime || !positions) continue;
        auto cluster = firstChild(*positions, kCueClusterPosition);
        if (!cluster) continue;
        std::int64_t offset = 0, nanoseconds = 0;
        // An overflow in either sum or product drops this cue point only. With segmentStart 52, a
        // cluster position of 4096 gives offset 4148; cue time 5000 at scale 1'000'000 gives 5000
        // ms.
        if (__builtin_add_overflow(segmentStart, saturatingSigned(number(*cluster)), &offset) ||
            __builtin_mul_overflow(saturatingSigned(number(*cueTime)), scale, &nanoseconds))
            continue;
        raw.push_back({offset, nanoseconds / 1'000'000});
    }
    // Without a usable duration, the file is taken to end 1 ms after the last cue. The addition
    // cannot overflow, since the time was just divided by a million.
    std::int64_t candidate = raw.empty() ? 1 : raw.back().timeMs + 1;
    if (durationTicks && std::isfinite(*durationTicks) && *durationTicks > 0) {
        const double ms = static_cast<double>(scale) * *durationTicks / 1'000'000.0;
        // The upper bound keeps the conversion to an integer within range; a larger result falls
        // back to the cue-based value.
        if (std::isfinite(ms) && ms < 1e15) candidate = static_cast<std::int64_t>(ms);
    }
    return PlayableTimeIndex::finish(PlayableTimeIndex::Container::matroska, length, raw, candidate);
}

Outcome<std::optional<PlayableTimeIndex>> read(std::int64_t length, const RangeReader& reader)
{
    const auto none = std::optional<PlayableTimeIndex>();
    auto headRead = reader(0, std::min(length, kHeadBytes));
    if (!headRead) return headRead.error();
    const ByteView head(*headRead);

    auto ebml = element(head, 0);
    // The first element must end inside the head, since the Segment header is decoded from the
    // bytes right after it.
    if (!ebml || !ebml->size || *ebml->size >= std::uint64_t(head.size())) return none;
    const std::int64_t segmentPosition = ebml->headerLength + std::int64_t(*ebml->size);
    auto segment = element(head, segmentPosition);
    // The Segment's own size is not required, so one of unknown size is accepted.
    if (!segment || segment->id != kSegment) return none;
    const std::int64_t segmentStart = segmentPosition + segment->headerLength;

    Timing found;
    std::optional<std::int64_t> cues;
    std::int64_t position = segmentStart;
    // The loop also ends once the position passes the head, because element then returns none.
    while (auto e = element(head, position)) {
        if (!e->size || e->id == kCluster) break;
        auto end = elementEnd(position, *e);
        if (!end) break;
        if ((e->id == kSeekHead || e->id == kInfo) && *e->size <= kMaxMetaBytes) {
            const std::int64_t dataStart = position + e->headerLength;
            // Owns bytes fetched beyond the head; data may point into it, so it has to live as
            // long as data is used.
            Bytes fetched;
            ByteView data;
            if (*end <= head.size()) {
                data = head.slice(dataStart, *end);
            } else {
                auto read = reader(dataStart, std::int64_t(*e->size));
                if (!read) return read.error();
                fetched = std::move(*read);
                data = fetched;
            }
            if (e->id == kSeekHead) {
                std::int64_t absolute = 0;
                // A SeekHead without a cues entry leaves an earlier position untouched; otherwise
                // the last position found wins.
                if (auto relative = cuesPosition(data); relative && !__builtin_add_overflow(segmentStart, *relative, &absolute))
                    cues = absolute;
            } else {
                found = timing(data);
            }
        } else if (e->id == kCues) {
            cues = position;
        }
        position = *end;
    }

    if (!cues || *cues < 0 || *cues >= length) return none;
    // A header takes at most 12 bytes, so 16 are enough to decode it.
    auto cuesHead = reader(*cues, 16);
    if (!cuesHead) return cuesHead.error();
    auto cuesElement = element(*cuesHead, 0);
    // The position may come from a SeekHead, so the ID is checked before the large read, and the
    // size limit bounds that read.
    if (!cuesElement || !cuesElement->size || *cuesElement->size > kMaxCuesBytes || cuesElement->id != kCues) return none;
    auto cuesData = reader(*cues + cuesElement->headerLength, std::int64_t(*cuesElement->size));
    if (!cuesData) return cuesData.error();
    return points(*cuesData, segmentStart, found.scale, found.duration, length);
}

} // namespace MatroskaTimeIndex
