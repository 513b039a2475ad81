#include "App/Opening/OpeningScreens.h"

#include "App/Opening/FileChooserItems.h"

#include "App/FileTreeText.h"
#include "App/Opening/OpeningLabels.h"
#include "App/Opening/OpeningModel.h"
#include "Core/FileHistoryStatus.h"
#include "App/Opening/OpeningSymbols.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleHints>
#include <QMouseEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace Opening {

namespace {

QLabel* label(const QString& text, QWidget* parent, bool bold = false)
{
    auto* result = new QLabel(text, parent);
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    result->setAlignment(Qt::AlignCenter);
    if (bold) {
        QFont font = result->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.3);
        result->setFont(font);
    }
    return result;
}

QWidget* centered(QWidget* parent, const std::vector<QWidget*>& rows, const std::vector<QPushButton*>& buttons)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    for (QWidget* row : rows) {
        row->setParent(page);
        layout->addWidget(row);
    }
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    for (QPushButton* button : buttons) {
        button->setParent(page);
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    layout->addStretch();
    return page;
}

QPushButton* button(const QString& text, QObject* receiver, std::function<void()> action)
{
    auto* result = new QPushButton(text);
    QObject::connect(result, &QPushButton::clicked, receiver, std::move(action));
    return result;
}

} // namespace

// ---- Wait, time-out, no video.

namespace {

QWidget* tileRow(SymbolTile* tile)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    tile->setParent(row);
    layout->addWidget(tile);
    layout->addStretch();
    return row;
}

QLabel* secondaryLabel(const QString& text)
{
    QLabel* result = label(text, nullptr);
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, withOpacity(palette.color(QPalette::WindowText), 0.6));
    result->setPalette(palette);
    return result;
}

} // namespace

QWidget* makeFetchingScreen(OpeningModel* model, QWidget* parent)
{
    const Phase& phase = model->phase();
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    spinner->setAccessibleName(OpeningModel::tr("Fetching metadata…"));
    auto* spinnerRow = new QWidget;
    auto* spinnerLayout = new QHBoxLayout(spinnerRow);
    spinnerLayout->addStretch();
    spinner->setParent(spinnerRow);
    spinnerLayout->addWidget(spinner);
    spinnerLayout->addStretch();
    auto* name = new TwoLineLabel(phase.name());
    QPalette palette = name->palette();
    palette.setColor(QPalette::WindowText, withOpacity(palette.color(QPalette::WindowText), 0.6));
    name->setPalette(palette);
    QPushButton* cancel = button(OpeningModel::tr("Cancel"), model, [model] { model->cancel(); });
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    return centered(parent,
                    {spinnerRow, label(OpeningModel::tr("Fetching metadata…"), nullptr, true), name,
                     secondaryLabel(OpeningModel::tr("Connected peers: %1").arg(phase.peers()))},
                    {cancel});
}

QWidget* makeTimeoutScreen(OpeningModel* model, QWidget* parent)
{
    QPushButton* cancel = button(OpeningModel::tr("Cancel"), model, [model] { model->cancel(); });
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    QPushButton* retry = button(OpeningModel::tr("Try Again"), model, [model] { model->retryMetadata(); });
    retry->setDefault(true);
    retry->setShortcut(QKeySequence(Qt::Key_Return));
    return centered(parent,
                    {tileRow(new SymbolTile(QStringLiteral("clock"), 56, systemOrange(), withOpacity(systemOrange(), 0.14))),
                     label(OpeningModel::tr("Metadata unavailable"), nullptr, true),
                     secondaryLabel(OpeningModel::tr("Peers didn’t send the torrent metadata within 60 seconds. Try "
                                                     "again, or open the .torrent file instead of the magnet link."))},
                    {cancel, retry});
}

QWidget* makeNoVideoScreen(OpeningModel* model, QWidget* parent)
{
    const Phase& phase = model->phase();
    const QColor text = parent ? parent->palette().color(QPalette::WindowText) : QColor(Qt::black);
    QPushButton* another =
        button(OpeningModel::tr("Open Another…"), model, [model] { model->presentFileImporter(); });
    another->setDefault(true);
    another->setShortcut(QKeySequence(Qt::Key_Return));
    return centered(parent,
                    {tileRow(new SymbolTile(QStringLiteral("film"), 56, withOpacity(text, 0.6), withOpacity(text, 0.05))),
                     label(OpeningModel::tr("No video in this torrent"), nullptr, true),
                     secondaryLabel(OpeningModel::tr("“%1” contains %2 files, but none of them is a supported video.")
                                        .arg(phase.name(), QLocale().toString(phase.fileCount())))},
                    {another});
}

// ---- File chooser.

