/*
 * Builds the pages shown while torrent metadata is fetched, when that times out, when the torrent
 * holds no video, and when the user picks a file from its tree. The first three are plain stacks
 * put together by centered(), whose buttons call into the OpeningModel. The chooser works both
 * ways: the model's tree, status and folder signals queue a rebuild that refills the rows, reopens
 * folders and restores the selection, while clicks and keys become model calls or changes to the
 * picked folder and the search's own folder set. m_syncing marks tree changes the view makes
 * itself, so they aren't taken for user input.
 */
#include "App/Opening/OpeningScreens.h"

#include "App/Opening/FileChooserItems.h"

#include "App/FileTreeText.h"
#include "App/Opening/OpeningLabels.h"
#include "App/Opening/OpeningModel.h"
#include "Core/FileHistoryStatus.h"
#include "App/Opening/OpeningSymbols.h"
#include "App/Opening/PaletteFollower.h"

#include <QDragEnterEvent>
#include <QFrame>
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

#include <algorithm>
#include <limits>

namespace Opening {

namespace {

QLabel* label(const QString& text, QWidget* parent, bool bold = false)
{
    auto* result = new QLabel(text, parent);
    // Torrent names end up in such labels; plain text keeps markup inside a name from being
    // rendered.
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

// The rows and buttons may arrive without a parent: the page adopts them here and deletes them
// with itself. Equal stretches above and below keep the block in the vertical middle, and those
// beside the buttons keep them centred in the order given.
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

// A count as tr()'s plural selector takes it.
int pluralCount(std::int64_t count)
{
    // A plain cast could wrap a large 64-bit count into a negative number. Here 3,000,000,000
    // becomes 2,147,483,647 and -1 becomes 0.
    return static_cast<int>(std::clamp<std::int64_t>(count, 0, std::numeric_limits<int>::max()));
}

QPushButton* button(const QString& text, QObject* receiver, std::function<void()> action)
{
    auto* result = new QPushButton(text);
    // The receiver is the connection's context object: once it is destroyed the action no longer
    // runs, so a lambda that captured the model can't outlive it. The button itself has no parent
    // until centered() takes it.
    QObject::connect(result, &QPushButton::clicked, receiver, std::move(action));
    return result;
}

} // namespace

// ---- Wait, time-out, no video.

namespace {

// Wraps the tile between two stretches, so it keeps its own width in the middle of the page
// instead of being laid out across the full row.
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
    useSecondaryText(result);
    return result;
}

} // namespace

QWidget* makeFetchingScreen(OpeningModel* model, QWidget* parent)
{
    // The name and the peer count are read while the page is built, and no signal is connected
    // here to refresh them; new values need a new page.
    const Phase& phase = model->phase();
    auto* spinner = new QProgressBar;
    // A range from 0 to 0 turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    // The bar shows no text of its own, so a screen reader needs this name to announce it.
    spinner->setAccessibleName(OpeningModel::tr("Fetching metadata…"));
    auto* spinnerRow = new QWidget;
    auto* spinnerLayout = new QHBoxLayout(spinnerRow);
    spinnerLayout->addStretch();
    spinner->setParent(spinnerRow);
    spinnerLayout->addWidget(spinner);
    spinnerLayout->addStretch();
    auto* name = new TwoLineLabel(phase.name());
    useSecondaryText(name);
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
    // Qt lets a default button answer Return only inside dialogs. The explicit shortcut makes the
    // key work in a plain window too.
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
    QPushButton* another =
        button(OpeningModel::tr("Open Another…"), model, [model] { model->presentFileImporter(); });
    another->setDefault(true);
    another->setShortcut(QKeySequence(Qt::Key_Return));
    // The order of substitution matters: tr() first fills %Ln and picks the plural form from the
    // count, then arg() puts the name in for %1. Since the name goes in last, a percent sequence
    // inside it stays as it is.
    return centered(parent,
                    {tileRow(new SymbolTile(QStringLiteral("film"), 56, SymbolTile::secondary())),
                     label(OpeningModel::tr("No video in this torrent"), nullptr, true),
                     secondaryLabel(OpeningModel::tr("“%1” contains %Ln files, but none of them is a supported video.",
                                                                   nullptr, pluralCount(phase.fileCount()))
                                        .arg(phase.name()))},
                    {another});
}

// ---- File chooser.

namespace {

constexpr int nameColumn = FileChooserItems::nameColumn;
constexpr int progressColumn = FileChooserItems::progressColumn;
constexpr int sizeColumn = FileChooserItems::sizeColumn;

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

// Builds the widgets, then connects the signals, and fills the rows last through rebuild(). As the
// tree's signals are already connected by then, rebuild() depends on m_syncing to keep its own
// expansions and selection moves from being handled as the user's.
FileChooserView::FileChooserView(OpeningModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_tree(new QTreeView(this))
    , m_search(new QLineEdit(this))
    , m_cancel(new QPushButton(OpeningModel::tr("Cancel"), this))
    , m_play(new QPushButton(OpeningModel::tr("Play"), this))
    , m_items(new FileChooserItems(this))
{
    // Header: the tile, the title over the whole tree's summary, the search.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 16, 20, 14);
    header->setSpacing(12);
    header->addWidget(new SymbolTile(QStringLiteral("list.bullet"), 36, SymbolTile::accent(), this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(OpeningModel::tr("Choose a file to play"), this);
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    titles->addWidget(title);
    // Wraps rather than cutting a number out of the sentence where a
    // language needs more room.
    m_summary = new QLabel(this);
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setWordWrap(true);
    // Ignored makes the layout disregard the label's preferred width, so a long summary wraps
    // within the space beside the search field rather than widening the window.
    m_summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    useSecondaryText(m_summary);
    titles->addWidget(m_summary);
    header->addLayout(titles, 1);
    // The window's toolbar search field of the design: this window has no
    // toolbar, so it ends the header.
    m_search->setPlaceholderText(OpeningModel::tr("Search files"));
    m_search->setAccessibleName(OpeningModel::tr("Search files"));
    m_search->setClearButtonEnabled(true);
    m_search->setMaximumWidth(240);
    header->addWidget(m_search);

    // Must come before the selection model is connected further down: setModel() gives the view a
    // new selection model, and a connection to the earlier one would hear nothing.
    m_tree->setModel(m_items);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setAlternatingRowColors(true);
    // Folders are toggled by single presses in eventFilter(); the tree's own double-click
    // expansion would toggle them a second time.
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the tree measure one row and reuse its height for the rest, which keeps large torrents
    // quick. It holds only as long as the rows really are equally high.
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setContextMenuPolicy(Qt::NoContextMenu);
    m_tree->setAccessibleName(OpeningModel::tr("Playlist"));
    // Sizes and folder progress with digits of equal width, so numbers line up.
    auto* tabular = new TabularCellDelegate(m_tree);
    m_tree->setItemDelegateForColumn(sizeColumn, tabular);
    m_tree->setItemDelegateForColumn(progressColumn, tabular);
    QHeaderView* columns = m_tree->header();
    // The spare width goes to the name column, which fitColumns() sets to stretch, and not to the
    // last one.
    columns->setStretchLastSection(false);
    columns->setSectionsMovable(false);
    columns->setMinimumSectionSize(64);
    m_tree->installEventFilter(this);
    // Both objects need the filter: key presses arrive at the tree, while mouse presses and the
    // resizes of the row area arrive at its viewport.
    m_tree->viewport()->installEventFilter(this);

    // Shown over the empty table while a search finds nothing.
    m_noMatch = new QLabel(m_tree);
    m_noMatch->setTextFormat(Qt::PlainText);
    m_noMatch->setAlignment(Qt::AlignCenter);
    m_noMatch->setWordWrap(true);
    // The label lies over the rows' area, so clicks have to pass through to the table beneath it.
    m_noMatch->setAttribute(Qt::WA_TransparentForMouseEvents);
    useSecondaryText(m_noMatch);
    m_noMatch->hide();

    // Footer: the selected file's name over its hint, Cancel, Play or Resume.
    m_selectedText = new QWidget(this);
    auto* selectedColumn = new QVBoxLayout(m_selectedText);
    selectedColumn->setContentsMargins(0, 0, 0, 0);
    selectedColumn->setSpacing(2);
    m_selectedName = new ElidedLabel(m_selectedText);
    QFont nameFont = m_selectedName->font();
    nameFont.setWeight(QFont::Medium);
    m_selectedName->setFont(nameFont);
    m_selectedHint = new ElidedLabel(m_selectedText);
    QFont caption = m_selectedHint->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_selectedHint->setFont(caption);
    useSecondaryText(m_selectedHint);
    selectedColumn->addWidget(m_selectedName);
    selectedColumn->addWidget(m_selectedHint);
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    // Marks the button as the main action. Return pressed in the tree doesn't depend on it:
    // eventFilter() handles that key itself.
    m_play->setDefault(true);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(20, 12, 20, 12);
    footer->setSpacing(8);
    footer->addWidget(m_selectedText, 1);
    footer->addStretch();
    footer->addWidget(m_cancel);
    footer->addWidget(m_play);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(divider(this));
    layout->addWidget(m_tree, 1);
    layout->addWidget(divider(this));
    layout->addLayout(footer);

    connect(m_cancel, &QPushButton::clicked, model, &OpeningModel::cancel);
    // The selection is read at the moment of the click, so the button needs no update of its own
    // when the selection moves.
    connect(m_play, &QPushButton::clicked, this, [this] { m_model->play(m_model->selection()); });
    connect(m_search, &QLineEdit::textChanged, this, &FileChooserView::queryChanged);
    // The model may change inside the view's own event handling (a folder
    // collapsed by ←): rows are rebuilt on a later turn, never under it.
    connect(model, &OpeningModel::treesChanged, this, &FileChooserView::scheduleRebuild);
    connect(model, &OpeningModel::fileStatusesChanged, this, &FileChooserView::scheduleRebuild);
    connect(model, &OpeningModel::expandedFoldersChanged, this, &FileChooserView::scheduleRebuild);
    // Handled at once and not queued like the signals above, since it moves the current row
    // without replacing any rows.
    connect(model, &OpeningModel::selectionChanged, this, &FileChooserView::syncSelection);
    connect(m_tree, &QTreeView::doubleClicked, this, &FileChooserView::activate);
    // rebuild() expands folders in code, which emits this signal too. Without the guard those
    // expansions would be written back as the user's choices.
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!m_syncing)
            setExpanded(folderAt(index), true);
    });
    connect(m_tree, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!m_syncing)
            setExpanded(folderAt(index), false);
    });
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // syncSelection() sets the current index itself, and reacting to that would loop.
                // An invalid index names no row, so it leaves the stored selection alone.
                if (m_syncing || !current.isValid())
                    return;
                // Answered once the view finished its own move: the answer
                // may reset its current index.
                const std::optional<FileTreeID> id = idAt(current);
                // The lambda carries the row's id and not its index, because a rebuild may replace
                // the rows before the queued call runs.
                QMetaObject::invokeMethod(this, [this, id] { setRowSelection(id); }, Qt::QueuedConnection);
            });
    rebuild();
    // Focus given to the chooser goes on to the tree, so the arrow keys and Return work from the
    // start.
    setFocusProxy(m_tree);
    m_tree->setFocus();
}

