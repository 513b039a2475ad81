/*
 * Tests how a playable time index is built from Matroska cues, from whole files down to single
 * element headers. Small files are assembled from element builders, and MemoryFile hands out byte
 * ranges while recording each request, so tests can check both the resulting points and the reads
 * that led to them. The reader examines the first 64 KiB, finds the cues there or follows a seek
 * head to them, and turns each usable cue into a byte offset and a time in milliseconds. Positions
 * inside the file count from the start of the segment's data, so expected offsets add that start.
 * The later tests call the parsing helpers directly on buffers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "container_fixtures.h"
#include "Playback/Containers/MatroskaTimeIndex.h"

namespace {

using namespace fixtures;
using namespace MatroskaTimeIndex;
using Point = PlayableTimeIndex::Point;

// A built file together with the offset of its segment's first data byte. Cue and seek positions
// are relative to that offset, not to the start of the file.
struct MkvFile {
    Bytes bytes;
    std::int64_t segmentStart;
};

MkvFile mkv(const Bytes& segmentData, bool unknownSize = false)
{
    const Bytes head = ebmlHeader();
    const Bytes segment = unknownSize ? unknownSizeElement(kSegment, segmentData) : element(kSegment, segmentData);
    // Total size minus the data leaves the EBML header plus the segment's own id and size field,
    // whatever width that field has. This holds for known and unknown sizes alike.
    return {head + segment, std::int64_t(head.size() + segment.size() - segmentData.size())};
}
// The position is written as 8 bytes whatever its value, so seekHeadTo(0).size() equals the size
// of the final seek head. Tests rely on this to work out a position before they can write it.
Bytes seekHeadTo(std::uint64_t cuesRelative)
{
    return element(kSeekHead, element(kSeek, element(kSeekID, be32(std::uint32_t(kCues))) + element(kSeekPosition, be64(cuesRelative))));
}
// Without a scale the element is left out entirely, which is a different case from writing a scale
// of 0.
Bytes info(std::optional<std::uint64_t> scale, const Bytes& duration = {})
{
    return element(kInfo, (scale ? uintElement(kTimecodeScale, *scale) : Bytes{}) + duration);
}
Bytes cluster(std::size_t bytes) { return element(kCluster, uintElement(0xE7, 0) + zeros(bytes)); }
Bytes cues(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& points)
{
    Bytes data;
    for (auto [time, position] : points) data += cuePoint(time, position);
    return element(kCues, data);
}

// Keeps two outcomes apart: a reader error fails the calling test here, while a readable file
// without usable cues simply returns nullopt.
std::optional<PlayableTimeIndex> readIndex(const Bytes& bytes, std::vector<Request>* requests = nullptr)
{
    MemoryFile file{bytes};
    auto index = MatroskaTimeIndex::read(file.length(), file.reader());
    EXPECT_TRUE(index.ok());
    if (requests) *requests = file.requests;
    return index ? *index : std::nullopt;
}

TEST(MatroskaTimeIndex, CuesInTheHeadBeforeTheFirstCluster)
{
    const Bytes front = info(1'000'000) + cues({{0, 100}, {2000, 5000}});
    const MkvFile file = mkv(front + cluster(6000));
    auto index = readIndex(file.bytes);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->container, PlayableTimeIndex::Container::matroska);
    EXPECT_EQ(index->points, (std::vector<Point>{{file.segmentStart + 100, 0}, {file.segmentStart + 5000, 2000}}));
    // The file states no duration, so the last cue time plus 1 ms is used: 2000 + 1.
    EXPECT_EQ(index->durationMs, 2001);
}

TEST(MatroskaTimeIndex, CuesAtTheEndThroughTheSeekHead)
{
    // Larger than the 64 KiB head, so the cues lie outside the first read and can only be reached
    // through the seek head.
    const std::size_t clusterBytes = 100'000;
    const Bytes body = info(1'000'000, float64Element(kDuration, 4000.0)) + cluster(clusterBytes);
    const Bytes head = seekHeadTo(0);  // fixed width: the real position is patched in below
    const std::uint64_t cuesRelative = head.size() + body.size();
    // The first cue points at the cluster itself: seek head plus body, less the cluster's size, is
    // where the cluster starts.
    const Bytes cueData = cues({{0, head.size() + body.size() - cluster(clusterBytes).size()}, {1000, 50'000}});
    const MkvFile file = mkv(seekHeadTo(cuesRelative) + body + cueData);

    std::vector<Request> requests;
    auto index = readIndex(file.bytes, &requests);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->points.size(), 2u);
    EXPECT_EQ(index->durationMs, 4000);
    const std::int64_t cuesAt = file.segmentStart + std::int64_t(cuesRelative);
    // Three reads: the 64 KiB head, 16 bytes at the cues to learn their size, and then the cue
    // data, which runs to the end of the file.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (Request{0, 65'536}));
    EXPECT_EQ(requests[1], (Request{cuesAt, 16}));
    EXPECT_EQ(requests[2].offset + requests[2].length, std::int64_t(file.bytes.size()));
}

// A usable Duration is multiplied by the scale, in nanoseconds per tick, and never ends up below
// the last cue. Here 10,000 ticks of 500,000 ns give 5000 ms, and a stated 1000 ms is raised to
// the last cue at 3000. Zero, negative, non-finite, huge or oddly sized values fall back to the
// last cue plus 1, so 3001. A positive duration that comes to 0 ms gives no index at all.
TEST(MatroskaTimeIndex, Durations)
{
    struct Row {
        const char* name;
        Bytes info;
        std::optional<std::int64_t> duration;
    };
    const std::vector<Row> rows{
        {"no Info", {}, 3001},
        {"no Duration", info(1'000'000), 3001},
        {"Duration 0", info(1'000'000, float64Element(kDuration, 0.0)), 3001},
        {"float64", info(1'000'000, float64Element(kDuration, 5'400'000.0)), 5'400'000},
        {"float32", info(1'000'000, float32Element(kDuration, 4500.5f)), 4500},
        {"scale applies", info(500'000, float64Element(kDuration, 10'000.0)), 5000},
        {"scale 0 means the default", info(0, float64Element(kDuration, 7000.0)), 7000},
        {"negative", info(1'000'000, float64Element(kDuration, -5.0)), 3001},
        {"infinite", info(1'000'000, float64Element(kDuration, INFINITY)), 3001},
        {"NaN", info(1'000'000, float64Element(kDuration, NAN)), 3001},
        {"10^15 ms or more", info(1'000'000, float64Element(kDuration, 1e15)), 3001},
        {"other width", info(1'000'000, element(kDuration, zeros(2))), 3001},
        {"below the last cue", info(1'000'000, float64Element(kDuration, 1000.0)), 3000},
        {"0.4 ticks gives 0 ms", info(1'000'000, float64Element(kDuration, 0.4)), std::nullopt},
    };
    for (const Row& row : rows) {
        // With 0.4 ticks the candidate is 0 ms whatever the cues say.
        const std::uint64_t lastTime = std::string(row.name) == "scale applies" ? 6000 : 3000;
        auto index = readIndex(mkv(row.info + cues({{0, 10}, {lastTime, 20}})).bytes + zeros(100));
        ASSERT_EQ(index.has_value(), row.duration.has_value()) << row.name;
        if (index) {
            EXPECT_EQ(index->durationMs, *row.duration) << row.name;
        }
    }
}

// The scan of the head stops at the first cluster or at an element of unknown size other than the
// segment, so cues behind either are found only if an earlier seek head points at them. A seek
// position counts only when a cues element really stands there: position 0 is the seek head itself
// and yields nothing. An overflowing position is ignored and the scan goes on, which is why that
// row still finds the cues that follow directly.
TEST(MatroskaTimeIndex, FindingTheCues)
{
    const Bytes cueData = cues({{0, 10}, {40, 20}});
    struct Row {
        const char* name;
        Bytes bytes;
        bool indexed;
    };
    const Bytes first = cluster(50);
    const std::vector<Row> rows{
        {"known-size segment", mkv(cueData + first).bytes, true},
        {"unknown-size segment", mkv(cueData + first, true).bytes, true},
        {"cluster before the cues", mkv(first + cueData).bytes, false},
        {"cluster before a seek head", mkv(first + seekHeadTo(0) + cueData).bytes, false},
        {"seek head of unknown size ends the scan", mkv(unknownSizeElement(kSeekHead, {}) + cueData).bytes, false},
        {"other element of unknown size ends the scan", mkv(unknownSizeElement(0xEC, {}) + cueData).bytes, false},
        {"seek head pointing at the cues", mkv(seekHeadTo(seekHeadTo(0).size() + first.size()) + first + cueData).bytes, true},
        {"seek head pointing elsewhere", mkv(seekHeadTo(0) + first + cueData).bytes, false},
        {"seek head pointing beyond the file", mkv(seekHeadTo(1'000'000) + first + cueData).bytes, false},
        {"seek position overflowing", mkv(seekHeadTo(0x7FFFFFFFFFFFFFFFull) + cueData).bytes, true},
        {"cues element over 64 MiB", mkv(ebmlId(kCues) + ebmlSize(67'108'865, 8) + zeros(30)).bytes, false},
        {"EBML header of unknown size", unknownSizeElement(0x1A45DFA3, zeros(4)) + element(kSegment, cueData), false},
        {"EBML header filling the head", element(0x1A45DFA3, zeros(40)), false},
        {"no segment", ebmlHeader() + element(0x1F43B670, cueData), false},
        {"empty file", {}, false},
    };
    for (const Row& row : rows) EXPECT_EQ(readIndex(row.bytes).has_value(), row.indexed) << row.name;
}

TEST(MatroskaTimeIndex, LargeSeekHeadIsReadWithTheRangeReader)
{
    // The seek head's data runs past the first 64 KiB: it is read on its own.
    const Bytes seek = element(kSeek, element(kSeekID, be32(std::uint32_t(kCues))) + element(kSeekPosition, be64(0)));
    // 70,000 bytes of filler exceed the 65,536-byte head, pushing the seek entry out of the first
    // read.
    const Bytes filler = element(0xEC, zeros(70'000));
    const Bytes seekHeadData = filler + seek;
    // The entry built above with position 0 serves only to measure the seek head. The real one
    // below has the same width, so the cues start exactly seekHeadSize bytes into the segment.
    const std::uint64_t seekHeadSize = ebmlId(kSeekHead).size() + ebmlSize(seekHeadData.size()).size() + seekHeadData.size();
    const Bytes seekHead = ebmlId(kSeekHead) + ebmlSize(seekHeadData.size()) + filler +
                           element(kSeek, element(kSeekID, be32(std::uint32_t(kCues))) + element(kSeekPosition, be64(seekHeadSize)));
    const MkvFile file = mkv(seekHead + cues({{0, 10}, {40, 20}}));
    std::vector<Request> requests;
    auto index = readIndex(file.bytes, &requests);
    ASSERT_TRUE(index);
    // One read more than for a small seek head: the head, the seek head's data, the cues' header
    // and the cues' data.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].length, std::int64_t(seekHeadData.size()));
}

// Offsets are start plus cue position and have to stay below the file length: 40 + 9,960 = 10,000
// is dropped, while 9,999 is kept. Both offset and time must grow from one kept point to the next,
// so (400 ms, 340) falls for its time and (600 ms, 140) for its offset. Times are cut to whole
// milliseconds: 2500 ticks of 1000 ns become 2.
TEST(MatroskaTimeIndex, CuePoints)
{
    const std::int64_t start = 40, length = 10'000;
    struct Row {
        const char* name;
        Bytes cues;
        std::int64_t scale;
        std::optional<std::vector<Point>> expected;
    };
    const Bytes noTime = element(kCuePoint, element(kCueTrackPositions, uintElement(kCueClusterPosition, 5)));
    const Bytes noPositions = element(kCuePoint, uintElement(kCueTime, 5));
    const Bytes noCluster = element(kCuePoint, uintElement(kCueTime, 5) + element(kCueTrackPositions, uintElement(0xF7, 1)));
    // Only the first track positions element of a cue is looked at. Its lack of a cluster position
    // discards the cue although the second one has 50.
    const Bytes secondPositionsIgnored = element(kCuePoint, uintElement(kCueTime, 9) + element(kCueTrackPositions, uintElement(0xF7, 1)) +
                                                                element(kCueTrackPositions, uintElement(kCueClusterPosition, 50)));
    const std::vector<Row> rows{
        {"plain", cuePoint(0, 0) + cuePoint(1000, 100), 1'000'000, std::vector<Point>{{40, 0}, {140, 1000}}},
        {"incomplete cues skipped", noTime + noPositions + noCluster + secondPositionsIgnored + cuePoint(3, 7), 1'000'000, std::vector<Point>{{47, 3}}},
        {"beyond the end dropped", cuePoint(0, 0) + cuePoint(10, 9'960) + cuePoint(20, 9'959), 1'000'000, std::vector<Point>{{40, 0}, {9'999, 20}}},
        {"out of order dropped", cuePoint(0, 0) + cuePoint(500, 200) + cuePoint(400, 300) + cuePoint(600, 100) + cuePoint(700, 400), 1'000'000,
         std::vector<Point>{{40, 0}, {240, 500}, {440, 700}}},
        {"time overflow skipped", cuePoint(0, 0) + cuePoint(0x7FFFFFFFFFFFull, 10), 1'000'000, std::vector<Point>{{40, 0}}},
        {"position overflow skipped", cuePoint(0, 0) + cuePoint(5, 0xFFFFFFFFFFFFFFFFull), 1'000'000, std::vector<Point>{{40, 0}}},
        {"microsecond ticks", cuePoint(0, 0) + cuePoint(2500, 10), 1000, std::vector<Point>{{40, 0}, {50, 2}}},
        {"none", {}, 1'000'000, std::nullopt},
    };
    for (const Row& row : rows) {
        auto index = points(row.cues, start, row.scale, std::nullopt, length);
        ASSERT_EQ(index.has_value(), row.expected.has_value()) << row.name;
        if (index) {
            EXPECT_EQ(index->points, *row.expected) << row.name;
        }
    }
}

// Expected elements hold the id, the data size and the header length. For 0xBB 0x85 the size byte
// loses its marker bit, leaving 5, and the header takes 2 bytes. The leading zero bits of the
// first byte give a field's width, so 0x01 opens an 8-byte size, and 4 id bytes plus 8 make 12.
// All value bits set means an unknown size. The data itself need not be present, and the header
// length does not depend on the position, as the last row shows.
TEST(MatroskaTimeIndex, ElementHeaders)
{
    struct Row {
        const char* name;
        Bytes bytes;
        std::int64_t at;
        std::optional<Element> expected;
    };
    const std::vector<Row> rows{
        {"one-byte id and size", {0xBB, 0x85}, 0, Element{0xBB, 5, 2}},
        {"four-byte id", {0x18, 0x53, 0x80, 0x67, 0x01, 0, 0, 0, 0, 0, 0x12, 0x34}, 0, Element{kSegment, 0x1234, 12}},
        {"unknown one-byte size", {0xBB, 0xFF}, 0, Element{0xBB, std::nullopt, 2}},
        {"unknown eight-byte size", unknownSizeElement(kSegment, {}), 0, Element{kSegment, std::nullopt, 12}},
        {"two-byte size", {0x42, 0x86, 0x40, 0x02}, 0, Element{0x4286, 2, 4}},
        {"id first byte too small", {0x0F, 0x81}, 0, std::nullopt},
        {"size byte 0", {0xBB, 0x00, 0x00}, 0, std::nullopt},
        {"no size after id", {0xBB}, 0, std::nullopt},
        {"id cut", {0x1A, 0x45}, 0, std::nullopt},
        {"size cut", {0xBB, 0x40}, 0, std::nullopt},
        {"negative position", {0xBB, 0x81}, -1, std::nullopt},
        {"position at the end", {0xBB, 0x81}, 2, std::nullopt},
        {"inside", {0x00, 0xBB, 0x81}, 1, Element{0xBB, 1, 2}},
    };
    for (const Row& row : rows) EXPECT_EQ(element(row.bytes, row.at), row.expected) << row.name;
}

TEST(MatroskaTimeIndex, ChildrenSeekHeadAndTiming)
{
    // The final child claims 5 data bytes but only 1 follows, so it is left out and two matches
    // remain.
    const Bytes buffer = uintElement(0xB3, 1) + element(0xB7, {}) + uintElement(0xB3, 2) + Bytes{0xB3, 0x85, 1};
    auto found = children(buffer, 0xB3);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].bigEndian(0, 1), 2u);
    EXPECT_EQ(children(buffer, 0xB7).size(), 1u);
    // A child of unknown size ends the walk, so the match after it is not reached.
    EXPECT_EQ(children(uintElement(0xB3, 1) + Bytes{0xB3, 0xFF} + uintElement(0xB3, 2), 0xB3).size(), 1u);

    const Bytes seekToInfo = element(kSeek, element(kSeekID, be32(std::uint32_t(kInfo))) + uintElement(kSeekPosition, 7));
    const Bytes seekWithoutPosition = element(kSeek, element(kSeekID, be32(std::uint32_t(kCues))));
    const Bytes seekToCues = element(kSeek, element(kSeekID, be32(std::uint32_t(kCues))) + uintElement(kSeekPosition, 900));
    // Entries for other elements and entries without a position are passed over until a complete
    // one for the cues turns up.
    EXPECT_EQ(cuesPosition(seekToInfo + seekWithoutPosition + seekToCues), 900);
    EXPECT_EQ(cuesPosition(seekToInfo), std::nullopt);

    EXPECT_EQ(timing({}).scale, 1'000'000);
    EXPECT_EQ(timing({}).duration, std::nullopt);
    // A scale beyond the signed range is clamped to INT64_MAX instead of turning negative.
    EXPECT_EQ(timing(uintElement(kTimecodeScale, 0xFFFFFFFFFFFFFFFFull)).scale, INT64_MAX);
    EXPECT_EQ(timing(float32Element(kDuration, 2.5f)).duration, 2.5);
}

TEST(MatroskaTimeIndex, ReaderErrorsPropagate)
{
    // The seek head points at the cues right behind it. They are fetched through it even though
    // the first read covers them, so there are three requests to fail in turn: the head, the cues'
    // header and their data.
    const MkvFile file = mkv(seekHeadTo(seekHeadTo(0).size()) + cues({{0, 10}}));
    for (std::size_t failAt = 1; failAt <= 3; ++failAt) {
        MemoryFile source{file.bytes};
        source.failAtRequest = failAt;
        auto index = MatroskaTimeIndex::read(source.length(), source.reader());
        ASSERT_FALSE(index.ok()) << failAt;
    }
}

} // namespace
