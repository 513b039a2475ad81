/*
 * Shows the window's opening content and takes dropped torrents and links. What it shows follows
 * the model's History: nothing until the recents have loaded, a large drop zone when there are
 * none or no History exists, and a compact zone above the list otherwise. History's signals lead
 * to rebuild(), which swaps the content widget or just refreshes the list, and each show asks
 * History to refresh. Drag events are handled by the screen, which passes the highlight down to
 * the zone and gives a dropped URL to the model.
 */
#include "App/Opening/OpeningModel.h"
#include "App/Opening/OpeningScreens.h"
#include "App/Opening/OpeningSymbols.h"
#include "App/Opening/PaletteFollower.h"
#include "App/Opening/RecentlyPlayedView.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace Opening {

namespace {

QLabel* text(const QString& content, QWidget* parent, Qt::Alignment alignment)
{
    auto* label = new QLabel(content, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

void makeSecondary(QLabel* label)
{
    useSecondaryText(label);
}

// The model is the connection's context object, so Qt drops the connection when the model is
// destroyed and the captured pointer isn't used after that.
QPushButton* openFileButton(OpeningModel* model, QWidget* parent)
{
    auto* button = new QPushButton(StartScreen::tr("Open File…"), parent);
    button->setDefault(true);
    QObject::connect(button, &QPushButton::clicked, model, [model] { model->presentFileImporter(); });
    return button;
}

QPushButton* magnetButton(OpeningModel* model, const QString& title, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    // The icon is a pixmap tinted with one fixed colour, so it is set in a callback that reads the
    // button's palette and pixel ratio afresh at each call.
    followPalette(button, [](QWidget* w) {
        static_cast<QPushButton*>(w)->setIcon(
            Symbol::icon(QStringLiteral("link"), 16, w->palette().color(QPalette::ButtonText), w->devicePixelRatioF()));
    });
    // The compact zone shortens the visible title to "Magnet Link…"; assistive technology gets the
    // full wording in both layouts.
    button->setAccessibleName(StartScreen::tr("Open Magnet Link…"));
    QObject::connect(button, &QPushButton::clicked, model, [model] { model->presentMagnetSheet(); });
    return button;
}

SymbolTile* trayTile(int size, QWidget* parent)
{
    return new SymbolTile(QStringLiteral("tray.and.arrow.down"), size, SymbolTile::secondary(), parent);
}

DropZone* fullZone(OpeningModel* model, QWidget* parent)
{
    auto* zone = new DropZone(parent);
    zone->setAccessibleName(StartScreen::tr("Drop a .torrent file here"));
    auto* layout = new QVBoxLayout(zone);
    layout->setSpacing(14);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // vertically centred.
    layout->addStretch(1);
    auto* tileRow = new QHBoxLayout;
    tileRow->addStretch();
    tileRow->addWidget(trayTile(60, zone));
    tileRow->addStretch();
    layout->addLayout(tileRow);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(6);
    auto* title = text(StartScreen::tr("Drop a .torrent file here"), zone, Qt::AlignCenter);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setWeight(QFont::DemiBold);
    title->setFont(big);
    titles->addWidget(title);
    auto* subtitle = text(StartScreen::tr("Playback starts before the download finishes"), zone, Qt::AlignCenter);
    makeSecondary(subtitle);
    titles->addWidget(subtitle);
    layout->addLayout(titles);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->setContentsMargins(0, 6, 0, 0);
    buttons->addStretch();
    buttons->addWidget(openFileButton(model, zone));
    buttons->addWidget(magnetButton(model, StartScreen::tr("Open Magnet Link…"), zone));
    buttons->addStretch();
    layout->addLayout(buttons);
    // The menu commands' shortcuts, as this platform writes them.
    const QString openHint = QKeySequence(QKeySequence::Open).toString(QKeySequence::NativeText)
        + QStringLiteral("  ") + StartScreen::tr("Open File");
    // The combination is a literal, so it has to change together with the menu command's shortcut.
    const QString magnetHint = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O).toString(QKeySequence::NativeText)
        + QStringLiteral("  ") + StartScreen::tr("Open Magnet Link");
    auto* hints = new QHBoxLayout;
    hints->setSpacing(18);
    hints->setContentsMargins(0, 10, 0, 0);
    hints->addStretch();
    for (const QString& hint : {openHint, magnetHint}) {
        auto* label = text(hint, zone, Qt::AlignCenter);
        // text() turns wrapping on; a hint must stay on one line, or the stretches beside it could
        // squeeze it into several.
        label->setWordWrap(false);
        QFont caption = label->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        label->setFont(caption);
        makeSecondary(label);
        label->setAccessibleName(QString());
        hints->addWidget(label);
    }
    hints->addStretch();
    layout->addLayout(hints);
    layout->addStretch(1);
    return zone;
}

DropZone* compactZone(OpeningModel* model, QWidget* parent)
{
    auto* zone = new DropZone(parent);
    zone->setAccessibleName(StartScreen::tr("Drop a .torrent file here"));
    auto* row = new QHBoxLayout(zone);
    row->setContentsMargins(20, 18, 20, 18);
    row->setSpacing(16);
    row->addWidget(trayTile(48, zone));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = text(StartScreen::tr("Drop a .torrent file here"), zone, Qt::AlignLeft | Qt::AlignVCenter);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    titles->addWidget(title);
    auto* subtitle =
        text(StartScreen::tr("Playback starts before the download finishes"), zone, Qt::AlignLeft | Qt::AlignVCenter);
    makeSecondary(subtitle);
    titles->addWidget(subtitle);
    // The titles take all the spare width, while the buttons' fixed size policies hold them at
    // their size hints.
    row->addLayout(titles, 1);
    row->addSpacing(8);
    QPushButton* open = openFileButton(model, zone);
    open->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(open);
    QPushButton* magnet = magnetButton(model, StartScreen::tr("Magnet Link…"), zone);
    magnet->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(magnet);
    return zone;
}

} // namespace

// ---- DropZone.

void DropZone::setTargeted(bool targeted)
{
    // rebuild() and repeated drag events may set the same state again; that costs no repaint.
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    update();
}

// Solid in the highlight colour while targeted, dashed otherwise. Dash lengths are multiplied by
// the pen width when drawn: 6.0 / 1.5 = 4 widths of 1.5 give 6 units of line, and 4.0 / 1.5 gives
// gaps of 4. The flat cap matters, since a square one would lengthen each dash by 0.75 at both
// ends and turn 6 and 4 into 7.5 and 2.5.
QPen DropZone::outlinePen() const
{
    QPen pen(m_targeted ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
    pen.setWidthF(1.5);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    if (!m_targeted)
        pen.setDashPattern({6.0 / 1.5, 4.0 / 1.5}); // QPen dashes count pen widths
    return pen;
}

void DropZone::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The stroke is centred on the path, so the inset of 0.75, half the pen width, keeps its outer
    // edge inside the widget instead of being clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 14, 14);
    if (m_targeted)
        painter.fillPath(shape, withOpacity(palette().color(QPalette::Highlight), 0.06));
    painter.setPen(outlinePen());
    painter.drawPath(shape);
}

// ---- StartScreen.

StartScreen::StartScreen(OpeningModel* model, SettingsModel* settings, QWidget* parent)
    : QWidget(parent), m_model(model), m_settings(settings)
{
    // Drops count anywhere on the screen, margins included; the zone only displays the state.
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 8, 24, 24);
    // Without a History there is nothing to listen to, and rebuild() settles on the full layout.
    // The box layout above must be installed before the first rebuild(), which adds its content to
    // it.
    if (History* history = model->history()) {
        connect(history, &History::recentsChanged, this, &StartScreen::rebuild);
        connect(history, &History::hasLoadedRecentsChanged, this, &StartScreen::rebuild);
    }
    rebuild();
}

