/*
 * Answers offset and time questions by binary search over a sorted point list, and builds that
 * list. The searches rely on finish having made both offsets and times strictly increasing, so one
 * list serves lookups by either key.
 */
#include "Playback/Containers/PlayableTimeIndex.h"

#include <algorithm>
#include <cassert>

const PlayableTimeIndex::Point& PlayableTimeIndex::startPoint(std::int64_t atTimeMs) const
{
    // On an empty list the search would return begin, and front() would have no element to refer
    // to.
    assert(!points.empty());
    // Finds the first later point and steps back one: with times 0, 2000 and 4000, asking for 3000
    // gives the point at 2000.
    auto after = std::upper_bound(points.begin(), points.end(), atTimeMs,
                                  [](std::int64_t t, const Point& p) { return t < p.timeMs; });
    return after == points.begin() ? points.front() : *(after - 1);
}

std::int64_t PlayableTimeIndex::endOffset(std::int64_t forTimeMs) const
{
    // An exact match returns its own offset; with times 0, 2000 and 4000, 3000 yields the offset
    // of 4000.
    auto first = std::lower_bound(points.begin(), points.end(), forTimeMs,
                                  [](const Point& p, std::int64_t t) { return p.timeMs < t; });
    return first == points.end() ? fileLength : first->byteOffset;
}

std::int64_t PlayableTimeIndex::playableTimeMs(std::int64_t upToBytes) const
{
    if (upToBytes >= fileLength) return durationMs;
    if (points.empty()) return 0;
    auto after = std::upper_bound(points.begin(), points.end(), upToBytes,
                                  [](std::int64_t b, const Point& p) { return b < p.byteOffset; });
    return after == points.begin() ? 0 : (after - 1)->timeMs;
}

std::optional<PlayableTimeIndex> PlayableTimeIndex::finish(Container container, std::int64_t fileLength,
                                                           const std::vector<Point>& rawPoints,
                                                           std::int64_t candidateDurationMs)
{
    std::vector<Point> kept;
    for (const Point& p : rawPoints) {
        if (p.byteOffset < 0 || p.byteOffset >= fileLength || p.timeMs < 0) continue;
        // Compares with the last kept point, not the last raw one: offsets 100, 300, 200, 400 with
        // rising times keep 100, 300 and 400.
        if (!kept.empty() && (p.byteOffset <= kept.back().byteOffset || p.timeMs <= kept.back().timeMs))
            continue;
        kept.push_back(p);
    }
    if (kept.empty() || candidateDurationMs < 1) return std::nullopt;
    PlayableTimeIndex index;
    index.container = container;
    index.fileLength = fileLength;
    // Must run before the move below, which empties kept.
    index.durationMs = std::max(candidateDurationMs, kept.back().timeMs);
    index.points = std::move(kept);
    return index;
}

std::string_view containerText(PlayableTimeIndex::Container container)
{
    switch (container) {
    case PlayableTimeIndex::Container::avi: return "avi";
    case PlayableTimeIndex::Container::mp4: return "mp4";
    case PlayableTimeIndex::Container::matroska: return "matroska";
    }
    return "avi";
}

std::optional<PlayableTimeIndex::Container> containerFromText(std::string_view text)
{
    // Searches through containerText, so both directions share one spelling; the match is exact,
    // including case.
    for (auto c : {PlayableTimeIndex::Container::avi, PlayableTimeIndex::Container::mp4,
                   PlayableTimeIndex::Container::matroska})
        if (containerText(c) == text) return c;
    return std::nullopt;
}
