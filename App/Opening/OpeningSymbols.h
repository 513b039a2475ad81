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

namespace Opening {

class Symbol {
public:
    // ":/opening/symbols/<name with dashes>.svg".
    static QString bundledPath(const QString& name);
    // `size` logical pixels square at `devicePixelRatio`, in `tint`.
    static QPixmap pixmap(const QString& name, int size, const QColor& tint, qreal devicePixelRatio);
    static QIcon icon(const QString& name, int size, const QColor& tint, qreal devicePixelRatio = 1.0);
};

// A symbol on a rounded square: decoration, hidden from accessibility.
class SymbolTile final : public QWidget {
    Q_OBJECT
public:
    SymbolTile(QString symbol, int size, QColor tint, QColor background, QWidget* parent = nullptr);
    void setColors(QColor tint, QColor background);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_size;
    QColor m_tint;
    QColor m_background;
};

// `color` with its alpha scaled by `opacity`.
QColor withOpacity(QColor color, double opacity);
// The platform's orange for warnings.
QColor systemOrange();

} // namespace Opening
