/*
 * Shows the progress of a teardown and lets the user cut it short when the quit state permits.
 * CleaningContent rereads that state in refresh(), once when built and again at each changed
 * signal, and derives its texts, visible rows and focus from it. The card and the floating panel
 * are two frames around the same content: the card paints its own rounded shape, the panel is a
 * window filled from its palette. The controller creates, places and deletes the panel. The
 * content holds the state by reference, so the state must outlive it.
 */
#include "App/Quit/CleaningViews.h"

#include "App/Player/PiecesIndicator.h"
#include "Core/Format/Format.h"

#include <QAccessible>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QColor white(double opacity)
{
    QColor color(Qt::white);
    color.setAlphaF(opacity);
    return color;
}

// Style sheet form of white(), with alpha on a scale of 0 to 255. The cast truncates: 0.9 gives
// 229.5 and so 229.
QString colorText(double opacity)
{
    return QStringLiteral("rgba(255,255,255,%1)").arg(static_cast<int>(opacity * 255));
}

} // namespace

QString CleaningText::step(const std::optional<CleanupStep>& step)
{
    const CleanupStep shown = step.value_or(CleanupStep::savingPosition());
    switch (shown.kind()) {
    case CleanupStep::Kind::removingData:
        // Tests whether a count is present, not whether it is above zero; without one the line
        // names the step alone.
        if (shown.bytes())
            return QCoreApplication::translate("CleanupStep", "Removing cached data · %1")
                .arg(Format::byteCount(*shown.bytes(), Format::ByteCountStyle::file));
        return QCoreApplication::translate("CleanupStep", "Removing cached data…");
    case CleanupStep::Kind::stoppingTransfers:
        return QCoreApplication::translate("CleanupStep", "Stopping transfers…");
    case CleanupStep::Kind::savingPosition:
        break;
    }
    return QCoreApplication::translate("CleanupStep", "Saving position…");
}

QString CleaningText::slowMessage(bool allowsQuitNow)
{
    // These are free functions without a tr() of their own, so the translation context is named
    // explicitly and has to match the catalogue.
    return allowsQuitNow ? QCoreApplication::translate(
                               "CleaningContent",
                               "This is taking longer than usual. Anything left is removed the next time Kestrin opens.")
                         : QCoreApplication::translate("CleaningContent",
                                                       "This is taking longer than usual. The update installs only "
                                                       "after Kestrin finishes closing safely.");
}

// MARK: content

CleaningContent::CleaningContent(PlayerQuitState& state, int width, QWidget* parent, std::optional<bool> reduceMotion)
    : QWidget(parent), m_state(state)
{
    // The fixed width gives the word-wrapped message a definite line length, from which the layout
    // can work out its height.
    setFixedWidth(width);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_icon = PiecesIndicator::icon(PiecesStyle::cleaning, reduceMotion, this);
    layout->addWidget(m_icon, 0, Qt::AlignHCenter);

    auto* title = new QLabel(tr("Cleaning Up…"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: %1").arg(colorText(0.9)));
    layout->addWidget(title);

    m_step = new QLabel(this);
    QFont small = m_step->font();
    small.setPixelSize(11);
    small.setStyleHint(QFont::Monospace, QFont::PreferDefault);
    m_step->setFont(small);
    m_step->setAlignment(Qt::AlignCenter);
    m_step->setStyleSheet(QStringLiteral("color: %1").arg(colorText(0.75)));
    layout->addWidget(m_step);

    m_hairline = new QWidget(this);
    m_hairline->setFixedHeight(1);
    m_hairline->setAutoFillBackground(true);
    m_hairline->setStyleSheet(QStringLiteral("background: %1").arg(colorText(0.14)));
    layout->addWidget(m_hairline);

    m_message = new QLabel(this);
    QFont messageFont = m_message->font();
    messageFont.setPixelSize(11);
    m_message->setFont(messageFont);
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setStyleSheet(QStringLiteral("color: %1").arg(colorText(0.62)));
    layout->addWidget(m_message);

    m_quitNow = new QPushButton(tr("Quit Now"), this);
    m_quitNow->setDefault(true);
    // With autoDefault on, the button is clicked by Return whenever it has the focus, even outside
    // a dialog. refresh() gives it that focus.
    m_quitNow->setAutoDefault(true);
    m_quitNow->setFixedHeight(28);
    m_quitNow->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 7px;"
                                            " padding: 0 16px; font-size: 13px; font-weight: 500; }"
                                            "QPushButton:pressed { background: %3; }")
                                 .arg(colorText(0.92), colorText(0.16), colorText(0.24)));
    layout->addWidget(m_quitNow, 0, Qt::AlignHCenter);
    connect(m_quitNow, &QPushButton::clicked, this, [this] {
        // Asked again at the click, because the permission may have changed since the button was
        // shown.
        if (m_state.allowsQuitNow())
            m_state.quitNow();
    });

    setAccessibleName(tr("Cleaning up"));
    // Connected before the first refresh(), which needs all the widgets above to exist. Using this
    // as receiver ends the connection when the content is destroyed.
    connect(&m_state, &PlayerQuitState::changed, this, &CleaningContent::refresh);
    refresh();
}

