// Entries, videos and the start decision of a parsed torrent.
#include "Core/TorrentContents.h"
#include "Core/Models/torrent_bytes.h"

#include <gtest/gtest.h>

namespace {

struct File {
    const char* path;
    bool pad = false;
};

// Metadata over the given files laid end to end, 100 bytes each.
TorrentMetadata metadataOf(const std::vector<File>& files) {
    KNTorrentMetadata::Fields fields;
    fields.name = "T";
    fields.pieceLength = 16384;
    fields.pieceCount = 1;
    for (const File& file : files) {
        // The size of the list before the push serves as the index and, times 100, as the offset:
        // the third file gets index 2 and offset 200. TorrentMetadata checks that indices and
        // ranges fit, so these values have to agree.
        fields.files.push_back({static_cast<std::int64_t>(fields.files.size()), file.path, 100,
                                static_cast<std::int64_t>(fields.files.size()) * 100, file.pad});
    }
    // A total size of 0 would be refused by TorrentMetadata, so an empty list gets 1.
    fields.totalSize = std::max<std::int64_t>(1, static_cast<std::int64_t>(files.size()) * 100);
    // A torrent without files is refused as well, so an empty list becomes one padding file of 1
    // byte, matching the total above. It yields no entries.
    if (fields.files.empty()) fields.files.push_back({0, "T/.pad/100", 1, 0, true});
    return TorrentMetadata::fromBridge(std::make_shared<KNTorrentMetadata>(std::move(fields)));
}

TorrentContents contentsOf(const std::vector<File>& files) {
    return TorrentContents(metadataOf(files), QByteArray("d4:infoe"), std::nullopt);
}

// Reduces entries to their ids, so that a failed comparison shows short lists of numbers.
std::vector<std::int64_t> ids(const std::vector<TorrentEntry>& entries) {
    std::vector<std::int64_t> result;
    for (const auto& entry : entries) result.push_back(entry.id);
    return result;
}

TEST(TorrentEntryFromFile, NameFolderAndVideoFlag) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
        bool isVideo;
    };
    // The folder keeps its trailing slash, so folder and name put together give the path again.
    // The extension is matched without regard to case and is the part after the last dot:
    // clip.mkv.part is no video. A name without a dot such as mkv is none either, while .mkv
    // counts although nothing stands before the dot.
    const Case cases[] = {
        {"Show/Season 1/E01.mkv", "E01.mkv", "Show/Season 1/", true},
        {"movie.avi", "movie.avi", "", true},
        {"a/b/c.M4V", "c.M4V", "a/b/", true},
        {"Clip.MKV", "Clip.MKV", "", true},
        {"movie.Mov", "movie.Mov", "", true},
        {"x/movie.mp4", "movie.mp4", "x/", true},
        {"clip.mkv.part", "clip.mkv.part", "", false},
        {"d/mkv", "mkv", "d/", false},
        {"movie.webm", "movie.webm", "", false},
        {"movie.ts", "movie.ts", "", false},
        {"movie.mpg", "movie.mpg", "", false},
        {"readme.txt", "readme.txt", "", false},
        {"d/.mkv", ".mkv", "d/", true},
    };
    for (const Case& c : cases) {
        // The id 7 and size 42 are arbitrary but unlike any default, so a field that is not
        // carried over shows.
        const TorrentEntry entry = TorrentEntry::fromFile(TorrentFile{7, QString::fromUtf8(c.path), 42, 0, false});
        EXPECT_EQ(entry.name, QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(entry.folder, QString::fromUtf8(c.folder)) << c.path;
        EXPECT_EQ(entry.isVideo, c.isVideo) << c.path;
        EXPECT_EQ(entry.id, 7);
        EXPECT_EQ(entry.size, 42);
        EXPECT_EQ(entry.path, QString::fromUtf8(c.path));
    }
}

