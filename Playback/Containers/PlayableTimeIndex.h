#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// A table of byte offsets in a media file and the media times that start
// there, with the file's length and duration. Built only by the container
// readers through `finish`, which establishes the invariants:
//   - `points` is never empty;
//   - every point has 0 <= byteOffset < fileLength and timeMs >= 0;
//   - byteOffset and timeMs both increase strictly from point to point;
//   - durationMs >= 1 and durationMs >= the last point's timeMs.
// Value type; the lookups are pure binary searches, callable on any thread.
struct PlayableTimeIndex {
    enum class Container { avi, mp4, matroska };

    struct Point {
        std::int64_t byteOffset = 0;
        std::int64_t timeMs = 0;
        bool operator==(const Point&) const = default;
    };

    Container container = Container::avi;
    std::int64_t fileLength = 0;
    std::int64_t durationMs = 0;
    std::vector<Point> points;

    bool operator==(const PlayableTimeIndex&) const = default;

    // The last point whose timeMs <= t; the first point when t lies before it.
    // REQUIRES: !points.empty().
    const Point& startPoint(std::int64_t atTimeMs) const;

    // byteOffset of the first point whose timeMs >= t; fileLength when none.
    std::int64_t endOffset(std::int64_t forTimeMs) const;

    // durationMs when b >= fileLength; 0 with no points; else the timeMs of
    // the last point whose byteOffset <= b (0 when b lies before the first).
    std::int64_t playableTimeMs(std::int64_t upToBytes) const;

    // The finishing rule every container reader applies to its raw points,
    // in the order it produced them: keeps a point only when it lies inside
    // the file, has a non-negative time and advances both offset and time
    // past the last kept point. No index when nothing is kept or the
    // candidate duration is below 1 ms.
    static std::optional<PlayableTimeIndex> finish(Container container, std::int64_t fileLength,
                                                   const std::vector<Point>& rawPoints,
                                                   std::int64_t candidateDurationMs);
};

// The container's text value ("avi", "mp4", "matroska").
std::string_view containerText(PlayableTimeIndex::Container container);
// The container of a text value; none for any other text.
std::optional<PlayableTimeIndex::Container> containerFromText(std::string_view text);