// Brings every row in line with the quit state, so it can be called at any time and repeatedly.
// Not slow: icon, title and step. Slow without permission to quit: the hairline and message are
// added. Slow with permission: the button as well.
void CleaningContent::refresh()
{
    const QString step = CleaningText::step(m_state.step());
    m_step->setText(step);
    setAccessibleDescription(step);
    const bool slow = m_state.isSlow();
    const bool quitNow = slow && m_state.allowsQuitNow();
    m_hairline->setVisible(slow);
    m_message->setVisible(slow);
    m_message->setText(CleaningText::slowMessage(m_state.allowsQuitNow()));
    m_quitNow->setVisible(quitNow);
    if (quitNow)
        m_quitNow->setFocus();
    // Rows may have appeared or gone, so the content is resized first and then the frame around
    // it, whose size depends on the content's.
    adjustSize();
    if (parentWidget())
        parentWidget()->adjustSize();
}

void CleaningContent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Qt 6.4 has no announcement event: an alert on the labelled content.
    QAccessibleEvent announcement(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&announcement);
}

// MARK: card

CleaningCard::CleaningCard(PlayerQuitState& state, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 22);
    m_content = new CleaningContent(state, 244, this);
    layout->addWidget(m_content);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, static_cast<int>(0.45 * 255)));
    shadow->setBlurRadius(30);
    shadow->setOffset(0, 12);
    setGraphicsEffect(shadow);
    // The content's constructor already resized the card through refresh(), but at that point the
    // content was not yet in the layout. This call measures it with the margins: 28 + 244 + 28
    // gives a width of 300.
    adjustSize();
    // Centres once, at construction; nothing here follows a later resize of the parent.
    if (parent) {
        move((parent->width() - width()) / 2, (parent->height() - height()) / 2);
    }
}

void CleaningCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset is half the 0.5 pen width. The border is stroked centred on the path, so its outer
    // edge lands on the widget's edge instead of being clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 18, 18);
    painter.fillPath(shape, QColor(0x26, 0x26, 0x2a, 235));
    painter.setPen(QPen(white(0.12), 0.5));
    painter.drawPath(shape);
}

// MARK: panel

namespace {

class CleaningPanel final : public QWidget {
public:
    CleaningPanel(PlayerQuitState& state)
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint)
    {
        // Closing the window deletes it as well. The controller's guarded pointer turns null then,
        // and the next visible update() makes a new panel.
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        setFocusPolicy(Qt::StrongFocus);
        // The window has no paintEvent of its own: the Window colour together with
        // autoFillBackground gives the dark ground behind the light text.
        QPalette dark = palette();
        dark.setColor(QPalette::Window, QColor(0x26, 0x26, 0x2a));
        setPalette(dark);
        setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(26, 24, 26, 22);
        layout->addWidget(new CleaningContent(state, 228, this));
        // Ties the window to the layout's size hint, so it grows and shrinks as refresh() shows or
        // hides rows.
        layout->setSizeConstraint(QLayout::SetFixedSize);
    }
};

} // namespace

CleaningPanelController::CleaningPanelController(QObject* parent) : QObject(parent) {}

CleaningPanelController::~CleaningPanelController()
{
    // The panel has no parent, so nothing else deletes it together with the controller.
    delete m_panel.data();
}

void CleaningPanelController::update(bool visible, PlayerQuitState& quit)
{
    if (!visible) {
        if (m_panel) {
            m_panel->hide();
            delete m_panel.data();
        }
        return;
    }
    if (!m_panel) {
        m_panel = new CleaningPanel(quit);
        m_panel->adjustSize();
        fitAndCenter();
        m_panel->show();
        m_panel->raise();
        m_panel->activateWindow();
    }
    QPointer<CleaningPanelController> self(this);
    // Runs from the event loop, after the current call has returned, so that pending layout
    // changes can settle before the panel is measured again. If the panel is gone by then,
    // fitAndCenter() returns at once.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->fitAndCenter();
    });
}

void CleaningPanelController::fitAndCenter()
{
    if (!m_panel)
        return;
    m_panel->adjustSize();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen && !QGuiApplication::screens().isEmpty())
        screen = QGuiApplication::screens().first();
    // Without any screen the panel keeps its new size and its old position.
    if (!screen)
        return;
    // The available area leaves out space such as task bars. For an area 1920 wide starting at 0,
    // the centre is 959, and a panel 280 wide is placed at x 819.
    const QRect area = screen->availableGeometry();
    m_panel->move(area.center().x() - m_panel->width() / 2, area.center().y() - m_panel->height() / 2);
}
