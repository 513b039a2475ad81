/*
 * Lays out the header, list and footer, and turns clicks and playlist keys into calls on the
 * workflow. Their effects come back through the workflow's signals: the model rebuilds or
 * refreshes itself, and the panel follows the model's signals to run or stop the spinner timer.
 * Each tick hands a new angle to the delegate and repaints the list. Clicks and the activate key
 * share activate(), which toggles a folder or asks for a file switch. Focus is carried across
 * rebuilds by node id, because a model reset clears the list's current index.
 */
#include "App/Player/PlaylistPanel.h"

#include "App/Player/ElidedLabel.h"
#include "App/Player/PlayerWorkflow.h"
#include "App/Player/PlaylistModel.h"
#include "App/Player/PlaylistRowDelegate.h"

#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A plain frame one pixel high whose colour comes from the palette's Window role, which is painted
// only because autoFillBackground is on.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(1, 1, 1, 0.1));
    line->setPalette(palette);
    return line;
}

} // namespace

PlaylistPanel::PlaylistPanel(PlayerWorkflow* workflow, PlayerAdapter* player, std::int64_t currentID,
                             std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_workflow(workflow), m_currentID(currentID), m_close(std::move(close))
{
    setObjectName(QStringLiteral("playlistPanel"));
    setAccessibleName(tr("Playlist"));
    setFixedWidth(kWidth);
    // Keeps Qt from filling the widget's rectangle, so that what m_shape paints in paintEvent is
    // the only background.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 14, 16, 10);
    header->setSpacing(2);
    auto* title = new QLabel(tr("Playlist"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAccessibleName(tr("Playlist"));
    m_subtitle = new ElidedLabel(this);
    m_subtitle->setObjectName(QStringLiteral("playlistSubtitle"));
    QFont smallFont = m_subtitle->font();
    smallFont.setPixelSize(11);
    m_subtitle->setFont(smallFont);
    m_subtitle->setColor(QColor::fromRgbF(1, 1, 1, 0.55));
    header->addWidget(title);
    header->addWidget(m_subtitle);
    layout->addLayout(header);
    layout->addWidget(divider(this));

    // The model comes first because the delegate and the list both take it. Its constructor
    // already fills the rows, before the panel connects to its signals below, so the spinner's
    // first check is left to showEvent.
    m_model = new PlaylistModel(workflow, player, currentID, this);
    m_delegate = new PlaylistRowDelegate(m_model, this);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("playlistList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Viewport, list and style sheet all give up their background so the panel's own shape shows
    // through behind the rows.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->setAccessibleName(tr("Playlist"));
    auto* listInset = new QVBoxLayout;
    listInset->setContentsMargins(6, 6, 6, 6);
    listInset->addWidget(m_list);
    layout->addLayout(listInset, 1);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) { activate(index.row()); });

    layout->addWidget(divider(this));
    m_footer = new QLabel(this);
    m_footer->setObjectName(QStringLiteral("playlistFooter"));
    m_footer->setTextFormat(Qt::PlainText);
    m_footer->setWordWrap(true);
    m_footer->setFont(smallFont);
    m_footer->setContentsMargins(16, 10, 16, 12);
    QPalette footerPalette = m_footer->palette();
    footerPalette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.55));
    m_footer->setPalette(footerPalette);
    layout->addWidget(m_footer);

    m_spinner = new QTimer(this);
    // Twelve steps of 30° at 60 ms make one turn in 720 ms.
    m_spinner->setInterval(60);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
        // The angle has to be set before the repaint is asked for. The whole viewport is updated,
        // as the timer doesn't know which row is starting.
        m_delegate->setSpinnerAngle(m_angle);
        m_list->viewport()->update();
    });

    connect(workflow, &PlayerWorkflow::contentsChanged, this, &PlaylistPanel::refreshTexts);
    // Both signals are needed. A rebuild clears the row states before its modelReset, which stops
    // the spinner; the dataChanged that follows starts it again if a switch is still pending.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &PlaylistPanel::refreshSpinner);
    connect(m_model, &QAbstractItemModel::modelReset, this, &PlaylistPanel::refreshSpinner);
    refreshTexts();
}

void PlaylistPanel::refreshTexts()
{
    const TorrentContents* contents = m_workflow->contents();
    // Without a torrent both texts are emptied, so nothing of the previous one stays on display.
    if (contents == nullptr) {
        m_subtitle->setText(QString());
        m_footer->setText(QString());
        return;
    }
    const auto videos = static_cast<std::int64_t>(contents->videos().size());
    m_subtitle->setText(PlaylistRow::headerText(contents->metadata.name, videos));
    m_footer->setText(PlaylistRow::footerText(static_cast<std::int64_t>(contents->entries.size()), videos));
}

