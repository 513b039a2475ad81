#include "App/FileTreeText.h"

#include <QLocale>

namespace {

QString number(std::int64_t value) {
    return QString::number(static_cast<qlonglong>(value));
}

}  // namespace

QString FileTreeText::videos(std::int64_t count) {
    return tr("%1 videos").arg(number(count));
}

QString FileTreeText::files(std::int64_t count) {
    return tr("%1 files").arg(number(count));
}

QString FileTreeText::subtitle(std::int64_t videos, std::int64_t otherFiles, std::int64_t totalSize) {
    const QString size = QLocale().formattedDataSize(totalSize, 1, QLocale::DataSizeSIFormat);
    //: File chooser window subtitle: video count, other file count, total size
    return tr("%1 videos · %2 other files · %3").arg(number(videos), number(otherFiles), size);
}

QString FileTreeText::summary(const FileTree& tree) {
    if (tree.isFlat || tree.videoFolderCount == 0) {
        return tr("This torrent has %1 videos and %2 other files. Watched videos are marked.")
            .arg(number(tree.videoCount), number(tree.otherFileCount));
    }
    //: File chooser header for a torrent with folders: video count, folder count
    return tr("%1 videos in %2 folders. The folder you watched last is open; watched videos are marked.")
        .arg(number(tree.videoCount), number(tree.videoFolderCount));
}

QString FileTreeText::folderProgressText(const FileTreeNode& node) {
    if (node.videoCount > 0) return playlistCountText(node);
    //: Folder row without videos: file count
    return tr("No videos · %1 files").arg(number(node.fileCount));
}

QString FileTreeText::playlistCountText(const FileTreeNode& node) {
    if (node.playedCount < 1) return videos(node.videoCount);
    return tr("%1 of %2 watched").arg(number(node.watchedCount), number(node.videoCount));
}

QString FileTreeText::spokenFolderValue(const FileTreeNode& node, bool isExpanded) {
    const QString videoCount = number(node.videoCount);
    const QString watchedCount = number(node.watchedCount);
    if (isExpanded) {
        //: VoiceOver value of an open folder row: video count, watched count
        return tr("folder, %1 videos, %2 watched, expanded").arg(videoCount, watchedCount);
    }
    //: VoiceOver value of a closed folder row: video count, watched count
    return tr("folder, %1 videos, %2 watched, collapsed").arg(videoCount, watchedCount);
}
