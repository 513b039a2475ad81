/*
 * Turns a symbol name into a resource path, an icon and finally a tinted pixmap, each step built
 * on the one before. pixmap() looks in a static cache first, and on a miss renders, tints and
 * stores.
 */
#include "App/Player/PlayerSymbol.h"

#include <QHash>
#include <QPainter>

#include <tuple>

namespace {

// Looked up for every control on every frame over the video: a plain key,
// no formatted string.
struct Key {
    QString name;
    int size;
    QRgb color;
    qreal ratio;
    bool operator==(const Key& other) const
    {
        return std::tie(name, size, color, ratio) == std::tie(other.name, other.size, other.color, other.ratio);
    }
};

// Hashes the same four fields operator== compares, so equal keys get equal hashes, as QHash
// requires.
size_t qHash(const Key& key, size_t seed = 0)
{
    return qHashMulti(seed, key.name, key.size, key.color, key.ratio);
}

} // namespace

QString PlayerSymbol::path(const QString& name)
{
    return QStringLiteral(":/player/symbols/") + name + QStringLiteral(".svg");
}

QIcon PlayerSymbol::icon(const QString& name)
{
    return QIcon(path(name));
}

QPixmap PlayerSymbol::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    static QHash<Key, QPixmap> cache;
    const Key key{name, size, color.rgba(), devicePixelRatio};
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // Size 14 at a ratio of 1.5 gives 21 device pixels; a null result or one of another width is
    // replaced below by a square the icon paints itself into.
    const int pixels = qRound(size * devicePixelRatio);
    // Rendered at exactly `pixels` (QIcon::pixmap(QSize) would multiply by
    // the application's own ratio once more).
    QPixmap result = icon(name).pixmap(QSize(size, size), devicePixelRatio);
    if (result.isNull() || result.width() != pixels) {
        result = QPixmap(pixels, pixels);
        result.fill(Qt::transparent);
        QPainter painter(&result);
        icon(name).paint(&painter, result.rect());
    }
    // At ratio 1 the painter counts device pixels, as result.rect() does. SourceIn then keeps the
    // symbol's shape and replaces its white with the colour.
    result.setDevicePixelRatio(1);
    if (color != QColor(Qt::white)) {
        QPainter painter(&result);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), color);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, result);
    return result;
}
