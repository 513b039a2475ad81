/*
 * Tests how a playable time index is built from an MP4 file's sample tables. The work falls into
 * layers, tested from the inside out: points walks the tables of one track, parse picks the video
 * track from the contents of moov, boxes splits a buffer into boxes, and read steps over the
 * top-level boxes through a range reader to find moov. Expected values follow from a few small
 * tables, mostly samples of 512 ticks at a timescale of 12,800, which is 40 ms each. Malformed
 * tables are expected to give no index, whereas a failing reader gives an error.
 */
#include <gtest/gtest.h>

#include "container_fixtures.h"
#include "Playback/Containers/MP4TimeIndex.h"

namespace {

using namespace fixtures;
using Point = PlayableTimeIndex::Point;

// The file length the tables are judged against. No file of this size is built; it only decides
// which offsets count as beyond the end.
const std::int64_t kLength = 1'000'000;

Bytes ftyp() { return box("ftyp", text("isom") + be32(512) + text("isomiso2")); }

// Takes the contents of a moov box, without the box's own header.
std::optional<PlayableTimeIndex> parseMoov(const Bytes& moov, std::int64_t length = kLength)
{
    return MP4TimeIndex::parse(moov, length);
}

// The three samples of 100, 200 and 300 bytes lie back to back from offset 1000, so they start at
// 1000, 1100 and 1300. Without a stated duration the sample times are summed: 3 × 512 / 12,800 s =
// 120 ms. A stated 25,600 ticks gives 2000 ms instead.
TEST(MP4TimeIndex, WorkedExample)
{
    auto index = MP4TimeIndex::points(exampleStbl(), 12800, 0, kLength);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->container, PlayableTimeIndex::Container::mp4);
    EXPECT_EQ(index->points, (std::vector<Point>{{1000, 0}, {1100, 40}, {1300, 80}}));
    EXPECT_EQ(index->durationMs, 120);

    auto withDuration = MP4TimeIndex::points(exampleStbl(), 12800, 25600, kLength);
    ASSERT_TRUE(withDuration);
    EXPECT_EQ(withDuration->durationMs, 2000);
}

