/*
 * Checks how AVITimeIndex turns the idx1 entries of an AVI file into points, each a file offset
 * with a time in milliseconds. Several tests build a whole file, run read on a MemoryFile and look
 * at the index or at its absence; an absent index is a normal result, kept apart from a reader
 * error. The functions points and videoTiming are also called directly, with entries or header
 * bytes that have no file around them.
 */
#include <gtest/gtest.h>

#include "container_fixtures.h"
#include "Playback/Containers/AVITimeIndex.h"

namespace {

using namespace fixtures;
using Point = PlayableTimeIndex::Point;

// moviTag is the file position of the four bytes movi, the base to which relative index offsets
// are added.
struct AviFile {
    Bytes bytes;
    std::int64_t moviTag;
};

// RIFF header, header list, a movi list of `moviBytes` bytes of filler, then `tail` (usually the index).
AviFile aviFile(const Bytes& headerList, const Bytes& tail, std::size_t moviBytes = 4000)
{
    const Bytes moviList = list("movi", chunk("JUNK", zeros(moviBytes)));
    // The tag follows 12 bytes of RIFF header, the header list, and 8 bytes of LIST and size. With
    // the 148 bytes of videoList() it is at 168.
    return {riff("AVI ", headerList + moviList + tail), 12 + std::int64_t(headerList.size()) + 8};
}
Bytes videoList(std::uint32_t scale = 1, std::uint32_t rate = 25) { return hdrl(avih(0) + strl(strh("vids", scale, rate))); }

std::optional<PlayableTimeIndex> readIndex(const Bytes& bytes, std::int64_t length = -1)
{
    MemoryFile file{bytes};
    auto index = AVITimeIndex::read(length < 0 ? file.length() : length, file.reader());
    EXPECT_TRUE(index.ok());
    return index ? *index : std::nullopt;
}

TEST(AVITimeIndex, KeyFramesOfTheVideoStreamWithRelativeOffsets)
{
    // Frames are numbered over the video entries alone, key frame or not. The audio entry takes no
    // number, the entry at 200 is frame 1 but gives no point, and the entry at 300 is frame 2, so
    // its time is 2 × 40 = 80 ms.
    const Bytes index = idx1Entry("00dc", 0x10, 4) + idx1Entry("01wb", 0x10, 100) + idx1Entry("00dc", 0, 200) +
                        idx1Entry("00dc", 0x10, 300) + idx1Entry("00db", 0x10, 400);
    const AviFile file = aviFile(videoList(1, 25), chunk("idx1", index));
    auto built = readIndex(file.bytes);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->container, PlayableTimeIndex::Container::avi);
    EXPECT_EQ(built->points, (std::vector<Point>{{file.moviTag + 4, 0}, {file.moviTag + 300, 80}, {file.moviTag + 400, 120}}));
    EXPECT_EQ(built->durationMs, 160);  // four video frames at 25 per second
    EXPECT_EQ(built->fileLength, std::int64_t(file.bytes.size()));
}