// Picks the layout from History's state and makes the content match. "Not loaded" is told apart
// from "loaded but empty" so that the full zone doesn't flash up before a list appears.
void StartScreen::rebuild()
{
    History* history = m_model->history();
    Layout next = Layout::full;
    if (history)
        next = !history->hasLoadedRecents() ? Layout::empty
             : history->recents().empty()  ? Layout::full
                                           : Layout::compact;
    // A compact screen that stays compact keeps its widgets and only receives the new entries. Any
    // other case, even full to full, builds the content anew.
    if (next == Layout::compact && m_layout == Layout::compact && m_recents) {
        m_recents->setEntries(history->recents());
        return;
    }
    // The old content may hold the widget whose signal led here, so it is deleted once control is
    // back in the event loop. Hiding it takes it off the screen until then.
    if (m_content)
        m_content->deleteLater(), m_content->hide();
    m_content = new QWidget(this);
    m_layout = next;
    auto* content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(18);
    if (next == Layout::full) {
        content->addWidget(fullZone(m_model, m_content));
    } else if (next == Layout::compact) {
        content->addWidget(compactZone(m_model, m_content));
        m_recents = new RecentlyPlayedSection(m_model, m_settings, m_content);
        m_recents->setEntries(history->recents());
        content->addWidget(m_recents, 1);
    }
    static_cast<QVBoxLayout*>(QWidget::layout())->addWidget(m_content);
    // The new zone knows nothing of a drag already in progress, so the current highlight is
    // applied to it.
    setTargeted(m_targeted);
}

void StartScreen::setTargeted(bool targeted)
{
    m_targeted = targeted;
    for (DropZone* zone : m_content->findChildren<DropZone*>())
        zone->setTargeted(targeted);
}

// The task returned by refresh() is not awaited, so showing doesn't wait for it; changes reach the
// screen through the signals connected in the constructor.
void StartScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (History* history = m_model->history())
        refresh(QPointer<History>(history));
}

// The QPointer is copied into the coroutine and turns null if the History is destroyed, which the
// test catches before the call.
QCoro::Task<void> StartScreen::refresh(QPointer<History> history)
{
    if (history)
        co_await history->refreshRecents();
}

// Prefers a real URL list, of which only the first entry is used, and falls back to text. Text
// must parse strictly and carry a scheme: " magnet:?xt=x " is trimmed and returned, while
// "movie.torrent" is relative and gives an empty URL, which the callers treat as nothing to open.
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
    // Left unaccepted, a drag without a usable URL neither highlights the zone nor leads to a drop
    // here.
    if (droppedURL(event->mimeData()).isEmpty())
        return;
    event->acceptProposedAction();
    setTargeted(true);
}

void StartScreen::dragLeaveEvent(QDragLeaveEvent*)
{
    setTargeted(false);
}

void StartScreen::dropEvent(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the highlight has to be cleared here, before the
    // early return.
    setTargeted(false);
    const QUrl url = droppedURL(event->mimeData());
    if (url.isEmpty())
        return;
    event->acceptProposedAction();
    m_model->open(url);
}

} // namespace Opening