// Walks the samples chunk by chunk, giving each an offset from the chunk start plus the sizes
// before it, and a time from the stts runs. Without a sync table every sample is a candidate,
// while an empty one leaves no candidates and so no index. A table that holds fewer entries than
// its own count rejects the track.
TEST(MP4TimeIndex, SampleWalk)
{
    struct Row {
        const char* name;
        Bytes stbl;
        std::optional<std::vector<Point>> expected;
        std::int64_t duration = 0;
    };
    // Complete except for chunk offsets, so rows can add stco, co64, both or neither.
    const Bytes tables = join({stts({{3, 512}}), stsz(0, {100, 200, 300}), stsc({{1, 3}})});
    // With runs {1, 1} and {2, 2}, chunk 1 holds one sample and chunks 2 and 3 hold two each,
    // giving 100, then 200 and 210, then 300 and 310. When stts runs out, the third sample repeats
    // the time 40 and is dropped. In the last row the second sample would start at 999,900 + 100,
    // exactly the file length, so only the first stays, yet the duration still covers all three.
    const std::vector<Row> rows{
        {"sync sample 1 only", exampleStbl() + stss({1}), std::vector<Point>{{1000, 0}}, 120},
        {"sync samples 1 and 3", exampleStbl() + stss({1, 3}), std::vector<Point>{{1000, 0}, {1300, 80}}, 120},
        {"empty sync table", exampleStbl() + stss({}), std::nullopt},
        {"sync numbers outside the samples are ignored", exampleStbl() + stss({0, 2, 99}), std::vector<Point>{{1100, 40}}, 120},
        {"fixed sample size", join({stts({{3, 512}}), stsz(50, {}, 3), stsc({{1, 3}}), stco({1000})}), std::vector<Point>{{1000, 0}, {1050, 40}, {1100, 80}}, 120},
        {"two runs over three chunks",
         join({stts({{5, 512}}), stsz(10, {}, 5), stsc({{1, 1}, {2, 2}}), stco({100, 200, 300})}),
         std::vector<Point>{{100, 0}, {200, 40}, {210, 80}, {300, 120}, {310, 160}}, 200},
        {"samples run out before the chunks",
         join({stts({{2, 512}}), stsz(10, {}, 2), stsc({{1, 1}}), stco({100, 200, 300})}),
         std::vector<Point>{{100, 0}, {200, 40}}, 80},
        {"decoding times stop growing when stts runs out",
         join({stts({{1, 512}}), stsz(10, {}, 3), stsc({{1, 3}}), stco({100})}),
         std::vector<Point>{{100, 0}, {110, 40}}, 40},
        {"co64 offsets", join({tables, co64({5000})}), std::vector<Point>{{5000, 0}, {5100, 40}, {5300, 80}}, 120},
        {"stco preferred over co64", join({tables, co64({5000}), stco({1000})}), std::vector<Point>{{1000, 0}, {1100, 40}, {1300, 80}}, 120},
        {"0 samples per chunk skips the chunk", join({stts({{3, 512}}), stsz(10, {}, 3), stsc({{1, 0}, {2, 3}}), stco({100, 200})}),
         std::vector<Point>{{200, 0}, {210, 40}, {220, 80}}, 120},
        {"missing stts", join({stsz(0, {1, 2, 3}), stsc({{1, 3}}), stco({1000})}), std::nullopt},
        {"missing chunk offsets", tables, std::nullopt},
        {"no samples", join({stts({}), stsz(10, {}, 0), stsc({{1, 1}}), stco({1000})}), std::nullopt},
        {"sizes table shorter than the count", join({stts({{3, 512}}), stsz(0, {100, 200}, 3), stsc({{1, 3}}), stco({1000})}), std::nullopt},
        {"stsc shorter than its count", join({stts({{3, 512}}), stsz(10, {}, 3), fullBox("stsc", be32(2) + be32(1) + be32(3) + be32(1)), stco({1000})}), std::nullopt},
        {"stts shorter than its count", join({fullBox("stts", be32(2) + be32(3) + be32(512)), stsz(10, {}, 3), stsc({{1, 3}}), stco({1000})}), std::nullopt},
        {"stco shorter than its count", join({tables, fullBox("stco", be32(2) + be32(1000))}), std::nullopt},
        {"stss shorter than its count", exampleStbl() + fullBox("stss", be32(2) + be32(1)), std::nullopt},
        {"more than 5,000,000 chunks", join({tables, fullBox("stco", be32(5'000'001))}), std::nullopt},
        {"more than 5,000,000 samples", join({stts({{3, 512}}), stsz(10, {}, 5'000'001), stsc({{1, 3}}), stco({1000})}), std::nullopt},
        {"points beyond the file are dropped", join({tables, stco(std::vector<std::uint32_t>{999'900})}), std::vector<Point>{{999'900, 0}}, 120},
    };
    for (const Row& row : rows) {
        auto index = MP4TimeIndex::points(row.stbl, 12800, 0, kLength);
        ASSERT_EQ(index.has_value(), row.expected.has_value()) << row.name;
        if (!index) continue;
        EXPECT_EQ(index->points, *row.expected) << row.name;
        EXPECT_EQ(index->durationMs, row.duration) << row.name;
    }
}

TEST(MP4TimeIndex, HugeChunkOffsetStopsThatChunkOnly)
{
    // A 64-bit chunk offset of 2^63 or more counts as the largest signed
    // value; stepping on by the sample sizes must not overflow, and the next
    // chunk keeps its sample numbers and times.
    const Bytes stbl = join({stts({{4, 512}}), stsz(0, {100, 200, 300, 400}), stsc({{1, 3}, {2, 1}}),
                             co64({0xFFFFFFFFFFFFFF00ull, 7000})});
    // The first three samples belong to the huge chunk and yield no points, but they still use up
    // their time: the fourth starts at 3 × 40 = 120 ms and ends at 160.
    auto index = MP4TimeIndex::points(stbl, 12800, 0, kLength);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->points, (std::vector<Point>{{7000, 120}}));
    EXPECT_EQ(index->durationMs, 160);

    // This start is 255 below INT64_MAX, so adding 100 still fits and adding the next 200 would
    // overflow in the middle of the chunk. All of its samples lie beyond the file, which leaves no
    // points.
    const Bytes nearMax = join({stts({{3, 512}}), stsz(0, {100, 200, 300}), stsc({{1, 3}}), co64({0x7FFFFFFFFFFFFF00ull})});
    EXPECT_EQ(MP4TimeIndex::points(nearMax, 12800, 0, kLength), std::nullopt);
}

TEST(MP4TimeIndex, DurationLimits)
{
    // Converting to milliseconds multiplies the ticks by 1000. INT64_MAX does not survive that and
    // gives no index, while INT64_MAX / 1000 is the largest tick count that does.
    EXPECT_EQ(MP4TimeIndex::points(exampleStbl(), 12800, INT64_MAX, kLength), std::nullopt);
    auto large = MP4TimeIndex::points(exampleStbl(), 1, INT64_MAX / 1000, kLength);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->durationMs, INT64_MAX / 1000 * 1000);
}

