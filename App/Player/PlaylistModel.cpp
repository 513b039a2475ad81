/*
 * Turns the expanded part of the video tree into a flat row list and keeps beside it a table of
 * file states keyed by entry id. Changes of structure go through rebuild(), which resets the model
 * and then refreshes the states; changes of state alone swap the table and announce every row as
 * changed. data() joins the two for the view and the delegate. The row list holds pointers into
 * the workflow's tree, so it has to be rebuilt before it is read again once that tree is replaced.
 */
#include "App/Player/PlaylistModel.h"

#include "App/FileTreeText.h"
#include "App/Player/PlayerWorkflow.h"
#include "Playback/Player/PlayerAdapter.h"

#include <algorithm>

namespace {

// Appends a folder before its children, so a parent's row comes right above its subtree. A
// collapsed folder hides everything below it, even subfolders that are themselves in `expanded`.
// The stored pointers refer to elements of `nodes`, which must outlive `out`.
void walk(const std::vector<FileTreeNode>& nodes, const QSet<FileTreeID>& expanded, int depth,
          std::vector<PlaylistModel::VisibleNode>& out)
{
    for (const auto& node : nodes) {
        out.push_back({&node, depth});
        if (node.isFolder() && expanded.contains(node.id))
            walk(node.children, expanded, depth + 1, out);
    }
}

} // namespace

PlaylistModel::PlaylistModel(PlayerWorkflow* workflow, PlayerAdapter* player, std::int64_t currentID,
                             QObject* parent)
    : QAbstractListModel(parent), m_workflow(workflow), m_player(player), m_currentID(currentID)
{
    // These two signals change which rows exist; the three after them change only what the rows
    // say, so they avoid a reset and its loss of the view's current row.
    connect(workflow, &PlayerWorkflow::contentsChanged, this, &PlaylistModel::rebuild);
    connect(workflow, &PlayerWorkflow::expandedFoldersChanged, this, &PlaylistModel::rebuild);
    connect(workflow, &PlayerWorkflow::fileStatusesChanged, this, &PlaylistModel::refreshStates);
    connect(workflow, &PlayerWorkflow::switchingToChanged, this, &PlaylistModel::refreshStates);
    connect(player, &PlayerAdapter::sessionChanged, this, &PlaylistModel::refreshStates);
    rebuild();
}

std::vector<PlaylistModel::VisibleNode> PlaylistModel::visibleNodes(const FileTree& tree,
                                                                    const QSet<FileTreeID>& expanded)
{
    std::vector<VisibleNode> out;
    walk(tree.nodes, expanded, 0, out);
    return out;
}

void PlaylistModel::rebuild()
{
    beginResetModel();
    m_nodes = visibleNodes(m_workflow->trees().videos, m_workflow->expandedFolders());
    // With the table emptied, the refresh after the reset sees a difference as soon as there is a
    // video, and so emits dataChanged. Slots on modelReset run in between and find no row states
    // yet.
    m_rows.clear();
    endResetModel();
    refreshStates();
}

void PlaylistModel::refreshStates()
{
    const TorrentContents* contents = m_workflow->contents();
    const auto& session = m_player->session();
    auto rows = contents ? PlaylistRow::rows(contents->videos(), m_currentID, m_workflow->switchingTo(),
                                             m_workflow->fileStatuses(), session.position, session.duration)
                         : QHash<std::int64_t, PlaylistRow>{};
    // While a switch is pending no row carries the live position, so position changes compare
    // equal here and cause no repaint.
    if (rows == m_rows)
        return;
    m_rows = std::move(rows);
    // Guards the empty list, where the last index would be row −1. The range spans the whole list
    // because the comparison doesn't tell which rows differ.
    if (!m_nodes.empty())
        emit dataChanged(index(0), index(static_cast<int>(m_nodes.size()) - 1));
}

int PlaylistModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has children only under the invalid root index.
    return parent.isValid() ? 0 : static_cast<int>(m_nodes.size());
}

