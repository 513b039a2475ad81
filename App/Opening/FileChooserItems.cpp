/*
 * Serves a searched file tree to a Qt view as rows and paints its number cells. A reset swaps in
 * the tree, statuses and colours and records where each folder sits; from then on Qt indexes and
 * tree nodes are turned into one another through a container pointer kept in each index, and
 * data() passes the node it finds to one function per column. Those pointers and the folder map
 * aim into m_match, so its nodes must not move or change until the next reset. The delegate at the
 * end draws its text with TabularDigits, the helper that textWidth() measures with, so measured
 * and painted widths agree.
 */
#include "App/Opening/FileChooserItems.h"

#include "App/FileTreeText.h"
#include "App/Opening/OpeningModel.h"
#include "App/Opening/OpeningSymbols.h"
#include "App/TabularDigits.h"
#include "Core/Format/Format.h"

#include <QApplication>
#include <QBrush>
#include <QLocale>
#include <QPainter>
#include <QSet>
#include <QStyle>

#include <algorithm>

namespace Opening {

QString FileChooserItems::sizeText(std::int64_t bytes)
{
    return Format::byteCount(bytes, Format::ByteCountStyle::file);
}

FileChooserItems::FileChooserItems(QObject* parent)
    : QAbstractItemModel(parent)
{
}

// The whole exchange sits between beginResetModel and endResetModel, because every index handed
// out before holds a pointer into the old tree and the view must drop it.
void FileChooserItems::reset(FileTree::Match match, QHash<std::int64_t, FileHistoryStatus> statuses,
                             std::function<bool(const FileTreeID&)> isExpanded, const QPalette& palette,
                             const QFont& font)
{
    beginResetModel();
    m_match = std::move(match);
    m_statuses = std::move(statuses);
    m_isExpanded = std::move(isExpanded);
    const QColor text = palette.color(QPalette::Text);
    const QColor accent = palette.color(QPalette::Highlight);
    const QColor selectedText = palette.color(QPalette::HighlightedText);
    // A cached icon's key holds its tint but not the selected-row colour, so a new m_selectedText
    // has to empty the cache or old icons would keep the former colour. The test must run before
    // the members below are overwritten. m_secondary comes from the same text colour as m_dim and
    // needs no test of its own.
    if (withOpacity(text, 0.45) != m_dim || accent != m_accent || selectedText != m_selectedText)
        m_icons.clear();
    m_dim = withOpacity(text, 0.45);
    m_secondary = withOpacity(text, 0.65);
    m_accent = accent;
    m_selectedText = selectedText;
    m_boldFont = font;
    m_boldFont.setWeight(QFont::DemiBold);
    m_mediumFont = font;
    m_mediumFont.setWeight(QFont::Medium);
    // The keys are addresses of nodes in the previous tree. They are rebuilt once m_match holds
    // the new one and before endResetModel, after which the view may call parent().
    m_folders.clear();
    indexFolders(nullptr);
    endResetModel();
}

// Walks depth first and records folders alone, since parent() looks up containers and a file never
// is one. A folder third at the top level gets {null, 2}; a folder first inside it gets {that
// folder's address, 0}.
void FileChooserItems::indexFolders(const FileTreeNode* container)
{
    const std::vector<FileTreeNode>& rows = childrenOf(container);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (!rows[row].isFolder())
            continue;
        m_folders.insert(&rows[row], Place{container, static_cast<int>(row)});
        indexFolders(&rows[row]);
    }
}

const std::vector<FileTreeNode>& FileChooserItems::childrenOf(const FileTreeNode* container) const
{
    return container ? container->children : m_match.tree.nodes;
}

// An index's internal pointer is the folder node holding its row (null at the top).
const FileTreeNode* FileChooserItems::node(const QModelIndex& index) const
{
    // An index of another model, such as a proxy, carries a pointer of its own meaning, which the
    // cast below would misread as a FileTreeNode.
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const std::vector<FileTreeNode>& rows = childrenOf(static_cast<const FileTreeNode*>(index.internalPointer()));
    return index.row() < static_cast<int>(rows.size()) ? &rows[static_cast<std::size_t>(index.row())] : nullptr;
}

