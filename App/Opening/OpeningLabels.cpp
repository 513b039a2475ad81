/*
 * Paints names itself, shortening them to the current contents width on each paint, so text()
 * keeps the full name. Both labels ignore their horizontal size hint in layouts, which lets them
 * become narrower than the name. TwoLineLabel does its line breaking in lines(), and paintEvent
 * draws what that returns.
 */
#include "App/Opening/OpeningLabels.h"

#include <QPainter>
#include <QTextLayout>

namespace Opening {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    // Keeps Qt from detecting markup in a name and rendering it as rich text.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().height());
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(text()), fontMetrics().height());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(area, static_cast<int>(alignment() | Qt::AlignVCenter), shown);
}

TwoLineLabel::TwoLineLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

QSize TwoLineLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, fontMetrics().lineSpacing() * 2);
}

QSize TwoLineLabel::sizeHint() const
{
    // A name 900 pixels wide asks for 480, one of 200 for 200. The height is two lines even for a
    // short name, so it does not vary with the text.
    return QSize(qMin(fontMetrics().horizontalAdvance(text()), 480), fontMetrics().lineSpacing() * 2);
}

QStringList TwoLineLabel::lines(int width) const
{
    if (width <= 0)
        return {};
    QTextLayout layout(text(), font());
    QTextOption option(Qt::AlignHCenter);
    // Breaking anywhere lets a long name without spaces still fill the first line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    if (!first.isValid()) {
        layout.endLayout();
        return {};
    }
    first.setLineWidth(width);
    // Only the first line is laid out; its end splits the text, and the remainder is elided as one
    // piece.
    const int firstEnd = first.textStart() + first.textLength();
    layout.endLayout();
    QStringList result{text().left(firstEnd).trimmed()};
    const QString rest = text().mid(firstEnd).trimmed();
    if (!rest.isEmpty())
        result << fontMetrics().elidedText(rest, Qt::ElideMiddle, width);
    return result;
}

void TwoLineLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const QStringList shown = lines(area.width());
    const int lineHeight = fontMetrics().lineSpacing();
    // Centres the block vertically: in a height of 40 with 16-pixel lines, one line starts 12 down
    // and two lines start 4 down.
    int top = area.top() + (area.height() - lineHeight * static_cast<int>(shown.size())) / 2;
    for (const QString& line : shown) {
        painter.drawText(QRect(area.left(), top, area.width(), lineHeight), Qt::AlignHCenter | Qt::AlignVCenter, line);
        top += lineHeight;
    }
}

} // namespace Opening
