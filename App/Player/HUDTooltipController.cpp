/*
 * Shows one shared tooltip for a group of controls, driven by an event filter on each of them.
 * Hover starts a wait and focus counts at once; both end in update, which picks the control to
 * show, fills and places the view, and fades it in. The view is created on first need as a child
 * of the host and then reused. Title and shortcut are read from properties that must be set on the
 * control beforehand.
 */
#include "App/Player/HUDTooltipController.h"

#include "App/Player/PanelShape.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

// The drawn tooltip: title, then the shortcut dimmed; never takes the
// pointer, hidden from accessibility.
class HUDTooltipView final : public QWidget {
public:
    explicit HUDTooltipView(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("hudTooltip"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedHeight(22);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(9, 0, 9, 0);
        row->setSpacing(8);
        m_title = label(0.95);
        m_shortcut = label(0.6);
        row->addWidget(m_title);
        row->addWidget(m_shortcut);
    }

    void set(const QString& title, const QString& shortcut)
    {
        m_title->setText(title);
        m_shortcut->setText(shortcut);
        // Hidden when empty, so the row does not keep the spacing and room of a blank label.
        m_shortcut->setVisible(!shortcut.isEmpty());
        // The controller reads the size right after this call to place the view, so it must be
        // current by then.
        adjustSize();
    }

    QString title() const { return m_title->text(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        m_shape.paint(this);
    }

private:
    PanelShape m_shape{{0.25, 6, QColor::fromRgbF(0.16, 0.16, 0.16, 0.94), QColor::fromRgbF(1, 1, 1, 0.16), 0.5}};

    QLabel* label(double alpha)
    {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        QFont font = label->font();
        font.setPixelSize(11);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, alpha));
        label->setPalette(palette);
        return label;
    }

    QLabel* m_title;
    QLabel* m_shortcut;
};

// An empty timer function selects the QTimer one; passing another lets the caller control when the
// wait ends.
HUDTooltipController::HUDTooltipController(QWidget* host, QWidget* bounds, StartTimer timer, QObject* parent)
    : QObject(parent), m_host(host), m_bounds(bounds), m_timer(timer ? std::move(timer) : qtTimer())
{
}

HUDTooltipController::~HUDTooltipController()
{
    for (const auto& control : m_controls)
        if (control->widget)
            control->widget->removeEventFilter(this);
    // The view is the host's child, so it is deleted here only while the host still exists;
    // otherwise it went with the host.
    if (m_view && m_host)
        m_view->deleteLater();
}

// The function returned starts a one-shot timer and hands back its handle. The handle owns the
// timer, so releasing it before the time is up cancels the call.
HUDTooltipController::StartTimer HUDTooltipController::qtTimer()
{
    return [](double seconds, std::function<void()> fire) -> std::shared_ptr<void> {
        // Stopped at once, deleted later: the handle may go from inside the
        // timer's own signal.
        std::shared_ptr<QTimer> timer(new QTimer, [](QTimer* t) {
            t->stop();
            t->deleteLater();
        });
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [fire = std::move(fire)] { fire(); });
        timer->start(static_cast<int>(seconds * 1000));
        return timer;
    };
}

void HUDTooltipController::add(QWidget* control, Alignment alignment, std::function<bool()> isSuppressed)
{
    auto entry = std::make_unique<Control>();
    entry->widget = control;
    entry->alignment = alignment;
    entry->isSuppressed = std::move(isSuppressed);
    control->installEventFilter(this);
    // Entries are held by pointer, so the address a running wait has captured stays valid when the
    // vector grows.
    m_controls.push_back(std::move(entry));
}

HUDTooltipController::Control* HUDTooltipController::find(QObject* widget)
{
    for (const auto& control : m_controls)
        if (control->widget == widget)
            return control.get();
    return nullptr;
}

bool HUDTooltipController::eventFilter(QObject* watched, QEvent* event)
{
    Control* control = nullptr;
    switch (event->type()) {
    case QEvent::Enter:
        // A second Enter without a Leave between does not restart the wait.
        if ((control = find(watched)) != nullptr && !control->hovering) {
            control->hovering = true;
            control->settled = false;
            Control* waiting = control;
            // A timer supplied by the caller might still fire after the controller is gone; the
            // guarded pointer is tested before the entry, which the controller owns, is touched.
            QPointer<HUDTooltipController> self(this);
            control->wait = m_timer(0.35, [self, waiting] {
                if (!self)
                    return;
                waiting->settled = waiting->hovering;
                self->update();
            });
        }
        break;
    case QEvent::Leave:
    // A control hidden under the pointer is treated as left, so it must be entered again and wait
    // anew before its tooltip returns.
    case QEvent::Hide:
        if ((control = find(watched)) != nullptr) {
            control->hovering = false;
            control->settled = false;
            control->wait.reset();
            update();
        }
        break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::EnabledChange:
        if (find(watched) != nullptr)
            update();
        break;
    default:
        break;
    }
    // The filter only watches: the event goes on to the control.
    return QObject::eventFilter(watched, event);
}