// Moves two bounds inwards over spaces and tabs and leaves those between words alone. For a tab, a
// space, "a b" and a space, six characters, first stops at 2 and last at 5, giving "a b". In a
// text of blanks alone, first runs up to last and the result is empty. Other white space isn't
// trimmed.
QString FileChooserView::trimmedQuery(const QString& query)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype first = 0;
    qsizetype last = query.size();
    while (first < last && blank(query.at(first)))
        ++first;
    while (last > first && blank(query.at(last - 1)))
        --last;
    return query.mid(first, last - first);
}

bool FileChooserView::isSearching() const
{
    return !trimmedQuery(m_search->text()).isEmpty();
}

bool FileChooserView::isExpanded(const FileTreeID& folder) const
{
    // The two states aren't merged: during a search a folder open in the model still shows closed
    // unless the search's set holds it.
    return isSearching() ? m_searchExpanded.contains(folder) : m_model->isExpanded(folder);
}

void FileChooserView::setExpanded(const FileTreeID& folder, bool open)
{
    if (!isSearching()) {
        m_model->setExpanded(folder, open); // remembered for the torrent; the model's signal rebuilds
        return;
    }
    // Asking for the state a folder already has ends here, so it costs no rebuild.
    if (open == m_searchExpanded.contains(folder))
        return;
    if (open)
        m_searchExpanded.insert(folder);
    else
        m_searchExpanded.remove(folder);
    // Changing the search's own set emits no signal, unlike the model's folder state, so the
    // rebuild has to be requested here.
    scheduleRebuild();
}

