// Parsing `.torrent` bytes through the façade and the checks of the metadata
// model. Torrents are made in the test with libtorrent's creator.
#include "Bridge/KNTorrentBridge.h"
#include "Streaming/Values/KestrinError.h"
#include "Core/TorrentModels.h"
#include "Core/Models/torrent_bytes.h"

#include <gtest/gtest.h>

#include <QHash>

#include <limits>

namespace {

using namespace testing_torrents;

// Shortens the call for the tests below; leaving out error passes null, which the parser accepts.
std::shared_ptr<KNTorrentMetadata> parse(const std::vector<std::uint8_t>& bytes, KNError* error = nullptr) {
    return KNTorrentBridge::parseTorrentData(bytes, error);
}

TEST(ParseTorrentData, SingleFileV1) {
    KNError error;
    auto meta = parse(makeTorrent({{"movie.mkv", 100000}}), &error);
    ASSERT_TRUE(meta) << error.description;
    EXPECT_EQ(meta->name(), "movie.mkv");
    ASSERT_TRUE(meta->infoHashV1().has_value());
    EXPECT_EQ(meta->infoHashV1()->size(), 40u);
    // The v1 info hash is given as 40 lowercase hex digits. The piece hashes further down are raw
    // instead, 20 bytes each.
    EXPECT_EQ(meta->infoHashV1()->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_FALSE(meta->infoHashV2().has_value());
    EXPECT_EQ(meta->pieceLength(), 16384);
    // 100000 bytes in pieces of 16384 fill six pieces and start a seventh.
    EXPECT_EQ(meta->pieceCount(), 7);
    EXPECT_EQ(meta->totalSize(), 100000);
    EXPECT_FALSE(meta->isPrivate());
    ASSERT_EQ(meta->files().size(), 1u);
    EXPECT_EQ(meta->files()[0], (KNTorrentFile{0, "movie.mkv", 100000, 0, false}));

    EXPECT_EQ(meta->sizeOfPiece(0), 16384);
    // The last piece holds the rest: 100000 - 98304 = 1696 bytes.
    EXPECT_EQ(meta->sizeOfPiece(6), 100000 - 6 * 16384);
    // Valid pieces run from 0 to 6. Outside that range the size is -1 and the hash is absent, with
    // no exception thrown.
    EXPECT_EQ(meta->sizeOfPiece(7), -1);
    EXPECT_EQ(meta->sizeOfPiece(-1), -1);
    ASSERT_TRUE(meta->pieceHashV1(0).has_value());
    EXPECT_EQ(meta->pieceHashV1(0)->size(), 20u);
    EXPECT_FALSE(meta->pieceHashV1(7).has_value());
}

TEST(ParseTorrentData, MultiFileWithPaddingPrivate) {
    // The padding fills up the first piece: 1000 + 15384 = 16384, so b.srt starts exactly at the
    // second one.
    auto meta = parse(makeTorrent({{"Show/S1/a.mkv", 1000}, {"Show/.pad/15384", 15384, true}, {"Show/b.srt", 10}},
                                  Version::v1, 16384, true));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->name(), "Show");
    EXPECT_TRUE(meta->isPrivate());
    const std::vector<KNTorrentFile> expected{
        {0, "Show/S1/a.mkv", 1000, 0, false},
        {1, "Show/.pad/15384", 15384, 1000, true},
        {2, "Show/b.srt", 10, 16384, false},
    };
    // Padding files stay in the list and keep their index, so the indices match the torrent's own
    // numbering.
    EXPECT_EQ(meta->files(), expected);
    EXPECT_EQ(meta->totalSize(), 16394);
    // The total of 16394 bytes is 10 more than one piece, which makes two.
    EXPECT_EQ(meta->pieceCount(), 2);
}

TEST(ParseTorrentData, VersionTwoOnlyAndHybrid) {
    auto v2 = parse(makeTorrent({{"Film/film.mp4", 40000}, {"Film/notes.txt", 5}}, Version::v2));
    ASSERT_TRUE(v2);
    EXPECT_FALSE(v2->infoHashV1().has_value());
    ASSERT_TRUE(v2->infoHashV2().has_value());
    EXPECT_EQ(v2->infoHashV2()->size(), 64u);
    // Without a v1 part there are no v1 piece hashes, and asking for one must give nothing and not
    // an error.
    for (int piece = 0; piece < v2->pieceCount(); ++piece) EXPECT_FALSE(v2->pieceHashV1(piece).has_value());

    // A file that holds data starts on a piece boundary here. film.mp4 ends at 40000, inside its
    // third piece, so 9152 bytes of padding are needed before notes.txt can start at 49152.
    auto hybrid = parse(makeTorrent({{"Film/film.mp4", 40000}, {"Film/notes.txt", 5}}, Version::hybrid));
    ASSERT_TRUE(hybrid);
    EXPECT_TRUE(hybrid->infoHashV1().has_value());
    EXPECT_TRUE(hybrid->infoHashV2().has_value());
    // v2-aware torrents align files with padding the creator adds.
    EXPECT_TRUE(std::any_of(hybrid->files().begin(), hybrid->files().end(),
                            [](const KNTorrentFile& f) { return f.isPadding; }));
}

// Whatever is wrong with the bytes, the caller sees one domain and one code. The parser's own
// category and number travel along as extra values, so the exact cause is still there for
// diagnosis.
TEST(ParseTorrentData, BadBytesGiveCodeOneWithTheParserError) {
    const std::vector<std::vector<std::uint8_t>> inputs{
        {},
        {'n', 'o', 't', ' ', 'b', 'e', 'n', 'c', 'o', 'd', 'e'},
        {'d', '3', ':', 'f', 'o', 'o', 'i', '1', 'e', 'e'},  // a dictionary without "info"
        {'d', '4', ':', 'i', 'n', 'f', 'o', 'd', 'e', 'e'},  // an empty info dictionary
    };
    for (const auto& bytes : inputs) {
        KNError error;
        EXPECT_FALSE(parse(bytes, &error)) << bytes.size();
        EXPECT_EQ(error.domain, KNTorrentErrorDomain);
        EXPECT_EQ(error.code, KNTorrentErrorInvalidMetadata);
        EXPECT_FALSE(error.description.empty());
        EXPECT_NE(error.text(KNTorrentNativeCategoryKey), nullptr);
        EXPECT_TRUE(error.number(KNTorrentNativeCodeKey).has_value());
        EXPECT_FALSE(parse(bytes, nullptr));  // no out-parameter is allowed
    }
}

// The bytes are valid, so the refusal comes from the thread alone.
TEST(ParseTorrentData, RefusedOnTheMainThread) {
    KNRegisterMainThread();
    KNError error;
    auto meta = parse(makeTorrent({{"movie.mkv", 10}}), &error);
    // The registration has to be undone, or later calls to parse() on this thread would be refused
    // too. It comes before the checks so that none of them can skip it.
    KNUnregisterMainThread();
    EXPECT_FALSE(meta);
    EXPECT_EQ(error.code, KNTorrentErrorWrongExecutor);
}

// ---- The model's checks, over geometries the parser would never produce.

KNTorrentMetadata::Fields geometry(std::vector<KNTorrentFile> files, std::int64_t totalSize = 1000) {
    KNTorrentMetadata::Fields fields;
    fields.name = "T";
    fields.infoHashV1 = std::string(40, 'a');
    fields.pieceLength = 16384;
    fields.pieceCount = 1;
    // Nothing here compares the files with the total, so a case can describe ranges that do not
    // fit.
    fields.totalSize = totalSize;
    fields.files = std::move(files);
    return fields;
}

// Returns the message of the refusal, or nothing when the metadata is accepted. An exception of
// another type is not caught and fails the test.
std::optional<std::string> refusal(KNTorrentMetadata::Fields fields) {
    try {
        TorrentMetadata::fromBridge(std::make_shared<KNTorrentMetadata>(std::move(fields)));
        return std::nullopt;
    } catch (const KestrinError& error) {
        EXPECT_EQ(error.kind(), KestrinError::Kind::invalidMetadata);
        return error.message();
    }
}

TEST(TorrentMetadataChecks, Table) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    auto noPieceLength = geometry({{0, "T/a", 10, 0, false}});
    // The file in this geometry is valid, so the piece length is the one thing that can cause the
    // refusal.
    noPieceLength.pieceLength = 0;
    auto noPieces = geometry({{0, "T/a", 10, 0, false}});
    noPieces.pieceCount = -1;

