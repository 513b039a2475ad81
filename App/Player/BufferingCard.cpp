/*
 * Shows the card for the time playback waits for data: an animated-style pieces icon, a startup
 * bar, a title and a caption. The constructor builds the fixed parts, and set() then supplies the
 * changing ones, deriving bar, caption and accessible texts from the same rate and startup
 * progress. The first set() with two empty values gives the card a valid state before any figures
 * arrive.
 */
#include "App/Player/BufferingCard.h"

#include "App/Player/PiecesIndicator.h"
#include "App/Player/SessionStatusText.h"
#include "Core/Format/Format.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

BufferingCard::BufferingCard(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bufferingCard"));
    setAttribute(Qt::WA_TranslucentBackground);
    // Clicks and mouse moves pass through to whatever lies beneath the card.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 20, 28, 20);
    column->setSpacing(10);
    // The layout holds the card at its size hint, so it can't be resized from outside.
    column->setSizeConstraint(QLayout::SetFixedSize);
    column->addWidget(PiecesIndicator::icon(PiecesStyle::buffering, std::nullopt, this), 0, Qt::AlignHCenter);

    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(220, 4);
    m_progress->setAccessibleName(tr("Startup buffer"));
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: rgba(255,255,255,46); border: none;"
                                             " border-radius: 2px; }"
                                             "QProgressBar::chunk { background: #0a84ff; border-radius: 2px; }"));
    column->addSpacing(2);
    column->addWidget(m_progress, 0, Qt::AlignHCenter);
    column->addSpacing(4);

    auto* title = new QLabel(tr("Buffering…"), this);
    title->setObjectName(QStringLiteral("bufferingTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title, 0, Qt::AlignHCenter);

    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("bufferingCaption"));
    m_caption->setTextFormat(Qt::PlainText);
    QFont captionFont = m_caption->font();
    captionFont.setPixelSize(12);
    m_caption->setFont(captionFont);
    QPalette secondary = m_caption->palette();
    // Text colours are fixed whites and not taken from the palette, so they stay the same in light
    // and dark mode.
    secondary.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.62));
    m_caption->setPalette(secondary);
    column->addWidget(m_caption, 0, Qt::AlignHCenter);

    QPalette primary = title->palette();
    primary.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.92));
    title->setPalette(primary);
    set(std::nullopt, std::nullopt);
}

QString BufferingCard::caption(std::optional<std::int64_t> rate, const std::optional<StartupProgress>& startup)
{
    QStringList parts;
    // There are three cases: no startup progress gives the general text, progress lacking either
    // time gives a percentage, and progress with both gives buffered and target time.
    if (!startup)
        parts << tr("Downloading needed pieces");
    else if (!startup->bufferedMs || !startup->targetMs)
        parts << tr("Filling the start buffer · %1",
                    "Startup card caption without a container index; the argument is a percentage, e.g. 45%")
                     .arg(SessionStatusText::percent(startup->fraction));
    else
        parts << tr("Buffered %1 of %2").arg(Format::clock(*startup->bufferedMs), Format::clock(*startup->targetMs));
    // A rate of 0 is still shown; only an absent one is left out, and then no separator appears
    // either.
    if (rate)
        parts << QStringLiteral("\u2193 ") + Format::speed(*rate);
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString BufferingCard::caption() const
{
    return m_caption->text();
}

void BufferingCard::set(std::optional<std::int64_t> rate, const std::optional<StartupProgress>& startup)
{
    m_rate = rate;
    m_startup = startup;
    m_progress->setVisible(startup.has_value());
    if (startup) {
        // The finite check comes first because clamp() would let NaN through, and lround() has no
        // defined result for it. So NaN counts as 0, 1.3 as 1, and 0.4567 sets the bar to 457.
        const double fraction = std::isfinite(startup->fraction) ? std::clamp(startup->fraction, 0.0, 1.0) : 0.0;
        m_progress->setValue(static_cast<int>(std::lround(fraction * 1000)));
        m_progress->setAccessibleDescription(SessionStatusText::percent(fraction));
    }
    const QString text = caption(rate, startup);
    m_caption->setText(text);
    setAccessibleName(tr("Buffering…"));
    setAccessibleDescription(startup ? text + QStringLiteral(", ") + SessionStatusText::percent(startup->fraction) : text);
    // The caption's width changes with its text and the bar may have come or gone, so the card is
    // fitted again.
    adjustSize();
}

void BufferingCard::paintEvent(QPaintEvent*)
{
    m_shape.paint(this);
}