QModelIndex FileChooserItems::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column >= columnCountValue || row < 0)
        return {};
    const FileTreeNode* container = nullptr;
    // Children hang under a folder's name cell alone; a parent in another column, or one that is a
    // file, yields an invalid index. rowCount() keeps the same column rule, and the two must
    // agree.
    if (parent.isValid()) {
        container = node(parent);
        if (!container || !container->isFolder() || parent.column() != nameColumn)
            return {};
    }
    if (row >= static_cast<int>(childrenOf(container).size()))
        return {};
    // The pointer stored is the row's container, not the row's own node; node() combines it with
    // the row number to reach the node. The cast is just for storage, and the pointer is read back
    // as const.
    return createIndex(row, column, const_cast<FileTreeNode*>(container));
}

QModelIndex FileChooserItems::parent(const QModelIndex& child) const
{
    if (!child.isValid())
        return {};
    const auto* container = static_cast<const FileTreeNode*>(child.internalPointer());
    if (!container)
        return {};
    // The container's own place supplies both halves of the parent index. For a child of a folder
    // third at the top level, the place is {null, 2} and the result is row 2 with a null pointer.
    // An address absent from the map would give the default place, row 0 at the top, so
    // indexFolders() must have seen every folder.
    const Place place = m_folders.value(container);
    return createIndex(place.row, nameColumn, const_cast<FileTreeNode*>(place.container));
}

int FileChooserItems::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_match.tree.nodes.size());
    if (parent.column() != nameColumn)
        return 0;
    const FileTreeNode* folder = node(parent);
    return folder ? static_cast<int>(folder->children.size()) : 0;
}

int FileChooserItems::columnCount(const QModelIndex&) const
{
    return columnCountValue;
}

bool FileChooserItems::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

// Gives 0 for the name column, which is not measured here.
int FileChooserItems::textWidth(Column column, const QFontMetrics& metrics) const
{
    int widest = 0;
    const auto measure = [&](const QString& text) { widest = std::max(widest, TabularDigits::width(metrics, text)); };
    if (column == sizeColumn) {
        // Widths depend on the digits and the unit, not on the value.
        measure(sizeText(0));
        // Takes the widest three-digit value of each unit, plus a fraction from the next unit
        // down: 999, then 999'888, then 999'888'000 bytes. The last step gives about 1e18, and the
        // final multiplication of unit reaches 1e18 as well, so both fit in 64 bits.
        for (std::int64_t unit = 1; unit <= 1'000'000'000'000'000; unit *= 1000) // up to PB
            measure(sizeText(999 * unit + (unit > 1 ? 888 * (unit / 1000) : 0)));
        return widest;
    }
    if (column != progressColumn)
        return 0;
    QSet<QString> texts; // each distinct text measured once
    // m_folders covers the whole tree, so collapsed folders count too and opening one cannot need
    // a wider column.
    for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it)
        texts.insert(FileTreeText::folderProgressText(*it.key()));
    // A file may have no entry in m_statuses, so the non-video text and the default status text go
    // in regardless of the map. The loop then adds the entries that are not notWatched.
    texts.insert(FileHistoryStatus::notVideo.progressText());
    texts.insert(FileHistoryStatus{}.progressText());
    for (const FileHistoryStatus& status : m_statuses) {
        if (status.kind != FileHistoryStatus::Kind::notWatched)
            texts.insert(status.progressText());
    }
    for (const QString& text : std::as_const(texts))
        measure(text);
    return widest;
}

// Nothing maps ids to rows, so both branches search linearly: folders through m_folders, files
// through the tree. An unknown id costs a full pass and gives an invalid index.
QModelIndex FileChooserItems::indexOf(const FileTreeID& id) const
{
    if (id.isFolder()) {
        for (auto it = m_folders.cbegin(); it != m_folders.cend(); ++it) {
            if (it.key()->id == id)
                return createIndex(it->row, nameColumn, const_cast<FileTreeNode*>(it->container));
        }
        return {};
    }
    // The lambda receives itself as `self` to recurse. An invalid result from a folder means the
    // file is not below it, and the scan goes on with the next row.
    const auto search = [&](const auto& self, const FileTreeNode* container) -> QModelIndex {
        const std::vector<FileTreeNode>& rows = childrenOf(container);
        for (std::size_t row = 0; row < rows.size(); ++row) {
            if (rows[row].isFolder()) {
                if (QModelIndex found = self(self, &rows[row]); found.isValid())
                    return found;
            } else if (rows[row].id == id) {
                return createIndex(static_cast<int>(row), nameColumn, const_cast<FileTreeNode*>(container));
            }
        }
        return {};
    };
    return search(search, nullptr);
}