// The first offset tells which track was used. A video track with no mdhd, no stbl or a timescale
// of 0 is passed over for the next one. Once a video track has all three, it decides the result:
// if its sample tables are incomplete there is no index, even when a good track follows.
TEST(MP4TimeIndex, TrackChoice)
{
    const Bytes video = track("vide", mdhd(12800, 0), exampleStbl(1000));
    const Bytes otherVideo = track("vide", mdhd(12800, 0), exampleStbl(2000));
    struct Row {
        const char* name;
        Bytes moov;
        std::optional<std::int64_t> firstOffset;
    };
    const std::vector<Row> rows{
        {"video track", video, 1000},
        {"audio track first", track("soun", mdhd(44100, 0), exampleStbl(3000)) + video, 1000},
        {"second video track never used", video + otherVideo, 1000},
        {"first video without sample tables decides", track("vide", mdhd(12800, 0), stts({{1, 1}})) + video, std::nullopt},
        {"timescale 0 passed over", track("vide", mdhd(0, 0), exampleStbl(3000)) + otherVideo, 2000},
        {"track without mdhd passed over", box("trak", box("mdia", hdlr("vide") + box("minf", box("stbl", exampleStbl(3000))))) + otherVideo, 2000},
        {"track without stbl passed over", box("trak", box("mdia", hdlr("vide") + mdhd(1, 0) + box("minf", {}))) + otherVideo, 2000},
        {"mdhd version 1", track("vide", mdhd64(12800, 25600), exampleStbl(1000)), 1000},
        {"no tracks", box("mvhd", zeros(100)), std::nullopt},
        {"only audio", track("soun", mdhd(44100, 0), exampleStbl(3000)), std::nullopt},
    };
    for (const Row& row : rows) {
        auto index = parseMoov(row.moov);
        ASSERT_EQ(index.has_value(), row.firstOffset.has_value()) << row.name;
        if (index) {
            EXPECT_EQ(index->points.front().byteOffset, *row.firstOffset) << row.name;
        }
    }
    // Version 1 of mdhd stores its times in 64 bits. The offset checked in the table says nothing
    // about the duration, so it is checked here: 25,600 / 12,800 s.
    auto v1 = parseMoov(track("vide", mdhd64(12800, 25600), exampleStbl(1000)));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->durationMs, 2000);
}

TEST(MP4TimeIndex, Boxes)
{
    // The middle trak uses the 64-bit size form, whose header takes 16 bytes rather than 8. Its
    // payload must come out as "two" without any header bytes.
    const Bytes buffer = join({box("free", zeros(4)), box("trak", text("one")), box64("trak", text("two")),
                               box("skip", {}), box("trak", text("three"))});
    auto found = MP4TimeIndex::boxes(buffer, "trak");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(Bytes(found[1].data(), found[1].data() + found[1].size()), text("two"));

    struct Row {
        const char* name;
        Bytes buffer;
        std::size_t count;
    };
    // A bad size ends the walk but keeps the boxes found before it, hence the count of 1 in the
    // rows that open with a good trak. Size 0 is the exception: that box runs to the end of the
    // buffer and is counted as well.
    const std::vector<Row> rows{
        {"size 0 runs to the end", box("trak", {}) + be32(0) + text("trak") + text("rest"), 2},
        {"size below 8 stops", box("trak", {}) + be32(7) + text("trak") + box("trak", {}), 1},
        {"64-bit size below 16 stops", box("trak", {}) + be32(1) + text("trak") + be64(15) + box("trak", {}), 1},
        {"64-bit size header cut", box("trak", {}) + be32(1) + text("trak") + be32(0), 1},
        {"box beyond the buffer stops", box("trak", {}) + be32(100) + text("trak"), 1},
        {"64-bit size beyond signed range stops", be32(1) + text("trak") + be64(0xFFFFFFFFFFFFFFFFull), 0},
        {"trailing bytes below a header", box("trak", {}) + text("trak"), 1},
    };
    for (const Row& row : rows) EXPECT_EQ(MP4TimeIndex::boxes(row.buffer, "trak").size(), row.count) << row.name;
}

