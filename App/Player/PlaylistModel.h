#pragma once

// PlaylistModel: the playlist's rows as a flat list: the videos-only folder
// tree walked depth first, a folder's children listed only while it is
// expanded. Rows point into the workflow's tree (rebuilt when the tree or
// the expanded folders change); row states follow the player, the file
// statuses and a pending switch, updated with one merged dataChanged.
//
// Thread: GUI thread.

#include "App/Player/PlaylistRow.h"
#include "Core/FileTree.h"

#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <vector>

class PlayerAdapter;
class PlayerWorkflow;

class PlaylistModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { DepthRole = Qt::UserRole + 1, IsFolderRole, IsExpandedRole, MetaTextRole, RowKindRole };

    struct VisibleNode {
        const FileTreeNode* node;
        int depth;
    };

    PlaylistModel(PlayerWorkflow* workflow, PlayerAdapter* player, std::int64_t currentID, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const FileTreeNode* node(int row) const;
    int depth(int row) const;
    std::optional<int> rowOf(const FileTreeID& id) const;
    // The row state of a file, when it is a listed video.
    const PlaylistRow* playlistRow(std::int64_t entryID) const;
    std::int64_t currentID() const { return m_currentID; }
    bool hasStartingRow() const;

    // Rows of `tree` with the folders in `expanded` open, depth first.
    static std::vector<VisibleNode> visibleNodes(const FileTree& tree, const QSet<FileTreeID>& expanded);

    // The row the focus moves to by `delta` (−1 up, +1 down): from the focused
    // row; without one, from the playing file's row, or from the bottom going
    // up and the top going down. Clamped; nothing for an empty list.
    static std::optional<int> moveFocus(const std::vector<FileTreeID>& rows, const std::optional<FileTreeID>& focused,
                                        std::int64_t currentID, int delta);
    std::vector<FileTreeID> ids() const;

public slots:
    void rebuild();
    void refreshStates();

private:
    PlayerWorkflow* m_workflow;
    PlayerAdapter* m_player;
    const std::int64_t m_currentID;
    std::vector<VisibleNode> m_nodes;
    QHash<std::int64_t, PlaylistRow> m_rows;
};
