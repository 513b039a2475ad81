#include "App/FileTreeText.h"

#include <QLocale>
#include <QStringList>

namespace {

QString number(std::int64_t value) {
    return QString::number(static_cast<qlonglong>(value));
}

}  // namespace

QString FileTreeText::fill(const QString& format, const QStringList& values) {
    QString result;
    result.reserve(format.size() + 16);
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size();) {
        const QStringView rest = QStringView(format).mid(i);
        qsizetype placeholder = 0;
        if (rest.startsWith(u"%lld")) placeholder = 4;
        else if (rest.startsWith(u"%@")) placeholder = 2;
        if (placeholder > 0 && next < values.size()) {
            result += values[next++];
            i += placeholder;
        } else {
            result += format[i++];
        }
    }
    return result;
}

QString FileTreeText::videos(std::int64_t count) {
    return fill(tr("%lld videos"), {number(count)});
}

QString FileTreeText::files(std::int64_t count) {
    return fill(tr("%lld files"), {number(count)});
}

QString FileTreeText::subtitle(std::int64_t videos, std::int64_t otherFiles, std::int64_t totalSize) {
    const QString size = QLocale().formattedDataSize(totalSize, 1, QLocale::DataSizeSIFormat);
    //: File chooser window subtitle: video count, other file count, total size
    return fill(tr("%lld videos · %lld other files · %@"), {number(videos), number(otherFiles), size});
}

QString FileTreeText::summary(const FileTree& tree) {
    if (tree.isFlat || tree.videoFolderCount == 0) {
        return fill(tr("This torrent has %lld videos and %lld other files. Watched videos are marked."),
                    {number(tree.videoCount), number(tree.otherFileCount)});
    }
    //: File chooser header for a torrent with folders: video count, folder count
    return fill(tr("%lld videos in %lld folders. The folder you watched last is open; watched videos are marked."),
                {number(tree.videoCount), number(tree.videoFolderCount)});
}

QString FileTreeText::folderProgressText(const FileTreeNode& node) {
    if (node.videoCount > 0) return playlistCountText(node);
    //: Folder row without videos: file count
    return fill(tr("No videos · %lld files"), {number(node.fileCount)});
}

QString FileTreeText::playlistCountText(const FileTreeNode& node) {
    if (node.playedCount < 1) return videos(node.videoCount);
    return fill(tr("%lld of %lld watched"), {number(node.watchedCount), number(node.videoCount)});
}

QString FileTreeText::spokenFolderValue(const FileTreeNode& node, bool isExpanded) {
    const QStringList values{number(node.videoCount), number(node.watchedCount)};
    if (isExpanded) {
        //: VoiceOver value of an open folder row: video count, watched count
        return fill(tr("folder, %lld videos, %lld watched, expanded"), values);
    }
    //: VoiceOver value of a closed folder row: video count, watched count
    return fill(tr("folder, %lld videos, %lld watched, collapsed"), values);
}