const FileTreeNode* PlaylistModel::node(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_nodes.size()))
        return nullptr;
    return m_nodes[static_cast<std::size_t>(row)].node;
}

int PlaylistModel::depth(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_nodes.size()))
        return 0;
    return m_nodes[static_cast<std::size_t>(row)].depth;
}

std::optional<int> PlaylistModel::rowOf(const FileTreeID& id) const
{
    // Gives nothing for a file or folder that sits inside a collapsed folder, since only visible
    // nodes are searched.
    for (std::size_t i = 0; i < m_nodes.size(); ++i)
        if (m_nodes[i].node->id == id)
            return static_cast<int>(i);
    return std::nullopt;
}

const PlaylistRow* PlaylistModel::playlistRow(std::int64_t entryID) const
{
    auto found = m_rows.constFind(entryID);
    // The pointer leads into m_rows and is good only until the next refresh replaces the table.
    return found == m_rows.constEnd() ? nullptr : &*found;
}

bool PlaylistModel::hasStartingRow() const
{
    // Covers all videos, including one whose row is hidden in a collapsed folder.
    return std::any_of(m_rows.cbegin(), m_rows.cend(),
                       [](const PlaylistRow& row) { return row.state.kind == PlaylistRow::Kind::starting; });
}

std::vector<FileTreeID> PlaylistModel::ids() const
{
    std::vector<FileTreeID> result;
    result.reserve(m_nodes.size());
    for (const auto& visible : m_nodes)
        result.push_back(visible.node->id);
    return result;
}

std::optional<int> PlaylistModel::moveFocus(const std::vector<FileTreeID>& rows, const std::optional<FileTreeID>& focused,
                                            std::int64_t currentID, int delta)
{
    if (rows.empty())
        return std::nullopt;
    const int count = static_cast<int>(rows.size());
    int target = 0;
    auto at = focused ? std::find(rows.begin(), rows.end(), *focused) : rows.end();
    if (at != rows.end()) {
        target = static_cast<int>(at - rows.begin()) + delta;
    } else {
        // Also reached when the focused id is no longer listed. With the playing file at row 3, +1
        // gives 4. If that file is hidden too, −1 starts at the last row and +1 at row 0.
        auto playing = std::find(rows.begin(), rows.end(), FileTreeID::file(currentID));
        if (playing != rows.end())
            target = static_cast<int>(playing - rows.begin()) + delta;
        else
            target = delta < 0 ? count - 1 : 0;
    }
    // In a list of 5, row 4 with +1 gives 5 and is held at 4. The early return for an empty list
    // keeps the upper bound from falling below the lower one.
    return std::clamp(target, 0, count - 1);
}

QVariant PlaylistModel::data(const QModelIndex& index, int role) const
{
    const FileTreeNode* n = node(index.row());
    if (n == nullptr)
        return {};
    const bool expanded = n->isFolder() && m_workflow->expandedFolders().contains(n->id);
    // Null for folders, and for files the state table doesn't hold; the roles below must cope with
    // both.
    const PlaylistRow* row = n->entry ? playlistRow(n->entry->id) : nullptr;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return n->name;
    case Qt::ToolTipRole:
        // Names come from strangers' torrents: never let them render as markup.
        return (n->isFolder() ? n->name : n->entry->path).toHtmlEscaped();
    case Qt::AccessibleDescriptionRole:
        if (n->isFolder())
            return FileTreeText::spokenFolderValue(*n, expanded);
        return row ? row->spokenValue() : QString();
    case DepthRole:
        return depth(index.row());
    case IsFolderRole:
        return n->isFolder();
    case IsExpandedRole:
        return expanded;
    case MetaTextRole:
        if (n->isFolder())
            return FileTreeText::playlistCountText(*n);
        return row ? row->metaText() : QString();
    // −1 matches no PlaylistRow::Kind, so the delegate can tell a row without a state from every
    // real kind.
    case RowKindRole:
        return row ? static_cast<int>(row->state.kind) : -1;
    default:
        return {};
    }
}
