// The read-only queries on a built FileTree: ancestors, folder paths, visible
// rows, file groups, the opening state, search and keyboard targets.
#include "Core/FileTree.h"
#include "Core/SearchFolding.h"

#include <QStringList>

namespace {

// Searches depth first and compares a row's id before going into its children, so folders are
// found as well as files. The cost grows with the number of rows, because no index is kept.
bool hasRow(const std::vector<FileTreeNode>& rows, const FileTreeID& id) {
    for (const FileTreeNode& row : rows) {
        if (row.id == id || (row.isFolder() && hasRow(row.children, id))) return true;
    }
    return false;
}

// A row without an entry counts as no video; the entry is tested first so that the flag is not
// read through an empty one.
bool isVideoRow(const FileTreeNode& row) {
    return row.entry && row.entry->isVideo;
}

// Writes each folder directly before its visible children. An expanded folder inside a collapsed
// one adds nothing, because the recursion stops at the collapsed one.
void appendVisible(const std::vector<FileTreeNode>& rows, const QSet<FileTreeID>& expanded,
                   std::vector<FileTreeNode>& out) {
    for (const FileTreeNode& row : rows) {
        out.push_back(row);
        if (row.isFolder() && expanded.contains(row.id)) appendVisible(row.children, expanded, out);
    }
}

// The first video below `folder`, depth first in display order.
std::optional<std::int64_t> firstVideo(const FileTreeNode& folder) {
    for (const FileTreeNode& child : folder.children) {
        if (isVideoRow(child)) return child.entry->id;
        // The count only saves a useless descent and does not prove a video row below: `filtered`
        // keeps the folder's full videoCount beside fewer rows. On an empty result the loop goes
        // on with the next sibling.
        if (child.isFolder() && child.videoCount > 0) {
            if (auto found = firstVideo(child)) return found;
        }
    }
    return std::nullopt;
}

// Keeps rows whose name contains `needle` (folded) whole; keeps folders with
// matching rows inside, with only those rows, and records them as expanded.
std::vector<FileTreeNode> filtered(const std::vector<FileTreeNode>& rows, const QString& needle,
                                   QSet<FileTreeID>& expanded) {
    std::vector<FileTreeNode> kept;
    for (const FileTreeNode& row : rows) {
        // A folder that matches by its own name is kept with all its rows and is not recorded as
        // expanded, so it stays collapsed in the result.
        if (searchFolded(row.name).contains(needle)) {
            kept.push_back(row);
        } else if (row.isFolder()) {
            // The children come first because their result decides whether this folder is kept. An
            // empty result has recorded nothing in `expanded`, since an id is inserted only
            // together with a kept row.
            auto children = filtered(row.children, needle, expanded);
            if (!children.empty()) {
                // The folder's own fields with only the kept rows (no copy of the others).
                expanded.insert(row.id);
                // The size and the counts remain those of the full folder, so they can exceed what
                // the kept rows add up to.
                kept.push_back(FileTreeNode{row.id, row.name, row.entry, std::move(children), row.size,
                                            row.fileCount, row.videoCount, row.watchedCount, row.playedCount});
            }
        }
    }
    return kept;
}

}  // namespace

// Climbs through `parents` from the nearest folder outward, then returns the chain reversed,
// outermost first and without `id` itself. For a file in B inside A the chain is B, A and the
// result A, B. An id without a parent gives an empty list.
std::vector<FileTreeID> FileTree::ancestors(const FileTreeID& id) const {
    std::vector<FileTreeID> chain;
    auto parent = parents.constFind(id);
    // A built tree has no cycles; the bound only guards hand-made maps.
    while (parent != parents.cend() && chain.size() <= static_cast<std::size_t>(parents.size())) {
        chain.push_back(*parent);
        parent = parents.constFind(*parent);
    }
    return {chain.rbegin(), chain.rend()};
}

// Works from the maps alone, so it also answers for a file whose row a search has dropped. A file
// without named ancestors gives none, not an empty text.
std::optional<QString> FileTree::folderPath(std::int64_t fileIndex) const {
    QStringList texts;
    for (const FileTreeID& id : ancestors(FileTreeID::file(fileIndex))) {
        const auto name = folderNames.constFind(id);
        if (name != folderNames.cend()) texts.append(*name);
    }
    if (texts.isEmpty()) return std::nullopt;
    return texts.join(QStringView(kFolderSeparator));
}

bool FileTree::contains(std::int64_t fileIndex) const {
    // Looks at the rows themselves, not at `parents`: the videos-only and the
    // searched trees keep the maps of the full tree, which still name rows
    // they no longer hold.
    return hasRow(nodes, FileTreeID::file(fileIndex));
}

std::vector<FileTreeNode> FileTree::visibleNodes(const QSet<FileTreeID>& expanded) const {
    std::vector<FileTreeNode> rows;
    appendVisible(nodes, expanded, rows);
    return rows;
}

