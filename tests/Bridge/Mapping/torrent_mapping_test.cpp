// File and piece mapping of parsed torrents, padding files included.
#include "Bridge/KNTorrentBridge.h"

#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include "support/loopback_swarm.h"

namespace {

namespace lt = libtorrent;
using kestrin::test::ScratchDir;

// Builds a small folder torrent on disk, parses it through KNTorrentBridge and checks its geometry
// in both directions: mapFileAtIndex turns a byte range of a file into piece spans, and
// mapPieceAtIndex turns a piece into file slices. The tests look files up by name or padding flag
// through indexOf instead of assuming positions in the list. The remaining cases cover bad indexes
// and ranges, torrents left without files, and metadata with no parsed torrent behind it.
constexpr int kPiece = 16384;

// A hybrid torrent of a folder: a.mkv (40000 bytes), then b.srt (5000 bytes)
// aligned to a piece by a padding file.
std::shared_ptr<KNTorrentMetadata> folderTorrent(const ScratchDir& dir)
{
    // 40000 bytes fill pieces 0 and 1 (32768 bytes) and 7232 bytes of piece 2. The other 9152
    // bytes of piece 2 are padding, so the next file starts at 49152.
    kestrin::test::writeFile(dir / "show" / "a.mkv", kestrin::test::randomBytes(40000, 1));
    kestrin::test::writeFile(dir / "show" / "b.srt", kestrin::test::randomBytes(5000, 2));
    lt::file_storage fs;
    lt::add_files(fs, (dir / "show").string());
    // With no version flag libtorrent makes a hybrid torrent, which is where the padding comes
    // from. With v1_only b.srt would follow a.mkv directly and the padding cases would have
    // nothing to test.
    lt::create_torrent ct(fs, kPiece);
    // Reads the files to hash them, so they must be written already. The path is the parent of
    // "show", because the paths in the file storage begin with that folder.
    lt::set_piece_hashes(ct, dir.path().string());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    KNError error;
    auto metadata = KNTorrentBridge::parseTorrentData(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), &error);
    // Not an ASSERT, which cannot be used in a function that returns a value; callers check the
    // pointer themselves.
    EXPECT_TRUE(metadata) << error.description;
    return metadata;
}

// Returns the index of the first match, or -1. With padding set, the suffix is ignored and the
// first padding file is taken; otherwise padding files are skipped.
std::int64_t indexOf(const KNTorrentMetadata& metadata, const std::string& suffix, bool padding = false)
{
    for (const KNTorrentFile& file : metadata.files())
        if (file.isPadding == padding && (padding || file.path.ends_with(suffix)))
            return file.index;
    return -1;
}

TEST(TorrentMapping, FileRangesBecomePieceSpans)
{
    ScratchDir dir("mapping");
    const auto metadata = folderTorrent(dir);
    ASSERT_TRUE(metadata);
    const std::int64_t a = indexOf(*metadata, "a.mkv");
    const std::int64_t b = indexOf(*metadata, "b.srt");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    const std::int64_t bStart = metadata->files()[static_cast<std::size_t>(b)].offset;
    ASSERT_EQ(bStart % kPiece, 0); // aligned by the padding file
    // 49152 / 16384 = 3, the first piece after the one a.mkv shares with the padding.
    const std::int32_t bPiece = static_cast<std::int32_t>(bStart / kPiece);

    struct Case {
        const char* what;
        std::int64_t file;
        std::int64_t offset;
        std::int64_t length;
        std::vector<KNPieceSpan> spans;
    };
    // A span is piece, offset in the piece, length and offset in the file. The second row asks for
    // 30 bytes from 16374: 10 finish piece 0 and 20 open piece 1. The third lands at 39999 - 32768
    // = 7231 in piece 2. In the b.srt row the last number is 0, so it counts from the start of the
    // file, not of the torrent.
    const Case cases[] = {
        {"inside one piece", a, 100, 50, {{0, 100, 50, 100}}},
        {"across a piece boundary", a, kPiece - 10, 30, {{0, kPiece - 10, 10, kPiece - 10}, {1, 0, 20, kPiece}}},
        {"the file's last byte", a, 39999, 1, {{2, 39999 - 2 * kPiece, 1, 39999}}},
        {"a whole later file", b, 0, 5000, {{bPiece, 0, 5000, 0}}},
    };
    for (const Case& c : cases) {
        // Filled in beforehand to show that a successful call leaves the caller's error alone.
        KNError error = KNMakeError(0, "untouched");
        const auto spans = metadata->mapFileAtIndex(c.file, c.offset, c.length, &error);
        ASSERT_TRUE(spans) << c.what << ": " << error.description;
        EXPECT_EQ(*spans, c.spans) << c.what;
        EXPECT_EQ(error.code, 0) << c.what;
    }
}

