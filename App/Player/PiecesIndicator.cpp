/*
 * Shows four moving pieces above a faint bar, as a widget or through the static paint() on another
 * painter. The timer only asks for repaints; each paint works out its frame from the current time,
 * so nothing is stored between frames. syncTimer() decides whether the timer runs, and must be
 * called whenever visibility or the reduced motion choice changes.
 */
#include "App/Player/PiecesIndicator.h"

#include "App/Player/ReduceMotion.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

PiecesIndicator::PiecesIndicator(PiecesStyle style, double size, std::optional<bool> reduceMotion, QWidget* parent)
    : QWidget(parent), m_style(style), m_geometry{size}, m_reduceMotion(reduceMotion), m_timer(new QTimer(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] { update(); });
    // An indicator with its own reduceMotion value keeps it here, since syncTimer() looks at the
    // shared setting only when none was given.
    connect(&ReduceMotion::shared(), &ReduceMotion::changed, this, [this] {
        syncTimer();
        update();
    });
}

void PiecesIndicator::setReduceMotion(std::optional<bool> reduceMotion)
{
    m_reduceMotion = reduceMotion;
    syncTimer();
    // Stopping the timer leaves the last moving frame on screen, perhaps with pieces in mid-air,
    // so one more paint is needed to show the still picture.
    update();
}

QWidget* PiecesIndicator::icon(PiecesStyle style, std::optional<bool> reduceMotion, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFixedHeight(40);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 2);
    column->addStretch(1);
    auto* indicator = new PiecesIndicator(style, 10, reduceMotion, box);
    column->addWidget(indicator, 0, Qt::AlignHCenter);
    return box;
}

QSize PiecesIndicator::sizeHint() const
{
    // Rounded up so the bar at the bottom is not clipped: size 10 gives 36 x 41.5, hence 36 x 42.
    return {static_cast<int>(std::ceil(m_geometry.width())), static_cast<int>(std::ceil(m_geometry.height()))};
}

int PiecesIndicator::headroomAbove() const
{
    // This is height() less layoutHeight(), which leaves exactly one piece size.
    return static_cast<int>(std::round(m_geometry.size));
}

bool PiecesIndicator::isMoving() const
{
    return m_timer->isActive();
}

void PiecesIndicator::paint(QPainter& painter, QPointF origin, PiecesStyle style, double size, double referenceSeconds,
                            bool still)
{
    const PiecesMotion::Geometry geometry{size};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    // The bar keeps the same gap below the pieces as they have between them: at size 10 the lower
    // row rests at 27 to 37 and the bar starts at 40.
    painter.fillRect(QRectF(0, 4 * size, geometry.width(), geometry.baseline()), QColor::fromRgbF(1, 1, 1, 0.3));
    painter.setPen(Qt::NoPen);
    painter.setBrush(PiecesMotion::color(style));
    for (int index = 0; index < 4; ++index) {
        const PiecesMotion::Piece piece = still ? PiecesMotion::rest : PiecesMotion::piece(style, referenceSeconds, index);
        if (piece.opacity <= 0)
            continue;
        // setOpacity replaces the previous value, so one piece's fade does not carry over to the
        // next.
        painter.setOpacity(piece.opacity * PiecesMotion::styleOpacity(style));
        const double radius = geometry.cornerRadius();
        painter.drawRoundedRect(geometry.frame(style, index, piece), radius, radius);
    }
    painter.restore();
}

void PiecesIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool still = m_reduceMotion.value_or(ReduceMotion::shared().isReduced());
    // Read from the clock and not counted in ticks, so a late tick skips ahead instead of slowing
    // the motion.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    paint(painter, {0, 0}, m_style, m_geometry.size, PiecesMotion::referenceSeconds(now), still);
}

void PiecesIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    syncTimer();
}

void PiecesIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    syncTimer();
}

void PiecesIndicator::syncTimer()
{
    const bool still = m_reduceMotion.value_or(ReduceMotion::shared().isReduced());
    if (isVisible() && !still)
        m_timer->start();
    else
        m_timer->stop();
}
