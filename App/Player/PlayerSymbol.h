#pragma once

// The player window's symbols: white SVGs bundled under ":/player/symbols"
// (a theme's icons may be dark on the dark player), rendered at a size and
// tinted on request. Rendered pixmaps are cached.
//
// Thread: GUI thread.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

class PlayerSymbol {
public:
    // ":/player/symbols/<name>.svg".
    static QString path(const QString& name);
    static QIcon icon(const QString& name);
    // `size` logical pixels square at `devicePixelRatio`, in `color`.
    static QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio);
};
