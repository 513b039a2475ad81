/*
 * Builds the scrolling list of recent entries and the rows in it. setEntries() throws the old rows
 * away and makes a new one per entry, giving each a set of callbacks that reach the model through
 * a guarded pointer. A row then keeps itself up to date: refresh() recomputes its texts and
 * colours when it is shown, painted or recoloured, while updateHighlight() follows hover and
 * keyboard focus. Nothing here edits the entries; a removal only asks the model, and the list
 * changes when setEntries() is called again.
 */
#include "App/Opening/RecentlyPlayedView.h"

#include "App/Opening/OpeningModel.h"
#include "App/Opening/OpeningSymbols.h"
#include "App/Opening/PaletteFollower.h"
#include "App/Settings/SettingsModel.h"

#include <QApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace Opening {

namespace {

QFont captionFont(const QFont& base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

QColor secondary(const QPalette& palette)
{
    return withOpacity(palette.color(QPalette::WindowText), 0.6);
}

void setForeground(QWidget* widget, const QColor& color)
{
    // Labels draw with WindowText and tool buttons with ButtonText, so both roles are set and one
    // helper serves both kinds of widget.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QString fileNameOf(const RecentEntry& entry)
{
    // Only the path string is taken apart, the disk is not touched: "Show/S01/e01.mkv" gives
    // "e01.mkv".
    return QFileInfo(entry.key.file.path()).fileName();
}

// The card behind the rows: a rounded control-background rectangle with a
// thin separator border.
class Card final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset of 0.25 is half the pen width of 0.5, so the whole border stroke stays inside
        // the widget and is not clipped at its edges.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 10, 10);
        painter.fillPath(shape, palette().color(QPalette::Base));
        painter.setPen(QPen(withOpacity(palette().color(QPalette::Mid), 0.6), 0.5));
        painter.drawPath(shape);
    }
};

} // namespace

// ---- RecentRow.

RecentRow::RecentRow(RecentEntry entry, Actions actions, QWidget* parent)
    : QAbstractButton(parent)
    , m_entry(std::move(entry))
    , m_actions(std::move(actions))
    , m_icon(new QLabel(this))
    , m_name(new ElidedLabel(this))
    , m_secondLine(new QWidget(this))
    , m_link(new QToolButton(m_secondLine))
    , m_state(new QLabel(m_secondLine))
    , m_detail(new ElidedLabel(this))
    , m_progress(new QProgressBar(this))
    , m_date(new QLabel(this))
    , m_remove(new QToolButton(this))
{
    setFixedHeight(44);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setContextMenuPolicy(Qt::CustomContextMenu);

    // Everything except the remove button sits in this inner widget, so that the dimming of an
    // unavailable entry can cover it as a whole. A plain QWidget ignores mouse presses, which is
    // why a click on the body still reaches the row button underneath.
    auto* body = new QWidget(this);
    body->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto* layout = new QHBoxLayout(body);
    layout->setContentsMargins(12, 0, 0, 0);
    layout->setSpacing(12);
    m_icon->setFixedWidth(18);
    m_icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_icon);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    QFont nameFont = font();
    nameFont.setWeight(QFont::Medium);
    m_name->setFont(nameFont);
    titles->addWidget(m_name);
    auto* second = new QHBoxLayout(m_secondLine);
    second->setContentsMargins(0, 0, 0, 0);
    second->setSpacing(4);
    m_link->setAutoRaise(true);
    m_link->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_link->setFont(captionFont(font()));
    m_link->setFocusPolicy(Qt::StrongFocus);
    m_link->setToolTip(tr("Show all files in this torrent"));
    m_link->setStyleSheet(QStringLiteral("QToolButton { padding: 0px; border: none; }"));
    m_state->setFont(captionFont(font()));
    m_state->setTextFormat(Qt::PlainText);
    second->addWidget(m_link);
    second->addWidget(m_state, 1);
    titles->addWidget(m_secondLine);
    m_detail->setFont(captionFont(font()));
    titles->addWidget(m_detail);
    layout->addLayout(titles, 1);
    layout->addSpacing(8);

    // A thousand steps stand for the fraction 0 to 1; refresh() scales to the same number, so the
    // two must change together.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(56, 6);
    layout->addWidget(m_progress);
    m_date->setFont(captionFont(font()));
    m_date->setMinimumWidth(64);
    m_date->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_date->setTextFormat(Qt::PlainText);
    layout->addWidget(m_date);
    // A graphics effect covers a widget with all its children. Set on the body, it leaves the
    // remove button at full strength, as that is still of use for an entry that can't be opened.
    if (!m_entry.isAvailable) {
        auto* dim = new QGraphicsOpacityEffect(body);
        dim->setOpacity(0.75);
        body->setGraphicsEffect(dim);
    }

    m_remove->setAutoRaise(true);
    m_remove->setFixedSize(20, 20);
    m_remove->setIconSize(QSize(16, 16));
    m_remove->setFocusPolicy(Qt::StrongFocus);
    m_remove->setToolTip(tr("Remove from Recently Played"));
    m_remove->setAccessibleName(tr("Remove %1 from Recently Played").arg(fileNameOf(m_entry)));
    // The button is hidden by opacity and not by setVisible(), so it keeps its place in the row
    // and can still be reached with Tab, which in turn highlights the row and shows it.
    // updateHighlight() casts this effect without a check, so it has to be installed before the
    // first call and never be replaced by another kind.
    m_remove->setGraphicsEffect(new QGraphicsOpacityEffect(m_remove));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(body, 1);
    row->addSpacing(12);
    row->addWidget(m_remove);
    row->addSpacing(12);

    // Each callback may be empty; the click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_actions.open)
            m_actions.open();
    });
    connect(m_link, &QToolButton::clicked, this, [this] {
        if (m_actions.showAllFiles)
            m_actions.showAllFiles();
    });
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (m_actions.remove)
            m_actions.remove();
    });
    // Focus moving to the link or the remove button sends no focus event to the row itself, so the
    // row listens to the application's signal. As a result each row checks its highlight on every
    // focus change in the application.
    connect(qApp, &QApplication::focusChanged, this, &RecentRow::updateHighlight);
    refresh();
    updateHighlight();
}

