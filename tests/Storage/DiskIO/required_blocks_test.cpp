// Blocks per piece that libtorrent downloads, with and without pad files.

#include "Storage/required_blocks.h"
#include "disk_io_fixture.h"

#include <gtest/gtest.h>

namespace kestrin::test {
namespace {

// Compares computeRequiredBlocks with block counts worked out by hand, one number per piece. Each
// Case is turned into a libtorrent layout by makeFiles, and its piece count is checked before the
// block counts.
struct Case {
    const char* name;
    std::vector<FileShape> files;
    int pieceLength;
    std::vector<int> expected;
};

TEST(RequiredBlocksTest, Table) {
    // A pad lowers a count only where it ends on a piece boundary. In the pad of 20000, piece 1
    // keeps 65536 - 20000 = 45536 real bytes, which need 3 blocks. In the mid-piece row the pad
    // stays counted: 30000 + 10000 bytes need 3 blocks, where 30000 alone would need 2.
    const Case cases[] = {
        {"whole pieces", {{3 * 65536}}, 65536, {4, 4, 4}},
        {"short last piece rounds up", {{2 * 65536 + 20000}}, 65536, {4, 4, 2}},
        {"last piece of one byte", {{65536 + 1}}, 65536, {4, 1}},
        {"pieces of one block", {{16384 * 3}}, 16384, {1, 1, 1}},
        {"pad of 20000 ending on a piece boundary", {{111072}, {20000, true}}, 65536, {4, 3}},
        {"pad not on a boundary and not last changes nothing", {{50000}, {10000, true}, {100000}}, 65536, {4, 4, 2}},
        {"pad as the last file, mid-piece", {{65536 + 30000}, {10000, true}}, 65536, {4, 3}},
        {"pad spanning several pieces",
         {{16384}, {196608 - 16384, true}, {1000}},
         65536,
         {1, 0, 0, 1}},
        {"pad smaller than a block", {{65536 + 60000}, {5536, true}}, 65536, {4, 4}},
        {"pad files of size zero are ignored", {{65536}, {0, true}, {65536}}, 65536, {4, 4}},
        {"pad covering a whole piece", {{65536}, {65536, true}, {10}}, 65536, {4, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lt::file_storage files = makeFiles(c.files, c.pieceLength);
        ASSERT_EQ(files.num_pieces(), static_cast<int>(c.expected.size()));
        EXPECT_EQ(computeRequiredBlocks(files), c.expected);
    }
}

TEST(RequiredBlocksTest, EmptyLayout) {
    // A layout without files has no pieces, so the result has no entries.
    lt::file_storage files;
    EXPECT_TRUE(computeRequiredBlocks(files).empty());
}

}  // namespace
}  // namespace kestrin::test
