/*
 * Turns a torrent's flat list of entries into sorted, nested rows with per-folder totals. The
 * FileTree constructor splits the paths, drops a top folder shared by every entry, and files the
 * entries into temporary Directory objects. Builder then walks these recursively, folder() and
 * children() calling each other, so totals add up from the files towards the top. The video-only
 * tree is a pruned copy of the finished one, not a second build. FileTrees::build runs all this on
 * a pool thread with its own copies of the input.
 */
#include "Core/FileTree.h"

#include "Core/Async/SharedPool.h"

#include <QCollator>
#include <QLocale>
#include <QStringList>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace {

// The intermediate folder structure of one build.
struct Directory {
    // Names differing only in case stay separate folders here. children() keeps pointers to these
    // keys, so the map must not change while rows are built.
    std::map<QString, std::unique_ptr<Directory>> directories;  // by exact name
    std::vector<TorrentEntry> files;                             // in the order added
};

QCollator nameCollator() {
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// Compares two runs of decimal digits by their value.
int compareNumbers(QStringView a, QStringView b) {
    // Stops before the last digit, so "007" becomes "7" and "000" becomes "0", never an empty run.
    auto significant = [](QStringView digits) {
        qsizetype zeros = 0;
        while (zeros + 1 < digits.size() && digits[zeros].digitValue() == 0) ++zeros;
        return digits.mid(zeros);
    };
    a = significant(a);
    b = significant(b);
    // Without leading zeros the longer run is the larger number, so "010" beats "9" by length
    // alone. Nothing is converted to an integer, so long runs cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (qsizetype k = 0; k < a.size(); ++k) {
        const int da = a[k].digitValue();
        const int db = b[k].digitValue();
        if (da != db) return da < db ? -1 : 1;
    }
    return 0;
}

