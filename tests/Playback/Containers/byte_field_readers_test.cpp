/*
 * Checks how ByteView reads four-character codes, little-endian and big-endian numbers and slices
 * from a byte buffer. The tests mix valid positions with ones before, across or past the end,
 * where the result is an empty string, 0 or a shortened slice, not a failure.
 */
#include <gtest/gtest.h>

#include "Playback/Containers/ByteFieldReaders.h"

namespace {

const Bytes kTwelve{'R', 'I', 'F', 'F', 1, 2, 0, 0, 'A', 'V', 'I', ' '};

TEST(ByteFieldReaders, FourCCAndUint32AtTheEdges)
{
    struct Case {
        Bytes bytes;
        std::int64_t at;
        std::string code;
        std::uint32_t value;
    };
    // At 9 just three bytes are left, and neither read returns a part. In a code, each byte that
    // is not valid UTF-8 becomes the three-byte replacement character, so four 0xFF give 12 bytes,
    // while the number still comes from the raw bytes.
    const std::vector<Case> cases{
        {kTwelve, 0, "RIFF", 0x46464952},
        {kTwelve, 4, std::string("\x01\x02\x00\x00", 4), 513},
        {kTwelve, 8, "AVI ", 0x20495641},
        {kTwelve, 9, "", 0},
        {kTwelve, -1, "", 0},
        {kTwelve, 12, "", 0},
        {{}, 0, "", 0},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", 4294967295u},
        {{'0', '0', 'd', 'c'}, 0, "00dc", 0x63643030},
        {{'A', 'V', 'I', 0}, 0, std::string("AVI\0", 4), 0x00495641},
        // A valid two-byte sequence stays one character; a truncated one is replaced.
        {{0xC3, 0xA9, 'a', 'b'}, 0, "\xC3\xA9" "ab", 0x6261A9C3},
        {{'a', 'b', 'c', 0xC3}, 0, "abc\xEF\xBF\xBD", 0xC3636261},
        // A surrogate encoding is ill-formed.
        {{0xED, 0xA0, 0x80, 'x'}, 0, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx", 0x7880A0ED},
    };
    for (const Case& c : cases) {
        const ByteView view(c.bytes);
        EXPECT_EQ(view.fourCC(c.at), c.code) << "at " << c.at;
        EXPECT_EQ(view.uint32(c.at), c.value) << "at " << c.at;
    }
    EXPECT_NE(ByteView(Bytes{'A', 'V', 'I', 0}).fourCC(0), "AVI ");
}

TEST(ByteFieldReaders, BigEndianReadsOnlyWhatFits)
{
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
    const ByteView view(bytes);
    struct Case {
        std::int64_t at;
        int width;
        std::uint64_t value;
    };
    // Widths 0 and 9 give 0. Width 8 at position 2 would need the byte at index 9, one past the
    // end, so it gives 0 too.
    for (const Case& c : std::vector<Case>{{0, 1, 0x01},
                                           {0, 4, 0x01020304},
                                           {1, 8, 0x0203040506070809},
                                           {2, 8, 0},
                                           {0, 0, 0},
                                           {0, 9, 0},
                                           {-1, 2, 0},
                                           {8, 1, 0x09},
                                           {9, 1, 0}})
        EXPECT_EQ(view.bigEndian(c.at, c.width), c.value) << c.at << "/" << c.width;

    const Bytes high{0x80, 0, 0, 0, 0, 0, 0, 0};
    // The value is 2^63, one more than INT64_MAX, so the signed read clamps instead of turning
    // negative.
    EXPECT_EQ(ByteView(high).bigEndianSigned(0, 8), INT64_MAX);
}

TEST(ByteFieldReaders, SliceCountsFromItsOwnStartAndClamps)
{
    const ByteView view(kTwelve);
    // The arguments are start and end, with the end excluded; an end before the start gives an
    // empty slice.
    EXPECT_EQ(view.slice(8, 12).fourCC(0), "AVI ");
    EXPECT_EQ(view.slice(8, 100).size(), 4);
    EXPECT_EQ(view.slice(-5, 4).fourCC(0), "RIFF");
    EXPECT_TRUE(view.slice(6, 2).empty());
    EXPECT_EQ(view.slice(4, 8).uint32(0), 513u);
}

} // namespace
