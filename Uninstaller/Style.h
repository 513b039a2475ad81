#pragma once

// The uninstaller's look: symbols by their system names (a theme icon when
// the theme has one, else the bundled SVG), tinted in one colour; the
// system colours as palette roles plus fixed red, green and orange; the
// caption fonts.
//
// Thread: GUI thread.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QLabel;
class QPalette;
class QWidget;

namespace Uninstaller::Style {

inline const QColor systemRed{0xFF, 0x3B, 0x30};
inline const QColor systemGreen{0x28, 0xA7, 0x45};
inline const QColor systemOrange{0xF2, 0x8C, 0x00};

// The secondary foreground: the window text, lighter.
QColor secondary(const QPalette& palette);
// Filled panels of lists, and their outline and dividers.
QColor controlBackground(const QPalette& palette);
QColor separator(const QPalette& palette);

// The symbol `name` ("exclamationmark.triangle", …) at `size` pixels, dark
// parts in `color`, light parts kept light.
QPixmap symbol(const QString& name, const QColor& color, int size = 16);
// The application icon: the window icon when set, else the bundled one.
QIcon applicationIcon();

QFont captionFont(const QFont& base, bool monospaced = false);

// A label showing `symbol` in `color`, `width` pixels wide.
QLabel* symbolLabel(const QString& name, const QColor& color, int width, QWidget* parent = nullptr);

// A one-pixel horizontal line in the separator colour.
QWidget* divider(QWidget* parent = nullptr);

} // namespace Uninstaller::Style