TEST(TorrentMapping, RefusalsNameTheirReason)
{
    ScratchDir dir("mapping-refusals");
    const auto metadata = folderTorrent(dir);
    ASSERT_TRUE(metadata);
    const std::int64_t a = indexOf(*metadata, "a.mkv");
    const std::int64_t pad = indexOf(*metadata, "", true);
    ASSERT_GE(pad, 0) << "the torrent has no padding file";
    const auto fileCount = static_cast<std::int64_t>(metadata->files().size());

    struct Case {
        std::int64_t file;
        std::int64_t offset;
        std::int64_t length;
        const char* message;
    };
    // The order of the checks shows here: a padding file is refused as such even when the offset
    // is negative too. For a.mkv, 39999 is the last valid offset, so 39999 with length 2 runs one
    // byte over. In the last row offset plus length does not fit in 64 bits and must still be
    // refused.
    const Case cases[] = {
        {fileCount, 0, 1, "Unknown file index"},
        {-1, 0, 1, "Unknown file index"},
        {INT64_MAX, 0, 1, "Unknown file index"},
        {pad, 0, 1, "Padding files cannot be read"},
        {pad, -5, 1 << 30, "Padding files cannot be read"},
        {a, 40000, 1, "Range is outside the file"},
        {a, 39999, 2, "Range is outside the file"},
        {a, -1, 1, "Range is outside the file"},
        {a, 0, -1, "Range is outside the file"},
        {a, INT64_MAX, INT64_MAX, "Range is outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.file) + " " + std::to_string(c.offset) + "+" + std::to_string(c.length));
        KNError error;
        EXPECT_FALSE(metadata->mapFileAtIndex(c.file, c.offset, c.length, &error));
        EXPECT_EQ(error.code, KNTorrentErrorInvalidArgument);
        EXPECT_EQ(error.description, c.message);
        EXPECT_FALSE(metadata->mapFileAtIndex(c.file, c.offset, c.length, nullptr));
    }
}

TEST(TorrentMapping, PiecesBecomeFileSlices)
{
    ScratchDir dir("mapping-pieces");
    const auto metadata = folderTorrent(dir);
    ASSERT_TRUE(metadata);
    for (std::int64_t piece = 0; piece < metadata->pieceCount(); ++piece) {
        KNError error;
        const auto slices = metadata->mapPieceAtIndex(piece, &error);
        ASSERT_TRUE(slices) << piece << ": " << error.description;
        std::int64_t bytes = 0;
        for (const KNFileSlice& slice : *slices) {
            ASSERT_GE(slice.fileIndex, 0);
            ASSERT_LT(slice.fileIndex, static_cast<std::int64_t>(metadata->files().size()));
            EXPECT_EQ(slice.isPadding, metadata->files()[static_cast<std::size_t>(slice.fileIndex)].isPadding);
            bytes += slice.length;
        }
        // Padding counts towards the sum. The last piece holds only the 5000 bytes of b.srt, so
        // the comparison is with sizeOfPiece, not kPiece.
        EXPECT_EQ(bytes, metadata->sizeOfPiece(piece)) << piece;
    }
    // The piece holding a.mkv's tail also holds the padding after it.
    const auto tail = metadata->mapPieceAtIndex(2, nullptr);
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->size(), 2u);
    EXPECT_EQ((*tail)[0], (KNFileSlice{indexOf(*metadata, "a.mkv"), 2 * kPiece, 40000 - 2 * kPiece, false}));
    EXPECT_TRUE((*tail)[1].isPadding);

    // pieceCount itself is one past the last valid index.
    for (const std::int64_t piece : {std::int64_t{-1}, std::int64_t{metadata->pieceCount()}, INT64_MAX}) {
        KNError error;
        EXPECT_FALSE(metadata->mapPieceAtIndex(piece, &error)) << piece;
        EXPECT_EQ(error.code, KNTorrentErrorInvalidArgument) << piece;
        EXPECT_EQ(error.description, "Unknown piece index") << piece;
    }
}

TEST(TorrentMapping, TorrentsWithoutFilesAreRefused)
{
    // libtorrent itself accepts the first two: it skips file entries that are
    // not dictionaries and is left with no files and no piece geometry.
    const char* const inputs[] = {
        "d4:infod5:filesll6:lengthi3e4:pathl5:c.txteee4:name5:multi12:piece lengthi16384e6:pieces20:"
        "aaaaaaaaaaaaaaaaaaaaee",
        "d4:infod5:filesli7ee4:name5:multi12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee",
        "d4:infod5:filesle4:name5:multi12:piece lengthi16384e6:pieces20:aaaaaaaaaaaaaaaaaaaaee",
    };
    // All three must give the same code and text, wherever the refusal arises, and carry a native
    // code as well.
    for (const char* input : inputs) {
        const std::string_view text(input);
        KNError error;
        EXPECT_FALSE(KNTorrentBridge::parseTorrentData(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), &error))
            << input;
        EXPECT_EQ(error.code, KNTorrentErrorInvalidMetadata) << input;
        EXPECT_EQ(error.description, "no files in torrent") << input;
        EXPECT_TRUE(error.number(KNTorrentNativeCodeKey)) << input;
    }
}

TEST(TorrentMapping, ValueWithoutAParsedTorrentCannotMap)
{
    // These fields describe a plausible torrent, and the requests below are within its bounds. The
    // mapping needs the parsed torrent, though, so the answer is an internal error, not an invalid
    // argument.
    KNTorrentMetadata::Fields fields;
    fields.pieceLength = kPiece;
    fields.pieceCount = 1;
    fields.totalSize = 10;
    fields.files = {KNTorrentFile{0, "a.mkv", 10, 0, false}};
    const KNTorrentMetadata metadata(fields);
    KNError fileError;
    EXPECT_FALSE(metadata.mapFileAtIndex(0, 0, 1, &fileError));
    EXPECT_EQ(fileError.code, KNTorrentErrorInternal);
    KNError pieceError;
    EXPECT_FALSE(metadata.mapPieceAtIndex(0, &pieceError));
    EXPECT_EQ(pieceError.code, KNTorrentErrorInternal);
}

} // namespace
