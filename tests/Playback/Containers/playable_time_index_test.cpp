/*
 * Pins down how raw points of byte offset and time become a playable index, and how lookups then
 * read it. The first test feeds finish() one row per rule and compares the whole result. The
 * lookup test runs on the index threePoints() builds, and a further one on a default-built index
 * without points; the last maps containers to text and back. The tests share no mutable state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include "Playback/Containers/PlayableTimeIndex.h"

namespace {

using Point = PlayableTimeIndex::Point;
using Container = PlayableTimeIndex::Container;

// The 3000 ms candidate lies beyond the last point at 2000 ms, and the file ends beyond its offset
// 8000, so a lookup that hits the last point can be told from one that runs past it.
PlayableTimeIndex threePoints()
{
    // The dereference needs finish() to accept the list: the three points rise in both offset and
    // time and lie inside the 10'000 bytes.
    return *PlayableTimeIndex::finish(Container::mp4, 10'000, {{100, 0}, {4000, 1000}, {8000, 2000}}, 3000);
}

TEST(PlayableTimeIndex, FinishingRuleKeepsOnlyAdvancingPointsInsideTheFile)
{
    struct Case {
        const char* name;
        std::vector<Point> raw;
        std::int64_t candidate;
        // No value here means finish() must reject the input; the duration of such a row is not
        // looked at.
        std::optional<std::vector<Point>> kept;
        std::int64_t duration;
    };
    // In the last row {50, 50} goes back in offset and is dropped. {120, 20} is then measured
    // against {100, 10}, so it stays although 20 ms is less than the dropped 50 ms.
    const std::vector<Case> cases{
        {"drops a point that goes back", {{5000, 0}, {4000, 40}, {6000, 80}}, 100, std::vector<Point>{{5000, 0}, {6000, 80}}, 100},
        {"drops equal offsets and times", {{10, 0}, {10, 5}, {20, 0}, {30, 5}}, 10, std::vector<Point>{{10, 0}, {30, 5}}, 10},
        {"drops negative and out-of-file points", {{-1, 0}, {0, -1}, {10'000, 5}, {9'999, 7}}, 10, std::vector<Point>{{9'999, 7}}, 10},
        {"duration grows to the last point", {{0, 0}, {10, 500}}, 20, std::vector<Point>{{0, 0}, {10, 500}}, 500},
        {"no point kept", {{10'000, 0}}, 100, std::nullopt, 0},
        {"no points at all", {}, 100, std::nullopt, 0},
        {"duration below 1 ms", {{0, 0}}, 0, std::nullopt, 0},
        {"dropped point is no reference", {{100, 10}, {50, 50}, {120, 20}}, 30, std::vector<Point>{{100, 10}, {120, 20}}, 30},
    };
    for (const Case& c : cases) {
        auto index = PlayableTimeIndex::finish(Container::avi, 10'000, c.raw, c.candidate);
        ASSERT_EQ(index.has_value(), c.kept.has_value()) << c.name;
        // The assertion above has already matched both sides, so an absent index is the expected
        // rejection and there is no kept list to read.
        if (!index) continue;
        EXPECT_EQ(index->points, *c.kept) << c.name;
        EXPECT_EQ(index->durationMs, c.duration) << c.name;
        EXPECT_EQ(index->fileLength, 10'000) << c.name;
        EXPECT_EQ(index->container, Container::avi) << c.name;
    }
}

TEST(PlayableTimeIndex, Lookups)
{
    const PlayableTimeIndex index = threePoints();
    struct StartCase { std::int64_t t; Point expected; };
    // Takes the last point at or before t: 999 still gives the point at 0 ms, 1000 the next one.
    // Times before the first point give the first.
    for (auto c : std::vector<StartCase>{{-5, {100, 0}}, {0, {100, 0}}, {999, {100, 0}}, {1000, {4000, 1000}},
                                         {1500, {4000, 1000}}, {99'999, {8000, 2000}}})
        EXPECT_EQ(index.startPoint(c.t), c.expected) << "startPoint " << c.t;

    struct EndCase { std::int64_t t, offset; };
    // Rounds the other way, to the first point at or after t: 1 already needs offset 4000. Past
    // the last point, as with 2001, the end is the file length.
    for (auto c : std::vector<EndCase>{{-5, 100}, {0, 100}, {1, 4000}, {1000, 4000}, {2000, 8000}, {2001, 10'000}})
        EXPECT_EQ(index.endOffset(c.t), c.offset) << "endOffset " << c.t;

    struct PlayableCase { std::int64_t b, t; };
    // Only reaching a point's offset makes its time count, so 7999 bytes still give 1000 ms. The
    // full duration needs the whole file: 9'999 gives 2000, 10'000 gives 3000.
    for (auto c : std::vector<PlayableCase>{{0, 0}, {99, 0}, {100, 0}, {4000, 1000}, {7999, 1000},
                                            {9'999, 2000}, {10'000, 3000}, {50'000, 3000}})
        EXPECT_EQ(index.playableTimeMs(c.b), c.t) << "playableTimeMs " << c.b;
}

TEST(PlayableTimeIndex, LookupsOnAnEmptyList)
{
    // Built by hand because finish() returns no index for an empty list.
    PlayableTimeIndex empty;
    empty.fileLength = 500;
    empty.durationMs = 9;
    EXPECT_EQ(empty.endOffset(0), 500);
    EXPECT_EQ(empty.playableTimeMs(10), 0);
    EXPECT_EQ(empty.playableTimeMs(500), 9);
}

TEST(PlayableTimeIndex, ContainerTexts)
{
    for (auto [container, name] : std::vector<std::pair<Container, std::string>>{
             {Container::avi, "avi"}, {Container::mp4, "mp4"}, {Container::matroska, "matroska"}}) {
        EXPECT_EQ(containerText(container), name);
        EXPECT_EQ(containerFromText(name), container);
    }
    EXPECT_EQ(containerFromText("mkv"), std::nullopt);
    EXPECT_EQ(containerFromText("AVI"), std::nullopt);
}

} // namespace