// For changes that send no event here, such as a new answer from isSuppressed, which is asked only
// during an update.
void HUDTooltipController::refresh()
{
    update();
}

QWidget* HUDTooltipController::view() const
{
    return m_view;
}

void HUDTooltipController::update()
{
    QWidget* wanted = nullptr;
    // The first control that qualifies wins, in the order of adding. If an earlier one has the
    // focus and a later one is hovered, the focused one keeps the tooltip unless it is suppressed
    // or hidden.
    for (const auto& control : m_controls) {
        QWidget* widget = control->widget;
        if (widget == nullptr || !widget->isVisible())
            continue;
        const bool asks = control->settled || widget->hasFocus();
        if (asks && !(control->isSuppressed && control->isSuppressed())) {
            wanted = widget;
            break;
        }
    }
    // The texts are read only on a switch to another control, not again while the same one stays
    // shown.
    if (wanted == m_shownControl)
        return;
    // Tells a first appearance from a move between controls. A move swaps text and place at full
    // strength, without a new fade or signal.
    const bool wasShown = m_shownControl != nullptr;
    m_shownControl = wanted;
    if (wanted == nullptr) {
        // It goes at once.
        if (m_view)
            m_view->hide();
    } else if (m_host) {
        if (m_view == nullptr) {
            m_view = new HUDTooltipView(m_host);
            m_effect = new QGraphicsOpacityEffect(m_view);
            m_view->setGraphicsEffect(m_effect);
            m_fade = new QPropertyAnimation(m_effect, "opacity", m_view);
            m_fade->setDuration(120);
            m_fade->setEasingCurve(QEasingCurve::OutQuad);
            connect(m_fade, &QPropertyAnimation::finished, m_view, [this] {
                // Opacity effects only while fading.
                if (m_view && m_effect && m_effect->opacity() >= 1)
                    m_effect->setEnabled(false);
            });
        }
        m_view->set(wanted->property("hudTooltipTitle").toString(), wanted->property("hudTooltipShortcut").toString());
        // Must follow the new texts, since the position depends on the view's new size.
        place();
        m_view->raise();
        if (!wasShown) {
            // The effect was switched off when the last fade finished; it has to be on again and
            // at 0 before the view is shown, or the tooltip would flash at full strength.
            m_effect->setEnabled(true);
            m_effect->setOpacity(0);
            m_fade->stop();
            m_fade->setStartValue(0.0);
            m_fade->setEndValue(1.0);
            m_fade->start();
        }
        m_view->show();
    }
    if (wasShown != (wanted != nullptr))
        emit shownChanged(wanted != nullptr);
}

void HUDTooltipController::place()
{
    if (!m_view || !m_shownControl || !m_host)
        return;
    Alignment alignment = Alignment::center;
    if (Control* control = find(m_shownControl))
        alignment = control->alignment;
    // Without bounds the host serves as the area. The control must lie inside the bounds and the
    // bounds inside the host, as mapTo works only towards an ancestor.
    QWidget* bounds = m_bounds ? m_bounds.data() : m_host.data();
    const QRect icon(m_shownControl->mapTo(bounds, QPoint()), m_shownControl->size());
    const QPoint at = position(icon, bounds->width(), alignment, m_view->size());
    m_view->move(bounds == m_host ? at : bounds->mapTo(m_host, at));
}

// Only x is kept within the bounds; y is always 6 above the control. A control 32 wide at x 180
// and top 50, centred, with an 80 by 22 tooltip in bounds of 200: x would be 156 and is held to
// 120, y is 22.
QPoint HUDTooltipController::position(const QRect& control, int boundsWidth, Alignment alignment, QSize size)
{
    int x = 0;
    switch (alignment) {
    case Alignment::leading:
        x = control.left();
        break;
    case Alignment::trailing:
        x = control.left() + control.width() - size.width();
        break;
    case Alignment::center:
        x = control.left() + control.width() / 2 - size.width() / 2;
        break;
    }
    // The outer max wins, so a tooltip wider than the bounds starts at 0 and runs over on the
    // right.
    x = std::max(0, std::min(x, boundsWidth - size.width()));
    return {x, control.top() - 6 - size.height()};
}