RecentRowContent RecentRow::content() const
{
    return RecentRowContent(m_entry, QDateTime::currentDateTime(), locale());
}

bool RecentRow::hasLink() const
{
    // An unavailable entry has no link even when its content names a torrent. refresh() applies
    // the same condition to the widgets, so keep the two alike.
    return m_entry.isAvailable && content().torrentLink.has_value();
}

std::optional<RecentRow::Focus> RecentRow::focused() const
{
    // The focus widget is null while no widget of the application has keyboard focus; the row then
    // counts as unfocused, and only hovering can highlight it.
    const QWidget* focus = QApplication::focusWidget();
    if (!focus)
        return std::nullopt;
    if (focus == this)
        return Focus::row;
    if (focus == m_link)
        return Focus::link;
    if (focus == m_remove)
        return Focus::remove;
    return std::nullopt;
}

bool RecentRow::showsRemove() const
{
    const auto* effect = static_cast<QGraphicsOpacityEffect*>(m_remove->graphicsEffect());
    // updateHighlight() sets the opacity to either 0 or 1, so a threshold halfway tells them apart
    // without comparing doubles for equality.
    return effect && effect->opacity() > 0.5;
}

// Brings the child widgets in line with freshly computed content. It runs from paintEvent() too,
// so it must stay cheap to repeat: setText() can ask for a new layout and repaint, and is
// therefore skipped wherever the text is unchanged.
void RecentRow::refresh()
{
    const RecentRowContent c = content();
    const bool unavailable = c.state == RecentRowContent::State::unavailable;
    const QColor tint = unavailable ? systemOrange() : palette().color(QPalette::Highlight);
    // The cache key is the symbol name followed by the tint as #AARRGGBB, so a change of either
    // one draws a new pixmap. With the name "a" and opaque red it reads "a#ffff0000".
    if (m_symbol != c.symbol + tint.name(QColor::HexArgb)) {
        m_symbol = c.symbol + tint.name(QColor::HexArgb);
        m_icon->setPixmap(Symbol::pixmap(c.symbol, 16, tint, devicePixelRatioF()));
    }
    const QString name = fileNameOf(m_entry);
    if (m_name->text() != name)
        m_name->setText(name);
    // The second line and the detail label take the same place under the name, and exactly one is
    // switched on: link and state when there is a link, otherwise the detail.
    const bool link = m_entry.isAvailable && c.torrentLink.has_value();
    m_secondLine->setVisible(link);
    m_link->setFocusPolicy(link ? Qt::StrongFocus : Qt::NoFocus);
    m_detail->setVisible(!link);
    const QColor accent = palette().color(QPalette::Highlight);
    if (link) {
        // Eliding in the middle keeps both the start and the end of a long torrent name. The 260
        // pixels are measured in the row's font, while the button draws in the smaller caption
        // font. The accessible name below carries the full text.
        const QString linkText = fontMetrics().elidedText(*c.torrentLink, Qt::ElideMiddle, 260) + QStringLiteral(" ›");
        if (m_link->text() != linkText)
            m_link->setText(linkText);
        m_link->setIcon(Symbol::icon(QStringLiteral("list.bullet"), 12, accent, devicePixelRatioF()));
        m_link->setIconSize(QSize(10, 10));
        setForeground(m_link, accent);
        m_link->setAccessibleName(tr("Show all files in %1").arg(*c.torrentLink));
        const QString state = tr("· %1").arg(c.stateText);
        if (m_state->text() != state)
            m_state->setText(state);
        setForeground(m_state, secondary(palette()));
    } else if (m_detail->text() != c.detail) {
        m_detail->setText(c.detail);
    }
    setForeground(m_detail, secondary(palette()));
    m_progress->setVisible(c.progress.has_value());
    // Clamping keeps the value inside the bar's range: 0.4237 becomes 424, and 1.2 becomes 1000.
    // Without a progress value the bar is hidden and its old value stays unseen.
    if (c.progress)
        m_progress->setValue(qRound(std::clamp(*c.progress, 0.0, 1.0) * 1000));
    if (m_date->text() != c.date)
        m_date->setText(c.date);
    setForeground(m_date, secondary(palette()));
    m_remove->setIcon(Symbol::icon(QStringLiteral("xmark.circle.fill"), 16, secondary(palette()), devicePixelRatioF()));
    if (accessibleName() != c.spoken)
        setAccessibleName(c.spoken);
}