QString PlaylistPanel::headerText() const
{
    return m_subtitle->text();
}

QString PlaylistPanel::footerText() const
{
    return m_footer->text();
}

bool PlaylistPanel::isSpinning() const
{
    return m_spinner->isActive();
}

void PlaylistPanel::refreshSpinner()
{
    // Testing visibility lets showEvent and hideEvent share this method, and keeps the timer from
    // running while the panel is hidden.
    const bool spin = isVisible() && m_model->hasStartingRow();
    // An active timer is left alone: start() would restart its interval, and frequent dataChanged
    // signals could then keep putting off the next tick.
    if (spin && !m_spinner->isActive())
        m_spinner->start();
    else if (!spin && m_spinner->isActive())
        m_spinner->stop();
}

std::optional<int> PlaylistPanel::focusedRow() const
{
    // The list's current index is the only record of the focused row; the panel keeps no copy.
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return std::nullopt;
    return current.row();
}

void PlaylistPanel::focusRow(int row)
{
    const QModelIndex index = m_model->index(row);
    // In single selection this also selects the row, and the delegate draws its focus outline only
    // on a row that is both selected and focused.
    m_list->setCurrentIndex(index);
    m_list->scrollTo(index);
}

bool PlaylistPanel::handleKey(PlaylistKey key)
{
    const auto focused = focusedRow();
    const FileTreeNode* node = focused ? m_model->node(*focused) : nullptr;
    switch (key) {
    case PlaylistKey::moveUp:
    case PlaylistKey::moveDown: {
        // Left empty when no row has the focus, which makes moveFocus start from the playing file.
        std::optional<FileTreeID> focusedID;
        if (node)
            focusedID = node->id;
        const auto target = PlaylistModel::moveFocus(m_model->ids(), focusedID, m_currentID,
                                                     key == PlaylistKey::moveUp ? -1 : 1);
        // An empty list has no row to move to, so the key is reported as not handled.
        if (!target)
            return false;
        focusRow(*target);
        return true;
    }
    case PlaylistKey::collapse:
    case PlaylistKey::expand:
        // False for a file or for no focused row, so the caller can still use the key for
        // something else.
        if (node == nullptr || !node->isFolder())
            return false;
        m_workflow->setExpanded(node->id, key == PlaylistKey::expand);
        // A change to the expanded set rebuilds the model, and the reset drops the current index;
        // looking the folder up by id puts the focus back on it.
        if (auto row = m_model->rowOf(node->id))
            focusRow(*row);
        return true;
    case PlaylistKey::activate:
        if (!focused)
            return false;
        activate(*focused);
        return true;
    case PlaylistKey::close:
        if (m_close)
            m_close();
        // Counts as handled even when no close callback was given.
        return true;
    }
    return false;
}

void PlaylistPanel::activate(int row)
{
    const FileTreeNode* node = m_model->node(row);
    if (node == nullptr)
        return;
    if (node->isFolder()) {
        // Taken as a copy, so the lookup after setExpanded doesn't depend on the node pointer or
        // on the old row number.
        const FileTreeID id = node->id;
        const bool open = m_workflow->expandedFolders().contains(id);
        m_workflow->setExpanded(id, !open);
        if (auto at = m_model->rowOf(id))
            focusRow(*at);
        return;
    }
    if (!node->entry)
        return;
    // A refused switch short-circuits and leaves the panel open. m_close is tested because calling
    // an empty std::function throws. No member is used after the callback, here or in handleKey.
    if (m_workflow->switchFile(node->entry->id) && m_close)
        m_close();
}

void PlaylistPanel::revealCurrent()
{
    // Opens the folders above the playing file first, since a file in a collapsed folder has no
    // row to scroll to.
    m_workflow->reveal(m_currentID);
    QPointer<PlaylistPanel> self(this);
    // The scroll waits for the next pass of the event loop, so the list can be laid out first. The
    // row is looked up inside the callback because rows may still change until then.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        if (auto row = self->m_model->rowOf(FileTreeID::file(self->m_currentID)))
            self->m_list->scrollTo(self->m_model->index(*row), QAbstractItemView::PositionAtCenter);
    });
}

void PlaylistPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    revealCurrent();
    // The list takes the focus with no row focused, so ↓ starts from the
    // playing file.
    m_list->setFocus(Qt::PopupFocusReason);
    // Done after setFocus, because an item view that gains the focus without a current index picks
    // one itself.
    m_list->selectionModel()->clear();
    m_list->setCurrentIndex(QModelIndex());
    refreshSpinner();
}

void PlaylistPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stops the timer on hiding, even if a switch is still pending; showEvent starts it again.
    refreshSpinner();
}

void PlaylistPanel::paintEvent(QPaintEvent*)
{
    m_shape.paint(this);
}