// The name comparison of file lists: digit runs by numeric value, the text
// between them through the case-insensitive collator of the current locale.
// Done by hand because collators drop numeric ordering in the C locale.
int compareNatural(const QCollator& collator, QStringView a, QStringView b) {
    qsizetype i = 0;
    qsizetype j = 0;
    auto run = [](QStringView text, qsizetype& at, bool digits) {
        const qsizetype start = at;
        while (at < text.size() && text[at].isDigit() == digits) ++at;
        return text.mid(start, at - start);
    };
    while (i < a.size() && j < b.size()) {
        const bool digitsA = a[i].isDigit();
        // A digit against a non-digit ends the run-by-run comparison: the collator decides on
        // everything left in both names.
        if (digitsA != b[j].isDigit()) return collator.compare(a.mid(i), b.mid(j));
        const QStringView runA = run(a, i, digitsA);
        const QStringView runB = run(b, j, digitsA);
        // For "Part 2" and "Part 10" the text runs tie, then 2 against 10 gives -1, where plain
        // character order would put "Part 10" first.
        const int order = digitsA ? compareNumbers(runA, runB) : collator.compare(runA, runB);
        if (order != 0) return order;
    }
    // All paired runs tied, so the name with something left over sorts later: "Part" comes before
    // "Part2".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Fills the rows of one tree; lives for one build only.
class Builder {
public:
    explicit Builder(const QHash<std::int64_t, FileHistoryStatus>& statuses) : m_statuses(statuses) {}

    // The rows for the content of `directory`, which sits at `path`.
    std::vector<FileTreeNode> children(const Directory& directory, const QString& path) {
        std::vector<const TorrentEntry*> videos;
        std::vector<const TorrentEntry*> others;
        for (const TorrentEntry& entry : directory.files) (entry.isVideo ? videos : others).push_back(&entry);
        auto entryOrder = [this](const TorrentEntry* a, const TorrentEntry* b) {
            const int order = compareNatural(m_collator, a->name, b->name);
            // "ep1" and "EP01" compare as 0, and std::sort does not preserve the order of ties, so
            // the lower id goes first.
            return order != 0 ? order < 0 : a->id < b->id;
        };
        std::sort(videos.begin(), videos.end(), entryOrder);
        std::sort(others.begin(), others.end(), entryOrder);

        std::vector<const QString*> names;
        for (const auto& [name, sub] : directory.directories) names.push_back(&name);
        std::sort(names.begin(), names.end(), [this](const QString* a, const QString* b) {
            const int order = compareNatural(m_collator, *a, *b);
            // Map keys are distinct, so this exact comparison leaves no ties.
            return order != 0 ? order < 0 : *a < *b;
        });

        // The empty path marks the root, whose videos lie in no folder row. A joined chain counts
        // at most once, since only its deepest folder is passed to this method.
        if (!videos.empty() && !path.isEmpty()) ++videoFolderCount;

        std::vector<FileTreeNode> rows;
        rows.reserve(videos.size() + names.size() + others.size());
        for (const TorrentEntry* entry : videos) rows.push_back(fileRow(*entry));
        for (const QString* name : names) rows.push_back(folder(*name, *directory.directories.at(*name), path));
        for (const TorrentEntry* entry : others) rows.push_back(fileRow(*entry));
        return rows;
    }

    QHash<FileTreeID, FileTreeID> parents;
    QHash<FileTreeID, QString> folderNames;
    std::int64_t videoFolderCount = 0;

private:
    FileTreeNode fileRow(const TorrentEntry& entry) const {
        FileTreeNode row;
        row.id = FileTreeID::file(entry.id);
        row.name = entry.name;
        row.entry = entry;
        row.size = entry.size;
        row.fileCount = 1;
        if (entry.isVideo) {
            row.videoCount = 1;
            const auto status = m_statuses.constFind(entry.id);
            // A video without a status keeps both counts at 0, just like one marked notWatched.
            if (status != m_statuses.cend()) {
                const auto kind = status->kind;
                row.watchedCount = kind == FileHistoryStatus::Kind::completed ? 1 : 0;
                row.playedCount = (kind == FileHistoryStatus::Kind::completed ||
                                   kind == FileHistoryStatus::Kind::interrupted) ? 1 : 0;
            }
        }
        return row;
    }

    // The row for subdirectory `name` of the directory at `parentPath`; a
    // chain of folders that only lead to one other folder becomes one row.
    FileTreeNode folder(const QString& name, const Directory& start, const QString& parentPath) {
        QString path = parentPath.isEmpty() ? name : parentPath + u'/' + name;
        QStringList names{name};
        const Directory* directory = &start;
        // The chain ends at the first folder that holds a file or branches. If "Season 1" holds
        // only "Extras", the row gets the path "Season 1/Extras" and the name "Season 1 › Extras".
        // Every directory was created on the way to a file, so the walk cannot end in an empty
        // one.
        while (directory->files.empty() && directory->directories.size() == 1) {
            const auto& [nextName, next] = *directory->directories.begin();
            names.append(nextName);
            path += u'/' + nextName;
            directory = next.get();
        }

        FileTreeNode row;
        row.id = FileTreeID::folder(path);
        row.name = names.join(QStringView(kFolderSeparator));
        folderNames.insert(row.id, row.name);
        row.children = children(*directory, path);
        for (const FileTreeNode& child : row.children) {
            // Links direct children only; the recursive call above has already linked the deeper
            // rows. Top-level rows never get an entry.
            parents.insert(child.id, row.id);
            row.size += child.size;
            row.fileCount += child.fileCount;
            row.videoCount += child.videoCount;
            row.watchedCount += child.watchedCount;
            row.playedCount += child.playedCount;
        }
        return row;
    }

    const QHash<std::int64_t, FileHistoryStatus>& m_statuses;
    QCollator m_collator = nameCollator();
};

// Copies the rows without non-video files and without folders that have no video at any depth.
// Chains are not joined again, so the remaining rows keep their ids and the parent map still fits
// them.
std::vector<FileTreeNode> pruned(const std::vector<FileTreeNode>& rows) {
    std::vector<FileTreeNode> kept;
    for (const FileTreeNode& row : rows) {
        if (row.entry) {
            if (row.entry->isVideo) kept.push_back(row);
        } else if (row.videoCount > 0) {
            FileTreeNode folder = row;
            folder.children = pruned(row.children);
            kept.push_back(std::move(folder));
        }
    }
    return kept;
}

}  // namespace