void FileChooserView::queryChanged()
{
    // Each new search text opens exactly the folders that lead to matches;
    // clearing it empties the set.
    m_searchExpanded = m_model->trees().all.matching(m_search->text()).expanded;
    // The set has to be replaced first, because rebuild() reads it to decide which folders to
    // open. Folders the user opened or closed under the previous search text are forgotten with
    // it. The direct call also settles a rebuild that was still queued.
    rebuild();
}

// Scans the entries for the model's selected id. Null also covers contents that aren't there yet
// and an id that none of the entries has. The pointer leads into the model's contents, so use it
// at once and don't keep it.
const TorrentEntry* FileChooserView::selected() const
{
    const std::optional<std::int64_t> selection = m_model->selection();
    if (!selection || !m_model->contents())
        return nullptr;
    for (const TorrentEntry& entry : m_model->contents()->entries) {
        if (entry.id == *selection)
            return &entry;
    }
    return nullptr;
}

FileHistoryStatus FileChooserView::status(const TorrentEntry& entry) const
{
    const auto found = m_model->fileStatuses().constFind(entry.id);
    if (found != m_model->fileStatuses().cend())
        return *found;
    return entry.isVideo ? FileHistoryStatus::notWatched : FileHistoryStatus::notVideo;
}

QString FileChooserView::hint(const TorrentEntry& entry) const
{
    const QString statusHint = status(entry).hint();
    const std::optional<QString> folder = m_model->trees().all.folderPath(entry.id);
    return folder ? *folder + QStringLiteral(" · ") + statusHint : statusHint;
}