    struct Case {
        const char* what;
        KNTorrentMetadata::Fields fields;
        std::optional<std::string> refusal;
    };
    // An index must equal the position in the list, and the message names the position: in 0, 2, 1
    // the file at position 1 is reported. A file must end at or before the total size, so length 0
    // at 1000 passes while length 1 would end at 1001. In the overflow case the offset equals the
    // total, and adding 2 would exceed the 64-bit range. Overlaps and gaps are accepted.
    const Case cases[] = {
        {"ordinary", geometry({{0, "T/a", 400, 0, false}, {1, "T/b", 600, 400, false}}), std::nullopt},
        {"piece length 0, before any file", noPieceLength, "Torrent has no data"},
        {"negative piece count", noPieces, "Torrent has no data"},
        {"total size 0", geometry({{0, "T/a", 0, 0, false}}, 0), "Torrent has no data"},
        {"no files", geometry({}), "Torrent has no data"},
        {"indices 0, 2, 1", geometry({{0, "T/a", 1, 0, false}, {2, "T/b", 1, 1, false}, {1, "T/c", 1, 2, false}}),
         "File 1 lies outside the torrent"},
        {"negative length", geometry({{0, "T/a", 1, 0, false}, {1, "T/b", -1, 1, false}}),
         "File 1 lies outside the torrent"},
        {"negative offset", geometry({{0, "T/a", 1, -1, false}}), "File 0 lies outside the torrent"},
        {"end overflows", geometry({{0, "T/a", 1, 0, false}, {1, "T/b", 2, max, false}}, max),
         "File 1 lies outside the torrent"},
        {"length 0 at the total size", geometry({{0, "T/a", 1000, 0, false}, {1, "T/e", 0, 1000, false}}),
         std::nullopt},
        {"length 1 at the total size", geometry({{0, "T/a", 10, 0, false}, {1, "T/b", 10, 10, false},
                                                 {2, "T/c", 10, 20, false}, {3, "T/d", 1, 1000, false}}),
         "File 3 lies outside the torrent"},
        {"padding files are checked too", geometry({{0, "T/a", 10, 0, false}, {1, "T/.pad", 2000, 10, true}}),
         "File 1 lies outside the torrent"},
        {"overlapping files and gaps pass", geometry({{0, "T/a", 600, 0, false}, {1, "T/b", 100, 500, false},
                                                      {2, "T/c", 10, 990, false}}),
         std::nullopt},
    };
    // refusal() takes the fields by value and moves from its own copy, so the table stays intact.
    for (const Case& c : cases) EXPECT_EQ(refusal(c.fields), c.refusal) << c.what;
}

