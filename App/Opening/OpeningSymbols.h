#pragma once

// The opening screens' symbols, named as the design names them ("link",
// "xmark.circle.fill", ...): the icon theme's icon of that name when the
// theme has one, else the SVG bundled under ":/opening/symbols" (dots become
// dashes), tinted. Rendered pixmaps are cached. GUI thread.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>

namespace Opening {

class Symbol {
public:
    // ":/opening/symbols/<name with dashes>.svg".
    static QString bundledPath(const QString& name);
    // `size` logical pixels square at `devicePixelRatio`, in `tint`.
    static QPixmap pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio);
    static QIcon icon(const QString& name, int size, const QColor& tint, qreal devicePixelRatio = 1.0);
};

// A symbol on a rounded square: decoration, hidden from accessibility. Its
// tint and background are fixed, or derived from the tile's palette each
// time it paints (so they follow a switch between light and dark).
class SymbolTile final : public QWidget {
    Q_OBJECT
public:
    using Colors = std::function<std::pair<QColor, QColor>(const QPalette&)>; // tint, background

    SymbolTile(QString symbol, int size, QColor tint, QColor background, QWidget* parent = nullptr);
    SymbolTile(QString symbol, int size, Colors colors, QWidget* parent = nullptr);
    void setColors(QColor tint, QColor background);
    QColor tint() const { return colors().first; }
    QColor background() const { return colors().second; }

    // The accent symbol on the accent at 0.14 opacity.
    static Colors accent();
    // The text at 0.6 opacity on the text at 0.05 opacity.
    static Colors secondary();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::pair<QColor, QColor> colors() const;

    QString m_symbol;
    int m_size;
    Colors m_colors;
};

// `color` with its alpha scaled by `opacity`.
QColor withOpacity(QColor color, double opacity);
// The platform's orange for warnings.
QColor systemOrange();

} // namespace Opening
