#include "App/Opening/OpeningScreens.h"

#include "App/FileTreeText.h"
#include "App/Opening/OpeningModel.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace Opening {

namespace {

constexpr int idRole = Qt::UserRole + 1;      // file index, or -1 for a folder
constexpr int folderRole = Qt::UserRole + 2;  // folder path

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

// ---- Start screen.

StartScreen::StartScreen(OpeningModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    setAcceptDrops(true);
    const QString openHint = QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText)
        + QStringLiteral("  ") + tr("Open File");
    const QString magnetHint = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O).toString(QKeySequence::NativeText)
        + QStringLiteral("  ") + tr("Open Magnet Link");
    auto* drop = label(tr("Drop a .torrent file here"), nullptr, true);
    auto* hints = label(openHint + QStringLiteral("\n") + magnetHint, nullptr);
    auto* openFile = button(tr("Open File…"), this, [model] { model->presentFileImporter(); });
    auto* openMagnet = button(tr("Magnet Link…"), this, [model] { model->presentMagnetSheet(); });
    openMagnet->setAccessibleName(tr("Open Magnet Link…"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(centered(this, {drop, hints}, {openFile, openMagnet}));
}

QUrl StartScreen::droppedURL(const QMimeData* mime)
{
    if (!mime)
        return {};
    if (mime->hasUrls() && !mime->urls().isEmpty())
        return mime->urls().first();
    if (mime->hasText()) {
        const QUrl url(mime->text().trimmed(), QUrl::StrictMode);
        if (url.isValid() && !url.isRelative())
            return url;
    }
    return {};
}

void StartScreen::dragEnterEvent(QDragEnterEvent* event)
{
    if (droppedURL(event->mimeData()).isEmpty())
        return;
    event->acceptProposedAction();
    m_targeted = true;
    update();
}

void StartScreen::dragLeaveEvent(QDragLeaveEvent*)
{
    m_targeted = false;
    update();
}

void StartScreen::dropEvent(QDropEvent* event)
{
    m_targeted = false;
    update();
    const QUrl url = droppedURL(event->mimeData());
    if (url.isEmpty())
        return;
    event->acceptProposedAction();
    m_model->open(url);
}

void StartScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_targeted ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
    pen.setWidthF(1.5);
    // Dash lengths count pen widths: 6 and 4 points at 1.5.
    pen.setDashPattern({6.0 / 1.5, 4.0 / 1.5});
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(rect()).adjusted(12, 12, -12, -12), 12, 12);
}

// ---- Wait, time-out, no video.

QWidget* makeFetchingScreen(OpeningModel* model, QWidget* parent)
{
    const Phase& phase = model->phase();
    auto* name = label(phase.name(), nullptr);
    name->setTextInteractionFlags(Qt::NoTextInteraction);
    return centered(parent,
                    {label(OpeningModel::tr("Fetching metadata…"), nullptr, true), name,
                     label(OpeningModel::tr("Connected peers: %1").arg(phase.peers()), nullptr)},
                    {button(OpeningModel::tr("Cancel"), model, [model] { model->cancel(); })});
}

QWidget* makeTimeoutScreen(OpeningModel* model, QWidget* parent)
{
    return centered(parent,
                    {label(OpeningModel::tr("Metadata unavailable"), nullptr, true),
                     label(model->phase().name(), nullptr),
                     label(OpeningModel::tr("Peers didn’t send the torrent metadata within 60 seconds. Try again, or "
                                            "open the .torrent file instead of the magnet link."),
                           nullptr)},
                    {button(OpeningModel::tr("Cancel"), model, [model] { model->cancel(); }),
                     button(OpeningModel::tr("Try Again"), model, [model] { model->retryMetadata(); })});
}

QWidget* makeNoVideoScreen(OpeningModel* model, QWidget* parent)
{
    const Phase& phase = model->phase();
    return centered(parent,
                    {label(OpeningModel::tr("No video in this torrent"), nullptr, true),
                     label(phase.name() + OpeningModel::tr(" contains ") + QLocale().toString(phase.fileCount())
                               + OpeningModel::tr(" files, but none of them is a supported video."),
                           nullptr)},
                    {button(OpeningModel::tr("Cancel"), model, [model] { model->cancel(); }),
                     button(OpeningModel::tr("Open Another…"), model, [model] { model->presentFileImporter(); })});
}

// ---- File chooser.