size_t qHash(const FileTreeID& id, size_t seed) noexcept {
    // Hashing one field agrees with equality, because the factories leave the path empty for files
    // and the index 0 for folders.
    return id.isFolder() ? qHashMulti(seed, 0, id.path()) : qHashMulti(seed, 1, id.index());
}

FileTree::FileTree(const std::vector<TorrentEntry>& entries, const QHash<std::int64_t, FileHistoryStatus>& statuses) {
    std::vector<QStringList> components;
    components.reserve(entries.size());
    for (const TorrentEntry& entry : entries) components.push_back(entry.path.split(u'/', Qt::SkipEmptyParts));

    // Needs two components, so a bare file name is never taken for a folder. "Show/S1/a.mkv" and
    // "Show/b.mkv" share "Show". The emptiness test matters because all_of is true for an empty
    // list, and front() below would then have no element.
    const bool shared = !entries.empty() && std::all_of(components.begin(), components.end(), [&](const QStringList& c) {
        return c.size() >= 2 && c.front() == components.front().front();
    });
    if (shared) rootName = components.front().front();

    std::vector<QStringList> folders;
    folders.reserve(entries.size());
    for (const QStringList& c : components) {
        QStringList folder = c;
        if (shared) folder.removeFirst();
        // Drops the file name; a path without any components has nothing to drop.
        if (!folder.isEmpty()) folder.removeLast();
        folders.push_back(std::move(folder));
    }
    const std::set<QStringList> distinct(folders.begin(), folders.end());

    Directory root;
    // The top level counts as a folder too: files in "S1" and beside it make two, so the tree is
    // nested. If every file lies in "S1/A" there is one, and the rows are bare files with "S1 › A"
    // kept in flatFolder.
    isFlat = distinct.size() < 2;
    if (isFlat) {
        if (!distinct.empty()) flatFolder = distinct.begin()->join(QStringView(kFolderSeparator));
        root.files = entries;
    } else {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            Directory* directory = &root;
            for (const QString& name : folders[i]) {
                // The map's operator[] inserts a null pointer for a new name, which the next line
                // fills.
                auto& sub = directory->directories[name];
                if (!sub) sub = std::make_unique<Directory>();
                directory = sub.get();
            }
            directory->files.push_back(entries[i]);
        }
    }

    Builder builder(statuses);
    nodes = builder.children(root, QString());
    for (const TorrentEntry& entry : entries) (entry.isVideo ? videoCount : otherFileCount) += 1;
    videoFolderCount = builder.videoFolderCount;
    parents = std::move(builder.parents);
    folderNames = std::move(builder.folderNames);
}

FileTree FileTree::videosOnly() const {
    FileTree copy = *this;
    copy.nodes = pruned(nodes);
    copy.otherFileCount = 0;
    return copy;
}

const FileTrees& FileTrees::empty() {
    // Built on the first call and shared from then on; initialization of a local static is
    // thread-safe.
    static const FileTrees trees{FileTree({}, {}), FileTree({}, {})};
    return trees;
}

FileTrees FileTrees::make(const std::vector<TorrentEntry>& entries,
                          const QHash<std::int64_t, FileHistoryStatus>& statuses) {
    FileTree all(entries, statuses);
    FileTree videos = all.videosOnly();
    return FileTrees{std::move(all), std::move(videos)};
}

QCoro::Task<FileTrees> FileTrees::build(std::vector<TorrentEntry> entries,
                                        QHash<std::int64_t, FileHistoryStatus> statuses) {
    // The future is a named local: GCC 12 may destroy temporaries inside a
    // co_await twice.
    QFuture<FileTrees> future = Async::onSharedPool(
        [entries = std::move(entries), statuses = std::move(statuses)] { return make(entries, statuses); });
    co_return co_await future;
}

int FileTreeOrder::compareNames(const QString& a, const QString& b) {
    return compareNatural(nameCollator(), a, b);
}

// The locale is fixed here, so a later change of the default locale does not alter the order in
// the middle of a sort.
FileTreeOrder::Comparator::Comparator() : m_collator(nameCollator()) {}

int FileTreeOrder::Comparator::compare(const QString& a, const QString& b) const {
    return compareNatural(m_collator, a, b);
}
