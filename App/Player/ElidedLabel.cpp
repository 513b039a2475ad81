/*
 * Shows a text on one line, shortened to the widget's current width. setText stores the text as
 * given along with a cleaned line; measuring and painting use only that line, and elision is
 * worked out afresh at each paint, so a resize needs no extra bookkeeping.
 */
#include "App/Player/ElidedLabel.h"

#include <QAccessible>
#include <QPainter>
#include <QtMath>

#include <algorithm>

namespace {

// Texts longer than this are cut before measuring: nothing wider fits a
// screen, and measuring 64 KiB of text at every paint is wasted work.
constexpr qsizetype kMeasuredLength = 2048;

} // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent)
{
    // Layouts disregard the hinted width and give whatever room there is; the height stays at the
    // hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QString ElidedLabel::singleLine(const QString& text)
{
    // Keeps both ends, so either side is there for any elide mode: 10000 characters become 2048,
    // an ellipsis and 2048 more, 4097 in all.
    QString line = text.size() > 2 * kMeasuredLength
        ? text.left(kMeasuredLength) + QChar(0x2026) + text.right(kMeasuredLength)
        : text;
    for (QChar& c : line) {
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            c = QLatin1Char(' ');
    }
    return line;
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_line = singleLine(text);
    // Screen readers get the full text, not the shortened line.
    setAccessibleName(m_text);
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_line, m_mode, width());
}

int ElidedLabel::shownWidth(int available) const
{
    const QString shown = fontMetrics().elidedText(m_line, m_mode, std::max(0, available));
    // The extra 1 absorbs the difference between whole-pixel elision and fractional measuring, so
    // a label given this width does not elide further.
    return std::min(available, qCeil(QFontMetricsF(font()).horizontalAdvance(shown)) + 1);
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void ElidedLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QSize ElidedLabel::sizeHint() const
{
    // Rounded up, so a text given its hint is not elided.
    const int needed = qCeil(QFontMetricsF(font()).horizontalAdvance(m_line.left(256)));
    return {std::min(needed, 200), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    painter.setFont(font());
    QTextOption option(m_alignment);
    option.setWrapMode(QTextOption::NoWrap);
    // Fixed so that a name starting with a right-to-left script does not turn the whole line
    // around.
    option.setTextDirection(Qt::LeftToRight);
    painter.drawText(QRectF(rect()), shownText(), option);
}
