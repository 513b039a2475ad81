/*
 * Measures and paints text one character at a time, giving each digit the same cell. Drawing
 * starts from the measured width, so both functions must use the same cell rule for the text to
 * end at the right edge.
 */
#include "App/TabularDigits.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>

#include <algorithm>

namespace TabularDigits {

int digitAdvance(const QFontMetrics& metrics)
{
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}

int width(const QFontMetrics& metrics, const QString& text)
{
    const int digit = digitAdvance(metrics);
    int total = 0;
    // With a widest digit of 8 and a colon of 3, "1:1" takes 8 + 3 + 8 = 19.
    for (const QChar c : text)
        total += c.isDigit() ? digit : metrics.horizontalAdvance(c);
    return total;
}

void draw(QPainter* painter, const QFontMetrics& metrics, const QString& text, int right, const QRect& band)
{
    const int digit = digitAdvance(metrics);
    int x = right - width(metrics, text);
    for (const QChar c : text) {
        const int advance = metrics.horizontalAdvance(c);
        const int cell = c.isDigit() ? digit : advance;
        // A digit sits centred in its cell.
        painter->drawText(QRect(x + (cell - advance) / 2, band.top(), advance + 1, band.height()),
                          Qt::AlignVCenter | Qt::AlignLeft, QString(c));
        // Steps by the cell, not the glyph: a digit 5 wide in a cell of 8 starts 1 in, and the
        // next character starts 8 on.
        x += cell;
    }
}

} // namespace TabularDigits