void FileChooserView::updateFooter()
{
    const TorrentEntry* entry = selected();
    // A picked folder clears the model's selection, so it hides the name and hint just as an empty
    // selection does, and Play is disabled below.
    m_selectedText->setVisible(entry != nullptr);
    if (entry) {
        m_selectedName->setText(entry->name);
        // The label may cut a long name short; the tooltip carries it in full.
        m_selectedName->setToolTip(entry->name);
        const QString text = hint(*entry);
        m_selectedHint->setText(text);
        m_selectedHint->setToolTip(text);
    }
    // The position itself shows only in the hint.
    const bool resumes = entry && status(*entry).resumePositionMs.has_value();
    // Only the caption differs. Resume and Play make the same model call, and a stored position of
    // any value, even 0, gives Resume.
    m_play->setText(resumes ? OpeningModel::tr("Resume") : OpeningModel::tr("Play"));
    m_play->setEnabled(entry != nullptr);
}

void FileChooserView::placeNoMatch()
{
    // The label is a child of the tree, as the viewport is, so the viewport's geometry applies
    // without conversion. With 20 pixels off each side, a viewport 600 wide gives a label 560
    // wide.
    m_noMatch->setGeometry(m_tree->viewport()->geometry().adjusted(20, 0, -20, 0));
    // The viewport is a sibling and would otherwise be able to cover the label.
    m_noMatch->raise();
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

// A file id goes through moveSelection(), which may land on another row or on none; a folder, or
// no id at all, is stored directly and clears the model's file.
void FileChooserView::setRowSelection(const std::optional<FileTreeID>& id)
{
    if (id && !id->isFolder()) {
        moveSelection(id->index());
    } else {
        // Stored before the model is told: its selectionChanged runs syncSelection(), which has to
        // find the new folder already in place.
        m_pickedFolder = id;
        m_model->setSelection(std::nullopt);
    }
    // Needed even if nothing was selected: when moveSelection() finds no row to land on, the
    // tree's current row has to go back to the selection that still holds.
    syncSelection();
}

std::vector<FileTreeNode> FileChooserView::visibleRows() const
{
    const auto rows = [&](const FileTree::Match& match) {
        // Uses the same choice of folder set as isExpanded(), so the rows offered for a move agree
        // with those on screen.
        return match.tree.visibleNodes(isSearching() ? m_searchExpanded : m_model->expandedFolders());
    };
    // The rows shown, unless a change is still waiting for its rebuild.
    return m_rebuildPending ? rows(m_model->trees().all.matching(m_search->text())) : rows(m_items->match());
}

void FileChooserView::moveSelection(std::int64_t target)
{
    const std::optional<FileTreeID> landed = FileTree::selectableTarget(visibleRows(), rowSelection(), target);
    // With no row to land on, both the picked folder and the model's file stay as they were.
    if (!landed)
        return;
    if (landed->isFolder()) {
        m_pickedFolder = landed;
        m_model->setSelection(std::nullopt);
    } else {
        // Cleared first, because rowSelection() prefers a picked folder: during the model's
        // signal, syncSelection() would otherwise still mark the old folder.
        m_pickedFolder.reset();
        m_model->setSelection(landed->index());
    }
}

void FileChooserView::changeEvent(QEvent* event)
{
    // Row colours are derived from the palette when the rows are made.
    if (event->type() == QEvent::PaletteChange)
        scheduleRebuild();
    QWidget::changeEvent(event);
}

// Gathers requests: several model signals in one turn of the event loop lead to a single rebuild.
// The call is queued with the view as its context, so it is dropped if the view is deleted before
// then.
void FileChooserView::scheduleRebuild()
{
    if (m_rebuildPending)
        return;
    m_rebuildPending = true;
    QMetaObject::invokeMethod(this, [this] {
        // A direct rebuild(), such as the one after a new search text, may have run in the
        // meantime and cleared the flag; the queued call then has nothing left to do.
        if (m_rebuildPending)
            rebuild();
    }, Qt::QueuedConnection);
}

void FileChooserView::rebuild()
{
    // Cleared before the work starts, so that a change arriving during the rebuild can queue the
    // next one.
    m_rebuildPending = false;
    m_syncing = true;
    const FileTrees& trees = m_model->trees();
    m_summary->setText(FileTreeText::summary(trees.all));
    // The callback handed to the rows holds a guarded pointer and answers false once the view is
    // gone, instead of reaching into a deleted object.
    QPointer<FileChooserView> self = this;
    m_items->reset(trees.all.matching(m_search->text()), m_model->fileStatuses(),
                   [self](const FileTreeID& id) { return self && self->isExpanded(id); }, palette(), m_tree->font());
    // Has to follow the reset, since the widths are measured from the new rows.
    fitColumns();
    // Right after the reset the view only records expansions, so this walk is cheap.
    expandFolders(QModelIndex(), m_items->match().tree.nodes);
    m_syncing = false;
    // An empty tree alone isn't enough: without an active search there is no failed match to
    // report.
    const bool noMatch = isSearching() && m_items->match().tree.nodes.empty();
    if (noMatch) {
        m_noMatch->setText(OpeningModel::tr("No files match") + QStringLiteral(" \"") + trimmedQuery(m_search->text())
                           + QStringLiteral("\""));
        placeNoMatch();
    }
    m_noMatch->setVisible(noMatch);
    // Finds the selected row again among the new rows and refreshes the footer, whose hint and
    // button caption depend on the file statuses. It sets and clears m_syncing for itself.
    syncSelection();
}

void FileChooserView::fitColumns()
{
    // Measuring every cell (ResizeToContents) would cost more than the
    // search: the widest texts are found per column, and a column only ever
    // widens after it was first fitted, so the user's widths stay.
    QHeaderView* header = m_tree->header();
    header->setSectionResizeMode(nameColumn, QHeaderView::Stretch);
    // Room for the cell's padding: the style's focus margin plus one pixel on both sides, and 8
    // more. A focus margin of 2 gives 2 * (2 + 1) + 8 = 14.
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_tree) + 1) + 8;
    const QFontMetrics headerMetrics(header->font());
    for (const auto& [column, ideal] : {std::pair{sizeColumn, 84}, std::pair{progressColumn, 220}}) {
        header->setSectionResizeMode(column, QHeaderView::Interactive);
        const QString title = m_items->headerData(column, Qt::Horizontal).toString();
        const int needed = std::max(m_items->textWidth(static_cast<FileChooserItems::Column>(column), m_tree->fontMetrics()),
                                    headerMetrics.horizontalAdvance(title) + 12)
            + margin;
        // With a needed width of 66, the size column first gets its ideal 84. If later rows need
        // 114 it grows to 114. A user's 150 then stays, but a column dragged down to 70 returns to
        // 114 at the next rebuild.
        const int width = m_columnsFitted ? std::max(header->sectionSize(column), needed) : std::max(ideal, needed);
        if (header->sectionSize(column) != width)
            header->resizeSection(column, width);
    }
    m_columnsFitted = true;
}

