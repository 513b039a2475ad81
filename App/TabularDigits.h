#pragma once

// Text whose digits take equal widths, so numbers line up down a column
// whatever the font's own figures: each digit is drawn centred in a cell as
// wide as the font's widest digit. GUI thread.

#include <QString>

class QFontMetrics;
class QPainter;
class QRect;

namespace TabularDigits {

// The widest of the digits 0 to 9 in `metrics`: the advance of every digit here.
int digitAdvance(const QFontMetrics& metrics);
// The width `text` takes.
int width(const QFontMetrics& metrics, const QString& text);
// Draws `text` in the painter's font (`metrics` its metrics) ending at
// `right`, vertically centred in `band`.
void draw(QPainter* painter, const QFontMetrics& metrics, const QString& text, int right, const QRect& band);

} // namespace TabularDigits
