// Small helpers for file tree tests: entries from paths, and an outline text
// of the rows that shows order, nesting and folder rows at a glance.
#pragma once

#include "Core/FileTree.h"

#include <QStringList>

#include <vector>

namespace file_tree_fixtures {

// Entry i has the file index i and the size 100 + i.
inline std::vector<TorrentEntry> entriesOf(const std::vector<const char*>& paths) {
    std::vector<TorrentEntry> entries;
    for (const char* path : paths) {
        const auto index = static_cast<std::int64_t>(entries.size());
        entries.push_back(TorrentEntry::fromFile(TorrentFile{index, QString::fromUtf8(path), 100 + index, 0, false}));
    }
    return entries;
}

// "name" for a file row, "[name]" for a folder row, one leading space per
// level, rows joined with "|".
inline void appendOutline(const std::vector<FileTreeNode>& rows, int depth, QStringList& out) {
    for (const FileTreeNode& row : rows) {
        const QString name = row.isFolder() ? u'[' + row.name + u']' : row.name;
        out.append(QString(depth, u' ') + name);
        appendOutline(row.children, depth + 1, out);
    }
}

inline QString outline(const std::vector<FileTreeNode>& rows) {
    QStringList out;
    appendOutline(rows, 0, out);
    return out.join(u'|');
}

// Flat outline of a row list without descending (visible rows).
inline QString names(const std::vector<FileTreeNode>& rows) {
    QStringList out;
    for (const FileTreeNode& row : rows) out.append(row.isFolder() ? u'[' + row.name + u']' : row.name);
    return out.join(u'|');
}

inline const FileTreeNode* findRow(const std::vector<FileTreeNode>& rows, const FileTreeID& id) {
    for (const FileTreeNode& row : rows) {
        if (row.id == id) return &row;
        if (const FileTreeNode* found = findRow(row.children, id)) return found;
    }
    return nullptr;
}

}  // namespace file_tree_fixtures
