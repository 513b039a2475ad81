/*
 * Draws a seek bar, maps pointer positions to times and back, and exposes the bar to assistive
 * tools as a slider. Positions come in through setTimes(); a drag keeps its own time in
 * m_scrubbing, which displayedTime() prefers, so incoming positions do not pull the thumb from the
 * pointer. Seeks go out through m_seek and leave m_position alone until setTimes() is called.
 * Mouse handling and painting share trackWidth() and kInset, so the thumb sits where the click
 * landed.
 */
#include "App/Player/PlayerTimeline.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

class TimelineAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TimelineAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Slider) {}

    PlayerTimeline* timeline() const { return static_cast<PlayerTimeline*>(widget()); }

    // The cast picks out the value-interface base: with two base classes its address can differ
    // from the object's, and the caller receives an untyped pointer.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return PlayerTimeline::tr("Position");
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return static_cast<double>(timeline()->position()); }
    void setCurrentValue(const QVariant& value) override
    {
        timeline()->seekTo(PlayerTimeline::toMilliseconds(value.toDouble()));
    }
    // At least 1, so the slider's range is not empty while the duration is unknown.
    QVariant maximumValue() const override { return static_cast<double>(std::max<std::int64_t>(timeline()->duration(), 1)); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 10000.0; }

    QStringList actionNames() const override
    {
        return {increaseAction(), decreaseAction()};
    }
    void doAction(const QString& name) override
    {
        if (name == increaseAction())
            timeline()->increment();
        else if (name == decreaseAction())
            timeline()->decrement();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

// Null for other classes lets Qt go on to its other factories; the name check is also what makes
// the cast in timeline() valid.
QAccessibleInterface* timelineFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("PlayerTimeline") && object && object->isWidgetType())
        return new TimelineAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

PlayerTimeline::PlayerTimeline(Seek seek, QWidget* parent) : QWidget(parent), m_seek(std::move(seek))
{
    static const bool installed = [] {
        QAccessible::installFactory(timelineFactory);
        return true;
    }();
    (void)installed;
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

QSize PlayerTimeline::sizeHint() const
{
    return {200, 18};
}

std::int64_t PlayerTimeline::toMilliseconds(double value)
{
    if (std::isnan(value))
        return 0;
    // Casting a double outside the 64-bit range is undefined, so both ends saturate first. The
    // largest 64-bit integer already becomes 2^63 as a double, just out of range.
    constexpr double kMax = 9223372036854774784.0; // the largest double below 2^63
    if (value >= kMax)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -kMax)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

// On a 200 px track, x = 50 in a 60000 ms file gives 0.25 and so 15000; x = -3 clamps to 0.
std::int64_t PlayerTimeline::time(double x, double width, std::int64_t duration)
{
    const double w = std::max(width, 1.0);
    const double clamped = std::min(std::max(x, 0.0), w);
    return toMilliseconds(static_cast<double>(duration) * (clamped / w));
}

double PlayerTimeline::fraction(std::int64_t time, std::int64_t duration)
{
    if (duration < 1)
        return 0;
    return std::clamp(static_cast<double>(time) / static_cast<double>(duration), 0.0, 1.0);
}

void PlayerTimeline::setTimes(std::int64_t position, std::int64_t duration)
{
    if (position == m_position && duration == m_duration)
        return;
    m_position = position;
    m_duration = duration;
    update();
    // During a drag the displayed time is the scrub time, which these values leave unchanged, so
    // no signal is due.
    if (!m_scrubbing)
        emit displayedTimeChanged();
    QAccessibleValueChangeEvent change(this, static_cast<double>(position));
    QAccessible::updateAccessibility(&change);
}

// The track is inset by the thumb's radius on both sides, so the thumb
// stays whole at either end.
constexpr double kInset = 6;

double PlayerTimeline::trackWidth() const
{
    return std::max(static_cast<double>(width()) - 2 * kInset, 1.0);
}

void PlayerTimeline::setScrubbing(std::optional<std::int64_t> value)
{
    if (value == m_scrubbing)
        return;
    m_scrubbing = value;
    update();
    emit displayedTimeChanged();
}

void PlayerTimeline::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Set even without a known duration, so scrubbing can begin on a later move once the duration
    // arrives.
    m_dragging = true;
    if (m_duration >= 1)
        setScrubbing(time(event->position().x() - kInset, trackWidth(), m_duration));
}

void PlayerTimeline::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    if (m_duration >= 1)
        setScrubbing(time(event->position().x() - kInset, trackWidth(), m_duration));
}

void PlayerTimeline::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    if (m_duration >= 1) {
        const std::int64_t target = time(event->position().x() - kInset, trackWidth(), m_duration);
        // Seeks before the scrub ends: if the callback calls setTimes() at once, the display goes
        // straight to the new time without showing the old position in between.
        m_seek(target);
    }
    setScrubbing(std::nullopt);
}

void PlayerTimeline::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = trackWidth();
    const double f = fraction(displayedTime(), m_duration);
    const double mid = height() / 2.0;
    // Moves the origin to the track's start, the counterpart of the kInset the mouse handlers
    // subtract: at width 212 and fraction 0.5 the thumb is at 100 here, 106 in the widget.
    painter.translate(kInset, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.18));
    painter.drawRoundedRect(QRectF(0, mid - 2, w, 4), 2, 2);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.92));
    painter.drawRoundedRect(QRectF(0, mid - 2, w * f, 4), 2, 2);
    const double cx = w * f;
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.35));
    painter.drawEllipse(QPointF(cx, mid + 1), 6.5, 6.5);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(cx, mid), 6, 6);
}
