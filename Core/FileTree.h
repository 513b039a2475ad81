#pragma once

// A torrent's entries shown as a folder tree: the shared top folder removed, a
// torrent whose files lie in one folder shown flat, folders that only lead to
// one other folder joined into one row ("Season 1 › Extras"), siblings ordered
// videos, folders, other files, and per-row counts of files, videos, watched
// and played videos from the playback history.
//
// Trees are immutable values built off the GUI thread (`FileTrees::build`);
// every query (FileTreeNavigation.cpp) is a pure function.

#include "Core/FileHistoryStatus.h"
#include "Core/TorrentContents.h"

#include <QHash>
#include <QSet>
#include <QCollator>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <vector>

// Names a row: a folder by its "/"-joined path below the removed shared folder
// (a joined chain by the path of its deepest folder), a file by its index.
class FileTreeID {
public:
    enum class Kind { folder, file };

    static FileTreeID folder(QString path) { return FileTreeID(Kind::folder, std::move(path), 0); }
    static FileTreeID file(std::int64_t index) { return FileTreeID(Kind::file, {}, index); }

    Kind kind() const { return m_kind; }
    bool isFolder() const { return m_kind == Kind::folder; }
    // The folder path; empty for a file id.
    const QString& path() const { return m_path; }
    // The file index; 0 for a folder id.
    std::int64_t index() const { return m_index; }

    friend bool operator==(const FileTreeID&, const FileTreeID&) = default;

private:
    FileTreeID(Kind kind, QString path, std::int64_t index)
        : m_kind(kind), m_path(std::move(path)), m_index(index) {}
    Kind m_kind;
    QString m_path;
    std::int64_t m_index;
};

size_t qHash(const FileTreeID& id, size_t seed = 0) noexcept;

// One row. Equality over all fields, children included.
struct FileTreeNode {
    FileTreeID id = FileTreeID::file(0);
    QString name;                       // file name, or the " › "-joined folder chain
    std::optional<TorrentEntry> entry;  // present exactly for a file row
    std::vector<FileTreeNode> children; // display order; empty for a file row
    std::int64_t size = 0;              // file size, or the sum over the children
    std::int64_t fileCount = 0;
    std::int64_t videoCount = 0;
    std::int64_t watchedCount = 0;      // videos whose status is completed
    std::int64_t playedCount = 0;       // videos whose status is interrupted or completed

    bool isFolder() const { return !entry.has_value(); }

    friend bool operator==(const FileTreeNode&, const FileTreeNode&) = default;
};

// Folder ids join names with "/", display texts with " › ".
inline constexpr char16_t kFolderSeparator[] = u" \u203A ";

class FileTree {
public:
    // Searched tree plus the folders the search opens (defined below).
    struct Match;
    // Files grouped by the folder that directly holds them.
    struct FileGroup {
        QString key;                  // "/"-joined folder path; a flat tree's display text
        std::optional<QString> path;  // the folder's display path; absent at the top
        std::vector<TorrentEntry> entries;
        friend bool operator==(const FileGroup&, const FileGroup&) = default;
    };
    // State of a file chooser opening on this tree.
    struct Opening {
        QSet<FileTreeID> expanded;
        std::optional<std::int64_t> focus;
        friend bool operator==(const Opening&, const Opening&) = default;
    };

    std::optional<QString> rootName;  // first component every entry shares
    std::vector<FileTreeNode> nodes;  // top-level rows in display order
    bool isFlat = true;               // fewer than two folders below the shared one
    std::int64_t videoCount = 0;
    std::int64_t otherFileCount = 0;
    std::int64_t videoFolderCount = 0;     // folder rows directly holding a video
    QHash<FileTreeID, FileTreeID> parents; // row inside a folder row -> that folder row
    QHash<FileTreeID, QString> folderNames;// folder row -> its display name
    QString flatFolder;                    // a flat tree's single folder, " › "-joined

    FileTree() = default;
    // Never fails. Only `kind` of the statuses of video entries is read.
    FileTree(const std::vector<TorrentEntry>& entries, const QHash<std::int64_t, FileHistoryStatus>& statuses);

    // The copy holding only video files and the folders above them; every
    // other field is kept (the maps may still name removed rows).
    FileTree videosOnly() const;

    // ---- Navigation, search and grouping (FileTreeNavigation.cpp).

    // The folders above `id`, top-level folder first; empty at the top level
    // or for an id not in the tree.
    std::vector<FileTreeID> ancestors(const FileTreeID& id) const;
    // The " › "-joined display path of the file's folder; absent at the top.
    std::optional<QString> folderPath(std::int64_t fileIndex) const;
    // Whether the tree holds a row for the file (at any depth).
    bool contains(std::int64_t fileIndex) const;
    // Rows in display order, descending into folders that are in `expanded`
    // (and whose parents are all expanded).
    std::vector<FileTreeNode> visibleNodes(const QSet<FileTreeID>& expanded) const;
    std::vector<FileGroup> fileGroups() const;
    Opening opening(std::optional<std::int64_t> focus) const;
    // Filters rows by a name search ignoring case and diacritics.
    Match matching(const QString& query) const;
    // The row a keyboard move to `target` lands on: the target when it is a
    // video file row, else the nearest folder or video row in the direction
    // of the move.
    static std::optional<FileTreeID> selectableTarget(const std::vector<FileTreeNode>& rows,
                                                      const std::optional<FileTreeID>& current,
                                                      std::int64_t target);

    friend bool operator==(const FileTree&, const FileTree&) = default;
};

struct FileTree::Match {
    FileTree tree;               // the searched tree: only `nodes` differ
    QSet<FileTreeID> expanded;   // the folders the search opens
    friend bool operator==(const Match&, const Match&) = default;
};

// The two trees of one torrent: all entries and videos only.
struct FileTrees {
    FileTree all;
    FileTree videos;

    // Two trees built from no entries.
    static const FileTrees& empty();
    // Builds both trees on the shared pool (Async::onSharedPool), off the
    // caller's thread, and resumes the caller on its own thread. Never fails.
    static QCoro::Task<FileTrees> build(std::vector<TorrentEntry> entries,
                                        QHash<std::int64_t, FileHistoryStatus> statuses);
    // The same work, synchronously.
    static FileTrees make(const std::vector<TorrentEntry>& entries,
                          const QHash<std::int64_t, FileHistoryStatus>& statuses);

    friend bool operator==(const FileTrees&, const FileTrees&) = default;
};

namespace FileTreeOrder {
// The localized standard comparison used for file and folder names: case
// ignored, digit runs by numeric value, current locale's collation.
// Negative, zero or positive like strcmp. Thread-safe; builds a collator per
// call, so loops should sort through FileTree's builder instead.
int compareNames(const QString& a, const QString& b);

// The same comparison with one collator kept for a whole sort.
class Comparator {
public:
    Comparator();
    int compare(const QString& a, const QString& b) const;
    bool operator()(const QString& a, const QString& b) const { return compare(a, b) < 0; }

private:
    QCollator m_collator;
};
}  // namespace FileTreeOrder