void RecentRow::updateHighlight()
{
    // Called on hover and focus changes. The button's opacity is touched only when it differs, but
    // update() always runs because the row's background tint depends on the same state.
    auto* effect = static_cast<QGraphicsOpacityEffect*>(m_remove->graphicsEffect());
    const double opacity = isHighlighted() ? 1.0 : 0.0;
    if (effect->opacity() != opacity)
        effect->setOpacity(opacity);
    update();
}

void RecentRow::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    updateHighlight();
    QAbstractButton::enterEvent(event);
}

void RecentRow::leaveEvent(QEvent* event)
{
    m_hovered = false;
    updateHighlight();
    QAbstractButton::leaveEvent(event);
}

void RecentRow::keyPressEvent(QKeyEvent* event)
{
    // Return and Enter go through click(), so they take the same path as the mouse and end in the
    // open callback. Other keys, such as Space, are left to the base class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void RecentRow::paintEvent(QPaintEvent*)
{
    refresh(); // relative dates follow the clock
    if (!isHighlighted())
        return;
    // Only the faint highlight is painted here; the child widgets draw themselves over it. The
    // base class's paintEvent() is pure virtual, so there is nothing to call.
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(palette().color(QPalette::WindowText), 0.05));
}

void RecentRow::showEvent(QShowEvent* event)
{
    refresh();
    QAbstractButton::showEvent(event);
}

void RecentRow::changeEvent(QEvent* event)
{
    // Emptying the cache key makes refresh() draw the icon again even if symbol and tint came out
    // the same.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::LocaleChange)
        m_symbol.clear(), refresh();
    QAbstractButton::changeEvent(event);
}

// ---- RecentlyPlayedSection.