TEST(MP4TimeIndex, TopLevelWalk)
{
    const Bytes moov = box("moov", track("vide", mdhd(12800, 0), exampleStbl(40)));
    Bytes fillers;
    // ftyp and mdat plus 61 fillers make 63 boxes, so a following moov is the 64th and last one
    // the walk looks at. One more filler pushes it out of reach.
    for (int i = 0; i < 61; ++i) fillers += box("free", {});
    struct Row {
        const char* name;
        Bytes bytes;
        bool indexed;
    };
    // Size 0 is accepted for moov, which then runs to the end of the file, but it ends the walk
    // for another box, as nothing can follow. The mdat larger than the file starts at 24, and
    // adding its size would pass INT64_MAX, so the step to the next box must not wrap around. The
    // oversized moov declares 8 header bytes and one payload byte more than 64 MiB.
    const std::vector<Row> rows{
        {"moov first", ftyp() + moov + box("mdat", zeros(2000)), true},
        {"moov after mdat", ftyp() + box("mdat", zeros(2000)) + moov, true},
        {"moov after 64-bit mdat", ftyp() + box64("mdat", zeros(2000)) + moov, true},
        {"moov as 64th box", ftyp() + box("mdat", zeros(2000)) + fillers + moov, true},
        {"moov as 65th box", ftyp() + box("mdat", zeros(2000)) + fillers + box("free", {}) + moov, false},
        {"moov of size 0 runs to the end", ftyp() + box("mdat", zeros(2000)) + be32(0) + text("moov") + Bytes(moov.begin() + 8, moov.end()), true},
        {"other box of size 0 ends the walk", ftyp() + be32(0) + text("mdat") + zeros(2000) + moov, false},
        {"box size below 8", ftyp() + be32(4) + text("mdat") + moov, false},
        {"64-bit size below 16", ftyp() + be32(1) + text("mdat") + be64(8) + moov, false},
        {"no moov", ftyp() + box("mdat", zeros(2000)), false},
        {"mdat larger than the file", ftyp() + be32(1) + text("mdat") + be64(0x7FFFFFFFFFFFFFF0ull) + moov, false},
        {"moov over 64 MiB", ftyp() + box("mdat", zeros(2000)) + be32(67'108'864 + 9) + text("moov") + zeros(16), false},
        {"7 bytes", Bytes{0, 0, 0, 7, 'f', 't', 'y'}, false},
    };
    for (const Row& row : rows) {
        MemoryFile file{row.bytes};
        auto index = MP4TimeIndex::read(file.length(), file.reader());
        // Damaged or unsuitable files are not errors: the read succeeds and simply carries no
        // index.
        ASSERT_TRUE(index.ok()) << row.name;
        EXPECT_EQ(index->has_value(), row.indexed) << row.name;
        // Guards memory use: whatever size a box declares, no single read may ask for more than 64
        // MiB.
        for (const Request& r : file.requests) EXPECT_LE(r.length, 67'108'864) << row.name;
    }
}

TEST(MP4TimeIndex, ReaderErrorsPropagate)
{
    const Bytes bytes = ftyp() + box("mdat", zeros(100)) + box("moov", track("vide", mdhd(12800, 0), exampleStbl(40)));
    // Four requests lead to the index: the headers of ftyp, mdat and moov, then moov's contents.
    // Each is made to fail in turn.
    for (std::size_t failAt = 1; failAt <= 4; ++failAt) {
        MemoryFile file{bytes};
        file.failAtRequest = failAt;
        auto index = MP4TimeIndex::read(file.length(), file.reader());
        ASSERT_FALSE(index.ok()) << failAt;
        // The failing request has to be the last one, so the reader neither retries nor carries on
        // after an error.
        EXPECT_EQ(file.requests.size(), failAt);
    }
}

} // namespace
