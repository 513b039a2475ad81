#pragma once

// The file chooser's rows: an item model read straight from one searched
// FileTree (name, size and progress columns, titled). A search or any other change
// replaces the whole tree in one reset; cells are computed when the view asks
// for them, so a change allocates nothing per row. GUI thread.

#include "Core/FileHistoryStatus.h"
#include "Core/FileTree.h"

#include <QAbstractItemModel>
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QIcon>
#include <QPalette>
#include <QStyledItemDelegate>

#include <functional>

namespace Opening {

class FileChooserItems final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { nameColumn = 0, sizeColumn = 1, progressColumn = 2, columnCountValue = 3 };
    enum Role {
        fileIndexRole = Qt::UserRole + 1, // qlonglong file index, or -1 for a folder
        folderPathRole = Qt::UserRole + 2 // a folder's id path; empty for a file
    };

    explicit FileChooserItems(QObject* parent = nullptr);

    // Shows `match.tree`; `isExpanded` answers a folder's spoken open state.
    void reset(FileTree::Match match, QHash<std::int64_t, FileHistoryStatus> statuses,
               std::function<bool(const FileTreeID&)> isExpanded, const QPalette& palette, const QFont& font);
    // The searched tree shown and the folders its search opens.
    const FileTree::Match& match() const { return m_match; }

    // The widest text of the progress or size column in `metrics`, found
    // without formatting every row: folder rows, the distinct file statuses,
    // and the widest size form in each unit.
    int textWidth(Column column, const QFontMetrics& metrics) const;
    // The name cell of the row named `id`, or an invalid index.
    QModelIndex indexOf(const FileTreeID& id) const;
    // The row's node; null for an invalid index.
    const FileTreeNode* node(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // A size as the chooser writes it (the shared byte formatter, file style).
    static QString sizeText(std::int64_t bytes);

private:
    // Where a folder row sits: the folder holding it (null at the top) and its row there.
    struct Place {
        const FileTreeNode* container = nullptr;
        int row = 0;
    };

    const std::vector<FileTreeNode>& childrenOf(const FileTreeNode* container) const;
    void indexFolders(const FileTreeNode* container);
    QVariant nameData(const FileTreeNode& node, int role) const;
    QVariant progressData(const FileTreeNode& node, int role) const;
    QVariant sizeData(const FileTreeNode& node, int role) const;
    FileHistoryStatus statusOf(const TorrentEntry& entry) const;
    // The symbol in `tint`, and in the highlighted-text colour on a selected row.
    QIcon symbol(const char* name, const QColor& tint) const;

    FileTree::Match m_match;
    QHash<std::int64_t, FileHistoryStatus> m_statuses;
    std::function<bool(const FileTreeID&)> m_isExpanded;
    QHash<const FileTreeNode*, Place> m_folders;
    QColor m_dim;
    QColor m_secondary;
    QColor m_accent;
    QColor m_selectedText;
    QFont m_boldFont;
    QFont m_mediumFont;
    mutable QHash<QString, QIcon> m_icons;
};

// Draws the size and progress cells with digits of equal width
// (TabularDigits), so numbers line up down the column; the rest of the cell
// (background, selection, colours, font) as the view's own delegate does, and
// a cell narrower than its text is elided as the view's own delegate does.
class TabularCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace Opening