RecentlyPlayedSection::RecentlyPlayedSection(OpeningModel* model, SettingsModel* settings, QWidget* parent)
    : QWidget(parent), m_model(model), m_settings(settings), m_gear(new QToolButton(this)), m_card(new Card)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 0, 6, 0);
    auto* title = new QLabel(tr("Recently Played"), this);
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    header->addWidget(title);
    header->addStretch(1);
    header->addSpacing(8);
    m_gear->setAutoRaise(true);
    m_gear->setFixedSize(24, 22);
    // The gear icon is a pixmap in a fixed colour, so it has to be made again after each palette
    // change.
    followPalette(m_gear, [](QWidget* gear) {
        static_cast<QToolButton*>(gear)->setIcon(
            Symbol::icon(QStringLiteral("gearshape"), 16, secondary(gear->palette()), gear->devicePixelRatioF()));
    });
    m_gear->setToolTip(tr("Recently Played Settings…"));
    m_gear->setAccessibleName(tr("Recently Played Settings…"));
    header->addWidget(m_gear);
    layout->addLayout(header);
    connect(m_gear, &QToolButton::clicked, this, [this] {
        if (!m_settings)
            return;
        // The section is chosen before the window is asked to open, so the choice is already in
        // place when it comes up.
        m_settings->setRevealedSection(SettingsModel::Section::recentlyPlayed);
        m_settings->openWindow(QStringLiteral("settings"));
    });

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The holder grows to fill the viewport, and the stretch under the card takes up the spare
    // height, so a short list keeps its rows at the top. With both scroll bars off, a long list is
    // still scrolled by wheel or touchpad.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget;
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    // The card was created without a parent; this layout gives it to the holder, which the scroll
    // area takes over below.
    holderLayout->addWidget(m_card);
    holderLayout->addStretch(1);
    m_list = new QVBoxLayout(m_card);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    scroll->setWidget(holder);
    layout->addWidget(scroll, 1);
}

void RecentlyPlayedSection::setEntries(const std::vector<RecentEntry>& entries)
{
    // takeAt() hands over the layout item, and deleting that does not delete its widget, so both
    // are deleted. Doing it at once means rows() and dividerCount() see only the new children
    // afterwards.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (std::size_t position = 0; position < entries.size(); ++position) {
        // A divider goes before each row but the first: three entries give two dividers, and one
        // or none gives no divider.
        if (position > 0) {
            auto* divider = new QFrame(m_card);
            divider->setObjectName(QStringLiteral("divider"));
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setFixedHeight(1);
            divider->setForegroundRole(QPalette::Mid);
            m_list->addWidget(divider);
        }
        const RecentEntry& entry = entries[position];
        // The callbacks hold their own copy of the entry, as the vector belongs to the caller, and
        // a QPointer that turns null if the model goes first. The model must still exist when this
        // line runs, since m_model is a plain pointer.
        QPointer<OpeningModel> model = m_model;
        RecentRow::Actions actions{
            [model, entry] { if (model) model->openRecent(entry, false); },
            [model, entry] { if (model) model->showAllFiles(entry); },
            [model, entry] { if (model) model->removeFromRecents(entry); },
        };
        auto* row = new RecentRow(entry, std::move(actions), m_card);
        connect(row, &QWidget::customContextMenuRequested, this, [this, row](const QPoint& at) {
            // popup() returns at once, so the menu has to delete itself when closed. It is also a
            // child of the row and goes with it if the list is rebuilt meanwhile.
            QMenu* menu = menuFor(row);
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(row->mapToGlobal(at));
        });
        m_list->addWidget(row);
    }
}

QList<RecentRow*> RecentlyPlayedSection::rows() const
{
    return m_card->findChildren<RecentRow*>(Qt::FindDirectChildrenOnly);
}

int RecentlyPlayedSection::dividerCount() const
{
    // The object name set in setEntries() picks out the dividers; renaming it there alone would
    // make this count zero.
    return static_cast<int>(m_card->findChildren<QFrame*>(QStringLiteral("divider"), Qt::FindDirectChildrenOnly).size());
}

QMenu* RecentlyPlayedSection::menuFor(RecentRow* row)
{
    // An unavailable entry is offered removal only. An available one can also start from the
    // beginning, and gets the file list if it has several files. The entry is copied, so the
    // actions do not depend on the row.
    auto* menu = new QMenu(row);
    const RecentEntry entry = row->entry();
    QPointer<OpeningModel> model = m_model;
    if (entry.isAvailable && entry.hasMultipleFiles)
        menu->addAction(tr("Show All Files"), this, [model, entry] { if (model) model->showAllFiles(entry); });
    menu->addAction(tr("Remove from Recent"), this, [model, entry] { if (model) model->removeFromRecents(entry); });
    if (entry.isAvailable)
        menu->addAction(tr("Start from Beginning"), this, [model, entry] { if (model) model->openRecent(entry, true); });
    return menu;
}

} // namespace Opening