TEST(AVITimeIndex, Points)
{
    struct Row {
        const char* name;
        Bytes index;
        std::int64_t stream;
        std::uint32_t scale, rate;
        std::optional<std::vector<Point>> expected;
        std::int64_t duration = 0;
    };
    const std::int64_t tag = 1000, length = 100'000;
    Bytes thirtyOne;
    for (int i = 0; i <= 30; ++i) thirtyOne += idx1Entry("00dc", i == 30 ? 0x10 : 0, std::uint32_t(8 + i));
    // Time is frame × scale × 1000 / rate, rounded down: 30 × 1001 × 1000 / 30000 = 1001, and 31
    // frames last 1034 (from 1034.37). The first frame is a point even without the key flag. The
    // first video entry also decides how offsets are read: 1000 is not below the tag, so the
    // offsets in that row are file positions; 8 is below it, so the tag is added throughout the
    // row, even to 2000.
    const std::vector<Row> rows{
        {"29.97 frames per second", thirtyOne, 0, 1001, 30000, std::vector<Point>{{tag + 8, 0}, {tag + 38, 1001}}, 1034},
        {"first frame without key flag", idx1Entry("00dc", 0, 8), 0, 1, 25, std::vector<Point>{{tag + 8, 0}}, 40},
        {"absolute offsets", idx1Entry("00dc", 0x10, 1000) + idx1Entry("00dc", 0x10, 1200), 0, 1, 25, std::vector<Point>{{1000, 0}, {1200, 40}}, 80},
        {"decided on the first frame only", idx1Entry("00dc", 0x10, 8) + idx1Entry("00dc", 0x10, 2000), 0, 1, 25, std::vector<Point>{{tag + 8, 0}, {tag + 2000, 40}}, 80},
        {"stream 1 prefix", idx1Entry("00dc", 0x10, 8) + idx1Entry("01dc", 0x10, 16) + idx1Entry("01dc", 0x10, 24), 1, 1, 10, std::vector<Point>{{tag + 16, 0}, {tag + 24, 100}}, 200},
        {"offsets beyond the file", idx1Entry("00dc", 0x10, 200'000), 0, 1, 25, std::nullopt},
        {"no video frame", idx1Entry("00wb", 0x10, 8), 0, 1, 25, std::nullopt},
        {"partial entry ignored", idx1Entry("00dc", 0x10, 8) + text("00dc"), 0, 1, 25, std::vector<Point>{{tag + 8, 0}}, 40},
        {"time overflow drops the frame, duration overflow gives none", idx1Entry("00dc", 0x10, 8) + idx1Entry("00dc", 0x10, 16), 0, 0xFFFFFFFF, 1, std::vector<Point>{{tag + 8, 0}, {tag + 16, 4294967295000}}, 8589934590000},
    };
    for (const Row& row : rows) {
        auto built = AVITimeIndex::points(row.index, row.stream, row.scale, row.rate, tag, length);
        ASSERT_EQ(built.has_value(), row.expected.has_value()) << row.name;
        if (!built) continue;
        EXPECT_EQ(built->points, *row.expected) << row.name;
        EXPECT_EQ(built->durationMs, row.duration) << row.name;
    }
    // frames × scale × 1000 beyond 64 bits: the frame gives no point, the duration no index.
    // 2,200,000 frames: from frame 2,147,484 on the time no longer fits.
    const Bytes entry = idx1Entry("00dc", 0x10, 8);
    Bytes many;
    many.reserve(entry.size() * 2'200'000);
    for (int i = 0; i < 2'200'000; ++i) many.insert(many.end(), entry.begin(), entry.end());
    EXPECT_EQ(AVITimeIndex::points(many, 0, 0xFFFFFFFF, 1, tag, length), std::nullopt);
    // 2'000'000 frames last about 8.6e18 ms, below the signed 64-bit limit of about 9.2e18; the
    // 2'200'000 above come to about 9.4e18.
    many.resize(entry.size() * 2'000'000);
    auto fits = AVITimeIndex::points(many, 0, 0xFFFFFFFF, 1, tag, length);
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->durationMs, 2'000'000 * 4294967295000);
}

TEST(AVITimeIndex, WalkDecisions)
{
    const Bytes index = chunk("idx1", idx1Entry("00dc", 0x10, 4));
    Bytes junk;
    // The header list and movi take positions 1 and 2, so all 63 junk chunks make the index the
    // 66th. Cutting 20 bytes off, as one row does, removes two chunks of 10 bytes and makes it the
    // 64th.
    for (int i = 0; i < 63; ++i) junk += chunk("JUNK", zeros(2));
    struct Row {
        const char* name;
        Bytes bytes;
        bool indexed;
    };
    // The main header says zero frames even in the rows that are indexed, so that count does not
    // decide. A later header list replaces an earlier one even when it has no video stream, and an
    // odml list rules out the index whether it comes before or after. RIFF size 8 leaves 4 bytes
    // after the form type, too few for a chunk header.
    const std::vector<Row> rows{
        {"plain", aviFile(videoList(), index).bytes, true},
        {"no movi list", riff("AVI ", videoList() + index), false},
        {"no index", aviFile(videoList(), {}).bytes, false},
        {"no video stream", aviFile(hdrl(avih(0) + strl(strh("auds"))), index).bytes, false},
        {"scale 0", aviFile(videoList(0, 25), index).bytes, false},
        {"rate 0", aviFile(videoList(1, 0), index).bytes, false},
        {"later header list without video wins", aviFile(videoList() + hdrl(avih(0)), index).bytes, false},
        {"later header list with video wins", aviFile(hdrl(avih(0)) + videoList(), index).bytes, true},
        {"odml before index", aviFile(videoList(), list("odml", {}) + index).bytes, false},
        {"odml after index", aviFile(videoList(), index + list("odml", {})).bytes, false},
        {"index after the 64th chunk header", aviFile(videoList(), junk + index).bytes, false},
        {"index as the 64th chunk header", aviFile(videoList(), Bytes(junk.begin(), junk.end() - 20) + index).bytes, true},
        {"header list too small", aviFile(chunk("LIST", text("hd")), index).bytes, false},
        {"header list over 1 MiB", aviFile(chunk("LIST", text("hdrl"), 1'048'577), index).bytes, false},
        {"index over 64 MiB", aviFile(videoList(), text("idx1") + le32(67'108'865) + idx1Entry("00dc", 0x10, 4)).bytes, false},
        {"index of exactly 64 MiB", aviFile(videoList(), text("idx1") + le32(67'108'864) + idx1Entry("00dc", 0x10, 4)).bytes, true},
        {"RIFF with no room for a chunk", riff("AVI ", videoList() + index, 8), false},
        {"11-byte file", text("RIFF") + le32(3) + text("AVI"), false},
    };
    for (const Row& row : rows) EXPECT_EQ(readIndex(row.bytes).has_value(), row.indexed) << row.name;
}

TEST(AVITimeIndex, ReaderErrorsPropagate)
{
    const AviFile file = aviFile(videoList(), chunk("idx1", idx1Entry("00dc", 0x10, 4)));
    // Reading this file must take at least five requests; with fewer, the last failAt would not
    // fire and the assertion below would fail.
    for (std::size_t failAt = 1; failAt <= 5; ++failAt) {
        MemoryFile source{file.bytes};
        source.failAtRequest = failAt;
        auto index = AVITimeIndex::read(source.length(), source.reader());
        ASSERT_FALSE(index.ok()) << failAt;
        EXPECT_EQ(index.error().kind, InspectionError::Kind::connectionLost);
    }
}

TEST(AVITimeIndex, VideoTiming)
{
    using AVITimeIndex::VideoTiming;
    EXPECT_EQ(AVITimeIndex::videoTiming(avih(0) + strl(strh("auds", 1, 44100)) + strl(strh("vids", 1001, 30000))),
              (VideoTiming{1001, 30000, 1}));
    // The first of two video streams wins, and no main header is needed. The rate ends at byte 28
    // of the stream header data, so the 24-byte header further down has none.
    EXPECT_EQ(AVITimeIndex::videoTiming(strl(strh("vids", 1, 25)) + strl(strh("vids", 1, 50))), (VideoTiming{1, 25, 0}));
    EXPECT_EQ(AVITimeIndex::videoTiming(strl(strh("auds"))), std::nullopt);
    // A stream header with fewer than 28 data bytes is not read.
    EXPECT_EQ(AVITimeIndex::videoTiming(strl(chunk("strh", text("vids") + zeros(20)))), std::nullopt);
    EXPECT_EQ(AVITimeIndex::videoTiming({}), std::nullopt);
}

} // namespace
