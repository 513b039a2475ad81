// Texts of file trees: which key each count selects, the numbers put in, and
// that translations are looked up by the English text in "FileTreeText".
#include "App/FileTreeText.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

namespace {

FileTreeNode folder(std::int64_t files, std::int64_t videos, std::int64_t watched, std::int64_t played) {
    FileTreeNode node;
    node.id = FileTreeID::folder("F");
    node.name = "F";
    node.fileCount = files;
    node.videoCount = videos;
    node.watchedCount = watched;
    node.playedCount = played;
    return node;
}

TEST(FileTreeText, FolderRowTexts) {
    struct Case {
        const char* what;
        FileTreeNode node;
        const char* progress;
        const char* playlist;
        const char* spokenCollapsed;
    };
    const Case cases[] = {
        {"3 videos, 1 interrupted", folder(3, 3, 0, 1), "0 of 3 watched", "0 of 3 watched",
         "folder, 3 videos, 0 watched, collapsed"},
        {"3 videos, none played", folder(3, 3, 0, 0), "3 videos", "3 videos", "folder, 3 videos, 0 watched, collapsed"},
        {"no video, 4 files", folder(4, 0, 0, 0), "No videos · 4 files", "0 videos",
         "folder, 0 videos, 0 watched, collapsed"},
        {"5 videos, 2 completed", folder(7, 5, 2, 2), "2 of 5 watched", "2 of 5 watched",
         "folder, 5 videos, 2 watched, collapsed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTreeText::folderProgressText(c.node), QString::fromUtf8(c.progress)) << c.what;
        EXPECT_EQ(FileTreeText::playlistCountText(c.node), QString::fromUtf8(c.playlist)) << c.what;
        EXPECT_EQ(FileTreeText::spokenFolderValue(c.node, false), QString::fromUtf8(c.spokenCollapsed)) << c.what;
    }
    EXPECT_EQ(FileTreeText::spokenFolderValue(folder(1, 5, 2, 2), true),
              QStringLiteral("folder, 5 videos, 2 watched, expanded"));
}

TEST(FileTreeText, CountsSubtitleAndSummary) {
    EXPECT_EQ(FileTreeText::videos(1), QStringLiteral("1 videos"));  // no plural forms without a translation
    EXPECT_EQ(FileTreeText::files(-2), QStringLiteral("-2 files"));
    EXPECT_EQ(FileTreeText::subtitle(2, 3, 1500000), QString::fromUtf8("2 videos · 3 other files · 1.5 MB"));

    auto entries = [](std::vector<const char*> paths) {
        std::vector<TorrentEntry> result;
        for (const char* path : paths) {
            result.push_back(TorrentEntry::fromFile(
                TorrentFile{static_cast<std::int64_t>(result.size()), QString::fromUtf8(path), 1, 0, false}));
        }
        return result;
    };
    const FileTree flat(entries({"S/a.mkv", "S/b.mkv", "S/c.txt"}), {});
    EXPECT_EQ(FileTreeText::summary(flat),
              QStringLiteral("This torrent has 2 videos and 1 other files. Watched videos are marked."));
    // Folders, but every video at the top level: no video folder.
    const FileTree topVideos(entries({"T/a.mkv", "T/x/n.txt", "T/y/m.txt"}), {});
    EXPECT_EQ(FileTreeText::summary(topVideos),
              QStringLiteral("This torrent has 1 videos and 2 other files. Watched videos are marked."));
    const FileTree folders(entries({"T/S1/a.mkv", "T/S2/b.mkv", "T/S2/c.mkv", "T/n.txt"}), {});
    EXPECT_EQ(FileTreeText::summary(folders),
              QStringLiteral("3 videos in 2 folders. The folder you watched last is open; watched videos are marked."));
    EXPECT_EQ(FileTreeText::summary(folders.videosOnly()),
              QStringLiteral("3 videos in 2 folders. The folder you watched last is open; watched videos are marked."));
    EXPECT_EQ(FileTreeText::summary(flat.videosOnly()),
              QStringLiteral("This torrent has 2 videos and 0 other files. Watched videos are marked."));
}

// A translator that answers only in the "FileTreeText" context, for known keys.
class FakeTranslator : public QTranslator {
public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        if (QByteArray(context) != "FileTreeText") return {};
        const QByteArray key(source);
        if (key == "%1 of %2 watched") return QString::fromUtf8("просмотрено %1 из %2");
        if (key == "%1 videos") return QString::fromUtf8("видео: %1");
        return {};
    }
    bool isEmpty() const override { return false; }
};

TEST(FileTreeText, UsesInstalledTranslations) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    FakeTranslator translator;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translator));
    EXPECT_EQ(FileTreeText::playlistCountText(folder(3, 3, 1, 1)), QString::fromUtf8("просмотрено 1 из 3"));
    EXPECT_EQ(FileTreeText::folderProgressText(folder(3, 3, 0, 0)), QString::fromUtf8("видео: 3"));
    EXPECT_EQ(FileTreeText::files(4), QStringLiteral("4 files"));  // untranslated key shows as written
    QCoreApplication::removeTranslator(&translator);
    EXPECT_EQ(FileTreeText::videos(3), QStringLiteral("3 videos"));
}

}  // namespace
