/*
 * Checks the translation between byte ranges in a torrent's files and its pieces, in both
 * directions. Small storages with 16-byte pieces are built in memory, with padding files and a
 * short last piece, so that the boundaries can be worked out by hand. Lookups report bad input
 * through status codes, -1 or false, and the tables cover both sides of each limit.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <libtorrent/file_storage.hpp>

#include "Streaming/piece_map.h"

namespace kestrin {
namespace {

namespace lt = libtorrent;

struct TestFile {
    std::string name;
    std::int64_t size;
    bool pad;
};

lt::file_storage makeStorage(const std::vector<TestFile>& files, int pieceLength = 16) {
    lt::file_storage fs;
    fs.set_piece_length(pieceLength);
    for (const TestFile& f : files)
        fs.add_file("t/" + f.name, f.size, f.pad ? lt::file_storage::flag_pad_file : lt::file_flags_t{});
    // The storage does not work out its piece count itself. Rounding up covers the short last
    // piece: 68 bytes give (68 + 15) / 16 = 5 pieces, and an empty list gives 0.
    fs.set_num_pieces(static_cast<int>((fs.total_size() + pieceLength - 1) / pieceLength));
    return fs;
}

// Pieces of 16 bytes: video [0, 40) ends in piece 2, padding [40, 48) fills
// piece 2, the subtitle [48, 68) covers piece 3 and the 4-byte last piece 4.
lt::file_storage threeFiles() {
    return makeStorage({{"video.mp4", 40, false}, {".pad/8", 8, true}, {"sub.srt", 20, false}});
}

TEST(PieceMap, FirstPlayableFileSkipsPadding) {
    const struct { const char* name; std::vector<TestFile> files; int want; } cases[] = {
        {"video first", {{"v.mp4", 40, false}, {".pad/8", 8, true}, {"s.srt", 20, false}}, 0},
        {"padding first", {{".pad/16", 16, true}, {"v.mp4", 40, false}}, 1},
        {"padding only", {{".pad/16", 16, true}, {".pad/8", 8, true}}, -1},
        {"no files", {}, -1},
    };
    for (const auto& c : cases) {
        const lt::file_storage fs = makeStorage(c.files);
        EXPECT_EQ(PieceMap(fs).firstPlayableFile(), c.want) << c.name;
    }
}

// A span is piece, offset in the piece, length and offset in the file. Offset 10 with length 25
// takes 6 bytes to the end of piece 0, 16 from piece 1 and 3 from piece 2. An empty range is valid
// up to and including the file's end, but not in a padding file. With LLONG_MAX, adding offset and
// length would overflow, so the check has to avoid that sum.
TEST(PieceMap, MapFileStatusesAndSpans) {
    const lt::file_storage fs = threeFiles();
    const PieceMap map(fs);
    const struct {
        const char* name;
        int file;
        long long offset, length;
        int status;
        std::vector<PieceSpan> spans;
    } cases[] = {
        {"three pieces", 0, 10, 25, 0, {{0, 10, 6, 10}, {1, 0, 16, 16}, {2, 0, 3, 32}}},
        {"whole file", 0, 0, 40, 0, {{0, 0, 16, 0}, {1, 0, 16, 16}, {2, 0, 8, 32}}},
        {"into short last piece", 2, 0, 20, 0, {{3, 0, 16, 0}, {4, 0, 4, 16}}},
        {"empty at end", 0, 40, 0, 0, {}},
        {"empty inside", 0, 5, 0, 0, {}},
        {"past end", 0, 41, 0, 3, {}},
        {"one byte over", 0, 39, 2, 3, {}},
        {"negative offset", 0, -1, 1, 3, {}},
        {"negative length", 0, 0, -1, 3, {}},
        {"length overflow", 0, 1, LLONG_MAX, 3, {}},
        {"padding", 1, 0, 1, 2, {}},
        {"padding empty", 1, 0, 0, 2, {}},
        {"bad index", 3, 0, 1, 1, {}},
        {"negative index", -1, 0, 1, 1, {}},
    };
    for (const auto& c : cases) {
        // The junk entry shows that old contents are dropped on success and on failure alike.
        std::vector<PieceSpan> out{{9, 9, 9, 9}};  // cleared first
        EXPECT_EQ(map.mapFile(c.file, c.offset, c.length, out), c.status) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(out, c.spans) << c.name;
        } else if (c.status != 4) {
            EXPECT_TRUE(out.empty()) << c.name;
        }
    }
}

// A slice is file, offset in the file, length and a padding mark. Piece 2 holds the last 8 video
// bytes and then 8 of padding, and both are listed so that the lengths add up to the full piece.
TEST(PieceMap, MapPieceListsPaddingInLibtorrentOrder) {
    const lt::file_storage fs = threeFiles();
    const PieceMap map(fs);
    const struct { int piece; int status; std::vector<FileSlice> slices; } cases[] = {
        {0, 0, {{0, 0, 16, false}}},
        {2, 0, {{0, 32, 8, false}, {1, 0, 8, true}}},
        {4, 0, {{2, 16, 4, false}}},
        {5, 4, {}},
        {-1, 4, {}},
    };
    for (const auto& c : cases) {
        std::vector<FileSlice> out{{7, 7, 7, true}};
        EXPECT_EQ(map.mapPiece(c.piece, out), c.status) << c.piece;
        EXPECT_EQ(out, c.slices) << c.piece;
    }
}

// The remainder runs to the end of the piece, not of the file: offset 39 is the video's last byte,
// yet 48 - 39 = 9 bytes remain, 8 of them padding. In the short last piece it stops at the
// torrent's end, so subtitle offset 19, torrent byte 67, has 1 left.
TEST(PieceMap, PieceAtAndRemainingInPiece) {
    const lt::file_storage fs = threeFiles();
    const PieceMap map(fs);
    const struct { int file; long long offset; int piece; int remaining; } cases[] = {
        {0, 0, 0, 16}, {0, 15, 0, 1}, {0, 16, 1, 16}, {0, 39, 2, 9}, {0, 40, -1, 0},
        {2, 0, 3, 16}, {2, 19, 4, 1}, {2, 20, -1, 0},
        {1, 0, -1, 0}, {0, -1, -1, 0}, {7, 0, -1, 0}, {-3, 0, -1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map.pieceAt(c.file, c.offset), c.piece) << c.file << "@" << c.offset;
        EXPECT_EQ(map.remainingInPiece(c.file, c.offset), c.remaining) << c.file << "@" << c.offset;
    }
}

TEST(PieceMap, PieceRangeOfUsableFilesOnly) {
    const lt::file_storage fs = makeStorage({{"v.mp4", 40, false}, {".pad/8", 8, true}, {"empty.txt", 0, false},
                                             {"s.srt", 20, false}});
    const PieceMap map(fs);
    const struct { int file; bool ok; int first, last; } cases[] = {
        {0, true, 0, 2}, {3, true, 3, 4}, {1, false, -5, -5}, {2, false, -5, -5}, {4, false, -5, -5}, {-1, false, -5, -5},
    };
    for (const auto& c : cases) {
        // The value -5 can never be a piece, so finding it again proves that a refused file leaves
        // both outputs untouched.
        int first = -5, last = -5;
        EXPECT_EQ(map.pieceRange(c.file, first, last), c.ok) << c.file;
        EXPECT_EQ(first, c.first) << c.file;
        EXPECT_EQ(last, c.last) << c.file;
    }
}

}  // namespace
}  // namespace kestrin