Qt::ItemFlags FileChooserItems::flags(const QModelIndex& index) const
{
    const FileTreeNode* row = node(index);
    if (!row)
        return Qt::NoItemFlags;
    // A non-video is shown but never selected: a move onto it lands on a neighbour.
    if (!row->isFolder() && !row->entry->isVideo)
        return Qt::ItemIsEnabled;
    // Folders can be selected whatever they hold. The test above asks isFolder() first because
    // entry is read for files alone.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant FileChooserItems::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    // Matches the alignment sizeData() gives its cells, so the heading stands over the
    // right-aligned numbers.
    if (role == Qt::TextAlignmentRole)
        return int((section == sizeColumn ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    switch (section) {
    case nameColumn:
        return OpeningModel::tr("Name");
    case sizeColumn:
        return OpeningModel::tr("Size");
    case progressColumn:
        return OpeningModel::tr("Progress");
    default:
        return {};
    }
}

QVariant FileChooserItems::data(const QModelIndex& index, int role) const
{
    const FileTreeNode* row = node(index);
    if (!row)
        return {};
    switch (index.column()) {
    case nameColumn:
        return nameData(*row, role);
    case progressColumn:
        return progressData(*row, role);
    case sizeColumn:
        return sizeData(*row, role);
    default:
        return {};
    }
}

FileHistoryStatus FileChooserItems::statusOf(const TorrentEntry& entry) const
{
    // The video test comes first, so a map entry for a non-video has no effect. A video missing
    // from the map counts as not watched.
    return !entry.isVideo ? FileHistoryStatus::notVideo : m_statuses.value(entry.id, FileHistoryStatus::notWatched);
}

QIcon FileChooserItems::symbol(const char* name, const QColor& tint) const
{
    // The HexArgb form keeps the alpha, as in "film@#aarrggbb". Without it m_dim and m_secondary,
    // the same colour at different opacities, would share one icon.
    const QString key = QString::fromLatin1(name) + QLatin1Char('@') + tint.name(QColor::HexArgb);
    auto found = m_icons.constFind(key);
    if (found == m_icons.cend()) {
        // The view draws a selected row's icon in its Selected mode: on the
        // highlight the accent tint would vanish.
        QIcon icon = Symbol::icon(QString::fromLatin1(name), 16, tint);
        icon.addPixmap(Symbol::pixmap(QString::fromLatin1(name), 16, m_selectedText, 1.0), QIcon::Selected);
        found = m_icons.insert(key, icon);
    }
    return *found;
}

QVariant FileChooserItems::nameData(const FileTreeNode& node, int role) const
{
    // These roles are answered alike for folders and files; other roles fall through to the
    // separate branches below.
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node.name;
    case fileIndexRole:
        return node.isFolder() ? qlonglong(-1) : qlonglong(node.id.index());
    case folderPathRole:
        return node.id.path();
    case Qt::ToolTipRole:
        return (node.isFolder() ? node.name : node.entry->path).toHtmlEscaped();
    default:
        break;
    }
    if (node.isFolder()) {
        // A folder without videos is dimmed in icon and text. For the others the empty QVariant
        // leaves the text in the view's own colour.
        const bool hasVideo = node.videoCount > 0;
        switch (role) {
        case Qt::FontRole:
            return m_boldFont;
        case Qt::DecorationRole:
            return symbol("folder.fill", hasVideo ? m_accent : m_dim);
        case Qt::ForegroundRole:
            return hasVideo ? QVariant() : QVariant(QBrush(m_dim));
        case Qt::AccessibleDescriptionRole:
            // The expanded state is asked for at the moment of the call, so the model keeps no
            // copy of it. The function is tested first because calling an empty std::function
            // throws.
            return FileTreeText::spokenFolderValue(node, m_isExpanded && m_isExpanded(node.id));
        default:
            return {};
        }
    }
    const TorrentEntry& entry = *node.entry;
    using Kind = FileHistoryStatus::Kind;
    const Kind kind = statusOf(entry).kind;
    // Unwatched videos stand out, played ones recede, non-videos dimmest.
    switch (role) {
    case Qt::DecorationRole:
        switch (kind) {
        case Kind::notWatched:
            return symbol("film", m_secondary);
        case Kind::interrupted:
            return symbol("circle.lefthalf.filled", m_accent);
        case Kind::completed:
            return symbol("checkmark.circle", m_accent);
        case Kind::notVideo:
            return symbol("doc", m_dim);
        }
        return {};
    // An empty QVariant leaves the view's own font or colour in place. An unwatched video thus
    // gets the medium font at full text colour, while interrupted and completed ones take
    // m_secondary.
    case Qt::FontRole:
        return kind == Kind::notWatched ? QVariant(m_mediumFont) : QVariant();
    case Qt::ForegroundRole:
        return kind == Kind::notWatched ? QVariant()
               : kind == Kind::notVideo ? QVariant(QBrush(m_dim))
                                        : QVariant(QBrush(m_secondary));
    case Qt::AccessibleDescriptionRole:
        return statusOf(entry).spokenValue();
    default:
        return {};
    }
}

QVariant FileChooserItems::progressData(const FileTreeNode& node, int role) const
{
    using Kind = FileHistoryStatus::Kind;
    if (node.isFolder()) {
        const bool hasVideo = node.videoCount > 0;
        switch (role) {
        case Qt::DisplayRole:
            return FileTreeText::folderProgressText(node);
        case Qt::ForegroundRole:
            // With 5 videos and none played the text is m_secondary, from the first one played it
            // is m_accent, and with no videos at all it is m_dim.
            return QBrush(!hasVideo ? m_dim : node.playedCount < 1 ? m_secondary : m_accent);
        default:
            return {};
        }
    }
    switch (role) {
    case Qt::DisplayRole:
        return statusOf(*node.entry).progressText();
    case Qt::AccessibleTextRole:
        return QString(); // the name cell speaks the status
    case Qt::ForegroundRole: {
        // The emphasis runs opposite to the name column: an unwatched video, bold there, is dim
        // here, and one with progress to show is stronger.
        const Kind kind = statusOf(*node.entry).kind;
        return QBrush(kind == Kind::notWatched || kind == Kind::notVideo ? m_dim : m_secondary);
    }
    default:
        return {};
    }
}

QVariant FileChooserItems::sizeData(const FileTreeNode& node, int role) const
{
    switch (role) {
    case Qt::DisplayRole:
        return sizeText(node.size);
    case Qt::TextAlignmentRole:
        return int(Qt::AlignRight | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        return QBrush(node.isFolder() && node.videoCount == 0 ? m_dim : m_secondary);
    default:
        return {};
    }
}

namespace {

// The same margin Qt's common style puts beside item text. paint() and sizeHint() must both use
// it: a text 60 wide with margin 3 asks for 66, which leaves an area of exactly 60, and paint()
// does not elide at equality.
int textMargin(const QStyleOptionViewItem& option)
{
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1;
}

} // namespace

void TabularCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QString text = cell.text;
    const int margin = textMargin(cell);
    const QRect area = cell.rect.adjusted(margin, 0, -margin, 0);
    const QFontMetrics metrics(cell.font);
    // The base class receives the untouched option, since it fills in its own copy.
    if (TabularDigits::width(metrics, text) > area.width()) {
        // A column narrowed below its text: elided as any other cell.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // With its text emptied, the style draws just the background, selection and other decoration.
    // The digits then go on top, from the copy taken earlier.
    cell.text.clear();
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, option.widget);
    if (text.isEmpty())
        return;
    const bool selected = cell.state & QStyle::State_Selected;
    // Disabled is tested before active, so a disabled cell in an active window still uses the
    // disabled colours.
    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (cell.state & QStyle::State_Active)                               ? QPalette::Active
                                                                             : QPalette::Inactive;
    painter->save();
    painter->setClipRect(area);
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    // TabularDigits::draw takes the right edge, one past the last pixel. QRect::right() is left +
    // width - 1, so an area at 10 and 50 wide has right() 59 and edge 60. Left-aligned text 30
    // wide ends at 40, which makes it start at 10.
    const int right = (cell.displayAlignment & Qt::AlignRight) ? area.right() + 1
                                                               : area.left() + TabularDigits::width(metrics, text);
    TabularDigits::draw(painter, metrics, text, right, area);
    painter->restore();
}

QSize TabularCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // Equal-width digits can be wider than the font's own, so the base hint may be too narrow. The
    // maximum keeps the base width where that is larger.
    size.setWidth(std::max(size.width(), TabularDigits::width(QFontMetrics(cell.font), cell.text) + 2 * textMargin(cell)));
    return size;
}

} // namespace Opening