namespace {

constexpr int nameColumn = FileChooserItems::nameColumn;
constexpr int progressColumn = FileChooserItems::progressColumn;
constexpr int sizeColumn = FileChooserItems::sizeColumn;

} // namespace

FileChooserView::FileChooserView(OpeningModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_tree(new QTreeView(this))
    , m_search(new QLineEdit(this))
    , m_play(new QPushButton(OpeningModel::tr("Play"), this))
    , m_items(new FileChooserItems(this))
{
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    const QColor accent = palette().color(QPalette::Highlight);
    header->addWidget(new SymbolTile(QStringLiteral("list.bullet"), 36, accent, withOpacity(accent, 0.14), this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(OpeningModel::tr("Choose a file to play"), this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    titles->addWidget(title);
    m_summary = new ElidedLabel(this);
    titles->addWidget(m_summary);
    header->addLayout(titles, 1);
    m_search->setPlaceholderText(OpeningModel::tr("Search"));
    m_search->setAccessibleName(OpeningModel::tr("Search"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(240);
    header->addWidget(m_search);
    header->addSpacing(28); // the window's settings button sits at the top-trailing corner

    m_tree->setModel(m_items);
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setAccessibleName(OpeningModel::tr("Playlist"));
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->hide();
    m_tree->installEventFilter(this);
    m_tree->viewport()->installEventFilter(this);
    auto* cancel = new QPushButton(OpeningModel::tr("Cancel"), this);
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    m_play->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addWidget(m_tree, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel);
    row->addWidget(m_play);
    layout->addLayout(row);

    connect(cancel, &QPushButton::clicked, model, &OpeningModel::cancel);
    connect(m_play, &QPushButton::clicked, this, [this] { m_model->play(m_model->selection()); });
    connect(m_search, &QLineEdit::textChanged, this, &FileChooserView::rebuild);
    // The model may change inside the view's own event handling (a folder
    // collapsed by ←): rows are rebuilt on a later turn, never under it.
    connect(model, &OpeningModel::treesChanged, this, &FileChooserView::scheduleRebuild);
    connect(model, &OpeningModel::fileStatusesChanged, this, &FileChooserView::scheduleRebuild);
    connect(model, &OpeningModel::expandedFoldersChanged, this, &FileChooserView::scheduleRebuild);
    connect(model, &OpeningModel::selectionChanged, this, &FileChooserView::syncSelection);
    connect(m_tree, &QTreeView::doubleClicked, this, &FileChooserView::activate);
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!m_syncing)
            m_model->setExpanded(folderAt(index), true);
    });
    connect(m_tree, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!m_syncing)
            m_model->setExpanded(folderAt(index), false);
    });
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (m_syncing || !current.isValid())
                    return;
                // Answered once the view finished its own move: the answer
                // may reset its current index.
                const std::optional<FileTreeID> id = idAt(current);
                QMetaObject::invokeMethod(this, [this, id] { setRowSelection(id); }, Qt::QueuedConnection);
            });
    rebuild();
    m_tree->setFocus();
}

std::optional<FileTreeID> FileChooserView::idAt(const QModelIndex& index) const
{
    const FileTreeNode* node = m_items->node(index);
    return node ? std::optional<FileTreeID>(node->id) : std::nullopt;
}

FileTreeID FileChooserView::folderAt(const QModelIndex& index) const
{
    const FileTreeNode* node = m_items->node(index);
    return node && node->isFolder() ? node->id : FileTreeID::folder(QString());
}

std::optional<FileTreeID> FileChooserView::rowSelection() const
{
    if (m_pickedFolder)
        return m_pickedFolder;
    if (const auto selected = m_model->selection())
        return FileTreeID::file(*selected);
    return std::nullopt;
}

void FileChooserView::setRowSelection(const std::optional<FileTreeID>& id)
{
    if (id && !id->isFolder()) {
        moveSelection(id->index());
    } else {
        m_pickedFolder = id;
        m_model->setSelection(std::nullopt);
    }
    syncSelection();
}

std::vector<FileTreeNode> FileChooserView::visibleRows() const
{
    const auto rows = [&](const FileTree::Match& match) {
        return match.tree.visibleNodes(isSearching() ? match.expanded : m_model->expandedFolders());
    };
    // The rows shown, unless a change is still waiting for its rebuild.
    return m_rebuildPending ? rows(m_model->trees().all.matching(m_search->text())) : rows(m_items->match());
}

void FileChooserView::moveSelection(std::int64_t target)
{
    const std::optional<FileTreeID> landed = FileTree::selectableTarget(visibleRows(), rowSelection(), target);
    if (!landed)
        return;
    if (landed->isFolder()) {
        m_pickedFolder = landed;
        m_model->setSelection(std::nullopt);
    } else {
        m_pickedFolder.reset();
        m_model->setSelection(landed->index());
    }
}