// One group holds the files lying directly in one folder; files of its subfolders form their own
// groups, and a folder with subfolders only gets none.
std::vector<FileTree::FileGroup> FileTree::fileGroups() const {
    std::vector<FileGroup> groups;
    auto fileEntries = [](const std::vector<FileTreeNode>& rows) {
        std::vector<TorrentEntry> entries;
        for (const FileTreeNode& row : rows) {
            if (row.entry) entries.push_back(*row.entry);
        }
        return entries;
    };

    if (isFlat) {
        auto entries = fileEntries(nodes);
        if (entries.empty()) return groups;
        // An empty flatFolder is passed on as the group's key, but its path is then none.
        groups.push_back(FileGroup{flatFolder, flatFolder.isEmpty() ? std::nullopt : std::optional(flatFolder),
                                   std::move(entries)});
        return groups;
    }

    // Loose top-level files form the first group, even where folders stand before them among the
    // rows.
    if (auto top = fileEntries(nodes); !top.empty()) groups.push_back(FileGroup{QString(), std::nullopt, std::move(top)});
    // A lambda with a deduced type cannot name itself, so it receives itself as `self` for the
    // recursion.
    auto walk = [&](auto& self, const std::vector<FileTreeNode>& rows) -> void {
        for (const FileTreeNode& row : rows) {
            if (!row.isFolder()) continue;
            if (auto entries = fileEntries(row.children); !entries.empty()) {
                QStringList names;
                // `ancestors` leaves out the folder itself, so its own name is appended after the
                // loop.
                for (const FileTreeID& id : ancestors(row.id)) {
                    const auto name = folderNames.constFind(id);
                    if (name != folderNames.cend()) names.append(*name);
                }
                names.append(row.name);
                groups.push_back(FileGroup{row.id.path(), names.join(QStringView(kFolderSeparator)),
                                           std::move(entries)});
            }
            self(self, row.children);
        }
    };
    walk(walk, nodes);
    return groups;
}

FileTree::Opening FileTree::opening(std::optional<std::int64_t> focus) const {
    // The row check must come first: `ancestors` reads maps that can still name a file this tree
    // no longer shows, and the focus would then point at no row.
    if (focus && contains(*focus)) {
        const auto chain = ancestors(FileTreeID::file(*focus));
        return Opening{QSet<FileTreeID>(chain.begin(), chain.end()), focus};
    }
    if (!isFlat) {
        for (const FileTreeNode& row : nodes) {
            // Only top-level folders are considered. A tree whose videos all lie loose at the top
            // opens with nothing expanded and no focus.
            if (!row.isFolder() || row.videoCount <= 0) continue;
            const auto video = firstVideo(row);
            if (!video) break;
            Opening opening;
            // The inserts may overlap, which a set absorbs. The ancestors of the video add the
            // folders between this row and the video, without which the focused row would stay
            // hidden.
            opening.expanded.insert(row.id);
            for (const FileTreeID& id : ancestors(row.id)) opening.expanded.insert(id);
            for (const FileTreeID& id : ancestors(FileTreeID::file(*video))) opening.expanded.insert(id);
            opening.focus = video;
            return opening;
        }
    }
    return Opening{};
}

FileTree::Match FileTree::matching(const QString& query) const {
    const QString trimmed = query.trimmed();
    // A blank query gives the whole tree back with nothing to expand.
    if (trimmed.isEmpty()) return Match{*this, {}};
    // Every field but the rows is copied (shared, cheap); the rows are built anew.
    Match match;
    // The totals therefore still describe the full tree. A field added to FileTree must be copied
    // here too, or searched trees will hold its default.
    match.tree.rootName = rootName;
    match.tree.isFlat = isFlat;
    match.tree.videoCount = videoCount;
    match.tree.otherFileCount = otherFileCount;
    match.tree.videoFolderCount = videoFolderCount;
    match.tree.parents = parents;
    match.tree.folderNames = folderNames;
    match.tree.flatFolder = flatFolder;
    // The needle must be folded the same way as the names, because `filtered` folds only the
    // names.
    match.tree.nodes = filtered(nodes, searchFolded(trimmed), match.expanded);
    return match;
}

// Finds the row to select when a move lands on the file `target`. A video is taken as it is; any
// other file is passed over in the direction of the move. With folder, text file, video as rows 0,
// 1, 2 and the text file as target, coming from 2 gives 0 and coming from 0 gives 2.
std::optional<FileTreeID> FileTree::selectableTarget(const std::vector<FileTreeNode>& rows,
                                                     const std::optional<FileTreeID>& current,
                                                     std::int64_t target) {
    const FileTreeID targetId = FileTreeID::file(target);
    auto indexOf = [&](const FileTreeID& id) -> std::optional<std::size_t> {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (rows[k].id == id) return k;
        }
        return std::nullopt;
    };
    const auto i = indexOf(targetId);
    if (!i) return std::nullopt;
    if (isVideoRow(rows[*i])) return targetId;

    auto selectable = [](const FileTreeNode& row) { return row.isFolder() || isVideoRow(row); };
    // Without a current row, or with one that is not among the rows, `j` is empty and the search
    // goes down.
    const auto j = current ? indexOf(*current) : std::nullopt;
    if (j && *j >= *i) {
        // The index is unsigned, so the test and the decrement are one step: k runs from *i down
        // to 0 and the loop ends without using a wrapped value.
        for (std::size_t k = *i + 1; k-- > 0;) {
            if (selectable(rows[k])) return rows[k].id;
        }
    } else {
        for (std::size_t k = *i; k < rows.size(); ++k) {
            if (selectable(rows[k])) return rows[k].id;
        }
    }
    // Nothing selectable lies in that direction; the search does not turn round.
    return std::nullopt;
}