// Checks which entries and videos remain and what start() decides from them. Playback starts by
// itself when the single entry left is a video; a video with company means choose, and no video at
// all means noVideo.
TEST(TorrentContentsStart, Table) {
    struct Case {
        const char* what;
        std::vector<File> files;
        std::vector<std::int64_t> entries;
        std::vector<std::int64_t> videos;
        TorrentContents::Start::Kind start;
    };
    // Padding files are dropped before the decision, so a film between two of them still starts at
    // once. The ids remain the indices in the torrent: that film has id 1 although it is the first
    // entry.
    const Case cases[] = {
        {"only a padding file", {{"T/.pad/1", true}}, {}, {}, TorrentContents::Start::Kind::noVideo},
        {"single video", {{"a/b/c.M4V"}}, {0}, {0}, TorrentContents::Start::Kind::autoStart},
        {"single text file", {{"readme.txt"}}, {0}, {}, TorrentContents::Start::Kind::noVideo},
        {"video beside a text file", {{"T/film.mkv"}, {"T/notes.txt"}}, {0, 1}, {0},
         TorrentContents::Start::Kind::choose},
        {"single video between padding files", {{"T/.pad/a", true}, {"T/film.mp4"}, {"T/.pad/b", true}}, {1}, {1},
         TorrentContents::Start::Kind::autoStart},
        {"padding, video, padding, subtitle", {{"T/.pad/a", true}, {"T/x.mp4"}, {"T/.pad/b", true}, {"T/y.srt"}},
         {1, 3}, {1}, TorrentContents::Start::Kind::choose},
        {"two videos", {{"T/a.mkv"}, {"T/b.avi"}}, {0, 1}, {0, 1}, TorrentContents::Start::Kind::choose},
    };
    for (const Case& c : cases) {
        const TorrentContents contents = contentsOf(c.files);
        EXPECT_EQ(ids(contents.entries), c.entries) << c.what;
        EXPECT_EQ(ids(contents.videos()), c.videos) << c.what;
        const auto start = contents.start();
        EXPECT_EQ(start.kind(), c.start) << c.what;
        if (c.start == TorrentContents::Start::Kind::autoStart) {
            ASSERT_TRUE(start.entry().has_value());
            // In the autoStart rows there is exactly one entry, so the front one is the file to
            // play.
            EXPECT_EQ(*start.entry(), contents.entries.front());
        } else {
            // For the other outcomes no entry may be offered, even when a video exists.
            EXPECT_FALSE(start.entry().has_value());
        }
    }
}

TEST(TorrentContentsStart, KeepsTheMagnetAndTheBytes) {
    const auto link = MagnetLink::parse("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Film");
    ASSERT_TRUE(link);
    TorrentContents contents(metadataOf({{"film.mkv"}}), QByteArray("bytes"), link);
    // Magnet and bytes are handed through unchanged. The bytes here are not a valid torrent, so
    // building the contents must not depend on parsing them.
    EXPECT_EQ(contents.magnet, link);
    EXPECT_EQ(contents.torrentData, QByteArray("bytes"));
    // Comparing whole Start values covers the chosen entry as well as the kind.
    EXPECT_EQ(contents.start(), TorrentContents::Start::autoStart(contents.entries.front()));
}

// The whole road from real bytes: a single-file torrent starts at once.
TEST(TorrentContentsStart, SingleVideoTorrentFromRealBytes) {
    const auto bytes = testing_torrents::makeTorrent({{"Holiday.MKV", 50000}});
    // The error out-parameter may be null; a failed parse then shows just as an empty pointer.
    auto bridge = KNTorrentBridge::parseTorrentData(bytes, nullptr);
    ASSERT_TRUE(bridge);
    TorrentContents contents(TorrentMetadata::fromBridge(bridge), testing_torrents::asByteArray(bytes), std::nullopt);
    ASSERT_EQ(contents.entries.size(), 1u);
    EXPECT_EQ(contents.entries[0].name, QStringLiteral("Holiday.MKV"));
    // In a single-file torrent the path is the bare file name, so there is no folder part.
    EXPECT_EQ(contents.entries[0].folder, QString());
    EXPECT_EQ(contents.start().kind(), TorrentContents::Start::Kind::autoStart);
}

}  // namespace
