#pragma once

// Colours and boxes shared by the legal windows, taken from the palette so
// that light and dark appearances both work.

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace LegalStyle {

// The accent colour at `alpha` (0–1).
QColor accent(const QPalette& palette, qreal alpha = 1.0);
// Secondary and tertiary text colours.
QColor secondaryText(const QPalette& palette);
QColor tertiaryText(const QPalette& palette);
// Gives `label` the secondary text colour.
void makeSecondary(QWidget* label);
// Style sheet of a rounded box filled with the accent colour at 10 % and a
// 1 px border at 30 %, for a widget with this object name.
QString accentBox(const QPalette& palette, const QString& objectName, int radius);
// Style sheet of the text boxes: text background, separator border.
QString textBox(const QPalette& palette, const QString& objectName);

} // namespace LegalStyle