namespace {

void addNodes(QStandardItem* parent, const std::vector<FileTreeNode>& nodes, const QLocale& locale)
{
    for (const FileTreeNode& node : nodes) {
        auto* name = new QStandardItem(node.name);
        name->setEditable(false);
        name->setToolTip(node.name.toHtmlEscaped());
        name->setData(node.isFolder() ? -1 : static_cast<qlonglong>(node.id.index()), idRole);
        name->setData(node.id.path(), folderRole);
        auto* size = new QStandardItem(locale.formattedDataSize(node.size, 1, QLocale::DataSizeTraditionalFormat));
        size->setEditable(false);
        if (node.isFolder()) {
            addNodes(name, node.children, locale);
        } else if (!node.entry->isVideo) {
            name->setEnabled(false);
            size->setEnabled(false);
        }
        parent->appendRow({name, size});
    }
}

} // namespace

FileChooserView::FileChooserView(OpeningModel* model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_tree(new QTreeView(this))
    , m_search(new QLineEdit(this))
    , m_play(new QPushButton(OpeningModel::tr("Play"), this))
    , m_items(new QStandardItemModel(this))
{
    m_search->setPlaceholderText(OpeningModel::tr("Search"));
    m_search->setClearButtonEnabled(true);
    m_tree->setModel(m_items);
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->hide();
    m_tree->installEventFilter(this);
    auto* cancel = new QPushButton(OpeningModel::tr("Cancel"), this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_search);
    layout->addWidget(m_tree, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel);
    row->addWidget(m_play);
    layout->addLayout(row);

    connect(cancel, &QPushButton::clicked, model, &OpeningModel::cancel);
    connect(m_play, &QPushButton::clicked, this, [this] { m_model->play(m_model->selection()); });
    connect(m_search, &QLineEdit::textChanged, this, &FileChooserView::rebuild);
    connect(model, &OpeningModel::treesChanged, this, &FileChooserView::rebuild);
    connect(model, &OpeningModel::expandedFoldersChanged, this, &FileChooserView::rebuild);
    connect(model, &OpeningModel::selectionChanged, this, &FileChooserView::syncSelection);
    connect(m_tree, &QTreeView::doubleClicked, this, &FileChooserView::activate);
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (!m_syncing)
            m_model->setExpanded(FileTreeID::folder(index.data(folderRole).toString()), true);
    });
    connect(m_tree, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (!m_syncing)
            m_model->setExpanded(FileTreeID::folder(index.data(folderRole).toString()), false);
    });
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (m_syncing || !current.isValid())
                    return;
                const qlonglong id = current.siblingAtColumn(0).data(idRole).toLongLong();
                if (id >= 0 && current.siblingAtColumn(0).flags().testFlag(Qt::ItemIsEnabled))
                    m_model->setSelection(id);
                syncSelection();
            });
    rebuild();
}

void FileChooserView::rebuild()
{
    m_syncing = true;
    m_items->clear();
    const FileTree::Match match = m_model->trees().all.matching(m_search->text());
    addNodes(m_items->invisibleRootItem(), match.tree.nodes, QLocale());
    if (m_items->columnCount() > 0)
        m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    const bool searching = !m_search->text().trimmed().isEmpty();
    std::function<void(const QModelIndex&)> expand = [&](const QModelIndex& parent) {
        for (int row = 0; row < m_items->rowCount(parent); ++row) {
            const QModelIndex index = m_items->index(row, 0, parent);
            if (index.data(idRole).toLongLong() >= 0)
                continue;
            const FileTreeID id = FileTreeID::folder(index.data(folderRole).toString());
            if (m_model->isExpanded(id) || (searching && match.expanded.contains(id)))
                m_tree->expand(index);
            expand(index);
        }
    };
    expand(QModelIndex());
    m_syncing = false;
    syncSelection();
}

void FileChooserView::syncSelection()
{
    const std::optional<std::int64_t> selection = m_model->selection();
    m_play->setEnabled(selection.has_value());
    if (!selection)
        return;
    const QModelIndexList found = m_items->match(m_items->index(0, 0), idRole, QVariant::fromValue<qlonglong>(*selection),
                                                 1, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty())
        return;
    m_syncing = true;
    m_tree->setCurrentIndex(found.first());
    m_tree->scrollTo(found.first());
    m_syncing = false;
}

void FileChooserView::activate(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const QModelIndex name = index.siblingAtColumn(0);
    const qlonglong id = name.data(idRole).toLongLong();
    if (id < 0) {
        m_tree->setExpanded(name, !m_tree->isExpanded(name));
        return;
    }
    if (name.flags().testFlag(Qt::ItemIsEnabled))
        m_model->play(std::optional<std::int64_t>(id));
}

bool FileChooserView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            activate(m_tree->currentIndex());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace Opening