// Walks the nodes and the item model side by side, so a node's place in its vector must equal its
// row under the parent. Files are skipped but still counted: a folder after one file is row 1.
void FileChooserView::expandFolders(const QModelIndex& parent, const std::vector<FileTreeNode>& rows)
{
    const bool searching = isSearching();
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const FileTreeNode& node = rows[row];
        if (!node.isFolder())
            continue;
        const QModelIndex index = m_items->index(static_cast<int>(row), nameColumn, parent);
        if (searching ? m_searchExpanded.contains(node.id) : m_model->isExpanded(node.id))
            m_tree->expand(index);
        // Goes into closed folders too, so a nested folder's open state is already in place when
        // its parent is opened.
        expandFolders(index, node.children);
    }
}

void FileChooserView::syncSelection()
{
    // Done first and regardless of the tree: a file inside a closed folder has no marked row but
    // keeps its name in the footer, and Play stays enabled.
    updateFooter();
    const std::optional<FileTreeID> selected = rowSelection();
    QModelIndex found = selected ? m_items->indexOf(*selected) : QModelIndex();
    // A row inside a closed folder shows no selection: scrolling to it
    // would open the folder on screen behind the open state's back.
    for (QModelIndex folder = found.parent(); found.isValid() && folder.isValid(); folder = folder.parent()) {
        // Every ancestor is checked, as an open folder may itself lie in a closed one. Making
        // found invalid also ends the loop.
        if (!m_tree->isExpanded(folder))
            found = QModelIndex();
    }
    m_syncing = true;
    if (found.isValid()) {
        m_tree->setCurrentIndex(found);
        m_tree->scrollTo(found);
    } else {
        // Two steps are needed: clearing the selection leaves the current index where it was, and
        // NoUpdate then drops that index without selecting anything.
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
    setExpanded(folder, !isExpanded(folder));
}

// Returning true keeps an event from the watched widget; the rest goes on to the tree's normal
// handling. Presses on folders and on rows that can't be selected are answered here, while a press
// on a selectable file passes through and comes back by way of the tree's currentChanged signal.
bool FileChooserView::eventFilter(QObject* watched, QEvent* event)
{
    // The label isn't in a layout, so it has to be moved by hand when the row area changes size.
    if (watched == m_tree->viewport() && event->type() == QEvent::Resize && m_noMatch->isVisible())
        placeNoMatch();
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
        // visualRect() begins after the indentation. If a nested row's name cell starts at x = 40,
        // a press at 30 is left to the tree and its arrow, while one at 45 counts as a press on
        // the row.
        if (mouse->button() == Qt::LeftButton && index.isValid() && at.x() >= m_tree->visualRect(index).left()) {
            const std::optional<FileTreeID> id = idAt(index);
            if (id && id->isFolder()) {
                // The press of a double click's second click (counted as
                // the platform counts clicks) does nothing.
                const bool second = m_lastPress.isValid() && m_lastPressed == id
                    && m_lastPress.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval();
                // Recorded after the comparison above; the other way round, each press would match
                // itself.
                m_lastPressed = id;
                m_lastPress.start();
                if (second) {
                    // Makes a third quick press count as a new first one. With an interval of 400
                    // ms, a press at 0 toggles, one at 250 is swallowed and one at 350 toggles
                    // again.
                    m_lastPress.invalidate();
                    return true;
                }
                // The folder becomes the picked row before it toggles, so Return afterwards acts
                // on the same folder.
                setRowSelection(id);
                toggle(*id);
                return true;
            }
            // The press may have hit the size or progress cell, so the flag is read from the row's
            // name cell, whichever column was pressed.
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
