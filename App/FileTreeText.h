#pragma once

// The user-visible and spoken texts about a file tree: counts on folder rows
// of the file chooser and the playlist, the spoken value of a folder row,
// plain video and file counts, the file chooser's subtitle line and header
// summary. Every text is looked up through tr() in the context "FileTreeText"
// by its English text; a count is a plural form ("%Ln"), so "1 video" and
// "2 videos" (and each language's own forms) come from the translation, and a
// sentence with two counts takes them as whole phrases ("%1", "%2"). Without
// a translation the English key is used. Texts are made anew at every call,
// with the current locale.
//
// Thread: the GUI thread (translators are installed there).

#include "Core/FileTree.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>

class FileTreeText {
    Q_DECLARE_TR_FUNCTIONS(FileTreeText)

public:
    // "%Ln videos" / "%Ln files" / "%Ln other files".
    static QString videos(std::int64_t count);
    static QString files(std::int64_t count);
    static QString otherFiles(std::int64_t count);
    // "%Ln folders", as it follows "in" in the header summary.
    static QString folders(std::int64_t count);
    // The video count · the other file count · the size in decimal file-size units.
    static QString subtitle(std::int64_t videos, std::int64_t otherFiles, std::int64_t totalSize);
    // The file chooser header for `tree` (all files or videos only).
    static QString summary(const FileTree& tree);

    // The texts of a folder row (a file row gives what its counts select).
    // Count on a folder row of the file chooser.
    static QString folderProgressText(const FileTreeNode& node);
    // Count on a folder row of the playlist panel.
    static QString playlistCountText(const FileTreeNode& node);
    // Accessibility value of a folder row.
    static QString spokenFolderValue(const FileTreeNode& node, bool isExpanded);
};