TEST(TorrentMetadataChecks, KeepsFieldsAndTheFacadeObject) {
    // 100 + 16284 fills the first piece, so the total below is 16384 + 7 = 16391.
    auto bridge = parse(makeTorrent({{"Show/a.mkv", 100}, {"Show/.pad/x", 16284, true}, {"Show/b.txt", 7}}));
    ASSERT_TRUE(bridge);
    const TorrentMetadata meta = TorrentMetadata::fromBridge(bridge);
    // Compares pointers: the model must hold on to the same bridge object and not to a copy of it.
    EXPECT_EQ(meta.native, bridge);
    EXPECT_EQ(meta.name, QStringLiteral("Show"));
    EXPECT_EQ(meta.infoHashes.v1, QString::fromStdString(*bridge->infoHashV1()));
    EXPECT_FALSE(meta.infoHashes.v2.has_value());
    EXPECT_EQ(meta.totalSize, 16391);
    // Filtering leaves out the padding file but does not renumber, so index and list position
    // differ from the gap onwards.
    const auto playable = meta.playableFiles();
    ASSERT_EQ(playable.size(), 2u);
    EXPECT_EQ(playable[0].index, 0);
    EXPECT_EQ(playable[1].index, 2);  // the gap where the padding file was
    EXPECT_EQ(playable[1].path, QStringLiteral("Show/b.txt"));
}

// Having data and having something to play are separate matters: padding satisfies the checks, so
// callers must be ready for an empty playable list.
TEST(TorrentMetadataChecks, OnlyAPaddingFileIsAcceptedWithNothingPlayable) {
    const TorrentMetadata meta =
        TorrentMetadata::fromBridge(std::make_shared<KNTorrentMetadata>(geometry({{0, "T/.pad/1000", 1000, 0, true}})));
    EXPECT_EQ(meta.files.size(), 1u);
    EXPECT_TRUE(meta.playableFiles().empty());
}

TEST(InfoHashesKey, AbsentDiffersFromEveryText) {
    const InfoHashes withV1{QString(40, u'a'), QString(64, u'b')};
    const InfoHashes withoutV1{std::nullopt, QString(64, u'b')};
    EXPECT_NE(withV1, withoutV1);
    // A hash that is present but empty is not the same as an absent one, so absence must not be
    // turned into an empty string when comparing.
    EXPECT_NE((InfoHashes{QString(), std::nullopt}), (InfoHashes{std::nullopt, std::nullopt}));
    EXPECT_EQ(withoutV1, (InfoHashes{std::nullopt, QString(64, u'b')}));
    // The two keys share the same v2 hash and differ just in whether v1 is there, yet they must
    // remain separate entries.
    QHash<InfoHashes, int> memory;
    memory.insert(withV1, 1);
    memory.insert(withoutV1, 2);
    EXPECT_EQ(memory.size(), 2);
    EXPECT_EQ(memory.value(withoutV1), 2);
}

}  // namespace