bool FileChooserView::isSearching() const
{
    return !m_search->text().trimmed().isEmpty();
}

void FileChooserView::changeEvent(QEvent* event)
{
    // Row colours are derived from the palette when the rows are made.
    if (event->type() == QEvent::PaletteChange)
        scheduleRebuild();
    QWidget::changeEvent(event);
}

void FileChooserView::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, [this] {
        if (m_rebuildPending)
            rebuild();
    }, Qt::QueuedConnection);
}

void FileChooserView::rebuild()
{
    m_rebuildPending = false;
    m_syncing = true;
    const FileTrees& trees = m_model->trees();
    m_summary->setText(FileTreeText::summary(trees.all));
    QPointer<OpeningModel> model = m_model;
    m_items->reset(trees.all.matching(m_search->text()), m_model->fileStatuses(),
                   [model](const FileTreeID& id) { return model && model->isExpanded(id); }, palette(), m_tree->font());
    // Measuring every cell (ResizeToContents) would cost more than the search.
    QHeaderView* header = m_tree->header();
    header->setSectionResizeMode(nameColumn, QHeaderView::Stretch);
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 1) + 8;
    for (const auto column : {FileChooserItems::progressColumn, FileChooserItems::sizeColumn}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, m_items->textWidth(column, m_tree->fontMetrics()) + margin);
    }
    // Right after the reset the view only records expansions, so this walk is cheap.
    expandFolders(QModelIndex(), m_items->match().tree.nodes);
    m_syncing = false;
    syncSelection();
}

void FileChooserView::expandFolders(const QModelIndex& parent, const std::vector<FileTreeNode>& rows)
{
    const bool searching = isSearching();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const FileTreeNode& node = rows[row];
        if (!node.isFolder())
            continue;
        const QModelIndex index = m_items->index(static_cast<int>(row), nameColumn, parent);
        if (searching ? m_items->match().expanded.contains(node.id) : m_model->isExpanded(node.id))
            m_tree->expand(index);
        expandFolders(index, node.children);
    }
}

void FileChooserView::syncSelection()
{
    m_play->setEnabled(m_model->selection().has_value());
    const std::optional<FileTreeID> selected = rowSelection();
    const QModelIndex found = selected ? m_items->indexOf(*selected) : QModelIndex();
    m_syncing = true;
    if (found.isValid()) {
        m_tree->setCurrentIndex(found);
        m_tree->scrollTo(found);
    } else {
        m_tree->selectionModel()->clearSelection();
        m_tree->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
    m_syncing = false;
}

void FileChooserView::activate(const QModelIndex& index)
{
    // A double click plays a file; folders toggle on single clicks only.
    if (!index.isValid())
        return;
    const std::optional<FileTreeID> id = idAt(index);
    if (id && !id->isFolder())
        m_model->play(std::optional<std::int64_t>(id->index()));
}

void FileChooserView::toggle(const FileTreeID& folder)
{
    m_model->setExpanded(folder, !m_model->isExpanded(folder));
}

bool FileChooserView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (m_pickedFolder) {
                toggle(*m_pickedFolder);
                return true;
            }
            if (m_model->selection()) {
                m_model->play(m_model->selection());
                return true;
            }
            return false; // passes on
        }
    }
    if (watched == m_tree->viewport() && event->type() == QEvent::MouseButtonPress) {
        // A single press on a folder row's cells (not its disclosure arrow)
        // toggles it; the second press of a double click arrives as a
        // double-click event and does nothing.
        auto* mouse = static_cast<QMouseEvent*>(event);
        const QPoint at = mouse->position().toPoint();
        const QModelIndex index = m_tree->indexAt(at);
        if (mouse->button() == Qt::LeftButton && index.isValid() && at.x() >= m_tree->visualRect(index).left()) {
            const std::optional<FileTreeID> id = idAt(index);
            if (id && id->isFolder()) {
                // The press of a double click's second click (counted as
                // the platform counts clicks) does nothing.
                const bool second = m_lastPress.isValid() && m_lastPressed == id
                    && m_lastPress.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
                m_lastPressed = id;
                m_lastPress.start();
                if (second) {
                    m_lastPress.invalidate();
                    return true;
                }
                setRowSelection(id);
                toggle(*id);
                return true;
            }
            if (id && !index.siblingAtColumn(nameColumn).flags().testFlag(Qt::ItemIsSelectable)) {
                // A non-video: the selection lands on a neighbour.
                setRowSelection(id);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Opening
