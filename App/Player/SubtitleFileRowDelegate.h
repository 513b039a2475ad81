#pragma once

// SubtitleFileRowDelegate: draws the rows of the subtitle picker's list.
// A file row: the document symbol, the name on one line elided in the
// middle, the language (under "For This Video"), a "Loaded" mark with its
// check symbol, and the size right-aligned in a column at least 52 wide
// whose digits take equal widths, so sizes line up. A section header: the
// captions mark in the accent colour for "For This Video", the title in
// the caption font at semibold weight, and for a folder its file count at
// the trailing edge. Secondary parts take the placeholder colour; all of
// them the highlighted text colour on a selected row. The texts are read
// from the item's roles; the accessible text stays the item's own.
//
// Thread: GUI thread.

#include <QStyledItemDelegate>

class SubtitleFileRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    enum Role {
        kindRole = Qt::UserRole + 10,     // Kind
        languageRole = Qt::UserRole + 11, // QString, may be empty
        loadedRole = Qt::UserRole + 12,   // bool
        sizeRole = Qt::UserRole + 13,     // QString, the formatted size
        countRole = Qt::UserRole + 14,    // QString, a folder's file count
    };
    enum class Kind { file = 1, videoHeader = 2, folderHeader = 3 };

    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The size column's width for `text` (digits of equal width): at least 52.
    static int sizeColumnWidth(const QFontMetrics& metrics, const QString& text);
};
