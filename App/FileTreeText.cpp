#include "App/FileTreeText.h"

#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

// A count as tr()'s plural selector takes it (a negative one is no count to tr()).
int plural(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
}

}  // namespace

QString FileTreeText::videos(std::int64_t count) {
    return tr("%Ln videos", nullptr, plural(count));
}

QString FileTreeText::files(std::int64_t count) {
    return tr("%Ln files", nullptr, plural(count));
}

QString FileTreeText::otherFiles(std::int64_t count) {
    //: Files of a torrent that are not videos
    return tr("%Ln other files", nullptr, plural(count));
}

QString FileTreeText::subtitle(std::int64_t videos, std::int64_t otherFiles, std::int64_t totalSize) {
    const QString size = QLocale().formattedDataSize(totalSize, 1, QLocale::DataSizeSIFormat);
    return FileTreeText::videos(videos) + QStringLiteral(" · ") + FileTreeText::otherFiles(otherFiles)
        + QStringLiteral(" · ") + size;
}

QString FileTreeText::summary(const FileTree& tree) {
    if (tree.isFlat || tree.videoFolderCount == 0) {
        //: File chooser header: the video count and the other file count, as written alone
        return tr("This torrent has %1 and %2. Watched videos are marked.")
            .arg(videos(tree.videoCount), otherFiles(tree.otherFileCount));
    }
    //: File chooser header for a torrent with folders: the video count, and the folder count after "in"
    return tr("%1 in %2. The folder you watched last is open; watched videos are marked.")
        .arg(videos(tree.videoCount), folders(tree.videoFolderCount));
}

QString FileTreeText::folders(std::int64_t count) {
    //: The folder count after "in" in the file chooser header ("3 videos in 2 folders")
    return tr("%Ln folders", nullptr, plural(count));
}

QString FileTreeText::folderProgressText(const FileTreeNode& node) {
    if (node.videoCount > 0) return playlistCountText(node);
    //: Folder row without videos: file count
    return tr("No videos · %Ln files", nullptr, plural(node.fileCount));
}

QString FileTreeText::playlistCountText(const FileTreeNode& node) {
    if (node.playedCount < 1) return videos(node.videoCount);
    return tr("%1 of %2 watched").arg(QString::number(node.watchedCount), QString::number(node.videoCount));
}

QString FileTreeText::spokenFolderValue(const FileTreeNode& node, bool isExpanded) {
    const QString videoCount = videos(node.videoCount);
    //: Spoken after a folder's video count: how many of them were watched
    const QString watchedCount = tr("%Ln watched", nullptr, plural(node.watchedCount));
    if (isExpanded) {
        //: VoiceOver value of an open folder row: video count, watched count
        return tr("folder, %1, %2, expanded").arg(videoCount, watchedCount);
    }
    //: VoiceOver value of a closed folder row: video count, watched count
    return tr("folder, %1, %2, collapsed").arg(videoCount, watchedCount);
}
